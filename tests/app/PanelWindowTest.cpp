// The panel's window on screen, offscreen: the popup under an icon at the
// bottom of the screen is placed again as the panel grows, so its bottom
// stays over the icon and its footer on the screen; under an icon at the top
// it grows downward from where it opened. As an ordinary window (no tray) a
// message line that comes makes the window taller, and the footer stays in.
// On a screen too short for all the panel holds, the window keeps within the
// screen (the popup within the room on its icon's side), the sections scroll
// in what is left and the footer stays inside the window.
// Made ahead, its views load in the background and the window is made hidden
// once they have; a show meanwhile makes it there and then, and only once.
// The tray's panel closes when the window system took its keyboard, not on
// a loss Qt reports while the window system says the panel still has it.

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Gallery/Preview.hpp"
#include "Kit/ViewKit.hpp"
#include "ManualScheduler.hpp"
#include "Panel/MenuBarController.hpp"
#include "Panel/PanelViews.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "PanelFakes.hpp"
#include "QtPump.hpp"
#include "System/Accessibility.hpp"
#include "System/Updater.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace PanelWindowTest_cpp {

const std::string longMessage =
    "Could not save settings: the settings folder is on a disk that has gone away, so nothing you change here is kept "
    "until it comes back.";

class PanelOnScreen : public ::testing::Test {
protected:
    void SetUp() override { setUpViewKit(engine, settings); }
    void make(bool popup) {
        panel = std::make_unique<StatusPanelModel>(
            state, actions, std::make_shared<NoUpdater>(), std::make_shared<ManualScheduler>(),
            std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{}));
        host = std::make_unique<StatusPanelHost>(engine, *panel, popup);
    }
    void TearDown() override {
        host.reset();
        panel.reset();
    }
    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // Lets the window lay itself out and draw.
    void settle() {
        QQuickWindow* window = host->window();
        ASSERT_TRUE(window);
        bool drawn = false;
        auto once = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
        window->update();
        ASSERT_TRUE(corvane::testing::pumpUntil("the panel's first frame", [&] { return drawn; }));
        QObject::disconnect(once);
        QCoreApplication::processEvents();
    }
    // Shows a message line and waits for the window's height to follow.
    void addMessage() {
        const int before = host->window()->height();
        AppSnapshot s = state.snapshot();
        s.lastMessage = longMessage;
        state.set(s);
        ASSERT_TRUE(corvane::testing::pumpUntil("the window to grow for the message line",
                                                [&] { return host->window()->height() > before; }));
        settle();
    }
    // Shows a message line and waits for it to be laid out, whether or not
    // the window had room to grow.
    void addMessageLine() {
        AppSnapshot s = state.snapshot();
        s.lastMessage = longMessage;
        state.set(s);
        ASSERT_TRUE(corvane::testing::pumpUntil("the message line to show", [&] {
            QQuickItem* line = findItem(host->window()->contentItem(), "panel.message");
            return line && line->isVisible();
        }));
        settle();
    }
    QRectF frameOf(const char* name) const {
        QQuickItem* item = findItem(host->window()->contentItem(), name);
        if (!item) return {};
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    AccessibilitySettings settings;
    QQmlEngine engine;
    AppState state{granted(false)};
    RecordingAppActions actions;
    std::unique_ptr<StatusPanelModel> panel;
    std::unique_ptr<StatusPanelHost> host;
};

TEST_F(PanelOnScreen, UnderAnIconAtTheBottomItsBottomStaysOverTheIconAsItGrows) {
    make(true);
    const QRect icon(screen().center().x(), screen().bottom() - 22, 22, 22);
    host->showUnder(icon);
    settle();
    QQuickWindow* window = host->window();
    EXPECT_EQ(window->y() + window->height(), icon.y() - 4) << "placed for its height after its first layout";

    addMessage();
    EXPECT_EQ(window->y() + window->height(), icon.y() - 4) << "placed again once it grew";
    EXPECT_LE(window->y() + frameOf("footer.quit").bottom(), screen().bottom() + 1) << "Quit stays on the screen";
    EXPECT_EQ(window->x(), icon.center().x() - 210);
}

TEST_F(PanelOnScreen, UnderAnIconAtTheTopItGrowsDownwardFromWhereItOpened) {
    make(true);
    const QRect icon(screen().center().x(), screen().top(), 22, 22);
    host->showUnder(icon);
    settle();
    QQuickWindow* window = host->window();
    EXPECT_EQ(window->y(), icon.bottom() + 1 + 4);
    addMessage();
    EXPECT_EQ(window->y(), icon.bottom() + 1 + 4);
}

TEST_F(PanelOnScreen, AsAnOrdinaryWindowAMessageLineKeepsTheFooterIn) {
    make(false);
    host->showUnder(QRect());
    settle();
    addMessage();
    QQuickWindow* window = host->window();
    const QRectF quit = frameOf("footer.quit");
    const QRectF message = frameOf("panel.message");
    ASSERT_FALSE(quit.isEmpty());
    ASSERT_FALSE(message.isEmpty());
    EXPECT_LE(quit.bottom(), window->height()) << "Quit is inside the window";
    EXPECT_LE(message.bottom(), quit.top()) << "the message line sits above the footer";
    QQuickItem* text = findItem(window->contentItem(), "panel.message");
    EXPECT_GT(text->property("lineCount").toInt(), 1) << "the long message wraps";
}

}  // namespace PanelWindowTest_cpp
}  // namespace

namespace {
namespace PanelWindowTest_cpp {

// Every Setup row blocked with its reason, a failed test and the relaunch
// banner: a column taller than a short screen has room for.
AppSnapshot everythingToSay() {
    AppSnapshot s = granted(false);
    s.fullDiskAccess = AppModel::Check::blocked(longMessage);
    s.mailAutomation = AppModel::Check::blocked(longMessage);
    s.localAI = AppModel::Check::blocked(longMessage);
    s.testState = AppModel::TestState::failed(longMessage);
    s.needsRelaunch = true;
    s.installed = {Connectors::Assistant::cursor, Connectors::Assistant::claudeCode};
    return s;
}

TEST_F(PanelOnScreen, OnAShortScreenTheWindowKeepsWithinItAndTheFooterIn) {
    QScreen* netbook = nullptr;
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String("netbook")) netbook = s;
    ASSERT_TRUE(netbook) << "the test program's short screen";
    const QRect area = netbook->availableGeometry();
    ASSERT_EQ(area.height(), 600);
    struct Case {
        const char* name;
        bool popup;
        QRect icon;  // empty: the ordinary window
    };
    const Case cases[] = {
        {"the ordinary window", false, QRect()},
        {"under an icon at the top", true, QRect(area.center().x(), area.top(), 22, 22)},
        {"over an icon at the bottom", true, QRect(area.center().x(), area.bottom() - 21, 22, 22)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.set(everythingToSay());
        make(c.popup);
        bool made = false;
        host->prepare([&] { made = true; });
        ASSERT_TRUE(corvane::testing::pumpUntil("the panel's window to be made", [&] { return made; }));
        QQuickWindow* window = host->window();
        ASSERT_TRUE(window);
        if (!c.popup) {
            window->setScreen(netbook);
            window->setPosition(area.topLeft() + QPoint(40, 10));
        }
        host->showUnder(c.icon);
        settle();
        addMessageLine();
        // The room the window has on the screen: all of it for the ordinary
        // window's frame, the side away from the icon for the popup.
        QRect room = area;
        if (c.popup && c.icon.top() == area.top()) room.setTop(c.icon.bottom() + 1 + 4);
        if (c.popup && c.icon.bottom() == area.bottom()) room.setBottom(c.icon.top() - 1 - 4);
        const QRect frame = c.popup ? window->geometry() : window->frameGeometry();

        QQuickItem* scroll = findItem(window->contentItem(), "panel.scroll");
        ASSERT_TRUE(scroll);
        EXPECT_GT(scroll->property("contentHeight").toReal(), scroll->height() + 100)
            << "the column is taller than the screen lets the scroll area be";
        EXPECT_GE(frame.top(), room.top()) << "the window starts in its room";
        EXPECT_LE(frame.bottom(), room.bottom()) << "and ends in it";
        const QRectF quit = frameOf("footer.quit");
        const QRectF message = frameOf("panel.message");
        ASSERT_FALSE(quit.isEmpty());
        EXPECT_LE(quit.bottom(), window->height()) << "Quit is inside the window";
        EXPECT_LE(message.bottom(), quit.top()) << "the message line sits above the footer";
        EXPECT_LE(frameOf("panel.scroll").bottom(), message.top()) << "the sections scroll above the message line";
        host.reset();
        panel.reset();
    }
}

TEST_F(PanelOnScreen, MadeAheadTheWindowWaitsHiddenOnceItsViewsHaveLoaded) {
    make(true);
    int ready = 0;
    host->prepare([&] { ++ready; });
    ASSERT_TRUE(corvane::testing::pumpUntil("the panel's views to load", [&] { return ready > 0; }));
    EXPECT_EQ(ready, 1);
    QQuickWindow* made = host->window();
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->isVisible()) << "made, not shown";

    host->prepare([&] { ++ready; });
    EXPECT_EQ(ready, 2) << "ready at once when the window is made";
    EXPECT_EQ(host->window(), made);
    const QRect icon(screen().center().x(), screen().top(), 22, 22);
    host->showUnder(icon);
    settle();
    EXPECT_TRUE(made->isVisible());
}

TEST_F(PanelOnScreen, AShowWhileItsViewsLoadMakesTheWindowThereAndThenAndOnlyOnce) {
    make(true);
    bool ready = false;
    host->prepare([&] { ready = true; });
    const QRect icon(screen().center().x(), screen().top(), 22, 22);
    host->showUnder(icon);
    QQuickWindow* shown = host->window();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    ASSERT_TRUE(corvane::testing::pumpUntil("the background load to end", [&] { return ready; }));
    EXPECT_EQ(host->window(), shown) << "no second window";
    EXPECT_TRUE(shown->isVisible()) << "still shown";
}

}  // namespace PanelWindowTest_cpp
}  // namespace

// The keys that close a window, as a person on a Linux desktop expects:
// Ctrl+W closes each of the app's windows, and Escape the tray's panel;
// Escape leaves the other windows open (in the Ask window it belongs to Talk
// mode, dictation and speech).
namespace {
namespace PanelWindowTest_cpp {

struct ClosingKey {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
    friend void PrintTo(const ClosingKey& k, std::ostream* os) { *os << k.name; }
};

const ClosingKey closingKeys[] = {
    {"CtrlW", Qt::Key_W, Qt::ControlModifier, true},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
};

TEST_F(PanelOnScreen, TheTraysPanelClosesOnCtrlWAndEscapeAndTheWindowOnCtrlW) {
    struct Case {
        bool popup;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool closes;
    } cases[] = {
        {true, Qt::Key_W, Qt::ControlModifier, true},
        {true, Qt::Key_Escape, Qt::NoModifier, true},
        {false, Qt::Key_W, Qt::ControlModifier, true},
        {false, Qt::Key_Escape, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.popup ? "popup, " : "window, ") + (c.key == Qt::Key_W ? "Ctrl+W" : "Escape"));
        make(c.popup);
        host->showUnder(QRect(screen().right() - 40, screen().top(), 24, 24));
        settle();
        ViewDriver driver(*host->window());
        driver.key(c.key, c.modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(host->isVisible(), !c.closes);
        host.reset();
        panel.reset();
    }
}

// The tray's panel, opened by a click on the icon, against each order in
// which Qt and the window system can tell it of its keyboard focus: Qt may
// report a loss the window system never made (the notice that a window
// closed just before had lost the focus, arriving late after the panel's
// own activation while the app was busy), or report a click in another
// window first; the panel closes only once the window system took the
// keyboard from it and Qt says it went to a window not of the panel.
TEST_F(PanelOnScreen, TheTraysPanelClosesOnlyWhenTheWindowSystemTookItsKeyboard) {
    enum class Step { systemGives, systemTakes, qtMovesItElsewhere };
    using enum Step;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool closes;
    } cases[] = {
        {"Qt's loss before the window system gave it the keyboard", {qtMovesItElsewhere}, false},
        {"Qt's late loss once the window system gave it", {systemGives, qtMovesItElsewhere}, false},
        {"given late, after Qt's loss", {qtMovesItElsewhere, systemGives}, false},
        {"a click in another program", {systemGives, systemTakes, qtMovesItElsewhere}, true},
        {"a click in another window of the app, which Qt reports first",
         {systemGives, qtMovesItElsewhere, systemTakes},
         true},
        {"a click elsewhere after Qt's late loss", {qtMovesItElsewhere, systemGives, systemTakes}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(true);
        host->followWindowSystemFocus();
        MenuBarController menuBar(state, nullptr, *host, true, std::make_shared<ManualScheduler>());
        host->setOnDeactivated([&](bool own) { menuBar.panelDeactivated(own); });
        QWindow elsewhere;
        elsewhere.resize(40, 40);

        menuBar.iconClicked();
        settle();
        ASSERT_TRUE(corvane::testing::pumpUntil("the panel to be active", [&] { return host->window()->isActive(); }));
        for (const Step step : c.steps) {
            switch (step) {
                case systemGives:
                    host->windowSystemFocusChanged(true);
                    break;
                case systemTakes:
                    host->windowSystemFocusChanged(false);
                    break;
                case qtMovesItElsewhere:
                    elsewhere.show();
                    elsewhere.requestActivate();
                    ASSERT_TRUE(
                        corvane::testing::pumpUntil("Qt to move the focus", [&] { return elsewhere.isActive(); }));
                    break;
            }
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(host->isVisible(), !c.closes);
        host.reset();
        panel.reset();
    }
}

}  // namespace PanelWindowTest_cpp
}  // namespace

class WindowKeys : public ::testing::TestWithParam<PanelWindowTest_cpp::ClosingKey> {
protected:
    void SetUp() override { setUpViewKit(engine, settings); }
    AccessibilitySettings settings;
    QQmlEngine engine;
};

namespace {
namespace PanelWindowTest_cpp {

TEST_P(WindowKeys, CloseTheAppsWindowsAsALinuxDesktopDoes) {
    struct Window {
        const char* file;
        const char* fixture;  // the gallery's, for models that reach nothing
        QStringList properties;
    } windows[] = {
        {"AskWindow.qml", "AskView.empty", {"ask", "talk", "setup"}},
        {"TriageInboxWindow.qml", "TriageInboxView.clear", {"inbox"}},
        {"WelcomeWindow.qml", "WelcomeView.nothing-granted", {"welcome"}},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.file);
        QObject models;
        const QString fixture = QString::fromLatin1(w.fixture);
        const QVariantMap all =
            gallery::Preview::modelsOf(galleryDir + "/" + fixture + ".json", fixture.section('.', 0, 0), &models);
        QVariantMap properties;
        for (const QString& name : w.properties) properties[name] = all.value(name);
        std::unique_ptr<QQuickWindow> window(makeAppWindow(engine, QString::fromLatin1(w.file), properties));
        ASSERT_TRUE(window);
        ViewDriver driver(*window);
        driver.key(GetParam().key, GetParam().modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->isVisible(), !GetParam().closes);
    }
}

}  // namespace PanelWindowTest_cpp
}  // namespace

namespace {
namespace PanelWindowTest_cpp {

INSTANTIATE_TEST_SUITE_P(Keys, WindowKeys, ::testing::ValuesIn(closingKeys),
                         [](const ::testing::TestParamInfo<ClosingKey>& info) { return std::string(info.param.name); });

}  // namespace PanelWindowTest_cpp
}  // namespace
