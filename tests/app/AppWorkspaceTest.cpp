// Opening links never blocks the app: every open runs on a worker, the main
// thread keeps answering while an opener takes its time, and a link that did
// not open says so in its window's message line.

#include <QThread>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Panel/MailPanelSource.hpp"
#include "Panel/UnsubscribeSheetModel.hpp"
#include "QtPump.hpp"
#include "State/AppActions.hpp"
#include "State/WindowRouter.hpp"
#include "System/AppWorkspace.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace AppWorkspaceTest_cpp {

// An opener that takes as long as the test says (30 s, say): openURL holds its
// caller until answer(), then gives that answer.
class SlowOpener final : public Workspace {
public:
    // The address and the thread are recorded before the wait, so a test can tell that the open
    // has begun while it is still held. Waiting gives up the mutex, which is what lets urls(),
    // thread() and answer() take it in the meantime.
    bool openURL(const std::string& url) override {
        std::unique_lock lock(mutex_);
        urls_.push_back(url);
        thread_ = QThread::currentThread();
        changed_.notify_all();
        // The condition also covers an answer given before the call came and wake-ups without
        // cause. The answer is never cleared, so later calls return it at once.
        changed_.wait(lock, [&] { return answer_.has_value(); });
        return *answer_;
    }
    std::optional<std::string> applicationForURL(const std::string&) override { return std::nullopt; }
    std::optional<std::string> applicationForIdentifier(const std::string&) override { return std::nullopt; }
    bool launchApplication(const std::string&) override { return false; }
    bool revealInFileManager(const std::filesystem::path&) override { return false; }

    void answer(bool opened) {
        std::lock_guard lock(mutex_);
        answer_ = opened;
        changed_.notify_all();
    }
    // Returns a copy made under the lock, so the caller can look at it while a worker adds to the
    // original.
    std::vector<std::string> urls() {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    QThread* thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    // Guards the list, the thread and the answer, which the worker in openURL and the test's main
    // thread both use.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> urls_;
    QThread* thread_ = nullptr;
    // Empty until answer() is called; false is an answer like any other and also ends the wait.
    std::optional<bool> answer_;
};

TEST(AppWorkspace, WhileTheOpenerTakesItsTimeTheAppKeepsAnsweringThenSaysTheLinkDidNotOpen) {
    AppHarness h;
    auto opener = std::make_shared<SlowOpener>();
    AppModel::Environment env = h.environment();
    // Real worker threads are needed here: with the harness's own scheduler, whose jobs the test
    // runs by hand, a held opener could not be shown to leave the main thread free.
    env.scheduler = makeQtScheduler();
    // The model and the actions get the same opener, so the open is caught whichever of the two
    // makes it.
    env.workspace = opener;
    AppModel model(env);
    RoutedWindows router;
    LiveAppActions actions(
        model, router, opener, [] {}, [] {});

    actions.openURL("https://news.example/out");
    ASSERT_TRUE(corvane::testing::pumpUntil("the opener to start", [&] { return opener->urls().size() == 1; }));
    EXPECT_NE(opener->thread(), QThread::currentThread()) << "the opener runs on a worker";
    // The opener still holds on: the main thread goes on with its work.
    bool answered = false;
    // Nothing has called answer() yet, so this job can run only if the main thread is not the one
    // held in openURL.
    env.scheduler->post([&] { answered = true; });
    ASSERT_TRUE(corvane::testing::pumpUntil("the main thread to answer", [&] { return answered; }));
    // A known text is put in the message line, so that the wait below ends on any other message,
    // and the check after it then compares the exact wording.
    model.reportMessage("still here");
    EXPECT_EQ(model.lastMessage(), "still here");

    opener->answer(false);
    ASSERT_TRUE(corvane::testing::pumpUntil("the failure in the message line",
                                            [&] { return model.lastMessage() != "still here"; }));
    EXPECT_EQ(model.lastMessage(), "Couldn't open https://news.example/out.");
}

// Each of the panel's opens, as its view's click makes it: nothing opens
// before the worker runs, and a link the desktop refuses says so in the
// panel's message line.
TEST(AppWorkspace, EveryOpenOfThePanelRunsOnAWorkerAndAFailureIsTheMessage) {
    AppHarness h;
    h.services->listAccountsFn = [] { return std::vector<MailAccount>{account("ACC1", "me@home.example")}; };
    BulkSender sender;
    sender.address = "news@shop.example";
    sender.accountID = "ACC1";
    sender.sampleMessageID = 7;
    h.services->bulkSendersFn = [sender](int64_t, int64_t) { return std::vector<BulkSender>{sender}; };
    h.services->unsubscribeTargetFn = [](const std::string&, int64_t) {
        return UnsubscribeTarget::https("https://shop.example/out?u=1");
    };
    auto model = h.makeModel();
    auto refreshed = model->refresh();
    // Runs the refresh to its end, workers included. The list of senders must be filled before the
    // sheet is used, because the last case opens its row 0.
    h.scheduler->runUntilIdle();
    ASSERT_EQ(model->bulkSenders().size(), 1u);
    RoutedWindows router;
    LiveAppActions actions(
        *model, router, h.workspace, [] {}, [] {});
    LiveMailPanelActions mail(*model, actions);
    MailState state;
    state.follow(*model, nullptr);
    UnsubscribeSheetModel sheet(state, mail);

    struct Case {
        const char* name;
        std::function<void()> click;
        // The address expected at the opener, and also the one the failure message must name.
        std::string url;
    };
    const Case cases[] = {
        {"a settings link", [&] { actions.openURL(fullDiskAccessSettingsURL); }, fullDiskAccessSettingsURL},
        {"Get it", [&] { model->getAssistant(Connectors::Assistant::claudeCode); },
         std::string(Connectors::getURL(Connectors::Assistant::claudeCode))},
        {"Open in browser", [&] { sheet.openInBrowser(0); }, "https://shop.example/out?u=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every click is made twice, first with a desktop that opens the link and then with one
        // that refuses it.
        for (bool refuses : {false, true}) {
            h.workspace->opened.clear();
            h.workspace->refusesURLs = refuses;
            // Overwrites the message of the round before, so a failure sentence seen below must
            // come from this click.
            model->reportMessage("before");
            c.click();
            // Runs only the jobs meant for the main thread and leaves the workers' jobs waiting.
            // An open made directly in the click, or posted to the main thread, would show in the
            // list now.
            h.scheduler->runMainJobs();
            EXPECT_TRUE(h.workspace->opened.empty()) << "nothing opens on the main thread";
            h.scheduler->runUntilIdle();
            EXPECT_EQ(h.workspace->opened, std::vector<std::string>{c.url});
            if (refuses) {
                EXPECT_EQ(model->lastMessage(), "Couldn't open " + c.url + ".");
            } else {
                // A link that opened is only required not to give the failure sentence; what else
                // the line says may differ from case to case.
                EXPECT_NE(model->lastMessage(), "Couldn't open " + c.url + ".");
            }
        }
    }
}

TEST(AppWorkspace, CursorsDeepLinkOpensOnAWorkerAndSaysWhenItDidNotOpen) {
    AppHarness h;
    // Gives the fake desktop an application for links of the cursor scheme, so that connect has
    // something to open its link with.
    h.workspace->urlHandlers["cursor"] = "cursor.desktop";
    auto model = h.makeModel();
    for (bool refuses : {false, true}) {
        SCOPED_TRACE(refuses ? "refused" : "opened");
        h.workspace->opened.clear();
        h.workspace->refusesURLs = refuses;
        auto connecting = model->connect(Connectors::Assistant::cursor);
        h.scheduler->runMainJobs();
        EXPECT_TRUE(h.workspace->opened.empty()) << "nothing opens on the main thread";
        h.scheduler->runUntilIdle();
        // Once no job is left, the future must be ready; one that is not would mean the connection
        // never finished.
        ASSERT_TRUE(connecting.isReady());
        // This has to stop the test when it fails, since the next check reads the first entry.
        ASSERT_EQ(h.workspace->opened.size(), 1u);
        EXPECT_EQ(model->lastMessage(), refuses ? "Couldn't open " + h.workspace->opened[0] + "."
                                                : "Cursor opened its install prompt. Click Install there.");
    }
}

}  // namespace AppWorkspaceTest_cpp
}  // namespace
