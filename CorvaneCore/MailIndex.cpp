#include "MailIndex.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "BoundedText.hpp"
#include "MailIndexKept.hpp"
#include "MailIndexStatements.hpp"
#include "Platform/Paths.hpp"
#include "SqliteOnDemand.hpp"
#include "Text.hpp"

namespace corvane {

namespace {
namespace MailIndex_cpp {

bool saysNotPermitted(const std::string& message) {
    return text::contains(message, "not permitted") || text::contains(message, "unable to open");
}

// What SQLite says of a file that is not a database: what lies at the index's
// path and is no regular file is refused as a damaged index is.
constexpr const char* notADatabase = "file is not a database";

// SQLite opens the files it reads by their paths itself (the store, and its
// -wal, -shm and -journal beside it), and a pipe or a device opened so would
// hold the open (and the index's lock, and every call queued behind it) until
// a writer came, or be read as part of the store. Its files are therefore
// opened through openWithoutWaiting: never waiting on what they are, and
// refused unless they are regular files, which are then read as before. (A
// folder SQLite opens to make a write last is refused too; only writers ask,
// and they go on without.) The file refused last on this thread is noted in
// refusedFile, for the failure that follows; while the index opens its
// store, opening notes the file that open got.
struct OpenedFile {
    bool seen = false;
    dev_t device = 0;
    ino_t inode = 0;
};
thread_local OpenedFile* opening = nullptr;
thread_local std::optional<std::string> refusedFile;

using OpenCall = int (*)(const char*, int, int);
OpenCall systemOpen = nullptr;

int openWithoutWaiting(const char* path, int flags, int mode) {
    const int fd = systemOpen(path, flags | O_NONBLOCK, mode);
    struct stat st {};
    if (fd < 0) {
        // A socket, or a folder opened for writing, does not open at all, nor
        // does a link where SQLite asks for no link.
        const int failed = errno;
        if (failed == ELOOP || (::stat(path, &st) == 0 && !S_ISREG(st.st_mode))) refusedFile = path;
        errno = failed;
        return fd;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        refusedFile = path;
        errno = EINVAL;
        return -1;
    }
    if (OpenedFile* opened = opening; opened && !opened->seen) *opened = {true, st.st_dev, st.st_ino};
    if ((flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

// Puts openWithoutWaiting in SQLite's place, once, before its first open.
void openFilesWithoutWaiting() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
        auto* current = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
        if (!current) return;
        systemOpen = current;
        vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openWithoutWaiting));
    });
}

// The account identifier of an IMAP mailbox url, or none for other urls.
std::optional<std::string> accountOfURL(const std::optional<std::string>& url) {
    if (!url || !text::startsWith(*url, "imap://")) return std::nullopt;
    std::string_view rest = std::string_view(*url).substr(7);
    auto slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash));
}

}  // namespace MailIndex_cpp
}  // namespace

std::optional<std::string> mailindex::takeRefusedFile() {
    return std::exchange(MailIndex_cpp::refusedFile, std::nullopt);
}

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
    if (!fromName.empty()) return boundedNameAndAddress(fromName, fromAddress.value_or(""));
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

MailIndex::MailIndex(Location location, std::shared_ptr<Clock> clock, FolderProbe probe, Reading reading, int64_t piece)
    : location_(std::move(location)),
      clock_(clock ? std::move(clock) : Clock::system()),
      probe_(probe ? std::move(probe) : FolderProbe(&MailIndex::openFolderErrno)),
      reading_(reading),
      piece_(std::max<int64_t>(piece, 1)),
      box_(std::make_unique<Handle>()) {
    box_->keepsStatements = reading_ == Reading::kept;
}

MailIndex::~MailIndex() {
    // A check still running ends at its next step.
    stopping_ = true;
    awaitKeptCheck();
}

void MailIndex::awaitKeptCheck() {
    std::thread running;
    {
        MutexLock lock(checkMutex_);
        running = std::move(checker_);
    }
    if (running.joinable()) running.join();
}

void MailIndex::startCheckWhenDue() {
    const auto now = clock_->uptime();
    if (!lastCheck_) {
        // What is kept was read from the store just now.
        lastCheck_ = now;
        return;
    }
    if (now - *lastCheck_ < keptCheckEvery || checking_) return;
    lastCheck_ = now;
    std::thread ended;
    {
        MutexLock lock(checkMutex_);
        ended = std::move(checker_);
        checking_ = true;
        try {
            checker_ = std::thread([this] {
                checkKept();
                checking_ = false;
            });
        } catch (const std::system_error&) {
            // No thread to be had now: the operation goes on, and the check
            // is tried again after as long.
            checking_ = false;
        }
    }
    // The last check had done its work: it waits for no lock.
    if (ended.joinable()) ended.join();
}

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

std::optional<MailIndex::FileID> MailIndex::fileAt(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

sqlite3* MailIndex::open() {
    if (box_->db) return box_->db;
    MailIndex_cpp::openFilesWithoutWaiting();
    // Mail puts a new index in place by rename: a file that took the place of
    // the one just found while SQLite opened it is opened again, a few times
    // at most, and then read as it is (a regular file the path named).
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt == openAttempts;
        const std::optional<FileID> before = fileAt(location_.indexPath);
        if (!before) {
            if (auto folder = firstUnreadableFolder()) throw MailIndexError::notAuthorized(*folder);
            throw MailIndexError::noStore(location_.mailRoot);
        }
        // Only a regular file is opened (links followed): anything else is no
        // index, and is never waited on.
        struct stat st {};
        if (::stat(location_.indexPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw MailIndexError::sqlite(MailIndex_cpp::notADatabase);
        MailIndex_cpp::OpenedFile opened;
        MailIndex_cpp::refusedFile.reset();
        sqlite3* db = nullptr;
        MailIndex_cpp::opening = &opened;
        const int rc =
            sqlite3_open_v2(location_.indexPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        MailIndex_cpp::opening = nullptr;
        if (rc != SQLITE_OK) {
            // No connection: SQLite ran out of memory, or could not be loaded at all.
            std::string message = db ? sqlite3_errmsg(db) : "open failed";
            if (!db && !sqliteOnDemand::load()) message = sqliteOnDemand::failure();
            if (db) sqlite3_close_v2(db);
            // Something else than a file came in its place meanwhile.
            if (std::exchange(MailIndex_cpp::refusedFile, std::nullopt))
                throw MailIndexError::sqlite(MailIndex_cpp::notADatabase);
            if (!last && fileAt(location_.indexPath) != before) continue;
            if (rc == SQLITE_CANTOPEN || MailIndex_cpp::saysNotPermitted(message))
                throw refusedAccessOr(MailIndexError::sqlite(message));
            throw MailIndexError::sqlite(message);
        }
        // The file SQLite opened; were its opens not seen, the one the path
        // named before and after the open, when that is one file.
        std::optional<FileID> got;
        if (opened.seen)
            got = FileID{static_cast<uint64_t>(opened.device), static_cast<uint64_t>(opened.inode)};
        else if (fileAt(location_.indexPath) == before)
            got = before;
        if (got != before && !last) {
            sqlite3_close_v2(db);
            continue;
        }
        sqlite3_busy_handler(db, &MailIndex::onBusy, this);
        // The index is read through the system's file cache, which holds it in any
        // case; SQLite's own cache of pages beyond 256 kB (its default is 2 MB)
        // made no call measurably faster, the first reads of a million messages
        // included, and only held memory in a long-lived server: a full 1 MB
        // cache was most of what took its peak past 12 MB.
        sqlite3_exec(db, "pragma cache_size = -256", nullptr, nullptr, nullptr);
        mailindex::addIdChecksumFunction(db);
        box_->db = db;
        // Kept while the path names this file; when not known, the next
        // operation opens the store again.
        file_ = got;
        return db;
    }
}

MailIndexError MailIndex::refusedAccessOr(MailIndexError failure) const {
    if (auto folder = firstUnreadableFolder()) return MailIndexError::notAuthorized(*folder);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::filesystem::path file = location_.indexPath.string() + suffix;
        if (::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))
            return MailIndexError::notAuthorized(file);
    }
    return failure;
}

sqlite3* MailIndex::openCurrent() {
    // What an operation before refused was its failure's.
    MailIndex_cpp::refusedFile.reset();
    if (box_->db && (!file_ || fileAt(location_.indexPath) != file_)) closeConnection();
    return open();
}

void MailIndex::closeConnection() {
    // What was kept (the maps, the sent mailboxes, the statements, the data
    // version) belongs to the file the connection read: it all goes with it.
    box_ = std::make_unique<Handle>();
    box_->keepsStatements = reading_ == Reading::kept;
    file_.reset();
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
    const auto pause = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(pausesMs[index]));
    self->clock_->sleepFor(pause);
    self->busyWaited_ += pause;
    return 1;
}

int64_t MailIndex::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
}

int64_t MailIndex::cutoff(int64_t now, int64_t days) {
    int64_t span = 0;
    int64_t result = 0;
    if (__builtin_mul_overflow(std::max<int64_t>(days, 1), mailindex::day, &span) ||
        __builtin_sub_overflow(now, span, &result)) {
        return std::numeric_limits<int64_t>::min();
    }
    return result;
}

void MailIndex::check() {
    MutexLock lock(mutex_);
    sqlite3* db = openCurrent();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "select count(*) from mailboxes", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        sqlite3_finalize(stmt);
        return;
    }
    MailIndexError failure = mailindex::failureOf(db, rc);
    sqlite3_finalize(stmt);
    throw accessFailureOr(std::move(failure));
}

MailIndexError MailIndex::accessFailureOr(MailIndexError failure) const {
    if (failure.kind() == MailIndexError::Kind::sqlite && MailIndex_cpp::saysNotPermitted(failure.message()))
        return refusedAccessOr(std::move(failure));
    return failure;
}

// MARK: - Following the store

MailIndex::Snapshot::Snapshot(MailIndex& index) {
    sqlite3* db = index.openCurrent();
    if (index.reading_ == Reading::plain) return;
    Handle& box = *index.box_;
    if (sqlite3_get_autocommit(db) && sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK) db_ = db;
    try {
        mailindex::Statement st(db, "pragma data_version", box.keep());
        const int64_t version = st.next() ? st.integer(0) : -1;
        if (box.dataVersion != version) {
            index.followChanges(box.kept, version);
            box.dataVersion = version;
        }
        index.startCheckWhenDue();
    } catch (...) {
        end();
        throw;
    }
    kept = &box.kept;
}

void MailIndex::Snapshot::end() {
    if (db_) sqlite3_exec(db_, "commit", nullptr, nullptr, nullptr);
    db_ = nullptr;
}

void MailIndex::followChanges(Kept& kept, int64_t version) {
    // The maps follow from the mailboxes table alone: they stay while it does.
    Kept::MailboxRows rows;
    {
        mailindex::Statement st(open(), "select ROWID, url from mailboxes order by ROWID", box_->keep());
        while (st.next()) rows.emplace_back(st.integer(0), st.text(1));
    }
    if (kept.mailboxRows != rows) {
        kept.accounts.reset();
        kept.matching.clear();
        kept.inboxes.reset();
        kept.inboxIDs.clear();
        // What a sent mailbox kept follows from its rows alone; a mailbox gone
        // takes it along.
        std::map<int64_t, std::optional<std::string>> accountOf;
        for (const auto& [id, url] : rows) accountOf.emplace(id, MailIndex_cpp::accountOfURL(url));
        std::erase_if(kept.sent, [&](const auto& entry) { return !accountOf.count(entry.first); });
        // The bulk senders are kept by account: a mailbox that names another
        // account than it did (or none, or one now) moves its rows between
        // them, and they are counted again.
        if (kept.mailboxRows) {
            for (const auto& [id, url] : *kept.mailboxRows) {
                const auto now = accountOf.find(id);
                if (now != accountOf.end() && now->second != MailIndex_cpp::accountOfURL(url)) {
                    for (auto& [days, w] : kept.bulk) w.unsure = true;
                    break;
                }
            }
        }
        kept.mailboxRows = std::move(rows);
    }
    // The counter of message ids: what a sent mailbox kept is brought up to
    // date from the rows above its mark. Without one, or when it went back,
    // nothing tells which rows are new.
    std::optional<int64_t> counter;
    try {
        mailindex::Statement st(open(), "select seq from sqlite_sequence where name = 'messages'", box_->keep());
        if (st.next() && st.isInteger(0)) counter = st.integer(0);
    } catch (const MailIndexError& e) {
        if (e.kind() != MailIndexError::Kind::sqlite) throw;  // no such table: a store without the counter
    }
    if (!counter || !kept.idCounter || *counter < *kept.idCounter) {
        // What is kept is read again when next wanted (what is being read
        // answers the operation reading it, as the store was meanwhile).
        for (auto& [mailbox, box] : kept.sent) box.unsure = true;
        for (auto& [days, w] : kept.bulk) w.unsure = true;
    }
    kept.idCounter = counter;
    // The recipient rows have ids of their own: those above a sent mailbox's
    // mark were added since it was brought up to date.
    {
        mailindex::Statement st(open(), "select max(ROWID) from recipients", box_->keep());
        kept.recipientMark = st.next() && st.isInteger(0) ? st.integer(0) : 0;
    }
    kept.version = version;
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
    if (!n.empty() && !a.empty()) return boundedNameAndAddress(std::move(n), std::move(a));
    if (!n.empty()) return n;
    return a;
}

std::map<int64_t, std::string> MailIndex::readMailboxMap(const char* sql, const std::optional<std::string>& param) {
    mailindex::Statement st(open(), sql, box_->keep());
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
    std::map<int64_t, std::string> map;
    read({}, [&](Kept* kept) REQUIRES(mutex_) { map = mailboxAccountsLocked(kept); });
    return map;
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

std::optional<int64_t> MailIndex::inboxMailboxID(Kept* kept, const std::string& accountID) {
    if (kept) {
        if (auto found = kept->inboxIDs.find(accountID); found != kept->inboxIDs.end()) return found->second;
    }
    mailindex::Statement st(open(), "select ROWID from mailboxes where url = ?", box_->keep());
    st.bind(1, "imap://" + accountID + "/INBOX");
    std::optional<int64_t> id;
    if (st.next()) id = st.integer(0);
    // Account ids come from the person's own accounts: a handful.
    if (kept && kept->inboxIDs.size() < 64) kept->inboxIDs.emplace(accountID, id);
    return id;
}

}  // namespace corvane
