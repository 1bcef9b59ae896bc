// A window opens no larger than its screen's free area, frame included, and
// never smaller than its own least size: the rule over a table of areas and
// frames, a window bound to it opening on the test program's short screen
// (1024 by 600), and the Ask window there.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "AppFakes.hpp"
#include "Ask/AskViews.hpp"
#include "Kit/ScreenRoom.hpp"
#include "Kit/ViewKit.hpp"
#include "QtPump.hpp"
#include "State/AppModel.hpp"
#include "System/Accessibility.hpp"
#include "System/Scheduler.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using corvane::testing::pumpUntil;

namespace {
namespace ScreenRoomTest_cpp {

// Checks openingSize(), which gives a window's size, and keptInside(), which gives its position,
// over tables of numbers, then opens windows that must end up inside the short screen. Those tests
// find the screen with shortScreen(); openOnShortScreen() then places and shows the window there
// and pumps events until its frame lies inside the free area. Only after that are the final size
// and the frame's margins read. The Ask test also points HOME, which the whole process shares, at
// a temporary folder while its app runs.
TEST(ScreenRoom, AWindowOpensNoLargerThanTheFreeAreaAndNoSmallerThanItsLeastSize) {
    const QRect netbook(0, 0, 1024, 600);
    const QRect underAPanel(0, 30, 1024, 570);
    const QMargins titleBar(1, 22, 1, 1);
    const struct {
        const char* name;
        QSize wanted;
        QSize least;
        QRect area;
        QMargins frame;
        QSize opens;
    } cases[] = {
        {"room to spare", {840, 680}, {620, 520}, QRect(0, 0, 1280, 800), titleBar, {840, 680}},
        {"too tall", {840, 680}, {620, 520}, netbook, {}, {840, 600}},
        {"too tall, under a panel, framed", {840, 680}, {620, 520}, underAPanel, titleBar, {840, 547}},
        {"too wide and tall", {840, 680}, {620, 520}, QRect(0, 0, 700, 560), titleBar, {698, 537}},
        {"smaller than its least size", {840, 680}, {620, 520}, QRect(0, 0, 640, 480), titleBar, {638, 520}},
        {"the Ask window", {560, 640}, {480, 540}, underAPanel, titleBar, {560, 547}},
        {"exactly the room", {1022, 577}, {}, underAPanel, titleBar, {1022, 547}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each side is the smaller of the wanted size and the area less its frame, then raised to
        // the least. Under the panel, 570 - 22 - 1 leaves 547, so 680 becomes 547; of 480 only 457
        // is left, and the least height of 520 wins. An empty least is QSize(-1, -1), which raises
        // nothing.
        EXPECT_EQ(openingSize(c.wanted, c.least, c.area, c.frame), c.opens);
    }
}

TEST(ScreenRoom, AFramePastTheAreaMovesInsideItAsLittleAsItTakes) {
    const QRect area(800, 30, 1024, 570);
    const struct {
        const char* name;
        QRect outer;
        QPoint corner;
    } cases[] = {
        {"inside", QRect(900, 60, 400, 300), {900, 60}},
        {"past the bottom", QRect(900, 400, 400, 300), {900, 300}},
        {"past the right", QRect(1700, 60, 400, 300), {1424, 60}},
        {"above the top, under the panel", QRect(900, 0, 400, 300), {900, 30}},
        {"left of the area", QRect(700, 60, 400, 300), {800, 60}},
        {"taller than the area: its title bar in reach", QRect(900, 200, 400, 700), {900, 30}},
        {"wider than the area", QRect(900, 60, 1100, 300), {800, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The left and top edges win over the right and bottom. The area ends at y 600, so a frame
        // 300 high past the bottom moves to 600 - 300 = 300; one 700 high would land at -100 and
        // is held at 30.
        EXPECT_EQ(keptInside(c.outer, area), c.corner);
    }
}

QScreen* shortScreen() {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == QLatin1String("netbook")) return screen;
    // Not a fatal failure, since those need a function returning void; the callers assert on the
    // null.
    ADD_FAILURE() << "no short screen: the test program's screens are offscreen-screens.json";
    return nullptr;
}

// Placed on the short screen, as a window manager places a new window,
// shown, and given the time to be framed.
bool openOnShortScreen(QWindow& window, QScreen& screen) {
    window.create();
    // Starting 10 below the top, a frame as high as the free area reaches past the bottom, so it
    // must be moved or shrunk before the last wait can succeed.
    window.setPosition(screen.availableGeometry().topLeft() + QPoint(40, 10));
    window.show();
    return pumpUntil("the window to be shown framed", [&] { return window.isExposed(); }) &&
           pumpUntil("the window to settle", [&] {
               QCoreApplication::processEvents();
               return screen.availableGeometry().contains(window.frameGeometry());
           });
}

TEST(ScreenRoom, AWindowBoundToItOpensInsideAShortScreenThenIsThePersonsToSize) {
    QScreen* screen = shortScreen();
    ASSERT_TRUE(screen);
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
import Corvane
Window {
    ScreenRoom.wantedWidth: 840
    ScreenRoom.wantedHeight: 680
    width: ScreenRoom.width
    height: ScreenRoom.height
    minimumWidth: 620
    minimumHeight: 520
}
)",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_TRUE(window) << component.errorString().toStdString();
    // The wanted 840 is cut to the screen's 800; 680 fits.
    EXPECT_EQ(window->size(), QSize(800, 680)) << "on the first screen, 800 by 800, before it is framed";

    ASSERT_TRUE(openOnShortScreen(*window, *screen));
    const QRect area = screen->availableGeometry();
    const QMargins frame = window->frameMargins();
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << "frame " << window->frameGeometry().y() << "+" << window->frameGeometry().height() << " in " << area.y()
        << "+" << area.height();
    // The width is back at the wanted 840, so the size was worked out again for this screen.
    EXPECT_EQ(window->size(), QSize(840, area.height() - frame.top() - frame.bottom()));

    // The person sizes it; a change of the screen's room no longer moves it.
    window->resize(900, 540);
    ASSERT_TRUE(pumpUntil("the person's size", [&] { return window->size() == QSize(900, 540); }));
    // 530 is below the present height of 540, so the new minimum forces no resize by itself.
    window->setMinimumHeight(530);
    // No change is expected, so there is no condition to wait on; a few rounds give a late resize
    // the chance to arrive.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(900, 540));
}

TEST(ScreenRoom, TheAskWindowOpensInsideAShortScreen) {
    QScreen* screen = shortScreen();
    ASSERT_TRUE(screen);
    corvane::testing::TempDir home;
    const char* previous = std::getenv("HOME");
    // Copied before setenv(), which may invalidate the text getenv() returned.
    const std::string previousHome = previous ? previous : "";
    ::setenv("HOME", home.path().c_str(), 1);
    {
        // This inner scope ends the host, engine and app before HOME is put back and the temporary
        // folder goes.
        test::AppHarness app;
        auto model = app.makeModel();
        AccessibilitySettings settings;
        QQmlEngine engine;
        setUpViewKit(engine, settings);
        AskWindowHost host(*model, app.defaults, app.workspace, makeQtScheduler(), engine);
        host.open();
        QQuickWindow* window = host.window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(openOnShortScreen(*window, *screen));
        const QRect area = screen->availableGeometry();
        EXPECT_TRUE(area.contains(window->frameGeometry()));
        EXPECT_EQ(window->width(), 560);
        EXPECT_LT(window->height(), 640);
        EXPECT_GE(window->height(), window->minimumHeight());
        window->close();
        for (int i = 0; i < 20 && host.window(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The readiness check it started ends on its own, after the window.
        for (int i = 0; i < 3; ++i) {
            // Waiting and pumping alternate: a finished step resumes its task on the main thread,
            // and that task may start another step.
            QThreadPool::globalInstance()->waitForDone(10000);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    ::setenv("HOME", previousHome.c_str(), 1);
}

}  // namespace ScreenRoomTest_cpp
}  // namespace
