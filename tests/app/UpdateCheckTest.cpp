// The Update button's model and action against a fake updater, and the view
// bound to them: disabled whenever the updater may not check, a click that
// asks for a check, works for 0.6 s and never shows a success text. Where
// the updater never checks, the pointer on the button brings a tooltip that
// says why it is off, not one that offers the check.

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Gallery/Preview.hpp"
#include "Kit/UpdateCheck.hpp"
#include "Kit/ViewKit.hpp"
#include "ManualScheduler.hpp"
#include "QtPump.hpp"
#include "System/Accessibility.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;

namespace {
namespace UpdateCheckTest_cpp {

// An updater whose flag the test sets; it publishes each change to every
// live subscriber and counts the checks it was asked for.
class FakeUpdater final : public Updater {
public:
    // Setting this directly tells no subscriber; publish() sets it and tells them.
    bool canCheck = false;
    // False: a subscriber hears nothing until the flag next changes.
    bool answersAtOnce = true;
    int checks = 0;

    bool canCheckForUpdates() const override { return canCheck; }
    // Counts a request even while canCheck is false, so a test sees each call the action makes.
    void checkForUpdates() override { ++checks; }
    // The returned handle is the observer's only lasting owner, as the list keeps a weak pointer.
    // Dropping the handle therefore ends the subscription, with no call to unsubscribe. The first
    // answer comes inside this call, before the caller has the handle.
    std::shared_ptr<void> observeCanCheckForUpdates(std::function<void(bool)> observer) override {
        auto held = std::make_shared<std::function<void(bool)>>(std::move(observer));
        observers_.push_back(held);
        if (answersAtOnce) (*held)(canCheck);
        return held;
    }
    // The flag is set before anyone is told, so an observer that asks canCheckForUpdates() back
    // gets the new value. An unchanged value is sent as well: leaving out repeats is up to the
    // subscriber.
    void publish(bool value) {
        canCheck = value;
        for (auto& weak : observers_) {
            if (auto observer = weak.lock()) (*observer)(value);
        }
    }
    // Ended subscriptions stay in the list as expired pointers, so its size would count them too.
    size_t liveSubscriptions() const {
        size_t n = 0;
        for (auto& weak : observers_) n += weak.expired() ? 0 : 1;
        return n;
    }

private:
    std::vector<std::weak_ptr<std::function<void(bool)>>> observers_;
};

TEST(CheckForUpdatesViewModel, FollowsTheUpdaterFromItsCurrentValueOn) {
    auto updater = std::make_shared<FakeUpdater>();
    updater->canCheck = true;
    {
        CheckForUpdatesViewModel model(updater);
        EXPECT_TRUE(model.canCheckForUpdates()) << "the current value arrives with the subscription";
        int changes = 0;
        // Connected after the model is built, so the first value is not counted. Of the three
        // values published, false, false and true, the second repeats the first, which leaves two
        // changes.
        QObject::connect(&model, &CheckForUpdatesViewModel::canCheckForUpdatesChanged, [&] { ++changes; });
        updater->publish(false);
        updater->publish(false);
        updater->publish(true);
        EXPECT_TRUE(model.canCheckForUpdates());
        EXPECT_EQ(changes, 2) << "only real changes notify";
        EXPECT_EQ(updater->liveSubscriptions(), 1u);
    }
    EXPECT_EQ(updater->liveSubscriptions(), 0u) << "the subscription ends with the model";
    // With the model gone this must reach no one; an observer still held would call into a
    // destroyed model.
    updater->publish(false);

    // From here a new subscriber gets no first call, so what the next model reports is its own
    // starting value.
    updater->answersAtOnce = false;
    CheckForUpdatesViewModel quiet(updater);
    EXPECT_FALSE(quiet.canCheckForUpdates()) << "false until the updater says otherwise";

    CheckForUpdatesViewModel here(std::make_shared<NoUpdater>());
    EXPECT_FALSE(here.canCheckForUpdates()) << "this system's updater never allows a check";
}

TEST(CheckForUpdatesAction, AsksForACheckWorksForAMomentAndShowsNoSuccessText) {
    test::ManualScheduler scheduler;
    // The deleter does nothing because the scheduler lives on the stack. It is declared before the
    // button and so outlives it. Action and button share it, so one advance() moves the time of
    // both.
    std::shared_ptr<test::ManualScheduler> shared(&scheduler, [](auto*) {});
    auto updater = std::make_shared<FakeUpdater>();
    // The updater's flag stays false in this test, yet the check is counted: the action does not
    // look at the flag, and holding the click back is left to the view.
    ActionButton button(checkForUpdatesButtonFields(), checkForUpdatesAction(updater, shared), shared);
    std::vector<std::string> seen;
    QObject::connect(&button, &ActionButton::labelChanged,
                     [&] { seen.push_back(button.currentLabel().accessibleName); });

    EXPECT_EQ(button.currentLabel(), (ActionButton::Label{false, "arrow.triangle.2.circlepath", "Update",
                                                          ActionButton::Tone::Normal, "Update", ""}));
    EXPECT_EQ(button.style(), ActionButton::Style::Bordered);
    EXPECT_EQ(button.controlSize(), ActionButton::ControlSize::Small);

    button.run();
    EXPECT_EQ(updater->checks, 1) << "the check is asked for at once";
    // 599 ms and then 1 ms more pin the working time to exactly 600 ms.
    scheduler.advance(599ms);
    EXPECT_EQ(button.state(), ActionState::working());
    scheduler.advance(1ms);
    EXPECT_EQ(button.state(), ActionState::idle());
    // One entry for each label change. A success state between working and idle would add a third.
    EXPECT_EQ(seen, (std::vector<std::string>{"Update, working", "Update"})) << "never a success text";

    // A second run shows that the button takes a press again once it is back to idle.
    button.run();
    scheduler.advance(600ms);
    EXPECT_EQ(updater->checks, 2);
    scheduler.runUntilIdle();
}

TEST(CheckForUpdatesView, IsDisabledWheneverTheUpdaterMayNotCheck) {
    // Declared before the engine it is set up with, so that it is destroyed after it.
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    test::ManualScheduler scheduler;
    std::shared_ptr<test::ManualScheduler> shared(&scheduler, [](auto*) {});
    auto updater = std::make_shared<FakeUpdater>();
    CheckForUpdatesViewModel model(updater);
    ActionButton button(checkForUpdatesButtonFields(), checkForUpdatesAction(updater, shared), shared);

    QQmlComponent component(&engine, appViewUrl("CheckForUpdatesView.qml"));
    // The model and the button are handed over as the view is created, so its bindings have them
    // from the start. The view is declared after both and goes before them.
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{"viewModel", QVariant::fromValue<QObject*>(&model)}, {"button", QVariant::fromValue<QObject*>(&button)}}));
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto* view = qobject_cast<QQuickItem*>(made.get());
    // The button has to be the view's first child item; value(0) gives null, not an out-of-range
    // read, when there is none.
    auto* control = view->childItems().value(0);
    ASSERT_TRUE(control);

    EXPECT_FALSE(control->isEnabled());
    updater->publish(true);
    EXPECT_TRUE(control->isEnabled());
    updater->publish(false);
    EXPECT_FALSE(control->isEnabled());
    updater->publish(true);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_TRUE(accessible);
    // What a screen reader hears differs from the button's own label, which is "Update".
    EXPECT_EQ(accessible->text(QAccessible::Name), "Check for updates");
    bool foundHelp = false;
    // A tooltip is a popup, a QObject but not an item, so childItems() would not list it. Its text
    // can be read without opening it.
    for (QObject* child : control->children()) {
        if (child->property("text").toString() == "Check for a new version of Corvane") foundHelp = true;
    }
    EXPECT_TRUE(foundHelp) << "the tooltip carries the help text";

    // Emits the signal directly, with no pointer event, so the handler has run by the next line.
    QMetaObject::invokeMethod(control, "clicked");
    EXPECT_EQ(updater->checks, 1);
    // The updater still allows a check here, so it is the working state alone that disables the
    // control. Being enabled takes both: an updater that may check and a button at rest.
    EXPECT_FALSE(control->isEnabled()) << "disabled while working";
    scheduler.advance(600ms);
    EXPECT_TRUE(control->isEnabled());
    // The view goes first, so that whatever is still queued runs without it.
    made.reset();
    scheduler.runUntilIdle();
}

// The gallery's button, as the person meets it: the pointer rests on it
// until its tooltip shows.
TEST(CheckForUpdatesView, ItsTooltipOffersTheCheckOrSaysWhyThereIsNone) {
    const struct {
        const char* fixture;
        std::string tooltip;
    } cases[] = {
        {"enabled", "Check for a new version of Corvane"},
        {"no-updater", NoUpdater::reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        gallery::Preview preview(test::galleryDir + "/CheckForUpdatesView." + c.fixture + ".json",
                                 "CheckForUpdatesView");
        preview.grab();
        test::ViewDriver driver(preview.window());
        QQuickItem* button = driver.need("panel.footer.update");
        ASSERT_TRUE(button);
        const QPointF middle = test::ViewDriver::visibleBox(button).center();
        // The pointer comes in 2 px to the left and then moves, so the button gets a movement
        // inside it as well as the arrival.
        driver.move(middle - QPointF(2, 0));
        driver.move(middle);
        QString shown;
        auto tooltipShows = [&] {
            for (QQuickItem* item : test::allItems(preview.window().contentItem())) {
                // The popup's item is a private Qt class, so it is matched by name. Popups that
                // are not visible are passed over, as their text is there before they show.
                if (!item->inherits("QQuickPopupItem") || !item->isVisible()) continue;
                for (QQuickItem* inside : test::allItems(item))
                    if (const QString text = inside->property("text").toString(); !text.isEmpty()) shown = text;
            }
            return !shown.isEmpty();
        };
        // The tooltip opens after a delay in real time, which no manual scheduler drives here,
        // hence the pumping. If it never opens, the text stays empty and the comparison below
        // fails as well.
        EXPECT_TRUE(corvane::testing::pumpUntil("the button's tooltip", tooltipShows, std::chrono::seconds(30)));
        EXPECT_EQ(shown.toStdString(), c.tooltip);
    }
}

}  // namespace UpdateCheckTest_cpp
}  // namespace
