// The menu-bar panel driven as a person drives it, over the gallery's models:
// the unsubscribe sheet's ticks by mouse and keyboard, attachment hits that
// come into view when they arrive below the fold and open from the keyboard,
// and where the keyboard goes once a popover or a sheet closes (the Triage
// Inbox window's too) or the Triage section closes by itself under it.

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "Gallery/Preview.hpp"
#include "Kit/ViewKit.hpp"
#include "LivePanel.hpp"
#include "ManualScheduler.hpp"
#include "Panel/MailPanelSource.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/PanelViews.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "PanelFakes.hpp"
#include "QtPump.hpp"
#include "State/AppSnapshot.hpp"
#include "System/Accessibility.hpp"
#include "System/Updater.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace PanelInteractionTest_cpp {

// The first shown text element reading exactly text.
QQuickItem* textItem(QQuickWindow& window, const QString& text) {
    for (QQuickItem* item : allItems(window.contentItem())) {
        if (item->inherits("QQuickText") && item->property("text").toString() == text && item->isVisible()) return item;
    }
    return nullptr;
}

// The unsubscribe sheet's fixture with a change made to its mail, written to
// dir; its path, or an empty string when it cannot be made.
QString unsubscribeFixture(const QTemporaryDir& dir, const std::function<void(QJsonObject& mail)>& change) {
    return changedFixture(dir, "StatusView.unsubscribe-results", [&change](QJsonObject& f) {
        QJsonObject panel = f["panel"].toObject();
        QJsonObject mail = panel["mail"].toObject();
        change(mail);
        panel["mail"] = mail;
        f["panel"] = panel;
    });
}

// The sheet open on count senders ("List 0" <list0@news.example>, ...),
// none of them ticked yet.
QString manySendersFixture(const QTemporaryDir& dir, int count) {
    return unsubscribeFixture(dir, [count](QJsonObject& mail) {
        QJsonArray senders;
        for (int i = 0; i < count; ++i) {
            senders.append(QJsonObject{{"address", QStringLiteral("list%1@news.example").arg(i)},
                                       {"name", QStringLiteral("List %1").arg(i)},
                                       {"count", 3},
                                       {"lastDate", "2026-12-01T12:00:00Z"}});
        }
        mail["bulkSenders"] = senders;
        mail["sheet"] = QJsonObject{{"checked", QJsonArray{}}, {"results", QJsonObject{}}};
    });
}

MailSectionsModel* mailOf(Preview& preview) {
    auto* panel = preview.view()->property("panel").value<QObject*>();
    return panel ? panel->findChild<MailSectionsModel*>() : nullptr;
}

TEST(PanelInteraction, AnUnsubscribeTickTakesAClickOnItsBoxOrItsNameAndTheSpaceBar) {
    Preview preview(galleryDir + "/StatusView.unsubscribe-results.json", "StatusView");
    preview.grab();
    ViewDriver driver(preview.window());
    // The fourth sender, "Forum digest", starts unticked.
    auto ticked = [&] { return driver.need("unsubscribe.tick.3")->property("checked").toBool(); };
    ASSERT_FALSE(ticked());

    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"a click in the middle of the box", [&] { driver.click("unsubscribe.tick.3"); }},
        {"a click at the box's right edge", [&] { driver.click("unsubscribe.tick.3", ViewDriver::Right); }},
        {"a click on the sender's name", [&] { driver.click(textItem(preview.window(), "Forum digest")); }},
        {"Space on the box with the keyboard's focus",
         [&] {
             for (int i = 0; i < 30 && preview.window().activeFocusItem() != driver.find("unsubscribe.tick.3"); ++i)
                 driver.key(Qt::Key_Tab);
             ASSERT_EQ(preview.window().activeFocusItem(), driver.find("unsubscribe.tick.3")) << "Tab reaches the box";
             driver.key(Qt::Key_Space);
         }},
    };
    bool expected = false;
    for (const auto& step : steps) {
        step.act();
        driver.frame();
        expected = !expected;
        EXPECT_EQ(ticked(), expected) << step.what;
    }
    EXPECT_TRUE(driver.need("unsubscribe.stop")->isEnabled());
}

TEST(PanelInteraction, AttachmentHitsThatArriveBelowTheFoldComeIntoView) {
    // A panel tall enough that the search field sits at the bottom of what it
    // shows once scrolled to the end.
    QTemporaryDir dir;
    const QString path = dir.filePath("StatusView.tall.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QString waiting;
    for (int i = 0; i < 8; ++i) {
        waiting +=
            QStringLiteral(R"({"subject": "Message %1", "counterpart": "Person %1", "daysWaiting": %1},)").arg(i);
    }
    waiting.chop(1);
    file.write(QStringLiteral(R"({
  "width": 420,
  "panel": {
    "fullDiskAccess": "ok", "mailAutomation": "ok", "localAI": "ok",
    "installed": ["Claude Desktop"], "connected": ["Claude Desktop"], "waitingOnYou": 8,
    "opened": {"Assistants": false, "Mail": true},
    "mail": {"digest": {"waitingOnYou": [%1], "waitingOnThem": [%1], "bulkSenderCount": 0}}
  }
})")
                   .arg(waiting)
                   .toUtf8());
    file.close();

    Preview preview(path, "StatusView");
    preview.grab();
    ViewDriver driver(preview.window());
    QQuickItem* scroll = driver.need("panel.scroll");
    ASSERT_TRUE(scroll);
    const QRectF area = ViewDriver::visibleBox(scroll);
    // Dragged up in the column's margin, where no control takes the press.
    for (int i = 0; i < 4; ++i) driver.drag({area.left() + 5, area.bottom() - 10}, {area.left() + 5, area.top() + 10});
    driver.frame();
    ASSERT_TRUE(driver.click("attachments.field")) << "the field shows once scrolled to the end";
    driver.type("pdf");
    driver.key(Qt::Key_Return);

    // The search answers with three hits.
    MailSectionsModel* mail = mailOf(preview);
    ASSERT_TRUE(mail);
    MailSnapshot answered = mail->state().snapshot();
    for (int i = 0; i < 3; ++i) {
        AttachmentHit hit;
        hit.messageID = 100 + i;
        hit.accountID = "ACC1";
        hit.name = "report-" + std::to_string(i) + ".pdf";
        hit.sender = "Ana";
        hit.subject = "Reports";
        answered.attachmentHits.push_back(hit);
    }
    mail->state().set(answered);
    driver.frame();
    driver.frame();
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("attachments.hit.%1").arg(i);
        QQuickItem* hit = driver.find(name);
        ASSERT_TRUE(hit) << name.toStdString();
        const QRectF box = hit->mapRectToScene(QRectF(0, 0, hit->width(), hit->height()));
        EXPECT_TRUE(area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
            << name.toStdString() << " lies outside the panel's scroll area";
    }
}

// The panel's first frame: the checks start as it shows, and the busy
// indicator that comes with them is laid out in that frame, beside Refresh,
// not over the title.
TEST(PanelInteraction, TheBusyIndicatorOfTheFirstOpenIsLaidOutInTheFirstFrame) {
    AppState state;
    RecordingAppActions actions;
    StatusPanelModel panel(state, actions, std::make_shared<NoUpdater>(), std::make_shared<ManualScheduler>(),
                           std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{}));
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    // The checks the showing starts make the panel busy.
    actions.appearing = [&] {
        AppSnapshot checking = state.snapshot();
        checking.busy = true;
        state.set(checking);
    };
    StatusPanelHost host(engine, panel, false);
    host.showUnder(QRect());
    ASSERT_TRUE(host.window());
    ViewDriver driver(*host.window());
    driver.frame();
    ASSERT_EQ(actions.calls.front(), "onAppear");

    auto box = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    QQuickItem* busy = driver.need("header.progress");
    QQuickItem* title = driver.need("header.title");
    QQuickItem* refresh = driver.need("header.refresh");
    ASSERT_TRUE(busy && title && refresh);
    EXPECT_FALSE(box(busy).intersects(box(title))) << "the busy indicator lies over the title";
    EXPECT_LE(box(busy).right(), box(refresh).left()) << "it stands before Refresh";
}

// A section opens with its spring (the content grows in, the chevron turns),
// and at once with reduce motion.
TEST(PanelInteraction, ASectionOpensWithItsSpringUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "full motion");
        QTemporaryDir dir;
        const QString fixture = changedFixture(dir, "StatusView.assistants-connected", [&](QJsonObject& f) {
            f["settings"] = QJsonObject{{"reduceMotion", reduce}};
        });
        ASSERT_FALSE(fixture.isEmpty());

        Preview preview(fixture, "StatusView");
        preview.grab();
        ViewDriver driver(preview.window());
        QQuickItem* reveal = driver.find("section.Setup.reveal");
        QQuickItem* header = driver.need("section.Setup.header");
        ASSERT_TRUE(header);
        const bool wasOpen = reveal && reveal->property("open").toBool();
        ASSERT_TRUE(driver.click(header));
        reveal = nullptr;
        for (QQuickItem* item : allItems(preview.window().contentItem()))
            if (item->objectName() == "section.Setup.reveal") reveal = item;
        ASSERT_TRUE(reveal);
        ASSERT_NE(reveal->property("open").toBool(), wasOpen) << "the click turned the section";
        const double target = wasOpen ? 0 : reveal->property("fullHeight").toDouble();
        ASSERT_GT(reveal->property("fullHeight").toDouble(), 0);
        EXPECT_EQ(std::abs(reveal->property("shownHeight").toDouble() - target) < 0.5, reduce)
            << "the content is there at once only with reduce motion";
    }
}

// A section that turns good while the panel shows (Setup, once both
// permissions are granted) replaces its icon with the seal and springs to
// its green; with reduce motion the new look is there in the first frame.
TEST(PanelInteraction, ASectionTurningGoodReplacesItsIconUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "full motion");
        AnimationClock clock;
        AppState state;
        state.set(granted(false));
        RecordingAppActions actions;
        StatusPanelModel panel(state, actions, std::make_shared<NoUpdater>(), std::make_shared<ManualScheduler>(),
                               std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{}));
        AccessibilitySettings settings({reduce, false, false});
        QQmlEngine engine;
        setUpViewKit(engine, settings);
        StatusPanelHost host(engine, panel, false);
        host.showUnder(QRect());
        ASSERT_TRUE(host.window());
        ViewDriver driver(*host.window());
        clock.run(1s);
        QQuickItem* icon = driver.need("section.Setup.icon");
        ASSERT_TRUE(icon);
        ASSERT_NE(icon->property("name").toString(), "checkmark.seal.fill");
        const QImage before = driver.shotOf(icon);

        state.set(granted());
        const QImage first = driver.shotOf(icon);
        clock.run(1s);
        const QImage settled = driver.shotOf(icon);
        EXPECT_EQ(icon->property("name").toString(), "checkmark.seal.fill");
        EXPECT_NE(settled, before);
        EXPECT_EQ(first == settled, reduce) << "the new icon and colour are there in the first frame";
        EXPECT_NE(first, before) << "the change starts in the first frame";
    }
}

// More senders than the sheet's list shows: its scroll bar shows at rest,
// and a flick on a sender's name scrolls the list without ticking anyone.
TEST(PanelInteraction, TheUnsubscribeListShowsItsScrollBarWhenItHoldsMoreRowsThanItShows) {
    QTemporaryDir dir;
    const QString fixture = manySendersFixture(dir, 14);
    ASSERT_FALSE(fixture.isEmpty());

    Preview preview(fixture, "StatusView");
    preview.grab();
    ViewDriver driver(preview.window());
    QQuickItem* sheet = driver.need("unsubscribe.sheet");
    ASSERT_TRUE(sheet);
    QQuickItem* bar = nullptr;
    QQuickItem* list = nullptr;
    for (QQuickItem* item : allItems(sheet)) {
        if (item->inherits("QQuickScrollBar") && item->property("orientation").toInt() == Qt::Vertical) bar = item;
        if (item->inherits("QQuickFlickable") && !list) list = item;
    }
    ASSERT_TRUE(bar && list);
    QQuickItem* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(handle);
    EXPECT_GT(handle->opacity(), 0) << "the bar shows while nothing moves";

    QQuickItem* name = textItem(preview.window(), "List 2");
    ASSERT_TRUE(name);
    const QPointF from = name->mapToScene(QPointF(name->width() / 2, name->height() / 2));
    driver.flick(from, from - QPointF(0, 150));
    EXPECT_GT(list->property("contentY").toDouble(), 0) << "the list scrolled";
    for (int i = 0; i < 14; ++i) {
        QQuickItem* tick = findItem(sheet, QStringLiteral("unsubscribe.tick.%1").arg(i));
        if (tick) {
            EXPECT_FALSE(tick->property("checked").toBool()) << "a flick ticks nobody: " << i;
        }
    }
}

// Tab down the sheet's senders and back up: the box the keyboard is on is
// in sight each time, with its ring, so Space never ticks a sender the
// person cannot see.
TEST(PanelInteraction, TheUnsubscribeBoxTheKeyboardIsOnIsInSight) {
    constexpr int senderCount = 14;
    QTemporaryDir dir;
    const QString fixture = manySendersFixture(dir, senderCount);
    ASSERT_FALSE(fixture.isEmpty());

    Preview preview(fixture, "StatusView");
    preview.grab();
    ViewDriver driver(preview.window());
    auto inSight = [&](int i) {
        QQuickItem* tick = driver.need(QStringLiteral("unsubscribe.tick.%1").arg(i));
        if (!tick) return false;
        const QRectF seen = ViewDriver::visibleBox(tick);
        return seen.height() >= tick->height() - 0.5 && seen.width() >= tick->width() - 0.5;
    };
    auto tabTo = [&](int i, bool forward) {
        QQuickItem* tick = driver.need(QStringLiteral("unsubscribe.tick.%1").arg(i));
        for (int n = 0; n < 2 * senderCount + 4 && preview.window().activeFocusItem() != tick; ++n)
            driver.key(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        driver.frame();
        return preview.window().activeFocusItem() == tick;
    };
    for (int i = 0; i < senderCount; ++i) {
        ASSERT_TRUE(tabTo(i, true)) << "Tab reaches box " << i;
        EXPECT_TRUE(inSight(i)) << "box " << i << " after Tab";
    }
    for (int i = senderCount - 1; i >= 0; --i) {
        ASSERT_TRUE(tabTo(i, false)) << "Shift+Tab reaches box " << i;
        EXPECT_TRUE(inSight(i)) << "box " << i << " after Shift+Tab";
    }
}

// A sender's caption ends with the date of its last message, the very thing
// a person weighs: however long the address, the caption wraps inside the
// sheet and is never cut before its date.
TEST(PanelInteraction, EachSendersCaptionShowsWholeUpToItsDate) {
    QTemporaryDir dir;
    const QString fixture = unsubscribeFixture(dir, [](QJsonObject& mail) {
        QJsonArray senders = mail["bulkSenders"].toArray();
        QJsonObject first = senders[0].toObject();
        first["address"] = "weekly-offers-and-newsletter@mail.a-rather-long-shop-name.example";
        senders[0] = first;
        mail["bulkSenders"] = senders;
    });
    ASSERT_FALSE(fixture.isEmpty());
    Preview preview(fixture, "StatusView");
    preview.grab();
    ViewDriver driver(preview.window());
    QQuickItem* sheet = driver.need("unsubscribe.sheet");
    ASSERT_TRUE(sheet);
    const QRectF inside = ViewDriver::visibleBox(sheet);
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        QQuickItem* caption = driver.need(QStringLiteral("unsubscribe.caption.%1").arg(row));
        ASSERT_TRUE(caption);
        const QString text = caption->property("text").toString();
        EXPECT_TRUE(text.endsWith(QLatin1String(", 2026"))) << text.toStdString();
        EXPECT_FALSE(caption->property("truncated").toBool()) << "cut: " << text.toStdString();
        EXPECT_LE(caption->property("contentWidth").toDouble(), caption->width() + 0.5) << "wider than its place";
        const QRectF box = caption->mapRectToScene(QRectF(0, 0, caption->width(), caption->height()));
        EXPECT_TRUE(inside.contains(box)) << "inside the sheet";
    }
    EXPECT_GE(driver.need("unsubscribe.caption.0")->property("lineCount").toInt(), 2) << "the long one wraps";
}

// A classifier question's field shows three lines at most: once the text
// holds more, its scroll bar stays in sight as the sign that more follows
// (it used to show only while the text moved, then fade).
TEST(PanelInteraction, AQuestionLongerThanItsFieldShowsItsScrollBar) {
    AnimationClock clock;  // a bar's fade runs to its end
    Preview preview(galleryDir + "/StatusView.triage-questions.json", "StatusView");
    preview.grab();
    ViewDriver driver(preview.window());
    QQuickItem* edit = driver.need("triage.question.questionUrgency");
    ASSERT_TRUE(edit);
    QQuickItem* scroller = edit;
    while (scroller && !scroller->inherits("QQuickFlickable")) scroller = scroller->parentItem();
    ASSERT_TRUE(scroller);
    QQuickItem* bar = nullptr;
    for (QQuickItem* item : allItems(scroller->parentItem())) {
        if (item->inherits("QQuickScrollBar")) bar = item;
    }
    ASSERT_TRUE(bar);
    QQuickItem* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(handle);
    auto barShows = [&] {
        driver.moveAway();
        for (int i = 0; i < 10; ++i) {  // laid out, and the bar's fade run to its end
            driver.frame();
            clock.run(std::chrono::milliseconds(200));
        }
        return bar->isVisible() && handle->isVisible() && handle->opacity() > 0 && bar->opacity() > 0;
    };

    const struct {
        const char* name;
        QStringList lines;
    } cases[] = {
        {"four lines", {"Is it urgent?", "Say why.", "A date counts.", "So does a name."}},
        {"five lines", {"Is it urgent?", "Say why.", "A date counts.", "So does a name.", "Or a sum."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.reveal(edit);
        ASSERT_TRUE(driver.click(edit));
        driver.key(Qt::Key_A, Qt::ControlModifier);
        for (qsizetype i = 0; i < c.lines.size(); ++i) {
            if (i > 0) driver.key(Qt::Key_Return);
            driver.type(c.lines[i]);
        }
        ASSERT_EQ(edit->property("lineCount").toInt(), c.lines.size()) << "typed as lines";
        EXPECT_TRUE(barShows()) << "no sign that more follows";
    }
}

// A digest row's card shows while the mouse is over the row, and only then:
// made as the pointer comes, drawn around the row, gone once it leaves.
TEST(PanelInteraction, ADigestRowShowsItsCardWhileTheMouseIsOverIt) {
    Preview preview(galleryDir + "/StatusView.mail-digest.json", "StatusView");
    preview.grab();
    ViewDriver driver(preview.window());
    QQuickItem* row = driver.need("digest.row.0.0");
    ASSERT_TRUE(row);
    auto shownCards = [row] {
        int shown = 0;
        for (QQuickItem* item : allItems(row))
            shown += item->inherits("corvane::app::NeuCardItem") && item->isVisible();
        return shown;
    };
    ASSERT_EQ(shownCards(), 0) << "no card before the mouse comes";
    const QRectF box = ViewDriver::visibleBox(row);
    const QImage before = preview.window().grabWindow();

    driver.move(box.center());
    ASSERT_TRUE(driver.frame());
    EXPECT_EQ(shownCards(), 1) << "the card under the mouse";
    const QImage hovered = preview.window().grabWindow();
    int changed = 0;
    for (int y = int(box.top()); y < int(box.bottom()); ++y) {
        for (int x = int(box.left()); x < int(box.right()); ++x) changed += before.pixel(x, y) != hovered.pixel(x, y);
    }
    EXPECT_GT(changed, int(box.width() + box.height())) << "the card is drawn around the row";

    driver.move(QPointF(box.center().x(), box.top() - 60));
    ASSERT_TRUE(driver.frame());
    EXPECT_EQ(shownCards(), 0) << "no card once the mouse has left";
}

// A section that opens grows its card: what the panel shows above it stays as
// it was. (A card that reused its picture's pieces as it grew left one drawn
// over the panel's header by Qt's software renderer.)
TEST(PanelInteraction, ASectionThatOpensLeavesThePanelAboveItAsItWas) {
    Preview preview(galleryDir + "/StatusView.granted-waiting.json", "StatusView");
    const QImage before = preview.grab();
    ViewDriver driver(preview.window());
    QQuickItem* header = driver.need("section.Triage.header");
    ASSERT_TRUE(header);
    const double top = header->mapToScene(QPointF(0, 0)).y();
    ASSERT_TRUE(driver.click("section.Triage.header"));
    for (int i = 0; i < 30; ++i) driver.frame();
    const QImage after = preview.grab();
    ASSERT_EQ(after.width(), before.width());
    const QRect above(0, 0, before.width(), int(top * before.devicePixelRatio()) - 20);
    EXPECT_EQ(after.copy(above), before.copy(above)) << "above the Triage section, " << above.height() << " pixels";
}

}  // namespace PanelInteractionTest_cpp
}  // namespace

// Where the keyboard goes when a popover of the Triage Inbox window, or the
// panel's unsubscribe sheet, goes away: a click beside a popover closes it,
// and the keyboard then rests on a control of the window (the one that opened
// the popover when it takes the keyboard), so that Tab and Escape reach
// something; a click beside the modal sheet leaves it open with the keyboard
// in it, and once it closes the keyboard is back on the button that opened it.
namespace {
namespace PanelInteractionTest_cpp {

// The open popups of the window, tooltips left out.
int openPopovers(QQuickWindow& window) {
    int open = 0;
    for (QQuickItem* item : allItems(window.contentItem()))
        for (QObject* child : item->children())
            if (child->inherits("QQuickPopup") && !child->inherits("QQuickToolTip") &&
                child->property("visible").toBool())
                ++open;
    return open;
}

// Whether the item, or one above it, is a control a press would act on.
bool onAControl(QQuickItem* item) {
    for (; item; item = item->parentItem())
        if (ViewDriver::controlOf(item)) return true;
    return false;
}

struct Case {
    const char* name;
    const char* fixture;
    const char* view;
    // The control that opens the popover or the sheet; clicked.
    std::function<QQuickItem*(ViewDriver&)> opener;
    // A text beside it, on no control, whose middle a person clicks.
    const char* beside;
    // The popover stays: a modal sheet, closed afterwards by this control.
    const char* closer = nullptr;
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

std::function<QQuickItem*(ViewDriver&)> named(const char* name, int nth = 0) {
    return [name, nth](ViewDriver& driver) -> QQuickItem* {
        int seen = 0;
        for (QQuickItem* item : allItems(driver.window().contentItem()))
            if (item->objectName() == QLatin1String(name) && item->isVisible() && seen++ == nth) return item;
        ADD_FAILURE() << "no shown item named " << name << " (" << nth << ")";
        return nullptr;
    };
}

const Case cases[] = {
    {"TheKestrelInfoButtonOfTheCard", "TriageInboxView.running", "TriageInboxView", named("kestrel.info", 0),
     "kestrel.header.title"},
    {"TheKestrelInfoButtonOfTheSummary", "TriageInboxView.running", "TriageInboxView", named("kestrel.info", 1),
     "kestrel.header.title"},
    {"ARowsReceipt", "TriageInboxView.finished", "TriageInboxView", named("inbox.row.110.mark"), "inbox.scanned"},
    {"TheScanSizePicker", "TriageInboxView.finished", "TriageInboxView", named("inbox.limit"), "inbox.scanned"},
    {"TheUnsubscribeSheet", "StatusView.mail-digest", "StatusView", named("digest.bulkSenders"), "header.title",
     "unsubscribe.close"},
};

}  // namespace PanelInteractionTest_cpp
}  // namespace

class PopoverKeyboard : public ::testing::TestWithParam<PanelInteractionTest_cpp::Case> {};

namespace {
namespace PanelInteractionTest_cpp {

TEST_P(PopoverKeyboard, TheKeyboardRestsOnAControlOfTheWindowOnceItCloses) {
    const auto& c = GetParam();
    Preview preview(galleryDir + "/" + c.fixture + ".json", c.view);
    preview.grab();
    ViewDriver driver(preview.window());
    QQuickWindow& window = preview.window();
    auto at = [&] { return ViewDriver::describe(window.activeFocusItem()).toStdString(); };

    QQuickItem* opener = c.opener(driver);
    ASSERT_TRUE(opener);
    driver.reveal(opener);
    driver.frame();
    ASSERT_TRUE(driver.click(opener));
    driver.frame();
    QQuickItem* sheet = c.closer ? driver.find("unsubscribe.sheet") : nullptr;
    ASSERT_TRUE(c.closer ? sheet != nullptr : openPopovers(window) == 1) << "it opens";

    QQuickItem* beside = driver.need(c.beside);
    ASSERT_TRUE(beside);
    const QPointF spot = ViewDriver::visibleBox(beside).center();
    for (QQuickItem* item : allItems(window.contentItem())) {
        if (item->inherits("QQuickPopupItem") && item->isVisible()) {
            ASSERT_FALSE(ViewDriver::visibleBox(item).contains(spot)) << "the spot is beside the popover";
        }
    }
    ASSERT_FALSE(onAControl(driver.drawnAt(spot)) && !c.closer)
        << "the spot beside it is on " << ViewDriver::describe(driver.drawnAt(spot)).toStdString();
    driver.clickAt(spot);
    driver.frame();

    if (c.closer) {
        ASSERT_TRUE(driver.find("unsubscribe.sheet")) << "the modal sheet stays";
        driver.key(Qt::Key_Tab);
        QQuickItem* now = window.activeFocusItem();
        bool inSheet = false;
        for (QQuickItem* up = now; up && !inSheet; up = up->parentItem()) inSheet = up == sheet;
        EXPECT_TRUE(inSheet && ViewDriver::controlOf(now)) << "Tab reaches a control of the sheet: " << at();
        ASSERT_TRUE(driver.click(c.closer));
        driver.frame();
        ASSERT_FALSE(driver.find("unsubscribe.sheet")) << "it closes";
    } else {
        ASSERT_EQ(openPopovers(window), 0) << "the click beside it closes it";
    }

    QQuickItem* now = window.activeFocusItem();
    ASSERT_TRUE(now && now != window.contentItem()) << "the keyboard is nowhere: " << at();
    if (opener->activeFocusOnTab() || opener->property("focusPolicy").toInt() & Qt::TabFocus) {
        EXPECT_EQ(now, opener) << "the keyboard is back on what opened it, not at " << at();
    } else {
        // An opener the arrow keys reach, as a list's row mark, takes the
        // keyboard back; any other leaves it on a control Tab reaches.
        EXPECT_TRUE((now == opener || (now->activeFocusOnTab() && ViewDriver::controlOf(now))) && now->isVisible())
            << "the keyboard rests on a control, not at " << at();
    }
    driver.key(Qt::Key_Tab);
    QQuickItem* next = window.activeFocusItem();
    EXPECT_TRUE(next && next != now && next != window.contentItem() && ViewDriver::controlOf(next))
        << "Tab moves on to a control, not to " << at();
}

}  // namespace PanelInteractionTest_cpp
}  // namespace

namespace {
namespace PanelInteractionTest_cpp {

INSTANTIATE_TEST_SUITE_P(ClickedBeside, PopoverKeyboard, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// How the keyboard comes back once a popover or the sheet closes: with the
// ring of the control it lands on when a key closed it (Escape, or Space on
// the sheet's Close reached with Tab), so that the person sees where the next
// key goes; without one when a click did, as after any click.
struct RingCase {
    const char* name;
    const char* fixture;
    const char* view;
    const char* opener;
    // A text beside the popover, on no control: a click there closes it.
    const char* beside;
    // The sheet's button that closes it, clicked or pressed with Space.
    const char* closer = nullptr;
    friend void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }
};

const RingCase ringCases[] = {
    {"TheKestrelInfoPopover", "TriageInboxView.running", "TriageInboxView", "kestrel.info", "kestrel.header.title"},
    {"TheQuestionExamples", "StatusView.triage-questions", "StatusView", "triage.questions.examples", "header.title"},
    {"TheUnsubscribeSheet", "StatusView.mail-digest", "StatusView", "digest.bulkSenders", nullptr, "unsubscribe.close"},
};

class ReturnRing : public ::testing::TestWithParam<RingCase> {};

TEST_P(ReturnRing, TheControlTheKeyboardComesBackToShowsItsRingOnlyWhenAKeyClosedIt) {
    const auto& c = GetParam();
    Preview preview(galleryDir + "/" + c.fixture + ".json", c.view);
    preview.grab();
    ViewDriver driver(preview.window());
    QQuickWindow& window = preview.window();
    auto at = [&] { return ViewDriver::describe(window.activeFocusItem()).toStdString(); };
    QQuickItem* opener = driver.need(c.opener);
    ASSERT_TRUE(opener);
    driver.reveal(opener);
    driver.frame();
    auto isOpen = [&] { return c.closer ? driver.find("unsubscribe.sheet") != nullptr : openPopovers(window) > 0; };
    auto open = [&] {
        EXPECT_TRUE(driver.click(opener));
        driver.frame();
        EXPECT_TRUE(isOpen()) << "a click opens it";
    };
    auto closed = [&](const char* how) {
        for (int i = 0; i < 3; ++i) driver.frame();
        EXPECT_FALSE(isOpen()) << how << " closes it";
        EXPECT_EQ(window.activeFocusItem(), opener) << how << ": the keyboard is at " << at();
    };
    auto ring = [&] { return opener->property("visualFocus").toBool(); };

    open();
    driver.key(Qt::Key_Escape);
    closed("Escape");
    EXPECT_TRUE(ring()) << "after Escape the ring shows";

    open();
    if (c.closer) {
        ASSERT_TRUE(driver.click(c.closer));
    } else {
        QQuickItem* beside = driver.need(c.beside);
        ASSERT_TRUE(beside);
        driver.clickAt(ViewDriver::visibleBox(beside).center());
    }
    closed("A click");
    EXPECT_FALSE(ring()) << "after a click no ring shows";

    if (c.closer) {
        open();
        QQuickItem* closer = driver.need(c.closer);
        ASSERT_TRUE(closer);
        for (int i = 0; i < 20 && window.activeFocusItem() != closer; ++i) driver.key(Qt::Key_Tab);
        ASSERT_EQ(window.activeFocusItem(), closer) << "Tab reaches " << c.closer;
        driver.key(Qt::Key_Space);
        closed("Space on its Close");
        EXPECT_TRUE(ring()) << "after Space the ring shows";
    }
}

INSTANTIATE_TEST_SUITE_P(Closed, ReturnRing, ::testing::ValuesIn(ringCases),
                         [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.name); });

// Tab through the panel as the tray opens it: each press brings the keyboard
// to the next control a person can use (the cards, the sections' headers and
// their controls, the digest's rows, the buttons at the foot), and each shows
// its focus ring: effectively visible, whole inside the window and drawn on
// top. The round goes by every such control once, then starts over.
// The panel as a click on the tray icon opens it, over the mail digest's
// fixture.
struct TrayPanel {
    TrayPanel() {
        setUpViewKit(engine, settings);
        const QVariantMap all = Preview::modelsOf(galleryDir + "/StatusView.mail-digest.json", "StatusView", &models);
        if (auto* panel = qobject_cast<StatusPanelModel*>(all.value("panel").value<QObject*>())) {
            host = std::make_unique<StatusPanelHost>(engine, *panel, true);
            host->showUnder(icon);
        }
    }
    QQuickWindow* window() const { return host ? host->window() : nullptr; }

    AccessibilitySettings settings;
    QQmlEngine engine;
    QObject models;
    const QRect icon{QGuiApplication::primaryScreen()->availableGeometry().right() - 40,
                     QGuiApplication::primaryScreen()->availableGeometry().top(), 22, 22};
    std::unique_ptr<StatusPanelHost> host;
};

TEST(PanelInteraction, TabGoesRoundEveryControlAndEachShowsItsRing) {
    TrayPanel tray;
    ASSERT_TRUE(tray.window());
    QQuickWindow& window = *tray.window();
    ViewDriver driver(window);
    driver.frame();
    const QRectF inside(0, 0, window.width(), window.height());

    std::vector<QQuickItem*> round;
    QStringList faults;
    for (int i = 0; i < 80; ++i) {
        driver.key(Qt::Key_Tab);
        driver.frame();
        QQuickItem* now = window.activeFocusItem();
        const QString name = ViewDriver::describe(now);
        if (!now || now == window.contentItem() || !ViewDriver::controlOf(now)) {
            faults << QStringLiteral("Tab %1 comes to %2, no control").arg(i + 1).arg(name);
            break;
        }
        if (!round.empty() && now == round.front()) break;
        if (std::find(round.begin(), round.end(), now) != round.end()) {
            faults << QStringLiteral("Tab comes back to %1 before the round is over").arg(name);
            break;
        }
        round.push_back(now);
        if (ViewDriver::controlOf(now)->text) continue;  // a field shows its cursor and its box's border
        QQuickItem* ring = nullptr;
        for (QQuickItem* item : allItems(now))
            if (QByteArray(item->metaObject()->className()).startsWith("FocusRing") && item->isVisible()) ring = item;
        if (!ring) {
            faults << QStringLiteral("%1 shows no focus ring").arg(name);
            continue;
        }
        bool shown = true;
        for (QQuickItem* up = ring; up; up = up->parentItem()) shown = shown && up->isVisible() && up->opacity() > 0;
        const QRectF box = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
        const QRectF seen = ViewDriver::visibleBox(ring);
        const QPointF edge(box.center().x(), box.top() + 1);
        if (!shown) faults << QStringLiteral("%1's ring is transparent").arg(name);
        if (!inside.contains(box)) faults << QStringLiteral("%1's ring runs out of the window").arg(name);
        if (std::abs(seen.height() - box.height()) > 0.5 || std::abs(seen.width() - box.width()) > 0.5)
            faults << QStringLiteral("%1's ring is cut: %2x%3 of %4x%5 show")
                          .arg(name)
                          .arg(seen.width())
                          .arg(seen.height())
                          .arg(box.width())
                          .arg(box.height());
        if (driver.drawnAt(edge) != ring)
            faults << QStringLiteral("%1's ring is under %2").arg(name, ViewDriver::describe(driver.drawnAt(edge)));
    }
    // Every control a person can use is a stop; a scroll bar is the wheel's.
    for (const ViewDriver::Control& c : ViewDriver::controls(window.contentItem())) {
        if (c.item->inherits("QQuickScrollBar")) continue;
        const bool reached = std::any_of(round.begin(), round.end(), [&](QQuickItem* stop) {
            for (QQuickItem* up = c.item; up; up = up->parentItem())
                if (up == stop) return true;
            return false;
        });
        if (!reached) faults << QStringLiteral("Tab never reaches %1").arg(ViewDriver::describe(c.item));
    }
    QStringList stops;
    for (QQuickItem* stop : round) stops << ViewDriver::describe(stop);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString() << "\nstops: " << stops.join(", ").toStdString();
}

// The panel shown again from the tray has the keyboard where a key had put
// it, with its ring, so that the person sees which control a Space presses.
TEST(PanelInteraction, ThePanelShownAgainHasItsRingWhereItsKeyboardIs) {
    TrayPanel tray;
    ASSERT_TRUE(tray.window());
    QQuickWindow& window = *tray.window();
    ViewDriver driver(window);
    for (int i = 0; i < 3; ++i) driver.key(Qt::Key_Tab);
    QQuickItem* was = window.activeFocusItem();
    ASSERT_TRUE(was && was->property("visualFocus").toBool()) << "Tab brings the keyboard to a control with its ring";
    // Hidden, the panel gives the keyboard up to the window the person
    // turns to.
    tray.host->hide();
    QQuickWindow other;
    other.resize(100, 100);
    ViewDriver elsewhere(other);
    ASSERT_TRUE(corvane::testing::pumpUntil("the panel to give up the keyboard",
                                            [&] { return QGuiApplication::focusWindow() != &window; }));
    tray.host->showUnder(tray.icon);
    ASSERT_TRUE(corvane::testing::pumpUntil("the panel to have the keyboard again",
                                            [&] { return QGuiApplication::focusWindow() == &window; }));
    driver.frame();
    EXPECT_EQ(window.activeFocusItem(), was)
        << "the keyboard is at " << ViewDriver::describe(window.activeFocusItem()).toStdString();
    EXPECT_TRUE(was->property("visualFocus").toBool()) << "its ring shows";
}

}  // namespace PanelInteractionTest_cpp
}  // namespace

namespace {
namespace PanelInteractionTest_cpp {

// Tab until the keyboard is on the item named name (or inside it); false
// when a round goes by without it.
bool tabTo(ViewDriver& driver, const QString& name) {
    for (int i = 0; i < 80; ++i) {
        for (QQuickItem* at = driver.window().activeFocusItem(); at; at = at->parentItem())
            if (at->objectName() == name) return true;
        driver.key(Qt::Key_Tab);
    }
    return false;
}

// Tab reaches each attachment found, and Space or Return on it opens its
// message.
TEST(PanelInteraction, TabReachesEachAttachmentFoundAndSpaceOrReturnOpensIt) {
    LivePanel live(panelFixture(), false);
    ViewDriver& driver = *live.driver;
    ASSERT_TRUE(tabTo(driver, "attachments.hit.0")) << "Tab reaches the first hit";
    driver.key(Qt::Key_Space);
    ASSERT_TRUE(tabTo(driver, "attachments.hit.1")) << "Tab reaches the second hit";
    driver.key(Qt::Key_Return);
    live.scheduler->runUntilIdle();
    const auto& hits = live.mail->snapshot().attachmentHits;
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(live.actions->opened,
              (std::vector<std::string>{hits[0].accountID + " " + std::to_string(hits[0].messageID),
                                        hits[1].accountID + " " + std::to_string(hits[1].messageID)}));
}

// The Triage section stands open while it needs the person and closes by
// itself once triage runs. When the key saved with Return, or the account
// ticked with Space, closes it under the keyboard, the keyboard comes to the
// section's header, with its ring.
struct ClosingCase {
    const char* name;
    // The triage settings the panel starts with.
    const char* triage;
    std::function<void(ViewDriver&)> act;
    friend void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }
};

const ClosingCase closingCases[] = {
    {"TheKeySavedWithReturn", R"({"enabled": true, "accounts": ["ACC1"]})",
     [](ViewDriver& driver) {
         ASSERT_TRUE(tabTo(driver, "triage.key.field"));
         driver.type("kst-123");
         driver.key(Qt::Key_Return);
     }},
    {"TheAccountTickedWithSpace", R"({"enabled": true, "key": "kst-key", "accounts": []})",
     [](ViewDriver& driver) {
         ASSERT_TRUE(tabTo(driver, "triage.account.0"));
         driver.key(Qt::Key_Space);
     }},
};

}  // namespace PanelInteractionTest_cpp
}  // namespace

class TriageClosing : public ::testing::TestWithParam<PanelInteractionTest_cpp::ClosingCase> {};

namespace {
namespace PanelInteractionTest_cpp {

TEST_P(TriageClosing, TheKeyboardComesToTheSectionsHeaderWithItsRing) {
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "full motion");
        LivePanel live(panelFixture([](QJsonObject& panel) {
                           panel["triage"] = QJsonDocument::fromJson(GetParam().triage).object();
                       }),
                       reduce);
        ASSERT_TRUE(live.shows("Triage")) << "the section needs the person and is open";
        GetParam().act(*live.driver);
        settleFrames(*live.driver, live.clock, *live.scheduler);
        settleFrames(*live.driver, live.clock, *live.scheduler);
        ASSERT_TRUE(live.state.snapshot().triageActive) << "triage runs";
        ASSERT_FALSE(live.shows("Triage")) << "the section closed by itself";
        QQuickItem* at = live.driver->window().activeFocusItem();
        QQuickItem* header = live.driver->need("section.Triage.header");
        EXPECT_EQ(at, header) << "the keyboard is at " << ViewDriver::describe(at).toStdString();
        EXPECT_TRUE(header && header->property("visualFocus").toBool()) << "its ring shows";
    }
}

INSTANTIATE_TEST_SUITE_P(ByKeys, TriageClosing, ::testing::ValuesIn(closingCases),
                         [](const ::testing::TestParamInfo<ClosingCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace PanelInteractionTest_cpp
}  // namespace
