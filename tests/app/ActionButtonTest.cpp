// The action button and the saved indicator on a manual clock: what the
// button shows in each state, how a click runs its action and applies the
// outcome, the 1.6 s hold of a success and of the "Saved" mark, and the
// failure text made from any error.

#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Kit/ActionButton.hpp"
#include "Kit/CardLook.hpp"
#include "Kit/ViewKit.hpp"
#include "ManualScheduler.hpp"
#include "System/Accessibility.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;

namespace {
namespace ActionButtonTest_cpp {

using Outcome = std::optional<std::string>;
using Label = ActionButton::Label;
using Tone = ActionButton::Tone;

// An action whose outcomes the test lines up; each runs as a background
// step, so the button stays working until the test runs the scheduler.
struct ScriptedAction {
    test::ManualScheduler& scheduler;
    std::deque<std::function<Outcome()>> outcomes;
    int calls = 0;

    ActionButton::Action action() {
        return [this] { return run(); };
    }
    Task<Outcome> run() {
        ++calls;
        std::function<Outcome()> step = outcomes.front();
        outcomes.pop_front();
        co_return co_await inBackground(scheduler, step);
    }
};

std::function<Outcome()> succeed(Outcome text) {
    return [text] { return text; };
}
std::function<Outcome()> fail(std::string why) {
    return [why]() -> Outcome { throw std::runtime_error(why); };
}

ActionButton::Fields fields(std::string title, std::optional<std::string> symbol = std::nullopt,
                            bool iconOnly = false) {
    ActionButton::Fields f;
    f.title = std::move(title);
    f.systemImage = std::move(symbol);
    f.iconOnly = iconOnly;
    return f;
}

// Every state the button passes through, as the label's accessible name.
struct Recorder {
    std::vector<std::string> seen;
    void watch(ActionButton& button) {
        QObject::connect(&button, &ActionButton::labelChanged, &button,
                         [this, &button] { seen.push_back(button.currentLabel().accessibleName); });
    }
};

// What a view of a button stands on: the look settings, the views' engine set
// up with them, and a scheduler the test runs by hand.
struct ViewStage {
    explicit ViewStage(AccessibilitySettings::Values look = {}) : settings(look) { setUpViewKit(engine, settings); }
    AccessibilitySettings settings;
    QQmlEngine engine;
    test::ManualScheduler scheduler;
    std::shared_ptr<test::ManualScheduler> shared{&scheduler, [](auto*) {}};
};

class ActionButtonRun : public ::testing::Test {
protected:
    void TearDown() override { scheduler.runUntilIdle(); }
    test::ManualScheduler scheduler;
    std::shared_ptr<test::ManualScheduler> shared{&scheduler, [](auto*) {}};
    ScriptedAction script{scheduler, {}};
};

TEST(ActionButtonLabel, WhatEachStateShows) {
    const auto failed = ActionState::failed("Mail.app refused: timed out\nafter 30 s");
    struct Case {
        const char* name;
        ActionState state;
        ActionButton::Fields fields;
        Label label;
    } cases[] = {
        {"idle with a symbol",
         ActionState::idle(),
         fields("Save", "checkmark.circle.fill"),
         {false, "checkmark.circle.fill", "Save", Tone::Normal, "Save", ""}},
        {"idle without one", ActionState::idle(), fields("Save"), {false, "", "Save", Tone::Normal, "Save", ""}},
        {"icon only",
         ActionState::idle(),
         fields("Refresh", "arrow.triangle.2.circlepath", true),
         {false, "arrow.triangle.2.circlepath", "", Tone::Normal, "Refresh", ""}},
        {"icon only without an icon keeps its title",
         ActionState::idle(),
         fields("Refresh", std::nullopt, true),
         {false, "", "Refresh", Tone::Normal, "Refresh", ""}},
        {"an empty symbol name is no symbol",
         ActionState::idle(),
         fields("Save", ""),
         {false, "", "Save", Tone::Normal, "Save", ""}},
        {"working: spinner and title",
         ActionState::working(),
         fields("Save", "checkmark.circle.fill"),
         {true, "", "Save", Tone::Normal, "Save, working", ""}},
        {"working, icon only: the title too",
         ActionState::working(),
         fields("Refresh", "arrow.triangle.2.circlepath", true),
         {true, "", "Refresh", Tone::Normal, "Refresh, working", ""}},
        {"succeeded",
         ActionState::succeeded("Saved"),
         fields("Refresh", "arrow.triangle.2.circlepath", true),
         {false, "checkmark.circle.fill", "Saved", Tone::Success, "Saved", ""}},
        {"failed: one line, the whole reason as tooltip",
         failed,
         fields("Connect", std::nullopt, true),
         {false, "exclamationmark.triangle.fill", "Mail.app refused: timed out after 30 s", Tone::Failure,
          "Failed: Mail.app refused: timed out\nafter 30 s", "Mail.app refused: timed out\nafter 30 s"}},
        {"markup stays text",
         ActionState::failed("<b>bold</b>"),
         fields("<i>x</i>"),
         {false, "exclamationmark.triangle.fill", "<b>bold</b>", Tone::Failure, "Failed: <b>bold</b>", "<b>bold</b>"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ActionButton::label(c.state, c.fields), c.label) << c.name;
}

}  // namespace ActionButtonTest_cpp
}  // namespace

namespace {
namespace ActionButtonTest_cpp {

class Described : public Error {
public:
    explicit Described(std::string text) : text_(std::move(text)) {}
    std::string description() const override { return text_; }

private:
    std::string text_;
};

struct Unusual {};

TEST(ActionButtonReason, DescriptionElseTheErrorsOwnName) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string reason;
    } cases[] = {
        {"our error", std::make_exception_ptr(Described("The key was refused.")), "The key was refused."},
        {"our error without a description", std::make_exception_ptr(Described("")), "Described"},
        {"a standard error", std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        {"a standard error with no message", std::make_exception_ptr(std::runtime_error("")), "runtime_error"},
        {"anything else thrown", std::make_exception_ptr(Unusual{}), "Unusual"},
        {"the save failure", std::make_exception_ptr(SaveFailure::couldNotSave()), "Could not save"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason(c.error), c.reason) << c.name;
}

TEST_F(ActionButtonRun, ASuccessWithATextHoldsForOnePointSixSecondsIgnoringClicks) {
    script.outcomes = {succeed("Saved"), succeed("Saved again")};
    ActionButton button(fields("Save key"), script.action(), shared);
    Recorder states;
    states.watch(button);

    button.run();
    EXPECT_EQ(button.state(), ActionState::working());
    EXPECT_TRUE(button.busy());
    scheduler.runUntilIdle();
    EXPECT_EQ(button.state(), ActionState::succeeded("Saved"));
    EXPECT_EQ(button.currentLabel().symbol, "checkmark.circle.fill");
    EXPECT_TRUE(button.busy());

    button.run();
    scheduler.advance(1599ms);
    EXPECT_EQ(button.state(), ActionState::succeeded("Saved"));
    EXPECT_EQ(script.calls, 1) << "a click while the success shows does nothing";
    scheduler.advance(1ms);
    EXPECT_EQ(button.state(), ActionState::idle());
    EXPECT_FALSE(button.busy());
    EXPECT_EQ(states.seen, (std::vector<std::string>{"Save key, working", "Saved", "Save key"}));
}

TEST_F(ActionButtonRun, ASuccessWithoutTextReturnsStraightToRest) {
    script.outcomes = {succeed(std::nullopt)};
    ActionButton button(fields("Update", "arrow.triangle.2.circlepath"), script.action(), shared);
    Recorder states;
    states.watch(button);
    button.run();
    EXPECT_TRUE(button.busy()) << "a click while working is ignored as well";
    button.run();
    scheduler.runUntilIdle();
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(button.state(), ActionState::idle());
    EXPECT_EQ(states.seen, (std::vector<std::string>{"Update, working", "Update"}));
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST_F(ActionButtonRun, AFailureStaysUntilTheNextClickWhichPassesThroughWorking) {
    script.outcomes = {fail("The server program was not found."), fail("Mail.app refused: exit 1")};
    ActionButton button(fields("Test"), script.action(), shared);
    Recorder states;
    states.watch(button);

    button.run();
    scheduler.runUntilIdle();
    EXPECT_EQ(button.state(), ActionState::failed("The server program was not found."));
    EXPECT_FALSE(button.busy()) << "a failed button takes the retry";
    scheduler.advance(60s);
    EXPECT_EQ(button.state(), ActionState::failed("The server program was not found.")) << "no timer clears a failure";

    button.run();
    EXPECT_EQ(button.state(), ActionState::working());
    EXPECT_EQ(button.currentLabel().toolTip, "") << "the old reason goes with the new click";
    scheduler.runUntilIdle();
    EXPECT_EQ(button.currentLabel().toolTip, "Mail.app refused: exit 1");
    EXPECT_EQ(states.seen, (std::vector<std::string>{"Test, working", "Failed: The server program was not found.",
                                                     "Test, working", "Failed: Mail.app refused: exit 1"}));
}

TEST_F(ActionButtonRun, AnIconOnlyButtonShowsWordsWhileWorkingAndAfterwards) {
    script.outcomes = {succeed("Refreshed"), fail("Offline")};
    ActionButton button(fields("Refresh", "arrow.triangle.2.circlepath", true), script.action(), shared);
    EXPECT_EQ(button.currentLabel().text, "");
    button.run();
    EXPECT_EQ(button.currentLabel().text, "Refresh");
    EXPECT_TRUE(button.currentLabel().spinner);
    scheduler.runUntilIdle();
    EXPECT_EQ(button.currentLabel().text, "Refreshed");
    scheduler.advance(successHold);
    EXPECT_EQ(button.currentLabel().text, "");
    button.run();
    scheduler.runUntilIdle();
    EXPECT_EQ(button.currentLabel().text, "Offline");
    EXPECT_EQ(button.currentLabel().symbol, "exclamationmark.triangle.fill");
}

TEST_F(ActionButtonRun, LeavingTheScreenKeepsTheSuccessButNotARunningAction) {
    script.outcomes = {succeed("Saved"), succeed("Saved")};
    ActionButton button(fields("Save"), script.action(), shared);
    button.run();
    button.leftScreen();
    scheduler.runUntilIdle();
    EXPECT_EQ(button.state(), ActionState::succeeded("Saved")) << "the action's result arrives after leaving";
    button.leftScreen();
    scheduler.advance(10s);
    EXPECT_EQ(button.state(), ActionState::succeeded("Saved")) << "the cancelled hold never returns it to rest";
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
}

TEST_F(ActionButtonRun, AResultForAButtonThatIsGoneIsDropped) {
    script.outcomes = {succeed("Saved")};
    auto button = std::make_unique<ActionButton>(fields("Save"), script.action(), shared);
    button->run();
    button.reset();
    scheduler.runUntilIdle();
    EXPECT_EQ(scheduler.pendingTimers(), 0u) << "no hold is started for it";
}

TEST_F(ActionButtonRun, TheGalleryCanShowAStateWithoutStartingAHold) {
    ActionButton button(fields("Save"), script.action(), shared);
    button.showStateForPreview(ActionState::succeeded("Saved"));
    EXPECT_EQ(button.currentLabel().tone, Tone::Success);
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
    EXPECT_EQ(script.calls, 0);
}

// The saved indicator, as scripts of steps on the manual clock.
TEST(SavedIndicator, HoldsTheMarkForOnePointSixSeconds) {
    enum Op { raise, lower, appear, disappear, shown, hidden };
    struct Step {
        std::chrono::milliseconds at;
        Op op;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"raised, then lowered by itself", {{0ms, appear}, {0ms, raise}, {1599ms, shown}, {1600ms, hidden}}},
        {"raising it again while raised does not restart the hold",
         {{0ms, appear}, {0ms, raise}, {1000ms, raise}, {1599ms, shown}, {1600ms, hidden}}},
        {"lowered early and raised again: a new hold",
         {{0ms, appear}, {0ms, raise}, {500ms, lower}, {1000ms, raise}, {2599ms, shown}, {2600ms, hidden}}},
        {"off screen it stays raised", {{0ms, appear}, {0ms, raise}, {800ms, disappear}, {5000ms, shown}}},
        {"raised before it shows: the hold starts when it shows",
         {{0ms, raise}, {3000ms, shown}, {3000ms, appear}, {4599ms, shown}, {4600ms, hidden}}},
    };
    for (const auto& c : cases) {
        test::ManualScheduler scheduler;
        std::shared_ptr<test::ManualScheduler> shared(&scheduler, [](auto*) {});
        SavedIndicator indicator(shared);
        int notifications = 0;
        QObject::connect(&indicator, &SavedIndicator::shownChanged, [&] { ++notifications; });
        std::chrono::milliseconds now{0};
        int expectedNotifications = 0;
        bool last = false;
        for (const auto& step : c.steps) {
            scheduler.advance(step.at - now);
            now = step.at;
            switch (step.op) {
                case raise:
                    indicator.setShown(true);
                    break;
                case lower:
                    indicator.setShown(false);
                    break;
                case appear:
                    indicator.appeared();
                    break;
                case disappear:
                    indicator.disappeared();
                    break;
                case shown:
                case hidden:
                    EXPECT_EQ(indicator.shown(), step.op == shown) << c.name << " at " << step.at.count() << " ms";
                    break;
            }
            if (indicator.shown() != last) ++expectedNotifications;
            last = indicator.shown();
        }
        EXPECT_EQ(notifications, expectedNotifications) << c.name << ": it notifies only on a change";
    }
}

// The two controls on screen: a change of state animates, except with reduce
// motion, when the new look is there at once.
TEST(ActionButtonView, StateChangesAnimateUnlessMotionIsReduced) {
    for (bool reduceMotion : {false, true}) {
        ViewStage stage(AccessibilitySettings::Values{reduceMotion, false, false});
        ActionButton button(
            fields("Save"), []() -> Task<Outcome> { co_return std::nullopt; }, stage.shared);
        SavedIndicator indicator(stage.shared);
        indicator.setShown(true);

        auto make = [&](const char* view, QObject* controller) {
            QQmlComponent component(&stage.engine, appViewUrl(QString("%1.qml").arg(view)));
            auto* item = qobject_cast<QQuickItem*>(
                component.createWithInitialProperties({{"controller", QVariant::fromValue(controller)}}));
            EXPECT_TRUE(item) << component.errorString().toStdString();
            return std::unique_ptr<QQuickItem>(item);
        };
        auto buttonView = make("ActionButton", &button);
        auto indicatorView = make("InlineSavedIndicator", &indicator);
        ASSERT_TRUE(buttonView && indicatorView);
        QQuickItem* text = buttonView->findChild<QQuickItem*>("actionButton.text");
        ASSERT_TRUE(text);

        button.showStateForPreview(ActionState::failed("Offline"));
        indicator.setShown(false);
        const QRgb red = KitLook::toQColor(look::systemRed(look::Scheme::light)).rgba();
        const bool redAtOnce = text->property("color").value<QColor>().rgba() == red;
        EXPECT_EQ(redAtOnce, reduceMotion) << "reduce motion " << reduceMotion;
        EXPECT_EQ(indicatorView->opacity() == 0, reduceMotion) << "reduce motion " << reduceMotion;
        EXPECT_EQ(indicatorView->isVisible(), !reduceMotion) << "hidden at once, or once faded";
    }
}

}  // namespace ActionButtonTest_cpp
}  // namespace

namespace {
namespace ActionButtonTest_cpp {

// A scene of QML kept beside the views, so that their files are found, made
// with the button as its controller and shown in a 300 × 100 window; null,
// with the reason as a failure, when it does not load.
struct Scene {
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};
std::unique_ptr<Scene> makeScene(QQmlEngine& engine, const QByteArray& qml, ActionButton& button) {
    QQmlComponent component(&engine);
    component.setData(qml, appViewUrl("ActionButtonTestScene.qml"));
    if (!component.isReady()) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    auto scene = std::make_unique<Scene>();
    scene->root.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject*>(&button)}})));
    if (!scene->root) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    scene->window.resize(300, 100);
    scene->root->setParentItem(scene->window.contentItem());
    return scene;
}

// A button hidden while it shows its success (the questions saved, then the
// editor collapsed) is a button shown afresh when it comes back: at rest and
// clickable, not "Saved" for good.
TEST(ActionButtonView, AButtonHiddenDuringItsHoldComesBackAtRest) {
    ViewStage stage;
    ScriptedAction script{stage.scheduler, {succeed("Saved"), succeed("Saved")}};
    ActionButton button(fields("Save questions"), script.action(), stage.shared);

    auto scene = makeScene(stage.engine, R"(
import QtQuick
import Corvane
Item {
    required property ActionButtonModel controller
    width: 300; height: 100
    Item {
        objectName: "editor"
        anchors.fill: parent
        ActionButton { objectName: "save"; x: 10; y: 10; controller: parent.parent.controller }
    }
}
)",
                           button);
    ASSERT_TRUE(scene);
    test::ViewDriver driver(scene->window);

    ASSERT_TRUE(driver.click("save"));
    stage.scheduler.runUntilIdle();
    EXPECT_EQ(button.currentLabel().text, "Saved");
    EXPECT_FALSE(driver.need("save")->isEnabled()) << "no click while the success shows";

    QQuickItem* editor = driver.need("editor");
    editor->setVisible(false);
    stage.scheduler.advance(5s);
    editor->setVisible(true);
    driver.frame();
    EXPECT_EQ(button.state(), ActionState::idle());
    EXPECT_TRUE(driver.need("save")->isEnabled());
    ASSERT_TRUE(driver.click("save")) << "it takes a click again";
    EXPECT_EQ(script.calls, 2);
    stage.scheduler.runUntilIdle();
}

// A view can be made anew over the same controller while its success holds
// (the Ask window's set-up pane is rebuilt as its steps change): the old view
// goes before or after the new one comes. The new view is not "Saved" and
// disabled for good: its hold ends, or it starts at rest.
TEST(ActionButtonView, AViewMadeAnewDuringTheHoldReturnsToRest) {
    struct Case {
        const char* name;
        bool oldGoesFirst;
    };
    const Case cases[] = {{"the old view goes, then the new one comes", true},
                          {"the new view comes, then the old one goes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewStage stage;
        ScriptedAction script{stage.scheduler, {succeed("Ready"), succeed("Ready")}};
        ActionButton button(fields("Set up"), script.action(), stage.shared);

        auto scene = makeScene(stage.engine, R"(
import QtQuick
import Corvane
Item {
    id: root
    required property ActionButtonModel controller
    width: 300; height: 100
    Component {
        id: made
        ActionButton { controller: root.controller }
    }
    Loader { objectName: "first"; y: 0; sourceComponent: made }
    Loader { objectName: "second"; y: 50; sourceComponent: made; active: false }
}
)",
                               button);
        ASSERT_TRUE(scene);
        test::ViewDriver driver(scene->window);
        driver.frame();
        QQuickItem* first = driver.need("first");
        QQuickItem* second = driver.need("second");
        ASSERT_TRUE(driver.click(first->childItems().value(0)));
        stage.scheduler.runUntilIdle();
        ASSERT_EQ(button.state(), ActionState::succeeded("Ready"));

        stage.scheduler.advance(successHold / 2);
        if (c.oldGoesFirst) {
            first->setProperty("active", false);
            second->setProperty("active", true);
        } else {
            second->setProperty("active", true);
            first->setProperty("active", false);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        driver.frame();
        stage.scheduler.advance(successHold);
        EXPECT_EQ(button.state(), ActionState::idle());
        QQuickItem* made = second->childItems().value(0);
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->isEnabled());
        ASSERT_TRUE(driver.click(made)) << "it takes a click again";
        EXPECT_EQ(script.calls, 2);
        stage.scheduler.runUntilIdle();
    }
}

// A prominent button's label, measured on the pixels drawn: the brightest
// pixel of its text against the lightest of the face beside it reads at
// 4.5 : 1 or more, at each size. (White on the style's lightened accent
// measured 2.0 to 2.5 : 1.)
TEST(ActionButtonView, AProminentButtonsLabelReadsOnItsFace) {
    const ActionButton::ControlSize sizes[] = {ActionButton::ControlSize::Small, ActionButton::ControlSize::Regular,
                                               ActionButton::ControlSize::Large};
    for (const auto size : sizes) {
        SCOPED_TRACE(int(size));
        ViewStage stage;
        ScriptedAction script{stage.scheduler, {}};
        ActionButton::Fields prominent = fields("Use Local AI");
        prominent.style = ActionButton::Style::Prominent;
        prominent.controlSize = size;
        ActionButton button(prominent, script.action(), stage.shared);
        auto scene = makeScene(stage.engine, R"(
import QtQuick
import Corvane
Item {
    required property ActionButtonModel controller
    width: 300; height: 100
    ActionButton { objectName: "use"; x: 10; y: 10; controller: parent.controller }
}
)",
                               button);
        ASSERT_TRUE(scene);
        test::ViewDriver driver(scene->window);
        driver.moveAway();
        driver.frame();
        const QImage picture = scene->window.grabWindow();
        QQuickItem* use = driver.need("use");
        QQuickItem* label = test::findItem(use, QStringLiteral("actionButton.text"));
        ASSERT_TRUE(label);
        const QRect text = label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect();
        const QRectF face = use->mapRectToScene(QRectF(0, 0, use->width(), use->height()));
        QColor ink = Qt::black;
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = text.left(); x <= text.right(); ++x)
                if (picture.pixelColor(x, y).lightnessF() > ink.lightnessF()) ink = picture.pixelColor(x, y);
        // Beside the text, inside the face's rounded edge.
        const int besideX = int(face.left() + (text.left() - face.left()) / 2);
        QColor lightest = Qt::black;
        for (int y = text.top(); y <= text.bottom(); ++y)
            if (picture.pixelColor(besideX, y).lightnessF() > lightest.lightnessF())
                lightest = picture.pixelColor(besideX, y);
        EXPECT_GE(contrastRatio(ink, lightest), 4.5)
            << ink.name().toStdString() << " on " << lightest.name().toStdString();
    }
}

// A failure's reason on the button can be long: in a layout narrower than
// it, the button keeps to the room it has and cuts its label (the tooltip
// says the reason whole), and at rest it is no wider than its title.
TEST(ActionButtonView, ALongFailureIsCutToTheRoomOfItsLayout) {
    ViewStage stage;
    ScriptedAction script{stage.scheduler, {}};
    ActionButton button(fields("Set up"), script.action(), stage.shared);

    auto scene = makeScene(stage.engine, R"(
import QtQuick
import QtQuick.Layouts
import Corvane
ColumnLayout {
    required property ActionButtonModel controller
    width: 240
    ActionButton { objectName: "setup"; controller: parent.controller }
}
)",
                           button);
    ASSERT_TRUE(scene);
    test::ViewDriver driver(scene->window);

    driver.frame();
    QQuickItem* setup = driver.need("setup");
    const double restWidth = setup->width();
    EXPECT_LT(restWidth, 120) << "at rest, as wide as its title";

    button.showStateForPreview(
        ActionState::failed("Ollama is not installed on this computer. Install it from ollama.com, then try again."));
    driver.frame();
    EXPECT_LE(setup->width(), 240);
    EXPECT_GT(setup->width(), 200) << "the whole room the layout has";
    QQuickItem* label = test::findItem(setup, QStringLiteral("actionButton.text"));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->property("truncated").toBool());

    button.showStateForPreview(ActionState::idle());
    driver.frame();
    EXPECT_EQ(setup->width(), restWidth);
}

}  // namespace ActionButtonTest_cpp
}  // namespace
