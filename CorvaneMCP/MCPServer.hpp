#pragma once
// A small Model Context Protocol server: JSON-RPC 2.0, one message per line,
// offering tools only.
//
// The server answers initialize (with protocol version negotiation), ping,
// tools/list and tools/call, follows notifications/cancelled, ignores every
// other notification and answers protocol faults with the JSON-RPC error codes.
// The server's threads take turns reading the input. A thread that read a
// tools/call runs it once it has given the input back, with another thread
// waiting for what comes next, so pings and further calls are answered while a
// call waits; every response is written as one whole line.
//
// Typical use:
//     mcp::Server server({"Name", "1.0"}, {mcp::ToolsCapability{}});
//     server.onListTools(...);
//     server.onCallTool(...);
//     server.start(std::make_shared<mcp::StdioTransport>(mcp::Logger("corvane"), 0,
//                                                        mcp::claimStandardOutput()),
//                  hook);
//     server.waitUntilCompleted();
//     std::_Exit(0);  // a call still waiting must not hold the program up
//

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Clock.hpp"
#include "Error.hpp"
#include "Json.hpp"
#include "MCPTransport.hpp"

namespace corvane::mcp {

// A JSON value as it arrives in arguments: boolean, integer, double, string,
// binary, array, object or null.
using Value = json::Json;

// The protocol versions this server speaks, oldest first.
inline constexpr std::array<std::string_view, 4> supportedProtocolVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

// The version to answer a client that asked for `requested`: the same one when
// the server speaks it, otherwise the newest the server speaks.
std::string negotiateProtocolVersion(std::string_view requested);

// The errors of the protocol. description() is the kind's title followed by
// ": " and the detail (only the title when there is no detail), and it is the
// message of a JSON-RPC error answer.
class MCPError : public Error {
public:
    enum class Code : int {
        parseError = -32700,
        invalidRequest = -32600,
        methodNotFound = -32601,
        invalidParams = -32602,
        internalError = -32603,
    };

    MCPError(Code code, std::string detail) : code_(code), detail_(std::move(detail)) {}
    static MCPError methodNotFound(std::string detail) { return {Code::methodNotFound, std::move(detail)}; }
    static MCPError invalidParams(std::string detail) { return {Code::invalidParams, std::move(detail)}; }

    Code code() const { return code_; }
    const std::string& detail() const { return detail_; }
    static std::string_view title(Code code);
    std::string description() const override;

private:
    Code code_;
    std::string detail_;
};

// A program's name and version, as client or server.
struct Implementation {
    std::string name;
    std::string version;
};

struct ToolsCapability {
    bool listChanged = false;
};

// What the server offers: tools only.
struct ServerCapabilities {
    std::optional<ToolsCapability> tools;
    Value toJson() const;
};

// Hints about a tool's behaviour; an absent hint is not sent.
struct ToolAnnotations {
    std::optional<std::string> title;
    std::optional<bool> destructiveHint;
    std::optional<bool> idempotentHint;
    std::optional<bool> openWorldHint;
    std::optional<bool> readOnlyHint;
    Value toJson() const;
};

struct Tool {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    Value inputSchema = Value::object();  // a JSON Schema object
    std::optional<ToolAnnotations> annotations;
    Value toJson() const;
};

struct TextContent {
    std::string text;
    // True when text holds the text already written as a JSON string
    // (quotation marks and escapes included), so that a large answer goes
    // into the response as it is; plain() gives the text itself either way.
    bool quoted = false;
    std::string plain() const;
};

// The answer of tools/call. A failure inside a tool is a result with isError
// set, never a protocol error.
struct CallToolResult {
    std::vector<TextContent> content;
    bool isError = false;

    static CallToolResult ok(std::string text) { return {{TextContent{std::move(text)}}, false}; }
    static CallToolResult failure(std::string text) { return {{TextContent{std::move(text)}}, true}; }
    // A successful result from text already written as a JSON string.
    static CallToolResult okQuoted(std::string quotedText) { return {{TextContent{std::move(quotedText), true}}, false}; }
    Value toJson() const;
    // The whole response to the request id, as json::write writes it, made
    // without building the JSON tree of a possibly large text.
    std::string responseLine(const Value& id) const;
    // The same line in three parts, the text of a single item already written
    // as a JSON string passed through as it is (then head and tail are the
    // rest of the line; otherwise head is the whole line).
    struct LineParts {
        std::string head;
        std::string_view text;
        std::string_view tail;
    };
    LineParts responseParts(const Value& id) const;
};

struct ListToolsRequest {
    std::optional<std::string> cursor;
};

struct ListToolsResult {
    std::vector<Tool> tools;
    std::optional<std::string> nextCursor;
    Value toJson() const;
};

struct CallToolRequest {
    std::string name;
    // The arguments object; none when the request has none (or null).
    std::optional<Value> arguments;
    // Set when the client cancels the call or its input ends; the answer of a
    // cancelled call is not sent.
    std::shared_ptr<CancelToken> cancel;
};

// What the client said about itself in initialize.
struct InitializeRequest {
    std::string protocolVersion;  // as the client asked
    Implementation clientInfo;
    Value capabilities = Value::object();
};

using ListToolsHandler = std::function<ListToolsResult(const ListToolsRequest&)>;
// Handlers may throw MCPError to answer with a protocol error; any other
// exception is answered as an internal error.
using CallToolHandler = std::function<CallToolResult(const CallToolRequest&)>;
using InitializeHook = std::function<void(const InitializeRequest&)>;

class Server {
public:
    Server(Implementation info, ServerCapabilities capabilities);
    // Stops reading, cancels the calls in flight and waits for them to return.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Register before start().
    void onListTools(ListToolsHandler handler);
    void onCallTool(CallToolHandler handler);

    // Starts serving on the transport from threads of its own. The hook is
    // called with each initialize request before it is answered.
    // Throws std::logic_error when already started.
    void start(std::shared_ptr<Transport> transport, InitializeHook hook = {});

    // Returns once the transport's input has ended. Calls still in flight are
    // cancelled then, and nothing more is written.
    void waitUntilCompleted();

    // Waits at most limit for every call to return (a cancelled call takes down
    // what it waits on first). False when one still runs.
    bool waitForCalls(std::chrono::milliseconds limit);

private:
    struct Call;
    void serve();
    std::shared_ptr<Call> takeCallsRead();
    // Hands a call to a worker; called with lock held, returns with it released.
    void dispatch(const std::shared_ptr<Call>& call, std::unique_lock<std::mutex>& lock);
    void callEnded(const std::shared_ptr<Call>& call);
    void handle(std::string_view line);
    void handleRequest(const Value& id, const std::string& method, Value* params);
    void handleNotification(const std::string& method, const Value* params);
    void initialize(const Value& id, Value& params);
    void listTools(const Value& id, Value& params);
    void callTool(const Value& id, Value& params);
    void runCall(Call& call);
    void workerLoop();
    void finish();
    void respond(const Value& id, Value result);
    void respondError(const Value& id, const MCPError& error);
    void send(const Value& message);
    void sendLine(std::span<const std::string_view> parts);

    Implementation info_;
    ServerCapabilities capabilities_;
    ListToolsHandler listTools_;
    CallToolHandler callTool_;
    InitializeHook initializeHook_;
    std::shared_ptr<Transport> transport_;

    std::mutex mutex_;
    std::condition_variable completedChanged_;
    bool started_ = false;
    bool completed_ = false;
    std::vector<std::shared_ptr<Call>> calls_;  // read, queued or running
    std::condition_variable callsEnded_;        // calls_ became empty
    size_t callWaiters_ = 0;                    // threads in waitForCalls
    // Threads that read in turns, and how many of them run no call: at least
    // one does, so that the input is always read.
    std::vector<std::thread> readers_;
    size_t standby_ = 0;
    std::deque<std::shared_ptr<Call>> read_;    // read in the current turn
    // Workers run the further calls that one turn read.
    std::deque<std::shared_ptr<Call>> queue_;   // waiting for a worker
    std::condition_variable work_;
    std::vector<std::thread> workers_;
    size_t idleWorkers_ = 0;
};

}  // namespace corvane::mcp
