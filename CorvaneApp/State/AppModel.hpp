#pragma once
// AppModel: the menu-bar app's one central state. The panel, the welcome
// window, the Ask window's setup pane and the triage inbox window read its
// fields and call its operations; every call the panel makes into the core
// goes through it, and every outcome comes back as a field. Failures never
// escape it: each becomes a blocked check with its sentence, a failed test
// state or lastMessage.
//
// Main thread only. Operations that wait are coroutines: their blocking steps
// run on a worker (through the Scheduler) and they resume on the main thread,
// so while one waits another may run and change fields. They are not
// serialised: two refreshes, or two digest loads, may overlap.
//
// Observation: every field notifies through its own signal, and only when a
// new value differs from the current one; an equal value is stored silently.
// The one exception is connected, which notifies on every insertion made by a
// connection even when the assistant was already in the set.
//
// Lifetime: the app's one model lives for the whole process. A model must
// outlive the operations it started (tests run their scheduler until idle
// before dropping one; the app ends its model and runs its scheduler's work
// out before its objects go); its two loops, the Full Disk Access poll and
// the digest reload, hold it weakly and end once it is gone, cancelled, or a
// sleep of theirs is cut short by the scheduler's end.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AppServices.hpp"
#include "AtomicFile.hpp"
#include "Platform/SystemServices.hpp"
#include "System/AppLog.hpp"
#include "System/AppWorkspace.hpp"
#include "System/Launcher.hpp"
#include "System/Scheduler.hpp"
#include "System/UserDefaults.hpp"

namespace corvane::app {

// The System Settings pane of the Full Disk Access list.
inline constexpr const char* fullDiskAccessSettingsURL =
    "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_AllFiles";

class AppModel : public QObject {
    Q_OBJECT

public:
    using Assistant = Connectors::Assistant;

    // The readiness of one permission or prerequisite.
    struct Check {
        enum class Kind { blocked, unknown, ok };
        Kind kind = Kind::unknown;
        std::string text;  // the reason, for blocked

        static Check blocked(std::string reason) { return {Kind::blocked, std::move(reason)}; }
        static Check unknown() { return {}; }
        static Check ok() { return {Kind::ok, {}}; }
        bool isOK() const { return kind == Kind::ok; }
        bool operator==(const Check&) const = default;
    };

    // The state of the server program's self-test.
    struct TestState {
        enum class Kind { passed, failed, notRun, running };
        Kind kind = Kind::notRun;
        std::string text;  // the sentence, for passed and failed

        static TestState passed(std::string text) { return {Kind::passed, std::move(text)}; }
        static TestState failed(std::string text) { return {Kind::failed, std::move(text)}; }
        static TestState notRun() { return {}; }
        static TestState running() { return {Kind::running, {}}; }
        bool operator==(const TestState&) const = default;
    };

    // Everything the model reaches outside itself.
    struct Environment {
        std::shared_ptr<AppServices> services;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Launcher> launcher;
        std::shared_ptr<AppLog> log;
        // The server program: written into the assistants' settings, compared
        // by the connection checks and started by the self-test.
        std::filesystem::path helper;
        // The app bundle, which the file manager shows and a relaunch starts.
        std::filesystem::path bundle;
        // Ends the app (after a relaunch).
        std::function<void()> terminate;
        // The app's own files found unreadable and set aside since the last
        // call (files::takeSetAside); none when unset. The model says so in
        // lastMessage once, after it reads the settings.
        std::function<std::vector<files::SetAside>()> setAside;
        // How this system lets the app read the mail store: the Mac's Full
        // Disk Access list (the default), or the folders' own permissions.
        platform::MailAccess mailAccess = platform::MailAccess::fullDiskAccess;
        // How this system gets the local model server: downloaded and
        // installed by the app (the default), or installed by the person.
        platform::ServerSetup serverSetup = platform::ServerSetup::downloadsApp;
        // Whether the texts name the Mac's places (the default) or say
        // "this computer".
        platform::Desktop desktop = platform::Desktop::mac;

        // The person's own: the live services, the Qt scheduler, the standard
        // preferences, the desktop, the standard error log, the server program
        // of this app's bundle, and QCoreApplication::quit.
        static Environment live();
    };

    explicit AppModel(Environment environment, QObject* parent = nullptr);
    ~AppModel() override;

    // The app's one model, made with the live environment on first use (on
    // the main thread, after the application object).
    static AppModel& shared();

    // ----- Fields -----
    const Check& fullDiskAccess() const { return fullDiskAccess_; }
    // The Full Disk Access check is blocked because there is no mail store at
    // all, not because the store cannot be read. Set with the check.
    bool mailStoreMissing() const { return mailStoreMissing_; }
    // It is blocked for a cause this user's access does not mend: the index
    // is damaged (or is no file at all), or Mail held it. Set with the check.
    bool mailStoreFault() const { return mailStoreFault_; }
    const Check& mailAutomation() const { return mailAutomation_; }
    const Check& localAI() const { return localAI_; }
    const std::set<Assistant>& connected() const { return connected_; }
    const std::set<Assistant>& installed() const { return installed_; }
    bool codexNeedsCLI() const { return codexNeedsCLI_; }
    const TestState& testState() const { return testState_; }
    bool needsRelaunch() const { return needsRelaunch_; }
    const std::vector<MailAccount>& accounts() const { return accounts_; }
    const std::optional<Digest>& digest() const { return digest_; }
    bool digestLoading() const { return digestLoading_; }
    const std::vector<BulkSender>& bulkSenders() const { return bulkSenders_; }
    const std::vector<AttachmentHit>& attachmentHits() const { return attachmentHits_; }
    bool attachmentSearching() const { return attachmentSearching_; }
    const Config& config() const { return config_; }
    const std::optional<TriageStore::Receipt>& triageReceipt() const { return triageReceipt_; }
    // Why the Full Disk Access step's button opened nothing the last time
    // it was pressed (the settings pane, or the folder in the file manager);
    // none while it opened, or before the next try has answered.
    const std::optional<std::string>& fullDiskAccessOpenFailure() const { return fullDiskAccessOpenFailure_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& lastMessage() const { return lastMessage_; }
    bool showUnsubscribeSheet() const { return showUnsubscribeSheet_; }
    void setShowUnsubscribeSheet(bool shown);
    // A send dialog the app put up (requestSend) waits for the person's
    // answer.
    bool sendDialogOpen() const { return sendDialogOpen_; }
    const Environment& environment() const { return env_; }
    bool isPreview() const { return isPreview_; }
    // A model for previews of the views: onAppear() and scheduleAutoRefresh()
    // then do nothing. The running app never sets it.
    void setPreview(bool preview) { isPreview_ = preview; }

    // Whether the welcome window should be offered; read from the
    // preferences each time.
    bool needsWelcome() const;

    // ----- The app's end -----
    // Stops what the model started: its two loops end, and the services end
    // every blocking call under way (a check, the digest, a script, the send
    // dialog, the self-test) and refuse later ones, so that the operations
    // waiting on them wind down at once. For good.
    void end();

    // ----- Permission and readiness checks -----
    // Restarts the Full Disk Access poll and starts one more refresh. A poll
    // that finds the store readable after a failed check loads the digest
    // (and, where the Mail stand-in acts on the store, checks it again).
    void onAppear();
    // Settings, Full Disk Access, Mail automation, the local model server,
    // the assistants' connections, the login shell, the installed assistants,
    // then the digest and the welcome flag when both permissions are granted.
    Task<> refresh();
    // Lists Mail's accounts, then loads the digest when both permissions
    // are granted. Where the Mail stand-in makes Mail's changes, Mail control
    // is blocked while the last store check failed: it acts on that store.
    Task<> allowMailAutomation();

    // ----- Digest and mail tools -----
    Task<> loadDigest();
    // Reloads the digest every 900 s from now on; each call restarts the period.
    void scheduleAutoRefresh();
    // The attachments whose names hold the query, trimmed of white space; a
    // blank query clears the hits and searches nothing.
    Task<> searchAttachments(const std::string& query);
    // Mail.app shows the message; starts its own task.
    void openMessage(const std::string& accountID, int64_t messageID);
    Task<std::optional<UnsubscribeTarget>> unsubscribeTarget(BulkSender sender);
    // The send dialog, off the main thread (AppServices::requestSend), with
    // sendDialogOpen raised until it has closed; throws the mailbox's failure.
    Task<Approval::Decision> requestSend(std::string from, std::string to, std::string subject, std::string body,
                                         Approval::Sending what);
    // The file manager shows the app's bundle; off the main thread.
    void revealInFinder();
    // The Full Disk Access step's button. On a Mac: the Full Disk Access list
    // in System Settings. Elsewhere: the file manager shows the folder the
    // last check could not read (or the nearest parent of it that exists).
    // What did not open is said in lastMessage and fullDiskAccessOpenFailure.
    void openFullDiskAccess();
    // Opens a link with the desktop's opener, off the main thread; a link
    // that did not open says so in lastMessage.
    void openLink(const std::string& url);
    // Starts a new instance of the app and ends this one; stays, with a
    // message, when the new one cannot be started.
    void relaunch();

    // ----- Remote triage settings -----
    void setTriage(bool enabled);
    // Stores a key the person typed, trimmed of white space and new lines; a
    // blank one is refused at once (false, nothing changes). False also when
    // the file could not be written (lastMessage says why; nothing reloads).
    bool saveTriageKey(const std::string& typed);
    void forgetTriageKey();
    void toggleTriageAccount(const MailAccount& account);
    Task<> clearTriageDecisions();
    // Load, set triageQuestions, save; reloads nothing. On failure the
    // message says why and config stays.
    bool saveTriageQuestions(const Kestrel::Questions& questions);

    // A one-line status sentence of an operation the panel runs itself.
    void reportMessage(std::string message) { setLastMessage(std::move(message)); }

    // ----- Self-test and assistants -----
    // Passes with the number of accounts the server program lists, once the
    // mail store is found readable too; fails with the server's or the
    // store's sentence.
    Task<> runTest();
    Task<> connect(Assistant assistant);
    void getAssistant(Assistant assistant);

    // The sentence a passed self-test shows for n accounts.
    static std::string testPassedText(int64_t accounts);

signals:
    void fullDiskAccessChanged();
    void mailAutomationChanged();
    void localAIChanged();
    void connectedChanged();
    void installedChanged();
    void codexNeedsCLIChanged();
    void testStateChanged();
    void needsRelaunchChanged();
    void accountsChanged();
    void digestChanged();
    void digestLoadingChanged();
    void bulkSendersChanged();
    void attachmentHitsChanged();
    void attachmentSearchingChanged();
    void configChanged();
    void triageReceiptChanged();
    void fullDiskAccessOpenFailureChanged();
    void busyChanged();
    void lastMessageChanged();
    void showUnsubscribeSheetChanged();
    void sendDialogOpenChanged();

private:
    // Raises busy or digestLoading for as long as it lives; counted, so the
    // first of two overlapping operations to end does not lower it.
    class Hold;
    Hold holdBusy();
    Hold holdDigestLoading();
    Hold holdSendDialog();

    void startPollingFullDiskAccess();
    Task<> checkFullDiskAccess();
    Task<> listAccountsStep();
    // The store turned readable after a failed check: the stand-in's check
    // again, and the digest.
    Task<> mailBecameReadable();
    Task<> checkLocalAI();
    // Whether a settings write reloads the digest afterwards.
    enum class Reload { always, afterSaving, never };
    // Changes the settings file (AppServices::updateConfig), then config; a
    // failure leaves config and says why in lastMessage.
    bool writeSettings(const std::function<void(Config&)>& change, Reload reload);
    void reloadDigestLater();

    static Task<> pollLoop(QPointer<AppModel> model, std::shared_ptr<Scheduler> scheduler,
                           std::shared_ptr<CancelToken> token);
    static Task<> autoRefreshLoop(QPointer<AppModel> model, std::shared_ptr<Scheduler> scheduler,
                                  std::shared_ptr<CancelToken> token);
    static Task<> openMessageTask(QPointer<AppModel> model, std::string accountID, int64_t messageID);

    // Setters that notify only on change.
    void setFullDiskAccess(Check value);
    void setMailAutomation(Check value);
    void setLocalAI(Check value);
    void setConnected(std::set<Assistant> value);
    void insertConnected(Assistant assistant);
    void setInstalled(std::set<Assistant> value);
    void setCodexNeedsCLI(bool value);
    void setTestState(TestState value);
    void setNeedsRelaunch(bool value);
    void setAccounts(std::vector<MailAccount> value);
    void setDigest(std::optional<Digest> value);
    void setDigestLoading(bool value);
    void setBulkSenders(std::vector<BulkSender> value);
    void setAttachmentHits(std::vector<AttachmentHit> value);
    void setAttachmentSearching(bool value);
    void setConfig(Config value);
    void setTriageReceipt(std::optional<TriageStore::Receipt> value);
    void setFullDiskAccessOpenFailure(std::optional<std::string> value);
    void setBusy(bool value);
    void setLastMessage(std::optional<std::string> value);
    void setSendDialogOpen(bool value);
    // lastMessage names the files set aside since last asked, if any.
    void tellSetAside();
    // The reads of the mail that say their failure in lastMessage. A failed
    // one says it; the next of its kind that succeeds takes the line back,
    // unless another was said since.
    enum class Read { digest, attachments, unsubscribeTarget };
    void readEnded(Read read, const std::optional<std::string>& failure);

    Environment env_;

    Check fullDiskAccess_;
    Check mailAutomation_;
    Check localAI_;
    std::set<Assistant> connected_;
    std::set<Assistant> installed_;
    bool codexNeedsCLI_ = false;
    TestState testState_;
    bool fdaWasBlocked_ = false;
    // The folder the last failed Full Disk Access check named, if it did.
    std::filesystem::path unreadableFolder_;
    bool mailStoreMissing_ = false;
    bool mailStoreFault_ = false;
    bool needsRelaunch_ = false;
    std::vector<MailAccount> accounts_;
    std::optional<Digest> digest_;
    bool digestLoading_ = false;
    std::vector<BulkSender> bulkSenders_;
    std::vector<AttachmentHit> attachmentHits_;
    bool attachmentSearching_ = false;
    Config config_;
    std::optional<TriageStore::Receipt> triageReceipt_;
    std::optional<std::string> fullDiskAccessOpenFailure_;
    bool busy_ = false;
    std::optional<std::string> lastMessage_;
    std::map<Read, std::string> readFailures_;  // the line each kind of read left in lastMessage
    bool showUnsubscribeSheet_ = false;
    bool sendDialogOpen_ = false;
    bool isPreview_ = false;

    int busyCount_ = 0;
    int digestLoadingCount_ = 0;
    int sendDialogCount_ = 0;
    std::shared_ptr<CancelToken> pollToken_;
    std::shared_ptr<CancelToken> refreshToken_;
};

}  // namespace corvane::app
