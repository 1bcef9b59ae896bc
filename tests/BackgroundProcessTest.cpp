// Programs started in the background: exact environment, termination of the
// group, the kill signal for one that ignores termination, and reaping.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "BackgroundProcess.hpp"
#include "TestSupport.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

namespace BackgroundProcessTest_cpp {

// Waits (for real, briefly) until the program has written its pid file.
bool waitForFile(const fs::path& path) {
    // Gives the condition up to the helper's time limit and returns whether it came true, so
    // callers can stop with ASSERT_TRUE.
    return corvane::testing::eventually(path.filename().string(), [&] { return fs::exists(path); });
}

// Signal 0 delivers nothing and only looks the process up. It still succeeds for a zombie, so
// ESRCH shows that the process was reaped as well as ended.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(BackgroundProcess, TerminatesAndReapsAndNeverSignalsAfterTheEnd) {
    TempDir dir;
    auto process = BackgroundProcess::start((testing::binDir() / "hang").string(), {(dir / "pid").string()}, {});
    ASSERT_TRUE(waitForFile(dir / "pid"));
    EXPECT_TRUE(process->isRunning());
    process->terminate();
    ASSERT_TRUE(process->waitForExit(std::chrono::seconds(10)));
    EXPECT_FALSE(process->isRunning());
    // Reaped: no zombie keeps the id.
    EXPECT_TRUE(processGone(process->pid()));
    // By now the system may have given the id to another process. Both calls must return quietly
    // for a process that has ended.
    process->terminate();
    process->kill();
}

TEST(BackgroundProcess, OneThatIgnoresTerminationEndsByTheKillSignal) {
    TempDir dir;
    auto process =
        BackgroundProcess::start((testing::binDir() / "hang").string(), {"--ignore-term", (dir / "pid").string()}, {});
    // Without this wait the termination signal could arrive before the program has begun to ignore
    // it, and the check that it is still running would fail.
    ASSERT_TRUE(waitForFile(dir / "pid"));
    process->terminate();
    EXPECT_FALSE(process->waitForExit(std::chrono::milliseconds(200)));
    process->kill();
    EXPECT_TRUE(process->waitForExit(std::chrono::seconds(10)));
}

TEST(BackgroundProcess, GetsExactlyTheEnvironmentGivenAndStartFailuresThrow) {
    // Set in the test's own environment, so that its absence from the list below shows that it was
    // removed and not merely never there.
    setenv("CORVANE_BG_INHERITED", "yes", 1);
    auto environment = environmentWith({{"CORVANE_BG_SET", "1"}, {"HOME", "/nowhere"}}, {"CORVANE_BG_INHERITED"});
    EXPECT_NE(std::find(environment.begin(), environment.end(), "CORVANE_BG_SET=1"), environment.end());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "HOME=/nowhere"), environment.end());
    // HOME is replaced, not added a second time beside the inherited entry.
    EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                            [](const std::string& e) { return e.rfind("HOME=", 0) == 0; }),
              1);
    for (const auto& e : environment) EXPECT_NE(e.rfind("CORVANE_BG_INHERITED=", 0), 0u);
    unsetenv("CORVANE_BG_INHERITED");

    TempDir dir;
    testing::writeFile(dir / "not-executable", "#!/bin/sh\n");
    // A program that can't be run is reported by start itself, not later as an exit of the child.
    EXPECT_THROW(BackgroundProcess::start((dir / "missing").string(), {"serve"}, {}), std::system_error);
    EXPECT_THROW(BackgroundProcess::start((dir / "not-executable").string(), {"serve"}, {}), std::system_error);
    // The explicit length keeps the zero byte in the string. As a C string the argument would end
    // at "a", so it is refused instead of being passed on shortened.
    EXPECT_THROW(BackgroundProcess::start((testing::binDir() / "hang").string(), {std::string("a\0b", 3)}, {}),
                 std::invalid_argument);
}

}  // namespace BackgroundProcessTest_cpp

}  // namespace
}  // namespace corvane
