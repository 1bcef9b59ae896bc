#include "MailIndex.hpp"

#include <dirent.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "Platform/Paths.hpp"
#include "SqliteOnDemand.hpp"
#include "Text.hpp"

namespace corvane {

namespace {
namespace MailIndex_cpp {

constexpr const char* kNoSubject = "(no subject)";
constexpr int64_t kDay = 86400;

int64_t clampLimit(int64_t limit) { return std::clamp<int64_t>(limit, 1, 500); }

bool saysNotPermitted(const std::string& message) {
    return text::contains(message, "not permitted") || text::contains(message, "unable to open");
}

Timestamp secondsToTime(int64_t s) { return Timestamp{std::chrono::seconds{s}}; }

// The column that says whether the person has answered message m: a message
// of m's conversation, in one of the sent mailboxes (sentList: their
// placeholders, or -1 for none), sent before m arrived.
std::string answeredColumn(const std::string& sentList) {
    return "(m.conversation_id > 0 and exists (\n"
           "            select 1 from messages m3 indexed by messages_conversation_id_index\n"
           "             where m3.conversation_id = m.conversation_id\n"
           "               and m3.mailbox in (" +
           sentList +
           ")\n"
           "               and m3.date_sent < m.date_received\n"
           "               and m3.deleted = 0))";
}

// The address and the name of message m's first To recipient, two columns.
constexpr const char* kFirstToColumns =
    "(select a.address from recipients r join addresses a on a.ROWID = r.address\n"
    "         where r.message = m.ROWID and r.type = 0 order by r.position limit 1),\n"
    "       (select a.comment from recipients r join addresses a on a.ROWID = r.address\n"
    "         where r.message = m.ROWID and r.type = 0 order by r.position limit 1)";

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

// Statements kept prepared between operations, by their text, the most
// recently used last. Only texts that recur are kept: fixed ones, and lists
// whose length follows the store's mailboxes, never lists of message ids.
class PreparedStatements {
public:
    static constexpr size_t capacity = 32;

    PreparedStatements() = default;
    PreparedStatements(const PreparedStatements&) = delete;
    PreparedStatements& operator=(const PreparedStatements&) = delete;
    ~PreparedStatements() { clear(); }

    // The statement of that text, taken out until it is given back; null when
    // none is kept.
    sqlite3_stmt* take(const std::string& sql) {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->first == sql) {
                sqlite3_stmt* stmt = it->second;
                entries_.erase(std::next(it).base());
                return stmt;
            }
        }
        return nullptr;
    }

    // Keeps a reset statement; the least recently used one goes when there
    // are too many.
    void give(std::string sql, sqlite3_stmt* stmt) {
        entries_.emplace_back(std::move(sql), stmt);
        if (entries_.size() > capacity) {
            sqlite3_finalize(entries_.front().second);
            entries_.erase(entries_.begin());
        }
    }

    void clear() {
        for (auto& entry : entries_) sqlite3_finalize(entry.second);
        entries_.clear();
    }

private:
    std::vector<std::pair<std::string, sqlite3_stmt*>> entries_;
};

// One prepared statement for one operation, finalized however the operation
// ends, or, when it comes from kept statements, reset and given back to them.
// Preparing may read the schema and so meet a locked store too.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, PreparedStatements* keep = nullptr) : db_(db), keep_(keep) {
        if (keep_) {
            stmt_ = keep_->take(sql);
            if (stmt_) {
                sql_ = sql;
                return;
            }
        }
        const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            MailIndexError failure = failureOf(db, rc);
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw failure;
        }
        if (keep_) sql_ = sql;
    }
    ~Statement() {
        if (!keep_) {
            sqlite3_finalize(stmt_);
            return;
        }
        // A reset statement holds no read lock on the store.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        keep_->give(std::move(sql_), stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Back to the first row, the bindings kept.
    void reset() { sqlite3_reset(stmt_); }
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
    bool isInteger(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_INTEGER; }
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
    PreparedStatements* keep_;
    std::string sql_;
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

}  // namespace MailIndex_cpp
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

// How far one sent mailbox's sent dates lie from its received dates: for every
// row with both, least <= date_sent - date_received <= most.
struct MailIndex::SentSpan {
    int64_t least = 0;
    int64_t most = 0;
};

// What the index keeps while the store is unchanged.
struct MailIndex::Kept {
    std::optional<std::map<int64_t, std::string>> accounts;          // every IMAP mailbox
    std::map<std::string, std::map<int64_t, std::string>> matching;  // by the text matched
    std::optional<std::map<int64_t, std::string>> inboxes;
    std::map<std::string, std::optional<int64_t>> inboxIDs;  // by account
    // By the sent mailboxes they were read for.
    std::map<std::vector<int64_t>, std::set<std::string>> recipients;
    // None in the map when a mailbox's dates cannot be walked (values that are
    // not whole numbers); the list then takes its plain form.
    std::map<std::vector<int64_t>, std::optional<std::map<int64_t, SentSpan>>> spans;
};

struct MailIndex::Handle {
    sqlite3* db = nullptr;
    MailIndex_cpp::PreparedStatements statements;
    bool keepsStatements = true;
    std::optional<int64_t> dataVersion;  // the store's data_version when kept was filled
    Kept kept;

    // Where a statement of a recurring text goes when its operation is done.
    MailIndex_cpp::PreparedStatements* keep() { return keepsStatements ? &statements : nullptr; }
    ~Handle() {
        statements.clear();
        if (db) sqlite3_close_v2(db);
    }
};

MailIndex::Location MailIndex::Location::forHome(const std::filesystem::path& home) {
    Location l;
    l.mailRoot = home / "Library" / "Mail" / "V10";
    l.indexPath = l.mailRoot / "MailData" / "Envelope Index";
    return l;
}

std::filesystem::path MailIndex::mailRoot() { return Location::forHome(platform::homeDirectory()).mailRoot; }

std::filesystem::path MailIndex::indexPath() { return Location::forHome(platform::homeDirectory()).indexPath; }

int MailIndex::openFolderErrno(const std::filesystem::path& folder) {
    errno = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (dir) {
        ::closedir(dir);
        return 0;
    }
    return errno;
}

MailIndex::MailIndex() : MailIndex(Location::forHome(platform::homeDirectory())) {}

MailIndex::MailIndex(Location location, std::shared_ptr<Clock> clock, FolderProbe probe, Reading reading)
    : location_(std::move(location)),
      clock_(clock ? std::move(clock) : Clock::system()),
      probe_(probe ? std::move(probe) : FolderProbe(&MailIndex::openFolderErrno)),
      reading_(reading),
      box_(std::make_unique<Handle>()) {
    box_->keepsStatements = reading_ == Reading::kept;
}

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
        // No connection: SQLite ran out of memory, or could not be loaded at all.
        std::string message = db ? sqlite3_errmsg(db) : "open failed";
        if (!db && !sqliteOnDemand::load()) message = sqliteOnDemand::failure();
        if (db) sqlite3_close_v2(db);
        if (rc == SQLITE_CANTOPEN || MailIndex_cpp::saysNotPermitted(message))
            throw MailIndexError::notAuthorized(firstUnreadableFolder().value_or(location_.indexPath));
        throw MailIndexError::sqlite(message);
    }
    sqlite3_busy_handler(db, &MailIndex::onBusy, this);
    // The index is read through the system's file cache, which holds it in any
    // case; SQLite's own cache of pages beyond 1 MB (its default is 2 MB) made
    // no call measurably faster and only held memory in a long-lived server.
    sqlite3_exec(db, "pragma cache_size = -1024", nullptr, nullptr, nullptr);
    box_->db = db;
    return db;
}

// One operation's view of the store. In kept reading it is one read
// transaction, so that what was kept and what the operation reads belong to
// one version of the store; what was kept is dropped first when the store's
// data_version says another connection changed it.
class MailIndex::Snapshot {
public:
    explicit Snapshot(MailIndex& index) {
        sqlite3* db = index.open();
        if (index.reading_ == Reading::plain) return;
        Handle& box = *index.box_;
        if (sqlite3_get_autocommit(db) && sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK) db_ = db;
        try {
            MailIndex_cpp::Statement st(db, "pragma data_version", box.keep());
            const int64_t version = st.next() ? st.integer(0) : -1;
            if (box.dataVersion != version) {
                box.kept = Kept{};
                box.dataVersion = version;
            }
        } catch (...) {
            end();
            throw;
        }
        kept = &box.kept;
    }
    ~Snapshot() { end(); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    Kept* kept = nullptr;

private:
    void end() {
        if (db_) sqlite3_exec(db_, "commit", nullptr, nullptr, nullptr);
        db_ = nullptr;
    }
    sqlite3* db_ = nullptr;
};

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
    if (__builtin_mul_overflow(std::max<int64_t>(days, 1), MailIndex_cpp::kDay, &span) ||
        __builtin_sub_overflow(now, span, &result)) {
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
    MailIndexError failure = MailIndex_cpp::failureOf(db, rc);
    sqlite3_finalize(stmt);
    if (failure.kind() == MailIndexError::Kind::sqlite && MailIndex_cpp::saysNotPermitted(failure.message()))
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
    MailIndex_cpp::Statement st(open(), sql, box_->keep());
    if (param) st.bind(1, *param);
    std::map<int64_t, std::string> map;
    while (st.next()) {
        auto account = MailIndex_cpp::accountOfURL(st.text(1));
        if (!account) continue;
        map[st.integer(0)] = std::move(*account);
    }
    return map;
}

std::map<int64_t, std::string> MailIndex::mailboxAccountsLocked(Kept* kept) {
    if (kept && kept->accounts) return *kept->accounts;
    auto map = readMailboxMap("select ROWID, url from mailboxes where url like 'imap://%'", std::nullopt);
    if (kept) kept->accounts = map;
    return map;
}

std::map<int64_t, std::string> MailIndex::allMailboxAccounts() {
    std::lock_guard lock(mutex_);
    Snapshot snapshot(*this);
    return mailboxAccountsLocked(snapshot.kept);
}

std::map<int64_t, std::string> MailIndex::mailboxesMatching(Kept* kept, const std::string& text) {
    if (kept) {
        if (auto found = kept->matching.find(text); found != kept->matching.end()) return found->second;
    }
    auto map = readMailboxMap("select ROWID, url from mailboxes where url like 'imap://%' and lower(url) like ?",
                              "%" + text + "%");
    if (kept) kept->matching[text] = map;
    return map;
}

std::map<int64_t, std::string> MailIndex::inboxMailboxes(Kept* kept) {
    if (kept && kept->inboxes) return *kept->inboxes;
    auto map = readMailboxMap("select ROWID, url from mailboxes where url like 'imap://%/INBOX'", std::nullopt);
    if (kept) kept->inboxes = map;
    return map;
}

std::set<std::string> MailIndex::recipientsOf(Kept* kept, const std::vector<int64_t>& sent) {
    if (sent.empty()) return {};
    if (kept) {
        if (auto found = kept->recipients.find(sent); found != kept->recipients.end()) return found->second;
    }
    MailIndex_cpp::Statement st(open(),
                                "select distinct lower(a.address)\n"
                                "  from recipients r\n"
                                "  join addresses a on a.ROWID = r.address\n"
                                "  join messages m on m.ROWID = r.message\n"
                                " where m.mailbox in (" +
                                    placeholders(sent.size(), 1) + ") and m.deleted = 0",
                                box_->keep());
    for (size_t i = 0; i < sent.size(); ++i) st.bind(static_cast<int>(i + 1), sent[i]);
    std::set<std::string> out;
    while (st.next()) {
        auto address = st.text(0);
        if (address && !address->empty()) out.insert(std::move(*address));
    }
    if (kept) {
        // The lists asked for are every sent mailbox and those of the visible
        // accounts; a few more are kept, not every list ever asked for.
        if (kept->recipients.size() >= 4) kept->recipients.clear();
        kept->recipients.emplace(sent, out);
    }
    return out;
}

// MARK: - Inbox

std::optional<int64_t> MailIndex::inboxMailboxID(Kept* kept, const std::string& accountID) {
    if (kept) {
        if (auto found = kept->inboxIDs.find(accountID); found != kept->inboxIDs.end()) return found->second;
    }
    MailIndex_cpp::Statement st(open(), "select ROWID from mailboxes where url = ?", box_->keep());
    st.bind(1, "imap://" + accountID + "/INBOX");
    std::optional<int64_t> id;
    if (st.next()) id = st.integer(0);
    // Account ids come from the person's own accounts: a handful.
    if (kept && kept->inboxIDs.size() < 64) kept->inboxIDs.emplace(accountID, id);
    return id;
}

std::vector<IndexedMessage> MailIndex::inboxMessagesSince(Kept* kept, const std::string& accountID,
                                                          std::optional<int64_t> since, int64_t limit) {
    auto inbox = inboxMailboxID(kept, accountID);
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

    MailIndex_cpp::Statement st(open(), sql, box_->keep());
    st.bind(1, *inbox);
    if (since) st.bind(2, *since);
    st.bindInt32(since ? 3 : 2, static_cast<int>(MailIndex_cpp::clampLimit(limit)));
    std::vector<IndexedMessage> rows;
    while (st.next()) {
        IndexedMessage m;
        m.id = st.integer(0);
        m.subject = st.text(1).value_or(MailIndex_cpp::kNoSubject);
        m.fromAddress = st.text(2);
        m.fromName = st.text(3).value_or("");
        m.dateReceived = MailIndex_cpp::secondsToTime(st.integer(4));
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
    Snapshot snapshot(*this);
    Kept* k = snapshot.kept;
    return inboxMessagesSince(k, accountID, cutoff(nowSeconds(), days), limit);
}

std::vector<IndexedMessage> MailIndex::listRecentInbox(const std::string& accountID, int64_t limit) {
    std::lock_guard lock(mutex_);
    Snapshot snapshot(*this);
    Kept* k = snapshot.kept;
    return inboxMessagesSince(k, accountID, std::nullopt, limit);
}

std::vector<IndexedMessage> MailIndex::inboxMessages(const std::string& accountID, const std::vector<int64_t>& ids) {
    if (ids.empty()) return {};
    std::lock_guard lock(mutex_);
    Snapshot snapshot(*this);
    auto inbox = inboxMailboxID(snapshot.kept, accountID);
    if (!inbox) return {};
    MailIndex_cpp::Statement st(
        open(),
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
        m.subject = st.text(1).value_or(MailIndex_cpp::kNoSubject);
        m.fromAddress = st.text(2);
        m.fromName = st.text(3).value_or("");
        m.dateReceived = MailIndex_cpp::secondsToTime(st.integer(4));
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
    Snapshot snapshot(*this);
    for (const auto& [id, account] : mailboxesMatching(snapshot.kept, "sent")) {
        if (visibleAccountIDs.count(account)) sent.push_back(id);
    }
    const size_t n = messageIDs.size();
    std::string sentList = sent.empty() ? "-1" : placeholders(sent.size(), static_cast<int64_t>(n) + 1);
    MailIndex_cpp::Statement st(open(),
                                "select m.ROWID, m.unsubscribe_type,\n"
                                "       " +
                                    MailIndex_cpp::answeredColumn(sentList) +
                                    "\n"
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
    Snapshot snapshot(*this);
    Kept* k = snapshot.kept;
    std::vector<int64_t> sent;
    for (const auto& [id, account] : mailboxesMatching(k, "sent")) {
        if (visibleAccountIDs.count(account)) sent.push_back(id);
    }
    return recipientsOf(k, sent);
}

// MARK: - One message

std::optional<std::string> MailIndex::storageMailboxURL(int64_t messageID) {
    std::lock_guard lock(mutex_);
    MailIndex_cpp::Statement st(
        open(), "select mb.url from messages m join mailboxes mb on mb.ROWID = m.mailbox where m.ROWID = ?",
        box_->keep());
    st.bind(1, messageID);
    if (!st.next()) return std::nullopt;
    return st.text(0);
}

std::optional<bool> MailIndex::isRead(int64_t messageID) {
    std::lock_guard lock(mutex_);
    MailIndex_cpp::Statement st(open(), "select read from messages where ROWID = ?", box_->keep());
    st.bind(1, messageID);
    if (!st.next()) return std::nullopt;
    return st.integer(0) == 1;
}

// MARK: - Bulk senders

namespace {
namespace MailIndex_cpp {

struct BulkGroup {
    int64_t count = 0;
    int64_t lastDate = 0;
    int64_t sampleMessageID = 0;
    std::optional<std::string> name;
    int64_t unsubscribeType = 0;
};

// Keyed by (address, account); the map's order settles equal counts.
using BulkGroups = std::map<std::pair<std::string, std::string>, BulkGroup>;

std::vector<BulkSender> bulkSendersOf(BulkGroups& groups) {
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

}  // namespace MailIndex_cpp
}  // namespace

std::vector<BulkSender> MailIndex::allBulkSendersLocked(Kept* kept, int64_t days) {
    sqlite3* db = open();
    auto accounts = mailboxAccountsLocked(kept);
    const int64_t since = cutoff(nowSeconds(), days);
    if (kept) return bulkSendersBySender(accounts, since);

    MailIndex_cpp::BulkGroups groups;
    MailIndex_cpp::Statement st(db,
                                "select m.ROWID, a.address, a.comment, m.date_received, m.unsubscribe_type, m.mailbox\n"
                                "  from messages m\n"
                                "  join addresses a on a.ROWID = m.sender\n"
                                " where m.unsubscribe_type != 0\n"
                                "   and m.deleted = 0\n"
                                "   and m.date_received >= ?1",
                                box_->keep());
    st.bind(1, since);
    while (st.next()) {
        auto account = accounts.find(st.integer(5));
        if (account == accounts.end()) continue;
        auto address = st.text(1);
        if (!address) continue;
        MailIndex_cpp::BulkGroup& g = groups[{std::move(*address), account->second}];
        g.count += 1;
        int64_t date = st.integer(3);
        if (date > g.lastDate) {
            g.lastDate = date;
            g.sampleMessageID = st.integer(0);
            g.name = st.text(2);
            g.unsubscribeType = st.integer(4);
        }
    }
    return MailIndex_cpp::bulkSendersOf(groups);
}

std::vector<BulkSender> MailIndex::bulkSendersBySender(const std::map<int64_t, std::string>& accounts, int64_t since) {
    sqlite3* db = open();
    // The messages are counted per sender row and account first, with whole
    // numbers only; each sender row's address is then read once, and the rows
    // with equal addresses make one group, as grouping by the text would.
    struct Part {
        int64_t count = 0;
        int64_t lastDate = 0;
        int64_t sampleMessageID = 0;
        int64_t unsubscribeType = 0;
        size_t lastAt = 0;  // where the message that set lastDate came in the scan
    };
    std::vector<const std::string*> accountOf;  // by mailbox, in the account map's order
    std::unordered_map<int64_t, size_t> mailboxIndex;
    for (const auto& [mailbox, account] : accounts) {
        mailboxIndex.emplace(mailbox, accountOf.size());
        accountOf.push_back(&account);
    }
    std::map<std::pair<int64_t, size_t>, Part> parts;  // by (sender row, mailbox index)
    MailIndex_cpp::Statement st(db,
                                "select m.ROWID, m.sender, m.date_received, m.unsubscribe_type, m.mailbox\n"
                                "  from messages m\n"
                                " where m.unsubscribe_type != 0\n"
                                "   and m.deleted = 0\n"
                                "   and m.date_received >= ?1",
                                box_->keep());
    st.bind(1, since);
    for (size_t at = 0; st.next(); ++at) {
        if (st.isNull(1)) continue;  // no sender row to join
        auto mailbox = mailboxIndex.find(st.integer(4));
        if (mailbox == mailboxIndex.end()) continue;
        Part& p = parts[{st.integer(1), mailbox->second}];
        p.count += 1;
        const int64_t date = st.integer(2);
        if (date > p.lastDate) {
            p.lastDate = date;
            p.sampleMessageID = st.integer(0);
            p.unsubscribeType = st.integer(3);
            p.lastAt = at;
        }
    }

    MailIndex_cpp::BulkGroups groups;
    std::map<std::pair<std::string, std::string>, size_t> lastAt;
    MailIndex_cpp::Statement sender(db, "select address, comment from addresses where ROWID = ?1", box_->keep());
    int64_t senderRow = 0;
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> read;
    for (const auto& [key, p] : parts) {
        if (!read || key.first != senderRow) {
            senderRow = key.first;
            sender.reset();
            sender.bind(1, senderRow);
            read.emplace();
            if (sender.next()) {
                read->first = sender.text(0);
                read->second = sender.text(1);
            } else {
                read->first.reset();  // no such row: the join drops the messages
            }
        }
        if (!read->first) continue;
        std::pair<std::string, std::string> groupKey{*read->first, *accountOf[key.second]};
        MailIndex_cpp::BulkGroup& g = groups[groupKey];
        g.count += p.count;
        // The first message in the scan with the latest date gives the name.
        auto [seen, fresh] = lastAt.try_emplace(std::move(groupKey), p.lastAt);
        if (p.lastDate > g.lastDate || (p.lastDate == g.lastDate && p.lastDate > 0 && p.lastAt < seen->second)) {
            g.lastDate = p.lastDate;
            g.sampleMessageID = p.sampleMessageID;
            g.name = read->second;
            g.unsubscribeType = p.unsubscribeType;
            seen->second = p.lastAt;
        }
    }
    return MailIndex_cpp::bulkSendersOf(groups);
}

std::vector<BulkSender> MailIndex::allBulkSenders(int64_t days) {
    std::lock_guard lock(mutex_);
    Snapshot snapshot(*this);
    return allBulkSendersLocked(snapshot.kept, days);
}

std::vector<BulkSender> MailIndex::bulkSenders(int64_t days, int64_t limit) {
    std::lock_guard lock(mutex_);
    Snapshot snapshot(*this);
    auto all = allBulkSendersLocked(snapshot.kept, days);
    size_t keep = static_cast<size_t>(MailIndex_cpp::clampLimit(limit));
    if (all.size() > keep) all.resize(keep);
    return all;
}

int64_t MailIndex::bulkSenderCount(int64_t days) {
    std::lock_guard lock(mutex_);
    Snapshot snapshot(*this);
    return static_cast<int64_t>(allBulkSendersLocked(snapshot.kept, days).size());
}

// MARK: - Attachments

std::vector<AttachmentHit> MailIndex::findAttachments(const std::optional<std::string>& query,
                                                      const std::optional<std::string>& sender, int64_t days,
                                                      int64_t limit) {
    std::lock_guard lock(mutex_);
    const int64_t clamped = MailIndex_cpp::clampLimit(limit);
    Snapshot snapshot(*this);
    Kept* k = snapshot.kept;
    sqlite3* db = open();
    auto accounts = mailboxAccountsLocked(k);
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

    MailIndex_cpp::Statement st(db, sql, box_->keep());
    st.bind(1, since);
    if (query) st.bind(queryParam, MailIndex_cpp::likePattern(*query));
    if (sender) st.bind(senderParam, MailIndex_cpp::likePattern(*sender));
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
        h.subject = st.text(4).value_or(MailIndex_cpp::kNoSubject);
        h.date = MailIndex_cpp::secondsToTime(st.integer(5));
        h.accountID = account->second;
        hits.push_back(std::move(h));
    }
    return hits;
}

// MARK: - Waiting lists

std::set<std::string> MailIndex::sentToAddresses() {
    std::lock_guard lock(mutex_);
    Snapshot snapshot(*this);
    Kept* k = snapshot.kept;
    return recipientsOf(k, MailIndex_cpp::keysOf(mailboxesMatching(k, "sent")));
}

std::vector<WaitingRow> MailIndex::waitingOnYouRowsLocked(Kept* kept, int64_t days, int64_t limit) {
    const int64_t clamped = MailIndex_cpp::clampLimit(limit);
    auto sentMap = mailboxesMatching(kept, "sent");
    auto inboxMap = inboxMailboxes(kept);
    if (inboxMap.empty()) return {};
    auto accounts = mailboxAccountsLocked(kept);
    sqlite3* db = open();
    const int64_t since = cutoff(nowSeconds(), days);

    const auto inbox = MailIndex_cpp::keysOf(inboxMap);
    const auto sent = MailIndex_cpp::keysOf(sentMap);
    const size_t n = inbox.size();
    const size_t k = sent.size();
    const std::string inboxList = placeholders(n, 1);
    const std::string sentList = k == 0 ? "-1" : placeholders(k, static_cast<int64_t>(n) + 1);
    const std::string c = std::to_string(n + k + 1);
    const std::string l = std::to_string(n + k + 2);

    const auto known = recipientsOf(kept, sent);

    MailIndex_cpp::Statement st(
        db,
        "select m.ROWID, m.mailbox, coalesce(s.subject, '(no subject)'), m.date_received,\n"
        "       a.address, a.comment, su.summary, g.message_id_header,\n"
        "       " +
            MailIndex_cpp::answeredColumn(sentList) +
            "\n"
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
            l,
        box_->keep());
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
        item.subject = st.text(2).value_or(MailIndex_cpp::kNoSubject);
        item.counterpart = formatCounterpart(st.text(5), address);
        const int64_t date = st.integer(3);
        item.date = MailIndex_cpp::secondsToTime(date);
        item.daysWaiting = MailIndex_cpp::daysBetween(date, nowSeconds());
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
    Snapshot snapshot(*this);
    return waitingOnYouRowsLocked(snapshot.kept, days, limit);
}

std::vector<ThreadItem> MailIndex::waitingOnYou(int64_t days, int64_t limit) {
    std::lock_guard lock(mutex_);
    std::vector<ThreadItem> items;
    Snapshot snapshot(*this);
    for (auto& row : waitingOnYouRowsLocked(snapshot.kept, days, limit)) items.push_back(std::move(row.item));
    return items;
}

std::vector<ThreadItem> MailIndex::waitingOnThem(int64_t days, int64_t minAge, int64_t limit) {
    std::lock_guard lock(mutex_);
    const int64_t clamped = MailIndex_cpp::clampLimit(limit);
    Snapshot snapshot(*this);
    Kept* k = snapshot.kept;
    auto sentMap = mailboxesMatching(k, "sent");
    if (sentMap.empty()) return {};
    open();
    const int64_t now = nowSeconds();
    const int64_t from = cutoff(now, days);
    int64_t to = 0;
    int64_t span = 0;
    if (__builtin_mul_overflow(std::max<int64_t>(minAge, 0), MailIndex_cpp::kDay, &span) ||
        __builtin_sub_overflow(now, span, &to)) {
        to = std::numeric_limits<int64_t>::min();
    }
    if (k) {
        if (auto walked = waitingOnThemWalked(*k, sentMap, from, to, clamped)) return std::move(*walked);
    }
    return waitingOnThemPlain(sentMap, from, to, clamped);
}

std::vector<ThreadItem> MailIndex::waitingOnThemPlain(const std::map<int64_t, std::string>& sentMap, int64_t from,
                                                      int64_t to, int64_t limit) {
    const auto sent = MailIndex_cpp::keysOf(sentMap);
    const size_t k = sent.size();
    const std::string sentList = placeholders(k, 1);
    const std::string f = std::to_string(k + 1);
    const std::string t = std::to_string(k + 2);
    const std::string l = std::to_string(k + 3);
    MailIndex_cpp::Statement st(
        open(),
        std::string("select m.ROWID, m.mailbox, coalesce(s.subject, '(no subject)'), m.date_sent,\n"
                    "       ") +
            MailIndex_cpp::kFirstToColumns +
            "\n"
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
            l,
        box_->keep());
    for (size_t i = 0; i < k; ++i) st.bind(static_cast<int>(i + 1), sent[i]);
    st.bind(static_cast<int>(k + 1), from);
    st.bind(static_cast<int>(k + 2), to);
    st.bindInt32(static_cast<int>(k + 3), static_cast<int>(limit));

    std::vector<ThreadItem> items;
    while (st.next()) {
        auto account = sentMap.find(st.integer(1));
        if (account == sentMap.end()) continue;
        ThreadItem item;
        item.messageID = st.integer(0);
        item.accountID = account->second;
        item.subject = st.text(2).value_or(MailIndex_cpp::kNoSubject);
        item.counterpart = formatCounterpart(st.text(5), st.text(4));
        const int64_t date = st.integer(3);
        item.date = MailIndex_cpp::secondsToTime(date);
        item.daysWaiting = MailIndex_cpp::daysBetween(date, nowSeconds());
        items.push_back(std::move(item));
    }
    return items;
}

const std::optional<std::map<int64_t, MailIndex::SentSpan>>& MailIndex::sentSpans(Kept& kept,
                                                                                  const std::vector<int64_t>& sent) {
    if (auto found = kept.spans.find(sent); found != kept.spans.end()) return found->second;
    // One read of every sent message; kept until the store changes. A message
    // without a received date, a value that is not a whole number, or a
    // difference too large for one leaves the list to its plain form.
    MailIndex_cpp::Statement st(
        open(),
        "select m.mailbox, min(m.date_sent - m.date_received), max(m.date_sent - m.date_received),\n"
        "       count(case when typeof(m.date_received) != 'integer'\n"
        "                    or typeof(m.date_sent) not in ('integer', 'null')\n"
        "                    or typeof(m.conversation_id) not in ('integer', 'null') then 1 end)\n"
        "  from messages m\n"
        " where m.mailbox in (" +
            placeholders(sent.size(), 1) +
            ")\n"
            " group by m.mailbox",
        box_->keep());
    for (size_t i = 0; i < sent.size(); ++i) st.bind(static_cast<int>(i + 1), sent[i]);
    std::optional<std::map<int64_t, SentSpan>> spans;
    spans.emplace();
    while (st.next()) {
        if (st.integer(3) != 0 || !st.isInteger(0)) {
            spans.reset();
            break;
        }
        if (st.isNull(1) && st.isNull(2)) continue;  // no message has a sent date
        if (!st.isInteger(1) || !st.isInteger(2)) {
            spans.reset();
            break;
        }
        spans->emplace(st.integer(0), SentSpan{st.integer(1), st.integer(2)});
    }
    if (kept.spans.size() >= 4) kept.spans.clear();
    return kept.spans.emplace(sent, std::move(spans)).first->second;
}

namespace {
namespace MailIndex_cpp {

// One message of the list waiting on others, found by the walk, with where the
// plain statement's scan would meet it: sent mailboxes in ascending ROWID, then
// received date, then ROWID, both ascending. Equal sent dates keep that order,
// as they do in the plain statement's sort.
struct WalkedHit {
    int64_t sent = 0;
    size_t mailboxRank = 0;
    int64_t received = 0;
    int64_t id = 0;
    int64_t mailbox = 0;

    bool before(const WalkedHit& other) const {
        if (sent != other.sent) return sent > other.sent;
        if (mailboxRank != other.mailboxRank) return mailboxRank < other.mailboxRank;
        if (received != other.received) return received < other.received;
        return id < other.id;
    }
};

int64_t clampToInt64(__int128 value) {
    if (value > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (value < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

}  // namespace MailIndex_cpp
}  // namespace

std::optional<std::vector<ThreadItem>> MailIndex::waitingOnThemWalked(Kept& kept,
                                                                      const std::map<int64_t, std::string>& sentMap,
                                                                      int64_t from, int64_t to, int64_t limit) {
    const auto sent = MailIndex_cpp::keysOf(sentMap);
    const auto& spans = sentSpans(kept, sent);
    if (!spans) return std::nullopt;
    sqlite3* db = open();
    const size_t wanted = static_cast<size_t>(limit);

    // The best hits so far, in the list's order; at most `wanted` of them.
    std::vector<MailIndex_cpp::WalkedHit> hits;
    auto wouldEnter = [&](const MailIndex_cpp::WalkedHit& hit) {
        return hits.size() < wanted || hit.before(hits.back());
    };
    auto enter = [&](const MailIndex_cpp::WalkedHit& hit) {
        auto at = std::upper_bound(
            hits.begin(), hits.end(), hit,
            [](const MailIndex_cpp::WalkedHit& a, const MailIndex_cpp::WalkedHit& b) { return a.before(b); });
        hits.insert(at, hit);
        if (hits.size() > wanted) hits.pop_back();
    };
    // Whether the conversation holds a message outside the sent mailboxes
    // received after this one was sent: somebody answered.
    MailIndex_cpp::Statement answered(db,
                                      "select 1 from messages m2 indexed by messages_conversation_id_index\n"
                                      " where m2.conversation_id = ?1\n"
                                      "   and m2.mailbox not in (" +
                                          placeholders(sent.size(), 3) +
                                          ")\n"
                                          "   and m2.date_received > ?2\n"
                                          "   and m2.deleted = 0\n"
                                          " limit 1",
                                      box_->keep());
    for (size_t i = 0; i < sent.size(); ++i) answered.bind(static_cast<int>(i + 3), sent[i]);
    auto consider = [&](const MailIndex_cpp::WalkedHit& hit, int64_t conversation) {
        if (!wouldEnter(hit)) return;
        answered.bind(1, conversation);
        answered.bind(2, hit.sent);
        const bool wasAnswered = answered.next();
        answered.reset();
        if (!wasAnswered) enter(hit);
    };

    for (size_t rank = 0; rank < sent.size(); ++rank) {
        const int64_t mailbox = sent[rank];
        const auto span = spans->find(mailbox);
        if (span == spans->end()) continue;  // no message has a sent date
        // A message sent within [from, to] was received within
        // [from - most, to - least].
        const int64_t highest = MailIndex_cpp::clampToInt64(static_cast<__int128>(to) - span->second.least);
        const int64_t lowest = MailIndex_cpp::clampToInt64(static_cast<__int128>(from) - span->second.most);
        if (lowest > highest) continue;
        MailIndex_cpp::Statement st(db,
                                    "select m.ROWID, m.date_sent, m.conversation_id, m.date_received\n"
                                    "  from messages m\n"
                                    " where m.mailbox = ?1\n"
                                    "   and m.date_received <= ?2 and m.date_received >= ?3\n"
                                    "   and m.deleted = 0 and m.conversation_id > 0\n"
                                    "   and m.date_sent >= ?4 and m.date_sent <= ?5\n"
                                    " order by m.date_received desc, m.ROWID desc",
                                    box_->keep());
        st.bind(1, mailbox);
        st.bind(2, highest);
        st.bind(3, lowest);
        st.bind(4, from);
        st.bind(5, to);
        while (st.next()) {
            const int64_t received = st.integer(3);
            // Everything from here on in this mailbox was sent before the last
            // hit: nothing more of it can enter.
            if (hits.size() == wanted && static_cast<__int128>(received) + span->second.most < hits.back().sent) break;
            consider(MailIndex_cpp::WalkedHit{st.integer(1), rank, received, st.integer(0), mailbox}, st.integer(2));
        }
    }

    MailIndex_cpp::Statement detail(db,
                                    std::string("select coalesce(s.subject, '(no subject)'),\n"
                                                "       ") +
                                        MailIndex_cpp::kFirstToColumns +
                                        "\n"
                                        "  from messages m\n"
                                        "  left join subjects s on s.ROWID = m.subject\n"
                                        " where m.ROWID = ?1",
                                    box_->keep());
    std::vector<ThreadItem> items;
    items.reserve(hits.size());
    for (const MailIndex_cpp::WalkedHit& hit : hits) {
        detail.bind(1, hit.id);
        // The walk and this read see one version of the store.
        if (!detail.next()) throw MailIndexError::sqlite("a message of the list waiting on others went missing");
        ThreadItem item;
        item.messageID = hit.id;
        item.accountID = sentMap.at(hit.mailbox);
        item.subject = detail.text(0).value_or(MailIndex_cpp::kNoSubject);
        item.counterpart = formatCounterpart(detail.text(2), detail.text(1));
        item.date = MailIndex_cpp::secondsToTime(hit.sent);
        item.daysWaiting = MailIndex_cpp::daysBetween(hit.sent, nowSeconds());
        items.push_back(std::move(item));
        detail.reset();
    }
    return items;
}

}  // namespace corvane
