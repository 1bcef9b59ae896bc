/*
 * Puts the app's core services behind the one interface the model calls, mostly by forwarding each
 * call to the mailbox, the mail index, the connectors or a model server client. The calls share
 * one cancel token, ending_, which is handed to those that accept it, so a single end() reaches
 * work running on several threads. The self-test takes a clock rather than that token, so a
 * wrapping clock turns the end of the app into an expired time limit. The mailbox keeps its own
 * copy of the settings, so writing them and reloading the mailbox are two separate steps.
 */
#include "AppServices.hpp"

#include "MCPStdioProbe.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "OllamaInstaller.hpp"
#include "Platform/FileManager.hpp"

namespace corvane::app {

LiveAppServices::LiveAppServices()
    : index_(std::make_unique<MailIndex>()), mailbox_(std::make_unique<Mailbox>(Config::load())) {}

// Defined here because the header only forward-declares Mailbox, and unique_ptr needs the complete
// type to delete it.
LiveAppServices::~LiveAppServices() = default;

Config LiveAppServices::loadConfig() { return Config::load(); }
// Changes the file only. The digest and the other mailbox calls keep the old settings until
// reloadMailboxConfig() runs.
Config LiveAppServices::updateConfig(const std::function<void(Config&)>& change) { return Config::update(change); }

void LiveAppServices::checkMailIndex() { index_->check(); }
std::vector<MailAccount> LiveAppServices::listAccounts() { return MailScripting::listAccounts(&ending_); }
void LiveAppServices::revealMessage(const std::string& accountID, int64_t messageID) {
    MailScripting::reveal(accountID, messageID);
}

void LiveAppServices::reloadMailboxConfig() { mailbox_->reloadConfig(); }
Digest LiveAppServices::digest() { return mailbox_->digest(&ending_); }
std::vector<BulkSender> LiveAppServices::bulkSenders(int64_t days, int64_t limit) {
    return mailbox_->bulkSenders(days, limit);
}
TriageStore::Receipt LiveAppServices::triageReceipt() { return mailbox_->triageReceipt(); }
void LiveAppServices::clearTriage() { mailbox_->clearTriage(); }
std::vector<AttachmentHit> LiveAppServices::findAttachments(const std::string& query, int64_t days, int64_t limit) {
    return mailbox_->findAttachments(query, std::nullopt, days, limit);
}
UnsubscribeTarget LiveAppServices::unsubscribeTarget(const std::string& accountID, int64_t messageID) {
    return mailbox_->unsubscribeTarget(accountID, messageID);
}
Approval::Decision LiveAppServices::requestSend(const std::string& from, const std::string& to,
                                                const std::string& subject, const std::string& body,
                                                Approval::Sending what) {
    return mailbox_->requestSend(from, to, subject, body, &ending_, what);
}

// A client made for each call leaves concurrent workers nothing to share but the cancel token.
bool LiveAppServices::localModelServerRunning() { return Ollama::Client().isRunning(&ending_); }
std::vector<Ollama::Model> LiveAppServices::localModels() { return Ollama::Client().localModels(&ending_); }
bool LiveAppServices::localModelAppInstalled() {
    return OllamaInstaller::serverInstalled(platform::FileManager::defaultManager(), platform::serverSetup());
}

bool LiveAppServices::isConnected(Assistant assistant, const Path& helper) {
    return Connectors::isConnected(assistant, helper);
}

// wait() holds the worker until the lookup is over, because refresh() looks for the installed
// assistants next.
void LiveAppServices::resolveLoginShellPaths() { Connectors::resolveLoginShellPaths().wait(); }
bool LiveAppServices::isInstalled(Assistant assistant) { return Connectors::isInstalled(assistant); }
bool LiveAppServices::codexNeedsCLI() { return Connectors::codexNeedsCLIButOnlyAppFound(); }
void LiveAppServices::connectClaudeDesktop(const Path& helper) { Connectors::connectClaudeDesktop(helper, &ending_); }
void LiveAppServices::connectGemini(const Path& helper) { Connectors::connectGemini(helper, &ending_); }
std::string LiveAppServices::connectClaudeCode(const Path& helper) { return Connectors::connectClaudeCode(helper); }
std::string LiveAppServices::connectCodex(const Path& helper) { return Connectors::connectCodex(helper); }
std::string LiveAppServices::cursorDeepLink(const Path& helper) { return Connectors::cursorDeepLink(helper); }

namespace {
namespace AppServices_cpp {

// A clock whose waits are over as soon as the app ends: the time they wait
// for has passed, as far as the waiter can tell, so a time limit ends its
// work at once. Otherwise the clock it stands for.
class EndingClock final : public Clock {
public:
    EndingClock(std::shared_ptr<Clock> clock, CancelToken& ending) : clock_(std::move(clock)), ending_(ending) {}
    std::chrono::system_clock::time_point now() const override { return clock_->now(); }
    std::chrono::nanoseconds uptime() const override { return clock_->uptime(); }
    // Waits on a token of its own that either the app's end or the caller's cancel trips, since
    // the inner clock accepts just one.
    bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel) override {
        // Shared with the callbacks, which may still run as this returns.
        auto either = std::make_shared<CancelToken>();
        const size_t endingID = ending_.onCancel([either] { either->cancel(); });
        // The 0 is a placeholder that is never passed on: the removal below is guarded by the same
        // null test.
        const size_t cancelID = cancel ? cancel->onCancel([either] { either->cancel(); }) : 0;
        const bool slept = clock_->sleepFor(d, either.get());
        ending_.removeCallback(endingID);
        if (cancel) cancel->removeCallback(cancelID);
        // The app's end wins over the inner result, even if the caller cancelled too. If end()
        // cuts a 10 s wait short after 2 s, this returns true as though all 10 had passed, while
        // now() and uptime() still show 2.
        if (ending_.isCancelled()) return true;
        return slept;
    }

private:
    std::shared_ptr<Clock> clock_;
    // A reference, so the services object must outlive every copy of the pointer to this clock.
    CancelToken& ending_;
};

}  // namespace AppServices_cpp
}  // namespace

int64_t LiveAppServices::probeAccountCount(const Path& helper) {
    MCPStdioProbe::Options options;
    std::shared_ptr<Clock> clock;
    {
        // The lock covers just the pointer copy, so setProbeClock() need not wait for a running
        // self-test. That test keeps its clock alive through the copy, and a replacement counts
        // from the next one.
        const std::lock_guard hold(probeClockMutex_);
        clock = probeClock_;
    }
    options.clock = std::make_shared<AppServices_cpp::EndingClock>(clock ? clock : Clock::system(), ending_);
    return MCPStdioProbe::runSync(helper, options);
}

// Nothing here resets the token, so later calls that receive it find it already cancelled.
void LiveAppServices::end() { ending_.cancel(); }

void LiveAppServices::setProbeClock(std::shared_ptr<Clock> clock) {
    const std::lock_guard hold(probeClockMutex_);
    probeClock_ = std::move(clock);
}

}  // namespace corvane::app
