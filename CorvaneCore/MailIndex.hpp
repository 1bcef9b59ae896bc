#pragma once
// The one reader of Mail's Envelope Index: a read-only SQLite connection, opened
// on first use and kept while the index's path names the file it reads, and
// every query the system runs on it (inbox lists, storage lookups, triage
// signals, bulk senders, attachment search and the waiting lists). Nothing
// here writes to the store.
//
// MailIndex.cpp holds the records, the connection and the mailbox maps;
// MailIndexReads.cpp the inbox lists, triage signals, bulk senders and
// attachments; MailIndexWaiting.cpp the waiting lists; MailIndexKept.cpp what
// is kept of the sent mailboxes across changes of the store; and
// MailIndexStatements.cpp the statements and the reading of their rows.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Clock.hpp"
#include "Error.hpp"
#include "Json.hpp"
#include "MailRecords.hpp"
#include "Mutex.hpp"
#include "Platform/SystemServices.hpp"

struct sqlite3;

namespace corvane {

namespace mailindex {
// What the index keeps between operations (MailIndexKept.hpp).
struct Kept;
struct SentBox;
struct SentSpan;
struct BulkWindow;
struct IdWalk;
struct Built;
}  // namespace mailindex

// One message row of the index.
struct IndexedMessage {
    int64_t id = 0;                          // messages.ROWID
    std::string subject;                     // "(no subject)" when the index has none
    std::optional<std::string> fromAddress;  // absent when the sender has no address
    std::string fromName;                    // empty when the sender has no name
    Timestamp dateReceived{};
    bool read = false;
    bool flagged = false;
    std::string snippet;                   // the index's summary, or empty
    std::optional<std::string> messageID;  // the Message-ID header

    bool operator==(const IndexedMessage&) const = default;

    // The sender as inbox lists show it: "Name <address>" when there is a name
    // (the brackets stay even without an address), within the text bound with
    // the address whole (boundedNameAndAddress), else the address, else
    // "unknown".
    std::string sender() const;

    json::Json toJson() const;
    // Throws json::DecodeError.
    static IndexedMessage fromJson(const json::Json& value);
};

class MailIndexError : public Error {
public:
    // busy: Mail held the store's lock through the whole busy wait.
    enum class Kind { sqlite, noStore, notAuthorized, busy };

    static MailIndexError sqlite(std::string message) { return MailIndexError(Kind::sqlite, std::move(message)); }
    // store: the folder where the store was looked for.
    static MailIndexError noStore(std::filesystem::path store = {}) {
        return MailIndexError(Kind::noStore, {}, std::move(store));
    }
    // folder: the first folder (or file) on the way to the index that this
    // user may not read.
    static MailIndexError notAuthorized(std::filesystem::path folder = {}) {
        return MailIndexError(Kind::notAuthorized, {}, std::move(folder));
    }
    static MailIndexError busy() { return MailIndexError(Kind::busy, {}); }

    Kind kind() const { return kind_; }
    // The database's own message (sqlite only).
    const std::string& message() const { return message_; }
    // The folder noStore and notAuthorized name; may be empty.
    const std::filesystem::path& folder() const { return folder_; }
    // The sentence for this system's way of granting access to the store.
    std::string description() const override;
    // On a Mac the sentences send the person to Full Disk Access in System
    // Settings; elsewhere they name the folder and its permissions.
    std::string description(platform::MailAccess access) const;

    bool operator==(const MailIndexError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && folder_ == other.folder_;
    }

private:
    MailIndexError(Kind kind, std::string message, std::filesystem::path folder = {})
        : kind_(kind), message_(std::move(message)), folder_(std::move(folder)) {}
    Kind kind_;
    std::string message_;
    std::filesystem::path folder_;
};

// One attachment found by its file name or its sender.
struct AttachmentHit {
    int64_t messageID = 0;
    std::string accountID;
    std::string name;
    std::string sender;
    std::string subject;
    Timestamp date{};

    // The message id in decimal, ":" and the file name.
    std::string id() const;

    bool operator==(const AttachmentHit&) const = default;
    json::Json toJson() const;
    // Throws json::DecodeError.
    static AttachmentHit fromJson(const json::Json& value);
};

// A sender of mail that carries an unsubscribe header, within one account.
struct BulkSender {
    std::string address;              // as stored, unchanged
    std::optional<std::string> name;  // display name of the newest message
    int64_t count = 0;
    Timestamp lastDate{};
    int64_t unsubscribeType = 0;
    int64_t sampleMessageID = 0;  // the newest message
    std::string accountID;

    const std::string& id() const { return address; }

    bool operator==(const BulkSender&) const = default;
    json::Json toJson() const;
    // Throws json::DecodeError.
    static BulkSender fromJson(const json::Json& value);
};

// What triage learns about an inbox message from the index alone.
struct InboxSignals {
    bool hasListUnsubscribe = false;
    bool isReplyToYou = false;
    bool operator==(const InboxSignals&) const = default;
};

// One inbox message of several accounts' inboxes, with the place of its
// account in the list asked for.
struct AccountMessage {
    size_t account = 0;
    IndexedMessage message;
    bool operator==(const AccountMessage&) const = default;
};

// Mail writes the index while it is read. A statement that finds the store
// locked waits up to busyWait on the index's clock and then fails the whole
// operation with MailIndexError::busy; any other failure of a statement fails it
// with MailIndexError::sqlite. No operation returns the rows it had read before
// a failure: a partial list would read as mail that is not there.
//
// What changes only when the store changes (the mailbox maps, everyone the
// person has written to, how far apart the sent mail's sent and received dates
// lie) is kept between operations. Every operation first asks the store's
// data_version whether another connection (Mail) changed it, so a change is
// seen by the next operation: the maps are read again when the mailboxes
// changed, and what is kept of each sent mailbox and of the bulk senders is
// brought up to date by the rows the change touched, or read again in full
// where that cannot be known to be exact (MailIndexKept.hpp says how).
//
// No read holds the store for long, the first included: what is kept is read
// in full a piece of readPiece message ids at a time, each piece a short read
// transaction, neither the store nor the index's lock held between pieces;
// the operation then answers in one short read in which all it reads of what
// is kept has been brought up to date (MailIndexKept.hpp says how fresh that
// is).
//
// data_version sees only the file the connection has open. A store written
// anew (an index rebuilt and renamed into place, or the Mail folder taken
// away and put back) is another file at the same path, and a removed one is
// none: so every operation first asks whether the path still names the file
// the connection reads, and otherwise closes it and drops all it kept, reading
// the store the path names then as a new object would (or failing as one
// would, when there is none).
class MailIndex {
public:
    // How operations read the store. kept: statements stay prepared between
    // operations, what only changes with the store is kept as said above, the
    // inbox lists of several accounts are read in one statement, and the list
    // of sent mail waiting on others is walked newest first per sent mailbox,
    // stopping at its limit. plain: every operation prepares and runs each
    // statement in its plain form and keeps nothing. Both give the same
    // results; plain is the yardstick of tests and benchmarks.
    enum class Reading { kept, plain };

    // How often what is kept is checked against the store, at most: a change
    // in place that nothing followed goes unseen no longer than this and one
    // check's time (MailIndexKept.hpp says how).
    static constexpr std::chrono::minutes keptCheckEvery{5};
    // How soon a check that could not read the store (Mail held it locked
    // through the busy wait) is tried again.
    static constexpr std::chrono::seconds keptCheckAgain{30};

    // How many times an open tries, while the index's file is replaced each
    // time SQLite opens it.
    static constexpr int openAttempts = 4;

    // How long a statement waits for Mail to release the store.
    static constexpr std::chrono::milliseconds busyWait{3000};

    // The message ids one short read of the whole store covers (the check's
    // pieces): at a million messages a few milliseconds of reading, about as
    // long as an operation's.
    static constexpr int64_t readPiece = 16384;

    // Where the store lives: the Mail folder (~/Library/Mail/V10) and the index
    // file inside it.
    struct Location {
        std::filesystem::path mailRoot;
        std::filesystem::path indexPath;

        // The layout below a home folder.
        static Location forHome(const std::filesystem::path& home);
        bool operator==(const Location&) const = default;
    };

    // Opens a folder and answers errno of the attempt (0 when it opened).
    using FolderProbe = std::function<int(const std::filesystem::path&)>;
    static int openFolderErrno(const std::filesystem::path& folder);

    // The current user's store, below the HOME the process has when asked.
    static std::filesystem::path mailRoot();
    static std::filesystem::path indexPath();

    // The current user's store, the system clock and opendir.
    MailIndex();
    // Another store (tests, tools). The probe tells a store hidden from this
    // process apart from a missing one, for location.indexPath only; piece is
    // the ids one short read covers (at least 1).
    explicit MailIndex(Location location, std::shared_ptr<Clock> clock = Clock::system(),
                       FolderProbe probe = &MailIndex::openFolderErrno, Reading reading = Reading::kept,
                       int64_t piece = readPiece);
    ~MailIndex();
    MailIndex(const MailIndex&) = delete;
    MailIndex& operator=(const MailIndex&) = delete;

    const Location& location() const { return location_; }
    const std::filesystem::path& path() const { return location_.indexPath; }

    // Succeeds when the database can be opened and read.
    void check();

    // Inbox messages of one account, newest first; of equal dates, the one
    // with the larger id first.
    std::vector<IndexedMessage> listInbox(const std::string& accountID, int64_t days, int64_t limit);
    std::vector<IndexedMessage> listRecentInbox(const std::string& accountID, int64_t limit);
    // The inbox lists of several accounts (listInbox of each, or
    // listRecentInbox without days) merged newest first, messages of equal
    // dates in the accounts' order, and cut to keep rows; without their
    // Message-ID headers unless messageIDs (a list that shows none spares
    // looking each row up once more).
    std::vector<AccountMessage> listInboxes(const std::vector<std::string>& accountIDs, std::optional<int64_t> days,
                                            int64_t limit, size_t keep, bool messageIDs = true);
    // The given ids that lie in the account's inbox; snippet left empty.
    std::vector<IndexedMessage> inboxMessages(const std::string& accountID, const std::vector<int64_t>& ids);

    std::map<int64_t, InboxSignals> triageInboxSignals(const std::vector<int64_t>& messageIDs,
                                                       const std::set<std::string>& visibleAccountIDs);
    // Every recipient of the visible accounts' sent mail, lower-cased.
    std::set<std::string> triageKnownAddresses(const std::set<std::string>& visibleAccountIDs);

    // The url of the mailbox that stores the message (not one of its labels).
    std::optional<std::string> storageMailboxURL(int64_t messageID);
    std::optional<bool> isRead(int64_t messageID);

    // Mailbox ROWID to account identifier, for every IMAP mailbox.
    std::map<int64_t, std::string> allMailboxAccounts() EXCLUDES(mutex_);

    // Bulk senders, grouped by address and account, most messages first.
    std::vector<BulkSender> allBulkSenders(int64_t days) EXCLUDES(mutex_);
    std::vector<BulkSender> bulkSenders(int64_t days, int64_t limit);
    int64_t bulkSenderCount(int64_t days);
    // How many bulk senders each account has: its rows of allBulkSenders.
    // Kept reading follows the senders that are there across changes of the
    // store without counting their mail again.
    std::map<std::string, int64_t> bulkSenderCounts(int64_t days) EXCLUDES(mutex_);

    // Attachments by file name and/or sender (substrings, matched literally),
    // newest message first.
    std::vector<AttachmentHit> findAttachments(const std::optional<std::string>& query,
                                               const std::optional<std::string>& sender, int64_t days, int64_t limit);

    // Everyone the person has written to from any account, lower-cased.
    std::set<std::string> sentToAddresses();
    std::vector<WaitingRow> waitingOnYouRows(int64_t days, int64_t limit) EXCLUDES(mutex_);
    std::vector<ThreadItem> waitingOnYou(int64_t days, int64_t limit);
    std::vector<ThreadItem> waitingOnThem(int64_t days, int64_t minAge, int64_t limit);

    // True when path is this process's index and ~/Library/Mail cannot be opened
    // for lack of permission.
    static bool mailRootIsUnreadable(const std::filesystem::path& path);
    bool mailRootIsUnreadableFor(const std::filesystem::path& path) const;
    // The first folder from ~/Library/Mail down to the index's own that the
    // probe finds closed to this user, or none (each opens, or one is missing).
    std::optional<std::filesystem::path> firstUnreadableFolder() const;

    // "Name <address>", the name alone, or the address (possibly empty). A
    // name and address together keep within the text bound with the address
    // whole (boundedNameAndAddress).
    static std::string formatCounterpart(const std::optional<std::string>& name,
                                         const std::optional<std::string>& address);
    // Waits until the full check of what is kept (MailIndexKept.hpp) that is
    // running, if one is, has ended.
    void awaitKeptCheck() EXCLUDES(mutex_, checkMutex_);

    // "?k,?k+1,...": count parameters numbered from start.
    static std::string placeholders(size_t count, int64_t start);
    // now - max(days, 1) days, saturating at the earliest representable time.
    static int64_t cutoff(int64_t nowSeconds, int64_t days);

private:
    struct Handle;
    class Snapshot;
    using Kept = mailindex::Kept;
    using SentBox = mailindex::SentBox;
    using SentSpan = mailindex::SentSpan;
    using BulkWindow = mailindex::BulkWindow;

    // Everything below runs with mutex_ held. An operation that reads more
    // than one statement reads within one Snapshot and hands what it keeps to
    // the helpers (null in plain reading).

    // A file as the system knows it, whatever its path: its device and inode.
    struct FileID {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const FileID&) const = default;
    };
    // The file the path names now (links followed), or none when it names
    // none this process can see.
    static std::optional<FileID> fileAt(const std::filesystem::path& path);

    // MailIndex.cpp: the connection, the mailbox maps, following a change.
    // The connection, opened when there is none; within an operation.
    sqlite3* open() REQUIRES(mutex_);
    // The connection at the start of an operation: the one kept while the
    // path still names the file it reads, else (after closeConnection) one
    // opened on the file the path names now. One stat of the path.
    sqlite3* openCurrent() REQUIRES(mutex_);
    // What SQLite's failure to open the store is: the access failure when a
    // folder on the way, or the index, its -wal or its -shm, refuses this
    // user as the system checks it; else the failure given.
    MailIndexError refusedAccessOr(MailIndexError failure) const;
    // The failure an operation gives: SQLite's own saying that it could not
    // open a file or was not permitted (the -wal or -shm this user may not
    // read, which SQLite opens only as it first reads) is the access failure
    // check() gives, naming what refuses this user; any other as it is.
    MailIndexError accessFailureOr(MailIndexError failure) const;
    // Closes the connection with its statements and drops everything kept.
    void closeConnection() REQUIRES(mutex_);
    // SQLite's busy handler: waits on the clock until busyWait has passed.
    // SQLite calls it within a statement's step, so with the index's mutex_
    // held, which the analysis cannot see through its void* argument.
    static int onBusy(void* index, int attempt) NO_THREAD_SAFETY_ANALYSIS;
    int64_t nowSeconds() const;
    void followChanges(Kept& kept, int64_t version) REQUIRES(mutex_);
    std::map<int64_t, std::string> readMailboxMap(const char* sql, const std::optional<std::string>& param)
        REQUIRES(mutex_);
    std::map<int64_t, std::string> mailboxAccountsLocked(Kept* kept) REQUIRES(mutex_);
    std::map<int64_t, std::string> mailboxesMatching(Kept* kept, const std::string& text) REQUIRES(mutex_);
    std::map<int64_t, std::string> inboxMailboxes(Kept* kept) REQUIRES(mutex_);
    std::optional<int64_t> inboxMailboxID(Kept* kept, const std::string& accountID) REQUIRES(mutex_);

    // MailIndexReads.cpp: inbox lists, triage signals, bulk senders.
    std::vector<IndexedMessage> inboxMessagesSince(Kept* kept, const std::string& accountID,
                                                   std::optional<int64_t> since, int64_t limit, bool messageIDs = true)
        REQUIRES(mutex_);
    std::optional<std::vector<AccountMessage>> inboxesInOneRead(Kept& kept, const std::vector<std::string>& accountIDs,
                                                                std::optional<int64_t> since, int64_t limit,
                                                                size_t keep, bool messageIDs) REQUIRES(mutex_);
    std::vector<BulkSender> allBulkSendersLocked(Kept* kept, int64_t days) REQUIRES(mutex_);

    // MailIndexKept.cpp: what an operation reads of what is kept, made ready
    // before it answers: what is missing (or cannot be brought up to date)
    // read a piece of ids at a time, each piece in a Snapshot of its own, the
    // lock and the store let go between pieces; then the operation answers in
    // one Snapshot where all it reads is up to date.
    struct Wants {
        bool sent = false;                // what is kept of every sent mailbox
        std::optional<int64_t> bulkDays;  // the bulk senders of a window of days
        bool exactBulk = false;           // counted exactly, not only who is there
    };
    // Answers through `answer`, given what is kept (null in plain reading),
    // within the last Snapshot.
    void read(const Wants& wants, const std::function<void(Kept*)>& answer) EXCLUDES(mutex_);
    // Whether all the operation wants is up to date with the view; what is
    // not is started to be read, a piece at a time.
    bool ready(Kept& kept, const Wants& wants, const mailindex::Built& built) REQUIRES(mutex_);
    bool sentBoxReady(Kept& kept, int64_t mailbox, const mailindex::Built& built) REQUIRES(mutex_);
    bool bulkWindowReady(Kept& kept, int64_t days, bool exact, const mailindex::Built& built) REQUIRES(mutex_);
    // Reads the next piece of what is being read, and notes in built what it
    // finished.
    void buildPiece(Kept& kept, mailindex::Built& built) REQUIRES(mutex_);
    void buildSentRows(Kept& kept, int64_t first, int64_t last) REQUIRES(mutex_);

    // What is kept of the sent mailboxes. The box of a sent mailbox, made ready.
    SentBox& sentBox(Kept& kept, int64_t mailbox) REQUIRES(mutex_);
    bool bringUpToDate(SentBox& box, int64_t mailbox, const Kept& kept) REQUIRES(mutex_);
    // The recipient rows of a message with their lower-cased addresses, empty ones left out.
    std::vector<std::pair<int64_t, std::string>> recipientRowsOf(int64_t message) REQUIRES(mutex_);
    void takeRecipientsOf(SentBox& box, int64_t message) REQUIRES(mutex_);
    // Sets the message aside with the addresses it went to, unless it is already.
    void setAside(SentBox& box, int64_t message) REQUIRES(mutex_);
    std::set<std::string> recipientsOf(Kept* kept, const std::vector<int64_t>& sentMailboxes) REQUIRES(mutex_);
    std::optional<std::map<int64_t, SentSpan>> sentSpans(Kept& kept, const std::vector<int64_t>& sent) REQUIRES(mutex_);

    // MailIndexKeptBulk.cpp: what is kept of the bulk senders of a window of
    // days, brought up to date: counted exactly when asked, else at least
    // each sender's being there.
    // The window of days, made ready.
    BulkWindow& bulkWindow(Kept& kept, int64_t days) REQUIRES(mutex_);
    // Starts to count the window from since a piece at a time; reads the
    // piece's rows of the windows being counted, and ends the count of one.
    void startWindowCount(BulkWindow& w, int64_t since, const Kept& kept) REQUIRES(mutex_);
    void buildBulkRows(Kept& kept, int64_t first, int64_t last) REQUIRES(mutex_);
    void finishWindowCount(BulkWindow& w) REQUIRES(mutex_);
    // The address and name of each sender row the parts name: all read
    // again, or only those not read yet.
    void readBulkSenders(BulkWindow& w, bool again = true) REQUIRES(mutex_);
    void slideBulkWindow(BulkWindow& w, const std::map<int64_t, std::string>& accounts, int64_t since) REQUIRES(mutex_);
    // Changed: the store changed since, and the buckets of ids given (the
    // newest rows) are read again as well as those whose ids changed.
    bool followBulkWindow(BulkWindow& w, const std::map<int64_t, std::string>& accounts, int64_t since, bool changed,
                          const std::vector<size_t>& recent) REQUIRES(mutex_);
    // Walks the ids of the mailboxes' messages received at or after from
    // into walk.all, those at or after recent (when given) into walk.recent
    // too.
    void walkReceived(const std::vector<int64_t>& mailboxes, int64_t from, std::optional<int64_t> recent,
                      mailindex::IdWalk& walk) REQUIRES(mutex_);

    // The full check of what is kept: started beside the operation when the
    // last began keptCheckEvery ago or longer; run on its own thread, one
    // piece of message ids at a time, each within one Snapshot.
    void startCheckWhenDue() REQUIRES(mutex_) EXCLUDES(checkMutex_);
    void checkKept() EXCLUDES(mutex_);
    // Mends what the rows of the piece of ids from first on show missing from
    // what is kept, once what is kept lacking it is brought up to date to the
    // same view; answers where the next piece starts, none after the last row.
    std::optional<int64_t> checkPiece(Kept& kept, int64_t first) REQUIRES(mutex_);
    // The smallest message id at or above id, none when there is none.
    std::optional<int64_t> nextMessageAt(int64_t id) REQUIRES(mutex_);
    void checkSentRows(Kept& kept, int64_t first, int64_t last) REQUIRES(mutex_);
    // MailIndexKeptBulk.cpp: brings the window up to date with its start
    // where it is; false when it cannot be (it is then to be read again).
    bool followKeptWindow(Kept& kept, BulkWindow& w, const std::map<int64_t, std::string>& accounts) REQUIRES(mutex_);
    void checkBulkRows(Kept& kept, int64_t first, int64_t last) REQUIRES(mutex_);

    // MailIndexWaiting.cpp: the waiting lists.
    std::vector<WaitingRow> waitingOnYouRowsLocked(Kept* kept, int64_t days, int64_t limit) REQUIRES(mutex_);
    std::vector<ThreadItem> waitingOnThemPlain(const std::map<int64_t, std::string>& sentMap, int64_t from, int64_t to,
                                               int64_t limit) REQUIRES(mutex_);
    std::optional<std::vector<ThreadItem>> waitingOnThemWalked(Kept& kept,
                                                               const std::map<int64_t, std::string>& sentMap,
                                                               int64_t from, int64_t to, int64_t limit)
        REQUIRES(mutex_);

    Location location_;
    std::shared_ptr<Clock> clock_;
    FolderProbe probe_;
    Reading reading_;
    int64_t piece_;
    Mutex mutex_;
    std::unique_ptr<Handle> box_ GUARDED_BY(mutex_) PT_GUARDED_BY(mutex_);
    // The file the connection reads, when it is known to be the one the path
    // named as it was opened.
    std::optional<FileID> file_ GUARDED_BY(mutex_);
    std::chrono::nanoseconds busySince_ GUARDED_BY(mutex_){0};   // uptime when the current busy wait began
    std::chrono::nanoseconds busyWaited_ GUARDED_BY(mutex_){0};  // all the busy waits' pauses so far
    // Uptime when the last full check of what is kept began (or, before the
    // first, when the first operation read the store).
    std::optional<std::chrono::nanoseconds> lastCheck_ GUARDED_BY(mutex_);
    // The piece a check could not read, where the one tried again begins.
    std::optional<int64_t> checkFrom_ GUARDED_BY(mutex_);
    Mutex checkMutex_;  // taken only briefly, never across a wait
    std::thread checker_ GUARDED_BY(checkMutex_);
    std::atomic<bool> checking_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace corvane
