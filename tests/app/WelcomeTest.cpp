// The welcome window: which step is next, what each step shows and offers,
// step 3's done line and connect rows, what its controls start, and the
// window itself: one window for the process, and the dismissal on disk
// before it closes.

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Kit/ViewKit.hpp"
#include "MailIndex.hpp"
#include "PanelFakes.hpp"
#include "QtPump.hpp"
#include "State/AppActions.hpp"
#include "State/WindowRouter.hpp"
#include "System/Accessibility.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"
#include "Welcome/WelcomeModel.hpp"
#include "Welcome/WelcomePresenters.hpp"
#include "Welcome/WelcomeViews.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;
using Assistant = Connectors::Assistant;
using Check = AppModel::Check;
using welcome::Badge;

namespace {
namespace WelcomeTest_cpp {

// The three checks come in the steps' own order. Step 3 counts as done through localAI or through
// a non-empty connected set. Every other field keeps AppSnapshot's default, so a test that needs
// mailAccess or an open failure sets it on the result.
AppSnapshot snapshot(Check fda, Check mail, Check localAI, std::set<Assistant> connected = {}) {
    AppSnapshot s;
    s.fullDiskAccess = fda;
    s.mailAutomation = mail;
    s.localAI = localAI;
    s.connected = std::move(connected);
    return s;
}

TEST(Welcome, TheNextStepIsTheEarliestNotDone) {
    // Unknown and blocked both count as not done; the rows mix them to show that neither lets a
    // step pass.
    const Check ok = Check::ok(), unknown = Check::unknown(), no = Check::blocked("no");
    struct Case {
        const char* name;
        AppSnapshot state;
        std::optional<int> next;
        std::array<Badge, 3> badges;
    };
    // A step whose own check passes is done wherever it stands, the earliest step left is next,
    // and the others wait. In the second row step 1 is unknown, so it is next; step 2 keeps its
    // done badge although step 1 is open, and step 3 waits.
    const Case cases[] = {
        {"nothing granted", snapshot(no, unknown, no), 1, {Badge::next, Badge::waiting, Badge::waiting}},
        {"Mail allowed before Full Disk Access",
         snapshot(unknown, ok, no),
         1,
         {Badge::next, Badge::done, Badge::waiting}},
        {"Full Disk Access only", snapshot(ok, no, no), 2, {Badge::done, Badge::next, Badge::waiting}},
        {"both granted, no way to ask", snapshot(ok, ok, no), 3, {Badge::done, Badge::done, Badge::next}},
        {"a connected assistant is a way to ask",
         snapshot(ok, ok, no, {Assistant::cursor}),
         std::nullopt,
         {Badge::done, Badge::done, Badge::done}},
        {"the local AI is a way to ask", snapshot(ok, ok, ok), std::nullopt, {Badge::done, Badge::done, Badge::done}},
        {"step 3 done before the permissions", snapshot(no, no, ok), 1, {Badge::next, Badge::waiting, Badge::done}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // nextStep() and steps() are asked separately, so the loop below also proves that the
        // number and the badges agree for the same snapshot.
        EXPECT_EQ(welcome::nextStep(c.state), c.next);
        const auto steps = welcome::steps(c.state);
        // An ASSERT, since the loop indexes three entries and a shorter list would be read past
        // its end.
        ASSERT_EQ(steps.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(steps[i].badge, c.badges[i]) << "step " << i + 1;
            // c.next is an optional: when it is empty it equals no number, so with everything done
            // all three steps must have isNext false.
            EXPECT_EQ(steps[i].isNext, c.next == int(i + 1));
        }
    }
}

TEST(Welcome, TheStepsTextsAndControls) {
    struct Case {
        const char* name;
        AppSnapshot state;
        std::array<std::string, 3> details;
        std::array<bool, 3> controlEnabled;
        std::string firstLabel;
    };
    // Step 2's control is off while Full Disk Access is missing; step 3's is on from the start.
    // controlEnabled does not tell that a step is open: with all done it is still true for all
    // three, and it is stepAction() that then does nothing for a done step.
    const Case cases[] = {
        {"nothing done",
         snapshot(Check::blocked("no"), Check::unknown(), Check::unknown()),
         {"Lets Corvane read the mail on this Mac.", "Lets Corvane file and draft replies in Mail.",
          "The built-in local AI, or an assistant you use."},
         {true, false, true},
         "Step 1 of 3, Allow Full Disk Access. Lets Corvane read the mail on this Mac."},
        {"all done",
         snapshot(Check::ok(), Check::ok(), Check::ok()),
         {"Corvane can read your mail", "Corvane can act through Mail", "The built-in local AI is ready"},
         {true, true, true},
         "Step 1 of 3, Allow Full Disk Access. Done. Corvane can read your mail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto steps = welcome::steps(c.state);
        // Title and control text are the same in both rows; only the detail line changes, from
        // what the step is for to what has been reached.
        const std::array<std::pair<const char*, const char*>, 3> fixed = {{{"Allow Full Disk Access", "Open Settings"},
                                                                           {"Allow Mail control", "Allow"},
                                                                           {"Choose how to ask", "Use Local AI"}}};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(steps[i].title, fixed[i].first);
            EXPECT_EQ(steps[i].control, fixed[i].second);
            EXPECT_EQ(steps[i].detail, c.details[i]);
            EXPECT_EQ(steps[i].controlEnabled, c.controlEnabled[i]);
        }
        // The label is built from the step's place, its title, the word "Done." once the check
        // passes, and the detail line.
        EXPECT_EQ(steps[0].accessibilityLabel, c.firstLabel);
    }

    // Without the Mac's privacy list, step 1 is about the mail folder.
    AppSnapshot folders = snapshot(Check::blocked("no"), Check::unknown(), Check::unknown());
    // Set by hand because snapshot() leaves the default, under which the rows above expect the
    // Full Disk Access wording. The checks are those of the first row, so any change in the text
    // comes from this field alone.
    folders.mailAccess = platform::MailAccess::folderPermissions;
    const auto first = welcome::steps(folders)[0];
    EXPECT_EQ(first.title, "Allow reading the mail folder");
    EXPECT_EQ(first.detail, "Lets Corvane read the mail under your home folder.");
    EXPECT_EQ(first.control, "Show Folder");
    EXPECT_EQ(first.accessibilityLabel,
              "Step 1 of 3, Allow reading the mail folder. Lets Corvane read the mail under your home folder.");

    // A folder that did not open is said while the step waits; once access
    // is granted the step is done, and a screen reader hears only that.
    AppSnapshot failed = folders;
    failed.fullDiskAccessOpenFailure = "Couldn't show /home/ann/Library/Mail in the file manager.";
    const auto waiting = welcome::steps(failed)[0];
    EXPECT_EQ(waiting.problem, "Couldn't show /home/ann/Library/Mail in the file manager.");
    EXPECT_EQ(waiting.accessibilityLabel,
              "Step 1 of 3, Allow reading the mail folder. Lets Corvane read the mail under your home folder. "
              "Couldn't show /home/ann/Library/Mail in the file manager.");
    // The failure text stays set in the snapshot and only the check changes, so the empty problem
    // below shows that granted access outranks an old failure.
    failed.fullDiskAccess = Check::ok();
    const auto granted = welcome::steps(failed)[0];
    EXPECT_EQ(granted.problem, "");
    EXPECT_EQ(granted.accessibilityLabel,
              "Step 1 of 3, Allow reading the mail folder. Done. Corvane can read your mail");
}

TEST(Welcome, Step3sDoneLineAndConnectRows) {
    // One assistant is named even when two are connected, and it is not simply the first one
    // given: codex before claudeDesktop still yields Claude Desktop. With nobody connected, only
    // the local AI can have finished the step.
    EXPECT_EQ(welcome::askDoneLine({Assistant::codex, Assistant::claudeDesktop}), "Connected to Claude Desktop");
    EXPECT_EQ(welcome::askDoneLine({Assistant::gemini, Assistant::cursor}), "Connected to Cursor");
    EXPECT_EQ(welcome::askDoneLine({}), "The built-in local AI is ready");

    using List = std::vector<Assistant>;
    struct Case {
        const char* name;
        std::set<Assistant> installed, connected;
        bool codexNeedsCLI;
        // A vector and not a set, so that the comparison checks the order of the rows too.
        List rows;
    };
    // The rows are the installed assistants less the connected ones, and less codex when its
    // command is missing. In the last row codex and cursor are installed and codex is connected,
    // which leaves cursor.
    const Case cases[] = {
        {"none installed", {}, {}, false, {}},
        {"in the catalogue's order",
         {Assistant::gemini, Assistant::claudeCode, Assistant::codex},
         {},
         false,
         {Assistant::claudeCode, Assistant::codex, Assistant::gemini}},
        {"Codex without its command", {Assistant::codex, Assistant::cursor}, {}, true, {Assistant::cursor}},
        {"connected ones leave", {Assistant::codex, Assistant::cursor}, {Assistant::codex}, false, {Assistant::cursor}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(welcome::connectable(c.installed, c.connected, c.codexNeedsCLI), c.rows);
    }
}

TEST(Welcome, EachControlStartsItsOneAction) {
    AppState state(snapshot(Check::blocked("no"), Check::unknown(), Check::unknown()));
    RecordingAppActions actions;
    int done = 0;
    // The callback stands where the window's closing would be, so the model can be tested without
    // a window; it only counts.
    WelcomeModel model(state, actions, [&] { ++done; });
    model.appeared();
    model.stepAction(1);
    model.stepAction(2);  // disabled until Full Disk Access is granted
    // Step 3 does not wait for the permissions: it opens the ask window while step 1 is still
    // blocked.
    model.stepAction(3);
    model.connectAssistant("Gemini CLI");
    model.done();
    // The whole list is compared, so a refused step that still started something would show as an
    // extra entry. done() adds no entry here; it reaches only the callback.
    EXPECT_EQ(actions.calls, (Calls{"onAppear", "openFullDiskAccess", "openWindow ask", "connect Gemini CLI"}));
    EXPECT_EQ(done, 1);

    actions.calls.clear();
    // The same model is kept and only the state changes: the step 2 it refused above must now go
    // through, so the model may not hold on to the first snapshot.
    state.set(snapshot(Check::ok(), Check::unknown(), Check::unknown()));
    model.stepAction(2);
    model.stepAction(1);  // done: it has no control any more
    EXPECT_EQ(actions.calls, Calls{"allowMailAutomation"});
}

}  // namespace WelcomeTest_cpp
}  // namespace

namespace {
namespace WelcomeTest_cpp {

// The host is a local in each test and so is destroyed before the engine, state and actions it was
// given by reference.
class WelcomeWindowTest : public ::testing::Test {
protected:
    void SetUp() override { setUpViewKit(engine, settings); }

    // Searches all top-level windows of the process, hidden ones included, so a second window
    // counts even if it was never shown. A host left over from another test would count as well.
    int welcomeWindows() const {
        int n = 0;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->objectName() == QLatin1String("welcome.window")) ++n;
        return n;
    }

    // Declared before the engine and so destroyed after it, because setUpViewKit() ties the two
    // together.
    AccessibilitySettings settings;
    QQmlEngine engine;
    AppState state{snapshot(Check::blocked("no"), Check::unknown(), Check::unknown())};
    RecordingAppActions actions;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
};

TEST_F(WelcomeWindowTest, TwoShowsMakeOneWindowThatIsKeptWhenClosed) {
    WelcomeWindowHost host(engine, state, actions, defaults, true);
    host.show();
    QQuickWindow* window = host.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), "Welcome to Corvane");
    EXPECT_EQ(window->width(), 520);
    host.show();
    EXPECT_EQ(host.window(), window);
    EXPECT_EQ(welcomeWindows(), 1);
    // Two calls of show() but one onAppear: showing a window that is already visible does not
    // start the checks again.
    EXPECT_EQ(actions.calls, (Calls{"onAppear"})) << "the checks start when it shows";

    // The close button: hidden, kept, and nothing written.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(defaults->bools.empty());
    host.show();
    EXPECT_EQ(host.window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(welcomeWindows(), 1);
}

TEST_F(WelcomeWindowTest, DoneWritesTheDismissalBeforeTheWindowCloses) {
    WelcomeWindowHost host(engine, state, actions, defaults, true);
    host.show();
    QQuickWindow* window = host.window();
    ASSERT_TRUE(window);
    // Empty until the window hides, so the check at the end fails both when the window never hid
    // and when the flag was not yet set.
    std::optional<bool> flagWhenHidden;
    // The slot runs inside the hiding itself, on the same thread. Reading the flag only after the
    // key press would not tell a dismissal written before the close from one written after it.
    QObject::connect(window, &QWindow::visibleChanged, window, [&](bool visible) {
        if (!visible) flagWhenHidden = defaults->boolForKey(defaultsKeys::welcomeDismissed);
    });
    // Return presses "Done", once the window has the focus.
    ASSERT_TRUE(
        corvane::testing::pumpUntil("the welcome window to take the focus", [&] { return window->isActive(); }));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent() delivers before it returns, so the results can be checked on the next line, and
    // it does not take ownership, so the event may live on the stack.
    QCoreApplication::sendEvent(window, &press);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(flagWhenHidden, true);
    EXPECT_EQ(host.window(), window) << "kept for the next show()";
}

// The steps' looks change as the checks end. Each step stays the item it was,
// rebound to its new look: steps made anew each time left the layouts holding
// a deleted step, which the window's next resize read (a crash).
TEST_F(WelcomeWindowTest, StepsStayTheSameItemsAsTheChecksEndAndTheWindowResizes) {
    WelcomeWindowHost host(engine, state, actions, defaults, true);
    host.show();
    QQuickWindow* window = host.window();
    ASSERT_TRUE(window);
    // Looks the badges up by name afresh on each call, so an item that replaced an old one would
    // be found and would differ from the first list.
    auto badges = [&] {
        std::vector<QQuickItem*> found;
        for (int step = 1; step <= 3; ++step)
            found.push_back(findItem(window->contentItem(), QStringLiteral("step%1.badge").arg(step)));
        return found;
    };
    const std::vector<QQuickItem*> before = badges();
    // Without this, two lists of null pointers would compare equal and the test would pass on
    // nothing.
    ASSERT_EQ(std::count(before.begin(), before.end(), nullptr), 0);
    // A QPointer turns null when its item is deleted. Equal raw addresses alone would not prove
    // survival, as a new item can be given a deleted one's address.
    std::vector<QPointer<QQuickItem>> kept(before.begin(), before.end());

    // Each snapshot finishes one more step, so the next step moves from 1 to 2, then to 3, then to
    // none, and every badge changes its look at least once.
    const std::vector<AppSnapshot> checks = {
        snapshot(Check::ok(), Check::unknown(), Check::unknown()),
        snapshot(Check::ok(), Check::ok(), Check::unknown()),
        snapshot(Check::ok(), Check::ok(), Check::ok(), {Assistant::claudeDesktop}),
    };
    int width = 520;
    for (const auto& check : checks) {
        state.set(check);
        // The widths asked for are 560, 600 and 640. Each differs from the last, so every round
        // makes the layouts run again after the steps were rebound.
        window->resize(width += 40, window->height() + 20);
        ASSERT_TRUE(corvane::testing::pumpUntil("the window's new width", [&] { return window->width() == width; }));
        // Items given to deleteLater() go only when this event is delivered. Sending it now makes
        // sure a dropped step is really gone before the next resize lays the window out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(badges(), before);
    }
    for (const auto& badge : kept) EXPECT_FALSE(badge.isNull());
}

// A step done while the window shows: its check grows from the badge's
// middle as it fades in, and the next step's badge turns orange, on the
// steps' spring; with reduce motion both are there in the first frame.
TEST_F(WelcomeWindowTest, AStepDoneWhileShownBringsItsCheckInUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "full motion");
        AnimationClock clock;
        settings.setValues({reduce, false, false});
        // The state belongs to the fixture and the first round leaves step 1 done, so it is set
        // back before the second round's window is made.
        state.set(snapshot(Check::blocked("no"), Check::unknown(), Check::unknown()));
        WelcomeWindowHost host(engine, state, actions, defaults, true);
        host.show();
        ASSERT_TRUE(host.window());
        ViewDriver driver(*host.window());
        // Lets whatever the opening started come to rest, so that later differences between images
        // come from the step change alone.
        clock.run(1s);
        QQuickItem* badge = driver.need("step1.badge");
        QQuickItem* next = driver.need("step2.badge");
        QQuickItem* check = findItem(host.window()->contentItem(), "step1.check");
        ASSERT_TRUE(badge && next && check);
        ASSERT_FALSE(check->isVisible());
        const QImage nextBefore = driver.shotOf(next);

        state.set(snapshot(Check::ok(), Check::unknown(), Check::unknown()));
        // Both images are taken before the clock runs again, so they hold the first frame after
        // the change.
        const QImage badgeFirst = driver.shotOf(badge);
        const QImage nextFirst = driver.shotOf(next);
        EXPECT_TRUE(check->isVisible());
        // One line serves both rounds: with full motion the scale must be under 0.01, with reduced
        // motion it must not be.
        EXPECT_EQ(check->scale() < 0.01, !reduce) << "the check starts from the badge's middle";
        EXPECT_EQ(check->opacity() < 0.01, !reduce) << "and faded out";
        clock.run(1s);
        EXPECT_DOUBLE_EQ(check->scale(), 1);
        EXPECT_DOUBLE_EQ(check->opacity(), 1);
        const QImage nextSettled = driver.shotOf(next);
        // The first frame equals the settled one only when nothing moved, which is what reduced
        // motion asks for; with full motion the two must differ.
        EXPECT_EQ(driver.shotOf(badge) == badgeFirst, reduce);
        EXPECT_NE(nextSettled, nextBefore) << "step 2 is next";
        EXPECT_EQ(nextFirst == nextSettled, reduce) << "the next badge's orange is there in the first frame";
    }
}

// The person clicks "Show Folder" in the welcome window and the file manager
// shows nothing: the welcome window says so under the step, where the person
// clicked, not only the panel's message line, which may not even be open.
// The next click takes the old word back until it has its own answer.
TEST_F(WelcomeWindowTest, AFolderTheFileManagerDidNotShowIsSaidUnderTheStep) {
    // Declared first and so destroyed last: its destructor runs what the model left queued, after
    // the model is gone.
    AppHarness h;
    // Keeps step 1 blocked, which the click needs, since a done step starts nothing.
    h.services->checkMailIndexFn = [] { throw MailIndexError::notAuthorized("/home/ann/Library/Mail/V10/MailData"); };
    h.workspace->refusesReveals = true;
    // A copy is changed before the model is built from it; makeModel() would use the harness's
    // environment as it stands.
    auto env = h.environment();
    env.mailAccess = platform::MailAccess::folderPermissions;
    env.desktop = platform::Desktop::other;
    AppModel model(env);
    AppState live;
    // Here the window's state comes from a real model and not from state.set(), so the click
    // travels through the actions, the model and the workspace, and its answer comes back through
    // the state.
    live.follow(model);
    RoutedWindows router;
    LiveAppActions liveActions(model, router, h.workspace, {}, {});
    WelcomeWindowHost host(engine, live, liveActions, defaults, true);
    host.show();
    ASSERT_TRUE(host.window());
    ViewDriver driver(*host.window());
    // The scheduler does nothing until told to, so the checks begun by show() end here; the frame
    // after it draws their result.
    h.scheduler->runUntilIdle();
    ASSERT_TRUE(driver.frame());
    ASSERT_EQ(model.fullDiskAccess().kind, Check::Kind::blocked);

    ASSERT_TRUE(driver.click("step1.action"));
    h.scheduler->runUntilIdle();
    ASSERT_EQ(h.workspace->revealed.size(), 1u) << "the click asked the file manager";
    // Built from the path the workspace recorded, so the test holds for whichever folder the model
    // chose to show.
    const QString sentence = QStringLiteral("Couldn't show %1 in the file manager.")
                                 .arg(QString::fromStdString(h.workspace->revealed[0].string()));
    ASSERT_TRUE(driver.frame());
    EXPECT_TRUE(driver.seen().contains(QStringLiteral("text: ") + sentence)) << driver.seen().join("\n").toStdString();
    QQuickItem* problem = driver.need("step1.problem");
    ASSERT_TRUE(problem);
    const QRectF box = ViewDriver::visibleBox(problem);
    EXPECT_TRUE(QRectF(QPointF(0, 0), host.window()->size()).contains(box)) << "whole inside the window";
    EXPECT_EQ(model.lastMessage(), sentence.toStdString()) << "and in the panel's message line, as before";

    h.workspace->refusesReveals = false;
    ASSERT_TRUE(driver.click("step1.action"));
    // Drawn before the scheduler runs: the old sentence must go with the click itself and not wait
    // for the new answer.
    ASSERT_TRUE(driver.frame());
    EXPECT_FALSE(driver.seen().contains(QStringLiteral("text: ") + sentence)) << "a new try, a new answer";
    h.scheduler->runUntilIdle();
    ASSERT_TRUE(driver.frame());
    EXPECT_FALSE(driver.seen().contains(QStringLiteral("text: ") + sentence));
}

TEST_F(WelcomeWindowTest, AStepDoneBeforeTheWindowShowsHasItsCheckWholeInTheFirstFrame) {
    // Only a step done while the window shows brings its check in: one done
    // already shows it at once (the gallery grabs the first frame).
    AnimationClock clock;
    settings.setValues({false, false, false});
    // Set before the host exists, so the window never sees step 1 open.
    state.set(snapshot(Check::ok(), Check::unknown(), Check::unknown()));
    WelcomeWindowHost host(engine, state, actions, defaults, true);
    host.show();
    ASSERT_TRUE(host.window());
    QQuickItem* check = findItem(host.window()->contentItem(), "step1.check");
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->isVisible());
    // The clock has not been run, so a check that had started to grow would still be below full
    // size here.
    EXPECT_DOUBLE_EQ(check->scale(), 1);
    EXPECT_DOUBLE_EQ(check->opacity(), 1);
}

}  // namespace WelcomeTest_cpp
}  // namespace
