// The built corvane-mcp, long running, on a store written anew under it: once
// the Envelope Index is rebuilt and renamed into place, and once the whole
// Mail folder is gone, every tool that reads the store answers as a server
// started afresh on it then does. The Mail stand-in beside the server lists
// the accounts.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Generator.hpp"
#include "MCPWire.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"

using namespace corvane;
namespace ts = corvane::testing;
using ts::Value;

namespace {
namespace MCPStoreWrittenAnewTest_cpp {

// corvane-mcp for the home, initialized.
class Server : public ts::ServerProgram {
public:
    explicit Server(const std::filesystem::path& home)
        : ServerProgram(ts::binDir() / "corvane-mcp", {{"HOME", home.string()}}) {
        send(ts::initializeLine("init", "2025-06-18"));
        EXPECT_EQ(next()["result"]["protocolVersion"], "2025-06-18");
        send(ts::initializedLine());
    }

    // Whether the call failed, and its text. What depends on the moment of
    // the call alone (when a digest was made, how many days a message has
    // waited) is left out of a JSON text.
    std::pair<bool, Value> call(const std::string& tool, const Value& arguments) {
        send(ts::callLine(tool, tool, arguments));
        const Value answer = next();
        EXPECT_EQ(answer["id"], tool);
        const std::string text = answer["result"]["content"][0].value("text", "");
        auto parsed = json::parse(text);
        Value shown = parsed ? withoutMoments(*parsed) : Value(text);
        return {answer["result"].value("isError", false), shown};
    }

private:
    static Value withoutMoments(Value value) {
        if (value.is_object()) {
            value.erase("generatedAt");
            value.erase("daysWaiting");
        }
        if (value.is_structured()) {
            for (auto& item : value) item = withoutMoments(item);
        }
        return value;
    }
};

struct Call {
    std::string tool;
    Value arguments;
};

// The tools that read the store, with windows wide enough that no message
// lies near their edge while the servers are asked.
std::vector<Call> storeCalls() {
    return {
        {"list_inbox", {{"days", 90}, {"limit", 200}}},
        {"digest", Value::object()},
        {"waiting_on_you", {{"days", 500}, {"limit", 500}}},
        {"waiting_on_them", {{"days", 500}, {"min_age", 0}, {"limit", 500}}},
        {"list_bulk_senders", {{"days", 500}, {"limit", 500}}},
        {"find_attachments", {{"days", 500}, {"limit", 500}}},
    };
}

// Those, then the accounts, each account's inbox, and a few of its messages
// read whole and asked for their unsubscribe target.
std::vector<Call> accountCalls(Server& fresh) {
    std::vector<Call> calls = storeCalls();
    calls.push_back({"list_accounts", Value::object()});
    const Value accounts = fresh.call("list_accounts", Value::object()).second;
    EXPECT_TRUE(accounts.is_array() && !accounts.empty()) << accounts.dump();
    for (const auto& account : accounts) {
        const std::string address = account.value("address", "");
        calls.push_back({"list_inbox", {{"account", address}, {"days", 90}, {"limit", 200}}});
        const Value inbox = fresh.call("list_inbox", {{"account", address}, {"days", 90}, {"limit", 3}}).second;
        for (const auto& row : inbox) {
            const Value message{{"account", address}, {"id", row.value("id", int64_t{0})}};
            calls.push_back({"read_message", message});
            calls.push_back({"unsubscribe_target", message});
        }
    }
    return calls;
}

void expectAsAFreshServer(Server& living, Server& fresh, const std::vector<Call>& calls) {
    for (const auto& c : calls) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump());
        EXPECT_EQ(living.call(c.tool, c.arguments), fresh.call(c.tool, c.arguments));
    }
}

TEST(MCPStoreWrittenAnew, ALongRunningServerAnswersAsAFreshOneAfterTheIndexIsReplacedAndTheStoreRemoved) {
    ts::TempDir home;
    ts::generateStoreDatedNow(home.path(), 120, 3, 1.0);
    Server living(home.path());
    std::vector<Call> before;
    {
        Server fresh(home.path());
        before = accountCalls(fresh);
        expectAsAFreshServer(living, fresh, before);
    }
    const auto firstInbox = living.call("list_inbox", {{"days", 90}, {"limit", 200}});

    // A program rebuilds the index beside it, with other mail under other
    // row ids, and renames it into place.
    {
        ts::TempDir rebuilt(home.path());
        ts::generateStoreDatedNow(rebuilt.path(), 160, 4, 1.0);
        std::filesystem::rename(samplestore::StorePaths::forHome(rebuilt.path()).indexPath,
                                samplestore::StorePaths::forHome(home.path()).indexPath);
    }
    {
        Server fresh(home.path());
        const auto calls = accountCalls(fresh);
        expectAsAFreshServer(living, fresh, calls);
        expectAsAFreshServer(living, fresh, before);
        EXPECT_NE(fresh.call("list_inbox", {{"days", 90}, {"limit", 200}}), firstInbox);
    }

    // The whole Mail folder gone: every read says there is no store. (Mail's
    // accounts are not the store's: the server keeps their listing for ten
    // minutes, so the tools that name an account are left out.)
    std::filesystem::remove_all(home.path() / "Library" / "Mail");
    {
        Server fresh(home.path());
        for (const auto& c : storeCalls()) {
            SCOPED_TRACE(c.tool);
            const auto answer = fresh.call(c.tool, c.arguments);
            EXPECT_EQ(
                answer,
                std::make_pair(true, Value("There is no mail store in " + (home.path() / "Library/Mail/V10").string() +
                                           ". Corvane reads the one under the HOME it is started with.")));
            EXPECT_EQ(living.call(c.tool, c.arguments), answer);
        }
    }
    living.expectEndsCleanly();
}

}  // namespace MCPStoreWrittenAnewTest_cpp
}  // namespace
