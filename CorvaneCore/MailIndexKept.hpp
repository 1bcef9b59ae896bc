#pragma once
// What the mail index keeps between operations, for its own files
// (MailIndex*.cpp): the connection with its kept statements, the mailbox maps,
// for each sent mailbox everyone written to from it and how far its sent and
// received dates lie apart, and the bulk senders of a window of days; each
// brought up to date by the rows a change of the store touched; and the view
// of the store each operation reads through.
//
// How a change is followed. Mail adds message rows with larger ids (the
// store's counter of them, which never goes back), and recipient rows with
// larger ids of their own; how it splits its writes into commits is not
// relied on. So for one sent mailbox:
//   - the ids of its rows are walked on its index on mailboxes, without
//     reading the rows, into one value per bucket of consecutive ids
//     (IdBuckets): a row added, moved in or out, or removed changes its
//     bucket's value, and the mailbox's rows of the buckets that changed are
//     read again, each taken in as it is now;
//   - the recipient rows added since it was last brought up to date are found
//     by their own ids (above the highest it had seen), whatever message they
//     belong to: a message's recipients written in a later commit than the
//     message, or one added to an older message, are taken in;
//   - the newest rows of the store (the last recentIDs ids) are read again at
//     each change, as a row Mail writes in two commits is one of them: a
//     column set after the row was added (its dates, its unsubscribe type) is
//     taken in;
//   - a row gone from the mailbox, or marked deleted in place, shows in the few
//     rows looked at again: for each address, some of the recipient rows that
//     make it one the person wrote to (its witnesses), and those of the
//     mailbox's rows marked deleted when they were read that went to an
//     address it does not have (the others change nothing while they stay
//     so). An address whose every witness is gone while it had more rows than
//     witnesses makes the mailbox be read again.
// The bulk senders of a window (BulkWindow) are counted in full when first
// asked for, and kept exact while the store is unchanged, the window's start
// moving on by the rows it leaves behind. A change makes the counts unsure
// (a flag changed in place shows only in the row itself), so the full list is
// counted again when next asked for; whether each sender is there at all,
// which is all the digest needs, is followed as a sent mailbox's addresses
// are: each sender's witnesses and deleted rows are looked at again, each
// account's rows in the window are walked into buckets on the same index, so
// that a row moved into the account or added is taken in, and the newest rows
// are read again.
// Any other change in place of an older row (its dates, its unsubscribe type
// or its recipients changed, a recipient row's id used again, an address's
// text changed) shows in no row looked at. A full check bounds how long it may
// go unseen: an operation that finds the last check begun
// MailIndex::keptCheckEvery (5 minutes) ago or longer starts one on a thread
// of its own, beside the operations. It walks the store's messages by their
// ids, MailIndex::readPiece ids at a time, each piece within one view of the
// store (a short read transaction on the index's own connection, under its
// lock, as an operation reads): it reads the piece's rows of each kept sent
// mailbox and window of bulk senders, and mends at once what they show
// missing from what is kept: an address the mailbox's mail went to (that row
// kept as its witness, not as its only one), a sender of bulk mail in the
// window, a row's dates outside the mailbox's span (a wider span is never
// wrong). Something missing is first looked for again in what is kept brought
// up to date to the same view, so that a change it follows is not taken for
// one in place. Nothing else can be wrong: what is kept never holds more than
// the store does, each address and sender standing by a witness looked at
// after every change. After each piece the check pauses as long as the piece's
// reading took (not the time it waited for Mail to release the store),
// holding neither the store nor the index's lock, so that Mail's writes and
// the operations go on between pieces; a change made meanwhile to a piece
// already read is the next check's. So an answer differs from a fresh read's
// only until the first check begun after the change has read the change's
// piece: for an index asked at least every 5 minutes, at most 5 minutes after
// the change plus one check's time. One check's time is twice its reading (of
// every message row once, with the recipients of the sent mailboxes' mail:
// 2.5-5 s at a million messages on a machine at rest, longer as the machine
// is busier), plus the time each piece waited for Mail to release the store,
// at most the busy wait (3 s) each: a check of a million messages (some 75
// pieces) that Mail keeps waiting at every piece takes up to about four
// minutes more. A check that cannot read a piece (Mail held the store locked
// through the whole busy wait) stops there, and goes on from that piece
// MailIndex::keptCheckAgain (30 s) later: each such stop adds 30 s to its
// time. An index asked less often starts its check at its next operation,
// which still answers from what was kept.
// A store without the counter of message ids is read again in full at every
// change.
//
// Reading in full. A sent mailbox, or a window of bulk senders, is read in
// full (when first asked for, or again when it cannot be brought up to date)
// MailIndex::readPiece message ids at a time, each piece one short read
// transaction under the index's lock, the lock and the store let go between
// pieces so that Mail writes and other operations read meanwhile; the sent
// mailboxes one operation wants are read together, as are the windows. What
// is read is brought up to date as above from the view of its first piece,
// which takes in every change made meanwhile that following takes in; the
// operation then answers in one view in which all it reads is current, so
// that its answer is a fresh read's but for a change in place (above), which
// the next check finds. A store that changed meanwhile in a way nothing
// follows (it has no counter of ids, or the counter went back, or a
// mailbox now names another account), or a window whose exact counts were
// asked for while the store changed, answers the operation that read it as
// the store was while it was read (a change made during that read, at a
// million messages a second or two, may not show), and is read again when
// next asked for.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "MailIndex.hpp"
#include "MailIndexStatements.hpp"

namespace corvane::mailindex {

// How far one sent mailbox's sent dates lie from its received dates: for every
// row with both, least <= date_sent - date_received <= most.
struct SentSpan {
    int64_t least = 0;
    int64_t most = 0;
    bool operator==(const SentSpan&) const = default;
};

// The ids of a set of rows, by buckets of consecutive ids: for each bucket,
// the sum of its ids each mixed by a 64-bit function, modulo 2^64, which any
// id added, taken away or exchanged for another changes. Two sets of ids give
// the same sum only by a coincidence of about one in 2^64, whatever their ids.
// Ids outside 0...idLimit are not followed: such a set is irregular, and the
// rows are read again instead.
struct IdBuckets {
    // Buckets of 512 ids: one read again is a few hundred rows, and a store
    // of a million messages has about two thousand of them.
    static constexpr int shift = 9;
    static constexpr int64_t idLimit = (int64_t{1} << 26) - 1;

    std::vector<uint64_t> sums;  // by bucket (id >> shift); 0 when empty
    bool irregular = false;

    static int64_t firstOf(size_t bucket) { return static_cast<int64_t>(bucket) << shift; }
    static int64_t lastOf(size_t bucket) { return firstOf(bucket + 1) - 1; }
    void add(int64_t id);
    // The buckets whose sums differ from the other's.
    std::vector<size_t> differing(const IdBuckets& other) const;
    bool operator==(const IdBuckets&) const = default;
};

// Where the aggregate `idWalkFunction` puts the ids it walks, while a walk
// (IdWalk::Scope) lasts on this thread: each id into all, and into recent too
// when its second argument, if it has one, is 1.
struct IdWalk {
    IdBuckets all;
    IdBuckets recent;

    // The walk the function fills until the scope ends.
    class Scope {
    public:
        explicit Scope(IdWalk& walk);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

// Makes the index's own SQL functions available on the connection: the
// aggregate `idWalkFunction`, which walks ids into the current IdWalk.
inline constexpr const char* idWalkFunction = "corvane_id_walk";
void addIdChecksumFunction(sqlite3* db);

// One sent mailbox as the index keeps it.
struct SentBox {
    // The most witnesses kept for one address.
    static constexpr size_t witnessLimit = 3;

    // An address mail of this mailbox went to: recipient rows of messages of
    // the mailbox that are not marked deleted, each of which makes it so.
    struct Addressee {
        std::vector<int64_t> witnesses;  // recipients.ROWID
        bool all = true;                 // no other row makes it so
    };

    std::map<std::string, Addressee> addressees;  // by the lower-cased address
    // Its messages marked deleted when they were read, each with the
    // lower-cased addresses it went to.
    std::map<int64_t, std::vector<std::string>> setAside;
    IdBuckets ids;  // of all its rows, those marked deleted too
    // Whether every row's dates are whole numbers, and their differences too;
    // the list waiting on others takes its plain form when one is not.
    bool walkable = true;
    std::optional<SentSpan> span;  // none while no row has a sent date
    int64_t version = 0;           // the store's data_version when it was last brought up to date
    int64_t recipientMark = 0;     // the highest recipient row id at that version
    // While it is read a piece at a time: the id its next piece reads from
    // (none once it is read whole). version and recipientMark are then those
    // of the view its first piece read.
    std::optional<int64_t> building;
    // It may lack changes made while it was read, or the store changed in a
    // way nothing follows: read again when next wanted.
    bool unsure = false;
};

// One sender row's bulk mail (messages with an unsubscribe header) in one
// account, received within a window.
struct BulkPart {
    static constexpr size_t witnessLimit = 3;

    // While the window is exact: its messages not marked deleted, and the
    // newest of them (of equal dates the smallest id; none dated after 1970
    // leaves these at 0).
    int64_t count = 0;
    int64_t newestDate = 0;
    int64_t newestID = 0;
    int64_t newestType = 0;
    // Some of those messages (by id), which show that it is there, and
    // whether they are all of them; and its messages marked deleted.
    std::vector<int64_t> witnesses;
    bool all = true;
    std::vector<int64_t> setAside;  // ascending
};

// The witnesses a full read picks for one part: its newest message, which
// deleting old mail leaves, and two spread over its mail by their ids, which
// neither deleting new mail nor the window moving on takes soon.
struct BulkCandidates {
    int64_t newestID = 0;
    int64_t newestDate = 0;
    std::pair<uint64_t, int64_t> spread[2] = {{UINT64_MAX, 0}, {UINT64_MAX, 0}};
    size_t seen = 0;

    void take(int64_t id, int64_t date);
    std::vector<int64_t> witnesses() const;
};

// The bulk senders of a window of days.
struct BulkWindow {
    int64_t cutoff = 0;   // messages received at or after it
    int64_t version = 0;  // the store's data_version it was last brought up to
    // The parts hold exact counts: counted in full, and the store unchanged
    // since. Otherwise each part is there when one of its witnesses is.
    bool exact = false;
    std::vector<std::string> accounts;                     // the accounts parts name, by their place
    std::map<std::pair<int64_t, size_t>, BulkPart> parts;  // by sender row and account's place
    // By account's place: the ids of its messages received at or after from.
    std::vector<IdBuckets> received;
    int64_t from = 0;
    // The most messages marked deleted a window sets aside; one with more is
    // counted again after each change.
    static constexpr size_t setAsideLimit = 1 << 16;
    bool followable = true;
    // The sender rows' address and name, as at version; none when the row is
    // missing.
    struct Sender {
        std::optional<std::string> address;
        std::optional<std::string> name;
    };
    std::map<int64_t, std::optional<Sender>> senders;
    uint64_t used = 0;  // when it was last asked for, in the index's count of asks
    // While it is counted a piece at a time: the id its next piece reads from
    // (none once it is counted whole; version is then that of the view its
    // first piece read), the witnesses to choose from, and the messages
    // marked deleted it set aside so far.
    std::optional<int64_t> building;
    std::map<std::pair<int64_t, size_t>, BulkCandidates> candidates;
    size_t setAsideRead = 0;
    // As SentBox::unsure.
    bool unsure = false;
};

// What one operation read whole itself, a piece at a time: the sent
// mailboxes, and the windows of bulk senders by their days.
struct Built {
    std::set<int64_t> sent;
    std::set<int64_t> bulk;
};

// What the index keeps while the store is unchanged, and across its changes.
struct Kept {
    using MailboxRows = std::vector<std::pair<int64_t, std::optional<std::string>>>;

    // The most windows of bulk senders kept, by their number of days.
    static constexpr size_t bulkWindowLimit = 3;

    // The mailboxes table when the maps below were read; they go when it changes.
    std::optional<MailboxRows> mailboxRows;
    std::optional<std::map<int64_t, std::string>> accounts;          // every IMAP mailbox
    std::map<std::string, std::map<int64_t, std::string>> matching;  // by the text matched
    std::optional<std::map<int64_t, std::string>> inboxes;
    std::map<std::string, std::optional<int64_t>> inboxIDs;  // by account

    // The newest rows, read again at each change: the last recentIDs ids.
    static constexpr int64_t recentIDs = 2048;
    // The store's counter of message ids; none when it has none.
    std::optional<int64_t> idCounter;
    int64_t recipientMark = 0;           // the highest recipient row id
    int64_t version = 0;                 // the store's data_version
    std::map<int64_t, SentBox> sent;     // by mailbox ROWID
    std::map<int64_t, BulkWindow> bulk;  // by number of days
    uint64_t bulkAsks = 0;
};

// The buckets of the store's newest rows (the last recentIDs ids below its
// counter), read again at each change; none without a counter.
std::vector<size_t> recentBuckets(const Kept& kept);

}  // namespace corvane::mailindex

namespace corvane {

struct MailIndex::Handle {
    sqlite3* db = nullptr;
    mailindex::PreparedStatements statements;
    bool keepsStatements = true;
    std::optional<int64_t> dataVersion;  // the store's data_version when kept was last checked
    mailindex::Kept kept;

    // Where a statement of a recurring text goes when its operation is done.
    mailindex::PreparedStatements* keep() { return keepsStatements ? &statements : nullptr; }
    ~Handle() {
        statements.clear();
        if (db) sqlite3_close_v2(db);
    }
};

// One operation's view of the store. In kept reading it is one read
// transaction, so that what was kept and what the operation reads belong to
// one version of the store; when the store's data_version says another
// connection changed it, the mailbox maps are checked against the mailboxes
// table and the store's id counter is read, and each sent mailbox is brought
// up to date when an operation next needs it.
class MailIndex::Snapshot {
public:
    explicit Snapshot(MailIndex& index) REQUIRES(index.mutex_);
    ~Snapshot() { end(); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    mailindex::Kept* kept = nullptr;  // null in plain reading

private:
    void end();
    sqlite3* db_ = nullptr;
};

}  // namespace corvane
