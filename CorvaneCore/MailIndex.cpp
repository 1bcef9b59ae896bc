#include "MailIndex.hpp"

#include <dirent.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "Platform/Paths.hpp"
#include "Text.hpp"

namespace corvane {

namespace {

constexpr const char* kNoSubject = "(no subject)";
constexpr int64_t kDay = 86400;

int64_t clampLimit(int64_t limit) { return std::clamp<int64_t>(limit, 1, 500); }

bool saysNotPermitted(const std::string& message) {
    return text::contains(message, "not permitted") || text::contains(message, "unable to open");
}

Timestamp secondsToTime(int64_t s) { return Timestamp{std::chrono::seconds{s}}; }

// Whole days from date to now, never negative; no overflow for any pair.
int64_t daysBetween(int64_t date, int64_t now) {
    int64_t diff = 0;
    if (__builtin_sub_overflow(now, date, &diff)) {
        return date > now ? 0 : std::numeric_limits<int64_t>::max() / kDay;
    }
    return diff < 0 ? 0 : diff / kDay;
}

// The error of a failed SQLite call: busy when the store stayed locked through
// the busy wait, else the database's own message.
MailIndexError failureOf(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return MailIndexError::busy();
    return MailIndexError::sqlite(sqlite3_errmsg(db));
}

// One prepared statement, finalized however the call ends. Preparing may read
// the schema and so meet a locked store too.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            MailIndexError failure = failureOf(db, rc);
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw failure;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void bindInt32(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    void bind(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }

    // True for a row, false at the end of the rows; throws MailIndexError for
    // any other answer, so that no caller mistakes a failed read for its end.
    bool next() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw failureOf(db_, rc);
    }

    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
    int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    std::optional<std::string> text(int col) const {
        if (isNull(col)) return std::nullopt;
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        if (!bytes) return std::string();
        int length = sqlite3_column_bytes(stmt_, col);
        return text::repairUTF8(std::string_view(bytes, static_cast<size_t>(length)));
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The account identifier of an IMAP mailbox url, or none for other urls.
std::optional<std::string> accountOfURL(const std::optional<std::string>& url) {
    if (!url || !text::startsWith(*url, "imap://")) return std::nullopt;
    std::string_view rest = std::string_view(*url).substr(7);
    auto slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash));
}

std::string likePattern(const std::string& s) {
    std::string out = "%";
    for (char c : s) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

std::vector<int64_t> keysOf(const std::map<int64_t, std::string>& map) {
    std::vector<int64_t> keys;
    keys.reserve(map.size());
    for (const auto& [id, _] : map) keys.push_back(id);
    return keys;
}

}  // namespace

// MARK: - Records

std::string MailIndexError::description() const { return description(platform::mailAccess()); }

std::string MailIndexError::description(platform::MailAccess access) const {
    const bool mac = access == platform::MailAccess::fullDiskAccess;
    switch (kind_) {
        case Kind::sqlite:
            return "Mail index read failed: " + message_;
        case Kind::noStore:
            if (mac) return "Mail.app has no local store on this Mac. Open Mail once and let it sync.";
            return "There is no mail store in " + (folder_.empty() ? "~/Library/Mail/V10" : folder_.string()) +
                   ". Corvane reads the one under the HOME it is started with.";
        case Kind::notAuthorized:
            if (mac)
                return "macOS blocked access to ~/Library/Mail. System Settings > Privacy & Security > Full Disk "
                       "Access: turn on Corvane. If an assistant (Claude Desktop, Cursor, or a terminal running "
                       "Claude Code, Codex or Gemini) started this, turn on that assistant instead, since it is the "
                       "one asking. Then try again.";
            return "Corvane can't read " + (folder_.empty() ? "the mail folder" : folder_.string()) +
                   ". Its permissions must let this user read it.";
        case Kind::busy:
            return "Mail is busy updating its store. Try again in a moment.";
    }
    return "Mail index read failed: " + message_;
}

std::string IndexedMessage::sender() const {
    if (!fromName.empty()) {
        const std::string_view address = fromAddress ? std::string_view(*fromAddress) : std::string_view();
        std::string out;
        out.reserve(fromName.size() + address.size() + 3);
        out.append(fromName).append(" <").append(address).append(">");
        return out;
    }
    return fromAddress.value_or("unknown");
}

json::Json IndexedMessage::toJson() const {
    json::Json o{
        {"id", id},     {"subject", subject}, {"fromName", fromName}, {"dateReceived", json::date(dateReceived)},
        {"read", read}, {"flagged", flagged}, {"snippet", snippet}};
    if (fromAddress) o["fromAddress"] = *fromAddress;
    if (messageID) o["messageID"] = *messageID;
    return o;
}

IndexedMessage IndexedMessage::fromJson(const json::Json& value) {
    json::requireObject(value, "message");
    IndexedMessage m;
    m.id = json::requireInt(value, "id");
    m.subject = json::requireString(value, "subject");
    m.fromAddress = json::optionalString(value, "fromAddress");
    m.fromName = json::requireString(value, "fromName");
    m.dateReceived = json::requireDate(value, "dateReceived");
    m.read = json::requireBool(value, "read");
    m.flagged = json::requireBool(value, "flagged");
    m.snippet = json::requireString(value, "snippet");
    m.messageID = json::optionalString(value, "messageID");
    return m;
}

std::string AttachmentHit::id() const { return std::to_string(messageID) + ":" + name; }

json::Json AttachmentHit::toJson() const {
    return json::Json{{"messageID", messageID}, {"accountID", accountID}, {"name", name},
                      {"sender", sender},       {"subject", subject},     {"date", json::date(date)}};
}

AttachmentHit AttachmentHit::fromJson(const json::Json& value) {
    json::requireObject(value, "attachment");
    AttachmentHit h;
    h.messageID = json::requireInt(value, "messageID");
    h.accountID = json::requireString(value, "accountID");
    h.name = json::requireString(value, "name");
    h.sender = json::requireString(value, "sender");
    h.subject = json::requireString(value, "subject");
    h.date = json::requireDate(value, "date");
    return h;
}

json::Json BulkSender::toJson() const {
    json::Json o{{"address", address},
                 {"count", count},
                 {"lastDate", json::date(lastDate)},
                 {"unsubscribeType", unsubscribeType},
                 {"sampleMessageID", sampleMessageID},
                 {"accountID", accountID}};
    if (name) o["name"] = *name;
    return o;
}

BulkSender BulkSender::fromJson(const json::Json& value) {
    json::requireObject(value, "bulk sender");
    BulkSender b;
    b.address = json::requireString(value, "address");
    b.name = json::optionalString(value, "name");
    b.count = json::requireInt(value, "count");
    b.lastDate = json::requireDate(value, "lastDate");
    b.unsubscribeType = json::requireInt(value, "unsubscribeType");
    b.sampleMessageID = json::requireInt(value, "sampleMessageID");
    b.accountID = json::requireString(value, "accountID");
    return b;
}

// MARK: - Locations and the connection

struct MailIndex::Handle {
    sqlite3* db = nullptr;
    ~Handle() {
        if (db) sqlite3_close_v2(db);
    }
};

MailIndex::Location MailIndex::Location::forHome(const std::filesystem::path& home) {
    Location l;
    l.mailRoot = home / "Library" / "Mail" / "V10";
    l.indexPath = l.mailRoot / "MailData" / "Envelope Index";
    return l;
}

const std::filesystem::path& MailIndex::mailRoot() {
    static const std::filesystem::path root = Location::forHome(platform::homeDirectory()).mailRoot;
    return root;
}

const std::filesystem::path& MailIndex::indexPath() {
    static const std::filesystem::path path = mailRoot() / "MailData" / "Envelope Index";
    return path;
}

int MailIndex::openFolderErrno(const std::filesystem::path& folder) {
    errno = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir) {
        ::closedir(dir);
        return 0;
    }
    return errno;
}

MailIndex::MailIndex() : MailIndex(Location{mailRoot(), indexPath()}) {}

MailIndex::MailIndex(Location location, std::shared_ptr<Clock> clock, FolderProbe probe)
    : location_(std::move(location)),
      clock_(clock ? std::move(clock) : Clock::system()),
      probe_(probe ? std::move(probe) : FolderProbe(&MailIndex::openFolderErrno)),
      box_(std::make_unique<Handle>()) {}

MailIndex::~MailIndex() = default;

bool MailIndex::mailRootIsUnreadable(const std::filesystem::path& path) {
    return MailIndex().mailRootIsUnreadableFor(path);
}

bool MailIndex::mailRootIsUnreadableFor(const std::filesystem::path& path) const {
    if (path != location_.indexPath) return false;
    int err = probe_(location_.mailRoot.parent_path());
    return err == EPERM || err == EACCES;
}

std::optional<std::filesystem::path> MailIndex::firstUnreadableFolder() const {
    // ~/Library/Mail, then each folder below it down to the index's own.
    const auto top = location_.mailRoot.parent_path();
    const auto last = location_.indexPath.parent_path();
    const auto below = last.lexically_relative(top);
    if (below.empty() || *below.begin() == "..") return std::nullopt;
    std::filesystem::path folder = top;
    auto next = below.begin();
    for (;;) {
        const int err = probe_(folder);
        if (err == EPERM || err == EACCES) return folder;
        if (err != 0 || next == below.end() || *next == ".") return std::nullopt;
        folder /= *next++;
    }
}

sqlite3* MailIndex::open() {
    if (box_->db) return box_->db;
    std::error_code ec;
    if (!std::filesystem::exists(location_.indexPath, ec)) {
        if (auto folder = firstUnreadableFolder()) throw MailIndexError::notAuthorized(*folder);
        throw MailIndexError::noStore(location_.mailRoot);
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(location_.indexPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : "open failed";
        if (db) sqlite3_close_v2(db);
        if (rc == SQLITE_CANTOPEN || saysNotPermitted(message))
            throw MailIndexError::notAuthorized(firstUnreadableFolder().value_or(location_.indexPath));
        throw MailIndexError::sqlite(message);
    }
    sqlite3_busy_handler(db, &MailIndex::onBusy, this);
    box_->db = db;
    return db;
}

int MailIndex::onBusy(void* context, int attempt) {
    // The pauses SQLite's own busy time-out takes, on the index's clock.
    static constexpr int pausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    auto* self = static_cast<MailIndex*>(context);
    const auto now = self->clock_->uptime();
    if (attempt == 0) self->busySince_ = now;
    const auto left = busyWait - (now - self->busySince_);
    if (left <= std::chrono::nanoseconds(0)) return 0;
    const int index = std::min<int>(attempt, static_cast<int>(std::size(pausesMs)) - 1);
    self->clock_->sleepFor(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(pausesMs[index])));
    return 1;
}

int64_t MailIndex::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
}

int64_t MailIndex::cutoff(int64_t now, int64_t days) {
    int64_t span = 0;
    int64_t result = 0;
    if (__builtin_mul_overflow(std::max<int64_t>(days, 1), kDay, &span) || __builtin_sub_overflow(now, span, &result)) {
        return std::numeric_limits<int64_t>::min();
    }
    return result;
}

void MailIndex::check() {
    std::lock_guard lock(mutex_);
    sqlite3* db = open();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "select count(*) from mailboxes", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        sqlite3_finalize(stmt);
        return;
    }
    MailIndexError failure = failureOf(db, rc);
    sqlite3_finalize(stmt);
    if (failure.kind() == MailIndexError::Kind::sqlite && saysNotPermitted(failure.message()))
        throw MailIndexError::notAuthorized(location_.indexPath);
    throw failure;
}

// MARK: - Shared pieces

std::string MailIndex::placeholders(size_t count, int64_t start) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += '?';
        out += std::to_string(start + static_cast<int64_t>(i));
    }
    return out;
}

std::string MailIndex::formatCounterpart(const std::optional<std::string>& name,
                                         const std::optional<std::string>& address) {
    std::string n = name ? text::trimBlanks(*name) : std::string();
    std::string a = address.value_or("");
    if (!n.empty() && !a.empty()) return n + " <" + a + ">";
    if (!n.empty()) return n;
    return a;
}

std::map<int64_t, std::string> MailIndex::readMailboxMap(const char* sql, const std::optional<std::string>& param) {
    Statement st(open(), sql);
    if (param) st.bind(1, *param);
    std::map<int64_t, std::string> map;
    while (st.next()) {
        auto account = accountOfURL(st.text(1));
        if (!account) continue;
        map[st.integer(0)] = std::move(*account);
    }
    return map;
}

std::map<int64_t, std::string> MailIndex::mailboxAccountsLocked() {
    return readMailboxMap("select ROWID, url from mailboxes where url like 'imap://%'", std::nullopt);
}

std::map<int64_t, std::string> MailIndex::allMailboxAccounts() {
    std::lock_guard lock(mutex_);
    return mailboxAccountsLocked();
}

std::map<int64_t, std::string> MailIndex::mailboxesMatching(const std::string& text) {
    return readMailboxMap("select ROWID, url from mailboxes where url like 'imap://%' and lower(url) like ?",
                          "%" + text + "%");
}

std::set<std::string> MailIndex::recipientsOf(const std::vector<int64_t>& sent) {
    if (sent.empty()) return {};
    Statement st(open(),
                 "select distinct lower(a.address)\n"
                 "  from recipients r\n"
                 "  join addresses a on a.ROWID = r.address\n"
                 "  join messages m on m.ROWID = r.message\n"
                 " where m.mailbox in (" +
                     placeholders(sent.size(), 1) + ") and m.deleted = 0");
    for (size_t i = 0; i < sent.size(); ++i) st.bind(static_cast<int>(i + 1), sent[i]);
    std::set<std::string> out;
    while (st.next()) {
        auto address = st.text(0);
        if (address && !address->empty()) out.insert(std::move(*address));
    }
    return out;
}

// MARK: - Inbox

std::optional<int64_t> MailIndex::inboxMailboxID(const std::string& accountID) {
    Statement st(open(), "select ROWID from mailboxes where url = ?");
    st.bind(1, "imap://" + accountID + "/INBOX");
    if (st.next()) return st.integer(0);
    return std::nullopt;
}

std::vector<IndexedMessage> MailIndex::inboxMessagesSince(const std::string& accountID, std::optional<int64_t> since,
                                                          int64_t limit) {
    open();
    auto inbox = inboxMailboxID(accountID);
    if (!inbox) return {};
    std::string sql =
        "select m.ROWID, s.subject, a.address, a.comment, m.date_received, m.read, m.flagged,\n"
        "       su.summary, g.message_id_header\n"
        "  from messages m\n"
        "  join mailboxes mb on mb.ROWID = m.mailbox\n"
        "  left join subjects s on s.ROWID = m.subject\n"
        "  left join addresses a on a.ROWID = m.sender\n"
        "  left join summaries su on su.ROWID = m.summary\n"
        "  left join message_global_data g on g.ROWID = m.global_message_id\n"
        " where (mb.ROWID = ?1 or exists (select 1 from labels l where l.message_id = m.ROWID and l.mailbox_id = "
        "?1))\n"
        "   and m.deleted = 0\n";
    sql += since ? "   and m.date_received >= ?2\n" : "   \n";
    sql += " order by m.date_received desc\n";
    sql += since ? " limit ?3" : " limit ?2";

    Statement st(open(), sql);
    st.bind(1, *inbox);
    if (since) st.bind(2, *since);
    st.bindInt32(since ? 3 : 2, static_cast<int>(clampLimit(limit)));
    std::vector<IndexedMessage> rows;
    while (st.next()) {
        IndexedMessage m;
        m.id = st.integer(0);
        m.subject = st.text(1).value_or(kNoSubject);
        m.fromAddress = st.text(2);
        m.fromName = st.text(3).value_or("");
        m.dateReceived = secondsToTime(st.integer(4));
        m.read = st.integer(5) == 1;
        m.flagged = st.integer(6) == 1;
        m.snippet = st.text(7).value_or("");
        m.messageID = st.text(8);
        rows.push_back(std::move(m));
    }
    return rows;
}

std::vector<IndexedMessage> MailIndex::listInbox(const std::string& accountID, int64_t days, int64_t limit) {
    std::lock_guard lock(mutex_);
    return inboxMessagesSince(accountID, cutoff(nowSeconds(), days), limit);
}

std::vector<IndexedMessage> MailIndex::listRecentInbox(const std::string& accountID, int64_t limit) {
    std::lock_guard lock(mutex_);
    return inboxMessagesSince(accountID, std::nullopt, limit);
}

std::vector<IndexedMessage> MailIndex::inboxMessages(const std::string& accountID, const std::vector<int64_t>& ids) {
    if (ids.empty()) return {};
    std::lock_guard lock(mutex_);
    auto inbox = inboxMailboxID(accountID);
    if (!inbox) return {};
    Statement st(open(),
                 "select m.ROWID, s.subject, a.address, a.comment, m.date_received, m.read, m.flagged,\n"
                 "       g.message_id_header\n"
                 "  from messages m\n"
                 "  join mailboxes mb on mb.ROWID = m.mailbox\n"
                 "  left join subjects s on s.ROWID = m.subject\n"
                 "  left join addresses a on a.ROWID = m.sender\n"
                 "  left join message_global_data g on g.ROWID = m.global_message_id\n"
                 " where (mb.ROWID = ?1 or exists (select 1 from labels l where l.message_id = m.ROWID and "
                 "l.mailbox_id = ?1))\n"
                 "   and m.deleted = 0\n"
                 "   and m.ROWID in (" +
                     placeholders(ids.size(), 2) + ")");
    st.bind(1, *inbox);
    for (size_t i = 0; i < ids.size(); ++i) st.bind(static_cast<int>(i + 2), ids[i]);
    std::vector<IndexedMessage> rows;
    while (st.next()) {
        IndexedMessage m;
        m.id = st.integer(0);
        m.subject = st.text(1).value_or(kNoSubject);
        m.fromAddress = st.text(2);
        m.fromName = st.text(3).value_or("");
        m.dateReceived = secondsToTime(st.integer(4));
        m.read = st.integer(5) == 1;
        m.flagged = st.integer(6) == 1;
        m.messageID = st.text(7);
        rows.push_back(std::move(m));
    }
    return rows;
}

// MARK: - Triage signals

std::map<int64_t, InboxSignals> MailIndex::triageInboxSignals(const std::vector<int64_t>& messageIDs,
                                                              const std::set<std::string>& visibleAccountIDs) {
    if (messageIDs.empty()) return {};
    std::lock_guard lock(mutex_);
    std::vector<int64_t> sent;
    for (const auto& [id, account] : mailboxesMatching("sent")) {
        if (visibleAccountIDs.count(account)) sent.push_back(id);
    }
    const size_t n = messageIDs.size();
    std::string sentList = sent.empty() ? "-1" : placeholders(sent.size(), static_cast<int64_t>(n) + 1);
    Statement st(open(),
                 "select m.ROWID, m.unsubscribe_type,\n"
                 "       (m.conversation_id > 0 and exists (\n"
                 "            select 1 from messages m3 indexed by messages_conversation_id_index\n"
                 "             where m3.conversation_id = m.conversation_id\n"
                 "               and m3.mailbox in (" +
                     sentList +
                     ")\n"
                     "               and m3.date_sent < m.date_received\n"
                     "               and m3.deleted = 0))\n"
                     "  from messages m\n"
                     " where m.ROWID in (" +
                     placeholders(n, 1) + ")");
    for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), messageIDs[i]);
    for (size_t i = 0; i < sent.size(); ++i) st.bind(static_cast<int>(n + i + 1), sent[i]);
    std::map<int64_t, InboxSignals> out;
    while (st.next()) {
        out[st.integer(0)] = InboxSignals{st.integer(1) != 0, st.integer(2) == 1};
    }
    return out;
}

std::set<std::string> MailIndex::triageKnownAddresses(const std::set<std::string>& visibleAccountIDs) {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> sent;
    for (const auto& [id, account] : mailboxesMatching("sent")) {
        if (visibleAccountIDs.count(account)) sent.push_back(id);
    }
    return recipientsOf(sent);
}

// MARK: - One message

std::optional<std::string> MailIndex::storageMailboxURL(int64_t messageID) {
    std::lock_guard lock(mutex_);
    Statement st(open(), "select mb.url from messages m join mailboxes mb on mb.ROWID = m.mailbox where m.ROWID = ?");
    st.bind(1, messageID);
    if (!st.next()) return std::nullopt;
    return st.text(0);
}

std::optional<bool> MailIndex::isRead(int64_t messageID) {
    std::lock_guard lock(mutex_);
    Statement st(open(), "select read from messages where ROWID = ?");
    st.bind(1, messageID);
    if (!st.next()) return std::nullopt;
    return st.integer(0) == 1;
}

// MARK: - Bulk senders

std::vector<BulkSender> MailIndex::allBulkSendersLocked(int64_t days) {
    sqlite3* db = open();
    auto accounts = mailboxAccountsLocked();
    const int64_t since = cutoff(nowSeconds(), days);

    struct Agg {
        int64_t count = 0;
        int64_t lastDate = 0;
        int64_t sampleMessageID = 0;
        std::optional<std::string> name;
        int64_t unsubscribeType = 0;
    };
    // Keyed by (address, account); the map's order settles equal counts.
    std::map<std::pair<std::string, std::string>, Agg> groups;

    Statement st(db,
                 "select m.ROWID, a.address, a.comment, m.date_received, m.unsubscribe_type, m.mailbox\n"
                 "  from messages m\n"
                 "  join addresses a on a.ROWID = m.sender\n"
                 " where m.unsubscribe_type != 0\n"
                 "   and m.deleted = 0\n"
                 "   and m.date_received >= ?1");
    st.bind(1, since);
    while (st.next()) {
        auto account = accounts.find(st.integer(5));
        if (account == accounts.end()) continue;
        auto address = st.text(1);
        if (!address) continue;
        Agg& g = groups[{std::move(*address), account->second}];
        g.count += 1;
        int64_t date = st.integer(3);
        if (date > g.lastDate) {
            g.lastDate = date;
            g.sampleMessageID = st.integer(0);
            g.name = st.text(2);
            g.unsubscribeType = st.integer(4);
        }
    }

    std::vector<BulkSender> out;
    out.reserve(groups.size());
    for (auto& [key, g] : groups) {
        if (key.first.empty() || key.second.empty()) continue;
        BulkSender b;
        b.address = key.first;
        b.accountID = key.second;
        if (g.name && !g.name->empty()) b.name = std::move(g.name);
        b.count = g.count;
        b.lastDate = secondsToTime(g.lastDate);
        b.unsubscribeType = g.unsubscribeType;
        b.sampleMessageID = g.sampleMessageID;
        out.push_back(std::move(b));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const BulkSender& a, const BulkSender& b) { return a.count > b.count; });
    return out;
}

std::vector<BulkSender> MailIndex::allBulkSenders(int64_t days) {
    std::lock_guard lock(mutex_);
    return allBulkSendersLocked(days);
}

std::vector<BulkSender> MailIndex::bulkSenders(int64_t days, int64_t limit) {
    std::lock_guard lock(mutex_);
    auto all = allBulkSendersLocked(days);
    size_t keep = static_cast<size_t>(clampLimit(limit));
    if (all.size() > keep) all.resize(keep);
    return all;
}

int64_t MailIndex::bulkSenderCount(int64_t days) {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(allBulkSendersLocked(days).size());
}

// MARK: - Attachments

std::vector<AttachmentHit> MailIndex::findAttachments(const std::optional<std::string>& query,
                                                      const std::optional<std::string>& sender, int64_t days,
                                                      int64_t limit) {
    std::lock_guard lock(mutex_);
    const int64_t clamped = clampLimit(limit);
    sqlite3* db = open();
    auto accounts = mailboxAccountsLocked();
    const int64_t since = cutoff(nowSeconds(), days);

    int next = 2;
    std::string sql =
        "select att.name, m.ROWID, a.address, a.comment, coalesce(s.subject, '(no subject)'), m.date_received, "
        "m.mailbox\n"
        "  from attachments att\n"
        "  join messages m on m.ROWID = att.message\n"
        "  left join addresses a on a.ROWID = m.sender\n"
        "  left join subjects s on s.ROWID = m.subject\n"
        " where m.deleted = 0\n"
        "   and m.date_received >= ?1";
    int queryParam = 0;
    int senderParam = 0;
    if (query) {
        queryParam = next++;
        sql += " and att.name like ?" + std::to_string(queryParam) + " escape '\\'";
    }
    if (sender) {
        senderParam = next++;
        std::string p = "?";
        p += std::to_string(senderParam);
        sql += " and (a.address like " + p + " escape '\\' or a.comment like " + p + " escape '\\')";
    }
    const int limitParam = next;
    sql += " order by m.date_received desc limit ?" + std::to_string(limitParam);

    Statement st(db, sql);
    st.bind(1, since);
    if (query) st.bind(queryParam, likePattern(*query));
    if (sender) st.bind(senderParam, likePattern(*sender));
    st.bindInt32(limitParam, static_cast<int>(clamped));

    std::vector<AttachmentHit> hits;
    while (st.next()) {
        auto account = accounts.find(st.integer(6));
        if (account == accounts.end()) continue;
        auto name = st.text(0);
        if (!name) continue;
        AttachmentHit h;
        h.name = std::move(*name);
        h.messageID = st.integer(1);
        h.sender = formatCounterpart(st.text(3), st.text(2));
        h.subject = st.text(4).value_or(kNoSubject);
        h.date = secondsToTime(st.integer(5));
        h.accountID = account->second;
        hits.push_back(std::move(h));
    }
    return hits;
}

// MARK: - Waiting lists

std::set<std::string> MailIndex::sentToAddresses() {
    std::lock_guard lock(mutex_);
    return recipientsOf(keysOf(mailboxesMatching("sent")));
}

std::vector<WaitingRow> MailIndex::waitingOnYouRowsLocked(int64_t days, int64_t limit) {
    const int64_t clamped = clampLimit(limit);
    auto sentMap = mailboxesMatching("sent");
    auto inboxMap = readMailboxMap("select ROWID, url from mailboxes where url like 'imap://%/INBOX'", std::nullopt);
    if (inboxMap.empty()) return {};
    auto accounts = mailboxAccountsLocked();
    sqlite3* db = open();
    const int64_t since = cutoff(nowSeconds(), days);

    const auto inbox = keysOf(inboxMap);
    const auto sent = keysOf(sentMap);
    const size_t n = inbox.size();
    const size_t k = sent.size();
    const std::string inboxList = placeholders(n, 1);
    const std::string sentList = k == 0 ? "-1" : placeholders(k, static_cast<int64_t>(n) + 1);
    const std::string c = std::to_string(n + k + 1);
    const std::string l = std::to_string(n + k + 2);

    const auto known = recipientsOf(sent);

    Statement st(db,
                 "select m.ROWID, m.mailbox, coalesce(s.subject, '(no subject)'), m.date_received,\n"
                 "       a.address, a.comment, su.summary, g.message_id_header,\n"
                 "       (m.conversation_id > 0 and exists (\n"
                 "            select 1 from messages m3 indexed by messages_conversation_id_index\n"
                 "             where m3.conversation_id = m.conversation_id\n"
                 "               and m3.mailbox in (" +
                     sentList +
                     ")\n"
                     "               and m3.date_sent < m.date_received\n"
                     "               and m3.deleted = 0))\n"
                     "  from messages m\n"
                     "  left join subjects s on s.ROWID = m.subject\n"
                     "  left join addresses a on a.ROWID = m.sender\n"
                     "  left join summaries su on su.ROWID = m.summary\n"
                     "  left join message_global_data g on g.ROWID = m.global_message_id\n"
                     " where (m.mailbox in (" +
                     inboxList +
                     ")\n"
                     "        or exists (select 1 from labels l where l.message_id = m.ROWID and l.mailbox_id in (" +
                     inboxList +
                     ")))\n"
                     "   and m.deleted = 0\n"
                     "   and m.unsubscribe_type = 0\n"
                     "   and m.date_received >= ?" +
                     c +
                     "\n"
                     "   and (m.conversation_id <= 0 or not exists (\n"
                     "        select 1 from messages m2 indexed by messages_conversation_id_index\n"
                     "         where m2.conversation_id = m.conversation_id\n"
                     "           and m2.mailbox in (" +
                     sentList +
                     ")\n"
                     "           and m2.date_sent > m.date_received\n"
                     "           and m2.deleted = 0\n"
                     "   ))\n"
                     " order by m.date_received desc\n"
                     " limit ?" +
                     l);
    for (size_t i = 0; i < n; ++i) st.bind(static_cast<int>(i + 1), inbox[i]);
    for (size_t i = 0; i < k; ++i) st.bind(static_cast<int>(n + i + 1), sent[i]);
    st.bind(static_cast<int>(n + k + 1), since);
    st.bindInt32(static_cast<int>(n + k + 2), static_cast<int>(clamped));

    std::vector<WaitingRow> rows;
    while (st.next()) {
        auto account = accounts.find(st.integer(1));
        if (account == accounts.end()) continue;
        WaitingRow row;
        auto address = st.text(4);
        ThreadItem& item = row.item;
        item.messageID = st.integer(0);
        item.accountID = account->second;
        item.subject = st.text(2).value_or(kNoSubject);
        item.counterpart = formatCounterpart(st.text(5), address);
        const int64_t date = st.integer(3);
        item.date = secondsToTime(date);
        item.daysWaiting = daysBetween(date, nowSeconds());
        row.subject.from = item.counterpart;
        row.subject.subject = item.subject;
        row.subject.snippet = st.text(6).value_or("");
        row.subject.hasListUnsubscribe = false;
        row.subject.isFromKnownContact = address && known.count(text::lowercasedASCII(*address)) > 0;
        row.subject.isReplyToYou = st.integer(8) == 1;
        row.messageIDHeader = st.text(7);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<WaitingRow> MailIndex::waitingOnYouRows(int64_t days, int64_t limit) {
    std::lock_guard lock(mutex_);
    return waitingOnYouRowsLocked(days, limit);
}

std::vector<ThreadItem> MailIndex::waitingOnYou(int64_t days, int64_t limit) {
    std::lock_guard lock(mutex_);
    std::vector<ThreadItem> items;
    for (auto& row : waitingOnYouRowsLocked(days, limit)) items.push_back(std::move(row.item));
    return items;
}

std::vector<ThreadItem> MailIndex::waitingOnThem(int64_t days, int64_t minAge, int64_t limit) {
    std::lock_guard lock(mutex_);
    const int64_t clamped = clampLimit(limit);
    auto sentMap = mailboxesMatching("sent");
    if (sentMap.empty()) return {};
    sqlite3* db = open();
    const int64_t now = nowSeconds();
    const int64_t from = cutoff(now, days);
    int64_t to = 0;
    int64_t span = 0;
    if (__builtin_mul_overflow(std::max<int64_t>(minAge, 0), kDay, &span) || __builtin_sub_overflow(now, span, &to)) {
        to = std::numeric_limits<int64_t>::min();
    }

    const auto sent = keysOf(sentMap);
    const size_t k = sent.size();
    const std::string sentList = placeholders(k, 1);
    const std::string f = std::to_string(k + 1);
    const std::string t = std::to_string(k + 2);
    const std::string l = std::to_string(k + 3);
    Statement st(db,
                 "select m.ROWID, m.mailbox, coalesce(s.subject, '(no subject)'), m.date_sent,\n"
                 "       (select a.address from recipients r join addresses a on a.ROWID = r.address\n"
                 "         where r.message = m.ROWID and r.type = 0 order by r.position limit 1),\n"
                 "       (select a.comment from recipients r join addresses a on a.ROWID = r.address\n"
                 "         where r.message = m.ROWID and r.type = 0 order by r.position limit 1)\n"
                 "  from messages m\n"
                 "  left join subjects s on s.ROWID = m.subject\n"
                 " where m.mailbox in (" +
                     sentList +
                     ")\n"
                     "   and m.deleted = 0\n"
                     "   and m.conversation_id > 0\n"
                     "   and m.date_sent >= ?" +
                     f +
                     "\n"
                     "   and m.date_sent <= ?" +
                     t +
                     "\n"
                     "   and not exists (\n"
                     "        select 1 from messages m2 indexed by messages_conversation_id_index\n"
                     "         where m2.conversation_id = m.conversation_id\n"
                     "           and m2.mailbox not in (" +
                     sentList +
                     ")\n"
                     "           and m2.date_received > m.date_sent\n"
                     "           and m2.deleted = 0\n"
                     "   )\n"
                     " order by m.date_sent desc\n"
                     " limit ?" +
                     l);
    for (size_t i = 0; i < k; ++i) st.bind(static_cast<int>(i + 1), sent[i]);
    st.bind(static_cast<int>(k + 1), from);
    st.bind(static_cast<int>(k + 2), to);
    st.bindInt32(static_cast<int>(k + 3), static_cast<int>(clamped));

    std::vector<ThreadItem> items;
    while (st.next()) {
        auto account = sentMap.find(st.integer(1));
        if (account == sentMap.end()) continue;
        ThreadItem item;
        item.messageID = st.integer(0);
        item.accountID = account->second;
        item.subject = st.text(2).value_or(kNoSubject);
        item.counterpart = formatCounterpart(st.text(5), st.text(4));
        const int64_t date = st.integer(3);
        item.date = secondsToTime(date);
        item.daysWaiting = daysBetween(date, nowSeconds());
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace corvane
