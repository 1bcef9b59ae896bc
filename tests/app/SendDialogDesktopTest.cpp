// The send dialog on a Linux desktop: with no control file to answer it, the
// Mail stand-in shows the dialog on a real X server (with a window manager),
// and what the person does there is the answer the system gets; left alone,
// it gives up after the script's seconds, and it goes as soon as whoever
// asked for it is gone. Where no desktop can show it, nobody is asked: the
// script fails at once, as System Events does with nobody to interact with.
//
// And the dialog the panel's unsubscribe sheet asks for, with the app in the
// tray: its title names the unsubscribe email, and the panel stays open under
// it, with the sheet, and has the keyboard back once it is answered.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Approval.hpp"
#include "Config.hpp"
#include "DrivenApp.hpp"
#include "DrivenAppChecks.hpp"
#include "MailIndex.hpp"
#include "MailScripting.hpp"
#include "Mailbox.hpp"
#include "Process.hpp"
#include "System/UserDefaults.hpp"
#include "TestDesktop.hpp"
#include "TestSupport.hpp"
#include "VirtualDesktop.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using namespace std::chrono_literals;

extern char** environ;

namespace {
namespace SendDialogDesktopTest_cpp {

const char* const title = "Corvane: send this reply?";

std::string sendScript() {
    return Approval::script(
        Approval::dialog(OutgoingMail("me@example.org", "kenji@example.com", "Re: Minutes", "Thanks, see you then.")));
}

// The environment the stand-in gets: the home, and the display (none: no
// display), with the Qt platform named when one is.
std::map<std::string, std::optional<std::string>> standinEnvironment(const fs::path& home,
                                                                     const std::optional<std::string>& display,
                                                                     const std::optional<std::string>& platform) {
    return {
        {"HOME", home.string()},
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", platform},
        // On X, Qt's D-Bus connection leaves libdbus's read buffer to the exit.
        {"LSAN_OPTIONS", "suppressions=" + (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string()},
    };
}

// Runs the stand-in on the display (none: no display) with the send dialog's
// script, as Mail scripting runs it.
Process::Result runStandin(const fs::path& home, const std::optional<std::string>& display,
                           const std::optional<std::string>& platform = std::nullopt) {
    Process::Options options;
    options.timeout = Seconds(120);
    options.environment = standinEnvironment(home, display, platform);
    return Process::run((corvane::testing::binDir() / "osascript-standin").string(), {"-e", sendScript()}, options);
}

// An X display nobody can reach for as long as this lives: its socket in the
// abstract namespace is bound here and never listened on, so no X server can
// take that number, and no socket file of that number lies in the X folder.
class UnreachableDisplay {
public:
    UnreachableDisplay() {
        for (int number = 1000; number < 2000 && fd_ < 0; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            if (fs::exists(path)) continue;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, path.data(), path.size());  // sun_path[0] == 0: abstract
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
                fd_ = fd;
                name_ = ":" + std::to_string(number);
            } else {
                ::close(fd);
            }
        }
    }
    ~UnreachableDisplay() {
        if (fd_ >= 0) ::close(fd_);
    }
    UnreachableDisplay(const UnreachableDisplay&) = delete;
    UnreachableDisplay& operator=(const UnreachableDisplay&) = delete;
    // Empty when no number was free.
    const std::string& name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
};

// Whether no window of the dialog's title is on the desktop, within 30 s. A
// dialog that has answered leaves with its program, but the X server may take
// its window down only after the next dialog's search has begun, and a search
// that finds the old window waits on it in vain.
bool noDialogLeft(const driving::VirtualDesktop& desktop) {
    return corvane::testing::eventually(
        "the last dialog to leave the desktop",
        [&] {
            return !desktop.quietly({"xdotool", "search", "--onlyvisible", "--name", title});
        },
        30s);
}

// A program started on the display with its standard output on a pipe, the
// reading end of which the caller holds (and closes): as a requester starts
// the stand-in, and the stand-in its dialog.
struct Started {
    pid_t pid = -1;
    int output = -1;
};

Started startReadingOutput(const std::string& program, const std::vector<std::string>& arguments, const fs::path& home,
                           const std::string& display) {
    Started started;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return started;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& [name, value] : standinEnvironment(home, display, std::nullopt)) {
        const std::string prefix = name + "=";
        std::erase_if(env, [&prefix](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
        if (value) env.push_back(prefix + *value);
    }
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&started.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return Started{};
    }
    started.output = out[0];
    return started;
}

// Whether the dialog's window shows on the desktop within a minute.
bool dialogShows(const driving::VirtualDesktop& desktop) {
    return desktop.quietly(
        {"sh", "-c", std::string("timeout 60 xdotool search --sync --onlyvisible --name '") + title + "' >/dev/null"});
}

TEST(SendDialogOnADesktop, ThePersonsKeysAnswerIt) {
    std::string missing;
    const auto desktop = app::test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    struct Case {
        std::vector<std::string> keys;
        int status;
        const char* output;  // what the script returns, or its error's number
    } cases[] = {
        {{"Return"}, 0, "Save as draft\n"},  // the default button
        {{"Tab", "space"}, 0, "Send\n"},     // from the default button to the next one
        {{"Escape"}, 1, "(-128)"},           // the cancel button
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.front());
        ASSERT_TRUE(noDialogLeft(*desktop)) << "the last case's dialog stayed";
        corvane::testing::TempDir home;
        Process::Result result;
        std::thread standin([&] { result = runStandin(home.path(), desktop->display()); });
        // The keys go to the focused window, apart from the search: a key
        // command chained to the window it found sends its release to a
        // window already gone, and leaves the key held down.
        const bool shown = desktop->quietly({"sh", "-c",
                                             std::string("timeout 60 xdotool search --sync --onlyvisible --name '") +
                                                 title + "' windowactivate --sync %1"});
        std::vector<std::string> press = {"xdotool", "key"};
        for (const auto& key : c.keys) press.push_back(key);
        const bool pressed = shown && desktop->quietly(press);
        standin.join();
        EXPECT_TRUE(shown) << "the dialog never showed";
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, c.status) << result.error;
        EXPECT_NE((c.status == 0 ? result.output : result.error).find(c.output), std::string::npos)
            << result.output << result.error;
    }
}

// Nobody to ask: no display named, one that cannot be reached (with Qt's
// own platform or the one the app's environment names), or a platform that
// draws nowhere. The script fails at once rather than wait three minutes for
// a give-up that would read as the person's cancel.
TEST(SendDialogOnADesktop, WithoutADesktopNobodyIsAskedAtOnce) {
    UnreachableDisplay unreachable;
    ASSERT_FALSE(unreachable.name().empty()) << "no display number free to hold";
    struct Case {
        const char* name;
        std::optional<std::string> display;
        std::optional<std::string> platform;
    } cases[] = {
        {"no display", std::nullopt, std::nullopt},
        {"an unreachable display", unreachable.name(), std::nullopt},
        {"an unreachable display, X named", unreachable.name(), "xcb"},
        {"offscreen", unreachable.name(), "offscreen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::testing::TempDir home;
        const auto result = runStandin(home.path(), c.display, c.platform);
        EXPECT_FALSE(result.timedOut) << "it waited for a give-up";
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(result.error.find("No user interaction allowed. (-1713)"), std::string::npos) << result.error;
    }
}

// Left alone on a desktop, the dialog gives up after the seconds its script
// names.
TEST(SendDialogOnADesktop, LeftAloneItGivesUpAfterTheScriptsSeconds) {
    std::string missing;
    const auto desktop = app::test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    corvane::testing::TempDir home;
    Process::Options options;
    options.timeout = Seconds(120);
    options.environment = standinEnvironment(home.path(), desktop->display(), std::nullopt);
    const std::string dialog =
        R"({"text": "t", "title": "Gives up", "buttons": ["Cancel", "OK"], "defaultButton": "OK",)"
        R"( "cancelButton": "Cancel", "givingUpAfter": 1})";
    const auto result = Process::run((corvane::testing::binDir() / "dialog-standin").string(), {dialog}, options);
    EXPECT_FALSE(result.timedOut);
    // Status 0 with an answer: it was on the desktop (where there is none it
    // ends with 3), and nobody answered.
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.output, "giveup\n");
}

// The dialog stays only while whoever asked for it can hear the answer: when
// the requester goes (its end of the stand-in's output closes), or the
// stand-in itself is killed, the window leaves the desktop at once.
TEST(SendDialogOnADesktop, ItGoesWithWhoeverAskedForIt) {
    std::string missing;
    const auto desktop = app::test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    for (const bool killStandin : {false, true}) {
        SCOPED_TRACE(killStandin ? "the stand-in killed" : "the requester gone");
        corvane::testing::TempDir home;
        const auto started = startReadingOutput((corvane::testing::binDir() / "osascript-standin").string(),
                                                {"-e", sendScript()}, home.path(), desktop->display());
        ASSERT_GE(started.output, 0);
        const pid_t standin = started.pid;
        const bool shown = dialogShows(*desktop);
        EXPECT_TRUE(shown) << "the dialog never showed";
        if (killStandin) {
            ::kill(standin, SIGKILL);
        } else {
            ::close(started.output);
        }
        // Gone from the desktop: no visible window of that title is left.
        EXPECT_TRUE(!shown || corvane::testing::eventually(
                                  "the dialog to leave the desktop",
                                  [&] {
                                      return !desktop->quietly({"xdotool", "search", "--onlyvisible", "--name", title});
                                  },
                                  30s));
        if (!corvane::testing::eventually(
                "the stand-in to end", [&] { return ::waitpid(standin, nullptr, WNOHANG) == standin; }, 30s)) {
            ::kill(-standin, SIGKILL);
            ::kill(standin, SIGKILL);
            ::waitpid(standin, nullptr, 0);
        }
        if (killStandin) ::close(started.output);
    }
}

// The dialog program on its own: when whoever reads its answer goes while it
// is open, it leaves the desktop and ends with a status of its own (4), not
// with that of a dialog the person answered (0).
TEST(SendDialogOnADesktop, LeftByItsReaderTheDialogEndsWithItsOwnStatus) {
    std::string missing;
    const auto desktop = app::test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    corvane::testing::TempDir home;
    const std::string dialog =
        std::string(R"({"text": "t", "title": ")") + title +
        R"(", "buttons": ["Cancel", "Send"], "defaultButton": "Send", "cancelButton": "Cancel"})";
    const auto started = startReadingOutput((corvane::testing::binDir() / "dialog-standin").string(), {dialog},
                                            home.path(), desktop->display());
    ASSERT_GE(started.output, 0);
    const bool shown = dialogShows(*desktop);
    EXPECT_TRUE(shown) << "the dialog never showed";
    ::close(started.output);
    int status = -1;
    if (!corvane::testing::eventually(
            "the dialog to end", [&] { return ::waitpid(started.pid, &status, WNOHANG) == started.pid; }, 30s)) {
        ::kill(started.pid, SIGKILL);
        ::waitpid(started.pid, nullptr, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_TRUE(noDialogLeft(*desktop));
}

class SendDialogFromThePanel : public corvane::app::test::SampleHomeTest {};

TEST_F(SendDialogFromThePanel, ThePanelStaysUnderTheUnsubscribeDialogWhoseTitleNamesIt) {
    std::string missing;
    const auto desktop = app::test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    // The panel's sheet lists the senders as the mailbox does; the first
    // whose opt-out is an email is the one ticked.
    const fs::path settings = home.path() / "Library/Application Support/Corvane/config.json";
    std::optional<size_t> row;
    {
        Mailbox store(Config::load(settings, std::chrono::system_clock::now()), settings,
                      MailIndex::Location::forHome(home.path()));
        const auto senders = store.bulkSenders(30, 50);
        for (size_t i = 0; i < senders.size() && !row; ++i)
            if (store.unsubscribeTarget(senders[i].accountID, senders[i].sampleMessageID).kind ==
                UnsubscribeTarget::Kind::mailto)
                row = i;
    }
    ASSERT_TRUE(row) << "no sender opts out by email";
    const std::string unsubscribeTitle = "Corvane: send this unsubscribe email?";
    // The first run's welcome window dismissed: the panel is what shows.
    const fs::path preferences = home.path() / "Library/Preferences/io.ondrelworks.corvane.json";
    fs::create_directories(preferences.parent_path());
    corvane::testing::writeFile(preferences,
                                std::string("{\"") + corvane::app::defaultsKeys::welcomeDismissed + "\": true}");

    const fs::path errors = home.path() / "app-errors.txt";
    auto options = driving::onDisplay(desktop->display(), errors);
    options.environment.push_back("LSAN_OPTIONS=suppressions=" +
                                  (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string());
    try {
        driving::DrivenApp app(corvane::testing::binDir() / "corvane-app", home.path(), options);
        corvane::app::test::LastWordsOnFailure words(app, 400);
        auto idle = [&] { return app.ask("busy") == "busy no"; };
        auto active = [&](const std::string& window) {
            return corvane::testing::eventually(
                window + " to have the focus", [&] { return app.ask("active") == "active " + window; }, 60s);
        };
        // The person clicks the icon in the tray.
        std::string tray;
        ASSERT_TRUE(corvane::testing::eventually(
            "the tray icon", [&] { return (tray = app.ask("tray")) != "tray none"; }, 120s));
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(tray.c_str(), "tray %d %d %d %d", &x, &y, &w, &h), 4) << tray;
        ASSERT_TRUE(desktop->quietly(
            {"xdotool", "mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "1"}));
        ASSERT_TRUE(app.waitForText(
            "panel.window", [](const std::string& t) { return t == "Waiting on you"; }, 120s));
        ASSERT_TRUE(active("panel.window"));
        ASSERT_TRUE(corvane::testing::eventually("the panel's checks to end", idle, 120s));
        ASSERT_EQ(app.clickWhenInSight("digest.bulkSenders", 60s), "ok");
        ASSERT_TRUE(app.waitForText(
            "panel.window", [](const std::string& t) { return t == "Stop these"; }, 60s));
        ASSERT_EQ(app.clickWhenInSight("unsubscribe.tick." + std::to_string(*row), 60s), "ok");
        ASSERT_EQ(app.clickWhenInSight("unsubscribe.stop", 60s), "ok");

        // The dialog shows, named for what it sends, and takes the keyboard.
        const bool shown = desktop->quietly(
            {"sh", "-c",
             "timeout 60 xdotool search --sync --onlyvisible --name '" + unsubscribeTitle + "' windowactivate --sync"});
        ASSERT_TRUE(shown) << "no dialog titled \"" << unsubscribeTitle << "\" showed";
        ASSERT_TRUE(active("none")) << "the app never heard that the dialog took the focus";
        EXPECT_TRUE(corvane::driving::contains(app.texts("panel.window"), "Stop these"))
            << "the panel closed under the dialog";

        // Escape answers it; the panel has the keyboard back, with the row's result.
        ASSERT_TRUE(desktop->quietly({"xdotool", "key", "Escape"}));
        EXPECT_TRUE(app.waitForText(
            "panel.window", [](const std::string& t) { return t == "Cancelled."; }, 60s))
            << "the panel shows no result of the run";
        EXPECT_TRUE(active("panel.window")) << "the panel did not take the keyboard back";
        EXPECT_EQ(app.ask("toggle"), "hidden");
        ASSERT_TRUE(corvane::testing::eventually("the app's work to end", idle, 120s));
        const auto ending = app.quit(60s);
        EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    } catch (const driving::DriveError& e) {
        FAIL() << e.what();
    }
}

}  // namespace SendDialogDesktopTest_cpp
}  // namespace
