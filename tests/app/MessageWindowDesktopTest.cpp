// Opening a message on a Linux desktop: the Mail stand-in shows the message in
// a read-only window of its own (typing over it changes nothing), on a real X
// server with a window manager, which stays once the script has answered and
// closes with Escape; a message with texts of megabytes opens too, cut. Where
// no desktop can show it, the script says the message was not shown, and the
// panel says so, as it says that the window failed when it did.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppFakes.hpp"
#include "DrivenApp.hpp"
#include "Generator.hpp"
#include "Json.hpp"
#include "MailScripting.hpp"
#include "Process.hpp"
#include "TestDesktop.hpp"
#include "TestSupport.hpp"
#include "VirtualDesktop.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace MessageWindowDesktopTest_cpp {

struct Opened {
    std::string account;
    int64_t id = 0;
};

// A small store with a file for every message, and its first inbox message.
Opened sampleStore(const fs::path& home) {
    samplestore::GeneratorOptions options;
    options.home = home;
    options.messages = 20;
    options.seed = 5;
    options.now = 1'780'000'000;
    options.fileFraction = 1.0;
    samplestore::generate(options);
    sqlite3* db = nullptr;
    Opened opened;
    if (sqlite3_open_v2((home / "Library/Mail/V10/MailData/Envelope Index").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const char* sql =
            "select m.ROWID, mb.url from messages m join mailboxes mb on mb.ROWID = m.mailbox "
            "where mb.url like 'imap://%/INBOX' and m.deleted = 0 order by m.ROWID limit 1";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            opened.id = sqlite3_column_int64(st, 0);
            std::string url = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            url = url.substr(std::string("imap://").size());
            opened.account = url.substr(0, url.find('/'));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return opened;
}

// Runs the stand-in on the display (none: no display) with the script that
// opens the message, as Mail scripting runs it.
Process::Result openMessage(const fs::path& home, const std::optional<std::string>& display, const Opened& opened) {
    Process::Options options;
    options.timeout = Seconds(120);
    options.environment = {
        {"HOME", home.string()},
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt},
    };
    return Process::run((corvane::testing::binDir() / "osascript-standin").string(),
                        {"-e", MailScripting::script::reveal(opened.account, opened.id)}, options);
}

// What a program on the display prints.
Process::Result onDisplay(const std::string& display, const std::vector<std::string>& argv) {
    Process::Options options;
    options.timeout = Seconds(90);
    options.environment = {{"DISPLAY", display}};
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    return Process::run(argv.front(), rest, options);
}

// What the display's clipboard holds once a window has copied to it (the
// keys that copy are still on their way when xdotool returns): empty after
// a bound.
std::string copiedOn(const std::string& display) {
    Process::Options options;
    options.timeout = Seconds(60);
    options.environment = {
        {"DISPLAY", display},
        {"LSAN_OPTIONS", "suppressions=" + (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string()},
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto read = Process::run((corvane::testing::binDir() / "clipboard-text").string(), {}, options);
        EXPECT_EQ(read.status, 0) << read.error;
        if (read.status != 0 || !read.output.empty()) return read.output;
        std::this_thread::sleep_for(200ms);
    }
    return {};
}

TEST(MessageWindowOnADesktop, TheMessageShowsInAWindowThatStaysUntilEscape) {
    std::string missing;
    const auto desktop = desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    corvane::testing::TempDir home;
    const auto opened = sampleStore(home.path());
    ASSERT_FALSE(opened.account.empty());

    const auto result = openMessage(home.path(), desktop->display(), opened);
    EXPECT_FALSE(result.timedOut) << "the script waited for the window to close";
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.output, "opened\n");

    // The window is there after the script has ended, titled with the
    // message's subject, which it shows with its sender, recipients and body.
    const auto shown =
        json::parse(corvane::testing::readFile(home.path() / "Library/Mail/V10/MailData/Message.standin.shown.json"));
    ASSERT_TRUE(shown && shown->is_object());
    const std::string subject = shown->value("subject", "");
    EXPECT_FALSE(subject.empty());
    EXPECT_NE(shown->value("from", "unknown"), "unknown");
    EXPECT_FALSE(shown->value("to", json::Json::array()).empty());
    EXPECT_FALSE(shown->value("body", "").empty());
    const auto found =
        onDisplay(desktop->display(), {"/bin/sh", "-c",
                                       "timeout 60 xdotool search --sync --onlyvisible --classname message-standin "
                                       "| head -n 1 | xargs xdotool getwindowname"});
    EXPECT_EQ(found.output, subject + "\n") << found.error;

    // What a person types over the message shown changes nothing in it: all
    // of it, copied, is the message.
    EXPECT_TRUE(desktop->quietly(
        {"sh", "-c",
         "timeout 60 xdotool search --sync --onlyvisible --classname message-standin windowactivate --sync %1"}));
    EXPECT_TRUE(desktop->quietly({"xdotool", "type", "--delay", "20", "Typed over"}));
    EXPECT_TRUE(desktop->quietly({"xdotool", "key", "--delay", "20", "BackSpace", "Delete", "ctrl+a", "ctrl+c"}));
    EXPECT_EQ(copiedOn(desktop->display()), shown->value("body", ""));

    // Escape closes it.
    EXPECT_TRUE(desktop->quietly({"xdotool", "key", "Escape"}));
    EXPECT_TRUE(desktop->quietly(
        {"sh", "-c",
         "timeout 60 sh -c 'while xdotool search --onlyvisible --classname message-standin >/dev/null; do sleep 0.2; "
         "done'"}))
        << "the window stayed";
}

// A message whose texts are megabytes once written as JSON opens in its
// window, cut: a body of control characters (six bytes each there), a subject
// of megabytes, which the window's title shows the start of.
TEST(MessageWindowOnADesktop, AMessageOfLongTextsOpensCut) {
    std::string missing;
    const auto desktop = desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    corvane::testing::TempDir home;
    const auto opened = sampleStore(home.path());
    ASSERT_FALSE(opened.account.empty());
    std::optional<fs::path> file;
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / "Library/Mail/V10" / opened.account)) {
        if (entry.path().filename() == std::to_string(opened.id) + ".emlx") file = entry.path();
    }
    ASSERT_TRUE(file) << "the message has no file";
    struct Case {
        const char* name;
        std::string subject;
        std::string body;
        std::string title;  // the window's
    } cases[] = {
        {"a body of control characters", "Control characters", std::string(1u << 20, '\x01'), "Control characters"},
        {"a subject of megabytes", std::string(3u << 20, 'S'), "Short body.", std::string(300, 'S')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = "From: ann@example.com\nTo: me@example.com\nSubject: " + c.subject +
                                    "\nContent-Type: text/plain; charset=utf-8\n\n" + c.body;
        corvane::testing::writeFile(*file, std::to_string(message.size()) + "\n" + message);
        const auto result = openMessage(home.path(), desktop->display(), opened);
        ASSERT_EQ(result.status, 0) << result.error;
        EXPECT_EQ(result.output, "opened\n");
        const auto found = onDisplay(desktop->display(), {"/bin/sh", "-c",
                                                          "timeout 60 xdotool search --sync --onlyvisible --classname "
                                                          "message-standin | head -n 1 | xargs xdotool getwindowname"});
        EXPECT_EQ(found.output, c.title + "\n") << found.error;
        EXPECT_TRUE(desktop->quietly({"sh", "-c",
                                      "timeout 60 xdotool search --sync --onlyvisible --classname message-standin "
                                      "windowactivate --sync %1"}));
        EXPECT_TRUE(desktop->quietly({"xdotool", "key", "Escape"}));
        ASSERT_TRUE(desktop->quietly({"sh", "-c",
                                      "timeout 60 sh -c 'while xdotool search --onlyvisible --classname "
                                      "message-standin >/dev/null; do sleep 0.2; done'"}))
            << "the window stayed";
    }
}

// The panel's message line says what became of a message found but not
// shown, each in its own words: no desktop to show it on, or a window that
// failed; nothing is refreshed, as the message is where the list said.
TEST(MessageWindowInThePanel, ItsLineSaysWhatBecameOfTheWindow) {
    struct Case {
        const char* name;
        MailScriptingError error;
        std::string said;
    } cases[] = {
        {"no desktop", MailScriptingError::notShown(),
         "The message cannot be shown here: there is no desktop to show it on."},
        {"the window failed", MailScriptingError::windowFailed(),
         "The message cannot be shown here: its window failed to open."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness h;
        auto model = h.makeModel();
        h.scheduler->runUntilIdle();
        h.services->calls.clear();
        h.services->revealFn = [&c](const std::string&, int64_t) { throw c.error; };
        model->openMessage("ACC1", 10);
        h.scheduler->runUntilIdle();
        EXPECT_EQ(model->lastMessage(), c.said);
        EXPECT_EQ(h.services->calls, std::vector<std::string>{"reveal ACC1 10"});
    }
}

TEST(MessageWindowOnADesktop, WithoutADesktopTheMessageIsNotShown) {
    corvane::testing::TempDir home;
    const auto opened = sampleStore(home.path());
    ASSERT_FALSE(opened.account.empty());
    const auto result = openMessage(home.path(), std::nullopt, opened);
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.output, std::string(MailScripting::notShownAnswer) + "\n");
}

}  // namespace MessageWindowDesktopTest_cpp
}  // namespace
