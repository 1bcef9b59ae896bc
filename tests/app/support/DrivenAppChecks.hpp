#pragma once
// What a test that starts the built app checks once it has ended, and what
// it shows when it fails.
//
//   ::prctl(PR_SET_CHILD_SUBREAPER, 1);      // what the app leaves comes here
//   driving::DrivenApp app(program, home);
//   test::LastWordsOnFailure words(app);     // a failed test shows the app's last words
//   ...
//   const auto ending = app.quit();
//   EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
//   test::expectNoSanitizerReport(app);
//   EXPECT_TRUE(test::appLeftNoProcess());

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DrivenApp.hpp"
#include "Generator.hpp"
#include "Platform/ScriptRunner.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"

namespace corvane::app::test {

// A home holding a small sample store (400 messages, dated 1,800,000,000),
// made HOME for the test, with no Mail scripting of the test's own; whatever
// the app started by the test leaves running comes to this process when the
// app ends, where the test can see it.
class SampleHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* h = std::getenv("HOME");
        previousHome_ = h ? h : "";
        ::setenv("HOME", home.path().c_str(), 1);
        platform::setScriptRunnerPath("");
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        samplestore::GeneratorOptions options;
        options.home = home.path();
        options.messages = 400;
        options.seed = 7;
        options.now = 1'800'000'000;
        options.fileFraction = 0.05;
        samplestore::generate(options);
    }
    void TearDown() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

    corvane::testing::TempDir home;

private:
    std::string previousHome_;
};

// While it lives, a test that has failed by the time it goes prints what the
// driven app wrote last on its standard error, so the cause can be seen.
class LastWordsOnFailure {
public:
    // lines: how many of its last lines to show (a traced run says more).
    explicit LastWordsOnFailure(const driving::DrivenApp& app, size_t lines = 40) : app_(app), lines_(lines) {}
    ~LastWordsOnFailure() {
        if (::testing::Test::HasFailure()) std::cerr << "The app's last words:\n" << app_.lastWords(lines_);
    }
    LastWordsOnFailure(const LastWordsOnFailure&) = delete;
    LastWordsOnFailure& operator=(const LastWordsOnFailure&) = delete;

private:
    const driving::DrivenApp& app_;
    size_t lines_;
};

// The sanitizers said nothing on the app's standard error: no leak, no
// memory error, no undefined behaviour.
inline void expectNoSanitizerReport(const driving::DrivenApp& app) {
    const std::string words = app.lastWords(100'000);
    for (const char* report : {"LeakSanitizer", "AddressSanitizer", "runtime error:"})
        EXPECT_EQ(words.find(report), std::string::npos) << "the sanitizers reported: " << report;
}

// Anything of the app's still running after it ended comes to this process
// (its subreaper): true once none is left, within 2 s; else each one left is
// named.
inline bool appLeftNoProcess() {
    using namespace std::chrono_literals;
    auto noneLeft = [] {
        // One that has ended, which the app no longer waited for, is reaped
        // here: ended, it is not left running.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return corvane::testing::childrenOf(::getpid()).empty();
    };
    if (corvane::testing::eventually("no process of the app left", noneLeft, 2s)) return true;
    for (const pid_t pid : corvane::testing::childrenOf(::getpid())) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
        std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::replace(command.begin(), command.end(), '\0', ' ');
        // An ended process that nobody waited for keeps only its stat line.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string status;
        std::getline(stat, status);
        ADD_FAILURE() << "left running: " << pid << " " << command.substr(0, 300) << " (" << status.substr(0, 80)
                      << ")";
    }
    return false;
}

// Where the X server on the display shows windows of the app no larger than
// an icon (its tray icons), each as "tray X Y W H", the app driver's form.
inline std::vector<std::string> trayIconsOnX(const std::string& display) {
    Process::Options options;
    options.timeout = Seconds(30);
    options.environment["DISPLAY"] = display;
    const auto found =
        Process::run("/usr/bin/xdotool", {"search", "--onlyvisible", "--classname", "corvane-app"}, options);
    std::vector<std::string> icons;
    std::istringstream windows(found.output);
    for (std::string id; windows >> id;) {
        const auto shape = Process::run("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}, options);
        std::map<std::string, int> values;
        std::istringstream lines(shape.output);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        }
        if (values["WIDTH"] > 0 && values["WIDTH"] <= 64 && values["HEIGHT"] > 0 && values["HEIGHT"] <= 64)
            icons.push_back("tray " + std::to_string(values["X"]) + " " + std::to_string(values["Y"]) + " " +
                            std::to_string(values["WIDTH"]) + " " + std::to_string(values["HEIGHT"]));
    }
    return icons;
}

}  // namespace corvane::app::test
