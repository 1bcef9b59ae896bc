/*
 * Runs small helper programs through Process::run and checks what comes back: exit status,
 * captured streams, signals and the flags for an early end. The probe helper prints JSON about
 * what it inherited, flood fills both streams, and hang and spawngrandchild can write a pid file.
 * Tests that end a child at a chosen moment wait on a second thread for that file, because run
 * blocks the calling thread until the child is done. Only then do they open a gated clock or
 * cancel a token.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "Process.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using corvane::testing::binDir;
using corvane::testing::TempDir;

namespace {

namespace ProcessTest_cpp {

std::string program(const char* name) { return (binDir() / name).string(); }

// A failed run is only recorded here, since EXPECT does not return; output that is not JSON then
// makes parse throw, which ends the test.
nlohmann::json probe(const std::vector<std::string>& args, const Process::Options& options = {}) {
    auto result = Process::run(program("probe"), args, options);
    EXPECT_TRUE(result.succeeded()) << result.error;
    return nlohmann::json::parse(result.output);
}

// Gives 0 when the file is missing or holds no number. Callers must check for a positive value
// first, because kill takes 0 to mean the caller's own process group.
pid_t readPid(const std::filesystem::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

// True once the process no longer runs: gone, or a zombie that its new parent
// has not collected yet. Waits a little for the signal to take effect.
bool processEnds(pid_t pid) {
    return corvane::testing::eventually(
        "process " + std::to_string(pid) + " to end",
        [&] {
            // Signal 0 delivers nothing and only asks whether the id exists. A zombie still
            // answers, so the state in /proc has to be read as well.
            if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The program name stands in parentheses and may itself contain one, so the last one
            // counts. In "12 (hang) Z 1" it is at index 8 and the state letter at 10. If the file
            // is already gone the line is empty, and the next attempt sees ESRCH.
            auto close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
        },
        std::chrono::seconds(5));
}

}  // namespace ProcessTest_cpp

using corvane::testing::GateClock;

namespace ProcessTest_cpp {

// Runs the program with a time-out that passes once the file exists.
Process::Result runTimingOutWhenReady(const char* name, const std::vector<std::string>& args,
                                      const std::filesystem::path& readyFile) {
    auto clock = std::make_shared<GateClock>();
    Process::Options options;
    options.timeout = Seconds(30);
    options.clock = clock;
    // Needs its own thread, because run below does not return before the gate has opened.
    std::thread opener([&] {
        corvane::testing::eventually("the child's ready file", [&] { return std::filesystem::exists(readyFile); });
        // The file is visible as soon as it is created, perhaps before the pid is in it; the pause
        // gives the child a moment to finish writing.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The result of the wait is not checked, so the gate also opens for a child that never got
        // ready, and run can still time out.
        clock->open();
    });
    auto result = Process::run(program(name), args, options);
    // The thread refers to locals of this function, so it must end before they do.
    opener.join();
    return result;
}

TEST(Process, ChildGetsArgumentsAsGivenAndNothingElseOfOurs) {
    // A descriptor opened without close-on-exec must still stay with us, and a
    // termination signal we ignore must be at its default in the child.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // Unlike a handler, an ignored signal stays ignored across exec, so the child sees the default
    // only if run restores it.
    auto previous = ::signal(SIGTERM, SIG_IGN);

    // A shell would split, expand or drop these; passed straight to exec they must arrive byte for
    // byte, the empty one included.
    std::vector<std::string> args = {"two words", "\"quoted\" \\ back", "$HOME; echo hi | cat",
                                     "",          "line\nfeed",         "¬ünï"};
    auto report = probe(args);

    ::signal(SIGTERM, previous);
    ::close(leaky);

    EXPECT_EQ(report["args"].get<std::vector<std::string>>(), args);
    EXPECT_EQ(report["fds"].get<std::vector<int>>(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(report["stdin"], "/dev/null");
    EXPECT_TRUE(report["ownGroup"].get<bool>());
    EXPECT_TRUE(report["termDefault"].get<bool>());
}

TEST(Process, EnvironmentChangesSetAndRemoveVariables) {
    ::setenv("CORVANE_PROBE_KEEP", "kept", 1);
    ::setenv("CORVANE_PROBE_DROP", "dropped", 1);
    Process::Options options;
    // An empty optional removes the variable, which the probe reports as null and not as an empty
    // string.
    options.environment["CORVANE_PROBE_DROP"] = std::nullopt;
    options.environment["CORVANE_PROBE_NEW"] = "new value";
    // Tells the probe which variables to report.
    options.environment["PROBE_ENV"] = "CORVANE_PROBE_KEEP,CORVANE_PROBE_DROP,CORVANE_PROBE_NEW";
    auto report = probe({}, options);
    // This one is not among the options: they are laid over the inherited environment and do not
    // replace it.
    EXPECT_EQ(report["env"]["CORVANE_PROBE_KEEP"], "kept");
    EXPECT_TRUE(report["env"]["CORVANE_PROBE_DROP"].is_null());
    EXPECT_EQ(report["env"]["CORVANE_PROBE_NEW"], "new value");
}

TEST(Process, ReadsBothStreamsAtOnceSoAFloodOfErrorsCannotStall) {
    // That is 1,048,576 bytes, where a Linux pipe holds 65,536 by default. A parent that read one
    // stream to its end first would leave the child blocked on the other.
    const size_t size = 1 << 20;  // far beyond a pipe's buffer
    auto result = Process::run(program("flood"), {std::to_string(size), "3"});
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.status, 3);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.output, std::string(size, 'o'));
    EXPECT_EQ(result.error, std::string(size, 'e'));
}

TEST(Process, MergedAndDiscardedOutputModes) {
    Process::Options merged;
    merged.outputMode = Process::OutputMode::merged;
    auto together = Process::run(program("flood"), {"100000", "0"}, merged);
    EXPECT_TRUE(together.succeeded());
    // Both streams share one text in the order of writing, and flood writes its errors first.
    EXPECT_EQ(together.output, std::string(100000, 'e') + std::string(100000, 'o'));
    EXPECT_EQ(together.error, "");

    Process::Options discarded;
    discarded.outputMode = Process::OutputMode::discarded;
    auto nothing = Process::run(program("flood"), {"100000", "4"}, discarded);
    EXPECT_EQ(nothing.status, 4);
    EXPECT_EQ(nothing.output, "");
    EXPECT_EQ(nothing.error, "");
}

TEST(Process, ProgramsThatCannotStartFailWithTheSystemsError) {
    TempDir dir;
    corvane::testing::writeFile(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::string path;
        int error;
    } cases[] = {
        {(dir / "missing").string(), ENOENT},
        {(dir / "not-executable").string(), EACCES},
        {dir.path().string(), EACCES},
    };
    for (const auto& c : cases) {
        try {
            Process::run(c.path, {});
            // Without this, a program that did start would let the case pass unnoticed.
            ADD_FAILURE() << c.path << " started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << c.path;
        }
    }
}

TEST(Process, RefusesATextThatTheChildCouldNotReceiveWhole) {
    // The explicit length keeps the NUL: 3 + 1 + 4 = 8 bytes. Exec takes NUL-terminated strings,
    // so the child would see only "cut".
    EXPECT_THROW(Process::run(program("probe"), {std::string("cut\0here", 8)}), std::invalid_argument);
    Process::Options options;
    options.environment["NAME"] = std::string("a\0b", 3);
    EXPECT_THROW(Process::run(program("probe"), {}, options), std::invalid_argument);
}

TEST(Process, TimeOutEndsTheChildWithTheTerminationSignal) {
    TempDir dir;
    auto result = runTimingOutWhenReady("hang", {(dir / "pid").string()}, dir / "pid");
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(result.signaled);
    // When signaled is set, status holds the signal's number and not an exit code.
    EXPECT_EQ(result.status, SIGTERM);
    pid_t pid = readPid(dir / "pid");
    ASSERT_GT(pid, 0);
    // Reaped: the id no longer names a child of ours, not even a zombie.
    errno = 0;
    // With WNOHANG, 0 would mean a child still running, and the pid itself a zombie collected only
    // now.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, TimeOutEndsEverythingTheChildStarted) {
    for (std::string mode : {"hang", "exit"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        auto result = runTimingOutWhenReady("spawngrandchild", {(dir / "pid").string(), mode}, dir / "pid");
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.output, "started\n");
        pid_t grandchild = readPid(dir / "pid");
        ASSERT_GT(grandchild, 0);
        // The grandchild is not our child, so waitpid cannot ask about it.
        EXPECT_TRUE(processEnds(grandchild));
    }
}

TEST(Process, AChildThatIgnoresTerminationIsKilled) {
    TempDir dir;
    auto result = runTimingOutWhenReady("hang", {"--ignore-term", (dir / "pid").string()}, dir / "pid");
    EXPECT_TRUE(result.timedOut);
    EXPECT_TRUE(result.signaled);
    // SIGKILL can be neither caught nor ignored, so it ends a child that sat out SIGTERM.
    EXPECT_EQ(result.status, SIGKILL);
    EXPECT_EQ(result.output, "ready\n");
}

TEST(Process, CancellingTheTokenEndsTheGroupLikeATimeOut) {
    // With a time-out that never passes and without one; a token cancelled
    // before the start ends the child at once.
    struct Case {
        bool withTimeout;
        bool cancelFirst;
    };
    for (Case c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.withTimeout) + std::to_string(c.cancelFirst));
        TempDir dir;
        CancelToken token;
        if (c.cancelFirst) token.cancel();
        Process::Options options;
        // Far longer than the test runs, so only the token can end the child.
        if (c.withTimeout) options.timeout = Seconds(3600);
        options.cancel = &token;
        std::thread canceller([&] {
            if (c.cancelFirst) return;
            corvane::testing::eventually("the child's pid file", [&] { return std::filesystem::exists(dir / "pid"); });
            token.cancel();
        });
        auto result = Process::run(program("spawngrandchild"), {(dir / "pid").string(), "hang"}, options);
        canceller.join();
        EXPECT_TRUE(result.cancelled);
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(result.signaled);
        EXPECT_EQ(result.status, SIGTERM);
        // A child ended right at its start may not have written its pid file, so there is no
        // grandchild to look up.
        if (!c.cancelFirst) {
            pid_t grandchild = readPid(dir / "pid");
            ASSERT_GT(grandchild, 0);
            EXPECT_TRUE(processEnds(grandchild));
        }
    }
    // A token cancelled after the child ended changes nothing.
    CancelToken late;
    Process::Options options;
    options.cancel = &late;
    auto result = Process::run(program("flood"), {"10", "0"}, options);
    late.cancel();
    EXPECT_TRUE(result.succeeded());
    EXPECT_FALSE(result.cancelled);
}

TEST(Process, WatchdogOnTheSystemClockEndsARealWait) {
    Process::Options options;
    // No clock is set here, so these 0.3 seconds really pass.
    options.timeout = Seconds(0.3);
    auto result = Process::run(program("hang"), {}, options);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status, SIGTERM);
}

TEST(Process, AChildThatEndsInTimeIsNotSignalled) {
    Process::Options options;
    options.timeout = Seconds(60);
    auto result = Process::run(program("flood"), {"10", "0"}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.succeeded());
}

TEST(Process, ConcurrentRunsKeepTheirOwnOutput) {
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes its own element and nothing reallocates, so no
    // lock is needed.
    std::vector<std::string> outputs(8);
    for (size_t i = 0; i < outputs.size(); ++i) {
        threads.emplace_back([&, i] {
            // Lengths run from 1000 to 8000, so output that went to the wrong run shows in the
            // sizes.
            auto r = Process::run(program("flood"), {std::to_string(1000 * (i + 1)), "0"});
            outputs[i] = r.output;
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i].size(), 1000 * (i + 1));
}

}  // namespace ProcessTest_cpp
}  // namespace
