#pragma once
// Lays out a mail store the way the Mac's mail client keeps it, for tests, the
// benchmarks and the sample-store generator: the Envelope Index database with
// the tables, columns and indexes the reader relies on, the .emlx message files
// in their folders, and the side file of the client's accounts that the mail
// client stand-in reads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::samplestore {

// One account of the mail client, as the side file holds it.
struct Account {
    std::string id;  // the identifier in mailbox urls
    std::string name;
    bool enabled = true;
    std::vector<std::string> addresses;
    bool operator==(const Account&) const = default;
};

// Recipient kinds as the index stores them.
enum RecipientType : int64_t { to = 0, cc = 1, bcc = 2 };

struct Recipient {
    std::string address;
    std::optional<std::string> name;
    int64_t type = RecipientType::to;
};

// One row of the messages table with what hangs off it. Absent texts are stored
// as NULL references (no subject, no sender, no summary, no Message-ID).
struct MessageRow {
    std::optional<int64_t> rowid;  // chosen by the database when absent
    int64_t mailbox = 0;           // ROWID of the storing mailbox
    std::optional<std::string> subject;
    std::optional<std::string> senderAddress;  // a sender row is made when either is present
    std::optional<std::string> senderName;
    std::optional<std::string> summary;
    std::optional<std::string> messageIDHeader;
    int64_t dateReceived = 0;
    int64_t dateSent = 0;
    bool read = false;
    bool flagged = false;
    bool deleted = false;
    int64_t unsubscribeType = 0;
    int64_t conversationID = 0;
    std::vector<Recipient> recipients;                    // positions follow the order per type
    std::vector<int64_t> labels;                          // mailbox ROWIDs
    std::vector<std::optional<std::string>> attachments;  // file names (none: a nameless attachment)
};

// <home>/Library/Mail/V10 and the paths below it.
struct StorePaths {
    std::filesystem::path home;
    std::filesystem::path mailRoot;
    std::filesystem::path indexPath;
    std::filesystem::path accountsPath;  // MailData/Accounts.standin.json

    static StorePaths forHome(const std::filesystem::path& home);
};

// Builds a store below a home folder. Not thread-safe; one builder per store.
class StoreBuilder {
public:
    struct Options {
        // Create the indexes at once (tests) or leave them to createIndexes()
        // after a bulk load (the generator).
        bool indexesNow = true;
    };

    // Creates the folders and the index database (an existing one is kept and
    // added to). Throws std::runtime_error on failure.
    explicit StoreBuilder(const std::filesystem::path& home);
    StoreBuilder(const std::filesystem::path& home, Options options);
    ~StoreBuilder();
    StoreBuilder(const StoreBuilder&) = delete;
    StoreBuilder& operator=(const StoreBuilder&) = delete;

    const StorePaths& paths() const { return paths_; }

    // The ROWID of the mailbox with that url, made when missing.
    int64_t mailbox(const std::string& url);
    // The url of a mailbox made by this builder (empty when unknown).
    std::string urlOf(int64_t mailbox) const;
    // An addresses row for (address, name), shared by equal pairs; absent values are NULL.
    int64_t address(const std::optional<std::string>& address, const std::optional<std::string>& name);
    // Adds the message and its rows; returns its ROWID.
    int64_t add(const MessageRow& row);
    void label(int64_t message, int64_t mailbox);

    // Bulk loading: one transaction with the journal off.
    void beginBulk();
    void endBulk();
    void createIndexes();
    // Any statement, for tests that change the schema or rows.
    void exec(const std::string& sql);
    // The first column of every row a query gives, as whole numbers (NULL as 0).
    std::vector<int64_t> integers(const std::string& sql);
    // Closes the database; later calls reopen it.
    void close();

    // Writes the message as a .emlx file in the mailbox's folder; returns the path.
    // The store folder is the folder inside the mailbox that holds "Data".
    std::filesystem::path writeEmlx(const std::string& mailboxURL, int64_t id, std::string_view rfc5322,
                                    bool partial = false,
                                    const std::string& storeFolder = "8A1F0C2E-5B7D-4E39-9C61-3D2A4B5C6E7F");
    // Writes any bytes at the path a message file of that id would have.
    std::filesystem::path writeMessageFile(const std::string& mailboxURL, int64_t id, std::string_view bytes,
                                           bool partial = false,
                                           const std::string& storeFolder = "8A1F0C2E-5B7D-4E39-9C61-3D2A4B5C6E7F");

    // The side file of the mail client's accounts, written atomically.
    void writeAccounts(const std::vector<Account>& accounts) const;

    // Frames RFC 5322 text as a .emlx file: the byte count, the message, a plist.
    static std::string frame(std::string_view rfc5322, int64_t dateReceived = 0, int64_t flags = 0);
    // "imap://" + account + "/" + the path with each piece percent-encoded.
    static std::string imapURL(const std::string& accountID, const std::string& mailboxPath);

private:
    sqlite3* db();
    sqlite3_stmt* prepared(const char* sql);
    int64_t textRow(const char* table, const char* column, const std::string& value,
                    std::map<std::string, int64_t>& cache);

    StorePaths paths_;
    Options options_;
    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
    std::map<std::string, int64_t> mailboxes_;
    std::map<std::pair<std::optional<std::string>, std::optional<std::string>>, int64_t> addresses_;
    std::map<std::string, int64_t> subjects_;
    std::map<std::string, std::filesystem::path> createdFolders_;
};

// Reads the side file back (for tests and the stand-in's own checks); throws
// std::runtime_error when it is not a valid list of accounts.
std::vector<Account> readAccounts(const std::filesystem::path& path);

}  // namespace corvane::samplestore
