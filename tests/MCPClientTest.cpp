// The echo server program against the official TypeScript MCP client (run by
// the tests' Node.js from tests/mcp-client; the install script puts its
// packages there).

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "MCPWire.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

namespace MCPClientTest_cpp {

TEST(MCPClient, OfficialClientNegotiatesListsCallsPingsAndCancels) {
    const auto folder = testing::mcpClientDir();
    if (!std::filesystem::exists(folder / "node_modules" / "@modelcontextprotocol" / "sdk")) {
        GTEST_SKIP() << "the client's packages are not installed (scripts/install-deps.sh installs them)";
    }
    const std::string node = testing::nodeProgram();
    if (node.empty()) GTEST_SKIP() << "there is no Node.js (scripts/install-deps.sh installs one)";
    Process::Options options;
    options.outputMode = Process::OutputMode::merged;  // standard output and standard error together
    options.timeout = 120s;
    auto outcome = Process::run(
        node, {(folder / "client.mjs").string(), (testing::binDir() / "mcp_echo_server").string()}, options);
    ASSERT_TRUE(outcome.succeeded()) << "the client " << testing::howItEnded(outcome) << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find("ok\n"), std::string::npos) << outcome.output;
}

}  // namespace MCPClientTest_cpp

}  // namespace
}  // namespace corvane
