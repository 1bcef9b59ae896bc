#pragma once
// The stand-in's Mail.app: it acts on the mail store under the home folder as
// Mail would, writing the Envelope Index and the message files.
//
//   <home>/Library/Mail/V10/MailData/Envelope Index        the SQLite index
//   <home>/Library/Mail/V10/<account>/<name>.mbox/...      the message files
//   <home>/Library/Mail/V10/MailData/Accounts.standin.json Mail's accounts: a JSON
//       array of {"id": text, "name": text, "enabled": bool, "addresses": [text]}
//
// The mailboxes' folders are walked and made as the store's readers reach
// them (StoreFolder.hpp): a link is followed only while it stays inside the
// mail folder, a link out of it or a file where a mailbox's folder belongs is
// refused, and nothing outside the store is written.
//
// Each change leaves the store readable if the stand-in is ended between two
// of its steps; MAIL_STANDIN_END_AFTER, naming a step ("mailbox folder made",
// "old mailbox listed", "message file linked", "message row changed"), ends it
// there at once, as a kill would, for tests to look at what is left. For tests
// that change the store at such a moment, MAIL_STANDIN_RUN_AFTER names a step
// after which the shell command MAIL_STANDIN_RUN is run to its end.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace standin {

// An error as Mail reports it to a script: a sentence and an error number.
class ScriptError : public std::runtime_error {
public:
    ScriptError(const std::string& message, int code) : std::runtime_error(message), code(code) {}
    int code;
};

struct Account {
    std::string id;
    std::string name;
    bool enabled = false;
    std::vector<std::string> addresses;
};

struct Mailbox {
    int64_t rowID = 0;
    std::string url;
    std::string path;  // the decoded path after the account, e.g. "Work/Q1 Reports"
    std::string name;  // its last piece
};

class MailStore {
public:
    explicit MailStore(const std::filesystem::path& home);
    ~MailStore();
    MailStore(const MailStore&) = delete;
    MailStore& operator=(const MailStore&) = delete;

    std::filesystem::path mailRoot() const { return mailRoot_; }
    std::filesystem::path mailData() const { return mailRoot_ / "MailData"; }
    std::filesystem::path indexPath() const { return mailData() / "Envelope Index"; }

    std::vector<Account> accounts() const;
    // The listing script's result: one line per account.
    std::string accountLines() const;

    std::string reveal(const std::string& accountID, int64_t id);
    void setRead(const std::string& accountID, int64_t id, bool read);
    void setFlagged(const std::string& accountID, int64_t id, bool flagged);
    void move(const std::string& accountID, int64_t id, const std::string& mailboxName);
    std::string moveToExisting(const std::string& accountID, int64_t id, const std::vector<std::string>& candidates);
    std::string moveBackToInbox(const std::string& accountID, const std::string& fromMailbox,
                                const std::optional<std::string>& header, int64_t id);
    // Records the message in the account's Sent mailbox (send) or Drafts (save).
    void compose(const std::string& from, const std::string& to, const std::string& subject, const std::string& body,
                 bool send);

private:
    sqlite3* db();
    const Account& account(const std::string& accountID);
    std::vector<Mailbox> mailboxes(const std::string& accountID);
    std::optional<Mailbox> mailboxWithPath(const std::string& accountID, const std::string& path);
    Mailbox inbox(const std::string& accountID);
    // Makes the mailbox's folder, then its row; a path whose pieces cannot
    // all be folders of the store is refused first.
    Mailbox createMailbox(const std::string& accountID, const std::string& path);
    // The message as the template's reference names it: in the account's
    // INBOX, stored there or labelled with it, and not deleted.
    int64_t inboxMessage(const std::string& accountID, int64_t id);
    bool isInMailbox(int64_t id, int64_t mailboxID);
    // Moves the message's row and files inside the transaction the caller has
    // begun, and commits it.
    void moveMessage(const std::string& accountID, int64_t id, const Mailbox& to);
    // The folders of the mailbox below the account's folder, or none when a
    // piece of its path cannot name one.
    std::optional<std::vector<std::string>> mailboxFolders(const std::string& accountID, const Mailbox& box) const;
    void exec(const std::string& sql);

    std::filesystem::path mailRoot_;
    std::vector<Account> accounts_;
    sqlite3* db_ = nullptr;
};

}  // namespace standin
