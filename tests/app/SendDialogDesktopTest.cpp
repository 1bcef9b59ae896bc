// The send dialog on a Linux desktop: with no control file to answer it, the
// Mail stand-in shows the dialog on a real X server (with a window manager),
// and what the person does there is the answer the system gets. Where no
// desktop can show it, it gives up at once, as it always did.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Approval.hpp"
#include "DrivenApp.hpp"
#include "MailScripting.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"
#include "VirtualDesktop.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {
namespace SendDialogDesktopTest_cpp {

const char* const title = "Corvane: send this reply?";

std::string sendScript() {
    return Approval::script(
        Approval::dialog(OutgoingMail("me@example.org", "kenji@example.com", "Re: Minutes", "Thanks, see you then.")));
}

// Runs the stand-in on the display (none: no display) with the send dialog's
// script, as Mail scripting runs it.
Process::Result runStandin(const fs::path& home, const std::optional<std::string>& display) {
    Process::Options options;
    options.timeout = Seconds(120);
    options.environment = {
        {"HOME", home.string()},
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt},
        // On X, Qt's D-Bus connection leaves libdbus's read buffer to the exit.
        {"LSAN_OPTIONS", "suppressions=" + (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string()},
    };
    return Process::run((corvane::testing::binDir() / "osascript-standin").string(), {"-e", sendScript()}, options);
}

}  // namespace SendDialogDesktopTest_cpp
}  // namespace

TEST(SendDialogOnADesktop, ThePersonsKeysAnswerIt) {
    if (const auto missing = driving::VirtualDesktop::missingProgram(true))
        GTEST_SKIP() << *missing << " is not installed (scripts/install-deps.sh)";
    std::unique_ptr<driving::VirtualDesktop> desktop;
    try {
        desktop = std::make_unique<driving::VirtualDesktop>(true);
    } catch (const driving::DriveError& e) {
        GTEST_SKIP() << "no desktop here: " << e.what();
    }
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
        corvane::testing::TempDir home;
        Process::Result result;
        std::thread standin([&] { result = SendDialogDesktopTest_cpp::runStandin(home.path(), desktop->display()); });
        // The keys go to the focused window, apart from the search: a key
        // command chained to the window it found sends its release to a
        // window already gone, and leaves the key held down.
        const bool shown = desktop->quietly({"sh", "-c",
                                             std::string("timeout 60 xdotool search --sync --onlyvisible --name '") +
                                                 SendDialogDesktopTest_cpp::title + "' windowactivate --sync %1"});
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

TEST(SendDialogOnADesktop, WithoutADesktopItGivesUpAtOnce) {
    corvane::testing::TempDir home;
    const auto result = SendDialogDesktopTest_cpp::runStandin(home.path(), std::nullopt);
    EXPECT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.output, "cancelled\n");
}
