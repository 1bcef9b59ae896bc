// The app end to end: corvane-app started offscreen on a generated store,
// with the Mail stand-in and the real server program beside it, driven
// through its --drive switch. The panel's checks find both permissions, the
// Setup section opens on a click, "Test it" is pressed through the view and
// the row shows what the server program counted; quitting ends the app in
// order and leaves no process of it behind.
//
// Then the panel's Mail section in this process: the central model over the
// live services on a generated store, the Mail stand-in (answering the send
// dialog from its control file) and the Qt scheduler with its workers, driven
// through the section's and the unsubscribe sheet's models as the panel's
// clicks drive them. The unsubscribe run writes its empty messages through
// the dialog into Mail, and a row of the digest opens its message in Mail.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "AppFakes.hpp"
#include "Config.hpp"
#include "DrivenApp.hpp"
#include "DrivenAppChecks.hpp"
#include "Generator.hpp"
#include "Json.hpp"
#include "MailIndex.hpp"
#include "MailScripting.hpp"
#include "Mailbox.hpp"
#include "Panel/AssistantRowsModel.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "PanelFakes.hpp"
#include "Platform/ScriptRunner.hpp"
#include "Process.hpp"
#include "QtPump.hpp"
#include "State/AppModel.hpp"
#include "State/MCPStdioProbe.hpp"
#include "System/Updater.hpp"
#include "TestDesktop.hpp"
#include "TestSupport.hpp"
#include "VirtualDesktop.hpp"

extern char** environ;

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvane::driving::DrivenApp;

namespace {
namespace PanelEndToEndTest_cpp {

// The views laid out and bound without a complaint from QML on the way (a
// layout that chases its own width says so, and draws misplaced).
void expectNoQmlComplaint(const fs::path& errors) {
    std::ifstream said(errors);
    for (std::string line; std::getline(said, line);) EXPECT_EQ(line.find("qrc:/"), std::string::npos) << line;
}

class PanelEndToEnd : public test::SampleHomeTest {};

// --help prints the usage, naming the switch that shows the panel as a
// window, and ends at once without a display or a tray: no window, no checks.
TEST(AppProgram, HelpPrintsTheUsageAndStartsNothing) {
    Process::Options options;
    options.timeout = Seconds(30);
    options.environment["QT_QPA_PLATFORM"] = "minimal";
    const auto result = Process::run((corvane::testing::binDir() / "corvane-app").string(), {"--help"}, options);
    EXPECT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.output.rfind("usage: corvane-app", 0), 0u) << result.output;
    EXPECT_NE(result.output.find("--panel-window"), std::string::npos) << result.output;
    EXPECT_EQ(result.error, "");
}

TEST_F(PanelEndToEnd, TestItShowsWhatTheServerProgramCountsAndQuittingLeavesNothing) {
    // What the server program itself says on this store.
    const int64_t accounts = MCPStdioProbe::runSync(corvane::testing::binDir() / "corvane-mcp");
    ASSERT_GT(accounts, 0);
    const std::string passed = AppModel::testPassedText(accounts);

    const fs::path errors = home.path() / "app-errors.txt";
    DrivenApp app(corvane::testing::binDir() / "corvane-app", home.path(), corvane::driving::offscreen(errors));
    test::LastWordsOnFailure words(app);
    // The self-test's 15 s limit has tests of its own on a manual clock; here
    // a loaded machine's slow start of the server must not decide the row.
    ASSERT_EQ(app.ask("hold-time-limits"), "ok");
    // No tray offscreen: the panel is an ordinary window, shown at launch,
    // and its checks find both permissions on the store.
    ASSERT_TRUE(app.waitForText(
        "panel.window", [](const std::string& t) { return t == "2 of 2 permissions"; }, 120s))
        << "the checks never granted both permissions";
    // Granted, the Setup section has closed itself; the click opens it.
    ASSERT_EQ(app.clickWhenInSight("section.Setup.header", 30s), "ok");
    ASSERT_TRUE(app.waitForText(
        "panel.window", [](const std::string& t) { return t == "Test it"; }, 30s));
    ASSERT_EQ(app.clickWhenInSight("test.button", 30s), "ok");
    const auto shown = app.waitForText(
        "panel.window", [](const std::string& t) { return t.rfind("Corvane can read your mail (", 0) == 0; }, 60s);
    if (!shown) {
        std::string seen;
        for (const auto& t : app.texts("panel.window")) seen += "\n  " + t;
        FAIL() << "the test row never passed; the panel shows:" << seen;
    }
    EXPECT_EQ(*shown, passed);

    const auto ending = app.quit(60s);
    EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    EXPECT_TRUE(test::appLeftNoProcess()) << "processes of the app left behind";

    expectNoQmlComplaint(errors);
}

}  // namespace PanelEndToEndTest_cpp
}  // namespace

// The first launch on a desktop with a tray, on a real X server: the welcome
// window is open when the person clicks the icon, and the panel opens beside
// it with its sections in place, stays open, closes, and opens again. The
// person clicks either at once or after reading the welcome window, while the
// checks it started ran: then the panel's first showing lays out views that
// were built ahead and took in the checks' results while hidden.
namespace {
namespace PanelEndToEndTest_cpp {

void firstClicksOnADesktop(const fs::path& home, bool afterTheChecks, bool closesTheWelcome = false) {
    std::string missing;
    auto desktop = test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    const fs::path errors = home / "app-errors.txt";
    auto options = corvane::driving::onDisplay(desktop->display(), errors);
    // On X, Qt's D-Bus connection leaves libdbus's read buffer to the exit.
    options.environment.push_back("LSAN_OPTIONS=suppressions=" +
                                  (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string());
    DrivenApp app(corvane::testing::binDir() / "corvane-app", home, options);
    // The whole trace of the windows' moves on the desktop, from the launch.
    test::LastWordsOnFailure words(app, 2000);
    auto idle = [&] { return app.ask("busy") == "busy no"; };
    try {
        ASSERT_TRUE(app.waitForText(
            "welcome.window", [](const std::string& t) { return t == "Welcome to Corvane"; }, 120s))
            << "the welcome window never showed";
        if (afterTheChecks) {
            ASSERT_TRUE(corvane::testing::eventually("the welcome's checks to end", idle, 120s));
        }
        if (closesTheWelcome) {
            // The person reads the welcome window and closes it, then clicks
            // the icon: the welcome window comes back beside the panel (the
            // first run is not over), without the focus, which the panel
            // keeps: a welcome window that took it would close the panel.
            ASSERT_TRUE(corvane::testing::eventually(
                "the welcome window to have the focus", [&] { return app.ask("active") == "active welcome.window"; },
                60s));
            ASSERT_TRUE(desktop->quietly({"xdotool", "key", "ctrl+w"}));
            ASSERT_TRUE(corvane::testing::eventually(
                "the welcome window to close", [&] { return app.texts("welcome.window").empty(); }, 60s));
            // A click on the icon in the tray, as the person's, at once: Qt's
            // notice that the closed window lost the focus may still be on
            // its way as the panel opens, and must not close it.
            std::string tray;
            ASSERT_TRUE(corvane::testing::eventually(
                "the tray icon", [&] { return (tray = app.ask("tray")) != "tray none"; }, 60s));
            int x = 0, y = 0, w = 0, h = 0;
            ASSERT_EQ(std::sscanf(tray.c_str(), "tray %d %d %d %d", &x, &y, &w, &h), 4) << tray;
            ASSERT_TRUE(desktop->quietly(
                {"xdotool", "mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "1"}));
            EXPECT_TRUE(app.waitForText(
                "welcome.window", [](const std::string& t) { return t == "Welcome to Corvane"; }, 60s))
                << "the welcome window comes back beside the panel";
            EXPECT_TRUE(app.waitForText(
                "panel.window", [](const std::string& t) { return t == "Setup"; }, 60s));
            // Qt may be told of the window system's focus after the panel
            // shows its rows: the focus is the panel's once it is told.
            std::string active;
            EXPECT_TRUE(corvane::testing::eventually(
                "the panel to have the focus", [&] { return (active = app.ask("active")) == "active panel.window"; },
                60s))
                << "the panel keeps the focus; the app said \"" << active << "\"";
            // The window manager may hand the focus to the welcome window at
            // any moment (here it is asked to): the keyboard stays in the
            // panel. Openbox takes the requests in order, so once the
            // desktops' count it was asked for next is set, it has answered.
            ASSERT_TRUE(desktop->quietly({"xdotool", "search", "--name", "^Welcome to Corvane$", "windowactivate"}));
            ASSERT_TRUE(desktop->quietly({"xdotool", "set_num_desktops", "3"}));
            ASSERT_TRUE(corvane::testing::eventually(
                "the window manager to take the requests",
                [&] {
                    return desktop->quietly({"sh", "-c", "[ \"$(xdotool get_num_desktops)\" = 3 ]"});
                },
                60s));
            EXPECT_TRUE(desktop->quietly({"sh", "-c", "[ \"$(xdotool getwindowfocus getwindowname)\" = Corvane ]"}))
                << "the keyboard left the panel";
            EXPECT_EQ(app.ask("active"), "active panel.window") << "the panel keeps the focus";
            ASSERT_EQ(app.ask("toggle"), "hidden") << "the panel closed by itself";
        }
        for (int open = 0; open < (closesTheWelcome ? 0 : 3); ++open) {
            // The person meets the welcome window in front, with the focus,
            // at launch and again once the panel has closed.
            std::string active;
            ASSERT_TRUE(corvane::testing::eventually(
                "the welcome window to have the focus",
                [&] {
                    active = app.ask("active");
                    return active == "active welcome.window";
                },
                60s))
                << "before click " << open + 1 << " the app said \"" << active << "\"";
            const std::string shown = app.ask("toggle");
            ASSERT_EQ(shown.rfind("shown ", 0), 0u) << "click " << open + 1 << ": " << shown;
            EXPECT_TRUE(app.waitForText(
                "panel.window", [](const std::string& t) { return t == "Triage Inbox"; }, 60s))
                << "click " << open + 1 << ": the panel shows no Mail section";
            ASSERT_EQ(app.ask("toggle"), "hidden") << "click " << open + 1 << ": the panel closed by itself";
        }
        EXPECT_TRUE(corvane::driving::contains(app.texts("welcome.window"), "Welcome to Corvane"))
            << "the welcome window stays open";
        // The person quits once the checks the last opening started are done.
        ASSERT_TRUE(corvane::testing::eventually("the app's checks to end", idle, 120s));
        const auto ending = app.quit(60s);
        EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    } catch (const corvane::driving::DriveError& e) {
        FAIL() << e.what();
    }
    // The desktop ends first: its server and tray are this process's
    // children too.
    desktop.reset();
    EXPECT_TRUE(test::appLeftNoProcess()) << "processes of the app left behind";
    expectNoQmlComplaint(errors);
}

TEST_F(PanelEndToEnd, OnADesktopAClickAtOnceOpensThePanelBesideTheWelcome) {
    firstClicksOnADesktop(home.path(), false);
}

TEST_F(PanelEndToEnd, OnADesktopAClickAfterTheWelcomesChecksOpensThePanelBesideIt) {
    firstClicksOnADesktop(home.path(), true);
}

TEST_F(PanelEndToEnd, OnADesktopAClickAfterTheWelcomeClosedBringsItBackBesideThePanelWhichKeepsTheFocus) {
    // No mail store: the checks grant nothing, and the first run goes on.
    fs::remove_all(home.path() / "Library/Mail");
    firstClicksOnADesktop(home.path(), true, true);
}

// A first run on a desktop with a tray, the person clicking the icon as soon
// as it shows. The click opened nothing, now and then, in two ways. The
// app's first word on where its icon is was Qt's (0, 0) until Qt had heard
// from the tray, while the icon showed in the tray's corner: a click there
// found nothing. And the welcome window shown at launch asked the window
// manager for the focus, which the window manager may grant only after the
// click opened the panel: the welcome window took it then, and the panel,
// which closes when it loses the focus, closed at once.
namespace {
namespace PanelEndToEndTest_cpp {

TEST_F(PanelEndToEnd, OnAFirstRunAClickOnTheIconAsSoonAsItShowsOpensThePanelWhichKeepsTheFocus) {
    std::string missing;
    auto desktop = test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    const fs::path errors = home.path() / "app-errors.txt";
    auto options = corvane::driving::onDisplay(desktop->display(), errors);
    options.environment.push_back("LSAN_OPTIONS=suppressions=" +
                                  (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string());
    DrivenApp app(corvane::testing::binDir() / "corvane-app", home.path(), options);
    test::LastWordsOnFailure words(app, 2000);
    try {
        // Asked from the launch on, the app's first place for its icon is
        // where the icon shows.
        std::string said, shown;
        ASSERT_TRUE(corvane::testing::eventually(
            "a place for the icon", [&] { return (said = app.ask("tray")) != "tray none"; }, 120s));
        ASSERT_TRUE(corvane::testing::eventually(
            "the icon to show",
            [&] {
                const auto icons = corvane::app::test::trayIconsOnX(desktop->display());
                shown = icons.empty() ? std::string() : icons.front();
                return !icons.empty();
            },
            60s));
        EXPECT_EQ(said, shown) << "the app's first place for its icon is not where it shows";
        // The person's click there, at once.
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(said.c_str(), "tray %d %d %d %d", &x, &y, &w, &h), 4) << said;
        ASSERT_TRUE(desktop->quietly(
            {"xdotool", "mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "1"}));
        EXPECT_TRUE(app.waitForText(
            "panel.window", [](const std::string& t) { return t == "Setup"; }, 60s))
            << "the click opened no panel";
        std::string active;
        EXPECT_TRUE(corvane::testing::eventually(
            "the panel to have the focus", [&] { return (active = app.ask("active")) == "active panel.window"; }, 60s))
            << "the app said \"" << active << "\"";
        ASSERT_EQ(app.ask("toggle"), "hidden") << "the panel closed by itself";

        // The window manager answers late: the click (the tray's, through
        // the driver: a real one waits on the held window manager) shows the
        // panel, which the window manager puts on the screen only after it
        // granted the welcome window a request for the focus made before, as
        // it may grant the one made at launch.
        ASSERT_TRUE(corvane::testing::eventually(
            "the welcome window to have the focus", [&] { return app.ask("active") == "active welcome.window"; }, 60s));
        desktop->holdWindowManager(true);
        app.send("toggle");
        EXPECT_TRUE(app.waitForText(
            "panel.window", [](const std::string& t) { return t == "Setup"; }, 60s));
        ASSERT_TRUE(desktop->quietly({"xdotool", "search", "--name", "^Welcome to Corvane$", "windowactivate"}));
        desktop->holdWindowManager(false);
        // Openbox takes the requests in order, so once the desktops' count
        // asked for next is set, it has answered them all.
        ASSERT_TRUE(desktop->quietly({"xdotool", "set_num_desktops", "3"}));
        ASSERT_TRUE(corvane::testing::eventually(
            "the window manager to take the requests",
            [&] {
                return desktop->quietly({"sh", "-c", "[ \"$(xdotool get_num_desktops)\" = 3 ]"});
            },
            60s));
        const auto opened = app.line(60s);
        EXPECT_EQ(opened.value_or("no answer").rfind("shown ", 0), 0u) << opened.value_or("no answer to the click");
        EXPECT_TRUE(desktop->quietly({"sh", "-c", "[ \"$(xdotool getwindowfocus getwindowname)\" = Corvane ]"}))
            << "the keyboard left the panel";
        EXPECT_TRUE(corvane::testing::eventually(
            "the panel to have the focus", [&] { return (active = app.ask("active")) == "active panel.window"; }, 60s))
            << "the app said \"" << active << "\"";
        EXPECT_TRUE(corvane::driving::contains(app.texts("welcome.window"), "Welcome to Corvane"))
            << "the welcome window stays open beside the panel";
        EXPECT_EQ(app.ask("toggle"), "hidden") << "the panel closed by itself";
        ASSERT_TRUE(corvane::testing::eventually(
            "the app's checks to end", [&] { return app.ask("busy") == "busy no"; }, 120s));
        const auto ending = app.quit(60s);
        EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    } catch (const corvane::driving::DriveError& e) {
        FAIL() << e.what();
    }
    desktop.reset();
    EXPECT_TRUE(test::appLeftNoProcess()) << "processes of the app left behind";
    expectNoQmlComplaint(errors);
}

}  // namespace PanelEndToEndTest_cpp
}  // namespace

// Mail that never answers: the script of the panel's checks waits on it when
// the person quits. The script ends as a cancelled request ends, and the app
// with it, in a few seconds rather than at the script's time-out (30 s); no
// script is left running.
TEST_F(PanelEndToEnd, QuittingWhileAMailScriptWaitsEndsTheScriptAndTheAppInAFewSeconds) {
    const fs::path mailData = home.path() / "Library/Mail/V10/MailData";
    corvane::testing::writeFile(mailData / "Mail.standin.json", R"({"hangs": true})");
    DrivenApp app(corvane::testing::binDir() / "corvane-app", home.path());
    test::LastWordsOnFailure words(app);
    // The script starts with the launch's checks: as long as the launch takes
    // (the other launches here are given the same).
    ASSERT_TRUE(corvane::testing::eventually(
        "a script waiting on Mail", [&] { return fs::exists(mailData / "Mail.standin.hanging"); }, 120s));

    const auto ending = app.quit(10s);
    EXPECT_TRUE(ending.clean()) << "after the quit the app " << ending.describe();
    EXPECT_TRUE(test::appLeftNoProcess()) << "processes of the app left behind";
}

}  // namespace PanelEndToEndTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The Mail section over the live services

namespace {

namespace ts = corvane::testing;

namespace PanelEndToEndTest_cpp {

// One SQLite statement on the store's Envelope Index, read as text columns.
std::vector<std::vector<std::string>> query(const fs::path& database, const std::string& sql, bool write = false) {
    sqlite3* db = nullptr;
    std::vector<std::vector<std::string>> rows;
    if (sqlite3_open_v2(database.c_str(), &db, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << database;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    } else {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                row.emplace_back(text ? std::string(text, size_t(sqlite3_column_bytes(st, i))) : std::string());
            }
            rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

class PanelMail : public ::testing::Test {
protected:
    // One store for the suite, in a home of its own: the live services find
    // the store and the settings below HOME.
    static void SetUpTestSuite() {
        const char* h = std::getenv("HOME");
        previousHome_ = new std::string(h ? h : "");
        home_ = new ts::TempDir;
        ::setenv("HOME", home_->path().c_str(), 1);
        samplestore::GeneratorOptions options;
        options.home = home_->path();
        options.messages = 600;
        options.seed = 11;
        options.now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        options.fileFraction = 1.0;
        samplestore::generate(options);
    }
    static void TearDownTestSuite() {
        ::setenv("HOME", previousHome_->c_str(), 1);
        delete home_;
        delete previousHome_;
    }

    void SetUp() override {
        // The stand-in, behind a shim that notes each script it ran and its
        // answer (script, then answer, each ended by a record separator). It
        // has no desktop: an opened message has nowhere to show.
        const fs::path runner = shim.path() / "osascript";
        ts::writeFile(runner,
                      "#!/bin/sh\n"
                      "unset DISPLAY WAYLAND_DISPLAY\n"
                      "out=$(\"" +
                          (ts::binDir() / "osascript-standin").string() +
                          "\" \"$@\")\n"
                          "status=$?\n"
                          "printf '%s\\036%s\\036' \"$2\" \"$out\" >> \"" +
                          scriptLog().string() +
                          "\"\n"
                          "printf '%s\\n' \"$out\"\n"
                          "exit $status\n");
        fs::permissions(runner, fs::perms::owner_all);
        platform::setScriptRunnerPath(runner.string());

        AppModel::Environment env;
        env.services = std::make_shared<LiveAppServices>();
        env.scheduler = makeQtScheduler();
        env.defaults = std::make_shared<test::MemoryUserDefaults>();
        env.workspace = std::make_shared<test::RecordingWorkspace>();
        env.launcher = std::make_shared<test::RecordingLauncher>();
        env.log = log;
        env.helper = ts::binDir() / "corvane-mcp";
        env.bundle = shim.path() / "Corvane.app";
        env.terminate = [] {};
        model = std::make_unique<AppModel>(env);
        QObject::connect(model.get(), &AppModel::lastMessageChanged, model.get(),
                         [this] { messages.push_back(model->lastMessage().value_or("")); });
        state.follow(*model);
        panel = std::make_unique<StatusPanelModel>(
            state, app, std::make_shared<NoUpdater>(), env.scheduler,
            std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{}));
        sections = MailSectionsModel::attach(*panel, *model, app, nullptr);

        // The panel's first refresh finds both permissions on the store and
        // loads the digest.
        auto refreshed = model->refresh();
        ASSERT_TRUE(ts::pumpUntil(
            "the refresh's end", [&] { return refreshed.isReady(); }, 180s));
        ASSERT_TRUE(model->fullDiskAccess().isOK()) << model->fullDiskAccess().text;
        ASSERT_TRUE(model->mailAutomation().isOK()) << model->mailAutomation().text;
        ASSERT_TRUE(model->digest()) << model->lastMessage().value_or("no digest and no message");
        messages.clear();
    }

    void TearDown() override {
        panel.reset();
        model.reset();
        platform::setScriptRunnerPath("");
    }

    static fs::path mailRoot() { return home_->path() / "Library/Mail/V10"; }
    static fs::path envelopeIndex() { return mailRoot() / "MailData/Envelope Index"; }
    fs::path scriptLog() const { return shim.path() / "scripts.log"; }

    // The scripts the stand-in ran, each with its answer.
    std::vector<std::pair<std::string, std::string>> scriptsRun() const {
        std::vector<std::pair<std::string, std::string>> out;
        if (!fs::exists(scriptLog())) return out;
        const std::string log = ts::readFile(scriptLog());
        size_t at = 0;
        while (at < log.size()) {
            const size_t scriptEnd = log.find('\036', at);
            const size_t answerEnd = scriptEnd == std::string::npos ? scriptEnd : log.find('\036', scriptEnd + 1);
            if (answerEnd == std::string::npos) break;
            out.emplace_back(log.substr(at, scriptEnd - at), log.substr(scriptEnd + 1, answerEnd - scriptEnd - 1));
            at = answerEnd + 1;
        }
        return out;
    }

    std::string primaryAddress(const std::string& accountID) const {
        for (const auto& account : model->accounts())
            if (account.id == accountID) return account.primaryAddress();
        ADD_FAILURE() << "no account " << accountID;
        return {};
    }

    static std::string* previousHome_;
    static ts::TempDir* home_;

    ts::TempDir shim;
    std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
    std::vector<std::string> messages;  // every lastMessage, in order
    std::unique_ptr<AppModel> model;
    AppState state;
    test::RecordingAppActions app;
    std::unique_ptr<StatusPanelModel> panel;
    MailSectionsModel* sections = nullptr;  // the panel's child
};

std::string* PanelMail::previousHome_ = nullptr;
ts::TempDir* PanelMail::home_ = nullptr;

// Gives one message's file a List-Unsubscribe header of that value in place of
// its own (or as its first header when it has none), keeping the file's frame
// (its first line counts the message's bytes).
void setUnsubscribeHeader(const fs::path& mailRoot, int64_t id, const std::string& value) {
    const std::string name = std::to_string(id) + ".";
    for (const auto& entry : fs::recursive_directory_iterator(mailRoot)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(name, 0) != 0 || entry.path().extension() != ".emlx") continue;
        const std::string bytes = ts::readFile(entry.path());
        const size_t lineEnd = bytes.find('\n');
        ASSERT_NE(lineEnd, std::string::npos);
        const size_t length = std::stoul(bytes.substr(0, lineEnd));
        std::string message = bytes.substr(lineEnd + 1, length);
        const std::string rest = bytes.substr(lineEnd + 1 + length);
        const size_t header = message.find("\nList-Unsubscribe:");
        if (header == std::string::npos) {
            message.insert(0, "List-Unsubscribe: " + value + "\n");
        } else {
            size_t end = message.find('\n', header + 1);
            while (end + 1 < message.size() && (message[end + 1] == ' ' || message[end + 1] == '\t'))
                end = message.find('\n', end + 1);
            message.replace(header, end - header, "\nList-Unsubscribe: " + value);
        }
        ts::writeFile(entry.path(), std::to_string(message.size()) + "\n" + message + rest);
        return;
    }
    FAIL() << "no file holds message " << id;
}

TEST_F(PanelMail, TheUnsubscribeRunSendsAnEmptyMessageThroughTheDialogAsItsControlFileAnswers) {
    // Two senders (each may be listed once per account that received its
    // mail): the first whose samples offer a mailto opt-out with a subject, as
    // generated, and another whose samples are given one without a subject.
    const auto settings = home_->path() / "Library/Application Support/Corvane/config.json";
    Mailbox store(Config::load(settings, std::chrono::system_clock::now()), settings,
                  MailIndex::Location::forHome(home_->path()));
    const std::vector<BulkSender> senders = model->bulkSenders();
    auto rowsOf = [&](const std::string& address) {
        std::vector<size_t> rows;
        for (size_t i = 0; i < senders.size(); ++i)
            if (senders[i].address == address) rows.push_back(i);
        return rows;
    };
    std::map<size_t, UnsubscribeTarget> targets;  // by row
    std::string withSubject, without;
    for (const auto& sender : senders) {
        if (!withSubject.empty()) break;
        bool all = true;
        for (size_t row : rowsOf(sender.address)) {
            targets[row] = store.unsubscribeTarget(senders[row].accountID, senders[row].sampleMessageID);
            all = all && targets[row].kind == UnsubscribeTarget::Kind::mailto && targets[row].subject == "unsubscribe";
        }
        if (all) withSubject = sender.address;
    }
    ASSERT_FALSE(withSubject.empty()) << "no mailto sender among " << senders.size();
    for (const auto& sender : senders)
        if (without.empty() && sender.address != withSubject) without = sender.address;
    ASSERT_FALSE(without.empty()) << "too few senders: " << senders.size();
    for (size_t row : rowsOf(without)) {
        setUnsubscribeHeader(mailRoot(), senders[row].sampleMessageID, "<mailto:leave@lists.example>");
        targets[row] = store.unsubscribeTarget(senders[row].accountID, senders[row].sampleMessageID);
        ASSERT_EQ(targets[row], UnsubscribeTarget::mailto("leave@lists.example"));
    }

    // The bulk-senders row opens the sheet.
    DigestViewModel& digest = *sections->digest();
    ASSERT_TRUE(digest.bulkRow());
    digest.showBulkSenders();
    UnsubscribeSheetModel* sheet = sections->sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->rows()->rows().size(), senders.size());

    // What Mail wrote since a given row: the account and whether it went to
    // a sent or a drafts mailbox, then from, to, subject and body.
    auto written = [](const std::string& after) {
        std::vector<std::string> out;
        for (const auto& row : query(envelopeIndex(),
                                     "select mb.url, a.address, "
                                     "(select t.address from recipients r join addresses t on t.ROWID = r.address "
                                     "where r.message = m.ROWID), s.subject, su.summary "
                                     "from messages m join mailboxes mb on mb.ROWID = m.mailbox "
                                     "join subjects s on s.ROWID = m.subject join addresses a on a.ROWID = m.sender "
                                     "left join summaries su on su.ROWID = m.summary where m.ROWID > " +
                                         after + " order by m.ROWID")) {
            const std::string& url = row[0];
            const size_t account = url.rfind("imap://", 0) == 0 ? 7 : url.size();
            const std::string box = url.find("Drafts") != std::string::npos ? " draft"
                                    : url.find("Sent") != std::string::npos ? " sent"
                                                                            : " in " + url;
            out.push_back(url.substr(account, url.find('/', account) - account) + box + "|" + row[1] + "|" + row[2] +
                          "|" + row[3] + "|" + row[4]);
        }
        return out;
    };
    auto lastRow = [] { return query(envelopeIndex(), "select coalesce(max(ROWID), 0) from messages")[0][0]; };
    // The message each row of an address makes: from the account that
    // received the mail, to the opt-out's address, the link's subject or
    // "Unsubscribe", and no body.
    auto message = [&](size_t row) {
        const std::string subject = senders[row].address == withSubject ? "unsubscribe" : "Unsubscribe";
        return std::make_tuple(primaryAddress(senders[row].accountID), targets[row].address, subject);
    };

    const fs::path control = mailRoot() / "MailData/Dialog.standin.json";
    const fs::path shown = mailRoot() / "MailData/Dialog.standin.shown.json";
    struct Run {
        const char* name;
        std::string answer;  // the control file's answer
        std::set<std::string> ticked;
        const char* result;
        const char* box;  // where Mail keeps what it wrote; none: nothing written
    };
    const Run runs[] = {
        {"sent", "Send", {withSubject, without}, "Unsubscribe email handled.", " sent"},
        {"saved as a draft", "Save as draft", {without}, "Unsubscribe email handled.", " draft"},
        {"cancel button", "Cancel", {withSubject}, "Cancelled.", nullptr},
        {"the dialog gives up", "giveup", {withSubject}, "Cancelled.", nullptr},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        ts::writeFile(control, json::write(json::Json{{"answer", run.answer}}));
        fs::remove(shown);
        // Every row of the addresses, whichever account received it.
        std::set<SenderKey> ticked;
        for (size_t row = 0; row < senders.size(); ++row) {
            const bool wanted = run.ticked.count(senders[row].address) > 0;
            if (wanted) ticked.insert(SenderKey::of(senders[row]));
            if (sheet->checked().count(SenderKey::of(senders[row])) != size_t(wanted)) sheet->toggle(int(row));
        }
        ASSERT_EQ(sheet->checked(), ticked);
        ASSERT_TRUE(sheet->canStop());
        const std::string before = lastRow();

        sheet->stop();
        EXPECT_TRUE(sheet->working());
        ASSERT_TRUE(ts::pumpUntil(
            "the unsubscribe run's end", [&] { return !sheet->working(); }, 180s));

        // Every row of a ticked address was handled in list order, each from
        // its own account.
        std::vector<std::string> expected;
        size_t lastTicked = 0;
        for (size_t row = 0; row < senders.size(); ++row) {
            if (!run.ticked.count(senders[row].address)) continue;
            EXPECT_EQ(sheet->rows()->rows()[row].result.toStdString(), run.result) << row;
            const auto [from, to, subject] = message(row);
            if (run.box)
                expected.push_back(senders[row].accountID + run.box + "|" + from + "|" + to + "|" + subject + "|");
            lastTicked = row;
        }
        EXPECT_EQ(written(before), expected);
        // The person saw the run's last message as it goes out.
        const auto [from, to, subject] = message(lastTicked);
        ASSERT_TRUE(fs::exists(shown)) << "no dialog was shown";
        const auto dialog = json::parse(ts::readFile(shown));
        EXPECT_EQ(dialog->value("text", ""), "From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\n\n");
        // Its title names what goes out: no reply, but an unsubscribe email.
        EXPECT_EQ(dialog->value("title", ""), "Corvane: send this unsubscribe email?");
    }
    EXPECT_EQ(messages, std::vector<std::string>{}) << "no run failed";
}

// With no desktop, a row's message is found and the message line says it
// cannot be shown here; a message gone from the store refreshes the list.
TEST_F(PanelMail, ADigestRowOpensItsMessageInMailAndAGoneOneRefreshesTheList) {
    const std::vector<ThreadItem> rows = model->digest()->waitingOnYou;
    ASSERT_GE(rows.size(), 2u) << "the store leaves too little waiting on the person";
    DigestViewModel& digest = *sections->digest();

    digest.openThread(0, 0);
    const std::string opened = MailScripting::script::reveal(rows[0].accountID, rows[0].messageID);
    ASSERT_TRUE(ts::eventually(
        "Mail to be asked to open the first row's message",
        [&] {
            for (const auto& [script, answer] : scriptsRun())
                if (script == opened) return true;
            return false;
        },
        60s));
    for (const auto& [script, answer] : scriptsRun()) {
        if (script == opened) {
            EXPECT_EQ(answer, "not shown");
        }
    }
    const std::string notShown = "The message cannot be shown here: there is no desktop to show it on.";
    ASSERT_TRUE(ts::pumpUntil(
        "the message line to say the message cannot be shown", [&] { return model->lastMessage() == notShown; }, 60s))
        << model->lastMessage().value_or("");

    // The second row's message leaves the store before its row is clicked:
    // Mail cannot find it, and the list is read again without it.
    query(envelopeIndex(), "delete from messages where ROWID = " + std::to_string(rows[1].messageID), true);
    digest.openThread(0, 1);
    const std::string gone = "That message is no longer in Mail. Refreshed the list.";
    ASSERT_TRUE(ts::pumpUntil(
        "the message line to say the message is gone", [&] { return model->lastMessage() == gone; }, 60s))
        << model->lastMessage().value_or("");
    ASSERT_TRUE(ts::pumpUntil(
        "a refreshed list without the gone message",
        [&] {
            if (model->busy() || model->digestLoading()) return false;
            const auto& now = model->digest()->waitingOnYou;
            return std::none_of(now.begin(), now.end(),
                                [&](const ThreadItem& item) { return item.messageID == rows[1].messageID; });
        },
        180s));
    EXPECT_EQ(messages, (std::vector<std::string>{notShown, gone}));
    EXPECT_EQ(log->lines, std::vector<std::string>{"notice: open failed: message no longer in Mail, refreshing"});
}

}  // namespace PanelEndToEndTest_cpp
}  // namespace
