#pragma once
// Mailbox: the one service through which every front end reaches the person's
// mail. Reads go to Mail's local store (the Envelope Index and the message
// files); the accounts come from Mail.app and are cached for ten minutes; every
// change is made by Mail.app through MailScripting, and a send only after the
// person approved it.
//
// A Mailbox is shared by many threads. A mutex guards one step on its state (the
// settings and the account cache) and is never held while a script, the send
// dialog, an index query or a file read runs, so one caller waiting on Mail.app
// never holds up another.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Approval.hpp"
#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Config.hpp"
#include "Digest.hpp"
#include "Error.hpp"
#include "Json.hpp"
#include "MailActions.hpp"
#include "MailIndex.hpp"
#include "MailRecords.hpp"
#include "Mutex.hpp"
#include "Triage.hpp"
#include "Unsubscribe.hpp"

namespace corvane {

namespace Kestrel {
struct Session;  // Triager.hpp
}

class Mailbox : public MailActing {
public:
    // The most characters (grapheme clusters) of a body that message returns.
    static constexpr size_t bodyLimit = 20000;
    // How long a listing of Mail's accounts is used before it is asked again.
    static constexpr std::chrono::seconds accountsCacheLifetime{600};

    // One message as the tools and views show it.
    struct Message {
        std::string account;  // the account's primary address
        int64_t id = 0;
        std::string from;
        std::optional<std::string> fromAddress;
        std::vector<std::string> to;
        std::string subject;
        std::optional<Timestamp> date;
        std::optional<std::string> messageID;
        std::string body;  // at most bodyLimit characters
        bool truncated = false;
        bool read = true;

        bool operator==(const Message&) const = default;

        // Absent optional fields are left out.
        json::Json toJson() const;
        // Throws json::DecodeError.
        static Message fromJson(const json::Json& value);
    };

    class Failure : public Error {
    public:
        enum class Case { unknownAccount, notFound };

        // The address exactly as the caller gave it.
        static Failure unknownAccount(std::string address) { return Failure(Case::unknownAccount, std::move(address)); }
        static Failure notFound() { return Failure(Case::notFound, {}); }

        Case failureCase() const { return case_; }
        const std::string& address() const { return address_; }
        std::string description() const override;
        // unknownAccount names the program that keeps the accounts: Mail.app
        // on a Mac, the Mail stand-in elsewhere.
        std::string description(platform::Desktop desktop) const;

        bool operator==(const Failure& other) const { return case_ == other.case_ && address_ == other.address_; }

    private:
        Failure(Case c, std::string address) : case_(c), address_(std::move(address)) {}
        Case case_;
        std::string address_;
    };

    // One inbox row with the account that holds it.
    struct InboxEntry {
        MailAccount account;
        IndexedMessage message;
        bool operator==(const InboxEntry&) const = default;
    };

    // The person's store and settings file, and the system clock, unless told
    // otherwise (tests, tools). Does no input or output: the settings file, the
    // database and Mail.app are first touched by an operation. clock serves the
    // account cache and the index's day windows; the send dialog's watchdog
    // sleeps on watchdogClock.
    explicit Mailbox(Config config, std::filesystem::path settingsPath = Config::path(),
                     std::optional<MailIndex::Location> store = std::nullopt, std::shared_ptr<Clock> clock = nullptr,
                     std::shared_ptr<Clock> watchdogClock = nullptr);
    ~Mailbox() override;
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // The settings as last loaded.
    Config config() const EXCLUDES(mutex_);
    // Loads the settings file again; never fails.
    void reloadConfig() EXCLUDES(mutex_);

    const std::filesystem::path& settingsPath() const { return settingsPath_; }
    MailIndex& index() { return *index_; }
    const std::shared_ptr<Clock>& clock() const { return clock_; }

    // The enabled accounts Mail.app lists, in its order, without those whose
    // addresses the settings hide. The settings are read again at every call;
    // the listing comes from the cache while it is younger than ten minutes,
    // unless force is set. Fails with MailScriptingError or the system's error
    // when Mail.app cannot be asked, or the listing was withdrawn by cancelling
    // the token; the cache then stays as it was.
    std::vector<MailAccount> accounts(bool force = false, CancelToken* cancel = nullptr) EXCLUDES(mutex_);
    // The visible account with that address (any letter case), else with that
    // name (any letter case) or id (exact). Throws Failure::unknownAccount.
    MailAccount account(const std::string& address);

    // The newest inbox messages of the account the address names, or of every
    // visible account, newest first and at most limit of them; without their
    // Message-ID headers (messageID), which no inbox list shows.
    std::vector<InboxEntry> inbox(const std::optional<std::string>& address, int64_t days, int64_t limit);
    // One message of that account, its body cut at bodyLimit characters.
    // Throws Failure::notFound when the id is unknown, lies in another account
    // or has no readable file.
    Message message(const std::string& address, int64_t id);

    // Changes to one inbox message, made by Mail.app.
    void markRead(const std::string& address, int64_t id, bool read);
    void flag(const std::string& address, int64_t id, bool flagged);
    // Moves into the account's mailbox of that name, which Mail.app makes when missing.
    void move(const std::string& address, int64_t id, const std::string& toMailbox);

    // The ids that lie in a visible account's inbox, in the order given, with
    // their state before any action.
    std::vector<ActionTarget> actionTargets(const std::vector<int64_t>& ids) override;
    UndoEntry apply(MailAction action, const ActionTarget& target) override;
    void revert(const UndoEntry& entry) override;

    // A draft in Mail.app from the account that from names, sent from its
    // primary address.
    void saveDraft(const std::string& from, const std::string& to, const std::string& subject, const std::string& body);
    // Shows the message to the person and sends it, saves it as a draft or does
    // nothing, as they decide. Cancelling the token while the dialog waits takes
    // it down and nothing is sent. The dialog's title names what is sent.
    Approval::Decision requestSend(const std::string& from, const std::string& to, const std::string& subject,
                                   const std::string& body, CancelToken* cancel = nullptr,
                                   Approval::Sending what = Approval::Sending::reply);

    // ------------------------------------------------------------------------
    // Digest, waiting lists and triage (MailboxDigest.cpp). Every list keeps only
    // the rows of visible accounts; the ranking runs outside the mailbox's lock.

    // The most messages one triage inbox scan ranks.
    static constexpr int64_t triageInboxMaximum = 1000;

    // Where the ranked operations keep their decisions and whom they ask. Unset
    // fields take the person's own: triage.json in the settings folder, the
    // Kestrel service, the local model server on this Mac and the system clock
    // for the ranker's deadlines. Set before the mailbox is shared.
    struct TriageSetup {
        std::optional<std::filesystem::path> storePath;
        std::shared_ptr<const Kestrel::Session> kestrel;
        std::optional<std::string> localModelServer;
        std::shared_ptr<Clock> rankClock;
    };
    TriageSetup triageSetup;

    // The three index reads of digest().
    enum class DigestRead { waitingOnYou, waitingOnThem, bulkSenders };
    // Called on a digest read's own thread as it begins, just before its query;
    // what it throws fails that read. Lets tests see which reads ran and fail
    // one; set before the mailbox is shared.
    std::function<void(DigestRead)> digestReadBegins;

    // Sent mail nobody answered, in the index's order (newest first).
    std::vector<ThreadItem> waitingOnThem(int64_t days, int64_t minAge, int64_t limit);
    // Senders with an unsubscribe header, most frequent first: the first
    // limit (1 to 500) rows of the index, then those of visible accounts.
    std::vector<BulkSender> bulkSenders(int64_t days, int64_t limit);
    // Where an opt-out from one message of that account would go; none when
    // nothing usable is found. Throws Failure::unknownAccount.
    UnsubscribeTarget unsubscribeTarget(const std::string& accountID, int64_t messageID);
    // Attachments by name and/or sender, newest first.
    std::vector<AttachmentHit> findAttachments(const std::optional<std::string>& query,
                                               const std::optional<std::string>& sender, int64_t days, int64_t limit);
    // The three ranked operations hand cancel to the ranker: once it is
    // cancelled, the ranker sends no further Kestrel request, starts no further
    // local-model call and stores nothing it had not decided; the rows still
    // come back, those it had not decided with their skip reasons.

    // Both waiting lists and the bulk-sender count; the three reads run together.
    Digest digest(CancelToken* cancel = nullptr);
    // Unanswered inbox mail that is not bulk mail, ranked.
    std::vector<ThreadItem> waitingOnYou(int64_t days, int64_t limit, CancelToken* cancel = nullptr);
    // The newest inbox messages of the visible accounts (1 to
    // triageInboxMaximum of them), ranked, with progress from the ranker.
    // notKept, when given, receives why the decisions could not be kept (the
    // decision store's sentence, its rows then say notKept), or none.
    std::vector<ThreadItem> triageInbox(int64_t limit, const RankProgress& progress, CancelToken* cancel = nullptr,
                                        std::optional<std::string>* notKept = nullptr);
    // The rows that scan hands to the ranker, newest first.
    std::vector<WaitingRow> triageInboxRows(int64_t limit);
    // What was sent to Kestrel. Never fails.
    TriageReceipt triageReceipt();
    // Forgets every stored decision, attempt and lease, in both programs.
    void clearTriage();

private:
    struct CachedAccounts {
        std::chrono::system_clock::time_point at;
        std::vector<MailAccount> accounts;
    };
    // A snippet of the last triage scan and its redaction, by message id.
    struct RedactedSnippet {
        std::string snippet;
        std::string redacted;
    };

    const std::filesystem::path settingsPath_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<Clock> watchdogClock_;
    const std::unique_ptr<MailIndex> index_;

    // The settings file, read again only once it changed.
    ConfigReader settings_;

    mutable Mutex mutex_;
    Config config_ GUARDED_BY(mutex_);
    std::optional<CachedAccounts> accountsCache_ GUARDED_BY(mutex_);
    std::map<int64_t, RedactedSnippet> redactedSnippets_ GUARDED_BY(mutex_);
};

}  // namespace corvane
