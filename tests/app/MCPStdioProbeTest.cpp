// The server self-test's client: against the real server program on a sample
// store, and against scripted servers for what a server may say or do. After
// every exchange the server must be gone and reaped: the app runs for days.

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "HelperUsage.hpp"
#include "Json.hpp"
#include "MailboxFixture.hpp"
#include "QtPump.hpp"
#include "State/AppModel.hpp"
#include "State/MCPStdioProbe.hpp"
#include "System/Scheduler.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;
namespace ts = corvane::testing;
using json::Json;
using ProbeError = MCPStdioProbe::ProbeError;
using Outcome = std::variant<int64_t, ProbeError>;

namespace corvane::app {
void PrintTo(const MCPStdioProbe::ProbeError& e, std::ostream* os) { *os << "ProbeError(" << e.description() << ")"; }
}  // namespace corvane::app

namespace {
namespace MCPStdioProbeTest_cpp {

// Short enough to wait for; servers that answer never get near the long one.
constexpr std::chrono::milliseconds shortLimit = 400ms;
constexpr std::chrono::milliseconds longLimit = 20s;

Outcome probe(const std::filesystem::path& program, const MCPStdioProbe::Options& options) {
    try {
        return MCPStdioProbe::runSync(program, options);
    } catch (const ProbeError& e) {
        return e;
    }
}
Outcome probe(const std::filesystem::path& program, std::chrono::milliseconds limit) {
    return probe(program, MCPStdioProbe::Options{limit, nullptr});
}

std::string reply(const Json& body) {
    Json message = body;
    message["jsonrpc"] = "2.0";
    message["id"] = 2;
    return "say " + json::write(message);
}
Json content(const std::string& text) { return Json::array({{{"type", "text"}, {"text", text}}}); }
std::string listed(const std::string& text) { return reply({{"result", {{"content", content(text)}}}}); }

// Gone from the process table, or a zombie its new parent has not collected.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

pid_t pidIn(const std::filesystem::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

// A scripted server in a folder of its own (see tests/programs/fake_mcp_selftest_server.cpp).
class ScriptedServer {
public:
    explicit ScriptedServer(const std::vector<std::string>& steps) {
        std::filesystem::create_symlink(ts::binDir() / "fake_mcp_selftest_server", program());
        std::string script;
        for (const auto& step : steps) script += step + "\n";
        ts::writeFile(dir_ / "server.script", script);
    }
    std::filesystem::path program() const { return dir_ / "server"; }
    // What the server noted as it started: its arguments and held-back signals.
    std::string started() const { return ts::readFile(dir_ / "server.started"); }
    std::vector<std::string> requests() const {
        std::ifstream file(dir_ / "server.requests");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    // The probe's outcome with this server, once the server is checked gone.
    Outcome run(std::chrono::milliseconds limit) const {
        Outcome outcome = probe(program(), limit);
        EXPECT_THAT(ts::childrenOf(::getpid()), ::testing::IsEmpty());
        return outcome;
    }

private:
    ts::TempDir dir_;
};

TEST(MCPStdioProbeError, DescriptionsAreTheSentencesShown) {
    struct Case {
        ProbeError error;
        const char* description;
    };
    const Case cases[] = {
        {ProbeError::launchFailed("execvp: No such file or directory"),
         "Couldn't start the helper: execvp: No such file or directory"},
        {ProbeError::toolError("Mail.app refused: not running"),
         "The helper reported an error: Mail.app refused: not running"},
        {ProbeError::badResponse(), "The helper sent a response Corvane couldn't read."},
        {ProbeError::timeout(), "The helper didn't answer in time."},
        {ProbeError::crashed("Segmentation fault"), "The helper crashed: Segmentation fault"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.description);
}

TEST(MCPStdioProbeScripted, StartsTheServerBareAndSendsTheThreeRequests) {
    ScriptedServer server({"requests", listed("[]")});
    ASSERT_EQ(server.run(longLimit), Outcome(int64_t{0}));

    // No arguments, and the broken-pipe signal, which the probe holds back
    // while it writes, is not held back in the server.
    const std::string started = server.started();
    EXPECT_THAT(started, ::testing::HasSubstr("arguments 0\n"));
    const size_t mask = started.find("blocked ");
    ASSERT_NE(mask, std::string::npos) << started;
    const unsigned long long blocked = std::stoull(started.substr(mask + 8), nullptr, 16);
    EXPECT_EQ(blocked & (1ull << (SIGPIPE - 1)), 0u) << started;

    const Json expected[] = {
        {{"jsonrpc", "2.0"},
         {"id", 1},
         {"method", "initialize"},
         {"params",
          {{"protocolVersion", "2025-06-18"},
           {"capabilities", Json::object()},
           {"clientInfo", {{"name", "Corvane-selftest"}, {"version", "1"}}}}}},
        {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
        {{"jsonrpc", "2.0"},
         {"id", 2},
         {"method", "tools/call"},
         {"params", {{"name", "list_accounts"}, {"arguments", Json::object()}}}},
    };
    const auto lines = server.requests();
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // One message a line, the ids numbers rather than texts.
        EXPECT_EQ(json::parse(lines[i]), expected[i]) << lines[i];
    }
}

TEST(MCPStdioProbeScripted, ReadsTheAnswerStrictly) {
    const Json notRunning = {{"code", -32603}, {"message", "Mail.app refused: not running"}};
    struct Case {
        const char* name;
        std::string answer;
        Outcome expected;
        const char* passed = nullptr;  // the panel's sentence for a count
    };
    const Case cases[] = {
        {"an empty list is a pass in the plural", listed("[]"), int64_t{0}, "Corvane can read your mail (0 accounts)"},
        {"one account is singular", listed(R"([{"id":"ACC1","name":"Work","addresses":["work@example.com"]}])"),
         int64_t{1}, "Corvane can read your mail (1 account)"},
        {"objects count whatever they hold",
         reply({{"result", {{"isError", false}, {"content", content(R"([{},{"x":[1]},{"name":null}])")}}}}),
         int64_t{3}},
        {"an isError that is a text is no error",
         reply({{"result", {{"isError", "true"}, {"content", content("[{}]")}}}}), int64_t{1}},
        {"an isError that is a number is no error", reply({{"result", {{"isError", 1}, {"content", content("[{}]")}}}}),
         int64_t{1}},
        {"a result object wins over an error beside it",
         reply({{"result", {{"content", content("[]")}}}, {"error", notRunning}}), int64_t{0}},

        {"an object instead of a list", listed(R"({"accounts":[]})"), ProbeError::badResponse()},
        {"a list of numbers", listed("[1,2]"), ProbeError::badResponse()},
        {"a list with one element that is no object", listed(R"([{},"ACC2"])"), ProbeError::badResponse()},
        {"a text that is not JSON", listed("Work, Home"), ProbeError::badResponse()},
        {"a result without content", reply({{"result", Json::object()}}), ProbeError::badResponse()},
        {"a text that is a number", reply({{"result", {{"content", {{{"type", "text"}, {"text", 2}}}}}}}),
         ProbeError::badResponse()},
        {"content that is not all objects",
         reply({{"result", {{"content", {{{"type", "text"}, {"text", "[]"}}, "more"}}}}}), ProbeError::badResponse()},
        {"a result that is no object", reply({{"result", "[]"}}), ProbeError::badResponse()},

        {"a failed tool gives its sentence",
         reply({{"result", {{"isError", true}, {"content", content("Mail.app refused: not running")}}}}),
         ProbeError::toolError("Mail.app refused: not running")},
        {"a failed tool with empty content", reply({{"result", {{"isError", true}, {"content", Json::array()}}}}),
         ProbeError::toolError("list_accounts failed")},
        {"a failed tool whose text is missing",
         reply({{"result", {{"isError", true}, {"content", {{{"type", "text"}}}}}}}),
         ProbeError::toolError("list_accounts failed")},
        {"a protocol error gives its message", reply({{"error", notRunning}}),
         ProbeError::toolError("Mail.app refused: not running")},
        {"a protocol error beside a result that is no object", reply({{"result", nullptr}, {"error", notRunning}}),
         ProbeError::toolError("Mail.app refused: not running")},
        {"an error whose message is no text", reply({{"error", {{"code", -32603}, {"message", 7}}}}),
         ProbeError::badResponse()},
        {"an error that is no object", reply({{"error", "broken"}}), ProbeError::badResponse()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({"requests", c.answer});
        const Outcome outcome = server.run(longLimit);
        EXPECT_EQ(outcome, c.expected);
        if (c.passed && std::holds_alternative<int64_t>(outcome)) {
            EXPECT_EQ(AppModel::testPassedText(std::get<int64_t>(outcome)), c.passed);
        }
    }
}

TEST(MCPStdioProbeScripted, FindsTheAnswerLineAmongOtherOutputHoweverItArrives) {
    const std::string answer = listed(R"([{"id":"ACC1"},{"id":"ACC2"}])").substr(4);
    const std::string half = answer.substr(0, answer.size() / 2);
    struct Case {
        const char* name;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"log lines, other answers and text that is not JSON come first",
         {"say corvane: mail index opened", "say ", "say {not json", "say [2]",
          R"(say {"jsonrpc":"2.0","id":1,"result":{}})",
          R"(say {"jsonrpc":"2.0","method":"notifications/message","params":{"data":"hello"}})",
          R"(say {"jsonrpc":"2.0","id":"2","result":{"content":[{"type":"text","text":"[]"}]}})", "say " + answer}},
        {"split over several writes",
         {"part " + answer.substr(0, 10), "flush", "part " + answer.substr(10, 30), "flush",
          "say " + answer.substr(40)}},
        {"the line feed comes alone", {"part " + answer, "flush", "say "}},
        {"together with other lines in one write, the next one cut short",
         {"say corvane: ready", R"(say {"jsonrpc":"2.0","id":1,"result":{}})", "say " + answer, "part " + half}},
        {"written just before the server quits", {"say " + answer, "exit"}},
        {"from a server that ignores the termination request", {"ignore-term", "say " + answer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps{"requests"};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        ScriptedServer server(steps);
        EXPECT_EQ(server.run(longLimit), Outcome(int64_t{2}));
    }
}

// The output ends without the answer, by the server's doing or the time
// limit's: a timeout, soon after the limit even when the server ignores the
// termination request.
TEST(MCPStdioProbeScripted, WithoutAnAnswerTheOutputEndsInATimeout) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::chrono::milliseconds limit = shortLimit;
    };
    const Case cases[] = {
        {"the id written as a text",
         {"requests", R"(say {"jsonrpc":"2.0","id":"2","result":{"content":[{"type":"text","text":"[]"}]}})"}},
        {"silent", {"requests"}},
        {"quits at once", {"exit"}},
        // Whether the requests are written before or after the input closes
        // is up to the scheduler; either way the app must live on.
        {"closes its input and quits", {"close-input", "exit"}},
        {"closes its input and stays", {"close-input"}},
        // Time to start and ignore the request before the limit sends it,
        // even on a busy machine.
        {"ignores the termination request", {"ignore-term", "requests"}, 2s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.steps);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(server.run(c.limit), Outcome(ProbeError::timeout()));
        // The limit, the graces of the closed input and of the termination
        // signal, and room for a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + 2 * MCPStdioProbe::killGrace + 3s);
    }
}

TEST(MCPStdioProbeScripted, AProgramThatCannotStartIsALaunchFailure) {
    ts::TempDir dir;
    ts::writeFile(dir / "not-a-program", "#!/bin/sh\necho hello\n");
    ::chmod((dir / "not-a-program").c_str(), 0644);
    struct Case {
        std::filesystem::path program;
        const char* reason;
    };
    const Case cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir / "not-a-program", "Permission denied"},
        {dir.path(), "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const auto error = ts::thrown<ProbeError>(
            [&] { MCPStdioProbe::runSync(c.program, {.timeLimit = longLimit, .clock = nullptr}); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), ProbeError::Kind::launchFailed);
        EXPECT_THAT(error->payload(), ::testing::HasSubstr(c.reason));
        EXPECT_EQ(error->description(), "Couldn't start the helper: " + error->payload());
    }
}

// A server that crashes, hangs or leaves a process of its own holding its
// output: the sentence says which, the server is noticed as soon as it is
// gone (the clock's gate, which holds the time limit back, is never opened
// for those), and nothing the server started in its group outlives the test.
TEST(MCPStdioProbeScripted, AServerThatCrashesHangsOrLeavesAProcessBehindEndsWithNothingLeft) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        bool endsByItself;  // else the time limit ends it
        Outcome expected;
    };
    const Case cases[] = {
        {"crashes", {"requests", "signal 11"}, true, ProbeError::crashed(::strsignal(SIGSEGV))},
        {"aborts while a process it started holds its output",
         {"requests", "grandchild", "signal 6"},
         true,
         ProbeError::crashed(::strsignal(SIGABRT))},
        {"quits while a process it started holds its output",
         {"requests", "grandchild", "exit"},
         true,
         ProbeError::timeout()},
        {"hangs", {"requests"}, false, ProbeError::timeout()},
        {"hangs with a process it started", {"requests", "grandchild"}, false, ProbeError::timeout()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.steps);
        auto clock = std::make_shared<ts::GateClock>();
        if (!c.endsByItself) clock->open();
        Outcome outcome = ProbeError::badResponse();
        try {
            outcome = MCPStdioProbe::runSync(server.program(), {longLimit, clock});
        } catch (const ProbeError& e) {
            outcome = e;
        }
        EXPECT_EQ(outcome, c.expected);
        EXPECT_THAT(ts::childrenOf(::getpid()), ::testing::IsEmpty());
        const auto grandchild = server.program().string() + ".grandchild";
        if (std::filesystem::exists(grandchild)) {
            const pid_t pid = pidIn(grandchild);
            ts::eventually("the process the server started to end", [&] { return processGone(pid); });
        }
    }
}

// Every test passes a limit of its own; the self-test's own is 15 s on the
// clock, and the server is ended only once it has passed.
TEST(MCPStdioProbeScripted, TheTimeLimitIsFifteenSecondsOnTheClock) {
    ScriptedServer server({"requests"});
    auto clock = std::make_shared<ts::GateClock>();
    MCPStdioProbe::Options options;
    options.clock = clock;
    auto probing = std::async(std::launch::async, [&] { return probe(server.program(), options); });
    ASSERT_TRUE(ts::eventually("the time limit to be set", [&] { return !clock->requested().empty(); }));
    EXPECT_EQ(clock->requested(), std::vector<std::chrono::nanoseconds>{15s});
    EXPECT_EQ(probing.wait_for(100ms), std::future_status::timeout) << "ended before the limit passed";
    clock->open();
    ASSERT_TRUE(ts::ready("the self-test to end once the limit passed", probing));
    EXPECT_EQ(probing.get(), Outcome(ProbeError::timeout()));
    EXPECT_THAT(ts::childrenOf(::getpid()), ::testing::IsEmpty());
}

}  // namespace MCPStdioProbeTest_cpp
}  // namespace

// The real server program on a sample store whose accounts are Work and Home
// (enabled) and Old (disabled), with the Mail stand-in beside it. HOME points
// at the store's home, and the server inherits it.
class MCPStdioProbeOnSampleStore : public ts::MailboxFixture {};

namespace {
namespace MCPStdioProbeTest_cpp {

TEST_F(MCPStdioProbeOnSampleStore, CountsTheAccountsOnAWorkerAndLeavesNothingBehind) {
    auto scheduler = makeQtScheduler();
    auto test = MCPStdioProbe::listAccountCount(*scheduler, ts::binDir() / "corvane-mcp");
    ASSERT_TRUE(ts::pumpUntil(
        "the self-test's end", [&] { return test.isReady(); }, longLimit));
    const int64_t count = QCoro::waitFor(test);

    EXPECT_EQ(count, 2);
    EXPECT_EQ(AppModel::testPassedText(count), "Corvane can read your mail (2 accounts)");
    EXPECT_THAT(ts::childrenOf(::getpid()), ::testing::IsEmpty());
    // The server knew the test for what it is and left its usage stamp alone.
    EXPECT_FALSE(std::filesystem::exists(HelperUsage::fileURL()));
}

// Mail does not answer the server's script: the time limit ends the server
// the way an assistant would, the server withdraws the script, and the test
// says it did not answer in time (never the withdrawn script's own error).
// Neither the server nor the Mail stand-in is left.
TEST_F(MCPStdioProbeOnSampleStore, MailThatNeverAnswersIsATimeOutAndLeavesNoScriptRunning) {
    control("Mail.standin.json", R"({"hangs": true})");
    const auto hanging = mailData() / "Mail.standin.hanging";
    auto clock = std::make_shared<ts::GateClock>();
    auto probing = std::async(std::launch::async, [&] {
        return probe(ts::binDir() / "corvane-mcp", MCPStdioProbe::Options{longLimit, clock});
    });
    const bool waiting =
        ts::eventually("Mail to be asked for the accounts", [&] { return std::filesystem::exists(hanging); });
    clock->open();
    ASSERT_TRUE(ts::ready("the self-test to end once the limit passed", probing));
    EXPECT_EQ(probing.get(), Outcome(ProbeError::timeout()));
    EXPECT_THAT(ts::childrenOf(::getpid()), ::testing::IsEmpty());
    if (waiting) {
        const pid_t standIn = pidIn(hanging);
        ts::eventually("the Mail stand-in to end", [&] { return processGone(standIn); });
    }
}

}  // namespace MCPStdioProbeTest_cpp
}  // namespace
