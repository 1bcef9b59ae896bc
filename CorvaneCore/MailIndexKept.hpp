#pragma once
// What the mail index keeps between operations, for its own files
// (MailIndex*.cpp): the connection with its kept statements, the mailbox maps,
// and for each sent mailbox everyone written to from it and how far its sent
// and received dates lie apart, brought up to date by the rows a change of the
// store touched; and the view of the store each operation reads through.
//
// How a change is followed. Mail only ever adds message rows with larger ids
// (the store's counter of them, which never goes back), writes a message's
// recipients with the message, and changes a stored message in place only in
// its flags (read, flagged, deleted) and its mailbox (a move). So for one sent
// mailbox:
//   - the rows added since it was read are those with a larger id, read alone;
//   - a row moved in or out, or removed, changes the checksum of its rows'
//     ids (IdChecksum), which its index on mailboxes gives without reading
//     the rows: then the mailbox is read again in full, as nothing tells
//     which row it was;
//   - a row marked deleted in place or no longer so shows in the few rows
//     looked at again: for each address, some of the recipient rows that make
//     it one the person wrote to (its witnesses), and those of the mailbox's
//     rows marked deleted when they were read that went to an address it
//     does not have (the others change nothing while they stay so). An
//     address whose every witness is gone while it had more rows than
//     witnesses makes the mailbox be read again.
// A store without the counter of message ids is read again in full at every
// change.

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

// The ids of a mailbox's rows as one value that any row added, taken away or
// exchanged for another changes: from their count and two sums of the ids each
// mixed by its own 64-bit function, modulo 2^64. Two sets of rows give the
// same value only by a coincidence of about one in 2^64, whatever their ids.
struct IdChecksum {
    uint64_t count = 0;
    uint64_t first = 0;
    uint64_t second = 0;
    void add(int64_t id);
    int64_t value() const;
};

// Makes the aggregate `idChecksumFunction` available on the connection: the
// IdChecksum value of the ids it is given.
inline constexpr const char* idChecksumFunction = "corvane_id_checksum";
void addIdChecksumFunction(sqlite3* db);

// One sent mailbox as the index keeps it.
struct SentBox {
    // The most witnesses kept for one address.
    static constexpr size_t witnessLimit = 3;

    // An address mail of this mailbox went to: recipient rows of messages of
    // the mailbox that are not marked deleted, each of which makes it so.
    struct Addressee {
        std::vector<int64_t> witnesses;  // recipients.ROWID, the oldest messages' first
        bool all = true;                 // no other row makes it so
    };

    std::map<std::string, Addressee> addressees;  // by the lower-cased address
    // Its messages marked deleted when they were read, each with the
    // lower-cased addresses it went to.
    std::map<int64_t, std::vector<std::string>> setAside;
    IdChecksum ids;  // of all its rows, those marked deleted too
    // Whether every row's dates are whole numbers, and their differences too;
    // the list waiting on others takes its plain form when one is not.
    bool walkable = true;
    std::optional<SentSpan> span;  // none while no row has a sent date
    int64_t readUpTo = 0;          // the store's id counter when it was last brought up to date
    int64_t version = 0;           // the store's data_version then
};

// What the index keeps while the store is unchanged, and across its changes.
struct Kept {
    using MailboxRows = std::vector<std::pair<int64_t, std::optional<std::string>>>;

    // The mailboxes table when the maps below were read; they go when it changes.
    std::optional<MailboxRows> mailboxRows;
    std::optional<std::map<int64_t, std::string>> accounts;          // every IMAP mailbox
    std::map<std::string, std::map<int64_t, std::string>> matching;  // by the text matched
    std::optional<std::map<int64_t, std::string>> inboxes;
    std::map<std::string, std::optional<int64_t>> inboxIDs;  // by account

    // The store's counter of message ids; none when it has none.
    std::optional<int64_t> idCounter;
    int64_t version = 0;              // the store's data_version
    std::map<int64_t, SentBox> sent;  // by mailbox ROWID
};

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
