/*
 * Writes a mail store to disk: an SQLite index, message files in per-mailbox folders and a JSON
 * list of accounts. StoreBuilder opens the database on demand through db(), which also creates the
 * tables and reloads the mailbox cache, so work can go on after close(). add() first makes the
 * rows a message refers to, then the message, then the rows that refer back to it. Statements are
 * cached by their SQL text, and mailboxes, addresses and subjects by value, so equal values share
 * a row while the database stays open. Message files are written apart from the index: the caller
 * passes the id and mailbox url that tie the two together.
 */
#include "SampleStore.hpp"

#include <sqlite3.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "AtomicFile.hpp"
#include "Emlx.hpp"
#include "Json.hpp"

namespace corvane::samplestore {

namespace {
namespace SampleStore_cpp {

// The tables and columns of the index. Every column but the keys has a default,
// so that other tools (the mail client stand-in) can add rows plainly.
constexpr const char* kSchema = R"sql(
create table if not exists mailboxes (
  ROWID integer primary key,
  url text unique,
  total_count integer not null default 0,
  unread_count integer not null default 0
);
create table if not exists subjects (
  ROWID integer primary key,
  subject text
);
create table if not exists addresses (
  ROWID integer primary key,
  address text,
  comment text
);
create table if not exists summaries (
  ROWID integer primary key,
  summary text
);
create table if not exists message_global_data (
  ROWID integer primary key,
  message_id integer not null default 0,
  message_id_header text
);
create table if not exists messages (
  ROWID integer primary key autoincrement,
  message_id integer not null default 0,
  global_message_id integer,
  remote_id integer,
  sender integer,
  subject_prefix text,
  subject integer,
  summary integer,
  date_sent integer not null default 0,
  date_received integer not null default 0,
  mailbox integer not null default 0,
  remote_mailbox integer,
  flags integer not null default 0,
  read integer not null default 0,
  flagged integer not null default 0,
  deleted integer not null default 0,
  size integer not null default 0,
  conversation_id integer not null default 0,
  date_last_viewed integer,
  list_id_hash integer,
  unsubscribe_type integer not null default 0
);
create table if not exists labels (
  message_id integer not null,
  mailbox_id integer not null,
  primary key (message_id, mailbox_id)
) without rowid;
create table if not exists recipients (
  ROWID integer primary key,
  message integer not null,
  address integer not null,
  type integer not null default 0,
  position integer not null default 0
);
create table if not exists attachments (
  ROWID integer primary key,
  message integer not null,
  attachment_id text,
  name text
);
)sql";

// Kept apart from the tables so that a bulk load can add the indexes after its rows. "if not
// exists" lets this text run again on a store that already has them.
constexpr const char* kIndexes = R"sql(
create index if not exists messages_conversation_id_index on messages(conversation_id);
create index if not exists messages_mailbox_date_received_index on messages(mailbox, date_received);
create index if not exists messages_date_received_index on messages(date_received);
create index if not exists labels_mailbox_id_index on labels(mailbox_id);
create index if not exists recipients_message_index on recipients(message, type, position);
create index if not exists attachments_message_index on attachments(message);
create index if not exists addresses_address_index on addresses(address);
)sql";

// Must be called before any other call on the same connection, since sqlite3_errmsg describes only
// the latest one.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// An absent value becomes NULL, while an empty string stays an empty string. SQLITE_TRANSIENT
// makes SQLite copy the bytes during the call, which add() needs when it binds the temporary
// result of std::to_string.
void bindText(sqlite3_stmt* st, int i, const std::optional<std::string>& value) {
    if (value) {
        sqlite3_bind_text(st, i, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_null(st, i);
    }
}

// For a ROWID column, the NULL bound here makes SQLite choose the key itself.
void bindOptional(sqlite3_stmt* st, int i, std::optional<int64_t> value) {
    if (value) {
        sqlite3_bind_int64(st, i, *value);
    } else {
        sqlite3_bind_null(st, i);
    }
}

}  // namespace SampleStore_cpp
}  // namespace

// Only puts paths together and touches no disk. For the home /tmp/h the index is
// /tmp/h/Library/Mail/V10/MailData/Envelope Index.
StorePaths StorePaths::forHome(const std::filesystem::path& home) {
    StorePaths p;
    p.home = home;
    p.mailRoot = home / "Library" / "Mail" / "V10";
    p.indexPath = p.mailRoot / "MailData" / "Envelope Index";
    p.accountsPath = p.mailRoot / "MailData" / "Accounts.standin.json";
    return p;
}

StoreBuilder::StoreBuilder(const std::filesystem::path& home) : StoreBuilder(home, Options{}) {}

StoreBuilder::StoreBuilder(const std::filesystem::path& home, Options options)
    : paths_(StorePaths::forHome(home)), options_(options) {
    // SQLite creates a missing database file but not its folders, so these must exist before db()
    // opens it.
    files::createDirectories(paths_.indexPath.parent_path());
    db();
}

StoreBuilder::~StoreBuilder() { close(); }

// Opens the database on first use and again after close(). The exec() and prepared() calls in here
// come back to db(); they return at once because db_ is already set, so db_ must be assigned
// before the schema runs.
sqlite3* StoreBuilder::db() {
    if (db_) return db_;
    if (sqlite3_open_v2(paths_.indexPath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open can still hand back a handle, which carries the error text and has to be
        // closed. Setting db_ to null lets a later call try again.
        std::string message = db_ ? sqlite3_errmsg(db_) : "open failed";
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open the index: " + message);
    }
    // Waits up to three seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 3000);
    exec(SampleStore_cpp::kSchema);
    if (options_.indexesNow) exec(SampleStore_cpp::kIndexes);
    mailboxes_.clear();
    // Fills the cache from the table, so mailboxes already in an existing store are found and not
    // inserted again. Rows without a url are left out, because their column text would be a null
    // pointer.
    sqlite3_stmt* st = prepared("select ROWID, url from mailboxes where url is not null");
    while (sqlite3_step(st) == SQLITE_ROW) {
        mailboxes_[reinterpret_cast<const char*>(sqlite3_column_text(st, 1))] = sqlite3_column_int64(st, 0);
    }
    // Ends the read; a cached statement left in the middle would keep its lock on the database.
    sqlite3_reset(st);
    return db_;
}

// Statements are finalized first, since they belong to the connection. The address and subject
// caches are dropped because their ROWIDs may no longer hold when the store is reopened;
// mailboxes_ stays until db() reloads it. Calling this twice does no harm.
void StoreBuilder::close() {
    for (auto& [_, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    addresses_.clear();
    subjects_.clear();
}

// Gives one shared statement per SQL text, ready for new values. A caller must be done with it
// before the same text is asked for again. Different texts can be in use side by side, as in
// add().
sqlite3_stmt* StoreBuilder::prepared(const char* sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        sqlite3_reset(it->second);
        // A reset alone keeps the old values, so a parameter left unbound would repeat the
        // previous row's.
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db(), sql, -1, &st, nullptr) != SQLITE_OK)
        SampleStore_cpp::fail(db_, std::string("prepare ") + sql);
    statements_[sql] = st;
    return st;
}

// Accepts several statements separated by semicolons. They run in order up to the first that
// fails, and outside a transaction the ones before it stay done.
void StoreBuilder::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The text belongs to SQLite, so it is copied before it is freed, and freed before the
        // throw.
        std::string message = error ? error : "failed";
        sqlite3_free(error);
        throw std::runtime_error("cannot run " + sql + ": " + message);
    }
}

// Prepares a statement for this call alone, because callers build ids into the text and each
// variant would otherwise stay in the cache.
std::vector<int64_t> StoreBuilder::integers(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        SampleStore_cpp::fail(db_, "prepare " + sql);
    std::vector<int64_t> out;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
    // Finalized before the check so that a failing query does not leak it. SQLite keeps the error
    // of the last step, so fail() can still report it.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) SampleStore_cpp::fail(db_, "run " + sql);
    return out;
}

void StoreBuilder::beginBulk() { exec("pragma journal_mode = off; pragma synchronous = off; begin"); }

void StoreBuilder::endBulk() { exec("commit; pragma journal_mode = delete; pragma synchronous = full"); }

// Building each index once over finished rows costs less than updating it at every insert.
void StoreBuilder::createIndexes() { exec(SampleStore_cpp::kIndexes); }

// db() comes first because opening refills mailboxes_. The url column is unique, so a url that
// another connection added since then is not in the cache and its insert fails.
int64_t StoreBuilder::mailbox(const std::string& url) {
    db();
    if (auto it = mailboxes_.find(url); it != mailboxes_.end()) return it->second;
    sqlite3_stmt* st = prepared("insert into mailboxes (url) values (?1)");
    SampleStore_cpp::bindText(st, 1, url);
    if (sqlite3_step(st) != SQLITE_DONE) SampleStore_cpp::fail(db_, "insert mailbox");
    int64_t id = sqlite3_last_insert_rowid(db_);
    mailboxes_[url] = id;
    return id;
}

// Searches the cache only and does not open the database, so after close() it answers with the
// state from before until something reopens the store.
std::string StoreBuilder::urlOf(int64_t mailbox) const {
    for (const auto& [url, id] : mailboxes_) {
        if (id == mailbox) return url;
    }
    return {};
}

// The key is the pair, so one address with a name and without it makes two rows. Sharing reaches
// back only to the last open, because the cache starts empty then, even if the table has an equal
// row.
int64_t StoreBuilder::address(const std::optional<std::string>& address, const std::optional<std::string>& name) {
    db();
    auto key = std::make_pair(address, name);
    if (auto it = addresses_.find(key); it != addresses_.end()) return it->second;
    sqlite3_stmt* st = prepared("insert into addresses (address, comment) values (?1, ?2)");
    SampleStore_cpp::bindText(st, 1, address);
    SampleStore_cpp::bindText(st, 2, name);
    if (sqlite3_step(st) != SQLITE_DONE) SampleStore_cpp::fail(db_, "insert address");
    int64_t id = sqlite3_last_insert_rowid(db_);
    addresses_[key] = id;
    return id;
}

// SQL cannot bind table and column names, so they are pasted into the text and must be fixed names
// from the code. The value itself is bound.
int64_t StoreBuilder::textRow(const char* table, const char* column, const std::string& value,
                              std::map<std::string, int64_t>& cache) {
    if (auto it = cache.find(value); it != cache.end()) return it->second;
    std::string sql = std::string("insert into ") + table + " (" + column + ") values (?1)";
    sqlite3_stmt* st = prepared(sql.c_str());
    SampleStore_cpp::bindText(st, 1, value);
    if (sqlite3_step(st) != SQLITE_DONE) SampleStore_cpp::fail(db_, sql);
    int64_t id = sqlite3_last_insert_rowid(db_);
    cache[value] = id;
    return id;
}

void StoreBuilder::label(int64_t message, int64_t mailbox) {
    // The pair is the primary key, so a label set twice is ignored and still ends in SQLITE_DONE.
    sqlite3_stmt* st = prepared("insert or ignore into labels (message_id, mailbox_id) values (?1, ?2)");
    sqlite3_bind_int64(st, 1, message);
    sqlite3_bind_int64(st, 2, mailbox);
    if (sqlite3_step(st) != SQLITE_DONE) SampleStore_cpp::fail(db_, "insert label");
}

// Starts no transaction of its own: outside beginBulk() each insert commits by itself, so a
// failure leaves the rows written before it.
int64_t StoreBuilder::add(const MessageRow& row) {
    db();
    std::optional<int64_t> sender;
    if (row.senderAddress || row.senderName) sender = address(row.senderAddress, row.senderName);
    std::optional<int64_t> subject;
    if (row.subject) subject = textRow("subjects", "subject", *row.subject, subjects_);
    std::optional<int64_t> summary;
    if (row.summary) {
        sqlite3_stmt* st = prepared("insert into summaries (summary) values (?1)");
        SampleStore_cpp::bindText(st, 1, row.summary);
        if (sqlite3_step(st) != SQLITE_DONE) SampleStore_cpp::fail(db_, "insert summary");
        summary = sqlite3_last_insert_rowid(db_);
    }
    // Every message with a Message-ID header gets a new row here, even when two headers are equal.
    // Without a header message_id is 0 and global_message_id is NULL.
    std::optional<int64_t> global;
    if (row.messageIDHeader) {
        sqlite3_stmt* st = prepared("insert into message_global_data (message_id_header) values (?1)");
        SampleStore_cpp::bindText(st, 1, row.messageIDHeader);
        if (sqlite3_step(st) != SQLITE_DONE) SampleStore_cpp::fail(db_, "insert message_global_data");
        global = sqlite3_last_insert_rowid(db_);
    }

    sqlite3_stmt* st = prepared(
        "insert into messages (ROWID, message_id, global_message_id, sender, subject, summary, date_sent, "
        "date_received, mailbox, read, flagged, deleted, conversation_id, unsubscribe_type, flags) "
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    // A given ROWID that is already taken makes the insert fail. An absent one lets the database
    // pick a number it has not used in this table before.
    SampleStore_cpp::bindOptional(st, 1, row.rowid);
    sqlite3_bind_int64(st, 2, global.value_or(0));
    SampleStore_cpp::bindOptional(st, 3, global);
    SampleStore_cpp::bindOptional(st, 4, sender);
    SampleStore_cpp::bindOptional(st, 5, subject);
    SampleStore_cpp::bindOptional(st, 6, summary);
    sqlite3_bind_int64(st, 7, row.dateSent);
    sqlite3_bind_int64(st, 8, row.dateReceived);
    sqlite3_bind_int64(st, 9, row.mailbox);
    sqlite3_bind_int64(st, 10, row.read ? 1 : 0);
    sqlite3_bind_int64(st, 11, row.flagged ? 1 : 0);
    sqlite3_bind_int64(st, 12, row.deleted ? 1 : 0);
    sqlite3_bind_int64(st, 13, row.conversationID);
    sqlite3_bind_int64(st, 14, row.unsubscribeType);
    // Repeats the two columns as bits: read gives 1, flagged gives 16, both together 17.
    sqlite3_bind_int64(st, 15, (row.read ? 1 : 0) | (row.flagged ? 16 : 0));
    if (sqlite3_step(st) != SQLITE_DONE) SampleStore_cpp::fail(db_, "insert message");
    // Read before the inserts below, each of which changes the last ROWID.
    const int64_t id = sqlite3_last_insert_rowid(db_);

    // Counts separately for each recipient type: to, to, cc, to get the positions 0, 1, 0, 2.
    std::map<int64_t, int64_t> positions;
    for (const auto& r : row.recipients) {
        const int64_t addr = address(r.address, r.name);
        sqlite3_stmt* rs =
            prepared("insert into recipients (message, address, type, position) values (?1, ?2, ?3, ?4)");
        sqlite3_bind_int64(rs, 1, id);
        sqlite3_bind_int64(rs, 2, addr);
        sqlite3_bind_int64(rs, 3, r.type);
        sqlite3_bind_int64(rs, 4, positions[r.type]++);
        if (sqlite3_step(rs) != SQLITE_DONE) SampleStore_cpp::fail(db_, "insert recipient");
    }
    for (int64_t mb : row.labels) label(id, mb);
    // The first attachment gets the id "2", the next "3". A nameless one takes a number too and
    // has NULL as its name.
    int64_t part = 2;
    for (const auto& name : row.attachments) {
        sqlite3_stmt* as = prepared("insert into attachments (message, attachment_id, name) values (?1, ?2, ?3)");
        sqlite3_bind_int64(as, 1, id);
        SampleStore_cpp::bindText(as, 2, std::to_string(part++));
        SampleStore_cpp::bindText(as, 3, name);
        if (sqlite3_step(as) != SQLITE_DONE) SampleStore_cpp::fail(db_, "insert attachment");
    }
    return id;
}

std::string StoreBuilder::imapURL(const std::string& accountID, const std::string& mailboxPath) {
    return Emlx::mailboxURL(accountID, mailboxPath);
}

// The first line counts the bytes of the message alone, without itself or the plist: "Hi" and a
// newline gives "3", then the text, then the plist straight after it. Nothing is put between them,
// so the count is what tells where the message ends.
std::string StoreBuilder::frame(std::string_view rfc5322, int64_t dateReceived, int64_t flags) {
    std::string out = std::to_string(rfc5322.size());
    out += '\n';
    out.append(rfc5322);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>date-received</key>\n"
        "\t<integer>" +
        std::to_string(dateReceived) +
        "</integer>\n"
        "\t<key>flags</key>\n"
        "\t<integer>" +
        std::to_string(flags) +
        "</integer>\n"
        "</dict>\n"
        "</plist>\n";
    return out;
}

std::filesystem::path StoreBuilder::writeMessageFile(const std::string& mailboxURL, int64_t id, std::string_view bytes,
                                                     bool partial, const std::string& storeFolder) {
    auto folder = Emlx::mailboxDirectory(mailboxURL, paths_.mailRoot);
    if (!folder) throw std::runtime_error("no folder for the mailbox " + mailboxURL);
    // The second candidate is the path of a partial message, the first that of a whole one.
    auto files = Emlx::candidates(*folder / storeFolder, id);
    const std::filesystem::path& file = files[partial ? 1 : 0];
    const std::string dir = file.parent_path().string();
    // Remembers the folders already made, so that writing many messages asks the file system once
    // per folder. If one is removed meanwhile, opening the file fails and is reported below.
    if (!createdFolders_.count(dir)) {
        files::createDirectories(file.parent_path());
        createdFolders_[dir] = file.parent_path();
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may fail to reach the disk only now. A
    // failed open or write shows in the same test.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::filesystem::path StoreBuilder::writeEmlx(const std::string& mailboxURL, int64_t id, std::string_view rfc5322,
                                              bool partial, const std::string& storeFolder) {
    // The frame gets its default date and flags, so the plist holds 0 for both whatever the
    // message's row says.
    return writeMessageFile(mailboxURL, id, frame(rfc5322), partial, storeFolder);
}

// An empty list is written as an empty array, which readAccounts() accepts. The database is not
// touched.
void StoreBuilder::writeAccounts(const std::vector<Account>& accounts) const {
    json::Json list = json::Json::array();
    for (const auto& a : accounts) {
        list.push_back(json::Json{{"id", a.id}, {"name", a.name}, {"enabled", a.enabled}, {"addresses", a.addresses}});
    }
    files::createDirectories(paths_.accountsPath.parent_path());
    files::writeAtomically(paths_.accountsPath, json::write(list, /*pretty=*/true) + "\n", 0644);
}

// Checks the file as a whole first, then each account's four fields. One bad account fails the
// entire read, and its decoding error is turned into the std::runtime_error that callers expect.
std::vector<Account> readAccounts(const std::filesystem::path& path) {
    auto parsed = json::parse(files::readAll(path));
    if (!parsed || !parsed->is_array()) throw std::runtime_error("the accounts file is not a JSON array");
    std::vector<Account> accounts;
    try {
        for (const auto& item : *parsed) {
            json::requireObject(item, "account");
            Account a;
            a.id = json::requireString(item, "id");
            a.name = json::requireString(item, "name");
            a.enabled = json::requireBool(item, "enabled");
            a.addresses = json::requireStringArray(item, "addresses");
            accounts.push_back(std::move(a));
        }
    } catch (const json::DecodeError& e) {
        throw std::runtime_error(std::string("the accounts file holds a bad account: ") + e.what());
    }
    return accounts;
}

}  // namespace corvane::samplestore
