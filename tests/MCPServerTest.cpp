#include <gtest/gtest.h>

#include <filesystem>

#include "MCPWire.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"

using namespace corvane;
namespace ts = corvane::testing;

namespace {
namespace MCPServerTest_cpp {

// The official MCP client drives the built server on a generated store with the
// Mail stand-in beside it: every tool once, actions visible in the store, and
// the failures an assistant meets.
TEST(MCPServer, OfficialClientCallsEveryToolOnASampleStore) {
    if (!ts::mcpPackageInstalled("@modelcontextprotocol/sdk"))
        GTEST_SKIP() << "the MCP client packages are not installed (scripts/install-deps.sh installs them)";
    ts::TempDir home;
    Process::Options options;
    options.timeout = Seconds(120);
    auto made = Process::run((ts::binDir() / "corvane-samplestore").string(),
                             {"--home", home.path().string(), "--messages", "400", "--seed", "7"}, options);
    ASSERT_TRUE(made.succeeded()) << made.error;
    // The person answers the send dialog with "Save as draft".
    ts::writeFile(home / "Library/Mail/V10/MailData/Dialog.standin.json", R"({"answer": "Save as draft"})");

    options.timeout = Seconds(240);
    auto run = Process::run(ts::nodeProgram(),
                            {(ts::mcpClientDir() / "server-check.mjs").string(),
                             (ts::binDir() / "corvane-mcp").string(), home.path().string()},
                            options);
    EXPECT_TRUE(run.succeeded()) << run.output << run.error;
    EXPECT_EQ(run.output, "ok\n");
}

}  // namespace MCPServerTest_cpp
}  // namespace
