// The tray icon and the app's start and end: the icon, its badge and its
// label follow the central model; a click opens and closes the panel, which
// closes by itself when the person clicks elsewhere; the launch duties run in
// order and the quit duty runs once.

#include <gtest/gtest.h>

#include "MailScripting.hpp"
#include "Models/AppLaunch.hpp"
#include "Models/AppSnapshot.hpp"
#include "Models/PanelPresenters.hpp"
#include "PanelFakes.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {

// A real model over fake services, followed by the tray's controller.
struct TrayOverModel {
    AppHarness h;
    std::unique_ptr<AppModel> model = h.makeModel();
    AppState state;
    FakeTray tray;
    FakePanelWindow panel;
    std::unique_ptr<MenuBarController> menuBar;

    TrayOverModel() {
        state.follow(*model);
        menuBar = std::make_unique<MenuBarController>(state, &tray, panel, true, h.scheduler);
    }
    const TrayAppearance& shown() const { return tray.appearances.back(); }
};

}  // namespace

TEST(MenuBar, TheBadgeAndTheLabelCountWhatWaitsOnThePerson) {
    struct Case {
        const char* name;
        std::optional<size_t> waiting;  // none: no digest loaded yet
        std::string badge;
        std::string label;
    };
    const Case cases[] = {
        {"no digest yet", std::nullopt, "", "Corvane"},
        {"nothing waiting", 0, "", "Corvane"},
        {"three waiting", 3, "3", "Corvane, 3 waiting on you"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayOverModel t;
        ASSERT_TRUE(t.tray.shown);
        if (c.waiting) {
            t.h.services->digestFn = [n = *c.waiting] { return digestWaiting(n); };
            auto refresh = t.model->refresh();
            t.h.scheduler->runUntilIdle();
            ASSERT_TRUE(t.model->digest());
        }
        EXPECT_EQ(t.shown().badge, c.badge);
        EXPECT_EQ(t.shown().toolTip, c.label);
    }
}

TEST(MenuBar, TheIconTurnsToTheShieldOnceBothPermissionsAreGranted) {
    TrayOverModel t;
    EXPECT_EQ(t.shown().symbol, "envelope.badge") << "nothing checked yet";

    t.h.services->listAccountsFn = []() -> std::vector<MailAccount> { throw MailScriptingError::notAuthorized(); };
    auto refresh = t.model->refresh();
    t.h.scheduler->runUntilIdle();
    ASSERT_TRUE(t.model->fullDiskAccess().isOK());
    ASSERT_EQ(t.model->mailAutomation().kind, AppModel::Check::Kind::blocked);
    EXPECT_EQ(t.shown().symbol, "envelope.badge") << "Full Disk Access alone";

    t.h.services->listAccountsFn = [] { return std::vector<MailAccount>{account("ACC1", "ann@example.com")}; };
    const size_t before = t.tray.appearances.size();
    auto allow = t.model->allowMailAutomation();
    t.h.scheduler->runUntilIdle();
    EXPECT_EQ(t.shown().symbol, "envelope.badge.shield.half.filled");
    // Only what changed reaches the tray: the one new symbol.
    EXPECT_EQ(t.tray.appearances.size(), before + 1);
}

TEST(MenuBar, AClickOpensThePopupUnderTheIconAndAnotherClosesIt) {
    AppState state;
    FakeTray tray;
    tray.where = QRect(900, 0, 24, 24);
    FakePanelWindow panel;
    auto scheduler = std::make_shared<ManualScheduler>();
    MenuBarController menuBar(state, &tray, panel, true, scheduler);

    tray.click();
    ASSERT_TRUE(panel.visible);
    EXPECT_EQ(panel.shownUnder, std::vector<QRect>{tray.where});
    tray.click();
    EXPECT_FALSE(panel.visible);
}

TEST(MenuBar, ThePopupClosesWhenTheFocusGoesElsewhereButNotForItsOwnWindows) {
    AppState state;
    FakeTray tray;
    FakePanelWindow panel;
    auto scheduler = std::make_shared<ManualScheduler>();
    MenuBarController menuBar(state, &tray, panel, true, scheduler);
    tray.click();

    menuBar.panelDeactivated(true);
    EXPECT_TRUE(panel.visible) << "a sheet or popover of the panel took the focus";

    menuBar.panelDeactivated(false);
    EXPECT_FALSE(panel.visible);
    // The click on the icon that took the focus away arrives just after: it
    // was a click to close, and the panel stays closed.
    scheduler->advance(100ms);
    tray.click();
    EXPECT_FALSE(panel.visible);
    // A later click opens it again.
    scheduler->advance(1s);
    tray.click();
    EXPECT_TRUE(panel.visible);

    // A click somewhere else, then one on the icon a while later, opens it.
    menuBar.panelDeactivated(false);
    scheduler->advance(MenuBarController::clickAfterClose);
    tray.click();
    EXPECT_TRUE(panel.visible);
}

TEST(MenuBar, AnOrdinaryWindowStaysWhenTheFocusGoes) {
    AppState state;
    FakePanelWindow panel;
    auto scheduler = std::make_shared<ManualScheduler>();
    MenuBarController menuBar(state, nullptr, panel, false, scheduler);
    menuBar.iconClicked();
    ASSERT_TRUE(panel.visible);
    EXPECT_EQ(panel.shownUnder, std::vector<QRect>{QRect()});
    menuBar.panelDeactivated(false);
    EXPECT_TRUE(panel.visible);
}

TEST(MenuBar, ThePanelGoesUnderTheIconAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(420, 600);
    struct Case {
        const char* name;
        QRect icon;
        QPoint origin;
    };
    const Case cases[] = {
        {"icon in a top bar", QRect(1000, 0, 24, 24), QPoint(1011 - 210, 28)},
        {"icon at the right edge", QRect(1890, 0, 24, 24), QPoint(1920 - 420, 28)},
        {"icon at the left edge", QRect(4, 0, 24, 24), QPoint(0, 28)},
        {"icon in a bottom bar", QRect(1000, 1050, 24, 24), QPoint(1011 - 210, 1050 - 4 - 600)},
        {"tray that does not say", QRect(), QPoint(1920 - 420 - 8, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panel::panelOrigin(c.icon, panel, screen), c.origin);
    }
}

TEST(AppLaunch, TheDutiesRunInOrderAndTheWelcomeWaitsForTheMoveOffer) {
    struct Case {
        const char* name;
        MoveOutcome move;
        bool needsWelcome;
        Calls expected;
    };
    const Case cases[] = {
        {"first launch from Applications", MoveOutcome::notOffered, true, {"launched", "move", "welcome"}},
        {"offer declined", MoveOutcome::declined, true, {"launched", "move", "welcome"}},
        {"move failed", MoveOutcome::failed, true, {"launched", "move", "welcome"}},
        {"moved: the new copy welcomes", MoveOutcome::moved, true, {"launched", "move"}},
        {"welcome done before", MoveOutcome::notOffered, false, {"launched", "move"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls;
        auto log = std::make_shared<RecordingLog>();
        AppDelegate::Duties duties;
        duties.log = log;
        duties.offerMove = [&] {
            calls.push_back(log->lines == std::vector<std::string>{"notice: launched"} ? "launched" : "no log line");
            calls.push_back("move");
            return c.move;
        };
        duties.needsWelcome = [&] { return c.needsWelcome; };
        duties.showWelcome = [&] { calls.push_back("welcome"); };
        duties.stopServer = [&] { calls.push_back("stop server"); };
        AppDelegate delegate(std::move(duties));
        delegate.didFinishLaunching();
        EXPECT_EQ(calls, c.expected);
    }
}

TEST(AppLaunch, QuittingStopsTheServerOnceHoweverOftenItIsAsked) {
    int stops = 0;
    AppDelegate::Duties duties;
    duties.log = std::make_shared<RecordingLog>();
    duties.stopServer = [&] { ++stops; };
    AppDelegate delegate(std::move(duties));
    delegate.willTerminate();
    delegate.willTerminate();
    EXPECT_EQ(stops, 1);
}
