// The Triage Inbox window on screen (offscreen): the app's window scans when
// it opens and stops the scan when it closes, and fits a short screen; and,
// over the gallery's fixtures, what the views forward and lay out beyond
// their texts: the first-decision banner and reduce motion, the rows'
// measured parts, clicks on a mark, on an info button and on "Show 40 more";
// and the list's rows driven in the shown window, by mouse and by keyboard.

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppFakes.hpp"
#include "Gallery/Preview.hpp"
#include "Kit/RenderProbe.hpp"
#include "Kit/ViewKit.hpp"
#include "QtPump.hpp"
#include "System/Accessibility.hpp"
#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxWindowModel.hpp"
#include "TriageInbox/TriageViews.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;
using corvane::testing::pumpUntil;
using namespace std::chrono_literals;

namespace {
namespace TriageInboxViewTest_cpp {

// A message from a sender of its own ("Sender ID <sID@example.com>"), ID
// times 100 s old.
ThreadItem fromOwnSender(int64_t id, std::optional<Triage> triage = std::nullopt) {
    return message(id, std::move(triage), std::nullopt,
                   "Sender " + std::to_string(id) + " <s" + std::to_string(id) + "@example.com>", 100 * id);
}

void findAll(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out) {
    if (!root) return;
    if (root->objectName() == name) out.push_back(root);
    for (QQuickItem* child : root->childItems()) findAll(child, name, out);
}

QObject* popupOf(QQuickItem* item, const QString& name) { return item ? item->findChild<QObject*>(name) : nullptr; }

// A left click at a point of the item, in the window.
void click(QQuickItem* item, QPointF at) {
    QQuickWindow* window = item->window();
    const QPointF point = item->mapToScene(at);
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, point, window->mapToGlobal(point), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
    }
}

TriageInboxWindowModel* windowModel(Preview& preview) {
    return qobject_cast<TriageInboxWindowModel*>(preview.view()->property("inbox").value<QObject*>());
}

TEST(TriageInboxWindow, OpensScanningAndClosingStopsTheScan) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto source = std::make_shared<ScriptedSource>();
    source->body = [](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 12, nullptr);
        return std::vector<ThreadItem>{};
    };
    TriageInboxModel scan(source, scheduler, std::make_shared<ManualClock>());
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    std::vector<TriageInboxWindowModel*> linked;
    TriageInboxWindowHost host(
        scan, [&](TriageInboxWindowModel& model) { linked.push_back(&model); }, engine);

    host.open();
    QQuickWindow* window = host.window();
    ASSERT_TRUE(window);
    ViewDriver driver(*window);  // the scan starts with the window's first frame
    EXPECT_EQ(window->title(), "Triage Inbox");
    EXPECT_EQ(window->objectName(), "triage-inbox");
    // 840 by 680, cut to the width the first screen (800 wide) has room for.
    ASSERT_TRUE(pumpUntil("the window to be framed", [&] { return window->isExposed(); }));
    const QRect area = window->screen()->availableGeometry();
    EXPECT_EQ(window->size(),
              QSize(area.width() - window->frameMargins().left() - window->frameMargins().right(), 680));
    EXPECT_EQ(window->minimumSize(), QSize(620, 520));
    EXPECT_EQ(linked.size(), 1u);
    EXPECT_TRUE(scan.scanning()) << "a window opened with nothing scanned scans";
    scheduler->runOneBackgroundStep();  // the scan reports its total; its end waits for the main thread

    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(host.window());
    EXPECT_TRUE(scan.stopped()) << "closing stops the scan";
    EXPECT_FALSE(scan.scanning());

    host.open();
    ViewDriver again(*host.window());
    EXPECT_FALSE(scan.scanning()) << "the stopped scan had reported a total: no new scan";
    EXPECT_EQ(source->limits, std::vector<int64_t>{50});
    EXPECT_EQ(linked.size(), 2u) << "a new window model for the new window";
    scheduler->runUntilIdle();
}

// Its views loading ahead in the background, an open before they are done
// makes the window there and then.
TEST(TriageInboxWindow, AnOpenWhileItsViewsLoadAheadMakesTheWindowAtOnce) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto source = std::make_shared<ScriptedSource>();
    TriageInboxModel scan(source, scheduler, std::make_shared<ManualClock>());
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    TriageInboxWindowHost host(scan, {}, engine);

    host.prepare();
    host.open();
    QQuickWindow* window = host.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), "triage-inbox");
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scheduler->runUntilIdle();
}

// The window's first frame, in which its first scan starts: what the scan
// brings on screen (Stop, the bar and the activity card) is laid out in that
// frame, not drawn where it stood before the layout knew of it.
TEST(TriageInboxWindow, TheFirstScanIsLaidOutInTheWindowsFirstFrame) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto source = std::make_shared<ScriptedSource>();
    source->body = [](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 908, nullptr);
        return std::vector<ThreadItem>{};
    };
    TriageInboxModel scan(source, scheduler, std::make_shared<ManualClock>());
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    TriageInboxWindowHost host(
        scan, [](TriageInboxWindowModel&) {}, engine);
    host.open();
    ASSERT_TRUE(host.window());
    ViewDriver driver(*host.window());
    ASSERT_TRUE(scan.scanning());

    auto box = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    QQuickItem* stop = driver.need("inbox.stop");
    QQuickItem* title = nullptr;
    QQuickItem* bar = nullptr;
    for (QQuickItem* item : allItems(host.window()->contentItem())) {
        if (!title && item->inherits("QQuickText") && item->property("text").toString() == "Triage Inbox") title = item;
        if (!bar && item->inherits("QQuickProgressBar")) bar = item;
    }
    QQuickItem* progress = driver.need("inbox.progress");
    ASSERT_TRUE(stop && title && bar && progress);
    EXPECT_FALSE(box(stop).intersects(box(title))) << "Stop lies over the title";
    EXPECT_GT(box(stop).left(), box(driver.need("inbox.scan")).right()) << "Stop stands after Scan";
    EXPECT_NEAR(box(bar).width(), box(progress).width(), 0.5) << "the bar spans the area";
    scheduler->runUntilIdle();
}

// The section list in the shown window, driven as a person does: a click on
// a section's header opens and closes it, one on a sender's header opens the
// sender's messages, the wheel brings the last row into the list's box, a
// click on a row opens its message, one on its mark opens the receipt and
// Escape closes it, leaving the keyboard on the mark, where the list stays.
TEST(TriageInboxWindow, TheListsRowsAnswerClicksWheelAndEscape) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto source = std::make_shared<ScriptedSource>();
    // Unsorted mail: two from one sender, newest, make a sender's group; the
    // rest, one a sender, make more rows than the list shows at once.
    std::vector<ThreadItem> items{message(1, std::nullopt, std::nullopt, "Shop <news@shop.example>", 10),
                                  message(2, std::nullopt, std::nullopt, "Shop <news@shop.example>", 20)};
    for (int64_t id = 3; id <= 26; ++id) items.push_back(fromOwnSender(id));
    source->body = reporting(items);
    TriageInboxModel scan(source, scheduler, std::make_shared<ManualClock>());
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    std::vector<int64_t> opened;
    TriageInboxWindowHost host(
        scan,
        [&](TriageInboxWindowModel& model) {
            model.setOpenMessage([&](const std::string&, int64_t id) { opened.push_back(id); });
        },
        engine);
    host.open();
    ASSERT_TRUE(host.window());
    ViewDriver driver(*host.window());
    scheduler->runUntilIdle();
    ASSERT_FALSE(scan.scanning());
    ASSERT_TRUE(driver.frame());
    auto shows = [&](const QString& text) { return driver.seen().contains(QStringLiteral("text: ") + text); };

    // The section opens on a click on its title, showing the sender's group
    // closed and the others' rows.
    ASSERT_FALSE(shows("Message 3"));
    ASSERT_TRUE(driver.click("inbox.section.Unsorted.title"));
    ASSERT_TRUE(driver.frame());
    EXPECT_TRUE(shows("Shop")) << driver.seen().join("\n").toStdString();
    EXPECT_TRUE(shows("Message 3"));
    EXPECT_FALSE(driver.find("inbox.row.1"));

    // The sender's header opens the sender's messages.
    QQuickItem* shop = nullptr;
    for (QQuickItem* item : allItems(host.window()->contentItem()))
        if (!shop && item->inherits("QQuickText") && item->property("text").toString() == "Shop") shop = item;
    ASSERT_TRUE(shop);
    ASSERT_TRUE(driver.click(shop));
    ASSERT_TRUE(driver.frame());
    EXPECT_TRUE(shows("Message 1"));
    EXPECT_TRUE(shows("Message 2"));

    // The last row lies below the list's end until the wheel brings it up.
    // A turn of the wheel sets the list gliding; a person turns it again, or
    // clicks, once it has stopped (a press on a gliding list only stops it).
    QQuickItem* list = driver.need("inbox.list");
    ASSERT_TRUE(list);
    const QRectF listBox = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    auto wholeInList = [&](const QString& name) {
        QQuickItem* item = driver.find(name);
        return item && listBox.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    };
    auto turnWheel = [&](int steps) {
        driver.wheel(listBox.center(), steps);
        return driver.frame() && pumpUntil("the list to rest", [&] { return !list->property("moving").toBool(); });
    };
    EXPECT_FALSE(wholeInList("inbox.row.26"));
    for (int turn = 0; turn < 40 && !wholeInList("inbox.row.26"); ++turn) ASSERT_TRUE(turnWheel(-1));
    EXPECT_TRUE(wholeInList("inbox.row.26")) << "the wheel brings the last row into the list";

    // A click on the row opens its message; one on its mark, the receipt,
    // which Escape closes, the keyboard then on the mark.
    ASSERT_TRUE(driver.click("inbox.row.26.subject"));
    EXPECT_EQ(opened, std::vector<int64_t>{26});
    ASSERT_TRUE(driver.click("inbox.row.26.mark"));
    ASSERT_TRUE(driver.frame());
    QQuickItem* mark = driver.need("inbox.row.26.mark");
    QObject* receipt = popupOf(mark, "inbox.receipt");
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->property("visible").toBool());
    EXPECT_EQ(opened, std::vector<int64_t>{26}) << "the mark opens no message";
    driver.key(Qt::Key_Escape);
    ASSERT_TRUE(driver.frame());
    EXPECT_FALSE(receipt->property("visible").toBool());
    QQuickItem* keyboard = host.window()->activeFocusItem();
    ASSERT_TRUE(keyboard);
    EXPECT_NE(keyboard, host.window()->contentItem()) << "the keyboard is left where Tab reaches nothing";
    EXPECT_EQ(keyboard, mark) << "the keyboard goes to the mark it came from, not "
                              << ViewDriver::describe(keyboard).toStdString();
    EXPECT_TRUE(wholeInList("inbox.row.26")) << "the list stays where it was";

    // A click on the section's title, scrolled back up, closes it.
    for (int turn = 0; turn < 40 && !wholeInList("inbox.section.Unsorted.title"); ++turn) ASSERT_TRUE(turnWheel(1));
    ASSERT_TRUE(driver.click("inbox.section.Unsorted.title"));
    ASSERT_TRUE(driver.frame());
    EXPECT_FALSE(shows("Message 1"));
    EXPECT_FALSE(driver.find("inbox.row.26"));

    host.window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scheduler->runUntilIdle();
}

// On a short screen (the test program's second, 1024 by 600) the window
// opens inside the screen's free area, less tall than it would be, and the
// list, longer than the window, is worked there from the keyboard alone, as
// a person without a mouse works it: Tab comes into the list, the arrows go
// from row to row, Return opens a section, Space a sender's group, Return
// shows a section's next page and opens a message, Right goes on to a
// message's mark, whose receipt Return opens and Escape closes. Wherever the
// keyboard is, that item shows whole in the list's box, inside the window
// and the screen, with its ring. After the wheel took the list away from it,
// Tab comes back onto a row in sight; the wheel brings the list's end into
// view too.
TEST(TriageInboxWindow, OnAShortScreenItOpensInsideItAndTheKeyboardAndTheWheelReachTheListsEnd) {
    QScreen* netbook = nullptr;
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String("netbook")) netbook = s;
    ASSERT_TRUE(netbook) << "the test program's short screen";
    auto scheduler = std::make_shared<ManualScheduler>();
    auto source = std::make_shared<ScriptedSource>();
    // Two messages that need action; in Unsorted, two from one sender (a
    // sender's group) and 40 more, one a sender: two past the first page.
    VerdictFields action;
    action.requiresAction = 0.9;
    action.source = Triage::Source::local;
    std::vector<ThreadItem> items{message(101, verdict(action)), message(102, verdict(action)),
                                  message(1, std::nullopt, std::nullopt, "Shop <news@shop.example>", 10),
                                  message(2, std::nullopt, std::nullopt, "Shop <news@shop.example>", 20)};
    for (int64_t id = 3; id <= 42; ++id) items.push_back(fromOwnSender(id));
    source->body = reporting(items);
    TriageInboxModel scan(source, scheduler, std::make_shared<ManualClock>());
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    std::vector<int64_t> opened;
    TriageInboxWindowHost host(
        scan,
        [&](TriageInboxWindowModel& model) {
            model.setOpenMessage([&](const std::string&, int64_t id) { opened.push_back(id); });
        },
        engine);
    host.open();
    ASSERT_TRUE(host.window());
    QQuickWindow& window = *host.window();
    // The window manager places it on the short screen.
    const QRect area = netbook->availableGeometry();
    window.setPosition(area.topLeft() + QPoint(40, 10));
    ViewDriver driver(window);
    scheduler->runUntilIdle();
    ASSERT_TRUE(pumpUntil("the window to lie inside the screen", [&] {
        QCoreApplication::processEvents();
        return area.contains(window.frameGeometry());
    }));
    EXPECT_EQ(window.width(), 840);
    EXPECT_LT(window.height(), 680);
    ASSERT_TRUE(driver.frame());

    QQuickItem* list = driver.need("inbox.list");
    ASSERT_TRUE(list);
    auto box = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QRectF listBox = box(list);
    EXPECT_LE(listBox.bottom(), window.height()) << "the list ends inside the window";
    auto within = [](QQuickItem* item, QQuickItem* above) {
        for (QQuickItem* up = item; up; up = up->parentItem())
            if (up == above) return true;
        return false;
    };
    // Where the keyboard is, if in the list.
    auto keyboard = [&]() -> QQuickItem* {
        QQuickItem* at = window.activeFocusItem();
        return at && within(at, list) ? at : nullptr;
    };
    // Whole in the list's box and on the screen, with its ring showing.
    auto inSightWithRing = [&](QQuickItem* item) {
        const QRectF shown = box(item);
        if (!listBox.contains(shown))
            return ::testing::AssertionFailure() << "out of the list's box: " << shown.top() << ".." << shown.bottom()
                                                 << " in " << listBox.top() << ".." << listBox.bottom();
        if (!QRectF(area).contains(QRectF(window.mapToGlobal(shown.topLeft()), shown.size())))
            return ::testing::AssertionFailure() << "off the screen";
        for (QQuickItem* child : allItems(item)) {
            QObject* border =
                child->inherits("QQuickRectangle") ? child->property("border").value<QObject*>() : nullptr;
            if (border && border->property("width").toReal() == 2 && child->isVisible() &&
                listBox.intersects(box(child)))
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no ring shows";
    };
    auto settle = [&] { return driver.frame() && driver.frame(); };
    auto downTo = [&](const std::function<bool(QQuickItem*)>& found) {
        for (int step = 0; step < 60; ++step) {
            driver.key(Qt::Key_Down);
            if (!settle() || !keyboard()) return ::testing::AssertionFailure() << "the keyboard left the list";
            if (const auto seen = inSightWithRing(keyboard()); !seen)
                return ::testing::AssertionFailure()
                       << "step " << step << ": " << ViewDriver::describe(keyboard()).toStdString() << ": "
                       << seen.message();
            if (found(keyboard())) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "never reached";
    };
    auto shows = [&](const QString& text) { return driver.seen().contains(QStringLiteral("text: ") + text); };

    // Tab comes into the list at its first row, the first section's header.
    for (int tab = 0; tab < 8 && !keyboard(); ++tab) driver.key(Qt::Key_Tab);
    ASSERT_TRUE(keyboard()) << "Tab never comes into the list";
    ASSERT_TRUE(settle());
    EXPECT_TRUE(within(driver.need("inbox.section.Needs action.title"), keyboard()));
    EXPECT_TRUE(inSightWithRing(keyboard()));

    // Down to the Unsorted section's header, closed, which Return opens.
    ASSERT_TRUE(downTo([&](QQuickItem* at) {
        QQuickItem* title = driver.find("inbox.section.Unsorted.title");
        return title && within(title, at);
    }));
    ASSERT_FALSE(shows("Message 3"));
    driver.key(Qt::Key_Return);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(shows("Message 3")) << "Return opens the section";
    EXPECT_FALSE(driver.find("inbox.row.1"));

    // Down to the sender's group, which Space opens.
    ASSERT_TRUE(
        downTo([&](QQuickItem* at) { return at->property("groupLabel").toString() == QStringLiteral("Shop"); }));
    driver.key(Qt::Key_Space);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(driver.find("inbox.row.1")) << "Space opens the sender's group";

    // Down through the list to "Show 2 more" at the end of the section's
    // first page, where Return brings the rest and the keyboard goes on to
    // the first message it brought, which Return opens in Mail.
    ASSERT_TRUE(downTo([&](QQuickItem* at) { return at->property("moreLabel").toString() == "Show 2 more"; }));
    driver.key(Qt::Key_Return);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(keyboard());
    EXPECT_EQ(keyboard()->objectName(), QStringLiteral("inbox.row.41"));
    EXPECT_TRUE(inSightWithRing(keyboard()));
    driver.key(Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<int64_t>{41});

    // Right to the mark, whose receipt Return opens and Escape closes,
    // leaving the keyboard on the mark; Left goes back to the row.
    driver.key(Qt::Key_Right);
    ASSERT_TRUE(settle());
    QQuickItem* mark = driver.need("inbox.row.41.mark");
    ASSERT_TRUE(mark);
    EXPECT_EQ(keyboard(), mark);
    EXPECT_TRUE(inSightWithRing(mark));
    driver.key(Qt::Key_Return);
    ASSERT_TRUE(settle());
    QObject* receipt = popupOf(mark, "inbox.receipt");
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->property("visible").toBool());
    EXPECT_EQ(opened, std::vector<int64_t>{41}) << "the mark opens no message";
    driver.key(Qt::Key_Escape);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(receipt->property("visible").toBool());
    EXPECT_EQ(window.activeFocusItem(), mark);
    driver.key(Qt::Key_Left);
    EXPECT_EQ(keyboard(), driver.need("inbox.row.41"));

    // The wheel takes the list up, away from the keyboard; Tab out of the
    // list and back lands on a row in sight.
    auto turnWheel = [&](int steps) {
        driver.wheel(listBox.center(), steps);
        return driver.frame() && pumpUntil("the list to rest", [&] { return !list->property("moving").toBool(); });
    };
    for (int turn = 0; turn < 40 && listBox.intersects(box(driver.need("inbox.row.41"))); ++turn)
        ASSERT_TRUE(turnWheel(1));
    ASSERT_FALSE(listBox.intersects(box(driver.need("inbox.row.41")))) << "the wheel took the row out of sight";
    driver.key(Qt::Key_Tab);
    ASSERT_FALSE(keyboard()) << "Tab goes on out of the list";
    driver.key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(keyboard()) << "Shift+Tab comes back into the list";
    EXPECT_TRUE(inSightWithRing(keyboard()));

    // The wheel brings the list's end into its box, on the screen.
    auto lastInView = [&] {
        QQuickItem* last = driver.find("inbox.row.42");
        return last && listBox.contains(box(last));
    };
    for (int turn = 0; turn < 60 && !lastInView(); ++turn) ASSERT_TRUE(turnWheel(-1));
    ASSERT_TRUE(lastInView()) << "the wheel brings the list's end into its box";
    QQuickItem* last = driver.need("inbox.row.42");
    const QRectF onScreen(window.mapToGlobal(last->mapToScene(QPointF(0, 0))), last->size());
    EXPECT_TRUE(QRectF(area).contains(onScreen)) << "the last row shows on the screen";

    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scheduler->runUntilIdle();
}

// The list scrolled away from the row the keyboard was last on: Tab back
// into the list lands on a row the person sees, where the list stands (it
// does not jump to the old row), and the list draws its rows from its top
// edge down, with no blank band above them.
TEST(TriageInboxWindow, TabBackIntoTheScrolledListLandsOnARowInSightWhereTheListStands) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto source = std::make_shared<ScriptedSource>();
    // Sixty messages that need action, half of them at once: two sections,
    // each with its page's end, far taller than the list.
    std::vector<ThreadItem> items;
    for (int64_t id = 1; id <= 60; ++id) {
        VerdictFields action;
        action.requiresAction = 0.9;
        action.urgency = id <= 30 ? 2 : 0.5;
        action.source = Triage::Source::local;
        items.push_back(fromOwnSender(id, verdict(action)));
    }
    source->body = reporting(items);
    TriageInboxModel scan(source, scheduler, std::make_shared<ManualClock>());
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    TriageInboxWindowHost host(
        scan, [](TriageInboxWindowModel&) {}, engine);
    host.open();
    ASSERT_TRUE(host.window());
    QQuickWindow& window = *host.window();
    ViewDriver driver(window);
    scheduler->runUntilIdle();
    ASSERT_TRUE(driver.frame());

    QQuickItem* list = driver.need("inbox.list");
    ASSERT_TRUE(list);
    auto box = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QRectF listBox = box(list);
    auto within = [](QQuickItem* item, QQuickItem* above) {
        for (QQuickItem* up = item; up; up = up->parentItem())
            if (up == above) return true;
        return false;
    };
    auto keyboard = [&]() -> QQuickItem* {
        QQuickItem* at = window.activeFocusItem();
        return at && within(at, list) ? at : nullptr;
    };
    // The list's rows that show, top to bottom.
    auto rows = [&] {
        std::vector<QQuickItem*> out;
        auto* content = list->property("contentItem").value<QQuickItem*>();
        for (QQuickItem* row : content->childItems())
            if (row->isVisible() && row->height() > 0 && box(row).intersects(listBox)) out.push_back(row);
        std::sort(out.begin(), out.end(), [&](QQuickItem* a, QQuickItem* b) { return box(a).top() < box(b).top(); });
        return out;
    };
    auto settle = [&] { return driver.frame() && driver.frame(); };

    // Tab into the list, and down a few rows.
    for (int tab = 0; tab < 8 && !keyboard(); ++tab) driver.key(Qt::Key_Tab);
    ASSERT_TRUE(keyboard()) << "Tab never comes into the list";
    for (int step = 0; step < 3; ++step) driver.key(Qt::Key_Down);
    ASSERT_TRUE(settle());
    QPointer<QQuickItem> last = keyboard();
    ASSERT_TRUE(last);
    const QString lastName = last->objectName();

    // Tab out, and the wheel takes the list far down, away from that row.
    // Its movement runs on the test's clock, in steps of 150 ms, as on a
    // busy machine, where the list goes many rows between two frames. Each
    // turn flings the list on more than its own height, unless its end stops
    // it: the list does not stop short at the row it keeps for the keyboard.
    driver.key(Qt::Key_Tab);
    ASSERT_FALSE(keyboard()) << "Tab goes on out of the list";
    AnimationClock clock;
    auto contentYNow = [&] { return list->property("contentY").toDouble(); };
    const double lastY =
        list->property("originY").toDouble() + list->property("contentHeight").toDouble() - list->height();
    for (int turn = 0; turn < 6; ++turn) {
        const double from = contentYNow();
        driver.wheel(listBox.center(), -3);
        for (int step = 0; step < 100 && list->property("moving").toBool(); ++step) {
            clock.run(150ms, 150ms);
            ASSERT_TRUE(driver.frame());
        }
        ASSERT_FALSE(list->property("moving").toBool()) << "the list comes to rest";
        EXPECT_TRUE(contentYNow() - from > list->height() || contentYNow() >= lastY - 0.5)
            << "turn " << turn << " stopped short: the list went from " << from << " to " << contentYNow();
    }
    ASSERT_TRUE(settle());
    ASSERT_TRUE(!last || !listBox.intersects(box(last))) << "the wheel took the row out of sight";
    // The rows wholly in sight before the keyboard comes back, and where.
    std::map<QQuickItem*, double> seenAt;
    for (QQuickItem* row : rows())
        if (listBox.contains(box(row))) seenAt[row] = box(row).top();
    ASSERT_GE(seenAt.size(), 3u);
    const double contentY = list->property("contentY").toDouble();

    driver.key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(settle());
    QQuickItem* landed = keyboard();
    ASSERT_TRUE(landed) << "Shift+Tab comes back into the list";
    EXPECT_NE(landed->objectName(), lastName) << "the keyboard lands on a row in sight, not the one out of sight";
    EXPECT_TRUE(seenAt.count(landed)) << ViewDriver::describe(landed).toStdString() << " was not in sight";
    EXPECT_TRUE(listBox.contains(box(landed))) << "the row the keyboard is on shows whole";
    // The list stands where it stood: the row shows with its focus ring.
    EXPECT_DOUBLE_EQ(list->property("contentY").toDouble(), contentY) << "the list moved";

    // Rows fill the list from its top edge down: the top row starts at the
    // list's top or above it, drawn where the list says it is.
    const auto shown = rows();
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(box(shown.front()).top(), listBox.top())
        << "a blank band of " << box(shown.front()).top() - listBox.top() << " px above the first row";
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LE(box(shown[i]).top(), box(shown[i - 1]).bottom() + 1) << "a gap above row " << i;

    window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scheduler->runUntilIdle();
}

// A row's tooltip waits out a delay before it opens. A row the list lets go
// of while the pointer rests on its mark, here because a new scan no longer
// finds its message, takes its waiting tooltip with it: nothing is left to
// open with no window to open in (the engine would warn, failing the test).
TEST(TriageInboxWindow, ARowThatGoesUnderThePointerLeavesNoTooltipWaiting) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto source = std::make_shared<ScriptedSource>();
    source->body = reporting({message(1, std::nullopt, std::nullopt, "Ann <ann@example.com>", 10),
                              message(2, std::nullopt, std::nullopt, "Bo <bo@example.com>", 20)});
    TriageInboxModel scan(source, scheduler, std::make_shared<ManualClock>());
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    TriageInboxWindowModel* inbox = nullptr;
    TriageInboxWindowHost host(
        scan, [&](TriageInboxWindowModel& model) { inbox = &model; }, engine);
    host.open();
    ASSERT_TRUE(host.window() && inbox);
    ViewDriver driver(*host.window());
    scheduler->runUntilIdle();
    ASSERT_TRUE(driver.frame());
    ASSERT_TRUE(driver.click("inbox.section.Unsorted.title"));
    ASSERT_TRUE(driver.frame());

    // Resting on a mark opens its tooltip after the delay.
    QQuickItem* first = driver.need("inbox.row.1.mark");
    ASSERT_TRUE(first);
    driver.move(ViewDriver::visibleBox(first).center());
    QObject* tip = nullptr;
    for (QObject* child : first->findChildren<QObject*>())
        if (child->inherits("QQuickToolTip")) tip = child;
    ASSERT_TRUE(tip);
    EXPECT_TRUE(pumpUntil("the tooltip to open on a rest", [&] { return tip->property("visible").toBool(); }));

    // On the other row's mark, its tooltip waiting, the row goes.
    QQuickItem* second = driver.need("inbox.row.2.mark");
    ASSERT_TRUE(second);
    driver.move(ViewDriver::visibleBox(second).center());
    EXPECT_TRUE(pumpUntil("the first tooltip to close", [&] { return !tip->property("visible").toBool(); }));
    source->body = reporting({message(1, std::nullopt, std::nullopt, "Ann <ann@example.com>", 10)});
    inbox->scanAgain();
    scheduler->runUntilIdle();
    // The list lays itself out now, out of any event loop, so the row it lets
    // go of waits for one to be deleted, past the tooltip's delay.
    QQuickItem* list = driver.need("inbox.list");
    ASSERT_TRUE(list);
    list->ensurePolished();
    EXPECT_FALSE(second->window()) << "the row is out of the window";
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(pumpUntil("the row to go with its message", [&] { return !driver.find("inbox.row.2"); }));

    host.window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scheduler->runUntilIdle();
}

// The banner is a tint over the row: the row's date, at the end the
// banner leaves empty, still shows through it.
TEST(TriageInboxViews, TheFirstDecisionBannerShowsUnlessMotionIsReduced) {
    for (const char* fixture : {"running", "reduce-motion"}) {
        SCOPED_TRACE(fixture);
        Preview preview(galleryDir + "/TriageInboxView." + fixture + ".json", "TriageInboxView");
        const QImage shot = preview.grab();
        QQuickItem* banner = findItem(preview.view(), "inbox.row.103.banner");
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->isVisible(), std::string(fixture) == "running");
        QQuickItem* date = findItem(preview.view(), "inbox.row.103.date");
        ASSERT_TRUE(date);
        const QRect box = date->mapRectToScene(QRectF(0, 0, date->width(), date->height())).toAlignedRect();
        const double scale = shot.devicePixelRatio();
        std::set<QRgb> colours;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) colours.insert(shot.pixel(int(x * scale), int(y * scale)));
        EXPECT_GT(colours.size(), 4u) << "the date is hidden";
        EXPECT_FALSE(windowModel(preview)->scanModel()->isFlashPending(103)) << "spent either way";
    }
}

// Counts, dates and seconds line up digit under digit even when the app's
// own font has digits of unequal width.
TEST(TriageInboxViews, NumbersAreSetInDigitsOfOneWidth) {
    const QFont appFont = QGuiApplication::font();
    QFont uneven = appFont;
    uneven.setFamilies({QStringLiteral("Noto Serif CJK JP")});
    const auto evenDigits = [](const QFont& font) {
        const QFontMetricsF metrics(font);
        const double zero = metrics.horizontalAdvance(QStringLiteral("0000000000"));
        for (QChar digit : QStringLiteral("123456789"))
            if (std::abs(metrics.horizontalAdvance(QString(10, digit)) - zero) > 0.05) return false;
        return true;
    };
    ASSERT_FALSE(evenDigits(uneven)) << "a font whose digits differ in width";
    QGuiApplication::setFont(uneven);
    const std::shared_ptr<void> restore(nullptr, [&](void*) { QGuiApplication::setFont(appFont); });
    const struct {
        const char* fixture;
        std::vector<const char*> texts;
    } cases[] = {
        {"running",
         {"kestrel.header.title", "kestrel.header.elapsed", "kestrel.stat.answered by Kestrel",
          "kestrel.stat.saved answers"}},
        {"finished", {"inbox.scanned", "inbox.section.Suspected spam.count", "inbox.row.112.date"}},
    };
    for (const auto& c : cases) {
        Preview preview(galleryDir + "/TriageInboxView." + c.fixture + ".json", "TriageInboxView");
        preview.grab();
        for (const char* name : c.texts) {
            SCOPED_TRACE(std::string(c.fixture) + " " + name);
            QQuickItem* text = findItem(preview.view(), name);
            ASSERT_TRUE(text);
            EXPECT_TRUE(text->isVisible());
            EXPECT_TRUE(evenDigits(text->property("font").value<QFont>()));
        }
    }
}

TEST(TriageInboxViews, RowsAndCardLayTheirPartsOutAsMeasured) {
    Preview preview(galleryDir + "/TriageInboxView.finished.json", "TriageInboxView");
    preview.grab();
    RenderProbeStore probes;
    probes.collect(preview.window().contentItem());
    // A row standing alone, and one inside the open sender group. The marks
    // are 72 wide, or as wide as the longest mark ("This computer") where
    // that is wider, the same in every row, so that the dates line up.
    std::set<double> markWidths;
    for (auto [id, inset] : {std::pair{112, 35.5}, std::pair{110, 71.0}}) {
        const QString row = QStringLiteral("inbox.row.%1").arg(id);
        ASSERT_TRUE(probes.frame(row) && probes.frame(row + ".subject")) << row.toStdString();
        EXPECT_DOUBLE_EQ(probes.frame(row + ".subject")->left() - probes.frame(row)->left(), inset);
        EXPECT_DOUBLE_EQ(probes.frame(row + ".date")->width(), 52);
        EXPECT_GE(probes.frame(row + ".mark")->width(), 72);
        markWidths.insert(probes.frame(row + ".mark")->width());
        EXPECT_LE(probes.frame(row + ".mark")->right(), probes.frame(row)->right());
    }
    EXPECT_EQ(markWidths.size(), 1u);
    for (const char* part : {"icon", "title", "count"})
        EXPECT_TRUE(probes.frame(QStringLiteral("inbox.section.Suspected spam.%1").arg(part))) << part;
    EXPECT_TRUE(probes.frame("inbox.summary"));
    EXPECT_TRUE(probes.frame("inbox.count"));

    Preview running(galleryDir + "/TriageInboxView.running.json", "TriageInboxView");
    running.grab();
    RenderProbeStore card;
    card.collect(running.window().contentItem());
    for (const char* probe :
         {"kestrel.header.icon", "kestrel.header.title", "kestrel.header.elapsed", "kestrel.latest.icon",
          "kestrel.latest.subject", "kestrel.latest.source", "kestrel.tally"})
        EXPECT_TRUE(card.frame(probe)) << probe;
    EXPECT_DOUBLE_EQ(card.frame("kestrel.header.icon")->width(), 16);
    EXPECT_GE(card.frame("kestrel.latest.source")->width(), 72);
}

TEST(TriageInboxViews, EachInfoButtonOpensItsOwnPopoverFromAnywhereInItsSquare) {
    Preview preview(galleryDir + "/TriageInboxView.running.json", "TriageInboxView");
    preview.grab();
    std::vector<QQuickItem*> buttons;
    findAll(preview.view(), "kestrel.info", buttons);
    ASSERT_EQ(buttons.size(), 2u) << "in the card and in the summary line";
    EXPECT_DOUBLE_EQ(buttons[1]->width(), 22);
    click(buttons[1], {1, 1});  // beside the glyph
    preview.settle();
    EXPECT_FALSE(popupOf(buttons[0], "kestrel.info.popover")->property("visible").toBool());
    EXPECT_TRUE(popupOf(buttons[1], "kestrel.info.popover")->property("visible").toBool());
}

// Clicks and keys reach the window model: the mark's receipt, "Show 40
// more" (after which the keyboard stays where the button stood) and the
// decision trail's toggle.
TEST(TriageInboxViews, ClicksAndKeysReachTheirModel) {
    Preview preview(galleryDir + "/TriageInboxView.finished.json", "TriageInboxView");
    preview.grab();
    // The mark opens the row's receipt.
    QQuickItem* mark = findItem(preview.view(), "inbox.row.110.mark");
    ASSERT_TRUE(mark);
    click(mark, {mark->width() - 4, mark->height() / 2});
    preview.settle();
    QObject* receipt = popupOf(mark, "inbox.receipt");
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->property("visible").toBool());
    ViewDriver driver(preview.window());
    driver.key(Qt::Key_Escape);
    preview.settle();
    ASSERT_FALSE(receipt->property("visible").toBool());

    // "Show 40 more" shows the next page of Bulk.
    TriageInboxListModel* list = windowModel(preview)->list();
    auto bulkCount = [&] {
        for (const auto& row : list->rows())
            if (row.kind == InboxRow::Kind::section && row.section == InboxSection::bulk) return row.text;
        return std::string();
    };
    ASSERT_EQ(bulkCount(), "40 of 90");
    QQuickItem* more = nullptr;
    std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        if (item->property("text").toString() == "Show 40 more" && item->inherits("QQuickAbstractButton")) more = item;
        for (QQuickItem* child : item->childItems()) find(child);
    };
    find(preview.view());
    ASSERT_TRUE(more);
    click(more, {4, more->height() / 2});
    EXPECT_EQ(bulkCount(), "80 of 90");

    // From the mark, the keyboard goes down to "Show 10 more", where Return
    // shows the rest; the keyboard stays where the button stood, on the row
    // that follows it now.
    preview.settle();
    auto keyboardOn = [&] {
        const QQuickItem* at = preview.window().activeFocusItem();
        return at ? at->property("moreLabel").toString() + at->objectName() : QString();
    };
    for (int step = 0; step < 12 && keyboardOn() != "Show 10 more"; ++step) driver.key(Qt::Key_Down);
    ASSERT_EQ(keyboardOn(), "Show 10 more");
    QQuickItem* rows = findItem(preview.view(), "inbox.list");
    ASSERT_TRUE(rows);
    const int stood = rows->property("currentIndex").toInt();
    driver.key(Qt::Key_Return);
    preview.settle();
    EXPECT_EQ(bulkCount(), "90");
    QQuickItem* after = preview.window().activeFocusItem();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->property("sectionTitle").toString(), "Suspected spam")
        << ViewDriver::describe(after).toStdString();
    EXPECT_EQ(rows->property("currentIndex").toInt(), stood);

    // Tab reaches the decision trail's toggle, with its ring; Return closes
    // the trail and Space opens it again.
    Preview running(galleryDir + "/TriageInboxView.running.json", "TriageInboxView");
    running.grab();
    TriageInboxWindowModel* inbox = windowModel(running);
    ASSERT_TRUE(inbox->showDecisionTrail());
    ViewDriver keys(running.window());
    QQuickItem* toggle = keys.need("inbox.trail.toggle");
    ASSERT_TRUE(toggle);
    for (int tab = 0; tab < 12 && running.window().activeFocusItem() != toggle; ++tab) keys.key(Qt::Key_Tab);
    ASSERT_EQ(running.window().activeFocusItem(), toggle) << "Tab never reaches the trail's toggle";
    ASSERT_TRUE(keys.frame());
    bool ring = false;
    for (QQuickItem* item : allItems(toggle))
        if (QObject* border = item->inherits("QQuickRectangle") ? item->property("border").value<QObject*>() : nullptr)
            ring = ring || (item->isVisible() && border->property("width").toReal() == 2);
    EXPECT_TRUE(ring) << "the toggle shows where the keyboard is";
    keys.key(Qt::Key_Return);
    EXPECT_FALSE(inbox->showDecisionTrail());
    keys.key(Qt::Key_Space);
    EXPECT_TRUE(inbox->showDecisionTrail());
}

// With Kestrel off, the scan sizes above 100 are greyed out. No key picks
// one: the arrows, Home and End pass over them and a typed digit finds only
// a size that can be picked, on the closed picker and in its open list. So
// the picker always says the size the next scan covers. A person who chose
// 1000 while Kestrel was on still sees it, and Up goes to 100.
TEST(TriageInboxViews, NoKeyPicksAScanSizeThatIsGreyedOut) {
    struct Step {
        int key;
        const char* text;
        const char* shows;  // what the picker says, and the size the model holds
        int64_t limit;
    };
    struct Case {
        const char* fixture;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"TriageInboxView.clear",
         {{Qt::Key_Down, "", "100 emails", 100},
          {Qt::Key_Down, "", "100 emails", 100},
          {Qt::Key_End, "", "100 emails", 100},
          {Qt::Key_Home, "", "50 emails", 50},
          {Qt::Key_5, "5", "50 emails", 50},
          {Qt::Key_1, "1", "100 emails", 100},
          {Qt::Key_1, "1", "100 emails", 100},
          // The open list: its highlight stays on the sizes that can be picked.
          {Qt::Key_Space, "", "100 emails", 100},
          {Qt::Key_Down, "", "100 emails", 100},
          {Qt::Key_End, "", "100 emails", 100},
          {Qt::Key_1, "1", "100 emails", 100},
          {Qt::Key_Return, "", "100 emails", 100},
          {Qt::Key_Space, "", "100 emails", 100},
          {Qt::Key_Up, "", "100 emails", 100},
          {Qt::Key_Return, "", "50 emails", 50}}},
        {"TriageInboxView.about-kestrel",
         {{Qt::Key_Down, "", "1000 emails", 1000},
          {Qt::Key_Up, "", "100 emails", 100},
          {Qt::Key_Down, "", "100 emails", 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Preview preview(galleryDir + "/" + c.fixture + ".json", "TriageInboxView");
        preview.grab();
        TriageInboxWindowModel* inbox = windowModel(preview);
        ASSERT_FALSE(inbox->triageActive());
        ViewDriver driver(preview.window());
        driver.key(Qt::Key_Escape);  // the popover a fixture opens closes
        QQuickItem* picker = driver.need("inbox.limit");
        ASSERT_TRUE(picker);
        for (int tab = 0; tab < 12 && preview.window().activeFocusItem() != picker; ++tab) driver.key(Qt::Key_Tab);
        ASSERT_EQ(preview.window().activeFocusItem(), picker) << "Tab never reaches the scan size";
        std::string keys;
        for (const Step& step : c.steps) {
            driver.key(step.key, Qt::NoModifier, step.text);
            driver.frame();
            keys += " " + QKeySequence(step.key).toString().toStdString();
            SCOPED_TRACE("after" + keys);
            EXPECT_EQ(picker->property("displayText").toString().toStdString(), step.shows);
            EXPECT_EQ(inbox->limit(), step.limit);
        }
    }
}

}  // namespace TriageInboxViewTest_cpp
}  // namespace
