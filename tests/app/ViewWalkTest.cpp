// Every gallery fixture driven as a person drives it: each control takes a
// press at its middle and near each edge of the box it shows, Escape closes
// every open sheet and popover one press at a time, and Tab goes round the
// controls and comes back. First the walks themselves, over small scenes that
// hold the faults they are there to find.

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "Gallery/Preview.hpp"
#include "Kit/ViewKit.hpp"
#include "QmlScene.hpp"
#include "QtPump.hpp"
#include "System/Accessibility.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;

namespace {
namespace ViewWalkTest_cpp {

// The walks' own scenes.
using WalkScene = QmlScene;

std::string lines(const QStringList& faults) { return faults.join('\n').toStdString(); }

TEST_F(WalkScene, TheClickWalkFindsABoxDrawnBeyondItsHitArea) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    CheckBox {
        objectName: "narrow"
        x: 10; y: 10
        // The box is drawn past the control's own 6 px.
        contentItem: Item {}
        indicator: Rectangle { x: 0; width: 14; height: 14; color: "grey" }
        width: 6; height: 14
    }
    CheckBox {
        objectName: "whole"
        x: 10; y: 40
        contentItem: Item {}
        indicator: Rectangle { width: 14; height: 14; color: "grey" }
        width: 14; height: 14
    }
    Button { objectName: "covered"; x: 10; y: 80; width: 80; height: 30; text: "Under" }
    Rectangle { x: 0; y: 70; width: 120; height: 50; color: "white" }
}
)");
    const QStringList faults = walkClicks(*driver);
    ASSERT_EQ(faults.size(), 1) << lines(faults);
    EXPECT_TRUE(faults[0].startsWith("narrow, which shows 14x14")) << lines(faults);
    EXPECT_TRUE(faults[0].contains("right edge")) << lines(faults);
    EXPECT_FALSE(faults[0].contains("left edge")) << "the control's own 6 px take the press";
}

TEST_F(WalkScene, TheEscapeWalkFindsAPopoverThatNeverTakesTheFocus) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    TextInput { objectName: "field"; width: 100; height: 20; focus: true; activeFocusOnTab: true }
    Popup { objectName: "deaf"; visible: true; width: 100; height: 50; closePolicy: Popup.CloseOnEscape }
}
)");
    EXPECT_EQ(walkEscape(*driver), QStringList{"Escape leaves deaf open"});

    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    TextInput { objectName: "field"; width: 100; height: 20; focus: true; activeFocusOnTab: true }
    Popup { objectName: "listening"; visible: true; focus: true; width: 100; height: 50; closePolicy: Popup.CloseOnEscape }
    Rectangle { objectName: "form.sheet"; visible: true; width: 10; height: 10; color: "grey" }
}
)");
    EXPECT_EQ(walkEscape(*driver), QStringList{"Escape leaves form.sheet open"})
        << "a sheet that is an item needs its own Escape";
}

TEST_F(WalkScene, TheTabWalkFindsAFieldThatKeepsTheTab) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    Button { objectName: "one"; y: 0; text: "One" }
    TextEdit { objectName: "keeps"; y: 40; width: 100; height: 20; activeFocusOnTab: true }
    Button { objectName: "two"; y: 80; text: "Two" }
}
)");
    EXPECT_EQ(walkTab(*driver), QStringList{"Tab types into keeps instead of moving on"});

    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    Button { id: one; objectName: "one"; y: 0; text: "One" }
    TextEdit {
        objectName: "passes"; y: 40; width: 100; height: 20; activeFocusOnTab: true
        KeyNavigation.priority: KeyNavigation.BeforeItem
        KeyNavigation.tab: two
        KeyNavigation.backtab: one
    }
    Button { id: two; objectName: "two"; y: 80; text: "Two" }
    TextEdit { objectName: "unreachable"; y: 120; width: 100; height: 20 }
}
)");
    EXPECT_EQ(walkTab(*driver), QStringList{"Tab never reaches the text field unreachable"});
}

// A control that takes a click and not the keyboard (an item delegate, which
// takes none unless told) is named; a list's rows are reached through the
// list, which Tab stops at and whose rows the arrows walk.
TEST_F(WalkScene, TheTabWalkFindsAControlThatTakesAClickAndNeverTheKeyboard) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    Button { objectName: "one"; text: "One" }
    ItemDelegate { objectName: "mute"; y: 40; width: 100; text: "Open" }
    ItemDelegate { objectName: "heard"; y: 80; width: 100; text: "Open"; focusPolicy: Qt.TabFocus }
    ListView {
        objectName: "list"
        y: 120; width: 200; height: 100
        activeFocusOnTab: true
        model: 2
        delegate: ItemDelegate { objectName: "row." + index; width: 200; text: "Row"; required property int index }
    }
}
)");
    EXPECT_EQ(walkTab(*driver), QStringList{"Tab never reaches mute, which takes a click"});
}

// After any key or click the driver sends, the test fails unless the
// keyboard rests on a shown, enabled control, naming where it rests instead.
TEST_F(WalkScene, TheDriverFailsAKeyOrAClickThatLeavesTheKeyboardWhereNobodyCanUseIt) {
    load(R"(
import QtQuick
import QtQuick.Controls
// Its press lets the keyboard go, to the window itself: nothing around it
// could hold it instead.
Button {
    objectName: "dropping"
    text: "Drop"
    onClicked: focus = false
    Button { objectName: "other"; y: 40; text: "Other" }
}
)");
    driver->key(Qt::Key_Tab);
    EXPECT_NONFATAL_FAILURE(driver->key(Qt::Key_Space),
                            "after Space the keyboard rests on nothing (it was on dropping)");

    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    // It fades away and keeps the keyboard.
    Button { objectName: "fading"; text: "Fading"; onClicked: opacity = 0 }
}
)");
    driver->key(Qt::Key_Tab);
    EXPECT_NONFATAL_FAILURE(driver->click("fading"), "the keyboard rests on fading, which is hidden");

    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    Button { objectName: "one"; text: "One" }
    // A frame that takes the keyboard from a click and does nothing with it.
    Rectangle {
        id: frame
        objectName: "frame"
        y: 40; width: 100; height: 40
        TapHandler { onTapped: frame.forceActiveFocus() }
    }
}
)");
    driver->key(Qt::Key_Tab);
    EXPECT_NONFATAL_FAILURE(driver->click("frame"), "the keyboard rests on frame, which is no control");

    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    Flickable {
        id: list
        width: 200; height: 60
        clip: true
        contentHeight: 400
        // Its press scrolls it out of the list's sight, keeping the keyboard.
        Button { objectName: "scrolling"; text: "Scroll"; onClicked: list.contentY = 200 }
    }
}
)");
    driver->key(Qt::Key_Tab);
    EXPECT_NONFATAL_FAILURE(driver->key(Qt::Key_Space),
                            "after Space the keyboard rests on scrolling, which lies outside its list's visible area");
}

// A stop of Tab's round that lies outside the part of its list that shows
// is named, though it and the items around it are visible.
TEST_F(WalkScene, TheTabWalkFindsAStopOutsideItsListsVisibleArea) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    Button { objectName: "one"; text: "One" }
    Flickable {
        objectName: "stubborn"
        y: 40; width: 200; height: 60
        clip: true
        contentHeight: 400
        // It springs back to its top, whatever scrolls it.
        onContentYChanged: if (contentY !== 0) contentY = 0
        Button { objectName: "far"; y: 200; text: "Far" }
    }
}
)");
    QStringList faults;
    {
        // The driver's own check after each key names it too: not here.
        ::testing::TestPartResultArray checks;
        ::testing::ScopedFakeTestPartResultReporter quiet(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &checks);
        faults = walkTab(*driver);
    }
    EXPECT_TRUE(faults.contains("Tab stops at far, outside its list's visible area")) << lines(faults);
}

TEST_F(WalkScene, TheRowWalkFindsARowOnlyAsWideAsItsText) {
    load(R"(
import QtQuick
import QtQuick.Controls
import Corvane
Item {
    width: 320; height: 240
    RepeatedColumn {
        width: 300
        Repeater {
            model: ["Lunch on Friday?", "Contract draft"]
            Label {
                required property string modelData
                required property int index
                objectName: "row." + index
                text: modelData
                width: index === 0 ? parent.width : implicitWidth
            }
        }
    }
}
)");
    const QStringList faults = narrowRows(window.contentItem());
    ASSERT_EQ(faults.size(), 1) << lines(faults);
    EXPECT_TRUE(faults[0].startsWith("row.1 is ")) << lines(faults);
}

}  // namespace ViewWalkTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Every fixture

class ViewWalk : public ::testing::TestWithParam<GalleryCase> {};

namespace {
namespace ViewWalkTest_cpp {

TEST_P(ViewWalk, EveryControlTakesAClickWhereverItShows) {
    Preview preview(GetParam().path(), GetParam().view);
    preview.grab();
    ViewDriver driver(preview.window());
    const QStringList faults = walkClicks(driver);
    EXPECT_TRUE(faults.isEmpty()) << lines(faults);
}

TEST_P(ViewWalk, EscapeClosesEverySheetAndPopover) {
    Preview preview(GetParam().path(), GetParam().view);
    preview.grab();
    ViewDriver driver(preview.window());
    const QStringList faults = walkEscape(driver);
    EXPECT_TRUE(faults.isEmpty()) << lines(faults);
}

TEST_P(ViewWalk, TabGoesRoundTheControls) {
    Preview preview(GetParam().path(), GetParam().view);
    preview.grab();
    ViewDriver driver(preview.window());
    const QStringList faults = walkTab(driver);
    EXPECT_TRUE(faults.isEmpty()) << lines(faults);
}

TEST_P(ViewWalk, TheKeyboardShowsWhereTabBringsIt) {
    Preview preview(GetParam().path(), GetParam().view);
    preview.grab();
    ViewDriver driver(preview.window());
    const QStringList faults = walkFocusShows(driver);
    EXPECT_TRUE(faults.isEmpty()) << lines(faults);
}

// The view at the narrowest its window lets a person make it (the fixture's
// own width for a view without a minimum): every control and text shown
// lies inside it, and every busy indicator draws its spinner.
TEST_P(ViewWalk, AtItsNarrowestNothingRunsPastTheWindowAndEverySpinnerIsDrawn) {
    Preview preview(GetParam().path(), GetParam().view);
    preview.grab();
    QQuickItem* view = preview.view();
    const int narrowest = view->property("minimumWidth").toInt();
    if (narrowest > 0) {
        view->setWidth(narrowest);
        preview.grab();
        EXPECT_EQ(view->width(), narrowest);
    }
    const QStringList faults = cutOrUndrawn(view);
    EXPECT_TRUE(faults.isEmpty()) << lines(faults);
}

// Every list of the view emptied at once, as a change of its model empties
// it, and the window resized before the next frame: the view lays out what is
// left, and nothing reads an item the lists destroyed. (Qt 6.4's layouts keep
// a Repeater's items held in them until their next polish, and a resize
// before then reads the items deleted.) A Repeater over a count is left: its
// count is fixed by the view.
TEST_P(ViewWalk, EveryListEmptiesAndTheWindowResizesBeforeTheNextFrame) {
    Preview preview(GetParam().path(), GetParam().view);
    preview.grab();
    QQuickWindow& window = preview.window();
    std::vector<QPointer<QQuickItem>> lists;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->inherits("QQuickRepeater") && item->property("count").toInt() > 0 &&
            !item->property("model").canConvert<int>())
            lists.emplace_back(item);
        for (QQuickItem* child : item->childItems()) collect(child);
    };
    collect(window.contentItem());
    for (const QPointer<QQuickItem>& list : lists)
        if (list) list->setProperty("model", QVariantList());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QSize size = window.size() + QSize(40, 40);
    window.resize(size);
    EXPECT_TRUE(corvane::testing::pumpUntil("the window's new size", [&] { return window.size() == size; }));
    preview.grab();
}

}  // namespace ViewWalkTest_cpp
}  // namespace

namespace {
namespace ViewWalkTest_cpp {

INSTANTIATE_TEST_SUITE_P(Gallery, ViewWalk, ::testing::ValuesIn(galleryCases()),
                         [](const ::testing::TestParamInfo<GalleryCase>& info) {
                             return galleryCaseTestName(info.param);
                         });

}  // namespace ViewWalkTest_cpp
}  // namespace
