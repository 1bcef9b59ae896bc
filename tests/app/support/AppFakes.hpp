#pragma once
// Stand-ins for what the app model reaches outside itself: the core services
// (as plain values and functions a test sets), the preferences, the desktop,
// the launcher and the log (which record what they were asked).
//
//   AppHarness h;                                   // every service answers "all fine"
//   h.services->listAccountsFn = [] () -> std::vector<MailAccount> {
//       throw MailScriptingError::notAuthorized(); };
//   auto model = h.makeModel();
//   auto task = model->refresh();
//   h.scheduler->runUntilIdle();
//   EXPECT_EQ(model->mailAutomation().kind, AppModel::Check::Kind::blocked);

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ManualScheduler.hpp"
#include "State/AppModel.hpp"

namespace corvane::app::test {

class FakeAppServices final : public AppServices {
public:
    // Settings: a value in memory, or the real config.json at settingsFile
    // when set; saveError makes updates throw it, changing nothing.
    Config stored;
    std::optional<std::filesystem::path> settingsFile;
    std::optional<std::string> saveError;
    int saves = 0;

    std::function<void()> checkMailIndexFn = [] {};
    std::function<std::vector<MailAccount>()> listAccountsFn = [] { return std::vector<MailAccount>{}; };
    std::function<void(const std::string&, int64_t)> revealFn = [](const std::string&, int64_t) {};
    std::function<Digest()> digestFn = [] { return Digest{}; };
    std::function<std::vector<BulkSender>(int64_t, int64_t)> bulkSendersFn = [](int64_t, int64_t) {
        return std::vector<BulkSender>{};
    };
    std::function<TriageStore::Receipt()> receiptFn = [] { return TriageStore::Receipt{}; };
    std::function<void()> clearTriageFn = [] {};
    std::function<std::vector<AttachmentHit>(const std::string&, int64_t, int64_t)> findAttachmentsFn =
        [](const std::string&, int64_t, int64_t) { return std::vector<AttachmentHit>{}; };
    std::function<UnsubscribeTarget(const std::string&, int64_t)> unsubscribeTargetFn =
        [](const std::string&, int64_t) { return UnsubscribeTarget{}; };
    // The send dialog's answer; calls records "requestSend from|to|subject|body".
    std::function<Approval::Decision(const std::string&, const std::string&, const std::string&, const std::string&)>
        requestSendFn = [](const std::string&, const std::string&, const std::string&, const std::string&) {
            return Approval::Decision::cancelled;
        };
    std::function<bool()> serverRunningFn = [] { return false; };
    std::function<std::vector<Ollama::Model>()> localModelsFn = [] { return std::vector<Ollama::Model>{}; };
    bool appInstalled = false;
    // The real connectors (over whatever locations the test gave them) in
    // place of the fields below.
    bool realConnectors = false;
    std::set<Assistant> connectedAssistants;
    std::set<Assistant> installedAssistants;
    bool codexNeedsCLIValue = false;
    std::function<void(Assistant)> connectFileFn = [](Assistant) {};
    std::function<std::string(Assistant)> connectProgramFn = [](Assistant) { return std::string(); };
    std::function<int64_t(const Path&)> probeFn = [](const Path&) -> int64_t { return 2; };

    // What was asked, in order: "checkMailIndex", "listAccounts", "digest",
    // "bulkSenders 30 50", "isConnected Claude Desktop", ...
    std::vector<std::string> calls;
    int calls_of(const std::string& name) const;

    Config loadConfig() override;
    Config updateConfig(const std::function<void(Config&)>& change) override;
    void checkMailIndex() override;
    std::vector<MailAccount> listAccounts() override;
    void revealMessage(const std::string& accountID, int64_t messageID) override;
    void reloadMailboxConfig() override;
    Digest digest() override;
    std::vector<BulkSender> bulkSenders(int64_t days, int64_t limit) override;
    TriageStore::Receipt triageReceipt() override;
    void clearTriage() override;
    std::vector<AttachmentHit> findAttachments(const std::string& query, int64_t days, int64_t limit) override;
    UnsubscribeTarget unsubscribeTarget(const std::string& accountID, int64_t messageID) override;
    Approval::Decision requestSend(const std::string& from, const std::string& to, const std::string& subject,
                                   const std::string& body, Approval::Sending what) override;
    bool localModelServerRunning() override;
    std::vector<Ollama::Model> localModels() override;
    bool localModelAppInstalled() override;
    bool isConnected(Assistant assistant, const Path& helper) override;
    void resolveLoginShellPaths() override;
    bool isInstalled(Assistant assistant) override;
    bool codexNeedsCLI() override;
    void connectClaudeDesktop(const Path& helper) override;
    void connectGemini(const Path& helper) override;
    std::string connectClaudeCode(const Path& helper) override;
    std::string connectCodex(const Path& helper) override;
    std::string cursorDeepLink(const Path& helper) override;
    int64_t probeAccountCount(const Path& helper) override;
};

class MemoryUserDefaults final : public UserDefaults {
public:
    std::map<std::string, bool> bools;
    std::map<std::string, std::string> strings;
    std::optional<bool> boolValue(const std::string& key) const override;
    std::optional<std::string> stringValue(const std::string& key) const override;
    void setBool(const std::string& key, bool value) override { bools[key] = value; }
    void setString(const std::string& key, const std::string& value) override { strings[key] = value; }
    void remove(const std::string& key) override;
};

class RecordingWorkspace final : public Workspace {
public:
    bool refusesURLs = false;     // openURL records the URL and answers false
    bool refusesReveals = false;  // revealInFileManager records the item and answers false
    std::vector<std::string> opened;
    std::vector<std::filesystem::path> revealed;
    std::map<std::string, std::string> urlHandlers;  // scheme ("cursor") -> application
    std::vector<std::string> launched;
    bool openURL(const std::string& url) override;
    std::optional<std::string> applicationForURL(const std::string& url) override;
    std::optional<std::string> applicationForIdentifier(const std::string& identifier) override;
    bool launchApplication(const std::string& application) override;
    bool revealInFileManager(const std::filesystem::path& item) override;
};

class RecordingLauncher final : public Launcher {
public:
    std::optional<std::string> failure;  // set to make every start fail
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
    std::optional<std::string> startDetached(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments) override;
};

class RecordingLog final : public AppLog {
public:
    std::vector<std::string> lines;  // "notice: text" or "error: text"
    void write(Level level, std::string_view text) override;
};

// Everything a model needs, as stand-ins, with the model's own helper and
// bundle paths.
struct AppHarness {
    std::shared_ptr<FakeAppServices> services = std::make_shared<FakeAppServices>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    int terminations = 0;

    // Runs what dropped models left queued (their loops ending), so nothing
    // is left waiting when the test ends.
    ~AppHarness() { scheduler->runUntilIdle(); }

    AppModel::Environment environment();
    std::unique_ptr<AppModel> makeModel();
};

// A Mail account as Mail.app lists it.
MailAccount account(std::string id, std::string address, bool enabled = true);
// An inbox row waiting on the person.
ThreadItem waitingItem(int64_t id, std::string subject);
// A digest with n rows waiting on the person.
Digest digestWaiting(size_t n);

// Counts a Qt signal's emissions.
class SignalCounter {
public:
    template <typename Object, typename Signal>
    SignalCounter(Object* object, Signal signal) {
        QObject::connect(object, signal, &context_, [this] { ++count; });
    }
    int count = 0;

private:
    QObject context_;
};

}  // namespace corvane::app::test
