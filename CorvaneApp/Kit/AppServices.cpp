/*
 * Puts the app's requests through to the parts that carry them out, mostly one call each with the
 * arguments passed on as they came. The mail index and the mailbox are built with the object and
 * kept for its life, while configuration, mail scripting, connectors and the local model client
 * are reached afresh on each call. The one piece of state handled here is the probe's clock, which
 * setProbeClock() stores and probeAccountCount() picks up, both under the same mutex.
 */
#include "AppServices.hpp"

#include "MCPStdioProbe.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "OllamaInstaller.hpp"
#include "Platform/FileManager.hpp"

namespace corvane::app {

// The mailbox starts from the configuration as it is at this moment. updateConfig() does not
// itself tell the mailbox about a change; reloadMailboxConfig() is the call that does.
LiveAppServices::LiveAppServices()
    : index_(std::make_unique<MailIndex>()), mailbox_(std::make_unique<Mailbox>(Config::load())) {}

// Defined here, where the includes above make MailIndex and Mailbox complete types, which a
// unique_ptr needs to delete them.
LiveAppServices::~LiveAppServices() = default;

Config LiveAppServices::loadConfig() { return Config::load(); }
Config LiveAppServices::updateConfig(const std::function<void(Config&)>& change) { return Config::update(change); }

void LiveAppServices::checkMailIndex() { index_->check(); }
std::vector<MailAccount> LiveAppServices::listAccounts() { return MailScripting::listAccounts(); }
void LiveAppServices::revealMessage(const std::string& accountID, int64_t messageID) {
    MailScripting::reveal(accountID, messageID);
}

void LiveAppServices::reloadMailboxConfig() { mailbox_->reloadConfig(); }
Digest LiveAppServices::digest() { return mailbox_->digest(); }
std::vector<BulkSender> LiveAppServices::bulkSenders(int64_t days, int64_t limit) {
    return mailbox_->bulkSenders(days, limit);
}
TriageStore::Receipt LiveAppServices::triageReceipt() { return mailbox_->triageReceipt(); }
void LiveAppServices::clearTriage() { mailbox_->clearTriage(); }
std::vector<AttachmentHit> LiveAppServices::findAttachments(const std::string& query, int64_t days, int64_t limit) {
    // The second argument is left unset on every call, because this method takes nothing from its
    // caller to fill it.
    return mailbox_->findAttachments(query, std::nullopt, days, limit);
}
UnsubscribeTarget LiveAppServices::unsubscribeTarget(const std::string& accountID, int64_t messageID) {
    return mailbox_->unsubscribeTarget(accountID, messageID);
}
Approval::Decision LiveAppServices::requestSend(const std::string& from, const std::string& to,
                                                const std::string& subject, const std::string& body) {
    return mailbox_->requestSend(from, to, subject, body);
}

bool LiveAppServices::localModelServerRunning() { return Ollama::Client().isRunning(); }
std::vector<Ollama::Model> LiveAppServices::localModels() { return Ollama::Client().localModels(); }
bool LiveAppServices::localModelAppInstalled() {
    return OllamaInstaller::serverInstalled(platform::FileManager::defaultManager(), platform::serverSetup());
}

bool LiveAppServices::isConnected(Assistant assistant, const Path& helper) {
    return Connectors::isConnected(assistant, helper);
}

// Blocks the calling thread until the work it starts has finished, so call it where a wait is
// acceptable.
void LiveAppServices::resolveLoginShellPaths() { Connectors::resolveLoginShellPaths().wait(); }
bool LiveAppServices::isInstalled(Assistant assistant) { return Connectors::isInstalled(assistant); }
bool LiveAppServices::codexNeedsCLI() { return Connectors::codexNeedsCLIButOnlyAppFound(); }
void LiveAppServices::connectClaudeDesktop(const Path& helper) { Connectors::connectClaudeDesktop(helper); }
void LiveAppServices::connectGemini(const Path& helper) { Connectors::connectGemini(helper); }
std::string LiveAppServices::connectClaudeCode(const Path& helper) { return Connectors::connectClaudeCode(helper); }
std::string LiveAppServices::connectCodex(const Path& helper) { return Connectors::connectCodex(helper); }
std::string LiveAppServices::cursorDeepLink(const Path& helper) { return Connectors::cursorDeepLink(helper); }

int64_t LiveAppServices::probeAccountCount(const Path& helper) {
    MCPStdioProbe::Options options;
    {
        // The lock covers just the copy of the pointer. The probe then runs unlocked, so
        // setProbeClock() need not wait for it, and the copy keeps this probe's clock alive even
        // if another is set meanwhile.
        const std::lock_guard hold(probeClockMutex_);
        options.clock = probeClock_;
    }
    return MCPStdioProbe::runSync(helper, options);
}

void LiveAppServices::setProbeClock(std::shared_ptr<Clock> clock) {
    const std::lock_guard hold(probeClockMutex_);
    probeClock_ = std::move(clock);
}

}  // namespace corvane::app
