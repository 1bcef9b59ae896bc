// One app per home. The claim itself, on a settings folder whose path is long
// and odd (spaces, quotes, letters beyond ASCII), as the name of the socket
// made from it must not be: a later claim hands over to the holder, which is
// told once, and takes the home once the holder is gone or has let go of it
// for a new instance; a holder that never answers is said to.
//
// Then with the built app: a later start on a home where the app runs hands
// over to it and ends at once, and the running app shows its panel; on a
// desktop with a tray there is still one icon. A start after the app was
// killed, which leaves its socket behind, is the home's app.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppFakes.hpp"
#include "DrivenApp.hpp"
#include "DrivenAppChecks.hpp"
#include "Generator.hpp"
#include "Process.hpp"
#include "QtPump.hpp"
#include "System/AppLog.hpp"
#include "System/HomeClaim.hpp"
#include "System/UserDefaults.hpp"
#include "TestDesktop.hpp"
#include "TestSupport.hpp"
#include "VirtualDesktop.hpp"

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvane::driving::DrivenApp;

namespace {
namespace OneAppPerHomeTest_cpp {

const char* const handedOver = "Corvane already runs on this home: its panel shows there";

// A settings folder whose path holds spaces, quotes and letters beyond ASCII,
// and is longer than a socket's name may be (107 bytes).
fs::path oddFolder(const fs::path& base) {
    std::string name = "Ann's \"mail\" ";
    while ((base / name).string().size() < 120) name += "Grüße ";
    return base / name / "Corvane";
}

// A later claim on the folder, made on another thread while this one runs
// the event loop the holder answers from.
app::HomeClaim::Outcome claimBeside(const fs::path& folder, std::chrono::milliseconds limit = 120s) {
    app::HomeClaim later(folder);
    auto outcome = std::async(std::launch::async, [&] { return later.claim(limit); });
    EXPECT_TRUE(corvane::testing::pumpUntil(
        "the later claim's outcome", [&] { return outcome.wait_for(0s) == std::future_status::ready; }, limit + 60s));
    return outcome.get();
}

TEST(HomeClaim, ALaterClaimHandsOverToTheHolderAndTakesTheHomeOnceItIsGone) {
    corvane::testing::TempDir base;
    const fs::path folder = oddFolder(base.path());
    ASSERT_GT(folder.string().size(), 107u);
    const QString name = app::HomeClaim::socketName(folder);
    EXPECT_LT(name.toUtf8().size(), 108) << name.toStdString();
    EXPECT_EQ(app::HomeClaim::socketName(folder.parent_path() / "." / "Corvane"), name) << "one folder, one name";
    EXPECT_NE(app::HomeClaim::socketName(folder.parent_path() / "Other"), name);

    auto holder = std::make_unique<app::HomeClaim>(folder);
    ASSERT_EQ(holder->claim(), app::HomeClaim::Outcome::holds);
    int shows = 0;
    holder->serve([&] { ++shows; });
    EXPECT_EQ(claimBeside(folder), app::HomeClaim::Outcome::handedOver);
    EXPECT_EQ(shows, 1) << "the holder was told once";

    // A relaunch: the holder lets go for the new instance, which holds the
    // home; when none could be started, the holder takes it back.
    app::HomeClaim::letGoForNewInstance();
    {
        app::HomeClaim newInstance(folder);
        EXPECT_EQ(newInstance.claim(), app::HomeClaim::Outcome::holds);
    }
    app::HomeClaim::takeBackAfterFailedStart();
    EXPECT_EQ(claimBeside(folder), app::HomeClaim::Outcome::handedOver);
    EXPECT_EQ(shows, 2);

    holder.reset();
    app::HomeClaim next(folder);
    EXPECT_EQ(next.claim(), app::HomeClaim::Outcome::holds) << "the home stayed held after its holder went";
}

// A holder that never listens (one starting still, or stuck) leaves a later
// start to say so at its limit rather than run beside it or wait on.
TEST(HomeClaim, AHolderThatNeverAnswersLeavesALaterClaimUnanswered) {
    corvane::testing::TempDir base;
    const fs::path folder = oddFolder(base.path());
    app::HomeClaim holder(folder);
    ASSERT_EQ(holder.claim(), app::HomeClaim::Outcome::holds);
    EXPECT_EQ(claimBeside(folder, 300ms), app::HomeClaim::Outcome::unanswered);
}

// The lock is a file of the home's own: whatever else lies under its name (a
// pipe, a link to a device, to a file out of the home or to none, a folder)
// is neither followed, nor made, nor waited on; the app runs as it would
// alone and its log says why the home cannot be held.
TEST(HomeClaim, WhatLiesWhereTheLockGoesIsLeftAsItIsAndNamed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, const fs::path& outside)> lay;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a link to a device", [](const fs::path& lock, const fs::path&) { fs::create_symlink("/dev/zero", lock); },
         "it is a link"},
        {"a link out of the home",
         [](const fs::path& lock, const fs::path& outside) {
             corvane::testing::writeFile(outside, "kept");
             fs::create_symlink(outside, lock);
         },
         "it is a link"},
        {"a link to nothing", [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside, lock); },
         "it is a link"},
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, std::strerror(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::testing::TempDir base;
        const fs::path folder = base.path() / "Corvane";
        const fs::path lock = folder / "app.lock";
        const fs::path outside = base.path() / "elsewhere";
        fs::create_directories(folder);
        c.lay(lock, outside);
        const auto laid = fs::symlink_status(lock).type();
        const bool outsideWas = fs::exists(fs::symlink_status(outside));

        const auto log = std::make_shared<app::test::RecordingLog>();
        const auto previous = app::AppLog::shared();
        app::AppLog::setShared(log);
        app::HomeClaim claim(folder);
        const auto outcome = claim.claim(5s);
        app::AppLog::setShared(previous);

        EXPECT_EQ(outcome, app::HomeClaim::Outcome::holds) << "the app runs as it would alone";
        EXPECT_EQ(log->lines, std::vector<std::string>{"error: this home cannot be held for one app: " + lock.string() +
                                                       ": " + c.reason});
        EXPECT_EQ(fs::symlink_status(lock).type(), laid) << "left as it was";
        EXPECT_EQ(fs::exists(fs::symlink_status(outside)), outsideWas) << "nothing made out of the home";
        if (outsideWas) {
            EXPECT_EQ(corvane::testing::readFile(outside), "kept");
        }
    }
}

// A home holding a small sample store; the first run's welcome window is
// dismissed, so that the panel is what the app shows.
class OneAppPerHome : public ::testing::Test {
protected:
    void SetUp() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        home = base.path() / "home";
        samplestore::GeneratorOptions options;
        options.home = home;
        options.messages = 200;
        options.seed = 7;
        options.now = 1'800'000'000;
        options.fileFraction = 0.05;
        samplestore::generate(options);
        const fs::path preferences = home / "Library/Preferences/io.ondrelworks.corvane.json";
        fs::create_directories(preferences.parent_path());
        corvane::testing::writeFile(preferences,
                                    std::string("{\"") + app::defaultsKeys::welcomeDismissed + "\": true}");
    }
    void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

    // A later start of the app on the home, to its end (a second app would
    // never end), with the environment given on top of this process's.
    Process::Result startAgain(std::map<std::string, std::optional<std::string>> environment = {}) const {
        Process::Options options;
        options.timeout = Seconds(120);
        options.environment = std::move(environment);
        options.environment["HOME"] = home.string();
        return Process::run((corvane::testing::binDir() / "corvane-app").string(), {}, options);
    }

    corvane::testing::TempDir base;
    fs::path home;
};

// Offscreen the panel is an ordinary window, shown from the launch on.
TEST_F(OneAppPerHome, ALaterStartHandsOverAndAStartAfterACrashIsTheApp) {
    const fs::path errors = base.path() / "first-errors.txt";
    auto first = std::make_unique<DrivenApp>(corvane::testing::binDir() / "corvane-app", home,
                                             corvane::driving::offscreen(errors));
    ASSERT_TRUE(first->waitForText(
        "panel.window", [](const std::string& t) { return t == "Setup"; }, 120s));

    const auto later = startAgain();
    EXPECT_FALSE(later.timedOut) << "a second app runs on the home";
    EXPECT_EQ(later.status, 0) << later.error;
    EXPECT_NE(later.error.find(handedOver), std::string::npos) << later.error;
    EXPECT_NE(first->lastWords().find("a later start on this home handed over to this app"), std::string::npos)
        << first->lastWords();
    EXPECT_EQ(first->ask("busy").rfind("busy ", 0), 0u) << "the first app still answers";

    // Killed, the app leaves its socket behind, and the lock goes with it.
    const fs::path socket = app::HomeClaim::socketName(home / "Library/Application Support/Corvane").toStdString();
    ::kill(first->pid(), SIGKILL);
    EXPECT_EQ(first->end(60s).kind, corvane::driving::Ending::Kind::signaled);
    first.reset();
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket))) << "no socket was left behind at " << socket;

    // The next start is the home's app, and a later one hands over to it.
    DrivenApp next(corvane::testing::binDir() / "corvane-app", home,
                   corvane::driving::offscreen(base.path() / "next-errors.txt"));
    corvane::app::test::LastWordsOnFailure words(next);
    ASSERT_TRUE(next.waitForText(
        "panel.window", [](const std::string& t) { return t == "Setup"; }, 120s))
        << "the start after the crash is no app";
    const auto again = startAgain();
    EXPECT_FALSE(again.timedOut) << "a second app runs on the home";
    EXPECT_EQ(again.status, 0) << again.error;
    EXPECT_NE(again.error.find(handedOver), std::string::npos) << again.error;
    const auto ending = next.quit(60s);
    EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    EXPECT_TRUE(corvane::app::test::appLeftNoProcess());
}

// On a desktop with a tray the panel is a popup, closed until asked for: the
// later start opens it, with the keyboard, and adds no icon to the tray.
TEST_F(OneAppPerHome, OnADesktopALaterStartOpensThePanelOfTheAppInTheTray) {
    std::string missing;
    auto desktop = corvane::app::test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    auto options = corvane::driving::onDisplay(desktop->display(), base.path() / "first-errors.txt");
    options.environment.push_back("LSAN_OPTIONS=suppressions=" +
                                  (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string());
    try {
        DrivenApp app(corvane::testing::binDir() / "corvane-app", home, options);
        corvane::app::test::LastWordsOnFailure words(app, 400);
        ASSERT_TRUE(corvane::testing::eventually(
            "the tray icon",
            [&] {
                return app.ask("tray") != "tray none" &&
                       corvane::app::test::trayIconsOnX(desktop->display()).size() == 1u;
            },
            120s));
        EXPECT_TRUE(app.texts("panel.window").empty()) << "the panel shows before anyone asked for it";

        const auto later = startAgain(
            {{"DISPLAY", desktop->display()}, {"QT_QPA_PLATFORM", std::nullopt}, {"QT_QUICK_BACKEND", std::nullopt}});
        EXPECT_FALSE(later.timedOut) << "a second app runs on the home";
        EXPECT_EQ(later.status, 0) << later.error;
        EXPECT_NE(later.error.find(handedOver), std::string::npos) << later.error;
        EXPECT_TRUE(app.waitForText(
            "panel.window", [](const std::string& t) { return t == "Setup"; }, 60s))
            << "the running app's panel did not open";
        std::string active;
        EXPECT_TRUE(corvane::testing::eventually(
            "the panel to have the focus", [&] { return (active = app.ask("active")) == "active panel.window"; }, 60s))
            << "the app said \"" << active << "\"";
        EXPECT_EQ(corvane::app::test::trayIconsOnX(desktop->display()).size(), 1u) << "one icon in the tray";
        ASSERT_TRUE(corvane::testing::eventually(
            "the app's checks to end", [&] { return app.ask("busy") == "busy no"; }, 120s));
        const auto ending = app.quit(60s);
        EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    } catch (const corvane::driving::DriveError& e) {
        FAIL() << e.what();
    }
    desktop.reset();
    EXPECT_TRUE(corvane::app::test::appLeftNoProcess()) << "processes of the app left behind";
}

}  // namespace OneAppPerHomeTest_cpp
}  // namespace
