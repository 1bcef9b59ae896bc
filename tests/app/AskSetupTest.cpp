// The local-AI setup pane's model: the re-check every 3 s while it is shown
// (never over a question or a download), the set-up button over the
// installer, the assistants that already reach the mail, and, with the
// core's own installer, that a downloaded server is refused and nothing is
// installed until a publisher key is pinned. Then, where the person installs
// the server: no server program, one installed but not running, and one the
// person starts by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>

#include "Ask/AskSetupModel.hpp"
#include "AskFakes.hpp"
#include "BackgroundProcess.hpp"
#include "InstallerFixtures.hpp"
#include "Ollama.hpp"
#include "Platform/FileManager.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

using Phase = OllamaInstaller::Phase;

namespace {
namespace AskSetupTest_cpp {

// Fixture over the fakes in AskHarness. The model and the pane are null until make() is called, so
// a test can first put the fakes into the state it wants to start from. The members are public
// because the free functions further down, which put a problem line, reach into the fixture from
// outside.
class AskSetup : public ::testing::Test {
public:
    // The pane gets a raw pointer to the model, so the model has to be built first and outlive it.
    // The environment stays in a member, which lets a test build a second pane over the same
    // model.
    void make() {
        model = h.makeModel();
        env.model = model.get();
        env.workspace = workspace;
        env.scheduler = h.scheduler;
        // 16 shifted left by 30 is 17,179,869,184 bytes, or 16 GiB. The ull suffix is needed
        // because that value does not fit in a 32-bit int. Memory and chip are given here rather
        // than read from the machine running the test.
        env.memoryBytes = 16ull << 30;
        env.appleSilicon = true;
        setup = std::make_unique<AskSetupModel>(env);
    }
    // Reads the rows by property name, through Qt's property system. QList::value() gives a
    // default row for an index out of range, so a missing step shows up as an empty state in the
    // comparison and not as a crash.
    AskSetupStepRow step(int i) const { return setup->property("steps").value<QList<AskSetupStepRow>>().value(i); }

    AskHarness h;
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    // Declared before the pane so that it is destroyed after it: members go in reverse order, and
    // the pane holds a plain pointer to this object.
    std::unique_ptr<AskModel> model;
    std::unique_ptr<AskSetupModel> setup;
    AskSetupModel::Environment env;
};

TEST_F(AskSetup, ReChecksEveryThreeSecondsWhileShownButNeverOverAQuestionOrADownload) {
    h.services->running = false;
    make();
    setup->shown();
    // 2900 ms and then 100 ms meet exactly at the 3 s mark. A check made as soon as the pane is
    // shown, or a timer that is early, fails the first expectation; a late one fails the second.
    h.scheduler->advance(2900ms);
    EXPECT_EQ(h.services->probes, 0) << "the first check comes 3 s after the pane appears";
    h.scheduler->advance(100ms);
    EXPECT_EQ(h.services->probes, 1);
    EXPECT_EQ(model->readiness(), AskModel::Readiness::notInstalled);
    EXPECT_EQ(step(0).state, "active");
    EXPECT_EQ(step(1).accessibleLabel, "Step 2, Download a model, not started");

    // The server appears, but has no model yet.
    h.services->running = true;
    // The list is not empty, yet noModel is expected below: a server that merely lists some model
    // does not complete the second step.
    h.services->models = {{"llama3", "8B", 1, false, false}};
    h.scheduler->advance(3s);
    EXPECT_EQ(model->readiness(), AskModel::Readiness::noModel);
    EXPECT_EQ(step(0).state, "done");
    EXPECT_EQ(step(1).state, "active");

    // A download, then a question, under way (as the model shows them).
    AskModel::PreviewState downloading;
    // The state is put straight into the model and no pull is started, so nothing ends it by
    // itself. It holds until another state is put in its place, which is why a default one is
    // shown before the last poll.
    downloading.readiness = AskModel::Readiness::noModel;
    downloading.pulling = AskModel::Pulling{1, 10};
    downloading.pullingName = "qwen3:8b";
    model->showStateForPreview(downloading);
    // Taken after the state is in place and compared relatively, so the expectations below do not
    // depend on how many checks ran earlier in the test.
    const int before = h.services->probes;
    h.scheduler->advance(3s);
    EXPECT_EQ(h.services->probes, before) << "no check during a download";
    AskModel::PreviewState asking;
    asking.busy = true;
    model->showStateForPreview(asking);
    h.scheduler->advance(3s);
    EXPECT_EQ(h.services->probes, before) << "no check during a question";
    model->showStateForPreview({});
    // The polls that were held back are not made up for. Two intervals passed without a check, and
    // the count now rises by 1, not by 3.
    h.scheduler->advance(3s);
    EXPECT_EQ(h.services->probes, before + 1) << "the first poll afterwards checks";
    setup->hidden();
    const int after = h.services->probes;
    h.scheduler->advance(9s);
    EXPECT_EQ(h.services->probes, after) << "no check once the pane is gone";
}

// After a failure the button says why; the line under it says it only while
// the button does not.
TEST_F(AskSetup, TheSetUpButtonSaysWhyItFailedOrReady) {
    make();
    auto* button = setup->setupButton();
    EXPECT_EQ(button->fields().title, "Set up local AI");
    button->run();
    EXPECT_EQ(h.installer->setUps, 1);
    // The fake installer moves when the test tells it to: report() passes on a phase and finish()
    // ends the run. Until finish() the button is still working. With 0 of 0 bytes there is no
    // progress to show yet, so the detail reads "Starting".
    h.installer->report(Phase::downloading(0, 0));
    EXPECT_TRUE(setup->property("working").toBool());
    EXPECT_EQ(setup->property("subSteps").value<QList<AskSubStepRow>>()[0].detail, "Starting");
    h.installer->report(Phase::failed("The download was not signed by Ollama, so nothing was run."));
    h.installer->finish();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(button->state(), ActionState::failed("The download was not signed by Ollama, so nothing was run."));
    EXPECT_EQ(button->fields().title, "Try again");
    EXPECT_EQ(setup->property("failureReason"), "The download was not signed by Ollama, so nothing was run.");
    EXPECT_EQ(setup->property("reasonLine"), "") << "the button says it";
    // Built from the same environment, hence over the same model. The reason for the failure is
    // still found there, while the button's failed state belonged to the first pane, so here the
    // line has to carry the text.
    AskSetupModel afresh(env);
    EXPECT_EQ(afresh.property("reasonLine"), "The download was not signed by Ollama, so nothing was run.")
        << "a pane made anew, its button at rest, says it under the button";
    setup->openDownloadPage();
    EXPECT_TRUE(workspace->opened.empty()) << "opened on a worker, not on the main thread";
    h.scheduler->runUntilIdle();
    EXPECT_EQ(workspace->opened, std::vector<std::string>{"https://ollama.com/download"});
    workspace->refusesURLs = true;
    setup->openDownloadPage();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->problem(), "Couldn't open https://ollama.com/download.") << "a page that did not open says so";
    EXPECT_EQ(setup->property("problem").toString(), "Couldn't open https://ollama.com/download.");
    workspace->refusesURLs = false;

    // The second run starts from the failed button, the one now titled "Try again", and shows that
    // an earlier failure does not stick to a run that ends well.
    button->run();
    h.installer->report(Phase::running());
    h.installer->finish();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(button->state(), ActionState::succeeded("Ready"));
    EXPECT_EQ(model->readiness(), AskModel::Readiness::ready);
}

// The re-check every 3 s does not wipe a problem before it can be read: a
// page that did not open and a failed download stay until the person acts.
// The check's own problem (the models could not be listed) goes when it no
// longer holds.
TEST_F(AskSetup, AProblemOutlivesThePollsUntilThePersonActsOrItNoLongerHolds) {
    make();
    h.ready(*model);
    setup->shown();
    // Each round moves the clock by one interval, which makes one poll due, and then drains the
    // work that poll queued, so its effect on the problem is in place before the next round or
    // expectation.
    auto polls = [&](int count) {
        for (int i = 0; i < count; ++i) {
            h.scheduler->advance(AskSetupModel::pollInterval);
            h.scheduler->runUntilIdle();
        }
    };

    workspace->refusesURLs = true;
    setup->openDownloadPage();
    h.scheduler->runUntilIdle();
    // Three rounds rather than one, so that a problem which survives the first poll but is dropped
    // by a later one is caught too.
    polls(3);
    EXPECT_EQ(model->problem(), "Couldn't open https://ollama.com/download.") << "a poll kept it";
    workspace->refusesURLs = false;
    setup->openDownloadPage();
    // Read before the scheduler has run, so the old problem must be cleared within the click
    // itself and not when the page has opened. The opening is still queued at this point and runs
    // with a later drain.
    EXPECT_FALSE(model->problem()) << "a new click starts afresh";

    h.services->pullError = "pull model manifest: file does not exist";
    setup->download("qwen3:99b");
    h.scheduler->runUntilIdle();
    // An ASSERT, because the next line dereferences the optional. The text is then copied and
    // compared with itself later, which leaves its wording to the model.
    ASSERT_TRUE(model->problem());
    const std::string failedDownload = *model->problem();
    polls(3);
    EXPECT_EQ(model->problem(), failedDownload) << "a poll kept it";
    h.services->pullError.reset();
    setup->download("qwen3:99b");
    EXPECT_FALSE(model->problem()) << "a new download starts afresh";
    h.scheduler->runUntilIdle();

    // Unlike the two problems above, this one is put by the poll itself: one round brings it, and
    // one round after the error is gone takes it away, with no click in between.
    h.services->modelsError = "internal error";
    polls(1);
    EXPECT_TRUE(model->problem()) << "the models could not be listed";
    h.services->modelsError.reset();
    polls(1);
    EXPECT_FALSE(model->problem()) << "it no longer holds";
    setup->hidden();
}

// The problem line says one thing, and stays through the polls for as long
// as that holds, whatever the server does meanwhile: a page that did not
// open stays with the server down as with it up; a question that failed
// because the server went away goes at the first poll that finds it
// answering again; one that failed on a server still answering stays.
struct ProblemLineCase {
    // Also used as the suffix of the test's name, so it has to be unique in the table and made of
    // characters that GoogleTest accepts there, such as letters and digits.
    const char* name;
    // The server while the line is put and the polls run.
    bool serverUp;
    // Puts the line.
    std::function<void(AskSetup&)> put;
    // Whether it goes at the first poll once the server answers (again).
    bool goesWhenTheServerAnswers;
    // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it
    // the struct would be printed as raw bytes.
    friend void PrintTo(const ProblemLineCase& c, std::ostream* os) { *os << c.name; }
};

}  // namespace AskSetupTest_cpp
}  // namespace

// Adds a parameter to the AskSetup fixture. It takes WithParamInterface and not TestWithParam,
// because the latter would bring in a second ::testing::Test base beside the one AskSetup already
// has.
class AskSetupProblemLine : public AskSetupTest_cpp::AskSetup,
                            public ::testing::WithParamInterface<AskSetupTest_cpp::ProblemLineCase> {
public:
    void polls(int count) {
        for (int i = 0; i < count; ++i) {
            h.scheduler->advance(AskSetupModel::pollInterval);
            h.scheduler->runUntilIdle();
        }
    }
};

namespace {
namespace AskSetupTest_cpp {

// The line is put while the server has been answering, then the server is set as the case says,
// three polls pass, and a fourth finds it answering. For AQuestionThatLostTheServer the line
// survives three polls with the server down and goes at the fourth; for the cases with serverUp
// the fourth is no different from the first three.
TEST_P(AskSetupProblemLine, StaysThroughThePollsUntilWhatItSaysNoLongerHolds) {
    const auto& c = GetParam();
    make();
    h.ready(*model);
    ASSERT_EQ(model->readiness(), AskModel::Readiness::ready);
    c.put(*this);
    // Both kinds of case leave their work queued, the opening of the page or the question, so the
    // problem can be expected after this drain and not before it.
    h.scheduler->runUntilIdle();
    ASSERT_TRUE(model->problem());
    const std::string said = *model->problem();
    // Set after the line is in place. For a page that did not open this is where the server goes
    // down; for the question that lost it, the script has already done so and the value stays
    // false.
    h.services->running = c.serverUp;
    setup->shown();
    polls(3);
    EXPECT_EQ(model->problem(), said) << "the polls kept it while it holds";

    h.services->running = true;
    polls(1);
    // Shows that the fourth poll really reached the server, so the expectation that follows is
    // about a check that found it answering and not about one that did not happen.
    EXPECT_EQ(model->readiness(), AskModel::Readiness::ready);
    if (c.goesWhenTheServerAnswers) {
        EXPECT_FALSE(model->problem()) << "the server answers again";
    } else {
        EXPECT_EQ(model->problem(), said) << "still true with the server answering";
    }
    setup->hidden();
}

// The refusal stays on for the rest of the test, which makes no second click. The failure appears
// once the caller drains the scheduler.
void refusedLink(AskSetup& s) {
    s.workspace->refusesURLs = true;
    s.setup->openDownloadPage();
}

// A question whose exchange fails; the server answers no more when
// serverGone.
void failedQuestion(AskSetup& s, std::exception_ptr failure, bool serverGone) {
    s.h.assistant->script([&s, failure, serverGone](AskCall& call) {
        call.report(LocalAssistant::Event::textPiece("Part of it"));
        // The server goes before the exception is thrown, so whatever the model looks up while
        // handling the failure already finds it down.
        if (serverGone) s.h.services->running = false;
        std::rethrow_exception(failure);
    });
    s.model->send("What is waiting?");
}

// Each row gives the name, whether the server is up during the polls, what puts the line, and
// whether the line goes once the server answers. Just the third row ends in true: a lost
// connection is over when the server is back, whereas a refused page and an HTTP 500 are still
// what happened.
const ProblemLineCase problemLineCases[] = {
    {"APageThatDidNotOpenWithTheServerDown", false, refusedLink, false},
    {"APageThatDidNotOpenWithTheServerUp", true, refusedLink, false},
    {"AQuestionThatLostTheServer", false,
     [](AskSetup& s) {
         failedQuestion(
             s, std::make_exception_ptr(Ollama::TransportError(Ollama::TransportError::Kind::cannotConnect, "")), true);
     },
     true},
    {"AQuestionTheServerRefused", true,
     [](AskSetup& s) {
         failedQuestion(s, std::make_exception_ptr(Ollama::Failure::http(500, "model runner stopped")), false);
     },
     false},
};

// The generator makes the names readable, for example
// Lines/AskSetupProblemLine.StaysThroughThePollsUntilWhatItSaysNoLongerHolds/AQuestionThatLostTheServer.
// Without it the suffix would be the index, 0 to 3.
INSTANTIATE_TEST_SUITE_P(Lines, AskSetupProblemLine, ::testing::ValuesIn(problemLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AskSetup, CancelGoesToTheInstaller) {
    make();
    setup->setupButton()->run();
    h.installer->report(Phase::verifying());
    // The request and the return to notInstalled are both checked before the scheduler runs and
    // before the fake has finished. The run is ended separately by finish(), and the button takes
    // its outcome from that.
    setup->cancelSetup();
    EXPECT_EQ(h.installer->cancels, 1);
    EXPECT_EQ(model->setupPhase(), Phase::notInstalled());
    h.installer->finish();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(setup->setupButton()->state(), ActionState::succeeded("Ready")) << "as the installer ended";
}

TEST_F(AskSetup, TheAssistantsThatAlreadyReachTheMail) {
    using A = Connectors::Assistant;
    make();
    int changes = 0;
    QObject::connect(setup.get(), &AskSetupModel::changed, [&] { ++changes; });
    // The first list holds the assistants that are connected, the second those that can be opened.
    // Claude Code is in the first alone, so the text names it but no button to open it is shown;
    // Cursor is the other way round.
    setup->setAssistants({A::claudeCode}, {A::cursor});
    EXPECT_EQ(setup->property("fallbackText"),
              "Claude Code is connected. Open it and ask about your mail in any new chat.");
    EXPECT_FALSE(setup->property("showsOpenClaude").toBool());
    EXPECT_TRUE(setup->property("showsOpenCursor").toBool());
    // The same lists again: the signal count stays at 1, so setting what is already set does not
    // announce a change.
    setup->setAssistants({A::claudeCode}, {A::cursor});
    EXPECT_EQ(changes, 1);

    setup->openClaude();
    EXPECT_TRUE(workspace->launched.empty()) << "not installed: nothing opens";
}

TEST_F(AskSetup, SuggestionsFollowTheDownload) {
    make();
    h.ready(*model);
    // The property hands out the base class, and static_cast does not check the real type. If the
    // rows behind "suggestions" change type, this cast has to change with them.
    auto* list = static_cast<RowList<ModelSuggestionRow>*>(setup->property("suggestions").value<RowListModel*>());
    ASSERT_TRUE(list);
    // A reference, not a copy: the expectations after the download read the list's current rows
    // through it, and the size is asserted again before indexing.
    const std::vector<ModelSuggestionRow>& rows = list->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].trailing, "installed") << "qwen3:8b is installed";
    EXPECT_EQ(rows[1].trailing, "download");
    // The row is checked before the scheduler runs, while the pull is still under way: it offers
    // no action then and shows a bar. The drain at the end lets the pull finish before the fixture
    // is taken down.
    setup->download("qwen3:4b");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].trailing, "nothing");
    EXPECT_TRUE(rows[1].showsBar);
    h.scheduler->runUntilIdle();
}

}  // namespace AskSetupTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The core's installer on this system

namespace {
namespace AskSetupTest_cpp {

// Runs the real installer over hooks that stand in for the network, the disk image and the launch,
// but with the live signature check. Two queues take part: the installer works with the RunLoop,
// the model and the pane with the harness's scheduler.
TEST(AskSetupWithTheCoresInstaller, RefusesTheDownloadedServerAndShowsWhyWithTheLink) {
    corvane::testing::TempDir dir;
    auto loop = std::make_shared<RunLoop>();
    // Counts copies and launches together, so zero at the end rules out both. Atomic, so the count
    // holds whichever thread runs the hooks.
    std::atomic<int> installs{0};
    OllamaInstaller::Hooks hooks;
    // No server answers, and the next two hooks find neither an app nor a command-line tool. With
    // nothing to reuse, the installer has to take the download path, which is the one under test.
    hooks.isServerRunning = [](CancelToken&) { return false; };
    hooks.existingApp = [] { return std::optional<std::filesystem::path>(); };
    hooks.existingCommandLineTool = [] { return std::optional<std::filesystem::path>(); };
    hooks.downloadDestination = dir.path() / "Ollama.dmg";
    // Leaves a real file behind, so that its deletion can be checked at the end. The progress of 5
    // out of 5 matches the five bytes of "image".
    hooks.download = [](const std::string&, const std::filesystem::path& to, const OllamaInstaller::Progress& progress,
                        CancelToken&) {
        std::ofstream(to) << "image";
        progress(5, 5);
    };
    // Inside the same temporary directory as the download, so the listing at the end is expected
    // to find this folder and nothing else.
    const auto mountPoint = dir.path() / "mounted";
    corvane::testing::makeOllamaApp(mountPoint / "Ollama.app");
    hooks.mountImage = [mountPoint](const std::filesystem::path&) { return mountPoint; };
    hooks.detach = [](const std::filesystem::path&) {};
    hooks.verify = OllamaInstaller::liveVerify;  // this system's check: no publisher key is pinned
    hooks.copyIn = [&](const std::filesystem::path& app) {
        ++installs;
        return app;
    };
    hooks.launch = [&](const std::filesystem::path&, const OllamaInstaller::Environment&) {
        ++installs;
        return std::shared_ptr<RunningProcess>();
    };
    hooks.waitForServer = [](CancelToken&) { return false; };
    hooks.openDownloadPage = [] {};
    auto installer = OllamaInstaller::create(hooks, loop);

    AskHarness h;
    h.services->running = false;
    auto env = h.environment();
    env.installer = makeServerInstaller(installer);
    AskModel model(env);
    AskSetupModel::Environment setupEnv;
    setupEnv.model = &model;
    setupEnv.workspace = std::make_shared<RecordingWorkspace>();
    setupEnv.scheduler = h.scheduler;
    AskSetupModel setup(setupEnv);

    setup.setupButton()->run();
    // The predicate drains the scheduler each time the loop evaluates it. Running the loop alone
    // would leave the model's and the pane's queued work undone, and the button could stay in its
    // working state until the 10 s limit.
    ASSERT_TRUE(loop->runUntil(
        [&] {
            h.scheduler->runUntilIdle();
            return !setup.setupButton()->state().isWorking();
        },
        10s));
    // Taken from the failure itself, so the same text is followed through the model's phase, the
    // button and the pane's property without being spelled out here.
    const std::string reason = OllamaInstaller::Failure::notSignedByOllama().description();
    EXPECT_EQ(model.setupPhase(), Phase::failed(reason));
    EXPECT_EQ(setup.setupButton()->state(), ActionState::failed(reason));
    EXPECT_EQ(setup.property("failureReason"), QString::fromStdString(reason));
    EXPECT_EQ(setup.property("downloadLinkTitle"), "Open ollama.com instead");
    EXPECT_EQ(installs, 0) << "nothing was copied in or started";
    // Ollama.dmg was written next to the mounted folder, so a download that was kept would turn up
    // as a second entry and fail the comparison.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "mounted") << "the refused download is deleted";
}

}  // namespace AskSetupTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// A server the person installs

namespace {
namespace AskSetupTest_cpp {

// The pane over the core's installer the way a system without the Mac's
// download sets the server up, the live services and a stand-in server
// program, all on a free loopback port, under a root of the test's own.
class AskSetupInstalledServer : public ::testing::Test {
protected:
    // HOME and the file roots are redirected before the live hooks and services are built, so
    // their lookups fall under the temporary directory and a real Ollama on the machine is not
    // found.
    void SetUp() override {
        const char* home = std::getenv("HOME");
        previousHome = home ? home : "";
        std::filesystem::create_directories(dir.path() / "home");
        ::setenv("HOME", (dir.path() / "home").c_str(), 1);
        platform::FileManager::setDefaultRoots(dir.path() / "root", dir.path() / "home");
        auto hooks = OllamaInstaller::Hooks::live(serverURL);
        // The same choice is given to the pane's environment further down. The two have to agree:
        // this one decides what the installer does, the other which steps the pane describes.
        hooks.setup = platform::ServerSetup::startsInstalled;
        // Replaces the live download with a counter, so a test can show that this way of setting
        // up does not fetch anything.
        hooks.download = [this](const std::string&, const std::filesystem::path&, const OllamaInstaller::Progress&,
                                CancelToken&) { ++downloads; };
        installer = OllamaInstaller::create(hooks, loop);
        auto env = h.environment();
        env.services = makeLiveAskServices(serverURL);
        env.installer = makeServerInstaller(installer);
        model = std::make_unique<AskModel>(env);
        AskSetupModel::Environment setupEnv;
        setupEnv.model = model.get();
        setupEnv.workspace = workspace;
        setupEnv.scheduler = h.scheduler;
        setupEnv.serverSetup = platform::ServerSetup::startsInstalled;
        setup = std::make_unique<AskSetupModel>(setupEnv);
    }
    // The order matters. The pane goes first because it points to the model; both kinds of server
    // are stopped; queued work is drained while the model still exists; then the model goes. The
    // roots and HOME are restored last, as they are shared by the whole process and later tests
    // would otherwise see this test's directory.
    void TearDown() override {
        setup.reset();
        installer->stopServer();
        if (byHand) {
            byHand->terminate();
            byHand->waitForExit(std::chrono::seconds(5));
        }
        h.scheduler->runUntilIdle();
        model.reset();
        platform::FileManager::setDefaultRoots({}, {});
        ::setenv("HOME", previousHome.c_str(), 1);
    }

    // Presses "Set up local AI" and runs until the button has an outcome.
    ActionState pressSetUp() {
        setup->setupButton()->run();
        const bool ended = loop->runUntil(
            [&] {
                h.scheduler->runUntilIdle();
                return !setup->setupButton()->state().isWorking();
            },
            30s);
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // After a timeout the working state is returned, so the caller's comparison fails as well.
        EXPECT_TRUE(ended) << "the set-up button never left its working state";
        return setup->setupButton()->state();
    }
    std::vector<std::pair<QString, QString>> subSteps() const {
        std::vector<std::pair<QString, QString>> out;
        for (const auto& row : setup->property("subSteps").value<QList<AskSubStepRow>>())
            out.emplace_back(row.title, row.state);
        return out;
    }
    // The next 3 s re-check of the shown pane, run to its end.
    void nextPoll() {
        h.scheduler->advance(AskSetupModel::pollInterval);
        h.scheduler->runUntilIdle();
    }
    void installProgram() {
        const auto program = dir.path() / "root" / "usr" / "local" / "bin" / "ollama";
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(corvane::testing::binDir() / "fake_ollama_serve", program);
        std::filesystem::permissions(program, std::filesystem::perms(0755));
    }

    // Declared first and so destroyed last: the directory holds the program that the servers in
    // these tests run from.
    corvane::testing::TempDir dir;
    // One address shared by the installer, the live services and the server started by hand. The
    // port is picked when the fixture is constructed, so each test gets its own.
    const std::string serverURL = "http://127.0.0.1:" + std::to_string(corvane::testing::freeLoopbackPort());
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    AskHarness h;
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<OllamaInstaller> installer;
    std::unique_ptr<AskModel> model;
    std::unique_ptr<AskSetupModel> setup;
    // Set by the test that starts a server itself. The installer does not count that process as
    // its own, so TearDown has to end it separately.
    std::shared_ptr<RunningProcess> byHand;
    std::atomic<int> downloads{0};
    std::string previousHome;
};

using SubSteps = std::vector<std::pair<QString, QString>>;

// With no program under the test's root the readiness is notInstalled; the tests below, which
// install one first, get notRunning from the same poll. After the failed press both sub-steps read
// "waiting", since not even the first was achieved.
TEST_F(AskSetupInstalledServer, NoProgramFailsSayingSoWithTheLinkAndDownloadsNothing) {
    setup->shown();
    nextPoll();
    EXPECT_EQ(model->readiness(), AskModel::Readiness::notInstalled);
    EXPECT_EQ(setup->property("intro"), "Two steps. Free, and your mail never leaves this computer.");
    EXPECT_EQ(subSteps(),
              (SubSteps{{"Find Ollama on this computer", "waiting"}, {"Start it on this computer", "waiting"}}));

    // The button says why, and the line under it does not say it again.
    const std::string reason = "Ollama is not installed on this computer. Install it from ollama.com, then try again.";
    EXPECT_EQ(pressSetUp(), ActionState::failed(reason));
    EXPECT_EQ(setup->setupButton()->currentLabel().text, reason);
    EXPECT_EQ(setup->property("reasonLine"), "");
    EXPECT_EQ(setup->property("failureReason"), QString::fromStdString(reason));
    EXPECT_EQ(setup->property("downloadLinkTitle"), "Open ollama.com instead");
    EXPECT_EQ(subSteps(),
              (SubSteps{{"Find Ollama on this computer", "waiting"}, {"Start it on this computer", "waiting"}}));
    setup->openDownloadPage();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(workspace->opened, std::vector<std::string>{"https://ollama.com/download"});
    EXPECT_EQ(downloads, 0) << "nothing is downloaded";
}

TEST_F(AskSetupInstalledServer, AnInstalledProgramIsStartedAndTheModelStepFollows) {
    installProgram();
    setup->shown();
    nextPoll();
    EXPECT_EQ(model->readiness(), AskModel::Readiness::notRunning);

    EXPECT_EQ(pressSetUp(), ActionState::succeeded("Ready"));
    EXPECT_EQ(model->setupPhase(), OllamaInstaller::Phase::running());
    EXPECT_EQ(subSteps(), (SubSteps{{"Find Ollama on this computer", "done"}, {"Start it on this computer", "done"}}));
    EXPECT_EQ(model->readiness(), AskModel::Readiness::noModel) << "the started server answers, with no model yet";
    EXPECT_EQ(setup->property("steps").value<QList<AskSetupStepRow>>().value(1).state, "active");
}

TEST_F(AskSetupInstalledServer, AServerStartedByHandIsPickedUpByTheNextCheck) {
    installProgram();
    setup->shown();
    nextPoll();
    ASSERT_EQ(model->readiness(), AskModel::Readiness::notRunning);

    // The person runs the server in a terminal; nothing is clicked.
    byHand =
        BackgroundProcess::start((dir.path() / "root" / "usr" / "local" / "bin" / "ollama").string(), {"serve"}, [&] {
            std::vector<std::string> entries;
            // Builds NAME=value entries from the same settings the installer has for a server at
            // this address, so the one started by hand answers on the test's port.
            for (const auto& [name, value] : OllamaInstaller::serverEnvironment(serverURL))
                entries.push_back(name + "=" + value);
            return entries;
        }());
    // The wait uses a client of its own, because asking through the model would itself be a check
    // and spoil the next expectation. It takes real time, while the polls follow the scheduler's
    // clock, so none falls due meanwhile.
    const Ollama::Client client(serverURL);
    ASSERT_TRUE(corvane::testing::eventually("the server started by hand to answer on " + serverURL,
                                             [&] { return client.isRunning(); }));
    EXPECT_EQ(model->readiness(), AskModel::Readiness::notRunning) << "nothing checks between polls";
    nextPoll();
    EXPECT_EQ(model->readiness(), AskModel::Readiness::noModel);
    EXPECT_FALSE(installer->isRunningOurServer()) << "the app did not start this one, and will not stop it";
}

}  // namespace AskSetupTest_cpp
}  // namespace
