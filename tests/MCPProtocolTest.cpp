// The MCP protocol layer: framing, initialize, tools/list, tools/call,
// protocol faults, cancellation, concurrency and the end of input. Most tests
// drive a server in this process over pipes; the last ones run the echo server
// program to see how the process ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Json.hpp"
#include "MCPServer.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"

extern char** environ;

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

void writeAllTo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << "write failed";
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Reads lines from a descriptor, waiting at most `patience` for each.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line, or none at end of output or when nothing came in time.
    std::optional<std::string> next(std::chrono::milliseconds patience = 60s) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            auto pos = buffer_.find('\n');
            if (pos != std::string::npos) {
                std::string line = buffer_.substr(0, pos);
                buffer_.erase(0, pos + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() < 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[65536];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // True when nothing more is waiting to be read right now.
    bool drained() {
        if (!buffer_.empty()) return false;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

private:
    int fd_;
    std::string buffer_;
};

// Parses one written line and checks that it is a JSON-RPC 2.0 response.
Value response(const std::optional<std::string>& line) {
    if (!line) {
        ADD_FAILURE() << "no response line";
        return Value();
    }
    auto parsed = json::parse(*line);
    if (!parsed || !parsed->is_object()) {
        ADD_FAILURE() << "not a JSON object: " << line->substr(0, 200);
        return Value();
    }
    const Value& r = *parsed;
    EXPECT_EQ(r.value("jsonrpc", ""), "2.0") << *line;
    EXPECT_TRUE(r.contains("id")) << *line;
    EXPECT_NE(r.contains("result"), r.contains("error")) << *line;
    if (r.contains("error")) {
        EXPECT_TRUE(r["error"]["code"].is_number_integer()) << *line;
        EXPECT_TRUE(r["error"]["message"].is_string()) << *line;
    }
    return r;
}

std::string initializeLine(const Value& id, std::string_view version, std::string_view client = "tester") {
    return json::write({{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "initialize"},
                        {"params",
                         {{"protocolVersion", version},
                          {"capabilities", Value::object()},
                          {"clientInfo", {{"name", client}, {"version", "1"}}}}}});
}

std::string callLine(const Value& id, std::string_view tool, std::optional<Value> arguments = std::nullopt) {
    Value params = {{"name", tool}};
    if (arguments) params["arguments"] = *arguments;
    return json::write({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}});
}

std::string pingLine(const Value& id) { return json::write({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}); }

std::string cancelLine(const Value& id) {
    return json::write({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
}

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
//   big    answers `size` copies of the character `fill`
//   fail   answers a failed result
//   params throws the invalid-params error; crash throws something else
class Session {
public:
    explicit Session(size_t maxLineBytes = StdioTransport::defaultMaxLineBytes) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        serverIn_ = in[0];
        input_ = in[1];
        output_ = out[0];
        serverOut_ = out[1];
        reader_ = std::make_unique<LineReader>(output_);

        server_ = std::make_unique<Server>(Implementation{"Toy", "9.8"}, ServerCapabilities{ToolsCapability{}});
        server_->onListTools([this](const ListToolsRequest& request) {
            std::lock_guard lock(mutex_);
            cursors.push_back(request.cursor);
            return ListToolsResult{tools, std::nullopt};
        });
        server_->onCallTool([this](const CallToolRequest& request) { return call(request); });
        server_->start(std::make_shared<StdioTransport>(Logger("corvane"), serverIn_, serverOut_, maxLineBytes),
                       [this](const InitializeRequest& request) {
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

private:
    CallToolResult call(const CallToolRequest& request) {
        if (request.name == "look") {
            return CallToolResult::ok(request.arguments ? json::write(*request.arguments) : "none");
        }
        if (request.name == "hold") {
            {
                std::lock_guard lock(mutex_);
                ++holding_;
            }
            changed_.notify_all();
            std::promise<void> woken;
            size_t callback = request.cancel->onCancel([&woken] { woken.set_value(); });
            woken.get_future().wait();
            request.cancel->removeCallback(callback);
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
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2024-10-07", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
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
    s.closeInput();
    s.server().waitUntilCompleted();
    ASSERT_EQ(s.clients.size(), std::size(cases) + 1);
    EXPECT_EQ(s.clients.back(), "Corvane-selftest");
}

TEST(MCPProtocol, AnswersEachFaultWithItsCodeOrNotAtAllAndKeepsServing) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<int> code;  // none: no answer at all; 0: an empty result
        Value id;
    };
    const std::string tenMegabytesOfGarbage(10 * 1024 * 1024, 'x');
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const Case cases[] = {
        {"garbage", "hello there", -32700, nullptr},
        {"truncated", R"({"jsonrpc":"2.0","id":1,"method":"ping")", -32700, nullptr},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", -32700, nullptr},
        {"10 MB of garbage", tenMegabytesOfGarbage, -32700, nullptr},
        {"empty array", "[]", -32600, nullptr},
        {"deeply nested array", deep, -32600, nullptr},
        {"deeply nested params", R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"a":)" + deep + "}}", 0, 7},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, nullptr},
        {"number", "42", -32600, nullptr},
        {"string", R"("ping")", -32600, nullptr},
        {"no jsonrpc", R"({"id":7,"method":"ping"})", -32600, 7},
        {"wrong jsonrpc", R"({"jsonrpc":"1.0","id":7,"method":"ping"})", -32600, 7},
        {"method not text", R"({"jsonrpc":"2.0","id":7,"method":7})", -32600, 7},
        {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600, nullptr},
        {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600, nullptr},
        {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", -32600, nullptr},
        {"no method", R"({"jsonrpc":"2.0","id":7})", -32600, 7},
        {"unknown method", R"({"jsonrpc":"2.0","id":7,"method":"tools/frobnicate"})", -32601, 7},
        {"resources", R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", -32601, 7},
        {"method in other case", R"({"jsonrpc":"2.0","id":7,"method":"Tools/List"})", -32601, 7},
        {"params not an object", R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":[1]})", -32602, 7},
        {"call without name", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})", -32602, 7},
        {"call with numeric name", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":1}})", -32602,
         7},
        {"arguments not an object",
         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"look","arguments":[1]}})", -32602, 7},
        {"call without params", R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})", -32602, 7},
        {"cursor not text", R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"cursor":5}})", -32602, 7},
        {"initialize without version",
         R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"clientInfo":{"name":"a","version":"1"}}})",
         -32602, 7},
        {"initialize without client",
         R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", -32602, 7},
        {"initialized", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt, nullptr},
        {"unknown notification", R"({"jsonrpc":"2.0","method":"notifications/whatever","params":5})", std::nullopt,
         nullptr},
        {"cancel of nothing", cancelLine(12345), std::nullopt, nullptr},
        {"cancel without id", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", std::nullopt,
         nullptr},
        {"client's response", R"({"jsonrpc":"2.0","id":3,"result":{}})", std::nullopt, nullptr},
        {"client's error", R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"x"}})", std::nullopt, nullptr},
        {"empty line", "", std::nullopt, nullptr},
        {"blank line", " \t ", std::nullopt, nullptr},
    };
    Session s;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string after = "after-" + std::to_string(++n);
        s.send(c.line);
        s.send(pingLine(after));
        if (c.code) {
            Value r = s.next();
            if (*c.code == 0) {
                EXPECT_EQ(r["result"], Value::object());
            } else {
                EXPECT_EQ(r["error"]["code"], *c.code);
            }
            EXPECT_EQ(r["id"], c.id);
        }
        Value pong = s.next();
        EXPECT_EQ(pong["id"], after);
        EXPECT_EQ(pong["result"], Value::object());
    }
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
    const Value expected = {
        {"tools",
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
        s.send(R"({"jsonrpc":"2.0","method":"tools/call","id":)" + std::to_string(++id) + R"(,"params":)" +
               c.params + "}");
        Value r = s.next();
        EXPECT_EQ(r["id"], id);
        EXPECT_EQ(r["result"], c.result);
    }
}

TEST(MCPConcurrency, AnswersPingsAndCallsWhileACallWaitsAndDropsACancelledCall) {
    Session s;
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

TEST(MCPLifecycle, EndOfInputCompletesAtOnceWithACallInFlightAndWritesNothingMore) {
    Session s;
    s.send(callLine(1, "hold"));
    s.waitForHolds(1);
    s.closeInput();
    s.server().waitUntilCompleted();
    s.waitForCancelled(1);  // the call in flight was told to stop
    EXPECT_TRUE(s.reader().drained());
}

TEST(MCPTransport, ReadsLongLinesCarriageReturnsAndAnUnendedLastLine) {
    Session s;
    std::string tenMegabytes(10 * 1024 * 1024, 'z');
    s.send(callLine(1, "look", Value{{"text", tenMegabytes}}));
    EXPECT_EQ(s.next()["result"]["content"][0]["text"], json::write(Value{{"text", tenMegabytes}}));
    s.sendRaw(pingLine(2) + "\r\n");
    EXPECT_EQ(s.next()["id"], 2);
    s.sendRaw(pingLine(3));
    s.closeInput();
    EXPECT_EQ(s.next()["id"], 3);
}

TEST(MCPTransport, SkipsALineOverTheLimitWholeAndGoesOn) {
    Session s(4096);
    s.send(callLine(1, "look", Value{{"text", std::string(100000, 'q')}}));
    s.send(pingLine(2));
    Value tooLong = s.next();
    EXPECT_EQ(tooLong["error"]["code"], -32700);
    EXPECT_EQ(tooLong["id"], nullptr);
    EXPECT_EQ(s.next()["id"], 2);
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
class EchoServer {
public:
    EchoServer() {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::string program = (testing::binDir() / "mcp_echo_server").string();
        char* argv[] = {program.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input_ = in[1];
        output_ = out[0];
        errors_ = err[0];
        reader_ = std::make_unique<LineReader>(output_);
    }

    ~EchoServer() {
        closeInput();
        closeOutput();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(errors_);
    }

    void send(std::string_view line) { writeAllTo(input_, std::string(line) + "\n"); }
    LineReader& reader() { return *reader_; }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    void closeOutput() {
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

    // The wait status once the program has ended; none when it is still
    // running after the limit (it is then killed).
    std::optional<int> waitForExit(std::chrono::seconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        exited_ = true;
        return status;
    }

    // Everything written to standard error (after the program ended).
    std::string errors() {
        std::string all;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(errors_, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<size_t>(n));
        return all;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int input_ = -1, output_ = -1, errors_ = -1;
    std::unique_ptr<LineReader> reader_;
};

void expectOnlyDiagnosticLines(const std::string& errors) {
    for (const auto& line : text::split(errors, "\n", true)) EXPECT_EQ(line.rfind("corvane: ", 0), 0u) << line;
}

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
        server.closeInput();
        // The wait would take ten minutes; the program must not wait for it.
        auto status = server.waitForExit();
        ASSERT_TRUE(status) << "still running";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_FALSE(server.reader().next(100ms)) << "nothing more on standard output";
        std::string errors = server.errors();
        expectOnlyDiagnosticLines(errors);
        if (callInFlight) {
            EXPECT_NE(errors.find("corvane: echo: client probe asked for 2025-06-18\n"), std::string::npos);
        }
    }
}

TEST(MCPEchoServerProgram, OutlivesAClientThatStopsReading) {
    EchoServer server;
    server.closeOutput();
    for (int i = 0; i < 3; ++i) server.send(pingLine(i));
    server.closeInput();
    auto status = server.waitForExit();
    ASSERT_TRUE(status) << "still running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    std::string errors = server.errors();
    expectOnlyDiagnosticLines(errors);
    EXPECT_NE(errors.find("corvane: mcp: writing output failed"), std::string::npos) << errors;
}

}  // namespace
}  // namespace corvane::mcp
