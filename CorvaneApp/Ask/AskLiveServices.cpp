// The Ask window's model over the person's own services: the on-device
// assistant over a mailbox of its own, the local model server on this
// machine, a second mailbox that only counts accounts, the settings file and
// the app's one installer of the local model server.

#include <mutex>

#include "AskModel.hpp"
#include "Mailbox.hpp"
#include "Ollama.hpp"
#include "Platform/FileManager.hpp"
#include "Speech/SpeechPlatform.hpp"

namespace corvane::app {

namespace {
namespace AskLiveServices_cpp {

// Plain forwarding to a LocalAssistant that this object owns together with its mailbox. Nothing
// here locks, so the order of asks and resets comes from AskModel's queue of runs.
class LiveAssistant final : public AskAssistant {
public:
    // The settings are read once, at construction. A later updateConfig() does not rebuild this
    // mailbox.
    LiveAssistant() : mailbox_(Config::load()), assistant_(mailbox_) {}

    void ask(const std::string& question, const Ollama::Model& model, const std::function<void(const Event&)>& onEvent,
             CancelToken* cancel) override {
        assistant_.ask(question, model, onEvent, cancel);
    }
    void reset() override { assistant_.reset(); }
    std::string undoLast() override { return assistant_.undoLast(); }
    void setConfirmation(LocalAssistant::Confirm confirm) override { assistant_.setConfirmation(std::move(confirm)); }

private:
    // Must stay declared before assistant_: members are built in declaration order, and assistant_
    // is constructed from this one.
    Mailbox mailbox_;
    LocalAssistant assistant_;
};

class LiveServices final : public AskServices {
public:
    explicit LiveServices(std::string serverURL) : client_(std::move(serverURL)), accountsMailbox_(Config::load()) {}

    bool isServerRunning() override { return client_.isRunning(); }
    std::vector<Ollama::Model> localModels() override { return client_.localModels(); }
    void pull(const std::string& name, const std::function<void(int64_t, int64_t)>& progress) override {
        client_.pull(name, progress);
    }
    bool serverInstalled() override {
        const auto& files = platform::FileManager::defaultManager();
        // Either form is enough. The command-line tool is looked for only when the application was
        // not found.
        return OllamaInstaller::installedApp(files).has_value() || OllamaInstaller::commandLineTool(files).has_value();
    }
    int countAccounts() override { return int(accountsMailbox_.accounts(false).size()); }
    // No copy is kept here, so a check that follows a model choice asks Config again for the
    // preferred model.
    Config loadConfig() override { return Config::load(); }
    void updateConfig(const std::function<void(Config&)>& change) override { Config::update(change); }

private:
    const Ollama::Client client_;
    // Apart from LiveAssistant's mailbox because check() counts accounts on a worker without
    // waiting for a running question, so the two can be in use at the same time.
    Mailbox accountsMailbox_;
};

// Adapts the core's installer to the window's interface and shares its ownership. Several adapters
// over one installer still have one phase callback between them: setOnPhase() goes straight
// through to it.
class CoreInstaller final : public ServerInstaller {
public:
    explicit CoreInstaller(std::shared_ptr<OllamaInstaller> installer) : installer_(std::move(installer)) {}
    Phase phase() const override { return installer_->phase(); }
    void setOnPhase(std::function<void(const Phase&)> onPhase) override { installer_->setOnPhase(std::move(onPhase)); }
    void setUpAndWait(std::function<void()> done) override { installer_->setUpAndWait(std::move(done)); }
    void cancel() override { installer_->cancel(); }

private:
    std::shared_ptr<OllamaInstaller> installer_;
};

}  // namespace AskLiveServices_cpp
}  // namespace

std::shared_ptr<ServerInstaller> makeServerInstaller(std::shared_ptr<OllamaInstaller> installer) {
    return std::make_shared<AskLiveServices_cpp::CoreInstaller>(std::move(installer));
}

std::shared_ptr<AskServices> makeLiveAskServices(std::string serverURL) {
    return std::make_shared<AskLiveServices_cpp::LiveServices>(std::move(serverURL));
}

AskModel::Environment AskModel::Environment::live(std::shared_ptr<Scheduler> scheduler) {
    Environment env;
    env.assistant = std::make_shared<AskLiveServices_cpp::LiveAssistant>();
    env.services = makeLiveAskServices();
    // The assistant and services above are new for each environment, but this wraps the shared
    // installer, so the model constructed last receives its phases.
    env.installer = makeServerInstaller(OllamaInstaller::shared());
    env.scheduler = std::move(scheduler);
    env.clock = Clock::system();
    env.locale = personLocale();
    return env;
}

}  // namespace corvane::app
