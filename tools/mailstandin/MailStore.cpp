#include "MailStore.hpp"

#include <sqlite3.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "Emlx.hpp"
#include "FileErrors.hpp"
#include "Json.hpp"
#include "Process.hpp"
#include "StoreFolder.hpp"
#include "Text.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace standin {

namespace {
namespace MailStore_cpp {

const char* const mailErrorPrefix = "Mail got an error: ";

class Statement {
public:
    // path: the database's file, which a failure names.
    Statement(sqlite3* db, const fs::path& path, const std::string& sql) : db_(db), path_(path) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail();
    }
    int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
    std::optional<std::string> text(int column) {
        auto p = sqlite3_column_text(stmt_, column);
        if (!p) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    }

private:
    [[noreturn]] void fail() { throw databaseError("Mail", db_, path_); }
    sqlite3* db_;
    fs::path path_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Why a mailbox path cannot be one of the account's folders, or none when it
// can. "/" parts the path into mailboxes inside one another, and each piece
// becomes a folder of its own: it must be one the store's readers go into
// (Emlx::safeSegment), or the mailbox's messages could never be read.
std::optional<std::string> unusableMailboxPath(const std::string& path) {
    if (path.empty()) return "its name is empty";
    for (const auto& piece : text::split(path, "/", false)) {
        if (piece.empty()) return "a piece of its name between \u201C/\u201D marks is empty";
        if (!Emlx::safeSegment(piece))
            return "the piece \u201C" + piece + "\u201D of its name cannot name a folder of the mail store";
    }
    return std::nullopt;
}

ScriptError cannotUseMailbox(const std::string& accountID, const std::string& path, const std::string& reason) {
    return ScriptError(std::string(mailErrorPrefix) + "Can\u2019t use mailbox \"" + path + "\" of account id \"" +
                           accountID + "\" because " + reason + ".",
                       generalErrorNumber);
}

// After a step of a change: so that tests can look at what a kill between
// two steps leaves in the store, the stand-in ends at once, as a kill would,
// after the step MAIL_STANDIN_END_AFTER names; and so that they can change the
// store at that very moment, it runs the shell command MAIL_STANDIN_RUN to its
// end after the step MAIL_STANDIN_RUN_AFTER names.
void stepDone(std::string_view step) {
    const char* end = std::getenv("MAIL_STANDIN_END_AFTER");
    if (end && step == end) ::raise(SIGKILL);
    const char* runAfter = std::getenv("MAIL_STANDIN_RUN_AFTER");
    const char* command = std::getenv("MAIL_STANDIN_RUN");
    if (runAfter && command && step == runAfter) Process::run("/bin/sh", {"-c", command});
}

std::vector<std::string> shard(int64_t id) {
    std::vector<std::string> out;
    if (id < 1000) return out;
    std::string digits = std::to_string(id / 1000);
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.emplace_back(1, *it);
    return out;
}

// The folders from a mailbox's folder down to those of a message's file:
// the store folder, then Data, the shard and Messages.
std::vector<std::string> messagesFolders(const std::string& store, int64_t id) {
    std::vector<std::string> out{store, "Data"};
    for (auto& piece : shard(id)) out.push_back(std::move(piece));
    out.push_back("Messages");
    return out;
}

std::string cantGetAccount(const std::string& accountID) {
    return std::string(mailErrorPrefix) + "Can\u2019t get account id \"" + accountID + "\".";
}

// The address inside angle brackets when there are any, lower-cased and trimmed.
std::string bareAddress(const std::string& value) {
    std::string s = value;
    auto open = s.rfind('<');
    auto close = s.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        s = s.substr(open + 1, close - open - 1);
    return text::lowercased(text::trimWhiteSpace(s));
}

bool isAngleOrSpace(char32_t c) { return c == '<' || c == '>' || c == ' '; }

// A header value as it goes into a message file: printable ASCII as it is,
// anything else as one UTF-8 encoded word, so the value comes back exactly.
std::string headerValue(const std::string& value) {
    bool plain = value.find("=?") == std::string::npos;
    for (unsigned char c : value) {
        if (c < 0x20 || c > 0x7E) plain = false;
    }
    if (plain) return value;
    return "=?UTF-8?B?" + text::base64Encode(value) + "?=";
}

std::string wrapped(const std::string& base64) {
    std::string out;
    for (size_t i = 0; i < base64.size(); i += 76) out += base64.substr(i, 76) + "\n";
    return out;
}

std::string rfc5322Date(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buffer;
}

std::string randomHex(size_t bytes) {
    std::random_device device;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        unsigned v = device() & 0xFF;
        out += hex[v >> 4];
        out += hex[v & 15];
    }
    return out;
}

const char* const newStoreFolder = "5E7A1D2C-0000-4000-8000-00000000C0DE";

}  // namespace MailStore_cpp
}  // namespace

MailStore::MailStore(const fs::path& home) : mailRoot_(home / "Library" / "Mail" / "V10") {}

MailStore::~MailStore() {
    if (db_) sqlite3_close(db_);
}

sqlite3* MailStore::db() {
    if (db_) return db_;
    const fs::path path = indexPath();
    if (const auto error = lookAt(path)) throw fileError("Mail", FileAccess::read, path, error);
    // SQLite would wait on a pipe there, or read a device without end.
    if (std::error_code ec; !fs::is_regular_file(path, ec))
        throw cannot("Mail", FileAccess::read, path,
                     fs::is_directory(path, ec) ? "it is a folder" : "it is not a database");
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ScriptError error = databaseError("Mail", db_, path);
        sqlite3_close(db_);
        db_ = nullptr;
        throw error;
    }
    sqlite3_busy_timeout(db_, 3000);
    return db_;
}

void MailStore::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        sqlite3_free(error);
        throw databaseError("Mail", db(), indexPath());
    }
}

std::vector<Account> MailStore::accounts() const {
    std::vector<Account> out;
    fs::path file = mailData() / "Accounts.standin.json";
    // Missing, or a file where a folder on its way should be: Mail has no accounts.
    const auto error = lookAt(file);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return out;
    if (error) throw fileError("Mail", FileAccess::read, file, error);
    const auto bytes = readFileAt("Mail", file, size_t{1} << 20);
    if (!bytes) return out;
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_array()) throw cannot("Mail", FileAccess::read, file, "it is not a list of accounts");
    try {
        for (const auto& item : *parsed) {
            Account a;
            a.id = json::requireString(item, "id");
            a.name = json::requireString(item, "name");
            a.enabled = json::requireBool(item, "enabled");
            a.addresses = json::requireStringArray(item, "addresses");
            out.push_back(std::move(a));
        }
    } catch (const json::DecodeError&) {
        throw cannot("Mail", FileAccess::read, file, "it is not a list of accounts");
    }
    return out;
}

std::string MailStore::accountLines() const {
    std::string out;
    for (const auto& a : accounts()) {
        out +=
            a.id + "\t" + a.name + "\t" + (a.enabled ? "true" : "false") + "\t" + text::join(a.addresses, ",") + "\n";
    }
    return out;
}

const Account& MailStore::account(const std::string& accountID) {
    if (accounts_.empty()) accounts_ = accounts();
    for (const auto& a : accounts_) {
        if (a.id == accountID) return a;
    }
    throw ScriptError(MailStore_cpp::cantGetAccount(accountID), -1728);
}

std::vector<Mailbox> MailStore::mailboxes(const std::string& accountID) {
    account(accountID);
    std::string prefix = "imap://" + accountID + "/";
    MailStore_cpp::Statement st(
        db(), indexPath(), "select ROWID, url from mailboxes where substr(url, 1, length(?1)) = ?1 order by ROWID");
    st.bind(1, prefix);
    std::vector<Mailbox> out;
    while (st.step()) {
        Mailbox box;
        box.rowID = st.integer(0);
        box.url = st.text(1).value_or("");
        std::vector<std::string> pieces;
        for (const auto& piece : text::split(std::string_view(box.url).substr(prefix.size()), "/", true)) {
            pieces.push_back(text::percentDecode(piece).value_or(piece));
        }
        if (pieces.empty()) continue;
        box.path = text::join(pieces, "/");
        box.name = pieces.back();
        out.push_back(std::move(box));
    }
    return out;
}

std::optional<Mailbox> MailStore::mailboxWithPath(const std::string& accountID, const std::string& path) {
    for (auto& box : mailboxes(accountID)) {
        if (box.path == path) return box;
    }
    return std::nullopt;
}

Mailbox MailStore::inbox(const std::string& accountID) {
    auto box = mailboxWithPath(accountID, "INBOX");
    if (!box) {
        throw ScriptError(std::string(MailStore_cpp::mailErrorPrefix) +
                              "Can\u2019t get mailbox \"INBOX\" of account id \"" + accountID + "\".",
                          -1728);
    }
    return *box;
}

Mailbox MailStore::createMailbox(const std::string& accountID, const std::string& path) {
    if (auto why = MailStore_cpp::unusableMailboxPath(path))
        throw MailStore_cpp::cannotUseMailbox(accountID, path, *why);
    Mailbox box;
    box.url = Emlx::mailboxURL(accountID, path);
    box.path = path;
    box.name = path;
    // The folder first, its row last: a kill between the two leaves an empty
    // folder, which the mailbox takes as its own when it is made again; a row
    // without its folder would be a mailbox whose messages have nowhere to go.
    if (auto folders = mailboxFolders(accountID, box)) StoreFolder::make(mailRoot_, accountID, *folders);
    MailStore_cpp::stepDone("mailbox folder made");
    MailStore_cpp::Statement st(db(), indexPath(), "insert into mailboxes (url) values (?1)");
    st.bind(1, box.url);
    st.step();
    box.rowID = sqlite3_last_insert_rowid(db());
    return box;
}

bool MailStore::isInMailbox(int64_t id, int64_t mailboxID) {
    MailStore_cpp::Statement st(
        db(), indexPath(),
        "select 1 from messages m where m.ROWID = ?1 and m.deleted = 0 and (m.mailbox = ?2 or exists "
        "(select 1 from labels l where l.message_id = m.ROWID and l.mailbox_id = ?2))");
    st.bind(1, id).bind(2, mailboxID);
    return st.step();
}

int64_t MailStore::inboxMessage(const std::string& accountID, int64_t id) {
    Mailbox box = inbox(accountID);
    if (!isInMailbox(id, box.rowID)) {
        throw ScriptError(std::string(MailStore_cpp::mailErrorPrefix) +
                              "Can\u2019t get message 1 of mailbox \"INBOX\" of account id \"" + accountID +
                              "\" whose id = " + std::to_string(id) + ". Invalid index.",
                          -1719);
    }
    return id;
}

std::optional<std::vector<std::string>> MailStore::mailboxFolders(const std::string& accountID,
                                                                  const Mailbox& box) const {
    if (!Emlx::safeSegment(accountID)) return std::nullopt;
    std::vector<std::string> folders;
    for (const auto& piece : text::split(box.path, "/", true)) {
        if (!Emlx::safeSegment(piece)) return std::nullopt;
        folders.push_back(piece + ".mbox");
    }
    return folders;
}

void MailStore::moveMessage(const std::string& accountID, int64_t id, const Mailbox& to) {
    // Where the message file lies now.
    std::optional<std::vector<std::string>> oldFolders;
    {
        MailStore_cpp::Statement st(
            db(), indexPath(),
            "select mb.url from messages m join mailboxes mb on mb.ROWID = m.mailbox where m.ROWID = ?1");
        st.bind(1, id);
        if (st.step()) {
            std::string url = st.text(0).value_or("");
            for (auto& box : mailboxes(accountID)) {
                if (box.url == url) oldFolders = mailboxFolders(accountID, box);
            }
        }
    }
    Mailbox in = inbox(accountID);
    auto newFolders = mailboxFolders(accountID, to);
    // A message filed where no folder can be has no file any reader finds:
    // only its row moves (so that one filed so by mistake can come back to
    // the folder its file never left). Anywhere else its file goes with it.
    if (oldFolders && !newFolders) {
        throw MailStore_cpp::cannotUseMailbox(
            accountID, to.path,
            MailStore_cpp::unusableMailboxPath(to.path).value_or("the account\u2019s folder cannot be named"));
    }

    // The message's files: the folder each lies in, the folders below its
    // mailbox's that lead there, and its name; and whether the new mailbox's
    // folders lead to that very folder (two mailboxes' folders made one by a
    // link), where the file then stays as it is.
    struct Name {
        StoreFolder from;
        std::vector<std::string> folders;
        std::string file;
        bool stays = false;
    };
    std::vector<Name> names;
    if (oldFolders && *oldFolders != *newFolders) {
        if (auto old = StoreFolder::find(mailRoot_, accountID, *oldFolders, FileAccess::read)) {
            const auto listed = old->list();
            MailStore_cpp::stepDone("old mailbox listed");
            // Each store folder is followed from the mailbox's folder, and the
            // folders inside it from it, so that a name changed on the way
            // meanwhile cannot lead the search astray.
            std::optional<ScriptError> unfollowed;
            for (const auto& entry : listed.names()) {
                std::optional<StoreFolder> store;
                try {
                    store = old->follow(entry.first, FileAccess::read);
                } catch (const ScriptError& error) {
                    if (!unfollowed) unfollowed = error;
                }
                if (!store) continue;
                auto folders = MailStore_cpp::messagesFolders(entry.first, id);
                auto messages = store->find({folders.begin() + 1, folders.end()}, FileAccess::read);
                // Two store folders that lead to one folder hold its files once.
                if (!messages || std::any_of(names.begin(), names.end(),
                                             [&](const Name& name) { return name.from.sameAs(*messages); }))
                    continue;
                for (const char* suffix : {".emlx", ".partial.emlx"}) {
                    std::string file = std::to_string(id) + suffix;
                    if (messages->holdsFile(file)) names.push_back({*messages, folders, std::move(file)});
                }
            }
            // A store folder that could not be followed, or one taken away or
            // put in another's place while the files were looked for, may hold
            // the message's file: rather than move the row alone and leave
            // the file where no reader looks, the move fails and changes
            // nothing.
            if (names.empty() && unfollowed) throw *unfollowed;
            if (names.empty() && listed.changed())
                throw cannot("Mail", FileAccess::read, old->path(), "it changed while it was read");
        }
    }

    // The steps, in the order that keeps the message readable whenever the
    // stand-in is ended between two of them: readers look for a message's
    // file only in the mailbox its row names, so the file takes its new name
    // beside the old one (a second link to it) before the row changes, and
    // loses the old name only after. Ended before the row changes, the store
    // is as it was, with a spare name in the new mailbox that the next move
    // there replaces; ended after, the message is moved and its old mailbox
    // keeps a spare name that nothing reads, replaced in turn should the
    // message come back.
    std::vector<std::pair<StoreFolder, std::string>> linked;
    try {
        for (auto& name : names) {
            std::vector<std::string> folders = *newFolders;
            folders.insert(folders.end(), name.folders.begin(), name.folders.end());
            const StoreFolder messages = StoreFolder::make(mailRoot_, accountID, folders);
            name.stays = messages.sameAs(name.from);
            if (name.stays) continue;
            // Left by a move that was ended midway.
            messages.removeFile(name.file);
            if (::linkat(name.from.fd(), name.file.c_str(), messages.fd(), name.file.c_str(), 0) != 0) {
                throw fileError("Mail", FileAccess::write, messages.path() / name.file,
                                std::error_code(errno, std::generic_category()));
            }
            linked.emplace_back(messages, name.file);
        }
        MailStore_cpp::stepDone("message file linked");

        MailStore_cpp::Statement update(db(), indexPath(), "update messages set mailbox = ?1 where ROWID = ?2");
        update.bind(1, to.rowID).bind(2, id);
        update.step();
        // Leaving the inbox takes its label off as well; arriving there needs none.
        MailStore_cpp::Statement unlabel(db(), indexPath(),
                                         "delete from labels where message_id = ?1 and mailbox_id = ?2");
        unlabel.bind(1, id).bind(2, in.rowID);
        unlabel.step();
        exec("commit");
    } catch (...) {
        for (const auto& [folder, file] : linked) ::unlinkat(folder.fd(), file.c_str(), 0);
        throw;
    }
    MailStore_cpp::stepDone("message row changed");
    if (names.empty()) return;
    // The old names go under the index's lock, and only while the row still
    // names the mailbox moved to: a move of the same message made meanwhile
    // (moves may overlap) may have given one of them back to it. The move is
    // made and recorded by now; an old name that cannot go stays as the spare
    // one an ended move leaves, which no reader looks at.
    try {
        exec("begin immediate");
        bool stillThere = false;
        {
            MailStore_cpp::Statement st(db(), indexPath(), "select mailbox from messages where ROWID = ?1");
            st.bind(1, id);
            stillThere = st.step() && st.integer(0) == to.rowID;
        }
        if (stillThere) {
            for (const auto& name : names) {
                if (!name.stays) ::unlinkat(name.from.fd(), name.file.c_str(), 0);
            }
        }
        exec("commit");
    } catch (const ScriptError&) {
        sqlite3_exec(db(), "rollback", nullptr, nullptr, nullptr);
    }
}

std::string MailStore::reveal(const std::string& accountID, int64_t id) {
    for (const auto& box : mailboxes(accountID)) {
        if (box.path == "INBOX" && isInMailbox(id, box.rowID)) return "opened";
    }
    for (const auto& box : mailboxes(accountID)) {
        if (isInMailbox(id, box.rowID)) return "opened";
    }
    return "gone";
}

void MailStore::setRead(const std::string& accountID, int64_t id, bool read) {
    inboxMessage(accountID, id);
    MailStore_cpp::Statement st(db(), indexPath(), "update messages set read = ?1 where ROWID = ?2");
    st.bind(1, read ? 1 : 0).bind(2, id);
    st.step();
}

void MailStore::setFlagged(const std::string& accountID, int64_t id, bool flagged) {
    inboxMessage(accountID, id);
    MailStore_cpp::Statement st(db(), indexPath(), "update messages set flagged = ?1 where ROWID = ?2");
    st.bind(1, flagged ? 1 : 0).bind(2, id);
    st.step();
}

void MailStore::move(const std::string& accountID, int64_t id, const std::string& mailboxName) {
    exec("begin immediate");
    try {
        auto target = mailboxWithPath(accountID, mailboxName);
        if (!target) target = createMailbox(accountID, mailboxName);
        exec("commit");
        exec("begin immediate");
        inboxMessage(accountID, id);
        moveMessage(accountID, id, *target);
    } catch (...) {
        sqlite3_exec(db(), "rollback", nullptr, nullptr, nullptr);
        throw;
    }
}

std::string MailStore::moveToExisting(const std::string& accountID, int64_t id,
                                      const std::vector<std::string>& candidates) {
    auto boxes = mailboxes(accountID);
    for (const auto& wanted : candidates) {
        for (const auto& box : boxes) {
            if (box.name != wanted) continue;
            exec("begin immediate");
            try {
                inboxMessage(accountID, id);
                moveMessage(accountID, id, box);
            } catch (...) {
                sqlite3_exec(db(), "rollback", nullptr, nullptr, nullptr);
                throw;
            }
            return box.name;
        }
    }
    return "none";
}

std::string MailStore::moveBackToInbox(const std::string& accountID, const std::string& fromMailbox,
                                       const std::optional<std::string>& header, int64_t id) {
    for (const auto& box : mailboxes(accountID)) {
        if (box.name != fromMailbox) continue;
        std::optional<int64_t> found;
        if (header) {
            MailStore_cpp::Statement st(
                db(), indexPath(),
                "select m.ROWID, g.message_id_header from messages m join message_global_data g on "
                "g.ROWID = m.global_message_id where m.mailbox = ?1 and m.deleted = 0 order by m.ROWID");
            st.bind(1, box.rowID);
            while (!found && st.step()) {
                if (text::trimIf(st.text(1).value_or(""), MailStore_cpp::isAngleOrSpace) == *header)
                    found = st.integer(0);
            }
        }
        if (!found && isInMailbox(id, box.rowID)) found = id;
        if (found) {
            exec("begin immediate");
            try {
                moveMessage(accountID, *found, inbox(accountID));
            } catch (...) {
                sqlite3_exec(db(), "rollback", nullptr, nullptr, nullptr);
                throw;
            }
            return "moved";
        }
    }
    return "gone";
}

void MailStore::compose(const std::string& from, const std::string& to, const std::string& subject,
                        const std::string& body, bool send) {
    std::string sender = MailStore_cpp::bareAddress(from);
    const Account* chosen = nullptr;
    for (const auto& a : accounts()) {
        bool matches = text::lowercased(a.name) == sender;
        for (const auto& address : a.addresses) matches = matches || text::lowercased(address) == sender;
        if (matches) {
            accounts_.clear();
            chosen = &account(a.id);
            break;
        }
    }
    if (!chosen) {
        throw ScriptError(
            std::string(MailStore_cpp::mailErrorPrefix) + "No account has the sender address \u201C" + from + "\u201D.",
            -10000);
    }
    const std::string accountID = chosen->id;

    exec("begin immediate");
    try {
        std::optional<Mailbox> box;
        std::vector<std::string> names =
            send ? std::vector<std::string>{"Sent Messages", "Sent", "Sent Items", "Sent Mail"}
                 : std::vector<std::string>{"Drafts"};
        for (const auto& name : names) {
            if (!box) box = mailboxWithPath(accountID, name);
        }
        if (!box) box = createMailbox(accountID, names.front());

        time_t now = std::time(nullptr);
        std::string messageID = "<" + MailStore_cpp::randomHex(12) + "@standin.localhost>";

        auto insert = [&](const std::string& sql, std::initializer_list<std::string> values) {
            MailStore_cpp::Statement st(db(), indexPath(), sql);
            int i = 1;
            for (const auto& v : values) st.bind(i++, v);
            st.step();
            return sqlite3_last_insert_rowid(db());
        };
        int64_t subjectRow = insert("insert into subjects (subject) values (?1)", {subject});
        int64_t senderRow =
            insert("insert into addresses (address, comment) values (?1, '')", {MailStore_cpp::bareAddress(from)});
        int64_t recipientRow =
            insert("insert into addresses (address, comment) values (?1, '')", {MailStore_cpp::bareAddress(to)});
        int64_t summaryRow = insert("insert into summaries (summary) values (?1)", {body});
        int64_t globalRow = insert("insert into message_global_data (message_id_header) values (?1)", {messageID});

        MailStore_cpp::Statement st(
            db(), indexPath(),
            "insert into messages (mailbox, subject, sender, summary, global_message_id, date_received, "
            "date_sent, read, flagged, deleted, unsubscribe_type, conversation_id) "
            "values (?1, ?2, ?3, ?4, ?5, ?6, ?6, 1, 0, 0, 0, 0)");
        st.bind(1, box->rowID).bind(2, subjectRow).bind(3, senderRow).bind(4, summaryRow).bind(5, globalRow);
        st.bind(6, static_cast<int64_t>(now));
        st.step();
        int64_t rowID = sqlite3_last_insert_rowid(db());
        MailStore_cpp::Statement conversation(db(), indexPath(),
                                              "update messages set conversation_id = ?1 where ROWID = ?1");
        conversation.bind(1, rowID);
        conversation.step();
        MailStore_cpp::Statement recipient(db(), indexPath(),
                                           "insert into recipients (message, address) values (?1, ?2)");
        recipient.bind(1, rowID).bind(2, recipientRow);
        recipient.step();

        std::string message = "From: " + MailStore_cpp::headerValue(from) + "\nTo: " + MailStore_cpp::headerValue(to) +
                              "\nSubject: " + MailStore_cpp::headerValue(subject) +
                              "\nDate: " + MailStore_cpp::rfc5322Date(now) + "\nMessage-ID: " + messageID +
                              "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                              "Content-Transfer-Encoding: base64\n\n" +
                              MailStore_cpp::wrapped(text::base64Encode(body));
        // The file before the commit: ended between the two, the store has no
        // row without its file, and the file left without a row is written
        // over by the next message given its id (or, in another mailbox,
        // replaced when that message moves there).
        if (auto folders = mailboxFolders(accountID, *box)) {
            const StoreFolder folder = StoreFolder::make(mailRoot_, accountID, *folders);
            const auto stores = folder.folders();
            const std::string store = stores.empty() ? std::string(MailStore_cpp::newStoreFolder) : stores.front();
            std::string framed = std::to_string(message.size()) + "\n" + message +
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                 "\t<key>flags</key>\n\t<integer>1</integer>\n</dict>\n</plist>\n";
            folder.make(MailStore_cpp::messagesFolders(store, rowID))
                .writeFile(std::to_string(rowID) + ".emlx", framed, 0644);
        }
        exec("commit");
    } catch (...) {
        sqlite3_exec(db(), "rollback", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace standin
