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
// The work is bounded whatever the client sends (ServerLimits): a few calls run
// at once and the rest wait their turn in the order they came; while too many
// wait, the server reads no further input, so a client that stops reading the
// answers (which then cannot be written) soon makes the server stop reading
// too. Calls that wait on the person (a send dialog) run beside the others in
// a lane of their own, so they never hold the others up; one that finds that
// lane full is refused at once. A refusal for load is a tool result with
// isError set, never a protocol error. Threads that are not needed end.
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
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CancelToken.hpp"
#include "Error.hpp"
#include "Json.hpp"
#include "MCPTransport.hpp"
#include "Mutex.hpp"

namespace corvane::mcp {

// A JSON value as it arrives in arguments: boolean, integer, double, string,
// binary, array, object or null.
using Value = json::Json;

// The protocol versions this server speaks, oldest first.
inline constexpr std::array<std::string_view, 4> supportedProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                              "2025-11-25"};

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
    static CallToolResult okQuoted(std::string quotedText) {
        return {{TextContent{std::move(quotedText), true}}, false};
    }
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

// How much work the server takes on at once. No real client comes near them.
struct ServerLimits {
    // Calls that run at once (those that wait on the person not counted).
    size_t runningCalls = 8;
    // Calls read and waiting for one of those places, and the bytes of their
    // lines: while either is reached, no more input is read.
    size_t waitingCalls = 256;
    size_t waitingBytes = 64u * 1024 * 1024;
    // Calls that wait on the person at once; one more is refused.
    size_t personCalls = 4;
    // Threads kept waiting for input between calls; any more end.
    size_t standbyThreads = 2;
};

// What the server holds now and the most it has held, for the tests and
// benchmarks that check its bounds by counting.
struct ServerLoad {
    size_t threads = 0;
    size_t peakThreads = 0;
    size_t running = 0;
    size_t peakRunning = 0;
    size_t personRunning = 0;
    size_t waiting = 0;
    size_t peakWaiting = 0;
    size_t peakWaitingBytes = 0;
    // How many times reading stopped because too many calls waited.
    size_t readingPaused = 0;
    // Threads that can go on only once the client reads: those writing a line
    // (which wait there once the output is full), the one that holds the input
    // but waits for room, and those that wait for the input behind it. When it
    // is all the threads and the output is full, the server does nothing more
    // until the client reads, whichever way it came to stop.
    size_t waitingOnClient = 0;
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
    Server(Implementation info, ServerCapabilities capabilities, ServerLimits limits = {});
    // Stops reading, cancels the calls in flight and waits for them to return.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Register before start().
    void onListTools(ListToolsHandler handler);
    void onCallTool(CallToolHandler handler);
    // Which tools wait on the person (none unless told).
    void onWaitsOnPerson(std::function<bool(const std::string& tool)> waitsOnPerson);
    // Called on the reading thread at each notifications/initialized, the
    // client's word that it has its answer to initialize; it must not wait.
    void onInitialized(std::function<void()> handler);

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

    ServerLoad load();
    // Waits at most limit until the load satisfies until; false when it did not.
    bool waitForLoad(const std::function<bool(const ServerLoad&)>& until, std::chrono::milliseconds limit);

    // The text of a call refused because the person's lane is full, and of one
    // refused because no thread could be started for it.
    static std::string personLaneFull(size_t calls);
    static constexpr std::string_view tooBusy = "The server is too busy to start this call now. Try again in a moment.";

private:
    struct Call;
    // One serving thread: runs its first call, if any, then waiting calls while
    // there are free places, else reads input while it is needed, else ends.
    void serve(size_t self, std::shared_ptr<Call> first);
    // Reads one turn of input; false when the input has ended.
    bool readTurn();
    bool startThread(std::shared_ptr<Call> first) REQUIRES(mutex_);
    std::shared_ptr<Call> takeWaiting() REQUIRES(mutex_);
    bool waitingFull() const REQUIRES(mutex_);
    void noteLoad() REQUIRES(mutex_);
    void threadEnded(size_t self) REQUIRES(mutex_);
    // Joins the threads that have ended.
    void reapThreads() EXCLUDES(mutex_);
    void callEnded(const std::shared_ptr<Call>& call) REQUIRES(mutex_);
    // Answers a call it cannot take with a tool result that says why.
    void refuse(const Value& id, std::string sentence);
    void handle(std::string_view line);
    void handleRequest(const Value& id, const std::string& method, Value* params);
    void handleNotification(const std::string& method, const Value* params);
    void initialize(const Value& id, Value& params);
    void listTools(const Value& id, Value& params);
    void callTool(const Value& id, Value& params);
    void runCall(Call& call);
    void finish() EXCLUDES(mutex_);
    void respond(const Value& id, Value result);
    void respondError(const Value& id, const MCPError& error);
    void send(const Value& message);
    void sendLine(std::span<const std::string_view> parts) EXCLUDES(mutex_);

    Implementation info_;
    ServerCapabilities capabilities_;
    ServerLimits limits_;
    ListToolsHandler listTools_;
    CallToolHandler callTool_;
    std::function<bool(const std::string&)> waitsOnPerson_;
    InitializeHook initializeHook_;
    std::function<void()> initialized_;
    std::shared_ptr<Transport> transport_;

    Mutex mutex_;
    std::condition_variable_any completedChanged_;
    bool started_ GUARDED_BY(mutex_) = false;
    bool completed_ GUARDED_BY(mutex_) = false;
    std::vector<std::shared_ptr<Call>> calls_ GUARDED_BY(mutex_);  // waiting or running
    std::condition_variable_any callsEnded_;                       // calls_ became empty
    size_t callWaiters_ GUARDED_BY(mutex_) = 0;                    // threads in waitForCalls
    // Calls waiting for a place, in the order they came, and their line bytes.
    std::deque<std::shared_ptr<Call>> waiting_ GUARDED_BY(mutex_);
    size_t waitingBytes_ GUARDED_BY(mutex_) = 0;
    std::condition_variable_any room_;       // waiting_ shrank, or the server completed
    size_t running_ GUARDED_BY(mutex_) = 0;  // calls running, not the person's lane
    size_t personRunning_ GUARDED_BY(mutex_) = 0;
    size_t writing_ GUARDED_BY(mutex_) = 0;      // threads writing a line to the output
    size_t roomWaiters_ GUARDED_BY(mutex_) = 0;  // threads holding the input until there is room
    // Threads reading or ready to read the input: at least one while the server
    // serves, so that the input is always read.
    size_t readers_ GUARDED_BY(mutex_) = 0;
    // Threads on their way to read: started to read and not yet holding the
    // lock, or answering a call (they read next unless a call waits).
    size_t startingReaders_ GUARDED_BY(mutex_) = 0;
    // Every thread of the server by a number of its own; an ended thread waits
    // in finished_ until another (or the destructor) joins it.
    std::map<size_t, std::thread> threads_ GUARDED_BY(mutex_);
    std::vector<std::thread> finished_ GUARDED_BY(mutex_);
    std::condition_variable_any threadsEnded_;  // threads_ became empty
    size_t nextThread_ GUARDED_BY(mutex_) = 0;
    ServerLoad load_ GUARDED_BY(mutex_);
    std::condition_variable_any loadChanged_;
    // The size of the line being handled; only the holder of the turn uses it.
    size_t lineBytes_ = 0;
};

}  // namespace corvane::mcp
