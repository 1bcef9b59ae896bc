// The permission and readiness checks: the Full Disk Access poll, the full
// refresh in its order with every blocked sentence, Mail automation and the
// local model server.

#include <gtest/gtest.h>

#include <cerrno>

#include "AppFakes.hpp"
#include "MailIndex.hpp"
#include "Panel/SetupPresenters.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"
#include "Welcome/WelcomePresenters.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;
using Check = AppModel::Check;
using Assistant = Connectors::Assistant;

namespace {
namespace AppModelChecksTest_cpp {

class AppModelChecks : public ::testing::Test {
protected:
    void denyDiskAccess() {
        h.services->checkMailIndexFn = [] { throw MailIndexError::notAuthorized(); };
    }
    void grantDiskAccess() {
        h.services->checkMailIndexFn = [] {};
    }
    int indexChecks() const { return h.services->calls_of("checkMailIndex"); }
    // A model on this kind of access, followed by state, its first checks
    // made.
    std::unique_ptr<AppModel> appearedModel(platform::MailAccess access, AppState& state) {
        auto env = h.environment();
        env.mailAccess = access;
        auto model = std::make_unique<AppModel>(env);
        state.follow(*model);
        model->onAppear();
        h.scheduler->runUntilIdle();
        return model;
    }

    AppHarness h;
};

Ollama::Model model(std::string name, bool tools) {
    Ollama::Model m;
    m.name = std::move(name);
    m.supportsTools = tools;
    return m;
}

TEST_F(AppModelChecks, DiskAccessGrantedAfterADenialAsksForARelaunchAndEndsThePoll) {
    denyDiskAccess();
    auto model = h.makeModel();
    model->onAppear();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->fullDiskAccess(), Check::blocked(MailIndexError::notAuthorized().description()));
    EXPECT_FALSE(model->needsRelaunch());
    const int afterFirst = indexChecks();  // the poll's and the refresh's

    h.scheduler->advance(2s);
    EXPECT_EQ(indexChecks(), afterFirst + 1) << "the poll checks every 2 s";
    h.scheduler->advance(1900ms);
    EXPECT_EQ(indexChecks(), afterFirst + 1);

    grantDiskAccess();
    h.scheduler->advance(100ms);
    EXPECT_EQ(model->fullDiskAccess(), Check::ok());
    EXPECT_TRUE(model->needsRelaunch());
    EXPECT_EQ(h.scheduler->pendingTimers(), 0u) << "the poll ends once access is granted";
    h.scheduler->advance(60s);
    EXPECT_EQ(indexChecks(), afterFirst + 2);
}

// Without the Mac's privacy list, a home whose mail folder this user cannot
// read: the step names that folder, its button shows it in the file manager
// (or its nearest parent that exists, once it is gone), and the new
// permissions count from the next poll on, with no relaunch.
TEST_F(AppModelChecks, WithFolderPermissionsTheStepNamesTheUnreadableFolderAndItsButtonShowsIt) {
    corvane::testing::TempDir home;
    const auto location = MailIndex::Location::forHome(home.path());
    const auto mailData = location.indexPath.parent_path();
    std::filesystem::create_directories(mailData);
    std::filesystem::path closed = mailData;
    // The tests run as root, whom no permission stops: the probe answers as
    // the system would for a person.
    auto index = std::make_shared<MailIndex>(
        location, Clock::system(), [&closed](const std::filesystem::path& p) { return p == closed ? EACCES : 0; });
    h.services->checkMailIndexFn = [index] { index->check(); };
    auto env = h.environment();
    env.mailAccess = platform::MailAccess::folderPermissions;
    auto model = std::make_unique<AppModel>(env);
    AppState state;
    state.follow(*model);

    model->onAppear();
    h.scheduler->runUntilIdle();
    const std::string sentence =
        "Corvane can't read " + mailData.string() + ". Its permissions must let this user read it.";
    EXPECT_EQ(model->fullDiskAccess(), Check::blocked(sentence));
    const auto rows = setup::checklistRows(state.snapshot());
    EXPECT_EQ(rows[0].subtitle, "Read access to the mail folder");
    EXPECT_EQ(rows[0].actionTitle, "Show Folder");
    EXPECT_EQ(rows[0].look.detailLines, (std::vector<std::string>{"Read access to the mail folder", sentence}));
    EXPECT_EQ(welcome::steps(state.snapshot())[0].control, "Show Folder");

    model->openFullDiskAccess();
    EXPECT_TRUE(h.workspace->revealed.empty()) << "shown on a worker, not on the main thread";
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.workspace->revealed, std::vector<std::filesystem::path>{mailData});
    EXPECT_TRUE(h.workspace->opened.empty()) << "no settings link to open";

    // The folder goes: its nearest parent that is still there.
    std::filesystem::remove_all(location.mailRoot);
    h.workspace->revealed.clear();
    model->openFullDiskAccess();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.workspace->revealed, std::vector<std::filesystem::path>{location.mailRoot.parent_path()});

    // The owner lets this user in and a store appears: the poll sees it.
    closed.clear();
    samplestore::StoreBuilder(home.path()).mailbox("imap://A/INBOX");
    h.scheduler->advance(2s);
    EXPECT_EQ(model->fullDiskAccess(), Check::ok());
    EXPECT_FALSE(model->needsRelaunch()) << "folder permissions need no new process";
}

// With no mail store at all there is nothing to grant: the step says there
// is no store, with no help on permissions under it. "Show Folder" shows the
// nearest folder that is there; when the file manager does not show it, the
// message line says so, as for every other thing the panel opens.
TEST_F(AppModelChecks, WithNoStoreTheStepGivesNoPermissionHelpAndAFolderThatDoesNotShowIsSaid) {
    corvane::testing::TempDir home;
    const auto location = MailIndex::Location::forHome(home.path());
    auto index = std::make_shared<MailIndex>(location, Clock::system());
    h.services->checkMailIndexFn = [index] { index->check(); };
    for (const auto access : {platform::MailAccess::folderPermissions, platform::MailAccess::fullDiskAccess}) {
        SCOPED_TRACE(access == platform::MailAccess::fullDiskAccess ? "Mac" : "folder permissions");
        AppState state;
        auto model = appearedModel(access, state);
        ASSERT_FALSE(model->fullDiskAccess().isOK());
        EXPECT_TRUE(state.snapshot().mailStoreMissing);
        const auto rows = setup::checklistRows(state.snapshot());
        EXPECT_EQ(rows[0].look.detailLines.size(), 2u);
        EXPECT_FALSE(rows[0].look.showsFooter) << "no advice on permissions for a store that is not there";
    }

    auto env = h.environment();
    env.mailAccess = platform::MailAccess::folderPermissions;
    auto model = std::make_unique<AppModel>(env);
    model->onAppear();
    h.scheduler->runUntilIdle();
    h.workspace->refusesReveals = true;
    model->openFullDiskAccess();
    h.scheduler->runUntilIdle();
    ASSERT_EQ(h.workspace->revealed.size(), 1u);
    EXPECT_EQ(model->lastMessage(), "Couldn't show " + h.workspace->revealed[0].string() + " in the file manager.");

    // A store that cannot be read is another matter: the help is back.
    std::filesystem::create_directories(location.indexPath.parent_path());
    std::filesystem::path closed = location.indexPath.parent_path();
    auto guarded = std::make_shared<MailIndex>(
        location, Clock::system(), [&closed](const std::filesystem::path& p) { return p == closed ? EACCES : 0; });
    h.services->checkMailIndexFn = [guarded] { guarded->check(); };
    AppState state;
    state.follow(*model);
    h.scheduler->advance(2s);
    EXPECT_FALSE(state.snapshot().mailStoreMissing);
    EXPECT_TRUE(setup::checklistRows(state.snapshot())[0].look.showsFooter);
}

// A store that is there but cannot be read for another cause (a damaged
// index, something other than a file in its place, Mail holding it) says so,
// with no help on granting access under it, and once it is mended no access
// was granted: nothing asks for a relaunch.
TEST_F(AppModelChecks, AStoreThatCannotBeReadForAnotherCauseGivesNoPermissionHelpNorARelaunch) {
    for (const auto access : {platform::MailAccess::folderPermissions, platform::MailAccess::fullDiskAccess}) {
        for (const MailIndexError& failure :
             {MailIndexError::sqlite("file is not a database"), MailIndexError::busy()}) {
            SCOPED_TRACE((access == platform::MailAccess::fullDiskAccess ? "Mac: " : "folder permissions: ") +
                         failure.description(access));
            h.services->checkMailIndexFn = [failure] { throw failure; };
            AppState state;
            auto model = appearedModel(access, state);
            const auto rows = setup::checklistRows(state.snapshot());
            ASSERT_EQ(rows[0].look.detailLines.size(), 2u);
            EXPECT_EQ(rows[0].look.detailLines[1], failure.description());
            EXPECT_FALSE(rows[0].look.showsFooter) << "advice on permissions for a store they do not mend";

            grantDiskAccess();
            h.scheduler->advance(2s);
            EXPECT_EQ(model->fullDiskAccess(), Check::ok());
            EXPECT_FALSE(model->needsRelaunch()) << "no access was granted";
        }
    }
}

TEST_F(AppModelChecks, DiskAccessGrantedFromTheStartNeverAsksForARelaunch) {
    auto model = h.makeModel();
    model->onAppear();
    h.scheduler->runUntilIdle();
    h.scheduler->advance(10s);
    EXPECT_EQ(model->fullDiskAccess(), Check::ok());
    EXPECT_FALSE(model->needsRelaunch());
    EXPECT_EQ(h.scheduler->pendingTimers(), 0u);
}

TEST_F(AppModelChecks, OnlyTheNewestPollSurvivesAndEachAppearanceStartsARefresh) {
    denyDiskAccess();
    auto model = h.makeModel();
    model->onAppear();
    model->onAppear();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->calls_of("listAccounts"), 2) << "two refreshes";
    EXPECT_EQ(h.scheduler->pendingTimers(), 1u) << "one poll waiting";
    const int before = indexChecks();
    h.scheduler->advance(2s);
    EXPECT_EQ(indexChecks(), before + 1);
}

TEST_F(AppModelChecks, APreviewModelStartsNothing) {
    auto model = h.makeModel();
    model->setPreview(true);
    model->onAppear();
    model->scheduleAutoRefresh();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->calls, std::vector<std::string>{"loadConfig"});
    EXPECT_EQ(h.scheduler->pendingTimers(), 0u);
}

TEST_F(AppModelChecks, RefreshRunsItsStepsInOrder) {
    h.services->stored.assistantModel = "qwen3:8b";
    h.services->connectedAssistants = {Assistant::codex, Assistant::claudeDesktop};
    h.services->installedAssistants = {Assistant::cursor, Assistant::gemini};
    h.services->codexNeedsCLIValue = true;
    h.services->serverRunningFn = [] { return true; };
    h.services->localModelsFn = [] { return std::vector<Ollama::Model>{model("a", false), model("b", true)}; };
    auto model = h.makeModel();
    h.services->calls.clear();
    auto task = model->refresh();
    EXPECT_TRUE(model->busy());
    h.scheduler->runUntilIdle();
    ASSERT_TRUE(task.isReady());
    const std::vector<std::string> expected = {"loadConfig",
                                               "checkMailIndex",
                                               "listAccounts",
                                               "localModelServerRunning",
                                               "localModels",
                                               "isConnected Claude Desktop",
                                               "isConnected Claude Code",
                                               "isConnected Codex",
                                               "isConnected Gemini CLI",
                                               "isConnected Cursor",
                                               "resolveLoginShellPaths",
                                               "reloadMailboxConfig",
                                               "digest",
                                               "bulkSenders 30 50",
                                               "triageReceipt"};
    EXPECT_EQ(h.services->calls, expected);
    EXPECT_EQ(model->config().assistantModel, "qwen3:8b");
    EXPECT_EQ(model->localAI(), Check::ok());
    EXPECT_EQ(model->connected(), (std::set<Assistant>{Assistant::codex, Assistant::claudeDesktop}));
    EXPECT_EQ(model->installed(), (std::set<Assistant>{Assistant::cursor, Assistant::gemini}));
    EXPECT_TRUE(model->codexNeedsCLI());
    EXPECT_TRUE(model->digest());
    EXPECT_TRUE(h.defaults->boolForKey(defaultsKeys::welcomeSeenComplete));
    EXPECT_FALSE(model->busy());
}

TEST_F(AppModelChecks, EveryBlockedCheckCarriesItsSentence) {
    struct Case {
        const char* name;
        std::function<void(FakeAppServices&)> arrange;
        Check fullDiskAccess, mailAutomation, localAI;
    };
    const auto notRunning = Check::blocked("Ollama is installed but not running.");
    const auto notSetUp = Check::blocked("Not set up yet. Corvane can install it for you.");
    const auto needsModel = Check::blocked("Ollama is running. One model still needs to be downloaded.");
    const Case cases[] = {
        {"no mail store", [](auto& s) { s.checkMailIndexFn = [] { throw MailIndexError::noStore(); }; },
         Check::blocked(MailIndexError::noStore().description()), Check::ok(), notSetUp},
        {"database failure",
         [](auto& s) { s.checkMailIndexFn = [] { throw MailIndexError::sqlite("disk I/O error"); }; },
         Check::blocked(MailIndexError::sqlite("disk I/O error").description()), Check::ok(), notSetUp},
        {"automation denied",
         [](auto& s) {
             s.listAccountsFn = []() -> std::vector<MailAccount> { throw MailScriptingError::notAuthorized(); };
         },
         Check::ok(), Check::blocked(MailScriptingError::notAuthorized().description()), notSetUp},
        {"Mail refuses",
         [](auto& s) {
             s.listAccountsFn = []() -> std::vector<MailAccount> { throw MailScriptingError::failed("exit 1"); };
         },
         Check::ok(), Check::blocked(MailScriptingError::failed("exit 1").description()), notSetUp},
        {"server app installed, not running", [](auto& s) { s.appInstalled = true; }, Check::ok(), Check::ok(),
         notRunning},
        {"server running without a tool model",
         [](auto& s) {
             s.serverRunningFn = [] { return true; };
             s.localModelsFn = [] { return std::vector<Ollama::Model>{model("plain", false)}; };
         },
         Check::ok(), Check::ok(), needsModel},
        {"server running, model list fails",
         [](auto& s) {
             s.serverRunningFn = [] { return true; };
             s.localModelsFn = []() -> std::vector<Ollama::Model> { throw Ollama::Failure::notRunning(); };
         },
         Check::ok(), Check::ok(), needsModel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness local;
        c.arrange(*local.services);
        auto model = local.makeModel();
        auto task = model->refresh();
        local.scheduler->runUntilIdle();
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(model->fullDiskAccess(), c.fullDiskAccess);
        EXPECT_EQ(model->mailAutomation(), c.mailAutomation);
        EXPECT_EQ(model->localAI(), c.localAI);
        const bool both = c.fullDiskAccess.isOK() && c.mailAutomation.isOK();
        EXPECT_EQ(local.services->calls_of("digest"), both ? 1 : 0);
        EXPECT_EQ(local.defaults->boolForKey(defaultsKeys::welcomeSeenComplete), both);
        // The checks after a failed one still ran.
        EXPECT_EQ(local.services->calls_of("resolveLoginShellPaths"), 1);
    }
}

// Where the person installs the server, the local AI row never offers an
// install Corvane does not make: it says where to get the server, and an
// installed one counts as installed but not running.
TEST_F(AppModelChecks, WhereThePersonInstallsTheServerTheLocalAIRowSaysWhereToGetIt) {
    struct Case {
        bool installed;
        Check localAI;
    };
    const Case cases[] = {
        {false, Check::blocked("Not set up yet. Install Ollama from ollama.com, and Corvane starts it for you.")},
        {true, Check::blocked("Ollama is installed but not running.")},
    };
    for (const auto& c : cases) {
        AppHarness local;
        local.services->appInstalled = c.installed;
        auto env = local.environment();
        env.serverSetup = platform::ServerSetup::startsInstalled;
        AppModel model(env);
        auto task = model.refresh();
        local.scheduler->runUntilIdle();
        EXPECT_EQ(model.localAI(), c.localAI) << c.installed;
    }
}

TEST_F(AppModelChecks, OnlyEnabledAccountsAreKeptAndAFailedListingEmptiesThem) {
    h.services->listAccountsFn = [] {
        return std::vector<MailAccount>{account("A", "ann@example.com"), account("B", "old@example.com", false),
                                        account("C", "cat@example.com")};
    };
    auto model = h.makeModel();
    auto first = model->refresh();
    h.scheduler->runUntilIdle();
    ASSERT_EQ(model->accounts().size(), 2u);
    EXPECT_EQ(model->accounts()[0].id, "A");
    EXPECT_EQ(model->accounts()[1].id, "C");

    h.services->listAccountsFn = []() -> std::vector<MailAccount> { throw MailScriptingError::notAuthorized(); };
    auto second = model->allowMailAutomation();
    h.scheduler->runUntilIdle();
    EXPECT_TRUE(model->accounts().empty());
    EXPECT_EQ(model->mailAutomation().kind, Check::Kind::blocked);
}

// Allowed with the store readable, the mail is read at once: the Mail
// section shows what waits rather than an empty list until the next refresh.
TEST_F(AppModelChecks, AllowingAutomationListsAccountsAndReadsTheMailOnceBothAreGranted) {
    h.services->listAccountsFn = []() -> std::vector<MailAccount> { throw MailScriptingError::notAuthorized(); };
    h.services->digestFn = [] { return digestWaiting(28); };
    auto model = h.makeModel();
    auto first = model->refresh();
    h.scheduler->runUntilIdle();
    ASSERT_FALSE(model->digest());
    h.services->listAccountsFn = [] { return std::vector<MailAccount>{account("A", "ann@example.com")}; };
    h.services->calls.clear();
    auto allowed = model->allowMailAutomation();
    EXPECT_TRUE(model->busy());
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->mailAutomation(), Check::ok());
    EXPECT_EQ(model->accounts().size(), 1u);
    const std::vector<std::string> expected = {"listAccounts", "reloadMailboxConfig", "digest", "bulkSenders 30 50",
                                               "triageReceipt"};
    EXPECT_EQ(h.services->calls, expected);
    ASSERT_TRUE(model->digest());
    EXPECT_EQ(model->digest()->waitingOnYou.size(), 28u);
    EXPECT_FALSE(model->busy());

    // Allowed while the store cannot be read: nothing to read yet.
    AppHarness other;
    other.services->checkMailIndexFn = [] { throw MailIndexError::notAuthorized(); };
    auto blocked = other.makeModel();
    auto checked = blocked->refresh();
    other.scheduler->runUntilIdle();
    other.services->calls.clear();
    auto allowedBlocked = blocked->allowMailAutomation();
    other.scheduler->runUntilIdle();
    EXPECT_EQ(other.services->calls, std::vector<std::string>{"listAccounts"});
}

// Where the Mail stand-in makes Mail's changes, it makes them in the mail
// store: it lists its accounts with no store at all, yet with the store
// missing or unreadable it acts on nothing, and Mail control is not granted,
// in the panel or the welcome window. On a Mac the row is Mail's own
// permission, store or none.
TEST_F(AppModelChecks, TheStandInIsNotGrantedWhileTheStoreIsMissingOrUnreadable) {
    const auto readable = [] {};
    const auto noStore = [] { throw MailIndexError::noStore("/home/ann/Library/Mail/V10"); };
    const auto unreadable = [] { throw MailIndexError::notAuthorized("/home/ann/Library/Mail/V10/MailData"); };
    struct Case {
        const char* name;
        platform::Desktop desktop;
        std::function<void()> store;
        Check mailAutomation;
    };
    const Case cases[] = {
        {"stand-in, no store", platform::Desktop::other, noStore,
         Check::blocked("The Mail stand-in has no mail store to act on.")},
        {"stand-in, store unreadable", platform::Desktop::other, unreadable,
         Check::blocked("The Mail stand-in can't act on a mail store Corvane can't read.")},
        {"stand-in, store readable", platform::Desktop::other, readable, Check::ok()},
        {"Mac, no store", platform::Desktop::mac, noStore, Check::ok()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness local;
        local.services->checkMailIndexFn = c.store;
        auto env = local.environment();
        env.desktop = c.desktop;
        env.mailAccess = c.desktop == platform::Desktop::mac ? platform::MailAccess::fullDiskAccess
                                                             : platform::MailAccess::folderPermissions;
        AppModel model(env);
        AppState state;
        state.follow(model);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass == 0 ? "refresh" : "Allow");
            auto task = pass == 0 ? model.refresh() : model.allowMailAutomation();
            local.scheduler->runUntilIdle();
            EXPECT_EQ(model.mailAutomation(), c.mailAutomation);
            const bool granted = c.mailAutomation.isOK();
            EXPECT_EQ(setup::checklistRows(state.snapshot()).at(1).look.glyph == setup::okGlyph, granted);
            EXPECT_EQ(welcome::steps(state.snapshot()).at(1).done, granted);
        }
    }
}

// A person who fixes the mail folder's permissions while the app runs: the
// poll finds the store readable within 2 s, and that is enough. The Mail
// stand-in, which could not read its accounts either, is asked again, and the
// mail is read: no stale reason, no empty lists until a refresh or a click.
TEST_F(AppModelChecks, TheStoreTurningReadableChecksTheStandInAgainAndReadsTheMail) {
    for (const auto desktop : {platform::Desktop::other, platform::Desktop::mac}) {
        const bool standIn = desktop == platform::Desktop::other;
        SCOPED_TRACE(standIn ? "stand-in" : "Mac");
        AppHarness local;
        bool closed = true;
        local.services->checkMailIndexFn = [&closed] {
            if (closed) throw MailIndexError::notAuthorized("/home/ann/Library/Mail/V10/MailData");
        };
        // The stand-in reads its accounts in the store's folder; Mail.app does not.
        local.services->listAccountsFn = [&closed, standIn] {
            if (closed && standIn) throw MailScriptingError::failed("Permission denied");
            return std::vector<MailAccount>{account("A", "ann@example.com")};
        };
        local.services->digestFn = [] { return digestWaiting(28); };
        auto env = local.environment();
        env.desktop = desktop;
        env.mailAccess = standIn ? platform::MailAccess::folderPermissions : platform::MailAccess::fullDiskAccess;
        AppModel model(env);
        model.onAppear();
        local.scheduler->runUntilIdle();
        ASSERT_EQ(model.fullDiskAccess().kind, Check::Kind::blocked);
        EXPECT_EQ(model.mailAutomation().kind, standIn ? Check::Kind::blocked : Check::Kind::ok);
        EXPECT_FALSE(model.digest());

        closed = false;
        local.scheduler->advance(2s);
        local.scheduler->runUntilIdle();
        EXPECT_EQ(model.fullDiskAccess(), Check::ok());
        EXPECT_EQ(model.mailAutomation(), Check::ok()) << "no stale reason under Mail control";
        EXPECT_EQ(model.accounts().size(), 1u);
        ASSERT_TRUE(model.digest()) << "the mail is read once it can be";
        EXPECT_EQ(model.digest()->waitingOnYou.size(), 28u);
        EXPECT_EQ(local.services->calls_of("digest"), 1);
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(local.scheduler->pendingTimers(), 0u) << "the poll has ended";
    }

    // Readable from the start: the refresh reads the mail, and the poll's
    // first check adds no second reading.
    AppHarness local;
    auto model = local.makeModel();
    model->onAppear();
    local.scheduler->runUntilIdle();
    EXPECT_EQ(local.services->calls_of("digest"), 1);
}

TEST_F(AppModelChecks, PermissionsLostDuringTheDigestLoadLeaveTheWelcomeFlagUnset) {
    auto model = h.makeModel();
    bool revoked = false;
    h.services->digestFn = [&] {
        revoked = true;
        return Digest{};
    };
    auto task = model->refresh();
    // Run up to the digest, then let a poll see the store vanish before the
    // refresh reads the permissions again.
    while (!revoked && h.scheduler->runOneBackgroundStep()) h.scheduler->runMainJobs();
    ASSERT_TRUE(revoked);
    h.services->checkMailIndexFn = [] { throw MailIndexError::notAuthorized(); };
    model->onAppear();
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(h.defaults->boolForKey(defaultsKeys::welcomeSeenComplete));
}

TEST_F(AppModelChecks, BusyStaysUpUntilTheLastOverlappingOperationEnds) {
    auto model = h.makeModel();
    SignalCounter busy(model.get(), &AppModel::busyChanged);
    auto first = model->refresh();
    auto second = model->refresh();
    // Finish the first refresh's steps only: its background steps were queued first.
    while (!first.isReady() && h.scheduler->runOneBackgroundStep()) h.scheduler->runMainJobs();
    ASSERT_TRUE(first.isReady());
    ASSERT_FALSE(second.isReady());
    EXPECT_TRUE(model->busy()) << "the second refresh still runs";
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(busy.count, 2) << "up once, down once";
}

}  // namespace AppModelChecksTest_cpp
}  // namespace
