/*
 * Checks the built mail server from outside, through a separate client program that lists its
 * tools and calls one of them. The suite first generates a sample store in a temporary home and
 * collects the addresses the generator prints. Each test then starts a fresh client and server on
 * that home, and parses the JSON that comes back. The home and the address set are shared by all
 * tests and filled once, so tests should only read them. Without the installed client package the
 * tests are skipped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "MCPWire.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"

using namespace corvane;
namespace ts = corvane::testing;
using Json = nlohmann::json;

namespace {
namespace MCPInspectorTest_cpp {

bool inspectorInstalled() { return ts::mcpPackageInstalled("@modelcontextprotocol/inspector-cli/build/cli.js"); }

// The MCP Inspector's command-line mode drives the built server over standard
// input and output, the way a developer checks a server by hand. The server's
// home reaches it through the Inspector's own option for the server's
// environment, so a store that shows up in the answers proves it got there.
class MCPInspector : public ::testing::Test {
protected:
    // Runs once before the tests. It returns quietly when the Inspector is missing, leaving the
    // home unset, and SetUp then skips each test.
    static void SetUpTestSuite() {
        if (!inspectorInstalled()) return;
        home_ = std::make_unique<ts::TempDir>();
        Process::Options options;
        options.timeout = Seconds(120);
        auto made = Process::run((ts::binDir() / "corvane-samplestore").string(),
                                 {"--home", home_->path().string(), "--messages", "40", "--seed", "11"}, options);
        ASSERT_TRUE(made.succeeded()) << made.error;
        // Lines such as:   account <id> "Work" sam@example.org s.am@example.org
        std::istringstream lines(made.output);
        for (std::string line; std::getline(lines, line);) {
            // Only lines that begin with exactly this prefix count. In the sample line above, the
            // words with an @ are taken, which gives two addresses for one account; the id and the
            // quoted name are passed over.
            if (line.rfind("  account ", 0) != 0) continue;
            std::istringstream words(line);
            for (std::string word; words >> word;)
                if (word.find('@') != std::string::npos) storeAddresses_.insert(word);
        }
        ASSERT_FALSE(storeAddresses_.empty()) << made.output;
    }
    static void TearDownTestSuite() { home_.reset(); }

    void SetUp() override {
        if (!inspectorInstalled())
            GTEST_SKIP() << "the MCP Inspector is not installed (scripts/install-deps.sh installs it)";
        // A failed assertion in the suite's setup only leaves that function, so the result is
        // checked again before each test uses it.
        ASSERT_FALSE(storeAddresses_.empty()) << "the sample store was not made";
    }

    // Runs one Inspector method against corvane-mcp and returns the JSON it prints.
    static Json inspect(const std::vector<std::string>& method) {
        std::vector<std::string> arguments = {(ts::mcpClientDir() / "inspector-cli.mjs").string(), "--cli", "-e",
                                              "HOME=" + home_->path().string(),
                                              (ts::binDir() / "corvane-mcp").string()};
        // The method's own words come last, after the server program.
        arguments.insert(arguments.end(), method.begin(), method.end());
        Process::Options options;
        options.timeout = Seconds(90);
        auto run = Process::run(ts::nodeProgram(), arguments, options);
        // EXPECT is used because a fatal assertion cannot return from a function that has a
        // result.
        EXPECT_TRUE(run.succeeded()) << "the Inspector " << ts::howItEnded(run) << "\n" << run.output << run.error;
        // With exceptions turned off, text that is not JSON gives a discarded value. It is
        // reported with the raw output and returned as null, which the callers' first assertion
        // then rejects.
        Json printed = Json::parse(run.output, nullptr, false);
        EXPECT_FALSE(printed.is_discarded()) << "not JSON:\n" << run.output << run.error;
        return printed.is_discarded() ? Json() : printed;
    }

    static inline std::unique_ptr<ts::TempDir> home_;
    static inline std::set<std::string> storeAddresses_;
};

TEST_F(MCPInspector, ListsTheFourteenToolsInOrder) {
    const Json listed = inspect({"--method", "tools/list"});
    ASSERT_TRUE(listed.contains("tools") && listed["tools"].is_array()) << listed.dump(2);
    std::vector<std::string> names;
    for (const auto& tool : listed["tools"]) {
        ASSERT_TRUE(tool.contains("name") && tool["name"].is_string()) << tool.dump(2);
        // A tool without a schema fails here but the loop goes on, so the name comparison below
        // still runs.
        EXPECT_TRUE(tool.contains("inputSchema") && tool["inputSchema"].value("type", "") == "object") << tool.dump(2);
        names.push_back(tool["name"].get<std::string>());
    }
    const std::vector<std::string> expected = {
        "list_accounts",     "list_inbox",         "read_message",     "mark_read",       "flag_message",
        "move_message",      "save_draft",         "request_send",     "waiting_on_them", "waiting_on_you",
        "list_bulk_senders", "unsubscribe_target", "find_attachments", "digest"};
    // Comparing the vectors checks order and number together: a tool added, removed or moved in
    // the server needs the same change here.
    EXPECT_EQ(names, expected);
}

TEST_F(MCPInspector, CallsListAccountsOnTheSampleStore) {
    const Json result = inspect({"--method", "tools/call", "--tool-name", "list_accounts"});
    ASSERT_TRUE(result.is_object()) << result.dump(2);
    // A result without isError counts as a success.
    EXPECT_EQ(result.value("isError", false), false) << result.dump(2);
    ASSERT_TRUE(result.contains("content") && result["content"].is_array() && result["content"].size() == 1)
        << result.dump(2);
    const Json& item = result["content"][0];
    ASSERT_EQ(item.value("type", ""), "text") << result.dump(2);
    // The tool's answer is JSON carried as text inside the result, so it needs a second parse.
    const Json accounts = Json::parse(item.value("text", ""), nullptr, false);
    // The list must not be empty, or the loop below would pass without checking an address.
    ASSERT_TRUE(accounts.is_array() && !accounts.empty()) << item.dump(2);
    for (const auto& account : accounts) {
        ASSERT_TRUE(account.contains("address") && account["address"].is_string()) << account.dump(2);
        // The set also holds further addresses of an account, so matching any address the
        // generator printed is enough.
        EXPECT_TRUE(storeAddresses_.count(account["address"].get<std::string>()))
            << account["address"] << " is not an account of the sample store";
    }
}

}  // namespace MCPInspectorTest_cpp
}  // namespace
