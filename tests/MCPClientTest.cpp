// The echo server program against the official TypeScript MCP client (run by
// the tests' Node.js from tests/mcp-client; the install script puts its
// packages there).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "MCPWire.hpp"
#include "TestSupport.hpp"

extern char** environ;

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;
    bool timedOut = false;
    std::string output;  // standard output and standard error together
};

// Runs a program found on the search path, with standard output and standard
// error captured together, killing it after the limit.
Outcome run(std::vector<std::string> args, std::chrono::seconds limit) {
    Outcome outcome;
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) return outcome;
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devNull, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFDs[1]);
    ::close(devNull);
    if (spawned != 0) {
        ::close(pipeFDs[0]);
        outcome.output = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return outcome;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipeFDs[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(pipeFDs[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.output.append(chunk, static_cast<size_t>(n));
    }
    ::close(pipeFDs[0]);
    ::waitpid(pid, &outcome.status, 0);
    return outcome;
}

TEST(MCPClient, OfficialClientNegotiatesListsCallsPingsAndCancels) {
    // Beside this file (the test environment's source folder is not always set).
    auto folder = std::filesystem::path(__FILE__).parent_path() / "mcp-client";
    if (!std::filesystem::exists(folder / "node_modules" / "@modelcontextprotocol" / "sdk")) {
        GTEST_SKIP() << "the client's packages are not installed (scripts/install-deps.sh installs them)";
    }
    const std::string node = testing::nodeProgram();
    if (node.empty()) GTEST_SKIP() << "there is no Node.js (scripts/install-deps.sh installs one)";
    Outcome outcome = run({node, (folder / "client.mjs").string(), (testing::binDir() / "mcp_echo_server").string()},
                          120s);
    ASSERT_FALSE(outcome.timedOut) << outcome.output;
    ASSERT_TRUE(WIFEXITED(outcome.status)) << outcome.output;
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0) << outcome.output;
    EXPECT_NE(outcome.output.find("ok\n"), std::string::npos) << outcome.output;
}

}  // namespace
}  // namespace corvane
