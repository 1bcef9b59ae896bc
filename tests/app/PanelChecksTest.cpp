// The panel over the app's own model, as a person meets it on a computer with
// no mail store yet: after the window shows, the checks it starts, a click on
// "Test it", and the store made while the panel is open. What the Setup rows
// and the Mail lists say must be true of the mail: no check passes that read
// none, and no list says nothing waits before the mail was read.

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Kit/ViewKit.hpp"
#include "MailIndex.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/PanelViews.hpp"
#include "Panel/SetupPresenters.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "State/AppActions.hpp"
#include "State/AppSnapshot.hpp"
#include "State/WindowRouter.hpp"
#include "System/Accessibility.hpp"
#include "System/Updater.hpp"
#include "ViewDriver.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace PanelChecksTest_cpp {

constexpr const char* storeFolder = "/home/ann/Library/Mail/V10";

TEST(PanelChecks, WithNoStoreNothingPassesAndTheMailIsReadAsSoonAsTheStoreCanBe) {
    AppHarness h;
    bool present = false;
    h.services->checkMailIndexFn = [&present] {
        if (!present) throw MailIndexError::noStore(storeFolder);
    };
    // The Mail stand-in lists its accounts with no store, and so does the
    // server the test asks.
    h.services->listAccountsFn = [] { return std::vector<MailAccount>{account("A", "ann@example.com")}; };
    h.services->probeFn = [](const std::filesystem::path&) { return int64_t{1}; };
    bool readable = false;
    h.services->digestFn = [&readable] {
        if (!readable) throw std::runtime_error("The mail index is busy.");
        return digestWaiting(28);
    };
    auto env = h.environment();
    env.desktop = platform::Desktop::other;
    env.mailAccess = platform::MailAccess::folderPermissions;
    AppModel model(env);
    AppState state;
    state.follow(model);
    RoutedWindows router;
    LiveAppActions actions(model, router, h.workspace, {}, {});
    StatusPanelModel panel(state, actions, std::make_shared<NoUpdater>(), h.scheduler,
                           std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{}));
    MailSectionsModel::attach(panel, model, actions, nullptr);
    AccessibilitySettings settings;
    QQmlEngine engine;
    setUpViewKit(engine, settings);
    StatusPanelHost host(engine, panel, false);
    host.showUnder(QRect());
    ASSERT_TRUE(host.window());
    ViewDriver driver(*host.window());
    // The first frame starts the checks.
    // Sections open and fold on the test's own clock, to their end at each
    // settling, so what is seen never depends on the machine's speed.
    AnimationClock clock;
    auto settle = [&] {
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(driver.frame());
            h.scheduler->runUntilIdle();
        }
        ASSERT_TRUE(driver.frame());
        clock.run(1s);
        ASSERT_TRUE(driver.frame());
    };
    settle();
    auto sees = [&](const std::string& text) {
        return driver.seen().contains(QStringLiteral("text: ") + QString::fromStdString(text));
    };
    auto standInGranted = [&] {
        QQuickItem* icon = driver.need("Act through the Mail stand-in.icon");
        return icon && icon->property("name").toString() == QLatin1String(setup::okGlyph);
    };
    const std::string noStore = MailIndexError::noStore(storeFolder).description();
    ASSERT_TRUE(sees(noStore)) << driver.seen().join("\n").toStdString();
    EXPECT_TRUE(sees("The Mail stand-in has no mail store to act on."));
    EXPECT_FALSE(standInGranted()) << "the stand-in acts on nothing without a store";

    ASSERT_TRUE(driver.click("test.button"));
    settle();
    EXPECT_FALSE(sees("Corvane can read your mail (1 account)")) << "a test that read no mail passed";
    EXPECT_EQ(model.testState(), AppModel::TestState::failed(noStore));

    // The store is made while the panel is open, and the first reading of
    // it fails: the Mail section shows, and says its lists were not read.
    present = true;
    h.scheduler->advance(2s);
    settle();
    // With every permission granted the Setup section folds away (in real
    // time), so the stand-in's state is read from the model here.
    EXPECT_TRUE(model.mailAutomation().isOK()) << model.mailAutomation().text;
    if (!driver.find("section.Mail.content")) {
        ASSERT_TRUE(driver.click("section.Mail.header"));
        settle();
    }
    EXPECT_FALSE(sees("Nothing is waiting on a reply from you.")) << "said of mail that was never read";
    EXPECT_FALSE(sees("Nothing you're waiting on right now."));
    EXPECT_TRUE(sees("Not read yet.")) << driver.seen().join("\n").toStdString();

    // Read at the person's Refresh, the lists show what waits.
    readable = true;
    ASSERT_TRUE(driver.click("header.refresh"));
    settle();
    EXPECT_TRUE(sees("Subject")) << driver.seen().join("\n").toStdString();
    EXPECT_FALSE(sees("Not read yet."));
}

}  // namespace PanelChecksTest_cpp
}  // namespace
