/*
 * Keeps the state the app's windows show about mail access, local AI, assistants, the digest and
 * settings, and runs the work that changes it. The work is written as coroutines: a lambda holding
 * its own copy of the services runs in the background, exceptions become sentences, and the result
 * goes through a setter that signals observers only on a change. A QPointer is checked after a
 * wait before the model is touched again, because the model may be gone by then. Two detached
 * loops, one waiting for mail access and one reloading the digest, run until their token is
 * cancelled or the model goes. The order in refresh() matters: store access is checked before
 * accounts are listed, and both results decide whether the digest may load.
 */
#include "AppModel.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

#include "BoundedText.hpp"
#include "Error.hpp"
#include "MCPStdioProbe.hpp"
#include "MailScripting.hpp"
#include "Platform/Bundle.hpp"
#include "Text.hpp"

namespace corvane::app {

namespace {

using namespace std::chrono_literals;

namespace AppModel_cpp {

// The order in which refresh() asks the assistants whether they are connected.
constexpr Connectors::Assistant connectionCheckOrder[] = {
    Connectors::Assistant::claudeDesktop, Connectors::Assistant::claudeCode, Connectors::Assistant::codex,
    Connectors::Assistant::gemini, Connectors::Assistant::cursor};

// The pause after a failed check, not a fixed beat: the time the check itself takes comes on top.
constexpr auto fullDiskAccessPollInterval = 2s;
// Fifteen minutes, counted from the end of one load to the start of the next.
constexpr auto digestReloadInterval = 900s;
// How many days back, and how many senders at most, loadDigest() asks for; the attachment pair
// below does the same for searchAttachments().
constexpr int64_t bulkSenderDays = 30;
constexpr int64_t bulkSenderLimit = 50;
constexpr int64_t attachmentDays = 90;
constexpr int64_t attachmentLimit = 25;
// Cursor's web site, named when Cursor is not installed.
constexpr const char* cursorSiteHost = "cursor.com";

constexpr const char* ollamaNotRunning = "Ollama is installed but not running.";
constexpr const char* ollamaNeedsModel = "Ollama is running. One model still needs to be downloaded.";

// The Mail stand-in makes Mail's changes in the mail store itself: it lists
// its accounts without the store, but acts on nothing there while the store
// is missing or cannot be read.
constexpr const char* standInHasNoStore = "The Mail stand-in has no mail store to act on.";
constexpr const char* standInCannotReadStore = "The Mail stand-in can't act on a mail store Corvane can't read.";

// The local AI row's sentence when no server is installed: Corvane offers to
// install it where it can, else says how the person gets it.
std::string localAINotSetUp(platform::ServerSetup setup) {
    // Any setup other than downloadsApp gets the sentence that sends the person to the download
    // host.
    if (setup == platform::ServerSetup::downloadsApp) return "Not set up yet. Corvane can install it for you.";
    return "Not set up yet. Install Ollama from " + Ollama::downloadHost() + ", and Corvane starts it for you.";
}

// "config.json could not be read and was moved to /home/ann/.config/corvane/
// config.json.corrupt-1700000123. The defaults are used in its place." for
// each file, so that the person knows why settings they made are gone and
// where to find them.
std::string setAsideText(const std::vector<files::SetAside>& setAside) {
    // Sentences for several files are joined by one space. An empty list gives an empty text,
    // which tellSetAside() avoids showing by checking first.
    std::string text;
    for (const auto& one : setAside) {
        if (!text.empty()) text += " ";
        text += one.file.filename().string() + " could not be read and ";
        text += one.copy ? "was moved to " + one.copy->string() + "."
                         : "could not be moved aside: " + one.file.string() + ".";
        text += " The defaults are used in its place.";
    }
    return text;
}

}  // namespace AppModel_cpp

}  // namespace

// ---------------------------------------------------------------------------
// Holding a flag up

class AppModel::Hold {
public:
    // Keeps a flag true for as long as at least one holder lives. With refresh() and connect()
    // overlapping, the busy count goes 0, 1, 2, 1, 0, and setBusy() is called at the first rise to
    // 1 and at the fall back to 0, so whichever ends first does not clear the flag for the other.
    // The count is a plain int, so holds must be made and dropped on the model's own thread.
    Hold(AppModel* model, int AppModel::*count, void (AppModel::*apply)(bool));
    ~Hold();
    // A copy would lower the count twice for one rise.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    // Weak, because a hold lives in a coroutine's frame and that frame may outlast the model.
    QPointer<AppModel> model_;
    // Pointers to members, so that one class serves the busy, digest and send dialog flags alike.
    int AppModel::*count_;
    void (AppModel::*apply_)(bool);
};

// Returned as a temporary and built straight in the caller's variable, which is why this works
// with copying deleted. The caller must keep the result in a named variable: dropped at once, it
// would raise and lower the flag in one statement.
AppModel::Hold AppModel::holdBusy() { return Hold(this, &AppModel::busyCount_, &AppModel::setBusy); }
AppModel::Hold AppModel::holdDigestLoading() {
    return Hold(this, &AppModel::digestLoadingCount_, &AppModel::setDigestLoading);
}
AppModel::Hold AppModel::holdSendDialog() {
    return Hold(this, &AppModel::sendDialogCount_, &AppModel::setSendDialogOpen);
}

// The model must not be null here, as it is used unchecked. The count rises before the flag is
// applied, so a slot that takes another hold in answer to the signal sees 1, makes it 2 and does
// not apply the flag again.
AppModel::Hold::Hold(AppModel* model, int AppModel::*count, void (AppModel::*apply)(bool))
    : model_(model), count_(count), apply_(apply) {
    if (++(model->*count_) == 1) (model->*apply_)(true);
}

AppModel::Hold::~Hold() {
    // With the model gone there is neither a count nor a flag left to lower.
    if (!model_) return;
    AppModel* model = model_.data();
    if (--(model->*count_) == 0) (model->*apply_)(false);
}

// ---------------------------------------------------------------------------
// Making the model

AppModel::Environment AppModel::Environment::live() {
    // The parts used by the running app. Everything the model reaches outside itself comes through
    // this struct, so another Environment can replace any of it.
    Environment env;
    env.services = std::make_shared<LiveAppServices>();
    env.scheduler = makeQtScheduler();
    env.defaults = std::make_shared<FileUserDefaults>(FileUserDefaults::standardFile());
    env.workspace = std::make_shared<DesktopWorkspace>();
    env.launcher = std::make_shared<DetachedLauncher>();
    env.log = AppLog::shared();
    env.bundle = platform::mainBundlePath();
    // Derived from the bundle path, so the bundle must be set first.
    env.helper = Connectors::helperURL(env.bundle);
    env.terminate = [] { QCoreApplication::quit(); };
    env.setAside = files::takeSetAside;
    env.mailAccess = platform::mailAccess();
    env.serverSetup = platform::serverSetup();
    env.desktop = platform::desktop();
    return env;
}

AppModel::AppModel(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
    // Assigned directly and not through setConfig(), since nobody can be connected to the model's
    // signals while it is still being built.
    config_ = env_.services->loadConfig();
    // Asked after the settings are read, the same order refresh() keeps.
    tellSetAside();
}

// Both loops return from a wait that was cut short without touching the model, so cancelling from
// here is enough even while the object is being taken apart.
AppModel::~AppModel() {
    // The loops hold the model weakly: cancelling their waits lets them see it
    // is gone and end.
    if (pollToken_) pollToken_->cancel();
    if (refreshToken_) refreshToken_->cancel();
}

// Stops the loops before the services, so that neither starts another round on services that have
// ended. The model itself stays alive and its fields can still be read.
void AppModel::end() {
    if (pollToken_) pollToken_->cancel();
    if (refreshToken_) refreshToken_->cancel();
    env_.services->end();
}

AppModel& AppModel::shared() {
    // Made on the first call and not deleted here, so its destructor does not run at exit; end()
    // is what stops its loops. As a QObject it belongs to the thread of that first call, which
    // should therefore be the one running the interface.
    static AppModel* model = new AppModel(Environment::live());
    return *model;
}

// ---------------------------------------------------------------------------
// Derived values

bool AppModel::needsWelcome() const {
    // Either flag is enough to keep the welcome away. The first is set by refresh() once both
    // permissions are granted, and nothing here clears it, so losing a permission later does not
    // bring the welcome back.
    if (env_.defaults->boolForKey(defaultsKeys::welcomeSeenComplete)) return false;
    if (env_.defaults->boolForKey(defaultsKeys::welcomeDismissed)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Permission and readiness checks

void AppModel::onAppear() {
    // A preview keeps the state it was given: no polling and no refresh replace it.
    if (isPreview_) return;
    startPollingFullDiskAccess();
    // Runs beside the polling loop, and both check mail access. The setters ignore equal values,
    // so two checks with the same answer signal once.
    detach(refresh());
}

void AppModel::startPollingFullDiskAccess() {
    // The old loop holds its own pointer to the old token, so it still sees the cancellation after
    // pollToken_ moves on to the new one. Without this, calling twice would leave two loops
    // running.
    if (pollToken_) pollToken_->cancel();
    pollToken_ = std::make_shared<CancelToken>();
    detach(pollLoop(QPointer<AppModel>(this), env_.scheduler, pollToken_));
}

// Checks until the mail store can be read, then ends for good; access lost later is noticed by
// refresh(), not by this loop. The arguments are taken by value so that the coroutine owns them:
// the scheduler and token must last through a wait even if the model does not.
Task<> AppModel::pollLoop(QPointer<AppModel> model, std::shared_ptr<Scheduler> scheduler,
                          std::shared_ptr<CancelToken> token) {
    for (;;) {
        if (!model || token->isCancelled()) co_return;
        // Noted before the check overwrites it. Only a change from blocked to readable loads the
        // mail from here; when the first check passes with no block before it, the refresh started
        // by onAppear() does the loading.
        const bool wasBlocked = model->fullDiskAccess_.kind == Check::Kind::blocked;
        co_await model->checkFullDiskAccess();
        if (!model) co_return;
        if (model->fullDiskAccess_.isOK()) {
            if (wasBlocked) co_await model->mailBecameReadable();
            co_return;
        }
        // Cut short: cancelled, or the app ends.
        const bool slept = co_await sleepFor(*scheduler, AppModel_cpp::fullDiskAccessPollInterval, token);
        if (!slept) co_return;
    }
}

// Tries the mail index in the background and sorts the outcome into a missing store, a fault in
// the index, or some other failure. The handlers only fill locals, and the members are written
// further down, once it is known that the model still exists.
Task<> AppModel::checkFullDiskAccess() {
    auto services = env_.services;
    QPointer<AppModel> self(this);
    std::optional<std::string> failure;
    std::filesystem::path folder;
    bool noStore = false;
    bool fault = false;
    try {
        // Captures the services and not the model, so the work can finish after the model is gone.
        auto check = [services] { services->checkMailIndex(); };
        co_await inBackground(*env_.scheduler, check);
    } catch (const MailIndexError& e) {
        failure = e.description();
        folder = e.folder();
        noStore = e.kind() == MailIndexError::Kind::noStore;
        // A database error or a busy database says nothing about permission, so it is kept apart
        // from the failures that count as blocked access.
        fault = e.kind() == MailIndexError::Kind::sqlite || e.kind() == MailIndexError::Kind::busy;
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self) co_return;
    // Worked out anew on each check, so a success clears both. They are set before
    // setFullDiskAccess() signals, so whoever reacts to that signal finds them up to date, and
    // listAccountsStep() picks its sentence by them.
    mailStoreMissing_ = failure && noStore;
    mailStoreFault_ = failure && fault;
    if (mailStoreMissing_) {
        // The mail of a store that is gone waits on nobody: none is shown,
        // as in an app started now.
        setDigest(std::nullopt);
        setBulkSenders({});
    }
    if (failure) {
        // A damaged index mended later was no access granted meanwhile.
        if (!mailStoreFault_) fdaWasBlocked_ = true;
        // Empty when the error was not a MailIndexError; openFullDiskAccess() then falls back to
        // the mail root.
        unreadableFolder_ = std::move(folder);
        setFullDiskAccess(Check::blocked(*failure));
    } else {
        // Only the Mac's privacy list needs a new process to take effect;
        // folder permissions count from the next read on.
        if (fdaWasBlocked_ && env_.mailAccess == platform::MailAccess::fullDiskAccess) setNeedsRelaunch(true);
        setFullDiskAccess(Check::ok());
    }
}

// Lists the accounts, and takes a listing that worked as proof that Mail may be controlled. Off
// the Mac that is not enough: the result is also blocked while the store is, so this must run
// after checkFullDiskAccess() to have a current answer.
Task<> AppModel::listAccountsStep() {
    auto services = env_.services;
    QPointer<AppModel> self(this);
    std::vector<MailAccount> listed;
    std::optional<std::string> failure;
    try {
        auto listing = [services] { return services->listAccounts(); };
        listed = co_await inBackground(*env_.scheduler, listing);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self) co_return;
    if (failure) {
        // Accounts from an earlier listing are dropped, so the views do not offer what can no
        // longer be reached.
        setAccounts({});
        setMailAutomation(Check::blocked(*failure));
        co_return;
    }
    // Accounts switched off are left out. An empty result is no failure: the check can be ok with
    // no account to show.
    std::vector<MailAccount> enabled;
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(enabled), [](const auto& a) { return a.enabled; });
    setAccounts(std::move(enabled));
    // Read now, not before the listing: a check may have ended meanwhile.
    if (env_.desktop != platform::Desktop::mac && fullDiskAccess_.kind == Check::Kind::blocked) {
        setMailAutomation(
            Check::blocked(mailStoreMissing_ ? AppModel_cpp::standInHasNoStore : AppModel_cpp::standInCannotReadStore));
        co_return;
    }
    setMailAutomation(Check::ok());
}

Task<> AppModel::mailBecameReadable() {
    QPointer<AppModel> self(this);
    // The stand-in's check followed the store's: it may have changed with it.
    if (env_.desktop != platform::Desktop::mac) {
        // The hold ends with this block, so busy is lowered before loadDigest() raises its own
        // loading flag.
        auto hold = holdBusy();
        co_await listAccountsStep();
        if (!self) co_return;
    }
    // Must come after the relisting above, since loadDigest() returns at once while
    // mailAutomation_ is still blocked.
    co_await loadDigest();
}

// Goes from the most basic need to the last: a server that answers, then a model that supports
// tools. The first need not met picks the sentence, and only a running server is asked for its
// models.
Task<> AppModel::checkLocalAI() {
    auto services = env_.services;
    QPointer<AppModel> self(this);
    bool running = false;
    try {
        auto ask = [services] { return services->localModelServerRunning(); };
        running = co_await inBackground(*env_.scheduler, ask);
    } catch (const std::exception&) {
        // A failed question counts as not running, so the person is told how to start or install
        // the server instead of seeing an error.
        running = false;
    }
    if (!self) co_return;
    if (!running) {
        setLocalAI(Check::blocked(services->localModelAppInstalled()
                                      ? std::string(AppModel_cpp::ollamaNotRunning)
                                      : AppModel_cpp::localAINotSetUp(env_.serverSetup)));
        co_return;
    }
    std::vector<Ollama::Model> models;
    try {
        auto listing = [services] { return services->localModels(); };
        models = co_await inBackground(*env_.scheduler, listing);
    } catch (const std::exception&) {
        models.clear();  // an unreadable list counts as no model
    }
    if (!self) co_return;
    // An empty list gives false, and so does a list of models without tool support: with two such
    // models installed, the row still says that one needs to be downloaded.
    bool usable = std::any_of(models.begin(), models.end(), [](const auto& m) { return m.supportsTools; });
    setLocalAI(usable ? Check::ok() : Check::blocked(AppModel_cpp::ollamaNeedsModel));
}

// Redoes every check in turn. Each step after the settings may suspend, and the hold lives in the
// coroutine's frame, so busy stays up across the waits and falls on every way out, early returns
// included.
Task<> AppModel::refresh() {
    auto hold = holdBusy();
    auto services = env_.services;
    QPointer<AppModel> self(this);
    // Read again here, so a change made to the settings outside the model shows after a refresh.
    setConfig(services->loadConfig());
    tellSetAside();
    co_await checkFullDiskAccess();
    if (!self) co_return;
    co_await listAccountsStep();
    if (!self) co_return;
    co_await checkLocalAI();
    if (!self) co_return;

    // The assistants' own files are read on a worker, however large they are.
    auto checks = [services, helper = env_.helper] {
        // Built whole and then swapped in, so an assistant that is no longer connected drops out
        // of the set.
        std::set<Assistant> nowConnected;
        for (auto assistant : AppModel_cpp::connectionCheckOrder) {
            if (services->isConnected(assistant, helper)) nowConnected.insert(assistant);
        }
        return nowConnected;
    };
    auto nowConnected = co_await inBackground(*env_.scheduler, checks);
    if (!self) co_return;
    setConnected(std::move(nowConnected));

    try {
        // Must come before isInstalled() and codexNeedsCLI() below, so that they can count what
        // the login shell reported.
        auto lookup = [services] { services->resolveLoginShellPaths(); };
        co_await inBackground(*env_.scheduler, lookup);
    } catch (const std::exception&) {
        // Without the login shell's answers only the well-known folders count.
    }
    if (!self) co_return;
    std::set<Assistant> found;
    for (auto assistant : Connectors::allAssistants) {
        if (services->isInstalled(assistant)) found.insert(assistant);
    }
    setInstalled(std::move(found));
    setCodexNeedsCLI(services->codexNeedsCLI());

    // Without both permissions an earlier digest stays as it is; only a missing store empties it,
    // in checkFullDiskAccess().
    if (fullDiskAccess_.isOK() && mailAutomation_.isOK()) {
        co_await loadDigest();
        if (!self) co_return;
    }
    // Read again: the permissions may have changed while the digest loaded.
    if (fullDiskAccess_.isOK() && mailAutomation_.isOK()) {
        env_.defaults->setBool(defaultsKeys::welcomeSeenComplete, true);
    }
}

Task<> AppModel::allowMailAutomation() {
    auto hold = holdBusy();
    QPointer<AppModel> self(this);
    co_await listAccountsStep();
    if (!self) co_return;
    // Allowed with the store readable: the mail is read now, not at the
    // next refresh (loadDigest asks for both permissions itself).
    co_await loadDigest();
}

// ---------------------------------------------------------------------------
// Digest and mail tools

Task<> AppModel::loadDigest() {
    // The one gate for loading mail. autoRefreshLoop() and reloadDigestLater() call without
    // checking, and rely on this returning quietly with the digest, the failures and the message
    // untouched.
    if (!fullDiskAccess_.isOK() || !mailAutomation_.isOK()) co_return;
    // Taken after the gate, so a refused load does not make the loading flag flicker. Being
    // counted, it stays up until the last of several overlapping loads has ended.
    auto hold = holdDigestLoading();
    auto services = env_.services;
    auto& scheduler = *env_.scheduler;
    QPointer<AppModel> self(this);
    std::optional<std::string> failure;
    try {
        // The mailbox settings are reloaded before the digest is built, so that the digest follows
        // the current ones.
        auto reload = [services] { services->reloadMailboxConfig(); };
        co_await inBackground(scheduler, reload);
        // What a sender chose reaches the views bounded, cut on the worker.
        auto build = [services] {
            Digest digest = services->digest();
            boundTexts(digest);
            return digest;
        };
        Digest loaded = co_await inBackground(scheduler, build);
        if (!self) co_return;
        // Shown before the senders are fetched. If that second read fails, the new digest stays
        // beside the earlier senders and the failure is told.
        setDigest(std::move(loaded));
        auto listSenders = [services] {
            auto senders = services->bulkSenders(AppModel_cpp::bulkSenderDays, AppModel_cpp::bulkSenderLimit);
            for (auto& sender : senders) boundTexts(sender);
            return senders;
        };
        auto senders = co_await inBackground(scheduler, listSenders);
        if (!self) co_return;
        setBulkSenders(std::move(senders));
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self) co_return;
    // One outcome for the whole chain: it counts as a success only when the digest and the senders
    // were both read.
    readEnded(Read::digest, failure);
    // Read even after a failed digest, as it does not depend on one.
    std::optional<TriageStore::Receipt> receipt;
    try {
        auto read = [services] { return services->triageReceipt(); };
        receipt = co_await inBackground(scheduler, read);
    } catch (const std::exception&) {
        // The receipt never fails; should it, the last one stays.
    }
    if (!self) co_return;
    // An empty receipt leaves the last one in place.
    if (receipt) setTriageReceipt(std::move(receipt));
}

void AppModel::scheduleAutoRefresh() {
    if (isPreview_) return;
    // As with polling, the old loop is cancelled through its own token before the new one starts,
    // so calling again restarts the wait instead of adding a second loop.
    if (refreshToken_) refreshToken_->cancel();
    refreshToken_ = std::make_shared<CancelToken>();
    detach(autoRefreshLoop(QPointer<AppModel>(this), env_.scheduler, refreshToken_));
}

Task<> AppModel::autoRefreshLoop(QPointer<AppModel> model, std::shared_ptr<Scheduler> scheduler,
                                 std::shared_ptr<CancelToken> token) {
    for (;;) {
        if (!model || token->isCancelled()) co_return;
        // Waits first, so the first reload comes 900 seconds after scheduling. The time a load
        // takes is added: after a load of 20 seconds, the next starts 920 seconds after that one
        // did.
        const bool slept = co_await sleepFor(*scheduler, AppModel_cpp::digestReloadInterval, token);
        if (!slept) co_return;
        // Checked again, as the model may have gone or the loop been replaced during the wait.
        if (!model || token->isCancelled()) co_return;
        // A failed load does not end the loop: loadDigest() turns it into a message, and the next
        // round tries again.
        co_await model->loadDigest();
    }
}

Task<> AppModel::searchAttachments(const std::string& typed) {
    std::string query = text::trimWhiteSpace(typed);
    // A blank search clears the results without asking the services, so emptying the field empties
    // the list.
    if (query.empty()) {
        setAttachmentHits({});
        co_return;
    }
    auto services = env_.services;
    QPointer<AppModel> self(this);
    setAttachmentSearching(true);
    std::optional<std::vector<AttachmentHit>> hits;
    std::optional<std::string> failure;
    try {
        // The query is copied in, because the search runs apart from this coroutine's locals.
        auto search = [services, query] {
            auto found = services->findAttachments(query, AppModel_cpp::attachmentDays, AppModel_cpp::attachmentLimit);
            for (auto& hit : found) boundTexts(hit);
            return found;
        };
        hits = co_await inBackground(*env_.scheduler, search);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self) co_return;
    // After a failure the earlier hits stay, with the message telling why nothing new came.
    if (hits) setAttachmentHits(std::move(*hits));
    readEnded(Read::attachments, failure);
    setAttachmentSearching(false);
}

// The task takes the account id by value: it is detached and may run on after the caller's string
// is gone.
void AppModel::openMessage(const std::string& accountID, int64_t messageID) {
    detach(openMessageTask(QPointer<AppModel>(this), accountID, messageID));
}

Task<> AppModel::openMessageTask(QPointer<AppModel> model, std::string accountID, int64_t messageID) {
    if (!model) co_return;
    auto services = model->env_.services;
    // Kept apart from other failures because its kind decides between refreshing, a plain sentence
    // and the general one.
    std::optional<MailScriptingError> scriptingFailure;
    std::optional<std::string> otherFailure;
    try {
        auto reveal = [services, accountID, messageID] { services->revealMessage(accountID, messageID); };
        co_await inBackground(*model->env_.scheduler, reveal);
    } catch (const MailScriptingError& e) {
        scriptingFailure = e;
    } catch (const std::exception& e) {
        otherFailure = describe(e);
    }
    if (!model) co_return;
    if (scriptingFailure && scriptingFailure->kind() == MailScriptingError::Kind::messageGone) {
        // Set before the refresh on purpose of order: a refresh that goes well leaves this
        // sentence standing, as readEnded() removes only a read failure's own words, while one
        // that fails replaces it.
        model->setLastMessage("That message is no longer in Mail. Refreshed the list.");
        model->env_.log->notice("open failed: message no longer in Mail, refreshing");
        co_await model->refresh();
        co_return;
    }
    // Found, and not shown: the stand-in had nowhere to show the message, or
    // its window failed, and says which.
    if (scriptingFailure && (scriptingFailure->kind() == MailScriptingError::Kind::notShown ||
                             scriptingFailure->kind() == MailScriptingError::Kind::windowFailed)) {
        model->setLastMessage(scriptingFailure->description());
        co_return;
    }
    // Every other scripting failure joins the general ones and gets the same opening words.
    if (scriptingFailure) otherFailure = scriptingFailure->description();
    if (otherFailure) model->setLastMessage("Couldn't open that message in Mail: " + *otherFailure);
}

// An empty result means either that the sender offers no target or that the lookup failed. Only
// the failure leaves a message, through readEnded(), so a caller that must tell the two apart
// cannot do so from the result.
Task<std::optional<UnsubscribeTarget>> AppModel::unsubscribeTarget(BulkSender sender) {
    auto services = env_.services;
    QPointer<AppModel> self(this);
    std::optional<std::string> failure;
    std::optional<UnsubscribeTarget> target;
    try {
        auto lookup = [services, sender] {
            return services->unsubscribeTarget(sender.accountID, sender.sampleMessageID);
        };
        target = co_await inBackground(*env_.scheduler, lookup);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    // Only the report needs the model; the answer goes to the caller even when the model is gone.
    if (self) readEnded(Read::unsubscribeTarget, failure);
    if (failure) co_return std::nullopt;
    co_return target;
}

Task<Approval::Decision> AppModel::requestSend(std::string from, std::string to, std::string subject, std::string body,
                                               Approval::Sending what) {
    // Marks the dialog as open until the decision is back. An exception from the request passes on
    // to the caller, and the hold lowers the flag on that way out too.
    const Hold open = holdSendDialog();
    auto services = env_.services;
    auto request = [services, from, to, subject, body, what] {
        return services->requestSend(from, to, subject, body, what);
    };
    co_return co_await inBackground(*env_.scheduler, request);
}

void AppModel::revealInFinder() {
    // The callback may come after the model is gone, so it holds the model weakly.
    QPointer<AppModel> self(this);
    revealOffMain(env_.workspace, env_.scheduler, env_.bundle, [self](const std::string& sentence) {
        if (self) self->setLastMessage(sentence);
    });
}

void AppModel::openLink(const std::string& url) {
    QPointer<AppModel> self(this);
    openOffMain(env_.workspace, env_.scheduler, url, [self](const std::string& sentence) {
        if (self) self->setLastMessage(sentence);
    });
}

void AppModel::openFullDiskAccess() {
    QPointer<AppModel> self(this);
    // Said where the person clicked, too (the welcome window's step), not
    // only in the panel's message line; a new try takes the old word back.
    setFullDiskAccessOpenFailure(std::nullopt);
    // One handler for both routes below, so a failure reads the same whether settings or a folder
    // was to be opened.
    auto failed = [self](const std::string& sentence) {
        if (!self) return;
        self->setFullDiskAccessOpenFailure(sentence);
        self->setLastMessage(sentence);
    };
    // Where access is a privacy setting, the settings page is opened; elsewhere it is a matter of
    // folder permissions, so the folder itself is shown.
    if (env_.mailAccess == platform::MailAccess::fullDiskAccess) {
        openOffMain(env_.workspace, env_.scheduler, fullDiskAccessSettingsURL, std::move(failed));
        return;
    }
    // Starts from the folder the last failed check named, or from the mail root if none was named,
    // for instance before any check has failed.
    const auto folder =
        platform::nearestExisting(unreadableFolder_.empty() ? MailIndex::mailRoot() : unreadableFolder_);
    revealOffMain(env_.workspace, env_.scheduler, folder, std::move(failed));
}

void AppModel::relaunch() {
    // The new instance is started before this one quits, so a failed start can still be told here.
    auto failure = env_.launcher->openNewInstance(env_.bundle);
    if (failure) {
        // Quitting now would leave the person with no app at all.
        setLastMessage("Couldn't start Corvane again: " + *failure + ". Quit it and open it again.");
        return;
    }
    // An environment may leave this unset, and then the process simply goes on.
    if (env_.terminate) env_.terminate();
}

// ---------------------------------------------------------------------------
// Remote triage settings

bool AppModel::writeSettings(const std::function<void(Config&)>& change, Reload reload) {
    // Stays empty when saving failed, and that decides all that follows: config_ is left alone,
    // the message tells why, and false is returned.
    std::optional<Config> updated;
    try {
        updated = env_.services->updateConfig(change);
    } catch (const std::exception& e) {
        setLastMessage("Could not save settings: " + describe(e));
    }
    // Takes what the services saved, not the change applied to config_, so the model matches the
    // stored settings even if they differed from its own copy.
    if (updated) setConfig(std::move(*updated));
    // Reload::always reloads even after a failed save, afterSaving needs a successful one, and
    // never reloads in neither case. For example, setTriage() with a failing save shows the
    // message, keeps config_ and still reloads the digest.
    if (reload == Reload::always || (updated && reload == Reload::afterSaving)) reloadDigestLater();
    return updated.has_value();
}

// Posted rather than run here, so that the caller gets its answer without waiting for mail to be
// read.
void AppModel::reloadDigestLater() {
    QPointer<AppModel> self(this);
    env_.scheduler->post([self] {
        if (self) detach(self->loadDigest());
    });
}

void AppModel::setTriage(bool enabled) {
    writeSettings([enabled](Config& c) { c.triageEnabled = enabled; }, Reload::always);
}

bool AppModel::saveTriageKey(const std::string& typed) {
    std::string key = text::trimWhiteSpace(typed);
    // A blank entry is refused without a message and leaves the saved key alone; removing a key is
    // forgetTriageKey()'s work.
    if (key.empty()) return false;
    // The change refers to a local, so it has to run before writeSettings() returns. A key that
    // was not saved causes no reload.
    return writeSettings([&key](Config& c) { c.triageKey = key; }, Reload::afterSaving);
}

void AppModel::forgetTriageKey() {
    writeSettings([](Config& c) { c.triageKey.reset(); }, Reload::always);
}

void AppModel::toggleTriageAccount(const MailAccount& account) {
    writeSettings(
        [&account](Config& c) {
            // Works on the settings being saved, not on config_. The set drops duplicates and
            // sorts: from B, A, toggling C saves A, B, C, and toggling A after that saves B, C.
            // With no list yet, toggling A saves just A; taking out the last id leaves an empty
            // list, which is not the same as no list.
            std::set<std::string> ids;
            if (c.triageAccountIDs) ids.insert(c.triageAccountIDs->begin(), c.triageAccountIDs->end());
            if (!ids.erase(account.id)) ids.insert(account.id);
            c.triageAccountIDs = std::vector<std::string>(ids.begin(), ids.end());
        },
        Reload::always);
}

bool AppModel::saveTriageQuestions(const Kestrel::Questions& questions) {
    // Saved without a reload, so the digest on show stays as it is until another load.
    return writeSettings([&questions](Config& c) { c.triageQuestions = questions; }, Reload::never);
}

// Clears the decisions, reads the receipt back and then loads the digest anew. A failed clearing
// stops before the rest, so the message that all was forgotten cannot appear after a failure.
Task<> AppModel::clearTriageDecisions() {
    auto services = env_.services;
    QPointer<AppModel> self(this);
    std::optional<std::string> failure;
    try {
        auto clear = [services] { services->clearTriage(); };
        co_await inBackground(*env_.scheduler, clear);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self) co_return;
    if (failure) {
        setLastMessage(*failure);
        co_return;
    }
    auto read = [services] { return services->triageReceipt(); };
    auto receipt = co_await inBackground(*env_.scheduler, read);
    if (!self) co_return;
    // Read back from the services and not assumed empty, and shown before the digest load, which
    // may take longer or be refused for lack of permission.
    setTriageReceipt(std::move(receipt));
    setLastMessage(std::string("Every Triage decision on ") + platform::thisMachine(env_.desktop) +
                   " was forgotten. The next digest starts over.");
    co_await loadDigest();
}

// ---------------------------------------------------------------------------
// Self-test and assistants

std::string AppModel::testPassedText(int64_t accounts) {
    // Only exactly one account drops the plural: 1 gives "1 account", while 0 and 3 give "0
    // accounts" and "3 accounts".
    return "Corvane can read your mail (" + std::to_string(accounts) + " account" + (accounts == 1 ? "" : "s") + ")";
}

Task<> AppModel::runTest() {
    // Set before the first wait, so the views show the test running and the earlier result is gone
    // at once.
    setTestState(TestState::running());
    auto services = env_.services;
    auto helper = env_.helper;
    QPointer<AppModel> self(this);
    std::optional<int64_t> count;
    std::string failure;
    try {
        // The server may list Mail's accounts with no mail store to read (the
        // stand-in lists them without one): a test that read no mail has not
        // passed, and says why the store cannot be read.
        auto probe = [services, helper] {
            const int64_t accounts = services->probeAccountCount(helper);
            services->checkMailIndex();
            return accounts;
        };
        // Stays empty if either step threw, even when the accounts had already been counted,
        // because the exception leaves the probe before it returns.
        count = co_await inBackground(*env_.scheduler, probe);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self) co_return;
    setTestState(count ? TestState::passed(testPassedText(*count)) : TestState::failed(failure));
}

// Each case does its work in the background and leaves a sentence in message, while an exception
// fills failure instead. Both are told in one place at the end, so a case has only to mark the
// assistant as connected where its work proves that.
Task<> AppModel::connect(Assistant assistant) {
    auto hold = holdBusy();
    auto services = env_.services;
    auto helper = env_.helper;
    QPointer<AppModel> self(this);
    std::optional<std::string> message;
    std::optional<std::string> failure;
    try {
        switch (assistant) {
            case Assistant::claudeDesktop: {
                // The settings file is read, merged and written on a worker:
                // a large one must not hold the app.
                auto merge = [services, helper] { services->connectClaudeDesktop(helper); };
                co_await inBackground(*env_.scheduler, merge);
                if (!self) co_return;
                // Marked at once, without asking isConnected(); the next refresh() asks and
                // replaces the whole set.
                insertConnected(assistant);
                message = "Added to Claude Desktop. Restart Claude below, then ask it to list your inbox.";
                break;
            }
            case Assistant::claudeCode: {
                auto run = [services, helper] { return services->connectClaudeCode(helper); };
                auto output = co_await inBackground(*env_.scheduler, run);
                if (!self) co_return;
                insertConnected(assistant);
                // What the command printed is preferred to the fixed sentence, which serves only
                // when it printed nothing.
                message = output.empty() ? std::string("Added to Claude Code.") : output;
                break;
            }
            // Opening the link only brings up Cursor's prompt and the person may still decline, so
            // Cursor is not marked as connected here; refresh() finds out later.
            case Assistant::cursor: {
                // The desktop's programs answer on a worker. None: not
                // installed; else the link and whether it opened.
                auto workspace = env_.workspace;
                auto open = [workspace, services, helper]() -> std::optional<std::pair<std::string, bool>> {
                    if (!workspace->applicationForURL("cursor://")) return std::nullopt;
                    std::string link = services->cursorDeepLink(helper);
                    const bool opened = workspace->openURL(link);
                    return std::pair{std::move(link), opened};
                };
                const auto opened = co_await inBackground(*env_.scheduler, open);
                if (!self) co_return;
                if (!opened) {
                    message = std::string("Cursor is not installed on ") + platform::thisMachine(env_.desktop) +
                              ". Install it from " + AppModel_cpp::cursorSiteHost + ", then connect again.";
                } else if (opened->second) {
                    message = "Cursor opened its install prompt. Click Install there.";
                } else {
                    // The link was made but did not open, so the sentence is built from the link
                    // itself.
                    message = openFailedText(opened->first);
                }
                break;
            }
            case Assistant::codex: {
                auto run = [services, helper] { return services->connectCodex(helper); };
                auto output = co_await inBackground(*env_.scheduler, run);
                if (!self) co_return;
                insertConnected(assistant);
                message = output.empty()
                              ? std::string("Added to Codex. Start a new codex session to see the mail tools.")
                              : output;
                break;
            }
            case Assistant::gemini: {
                auto merge = [services, helper] { services->connectGemini(helper); };
                co_await inBackground(*env_.scheduler, merge);
                if (!self) co_return;
                insertConnected(assistant);
                message = "Added to Gemini CLI. Start a new gemini session to see the mail tools.";
                break;
            }
        }
    } catch (const Connectors::ConnectorError& e) {
        // These errors word themselves for the desktop in use, so they are caught ahead of the
        // general handler.
        failure = e.description(env_.desktop);
    } catch (const std::exception& e) {
        failure = describe(e);
    }
    if (!self) co_return;
    if (failure) {
        // Logged with the assistant's name, which the sentence shown to the person may not carry.
        env_.log->error("connect " + std::string(Connectors::displayName(assistant)) + " failed: " + *failure);
        setLastMessage(*failure);
    } else if (message) {
        setLastMessage(*message);
    }
}

void AppModel::getAssistant(Assistant assistant) {
    openLink(std::string(Connectors::getURL(assistant)));
    // Set after openLink(), whose own failure sentence replaces this one when it arrives later.
    setLastMessage("Install " + std::string(Connectors::displayName(assistant)) +
                   ", then open Corvane again and click Connect.");
}

// ---------------------------------------------------------------------------
// Fields

namespace {
namespace AppModel_cpp {

// The common path of the setters below. An equal value is dropped without a signal, which keeps
// repeated checks from redrawing the views and stops a slot that sets the same value again from
// looping. The field is written before the signal, so slots read the new value. The type needs an
// equality operator that compares everything the views show.
template <typename T, typename Signal>
void assign(AppModel* model, T& field, T value, Signal signal) {
    if (field == value) return;
    field = std::move(value);
    emit(model->*signal)();
}

}  // namespace AppModel_cpp
}  // namespace

void AppModel::setFullDiskAccess(Check value) {
    AppModel_cpp::assign(this, fullDiskAccess_, std::move(value), &AppModel::fullDiskAccessChanged);
}
void AppModel::setMailAutomation(Check value) {
    AppModel_cpp::assign(this, mailAutomation_, std::move(value), &AppModel::mailAutomationChanged);
}
void AppModel::setLocalAI(Check value) {
    AppModel_cpp::assign(this, localAI_, std::move(value), &AppModel::localAIChanged);
}
void AppModel::setConnected(std::set<Assistant> value) {
    AppModel_cpp::assign(this, connected_, std::move(value), &AppModel::connectedChanged);
}
void AppModel::insertConnected(Assistant assistant) {
    // A change made in place: observers hear of it even when nothing new came in.
    connected_.insert(assistant);
    emit connectedChanged();
}
void AppModel::setInstalled(std::set<Assistant> value) {
    AppModel_cpp::assign(this, installed_, std::move(value), &AppModel::installedChanged);
}
void AppModel::setCodexNeedsCLI(bool value) {
    AppModel_cpp::assign(this, codexNeedsCLI_, value, &AppModel::codexNeedsCLIChanged);
}
void AppModel::setTestState(TestState value) {
    AppModel_cpp::assign(this, testState_, std::move(value), &AppModel::testStateChanged);
}
void AppModel::setNeedsRelaunch(bool value) {
    AppModel_cpp::assign(this, needsRelaunch_, value, &AppModel::needsRelaunchChanged);
}
void AppModel::setAccounts(std::vector<MailAccount> value) {
    AppModel_cpp::assign(this, accounts_, std::move(value), &AppModel::accountsChanged);
}
void AppModel::setDigest(std::optional<Digest> value) {
    AppModel_cpp::assign(this, digest_, std::move(value), &AppModel::digestChanged);
}
// Applied through holdDigestLoading(); a direct call would leave the flag at odds with the count.
// The same goes for setBusy() and setSendDialogOpen().
void AppModel::setDigestLoading(bool value) {
    AppModel_cpp::assign(this, digestLoading_, value, &AppModel::digestLoadingChanged);
}
void AppModel::setBulkSenders(std::vector<BulkSender> value) {
    AppModel_cpp::assign(this, bulkSenders_, std::move(value), &AppModel::bulkSendersChanged);
}
void AppModel::setAttachmentHits(std::vector<AttachmentHit> value) {
    AppModel_cpp::assign(this, attachmentHits_, std::move(value), &AppModel::attachmentHitsChanged);
}
void AppModel::setAttachmentSearching(bool value) {
    AppModel_cpp::assign(this, attachmentSearching_, value, &AppModel::attachmentSearchingChanged);
}
void AppModel::setConfig(Config value) {
    AppModel_cpp::assign(this, config_, std::move(value), &AppModel::configChanged);
}
void AppModel::setTriageReceipt(std::optional<TriageStore::Receipt> value) {
    AppModel_cpp::assign(this, triageReceipt_, std::move(value), &AppModel::triageReceiptChanged);
}
void AppModel::setFullDiskAccessOpenFailure(std::optional<std::string> value) {
    AppModel_cpp::assign(this, fullDiskAccessOpenFailure_, std::move(value),
                         &AppModel::fullDiskAccessOpenFailureChanged);
}
void AppModel::setBusy(bool value) { AppModel_cpp::assign(this, busy_, value, &AppModel::busyChanged); }
// The same sentence twice in a row signals once.
void AppModel::setLastMessage(std::optional<std::string> value) {
    AppModel_cpp::assign(this, lastMessage_, std::move(value), &AppModel::lastMessageChanged);
}
void AppModel::tellSetAside() {
    // The function is optional in an environment. An empty answer leaves the current message alone
    // instead of clearing it.
    if (!env_.setAside) return;
    const auto setAside = env_.setAside();
    if (!setAside.empty()) setLastMessage(AppModel_cpp::setAsideText(setAside));
}
// Remembers the last failure sentence for each kind of read, so that a later success of the same
// kind can take back its own words and no others.
void AppModel::readEnded(Read read, const std::optional<std::string>& failure) {
    if (failure) {
        readFailures_[read] = *failure;
        setLastMessage(*failure);
        return;
    }
    const auto said = readFailures_.find(read);
    if (said == readFailures_.end()) return;
    // If the digest failed and "Added to Claude Code." has since replaced its sentence, the next
    // good digest leaves that message standing and only forgets the failure.
    if (lastMessage_ == said->second) setLastMessage(std::nullopt);
    readFailures_.erase(said);
}
void AppModel::setShowUnsubscribeSheet(bool shown) {
    AppModel_cpp::assign(this, showUnsubscribeSheet_, shown, &AppModel::showUnsubscribeSheetChanged);
}

void AppModel::setSendDialogOpen(bool value) {
    AppModel_cpp::assign(this, sendDialogOpen_, value, &AppModel::sendDialogOpenChanged);
}

}  // namespace corvane::app
