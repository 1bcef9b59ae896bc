#include "AppFakes.hpp"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace corvane::app::test {

// Compares whole entries, arguments included: "bulkSenders 30 50" is not counted under
// "bulkSenders".
int FakeAppServices::calls_of(const std::string& name) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

Config FakeAppServices::loadConfig() {
    calls.push_back("loadConfig");
    // With a settings file, the value in stored is neither read here nor changed by
    // updateConfig().
    if (settingsFile) return Config::load(*settingsFile, std::chrono::system_clock::now());
    return stored;
}

Config FakeAppServices::updateConfig(const std::function<void(Config&)>& change) {
    calls.push_back("updateConfig");
    // Thrown before the count and before change runs, so a refused save shows in calls but not in
    // saves, and stored keeps its old value.
    if (saveError) throw std::system_error(std::make_error_code(std::errc::permission_denied), *saveError);
    ++saves;
    if (settingsFile) return Config::update(*settingsFile, std::chrono::system_clock::now(), change);
    change(stored);
    return stored;
}

void FakeAppServices::checkMailIndex() {
    calls.push_back("checkMailIndex");
    checkMailIndexFn();
}

std::vector<MailAccount> FakeAppServices::listAccounts() {
    calls.push_back("listAccounts");
    return listAccountsFn();
}

void FakeAppServices::revealMessage(const std::string& accountID, int64_t messageID) {
    // The arguments become part of the entry: account ACC1 and message 5 give "reveal ACC1 5".
    calls.push_back("reveal " + accountID + " " + std::to_string(messageID));
    revealFn(accountID, messageID);
}

void FakeAppServices::reloadMailboxConfig() { calls.push_back("reloadMailboxConfig"); }

Digest FakeAppServices::digest() {
    calls.push_back("digest");
    return digestFn();
}

std::vector<BulkSender> FakeAppServices::bulkSenders(int64_t days, int64_t limit) {
    calls.push_back("bulkSenders " + std::to_string(days) + " " + std::to_string(limit));
    return bulkSendersFn(days, limit);
}

TriageStore::Receipt FakeAppServices::triageReceipt() {
    calls.push_back("triageReceipt");
    return receiptFn();
}

void FakeAppServices::clearTriage() {
    calls.push_back("clearTriage");
    clearTriageFn();
}

std::vector<AttachmentHit> FakeAppServices::findAttachments(const std::string& query, int64_t days, int64_t limit) {
    calls.push_back("findAttachments " + query + " " + std::to_string(days) + " " + std::to_string(limit));
    return findAttachmentsFn(query, days, limit);
}

UnsubscribeTarget FakeAppServices::unsubscribeTarget(const std::string& accountID, int64_t messageID) {
    calls.push_back("unsubscribeTarget " + accountID + " " + std::to_string(messageID));
    return unsubscribeTargetFn(accountID, messageID);
}

// The last argument has no name because it is neither recorded nor passed on; a test cannot tell
// from here which kind of sending was asked for.
Approval::Decision FakeAppServices::requestSend(const std::string& from, const std::string& to,
                                                const std::string& subject, const std::string& body,
                                                Approval::Sending) {
    calls.push_back("requestSend " + from + "|" + to + "|" + subject + "|" + body);
    return requestSendFn(from, to, subject, body);
}

bool FakeAppServices::localModelServerRunning() {
    calls.push_back("localModelServerRunning");
    return serverRunningFn();
}

std::vector<Ollama::Model> FakeAppServices::localModels() {
    calls.push_back("localModels");
    return localModelsFn();
}

// Leaves no entry in calls, and neither do isInstalled(), codexNeedsCLI() and cursorDeepLink(), so
// calls_of() gives 0 for them.
bool FakeAppServices::localModelAppInstalled() { return appInstalled; }

bool FakeAppServices::isConnected(Assistant assistant, const Path& helper) {
    // Recorded under the display name and before the switch, so the entry is the same with real
    // connectors. The helper path is left out.
    calls.push_back("isConnected " + std::string(Connectors::displayName(assistant)));
    if (realConnectors) return Connectors::isConnected(assistant, helper);
    return connectedAssistants.count(assistant) > 0;
}

void FakeAppServices::resolveLoginShellPaths() {
    calls.push_back("resolveLoginShellPaths");
    // Blocks until the lookup has ended, so a test's next step does not race with it.
    if (realConnectors) Connectors::resolveLoginShellPaths().wait();
}

bool FakeAppServices::isInstalled(Assistant assistant) {
    if (realConnectors) return Connectors::isInstalled(assistant);
    return installedAssistants.count(assistant) > 0;
}

bool FakeAppServices::codexNeedsCLI() {
    if (realConnectors) return Connectors::codexNeedsCLIButOnlyAppFound();
    return codexNeedsCLIValue;
}

void FakeAppServices::connectClaudeDesktop(const Path& helper) {
    calls.push_back("connect Claude Desktop");
    if (realConnectors) return Connectors::connectClaudeDesktop(helper);
    // Does not add to connectedAssistants. A test that wants isConnected() to turn true afterwards
    // has to insert the assistant in its own connectFileFn.
    connectFileFn(Assistant::claudeDesktop);
}

void FakeAppServices::connectGemini(const Path& helper) {
    calls.push_back("connect Gemini CLI");
    if (realConnectors) return Connectors::connectGemini(helper);
    connectFileFn(Assistant::gemini);
}

std::string FakeAppServices::connectClaudeCode(const Path& helper) {
    calls.push_back("connect Claude Code");
    if (realConnectors) return Connectors::connectClaudeCode(helper);
    // connectCodex() shares this function, so a test tells the two apart by the argument.
    return connectProgramFn(Assistant::claudeCode);
}

std::string FakeAppServices::connectCodex(const Path& helper) {
    calls.push_back("connect Codex");
    if (realConnectors) return Connectors::connectCodex(helper);
    return connectProgramFn(Assistant::codex);
}

// Uses the real link builder even when realConnectors is false.
std::string FakeAppServices::cursorDeepLink(const Path& helper) { return Connectors::cursorDeepLink(helper); }

int64_t FakeAppServices::probeAccountCount(const Path& helper) {
    calls.push_back("probe");
    return probeFn(helper);
}

std::optional<bool> MemoryUserDefaults::boolValue(const std::string& key) const {
    auto it = bools.find(key);
    // A key never set gives nullopt, while one set to false gives an optional holding false;
    // callers can tell the two apart.
    return it == bools.end() ? std::nullopt : std::optional<bool>(it->second);
}

std::optional<std::string> MemoryUserDefaults::stringValue(const std::string& key) const {
    auto it = strings.find(key);
    return it == strings.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void MemoryUserDefaults::remove(const std::string& key) {
    // setBool() and setString() write to separate maps, so one key can be in both and has to leave
    // both.
    bools.erase(key);
    strings.erase(key);
}

bool RecordingWorkspace::openURL(const std::string& url) {
    opened.push_back(url);
    // Recorded even when refused, so a test can check both that it was asked and how the refusal
    // was handled.
    return !refusesURLs;
}

std::optional<std::string> RecordingWorkspace::applicationForURL(const std::string& url) {
    // Only the part before the first colon is looked up: "cursor:abc" asks urlHandlers for
    // "cursor". Text without a colon has no scheme and so no application.
    auto colon = url.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto it = urlHandlers.find(url.substr(0, colon));
    return it == urlHandlers.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::optional<std::string> RecordingWorkspace::applicationForIdentifier(const std::string&) { return std::nullopt; }

bool RecordingWorkspace::launchApplication(const std::string& application) {
    launched.push_back(application);
    return true;
}

bool RecordingWorkspace::revealInFileManager(const std::filesystem::path& item) {
    revealed.push_back(item);
    return !refusesReveals;
}

std::optional<std::string> RecordingLauncher::startDetached(const std::filesystem::path& program,
                                                            const std::vector<std::string>& arguments) {
    started.emplace_back(program, arguments);
    // The result is the error, not the success: empty means the program started. The attempt is in
    // started either way.
    return failure;
}

void RecordingLog::write(Level level, std::string_view text) {
    // Every level other than error is written as a notice.
    lines.push_back((level == Level::error ? "error: " : "notice: ") + std::string(text));
}

AppModel::Environment AppHarness::environment() {
    AppModel::Environment env;
    env.services = services;
    env.scheduler = scheduler;
    env.defaults = defaults;
    env.workspace = workspace;
    env.launcher = launcher;
    env.log = log;
    env.helper = "/Applications/Corvane.app/Contents/MacOS/corvane-mcp";
    env.bundle = "/Applications/Corvane.app";
    // Holds a plain pointer to the harness, so the harness has to outlive every model made from
    // it.
    env.terminate = [this] { ++terminations; };
    return env;
}

std::unique_ptr<AppModel> AppHarness::makeModel() { return std::make_unique<AppModel>(environment()); }

MailAccount account(std::string id, std::string address, bool enabled) {
    MailAccount a;
    a.id = std::move(id);
    // Copied here, before the address is moved from two lines below; the other way round the name
    // could come out empty.
    a.name = address;
    a.enabled = enabled;
    a.addresses = {std::move(address)};
    return a;
}

ThreadItem waitingItem(int64_t id, std::string subject) {
    ThreadItem item;
    item.messageID = id;
    // All items share this account, so tests tell them apart by message id.
    item.accountID = "ACC1";
    item.subject = std::move(subject);
    item.counterpart = "ann@example.com";
    return item;
}

Digest digestWaiting(size_t n) {
    Digest d;
    // Ids start at 1: n = 2 gives messages 1 and 2 with the same subject, and n = 0 gives an empty
    // list.
    for (size_t i = 0; i < n; ++i) d.waitingOnYou.push_back(waitingItem(static_cast<int64_t>(i + 1), "Subject"));
    return d;
}

}  // namespace corvane::app::test
