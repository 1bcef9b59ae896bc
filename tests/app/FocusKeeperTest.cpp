// The keyboard never rests on what went: in any window, when the control
// that has it is hidden, disabled or destroyed, it goes to the place the
// view names, else to the next control, with its ring when a key did it;
// a control only disabled while it works gets it back; and a popover opens
// with the keyboard on itself, never on the button an earlier answer left it
// on.

#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "QmlScene.hpp"
#include "ViewDriver.hpp"

using namespace corvane::app;
using namespace corvane::app::test;

namespace {
namespace FocusKeeperTest_cpp {

// Three buttons in a column; the middle one goes in its own way when
// pressed (Space, or a click), and a named place may wait beside them.
struct Going {
    const char* name;
    // The middle button's declaration, or what holds it, inside the column.
    const char* middle;
    // Where the keyboard lands.
    const char* lands;
    friend void PrintTo(const Going& g, std::ostream* os) { *os << g.name; }
};

const Going goings[] = {
    {"Hidden", R"(Button { objectName: "going"; text: "Going"; onClicked: visible = false })", "after"},
    {"Disabled", R"(Button { objectName: "going"; text: "Going"; onClicked: enabled = false })", "after"},
    {"Destroyed", R"(Repeater {
         id: holder
         model: 1
         Button { objectName: "going"; text: "Going"; onClicked: holder.model = 0 }
     })",
     "after"},
    {"HiddenWithTheItemItLiesIn", R"(Item {
         id: box
         width: 100; height: 30
         Button { objectName: "going"; text: "Going"; onClicked: box.visible = false }
     })",
     "after"},
    // The place the view names for what lies inside an item wins over the
    // next control.
    {"InAnItemThatNamesItsPlace", R"(Item {
         id: box
         width: 100; height: 30
         FocusFallback.to: before
         Button { objectName: "going"; text: "Going"; onClicked: box.visible = false }
     })",
     "before"},
};

std::string sceneOf(const Going& g) {
    return std::string(R"(
import QtQuick
import QtQuick.Controls
import Corvane
Item {
    width: 320; height: 240
    Column {
        Button { id: before; objectName: "before"; text: "Before" }
        )") +
           g.middle +
           R"(
        Button { objectName: "after"; text: "After" }
    }
}
)";
}

}  // namespace FocusKeeperTest_cpp
}  // namespace

class KeyboardGoing : public QmlScene, public ::testing::WithParamInterface<FocusKeeperTest_cpp::Going> {};

namespace {
namespace FocusKeeperTest_cpp {

TEST_P(KeyboardGoing, TheKeyboardLeavesAControlThatGoesForAShownOneWithItsRingWhenAKeyDidIt) {
    const std::string scene = sceneOf(GetParam());
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Space" : "a click");
        load(scene.c_str());
        QQuickItem* going = item("going");
        ASSERT_TRUE(going);
        if (byKey) {
            driver->key(Qt::Key_Tab);
            driver->key(Qt::Key_Tab);
            ASSERT_EQ(window.activeFocusItem(), going);
            driver->key(Qt::Key_Space);
        } else {
            ASSERT_TRUE(driver->click(going));
        }
        driver->frame();
        QQuickItem* at = window.activeFocusItem();
        ASSERT_TRUE(at) << "the keyboard rests on nothing";
        EXPECT_EQ(at->objectName().toStdString(), GetParam().lands);
        EXPECT_EQ(at->property("visualFocus").toBool(), byKey) << "its ring shows when a key moved it";
    }
}

}  // namespace FocusKeeperTest_cpp
}  // namespace

namespace {
namespace FocusKeeperTest_cpp {

INSTANTIATE_TEST_SUITE_P(Going, KeyboardGoing, ::testing::ValuesIn(goings),
                         [](const ::testing::TestParamInfo<Going>& info) { return std::string(info.param.name); });

using KeyboardKeeper = QmlScene;

// A button disabled while its work runs: the keyboard goes on meanwhile, and
// comes back once the button is enabled, unless the person moved it on.
TEST_F(KeyboardKeeper, AControlDisabledWhileItWorksGetsTheKeyboardBack) {
    load(R"(
import QtQuick
import QtQuick.Controls
Item {
    id: scene
    width: 320; height: 240
    property bool working: false
    Column {
        Button { objectName: "save"; text: "Save"; enabled: !scene.working; onClicked: scene.working = true }
        Button { objectName: "next"; text: "Next" }
        Button { objectName: "last"; text: "Last" }
    }
}
)");
    driver->key(Qt::Key_Tab);
    driver->key(Qt::Key_Space);
    driver->frame();
    ASSERT_EQ(window.activeFocusItem(), item("next")) << "it goes on while Save works";
    root->setProperty("working", false);
    driver->frame();
    EXPECT_EQ(window.activeFocusItem(), item("save")) << "it comes back";
    EXPECT_TRUE(item("save")->property("visualFocus").toBool());

    driver->key(Qt::Key_Space);
    driver->key(Qt::Key_Tab);
    ASSERT_EQ(window.activeFocusItem(), item("last"));
    root->setProperty("working", false);
    driver->frame();
    EXPECT_EQ(window.activeFocusItem(), item("last")) << "moved on, it stays";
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

}  // namespace FocusKeeperTest_cpp
}  // namespace
