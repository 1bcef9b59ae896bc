// The focus keeper's rules, in any window: when the control that has the
// keyboard is hidden, disabled or destroyed, the keyboard goes where a Space
// presses nothing (the place the view names, the popover it lay in, or where
// it was), or back to the control it came from, with its ring when a key did
// it; a field only disabled while its work runs gets it back; a popover opens
// with the keyboard on itself, never on the button an earlier answer left it
// on; a window activated again has it where it was, with its ring; and what
// takes it comes into its list's sight.

#include <QGuiApplication>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Kit/FocusKeeper.hpp"
#include "Kit/KeyboardReach.hpp"
#include "QmlScene.hpp"
#include "QtPump.hpp"
#include "ViewDriver.hpp"

using namespace corvane::app;
using namespace corvane::app::test;

namespace {
namespace FocusKeeperTest_cpp {

// Three buttons in a column, each counting the presses it takes; the
// middle one goes in its own way when pressed (Space, or a click), and a
// named place may wait beside them.
struct Going {
    const char* name;
    // The middle button's declaration, or what holds it, inside the column.
    std::string middle;
    // Where the keyboard lands after Space and after a click: an item's
    // name, or "popover" for the popover that holds the middle button.
    const char* afterSpace;
    const char* afterClick;
    friend void PrintTo(const Going& g, std::ostream* os) { *os << g.name; }
};

// The middle button in an item that hides with it, and names the place the
// keyboard goes, if any.
std::string inABox(const char* place) {
    return std::string(R"(Item {
         id: box
         width: 100; height: 30
         )") +
           (place ? std::string("FocusFallback.to: ") + place : std::string()) + R"(
         Button { objectName: "going"; text: "Going"; onClicked: box.visible = false }
     })";
}

const Going goings[] = {
    // With no place named, it waits where it was, in the column.
    {"Hidden", R"(Button { objectName: "going"; text: "Going"; onClicked: visible = false })", "column", "column"},
    {"Disabled", R"(Button { objectName: "going"; text: "Going"; onClicked: enabled = false })", "column", "column"},
    {"Destroyed", R"(Repeater {
         id: holder
         model: 1
         Button { objectName: "going"; text: "Going"; onClicked: holder.model = 0 }
     })",
     "column", "column"},
    {"HiddenWithTheItemItLiesIn", inABox(nullptr), "column", "column"},
    // A place the view names that acts on nothing wins.
    {"InAnItemThatNamesAField", inABox("field"), "field", "field"},
    // A named control takes it back only from where the keyboard came:
    // Tab came to the middle button from it; a click came from nowhere.
    {"InAnItemThatNamesTheControlTabCameFrom", inABox("before"), "before", "column"},
    // The only control of a popover its opener opened: the popover, still
    // open, keeps the keyboard rather than handing it back to the opener
    // outside it.
    {"TheOnlyControlOfAnOpenPopover", R"(Button { objectName: "opener"; text: "Open"; onClicked: popover.open() }
     Popup {
         id: popover
         objectName: "popover"
         focus: true
         y: 120
         closePolicy: Popup.CloseOnEscape
         contentItem: Button { objectName: "going"; text: "Going"; onClicked: visible = false }
     })",
     "popover", "popover"},
    // A button named in a popover still open is no place the keeper puts
    // the keyboard, even the one it came from: by now it may start
    // something new.
    {"InAnOpenPopoverNamingTheButtonTabCameFrom", R"(Popup {
         objectName: "popover"
         visible: true
         focus: true
         y: 120
         closePolicy: Popup.CloseOnEscape
         contentItem: Row {
             Button { id: inner; objectName: "inner"; text: "Inner"; onClicked: scene.pressed += 1 }
             Item {
                 id: box
                 width: 100; height: 30
                 FocusFallback.to: inner
                 Button { objectName: "going"; text: "Going"; onClicked: box.visible = false }
             }
         }
     })",
     "popover", "popover"},
};

std::string sceneOf(const Going& g) {
    return std::string(R"(
import QtQuick
import QtQuick.Controls
import Corvane
Item {
    id: scene
    width: 320; height: 240
    property int pressed: 0
    Column {
        objectName: "column"
        Button { id: before; objectName: "before"; text: "Before"; onClicked: scene.pressed += 1 }
        )") +
           g.middle +
           R"(
        Button { objectName: "after"; text: "After"; onClicked: scene.pressed += 1 }
        TextField { id: field; objectName: "field" }
    }
}
)";
}

}  // namespace FocusKeeperTest_cpp
}  // namespace

class KeyboardGoing : public QmlScene, public ::testing::WithParamInterface<FocusKeeperTest_cpp::Going> {};

namespace {
namespace FocusKeeperTest_cpp {

// Wherever it lands, a Space presses nothing: the keyboard lands on a
// control that acts only by the person's own move, or back where one left
// it, with its ring.
TEST_P(KeyboardGoing, TheKeyboardLeavesAControlThatGoesWhereASpacePressesNothingOrBackWhereItCameFrom) {
    const std::string scene = sceneOf(GetParam());
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Space" : "a click");
        load(scene.c_str());
        // Tab to it and Space, or a click.
        auto press = [&](QQuickItem* control) {
            if (byKey) {
                for (int i = 0; i < 4 && window.activeFocusItem() != control; ++i) driver->key(Qt::Key_Tab);
                ASSERT_EQ(window.activeFocusItem(), control);
                driver->key(Qt::Key_Space);
            } else {
                ASSERT_TRUE(driver->click(control));
            }
            driver->frame();
        };
        // What holds the middle button opens first, by the same means.
        if (QQuickItem* opener = item("opener")) press(opener);
        if (HasFatalFailure()) return;
        QQuickItem* going = item("going");
        if (!going)
            for (QQuickItem* i : allItems(window.contentItem()))
                if (i->objectName() == "going") going = i;
        ASSERT_TRUE(going);
        press(going);
        if (HasFatalFailure()) return;
        QQuickItem* at = window.activeFocusItem();
        ASSERT_TRUE(at) << "the keyboard rests on nothing";
        const std::string lands = byKey ? GetParam().afterSpace : GetParam().afterClick;
        if (lands == "popover") {
            EXPECT_TRUE(at->inherits("QQuickPopupItem") && at->isVisible())
                << "the keyboard is on " << ViewDriver::describe(at).toStdString() << ", not the popover";
        } else {
            EXPECT_EQ(at->objectName().toStdString(), lands);
        }
        if (actsOnKeys(at)) {
            EXPECT_EQ(at->property("visualFocus").toBool(), byKey) << "its ring shows when a key moved it";
        } else {
            driver->key(Qt::Key_Space);
            EXPECT_EQ(root->property("pressed").toInt(), 0) << "a Space pressed a control";
        }
    }
}

}  // namespace FocusKeeperTest_cpp
}  // namespace

namespace {
namespace FocusKeeperTest_cpp {

INSTANTIATE_TEST_SUITE_P(Going, KeyboardGoing, ::testing::ValuesIn(goings),
                         [](const ::testing::TestParamInfo<Going>& info) { return std::string(info.param.name); });

using KeyboardKeeper = QmlScene;

// A field disabled while its work runs (a question asked from it): the
// keyboard waits meanwhile where a Space presses nothing, and comes back
// once the field is enabled, unless the person moved it on. A button
// disabled while it works never takes it back by itself: a second Space
// would press it again.
TEST_F(KeyboardKeeper, AFieldDisabledWhileItsWorkRunsGetsTheKeyboardBackAndAButtonDoesNot) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    id: scene
    width: 320; height: 240
    property bool working: false
    property int stopped: 0
    Column {
        objectName: "column"
        TextField { objectName: "question"; enabled: !scene.working; onAccepted: scene.working = true }
        Button { objectName: "stop"; text: "Stop"; onClicked: scene.stopped += 1 }
        Button { objectName: "save"; text: "Save"; enabled: !scene.working; onClicked: scene.working = true }
    }
}
)");
    auto at = [&] { return ViewDriver::describe(window.activeFocusItem()).toStdString(); };
    driver->key(Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), item("question"));
    driver->key(Qt::Key_Return);
    driver->frame();
    EXPECT_FALSE(actsOnKeys(window.activeFocusItem())) << "while it works the keyboard is at " << at();
    driver->key(Qt::Key_Space);
    EXPECT_EQ(root->property("stopped").toInt(), 0) << "a Space while it works pressed Stop";
    root->setProperty("working", false);
    driver->frame();
    EXPECT_EQ(window.activeFocusItem(), item("question")) << "it comes back, not to " << at();

    driver->key(Qt::Key_Return);
    driver->frame();
    for (int i = 0; i < 3 && window.activeFocusItem() != item("stop"); ++i) driver->key(Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), item("stop"));
    root->setProperty("working", false);
    driver->frame();
    EXPECT_EQ(window.activeFocusItem(), item("stop")) << "moved on, it stays";

    driver->key(Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), item("save"));
    driver->key(Qt::Key_Space);
    driver->frame();
    ASSERT_TRUE(root->property("working").toBool());
    root->setProperty("working", false);
    driver->frame();
    EXPECT_NE(window.activeFocusItem(), item("save")) << "the button took the keyboard back by itself";
}

// A window activated again has the keyboard where it was: on the control a
// key had brought it to, with its ring; on one a click had, without.
TEST_F(KeyboardKeeper, AWindowActivatedAgainHasTheKeyboardWhereItWasWithItsRingWhenAKeyPutItThere) {
    load(R"(
import QtQuick
import QtQuick.Controls
Column {
    Button { objectName: "one"; text: "One" }
    Button { objectName: "two"; text: "Two" }
    Button { objectName: "three"; text: "Three" }
}
)");
    QQuickWindow other;
    other.resize(100, 100);
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Tab" : "a click");
        if (byKey) {
            driver->key(Qt::Key_Tab);
            driver->key(Qt::Key_Tab);
        } else {
            ASSERT_TRUE(driver->click("three"));
        }
        QQuickItem* was = window.activeFocusItem();
        ASSERT_TRUE(was && actsOnKeys(was));
        ASSERT_EQ(was->property("visualFocus").toBool(), byKey);
        ViewDriver elsewhere(other);
        window.requestActivate();
        ASSERT_TRUE(corvane::testing::pumpUntil("the scene's window to be active again",
                                                [&] { return QGuiApplication::focusWindow() == &window; }));
        driver->frame();
        EXPECT_EQ(window.activeFocusItem(), was)
            << "the keyboard is at " << ViewDriver::describe(window.activeFocusItem()).toStdString();
        EXPECT_EQ(was->property("visualFocus").toBool(), byKey) << "the ring shows as it did";
    }
}

// Whatever Tab brings the keyboard to comes whole into the part of its list
// that shows, with room for its ring inside the list's ends, down the list
// and back up.
TEST_F(KeyboardKeeper, WhatTakesTheKeyboardComesWholeIntoItsListsSight) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 320; height: 240
    ListView {
        objectName: "list"
        width: 200; height: 100
        clip: true
        model: 8
        delegate: Button {
            required property int index
            objectName: "row." + index
            text: "Row " + index
            height: 40
            focusPolicy: Qt.TabFocus
        }
    }
}
)");
    QQuickItem* list = item("list");
    ASSERT_TRUE(list);
    auto ringInside = [&](QQuickItem* at) {
        const QRectF box = at->mapRectToItem(list, QRectF(0, 0, at->width(), at->height()));
        return box.top() >= FocusKeeper::ringRoom - 0.5 && box.bottom() <= list->height() - FocusKeeper::ringRoom + 0.5;
    };
    for (const int key : {int(Qt::Key_Tab), int(Qt::Key_Backtab)}) {
        for (int step = 0; step < 7; ++step) {
            driver->key(key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QQuickItem* at = window.activeFocusItem();
            ASSERT_TRUE(at && at->objectName().startsWith("row."));
            // The first and the last row end where the list's content does.
            const bool end = at->objectName() == "row.0" || at->objectName() == "row.7";
            EXPECT_TRUE(inSight(at) && (end || ringInside(at)))
                << at->objectName().toStdString() << " lies outside the list's sight with its ring";
        }
    }
}

// A popover answered with the keyboard on one of its buttons opens again
// with the keyboard on itself, where Space presses nothing; closed, the
// keyboard is back on what had it before.
TEST_F(KeyboardKeeper, APopoverOpensWithTheKeyboardOnItselfNeverOnTheButtonItLastClosedWith) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    id: scene
    width: 320; height: 240
    property int pressed: 0
    Button { objectName: "open"; text: "Open"; onClicked: popover.open() }
    Popup {
        id: popover
        objectName: "popover"
        y: 40
        focus: true
        closePolicy: Popup.CloseOnEscape
        // Its buttons in a focus scope of their own, as in a loader.
        contentItem: FocusScope {
            implicitWidth: buttons.implicitWidth
            implicitHeight: buttons.implicitHeight
            Row {
                id: buttons
                Button { objectName: "cancel"; text: "Cancel"; onClicked: popover.close() }
                Button {
                    objectName: "go"
                    text: "Go"
                    onClicked: { scene.pressed += 1; popover.close() }
                }
            }
        }
    }
}
)");
    QQuickItem* opener = item("open");
    driver->key(Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), opener);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        driver->key(Qt::Key_Space);
        driver->frame();
        QQuickItem* at = window.activeFocusItem();
        ASSERT_TRUE(at && at->inherits("QQuickPopupItem"))
            << "the popover holds the keyboard itself, not " << ViewDriver::describe(at).toStdString();
        driver->key(Qt::Key_Space);
        EXPECT_EQ(root->property("pressed").toInt(), round) << "Space alone presses nothing";
        driver->key(Qt::Key_Tab);
        driver->key(Qt::Key_Tab);
        ASSERT_EQ(window.activeFocusItem()->objectName(), "go");
        driver->key(Qt::Key_Space);
        driver->frame();
        EXPECT_EQ(root->property("pressed").toInt(), round + 1);
        EXPECT_EQ(window.activeFocusItem(), opener) << "back where it was";
        EXPECT_TRUE(opener->property("visualFocus").toBool());
    }
}

// The window's keys work while a popover is open, wherever the keyboard is
// in it: Qt lets none of them act then. Escape stays the popover's, which it
// closes, and a modal sheet holds every key until it is answered.
TEST_F(KeyboardKeeper, TheWindowsKeysWorkWhileAPopoverIsOpenAndEscapeClosesIt) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    id: scene
    width: 320; height: 240
    property int run: 0
    property int escaped: 0
    property bool modal: false
    Shortcut { sequence: "Ctrl+K"; onActivated: scene.run += 1 }
    Shortcut { sequence: "Escape"; onActivated: scene.escaped += 1 }
    Button { objectName: "open"; text: "Open"; onClicked: popover.open() }
    Popup {
        id: popover
        objectName: "popover"
        y: 40
        focus: true
        modal: scene.modal
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        contentItem: Button { objectName: "inside"; text: "Inside" }
    }
}
)");
    QQuickItem* opener = item("open");
    QQuickItem* inside = nullptr;
    driver->key(Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), opener);
    for (const bool onButton : {false, true}) {
        SCOPED_TRACE(onButton ? "the keyboard on the popover's button" : "the keyboard on the popover");
        driver->key(Qt::Key_Space);
        driver->frame();
        if (!inside) inside = driver->find("inside");
        ASSERT_TRUE(inside && inside->isVisible()) << "Space opens the popover";
        if (onButton) driver->key(Qt::Key_Tab);
        ASSERT_EQ(window.activeFocusItem() == inside, onButton);
        const int run = root->property("run").toInt();
        driver->key(Qt::Key_K, Qt::ControlModifier);
        EXPECT_EQ(root->property("run").toInt(), run + 1) << "the window's Ctrl+K runs";
        EXPECT_TRUE(inside->isVisible()) << "the popover stays open";
        driver->key(Qt::Key_Escape);
        driver->frame();
        EXPECT_FALSE(inside->isVisible()) << "Escape closes the popover";
        EXPECT_EQ(root->property("escaped").toInt(), 0) << "and only the popover";
        EXPECT_EQ(window.activeFocusItem(), opener);
    }
    root->setProperty("modal", true);
    driver->key(Qt::Key_Space);
    driver->frame();
    ASSERT_TRUE(inside->isVisible());
    driver->key(Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(root->property("run").toInt(), 2) << "a key of the window ran under a modal sheet";
}

// The page keys scroll the area a view names from every control in the
// view, before the control sees them: the picker keeps its choice, the field
// its text, and the list scrolls by a page and to its ends.
TEST_F(KeyboardKeeper, ThePageKeysScrollTheAreaTheViewNamesFromEveryControlInIt) {
    load(R"(
import QtQuick
import QtQuick.Controls
import Corvane
Item {
    width: 320; height: 240
    PageKeys.area: list
    Column {
        ListView {
            id: list
            objectName: "list"
            width: 200; height: 100
            clip: true
            model: 20
            delegate: Button {
                required property int index
                objectName: "row." + index
                text: "Row " + index
                height: 40
                focusPolicy: Qt.TabFocus
            }
        }
        Row {
            // No arrow picture: a picture's texture outlives this bare
            // scene's window at the program's end.
            ComboBox { objectName: "picker"; model: ["One", "Two", "Three"]; currentIndex: 1; indicator: null }
            Button { objectName: "button"; text: "Button" }
            TextField { objectName: "field"; text: "typed" }
        }
    }
}
)");
    QQuickItem* list = item("list");
    ASSERT_TRUE(list);
    auto contentY = [&] { return list->property("contentY").toDouble(); };
    const double end = list->property("contentHeight").toDouble() - list->height();
    const std::pair<int, Qt::KeyboardModifiers> keys[] = {{Qt::Key_End, Qt::ControlModifier},
                                                          {Qt::Key_Home, Qt::ControlModifier},
                                                          {Qt::Key_PageDown, Qt::NoModifier},
                                                          {Qt::Key_PageUp, Qt::NoModifier}};
    const double after[] = {end, 0, list->height() * 0.9, 0};
    for (const char* name : {"picker", "button", "field", "row.0"}) {
        SCOPED_TRACE(name);
        item(name)->forceActiveFocus(Qt::TabFocusReason);
        for (size_t i = 0; i < std::size(keys); ++i) {
            driver->key(keys[i].first, keys[i].second);
            EXPECT_NEAR(contentY(), after[i], 0.5)
                << QKeySequence(QKeyCombination(keys[i].second, Qt::Key(keys[i].first))).toString().toStdString();
        }
        EXPECT_EQ(item("picker")->property("currentIndex").toInt(), 1) << "the picker chose";
        EXPECT_EQ(item("field")->property("text").toString(), "typed");
    }
}

}  // namespace FocusKeeperTest_cpp
}  // namespace
