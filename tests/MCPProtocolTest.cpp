// The MCP protocol layer: framing, initialize, tools/list, tools/call,
// protocol faults, cancellation, concurrency and the end of input. Most tests
// drive a server in this process over pipes; the last ones run the echo server
// program to see how the process ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "Json.hpp"
#include "MCPServer.hpp"
#include "MCPWire.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

using testing::callLine;
using testing::cancelLine;
using testing::initializeLine;
using testing::LineReader;
using testing::pingLine;
using testing::response;
using testing::writeAllTo;

namespace MCPProtocolTest_cpp {

std::vector<Tool> toyTools() {
    Tool look;
    look.name = "look";
    look.title = "Look";
    look.description = "Shows its arguments.";
    look.inputSchema = {{"type", "object"},
                        {"properties", {{"id", {{"type", "integer"}, {"description", "An id."}}}}},
                        {"required", {"id"}}};
    look.annotations = ToolAnnotations{"Look", std::nullopt, std::nullopt, false, true};
    Tool hold;
    hold.name = "hold";
    hold.title = "Hold";
    hold.description = "Waits until cancelled.";
    hold.inputSchema = {{"type", "object"}, {"properties", Value::object()}};
    hold.annotations = ToolAnnotations{"Hold", true, false, true, false};
    return {look, hold};
}

// A server in this process on two pipes, with toy tools:
//   look   answers the JSON text of its arguments ("none" without any)
//   hold   waits until its call is cancelled, then answers "cancelled"
//   ask    the same, as a tool that waits on the person
//   big    answers `size` copies of the character `fill`
//   fail   answers a failed result
//   params throws the invalid-params error; crash throws something else
class Session {
public:
    explicit Session(size_t maxLineBytes = StdioTransport::defaultMaxLineBytes,
                     StdioTransport::Waiting waiting = StdioTransport::Waiting::exclusive, ServerLimits limits = {}) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        serverIn_ = in[0];
        input_ = in[1];
        output_ = out[0];
        serverOut_ = out[1];
        reader_ = std::make_unique<LineReader>(output_);

        server_ = std::make_unique<Server>(Implementation{"Toy", "9.8"}, ServerCapabilities{ToolsCapability{}}, limits);
        server_->onWaitsOnPerson([](const std::string& tool) { return tool == "ask"; });
        server_->onListTools([this](const ListToolsRequest& request) {
            std::lock_guard lock(mutex_);
            cursors.push_back(request.cursor);
            return ListToolsResult{tools, std::nullopt};
        });
        server_->onCallTool([this](const CallToolRequest& request) { return call(request); });
        server_->onInitialized([this] {
            std::lock_guard lock(mutex_);
            ++initialized;
        });
        auto transport =
            std::make_shared<StdioTransport>(Logger("corvane"), serverIn_, serverOut_, maxLineBytes, waiting);
        EXPECT_EQ(transport->waiting(), waiting);  // pipes can be watched either way
        server_->start(transport, [this](const InitializeRequest& request) {
            std::lock_guard lock(mutex_);
            clients.push_back(request.clientInfo.name);
        });
    }

    ~Session() {
        closeInput();
        // Closing the reading end first lets a call that is still writing
        // (after a failed check) end with an error instead of waiting forever.
        ::close(output_);
        server_.reset();
        ::close(serverIn_);
        ::close(serverOut_);
    }

    void send(std::string_view line) { writeAllTo(input_, std::string(line) + "\n"); }
    void sendRaw(std::string_view bytes) { writeAllTo(input_, bytes); }
    Value next() { return response(reader_->next()); }
    LineReader& reader() { return *reader_; }
    Server& server() { return *server_; }

    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // The answers not yet read fill the output: whatever the server writes
    // now waits until the client reads.
    bool outputFull() const {
        pollfd out{serverOut_, POLLOUT, 0};
        return ::poll(&out, 1, 0) == 0;
    }

    // Waits until n hold calls are running.
    void waitForHolds(int n) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return holding_ >= n; }));
    }
    // Waits until n hold calls have seen their cancellation.
    void waitForCancelled(int n) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 60s, [&] { return cancelled_ >= n; }));
    }

    std::vector<Tool> tools = toyTools();
    std::vector<std::optional<std::string>> cursors;
    std::vector<std::string> clients;
    int initialized = 0;  // notifications/initialized seen

private:
    CallToolResult call(const CallToolRequest& request) {
        if (request.name == "look") {
            return CallToolResult::ok(request.arguments ? json::write(*request.arguments) : "none");
        }
        if (request.name == "hold" || request.name == "ask") {
            {
                std::lock_guard lock(mutex_);
                ++holding_;
            }
            changed_.notify_all();
            corvane::testing::Latch("the held call's cancellation").wait(request.cancel.get());
            {
                std::lock_guard lock(mutex_);
                ++cancelled_;
            }
            changed_.notify_all();
            return CallToolResult::ok("cancelled");
        }
        if (request.name == "big") {
            const Value& a = *request.arguments;
            return CallToolResult::ok(std::string(a["size"].get<size_t>(), a["fill"].get<std::string>()[0]));
        }
        if (request.name == "fail") return CallToolResult::failure("it went wrong");
        if (request.name == "mangled") return CallToolResult::ok("a\xff/b");
        if (request.name == "params") throw MCPError::invalidParams("x is required");
        if (request.name == "crash") throw std::runtime_error("boom");
        return CallToolResult::failure(MCPError::methodNotFound("Unknown tool " + request.name).description());
    }

    int serverIn_ = -1, input_ = -1, output_ = -1, serverOut_ = -1;
    std::unique_ptr<LineReader> reader_;
    std::unique_ptr<Server> server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    int cancelled_ = 0;
};

TEST(MCPInitialize, AnswersTheClientsVersionWhenSpokenElseTheNewest) {
    struct Case {
        const char* asked;
        const char* answered;
    };
    const Case cases[] = {
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},  {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2024-10-07", "2025-11-25"},  {"2099-01-01", "2025-11-25"},
        {"", "2025-11-25"},           {"2025-06-18 ", "2025-11-25"},
    };
    Session s;
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        s.send(initializeLine(++id, c.asked));
        Value r = s.next();
        EXPECT_EQ(r["id"], id);
        // The whole result: no instructions, no other capability.
        EXPECT_EQ(r["result"], Value({{"protocolVersion", c.answered},
                                      {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                      {"serverInfo", {{"name", "Toy"}, {"version", "9.8"}}}}));
    }
    s.send(initializeLine(99, "2025-06-18", "Corvane-selftest"));
    s.next();
    // The client's word that it has the answer, each time it says so; other
    // notifications are not it.
    s.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    s.send(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    s.send(R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})");
    s.closeInput();
    s.server().waitUntilCompleted();
    ASSERT_EQ(s.clients.size(), std::size(cases) + 1);
    EXPECT_EQ(s.clients.back(), "Corvane-selftest");
    EXPECT_EQ(s.initialized, 2);
}

TEST(MCPProtocol, AnswersEachFaultWithItsCodeOrNotAtAllAndKeepsServing) {
    Session s;
    testing::expectFaultsAnsweredAndServing([&](std::string_view line) { s.send(line); }, [&] { return s.next(); });
}

TEST(MCPProtocol, HandlerErrorsBecomeProtocolErrorsWithTitleAndDetail) {
    Session s;
    s.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/frobnicate"})");
    EXPECT_EQ(s.next()["error"]["message"], "Method not found: tools/frobnicate");
    s.send(callLine(2, "params"));
    EXPECT_EQ(s.next()["error"]["message"], "Invalid params: x is required");
    s.send(callLine(3, "crash"));
    Value crash = s.next();
    EXPECT_EQ(crash["error"]["code"], -32603);
    EXPECT_EQ(crash["id"], 3);
    EXPECT_EQ(MCPError::invalidParams("").description(), "Invalid params");
}

TEST(MCPProtocol, EchoesRequestIdsExactly) {
    const char* ids[] = {R"("abc")",
                         R"("")",
                         R"("7")",
                         R"("ü/\"x")",
                         "0",
                         "-1",
                         "9223372036854775807",
                         "-9223372036854775808",
                         "18446744073709551615"};
    Session s;
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        s.send(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}");
        auto line = s.reader().next();
        ASSERT_TRUE(line);
        EXPECT_EQ(json::write(response(line)["id"]), json::write(*json::parse(id)));
        EXPECT_NE(line->find(std::string("\"id\":") + (id[0] == '"' ? json::write(*json::parse(id)) : id)),
                  std::string::npos)
            << *line;
    }
}

TEST(MCPTools, ListsTheToolTableUnchangedWhateverTheCursor) {
    Session s;
    const Value expected = {{"tools",
                             {{{"name", "look"},
                               {"title", "Look"},
                               {"description", "Shows its arguments."},
                               {"inputSchema",
                                {{"type", "object"},
                                 {"properties", {{"id", {{"type", "integer"}, {"description", "An id."}}}}},
                                 {"required", {"id"}}}},
                               {"annotations", {{"title", "Look"}, {"openWorldHint", false}, {"readOnlyHint", true}}}},
                              {{"name", "hold"},
                               {"title", "Hold"},
                               {"description", "Waits until cancelled."},
                               {"inputSchema", {{"type", "object"}, {"properties", Value::object()}}},
                               {"annotations",
                                {{"title", "Hold"},
                                 {"destructiveHint", true},
                                 {"idempotentHint", false},
                                 {"openWorldHint", true},
                                 {"readOnlyHint", false}}}}}}};
    const char* params[] = {"", R"(,"params":{})", R"(,"params":null)", R"(,"params":{"cursor":"page-2"})"};
    int id = 0;
    for (const char* p : params) {
        SCOPED_TRACE(p);
        s.send(std::string(R"({"jsonrpc":"2.0","method":"tools/list","id":)") + std::to_string(++id) + p + "}");
        EXPECT_EQ(s.next()["result"], expected);
    }
    s.closeInput();
    s.server().waitUntilCompleted();
    EXPECT_EQ(s.cursors.back(), "page-2");
}

TEST(MCPTools, CallsHandToolsTheirArgumentsAndAnswerOneTextItem) {
    struct Case {
        const char* name;
        std::string params;
        Value result;
    };
    auto text = [](std::string t, bool isError = false) {
        return Value{{"content", {{{"type", "text"}, {"text", t}}}}, {"isError", isError}};
    };
    const Case cases[] = {
        {"no arguments", R"({"name":"look"})", text("none")},
        {"null arguments", R"({"name":"look","arguments":null})", text("none")},
        {"empty arguments", R"({"name":"look","arguments":{}})", text("{}")},
        {"every kind", R"({"name":"look","arguments":{"a":[1,-2,2.5,"x/y",true,null,{"b":{}}]}})",
         text(R"({"a":[1,-2,2.5,"x/y",true,null,{"b":{}}]})")},
        {"extra members", R"({"name":"look","arguments":{"id":1},"_meta":{"progressToken":3}})", text(R"({"id":1})")},
        {"failure", R"({"name":"fail"})", text("it went wrong", true)},
        {"invalid UTF-8 in the answer", R"({"name":"mangled"})", text("a\uFFFD/b")},
        {"unknown tool", R"({"name":"Look"})", text("Method not found: Unknown tool Look", true)},
    };
    Session s;
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.send(R"({"jsonrpc":"2.0","method":"tools/call","id":)" + std::to_string(++id) + R"(,"params":)" + c.params +
               "}");
        Value r = s.next();
        EXPECT_EQ(r["id"], id);
        EXPECT_EQ(r["result"], c.result);
    }
}

TEST(MCPTools, AResponseLineIsTheWritersLineOfTheResponse) {
    const Value ids[] = {0, -7, 9007199254740993LL, "", "id \"quoted\" \\ /", "\xff"};
    const CallToolResult results[] = {
        CallToolResult::ok(""),
        CallToolResult::failure("Invalid params: account and id are required"),
        CallToolResult::ok("[\n  {\n    \"a\": \"x/y\"\n  }\n]\t\x01\x7f Grüße 👩‍👩‍👧 \xc0\xaf"),
        CallToolResult{{}, false},
        CallToolResult{{TextContent{"one"}, TextContent{"two"}}, true},
        CallToolResult::okQuoted(json::write("[\n  \"quoted\" \\ / \u0001 Grüße\n]")),
        CallToolResult{{TextContent{"\"failed\"", true}}, true},
    };
    for (const auto& id : ids) {
        for (const auto& result : results) {
            const std::string line = result.responseLine(id);
            EXPECT_EQ(line, json::write({{"jsonrpc", "2.0"}, {"id", id}, {"result", result.toJson()}})) << id.dump();
            // What goes out in parts is the same line.
            const auto parts = result.responseParts(id);
            EXPECT_EQ(parts.head + std::string(parts.text) + std::string(parts.tail), line) << id.dump();
        }
    }
}

// The server's threads wait for input either way the transport offers.
constexpr StdioTransport::Waiting waitings[] = {StdioTransport::Waiting::exclusive, StdioTransport::Waiting::turns};

// Runs body on a fresh session for each way of waiting.
void inEachWaiting(const std::function<void(Session&)>& body, size_t maxLineBytes = StdioTransport::defaultMaxLineBytes,
                   ServerLimits limits = {}) {
    for (auto waiting : waitings) {
        SCOPED_TRACE(waiting == StdioTransport::Waiting::exclusive ? "exclusive wake-ups" : "turns");
        Session s(maxLineBytes, waiting, limits);
        body(s);
    }
}

TEST(MCPConcurrency, AnswersPingsAndCallsWhileACallWaitsAndDropsACancelledCall) {
    inEachWaiting([](Session& s) {
        s.send(callLine("slow", "hold"));
        s.waitForHolds(1);
        s.send(pingLine(2));
        EXPECT_EQ(s.next()["id"], 2);
        s.send(callLine(3, "look", Value{{"id", 3}}));
        EXPECT_EQ(s.next()["id"], 3);
        s.send(cancelLine(1));  // the number 1 is not the id "slow"
        s.send(cancelLine("slow"));
        s.waitForCancelled(1);
        // The cancelled call's answer never comes: the next line answers the ping.
        s.send(pingLine(4));
        EXPECT_EQ(s.next()["id"], 4);
    });
}

TEST(MCPConcurrency, CallsThatArriveTogetherRunSideBySideAndACancelAfterThemReachesTheirCall) {
    inEachWaiting([](Session& s) {
        // One write: the server reads them in one go.
        s.sendRaw(callLine("a", "hold") + "\n" + callLine("b", "hold") + "\n" + callLine("c", "look") + "\n" +
                  cancelLine("c") + "\n" + pingLine(1) + "\n");
        s.waitForHolds(2);
        EXPECT_EQ(s.next()["id"], 1);  // "c" was cancelled before it ran, and never answers
        s.send(cancelLine("a"));
        s.send(cancelLine("b"));
        s.waitForCancelled(2);
        ASSERT_TRUE(s.server().waitForCalls(std::chrono::seconds(60)));
        s.send(pingLine(2));
        EXPECT_EQ(s.next()["id"], 2);
    });
}

TEST(MCPConcurrency, CallsRunSideBySideAlsoOnTheThreadsEarlierCallsLeft) {
    inEachWaiting([](Session& s) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            // Three waiting calls at once, then one more that answers while they wait.
            for (int i = 0; i < 3; ++i) s.send(callLine("hold-" + std::to_string(round) + std::to_string(i), "hold"));
            s.waitForHolds(3 * (round + 1));
            s.send(callLine("look", "look", Value{{"id", round}}));
            EXPECT_EQ(s.next()["id"], "look");
            for (int i = 0; i < 3; ++i) s.send(cancelLine("hold-" + std::to_string(round) + std::to_string(i)));
            s.waitForCancelled(3 * (round + 1));
            ASSERT_TRUE(s.server().waitForCalls(std::chrono::seconds(60)));
        }
        EXPECT_TRUE(s.reader().drained());
    });
}

// A client that waits for each answer before it asks again meets the same
// threads call after call: the thread that answers reads next, so the thread
// that reads the client's next request, however soon it comes, starts none.
TEST(MCPConcurrency, CallsOneAfterAnotherKeepTheirThreads) {
    inEachWaiting([](Session& s) {
        for (int i = 0; i < 300; ++i) {
            s.send(callLine(i, "look", Value{{"id", i}}));
            ASSERT_EQ(s.next()["id"], i);
        }
        EXPECT_LE(s.server().load().peakThreads, ServerLimits{}.standbyThreads);
    });
}

TEST(MCPConcurrency, ResponsesStayWholeLinesWhenManyCallsAnswerAtOnce) {
    Session s;
    const int calls = 16;
    const size_t size = 300 * 1024;  // far more than a pipe takes in one write
    for (int i = 0; i < calls; ++i) {
        s.send(callLine(i, "big", Value{{"size", size}, {"fill", std::string(1, static_cast<char>('a' + i))}}));
    }
    std::set<int> seen;
    for (int i = 0; i < calls; ++i) {
        Value r = s.next();
        ASSERT_TRUE(r.contains("result"));
        int id = r["id"].get<int>();
        seen.insert(id);
        EXPECT_EQ(r["result"]["content"][0]["text"], std::string(size, static_cast<char>('a' + id)));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(calls));
}

// A client that sends 3000 calls and reads nothing: the answers fill the
// output and the calls that would write them wait, and the server soon reads
// no more, however it came to stop (the calls read behind them filling the
// queue, or every thread waiting to write). Threads, waiting calls and their
// bytes stay within the limits all along; the client cannot hand over all its
// calls; once it reads, every answer comes, once, and the server goes on.
TEST(MCPLoad, AClientThatStopsReadingMakesTheServerStopReadingAndGetsEveryAnswerLater) {
    const ServerLimits limits;
    Session s(StdioTransport::defaultMaxLineBytes, StdioTransport::Waiting::exclusive, limits);
    const int calls = 3000;
    const size_t size = 16 * 1024;  // far more answers than the output holds
    auto line = [&](int i) {
        return callLine(i, "big", Value{{"size", size}, {"fill", std::string(1, static_cast<char>('a' + i % 26))}});
    };
    std::atomic<int> sent = 0;
    std::thread client([&] {
        for (int i = 0; i < calls; ++i) {
            s.send(line(i));
            ++sent;
        }
    });
    // Once the output is full, a thread writing waits there for good; the
    // server has stopped when all its threads wait so. (The output is looked
    // at first: full once, it stays full while the client reads nothing.)
    // A failed wait still reads every answer below, so that the client's
    // thread ends and the program goes on to its next test.
    EXPECT_TRUE(testing::eventually(
        "the server to wait on the client alone",
        [&] {
            if (!s.outputFull()) return false;
            const ServerLoad l = s.server().load();
            return l.waitingOnClient == l.threads;
        },
        60s))
        << "threads " << s.server().load().threads << ", waiting on the client " << s.server().load().waitingOnClient;

    // Far fewer than the calls fit in the input, the queue and the output.
    EXPECT_LT(sent.load(), calls) << "the server read every call while the client read nothing";

    std::set<int> seen;
    for (int i = 0; i < calls; ++i) {
        Value r = s.next();
        if (!r.contains("result")) {
            ADD_FAILURE() << r.dump().substr(0, 200);
            continue;
        }
        const int id = r["id"].get<int>();
        EXPECT_TRUE(seen.insert(id).second) << "answered twice: " << id;
        EXPECT_EQ(r["result"]["content"][0]["text"], std::string(size, static_cast<char>('a' + id % 26)));
    }
    client.join();
    EXPECT_EQ(seen.size(), static_cast<size_t>(calls));
    ASSERT_TRUE(s.server().waitForCalls(60s));
    // The threads the burst needed end; a few stay for what comes next.
    EXPECT_TRUE(s.server().waitForLoad([&](const ServerLoad& l) { return l.threads <= limits.standbyThreads; }, 60s))
        << s.server().load().threads;
    // The most the server held at any moment, the stop included.
    const ServerLoad peak = s.server().load();
    // At most one read of input (64 KB of lines) comes in beyond what may wait.
    EXPECT_LE(peak.peakWaiting, limits.waitingCalls + 65536 / line(0).size() + 1);
    EXPECT_LE(peak.peakWaitingBytes, limits.waitingBytes + 65536);
    EXPECT_LE(peak.peakRunning, limits.runningCalls);
    // The calls' threads and the readers, never more, even for a moment.
    EXPECT_LE(peak.peakThreads, limits.runningCalls + limits.personCalls + limits.standbyThreads);
    s.send(pingLine("after"));
    EXPECT_EQ(s.next()["id"], "after");
}

// A transport that hands the server input one turn at a time, as the test
// delivers it, and shows how many threads wait for a turn and how many lines
// were taken. Output goes nowhere.
class DeliveredTurns final : public Transport {
public:
    bool awaitTurn() override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return interrupted_ || (!held_ && !turns_.empty()); });
        --waiting_;
        changed_.notify_all();
        if (interrupted_) return false;
        held_ = true;
        current_ = std::move(turns_.front());
        turns_.pop_front();
        return true;
    }
    Received next(std::string& line) override {
        std::lock_guard lock(mutex_);
        if (interrupted_) return Received::end;
        if (current_.empty()) return Received::none;
        line = std::move(current_.front());
        current_.pop_front();
        ++taken_;
        return Received::line;
    }
    void endTurn() override {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    bool send(std::span<const std::string_view>) override { return true; }
    void interrupt() override {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }
    const Logger& logger() const override { return logger_; }

    void deliver(std::deque<std::string> lines) {
        std::lock_guard lock(mutex_);
        turns_.push_back(std::move(lines));
        changed_.notify_all();
    }
    // Waits until so many threads wait for a turn and every delivered turn
    // has been taken and given back.
    bool waitUntilIdle(size_t waitingThreads) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return waiting_ == waitingThreads && turns_.empty() && !held_; });
    }
    size_t taken() {
        std::lock_guard lock(mutex_);
        return taken_;
    }

private:
    Logger logger_{"corvane"};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::deque<std::string>> turns_;
    std::deque<std::string> current_;
    size_t waiting_ = 0;
    size_t taken_ = 0;
    bool held_ = false;
    bool interrupted_ = false;
};

// Two threads wait for the input together, each having found room for more
// calls. The first takes a turn that fills the queue; the second, once it
// holds the input, finds no room and reads nothing until there is: past what
// may wait comes at most the one read that filled the queue.
TEST(MCPLoad, AThreadThatFoundRoomBeforeAnotherTurnFilledTheQueueWaitsForRoomBeforeItReads) {
    ServerLimits limits;
    limits.runningCalls = 1;
    limits.waitingCalls = 4;
    limits.standbyThreads = 2;
    auto transport = std::make_shared<DeliveredTurns>();
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, released = 0, started = 0;
    Server server(Implementation{"Toy", "9.8"}, ServerCapabilities{ToolsCapability{}}, limits);
    // Each call waits until the test lets one more go, or it is cancelled.
    server.onCallTool([&](const CallToolRequest& request) {
        std::unique_lock lock(mutex);
        const int mine = started++;
        ++running;
        changed.notify_all();
        while (mine >= released && !request.cancel->isCancelled()) changed.wait_for(lock, 10ms);
        --running;
        changed.notify_all();
        return CallToolResult::ok("done");
    });
    auto waitForRunning = [&](int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return running == n; });
    };
    auto calls = [](int first, int count) {
        std::deque<std::string> lines;
        for (int i = first; i < first + count; ++i) lines.push_back(callLine(i, "hold"));
        return lines;
    };
    server.start(transport);

    // The call runs on the thread that read it, while a second one waits for input.
    transport->deliver(calls(0, 1));
    ASSERT_TRUE(waitForRunning(1));
    ASSERT_TRUE(transport->waitUntilIdle(1));
    // It ends, and its thread waits for input too: two wait, with room for calls.
    {
        std::lock_guard lock(mutex);
        released = 1;
        changed.notify_all();
    }
    ASSERT_TRUE(waitForRunning(0));
    ASSERT_TRUE(transport->waitUntilIdle(2));
    // One turn of ten calls: one runs, nine wait, more than may.
    transport->deliver(calls(1, 10));
    ASSERT_TRUE(waitForRunning(1));
    ASSERT_TRUE(server.waitForLoad([](const ServerLoad& l) { return l.waiting == 9; }, 30s));
    ASSERT_TRUE(transport->waitUntilIdle(1));
    // The next turn goes to the other thread, which must not read it now.
    transport->deliver(calls(11, 10));
    ASSERT_TRUE(server.waitForLoad([](const ServerLoad& l) { return l.readingPaused > 0 || l.waiting > 9; }, 30s));
    EXPECT_EQ(server.load().peakWaiting, 10u) << "the ten of the turn that filled the queue, before one ran";
    EXPECT_EQ(transport->taken(), 11u);
}

// Two places for calls and two for calls that wait on the person: those that
// wait on the person never take the others' places, one too many of them is
// refused at once as a tool result, a call past the others' places waits its
// turn (a ping is answered meanwhile) and runs when a place frees.
TEST(MCPLoad, CallsThatWaitOnThePersonRunBesideTheRestAndOneTooManyIsRefusedAsAToolResult) {
    ServerLimits limits;
    limits.runningCalls = 2;
    limits.personCalls = 2;
    inEachWaiting(
        [&](Session& s) {
            s.send(callLine("ask-1", "ask"));
            s.send(callLine("ask-2", "ask"));
            s.waitForHolds(2);
            s.send(callLine("ask-3", "ask"));
            Value refused = s.next();
            EXPECT_EQ(refused["id"], "ask-3");
            EXPECT_EQ(refused["result"]["isError"], true);
            EXPECT_EQ(refused["result"]["content"][0]["text"], Server::personLaneFull(2));

            s.send(callLine("hold-1", "hold"));
            s.send(callLine("hold-2", "hold"));
            s.waitForHolds(4);
            s.send(callLine("look", "look", Value{{"id", 1}}));
            s.send(pingLine("ping"));
            EXPECT_EQ(s.next()["id"], "ping");
            EXPECT_TRUE(s.server().waitForLoad([](const ServerLoad& l) { return l.waiting == 1; }, 60s));
            s.send(cancelLine("hold-1"));
            EXPECT_EQ(s.next()["id"], "look");

            for (const char* id : {"hold-2", "ask-1", "ask-2"}) s.send(cancelLine(id));
            s.waitForCancelled(4);
            ASSERT_TRUE(s.server().waitForCalls(60s));
            const ServerLoad load = s.server().load();
            EXPECT_LE(load.peakRunning, 2u);
            EXPECT_TRUE(s.reader().drained());
        },
        StdioTransport::defaultMaxLineBytes, limits);
}

// A call still waiting for its place is dropped by its cancellation: it never
// runs and is never answered.
TEST(MCPLoad, ACancelledCallThatWaitsForItsPlaceNeverRuns) {
    ServerLimits limits;
    limits.runningCalls = 1;
    inEachWaiting(
        [&](Session& s) {
            s.send(callLine("hold", "hold"));
            s.waitForHolds(1);
            s.send(callLine("behind", "hold"));
            EXPECT_TRUE(s.server().waitForLoad([](const ServerLoad& l) { return l.waiting == 1; }, 60s));
            s.send(cancelLine("behind"));
            EXPECT_TRUE(s.server().waitForLoad([](const ServerLoad& l) { return l.waiting == 0; }, 60s));
            s.send(cancelLine("hold"));
            s.waitForCancelled(1);
            ASSERT_TRUE(s.server().waitForCalls(60s));
            s.send(pingLine(1));
            EXPECT_EQ(s.next()["id"], 1);
            EXPECT_EQ(s.server().load().peakRunning, 1u);
        },
        StdioTransport::defaultMaxLineBytes, limits);
}

TEST(MCPLifecycle, EndOfInputCompletesAtOnceWithACallInFlightAndWritesNothingMore) {
    inEachWaiting([](Session& s) {
        s.send(callLine(1, "hold"));
        s.waitForHolds(1);
        s.closeInput();
        s.server().waitUntilCompleted();
        s.waitForCancelled(1);  // the call in flight was told to stop
        EXPECT_TRUE(s.reader().drained());
    });
}

TEST(MCPTransport, ReadsLongLinesCarriageReturnsAndAnUnendedLastLine) {
    inEachWaiting([](Session& s) {
        std::string tenMegabytes(10 * 1024 * 1024, 'z');
        s.send(callLine(1, "look", Value{{"text", tenMegabytes}}));
        EXPECT_EQ(s.next()["result"]["content"][0]["text"], json::write(Value{{"text", tenMegabytes}}));
        s.sendRaw(pingLine(2) + "\r\n");
        EXPECT_EQ(s.next()["id"], 2);
        s.sendRaw(pingLine(3));
        s.closeInput();
        EXPECT_EQ(s.next()["id"], 3);
    });
}

TEST(MCPTransport, SkipsALineOverTheLimitWholeAndGoesOn) {
    inEachWaiting(
        [](Session& s) {
            s.send(callLine(1, "look", Value{{"text", std::string(100000, 'q')}}));
            s.send(pingLine(2));
            Value tooLong = s.next();
            EXPECT_EQ(tooLong["error"]["code"], -32700);
            EXPECT_EQ(tooLong["id"], nullptr);
            EXPECT_EQ(s.next()["id"], 2);
        },
        4096);
}

TEST(MCPTransport, TakesTurnsOnAnInputItCannotWatchAndReadsItToTheEnd) {
    // A regular file as input, such as a shell gives with "<": the system
    // cannot wake one waiting thread for it, so the transport takes turns.
    testing::TempDir dir;
    const auto path = dir / "requests";
    testing::writeFile(path, pingLine(1) + "\n" + callLine(2, "look", Value{{"id", 2}}) + "\n" + pingLine(3));
    int input = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    LineReader reader(out[0]);
    {
        Server server(Implementation{"Toy", "9.8"}, ServerCapabilities{ToolsCapability{}});
        server.onCallTool(
            [](const CallToolRequest& request) { return CallToolResult::ok(json::write(*request.arguments)); });
        auto transport = std::make_shared<StdioTransport>(Logger("corvane"), input, out[1]);
        EXPECT_EQ(transport->waiting(), StdioTransport::Waiting::turns);
        server.start(transport);
        server.waitUntilCompleted();
    }
    ::close(out[1]);
    // Both pings are answered, the last without a line feed; the call may have
    // been answered before the end of input stopped it.
    std::set<int> answered;
    while (auto line = reader.next()) answered.insert(response(line)["id"].get<int>());
    EXPECT_TRUE(answered.count(1) && answered.count(3)) << answered.size();
    ::close(input);
    ::close(out[0]);
}

TEST(MCPTransport, DiagnosticsAreLabelledLinesOnStandardError) {
    std::string err = testing::captureStderr([] {
        Logger("corvane").warning("two\nlines\tin one");
        Logger("corvane", Logger::Level::warning).info("not shown");
        Session s;
        s.send("not json");
        s.next();
    });
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "corvane: two lines in one\n");
    EXPECT_EQ(err.find("not shown"), std::string::npos);
    for (const auto& line : text::split(err, "\n", true)) EXPECT_EQ(line.rfind("corvane: ", 0), 0u) << line;
}

// The echo server program as a child process on three pipes.
struct EchoServer : testing::ServerProgram {
    EchoServer() : ServerProgram(testing::binDir() / "mcp_echo_server") {}
};

TEST(MCPEchoServerProgram, EndsWithStatusZeroWhenInputClosesEvenWithACallInFlight) {
    for (bool callInFlight : {false, true}) {
        SCOPED_TRACE(callInFlight ? "call in flight" : "nothing sent");
        EchoServer server;
        if (callInFlight) {
            server.send(initializeLine(1, "2025-06-18", "probe"));
            server.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
            server.send(callLine(2, "wait", Value{{"seconds", 600}}));
            server.send("garbage");
            server.send(pingLine(3));
            EXPECT_EQ(response(server.reader().next())["id"], 1);
            EXPECT_EQ(response(server.reader().next())["error"]["code"], -32700);
            EXPECT_EQ(response(server.reader().next())["id"], 3);
        }
        // The wait would take ten minutes; the program must not wait for it.
        std::string errors = server.expectEndsCleanly();
        if (callInFlight) {
            EXPECT_NE(errors.find("corvane: echo: client probe asked for 2025-06-18\n"), std::string::npos);
        }
    }
}

TEST(MCPEchoServerProgram, OutlivesAClientThatStopsReading) {
    EchoServer server;
    server.closeOutput();
    for (int i = 0; i < 3; ++i) server.send(pingLine(i));
    std::string errors = server.expectEndsCleanly();
    EXPECT_NE(errors.find("corvane: mcp: writing output failed"), std::string::npos) << errors;
}

}  // namespace MCPProtocolTest_cpp

}  // namespace
}  // namespace corvane::mcp
