#include "MCPServer.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace corvane::mcp {

std::string negotiateProtocolVersion(std::string_view requested) {
    for (auto version : supportedProtocolVersions) {
        if (version == requested) return std::string(version);
    }
    return std::string(supportedProtocolVersions.back());
}

std::string_view MCPError::title(Code code) {
    switch (code) {
        case Code::parseError: return "Parse error";
        case Code::invalidRequest: return "Invalid Request";
        case Code::methodNotFound: return "Method not found";
        case Code::invalidParams: return "Invalid params";
        case Code::internalError: return "Internal error";
    }
    return "Error";
}

std::string MCPError::description() const {
    std::string text(title(code_));
    if (!detail_.empty()) text += ": " + detail_;
    return text;
}

Value ServerCapabilities::toJson() const {
    Value out = Value::object();
    if (tools) out["tools"] = {{"listChanged", tools->listChanged}};
    return out;
}

Value ToolAnnotations::toJson() const {
    Value out = Value::object();
    if (title) out["title"] = *title;
    if (destructiveHint) out["destructiveHint"] = *destructiveHint;
    if (idempotentHint) out["idempotentHint"] = *idempotentHint;
    if (openWorldHint) out["openWorldHint"] = *openWorldHint;
    if (readOnlyHint) out["readOnlyHint"] = *readOnlyHint;
    return out;
}

Value Tool::toJson() const {
    Value out = {{"name", name}, {"inputSchema", inputSchema}};
    if (title) out["title"] = *title;
    if (description) out["description"] = *description;
    if (annotations) out["annotations"] = annotations->toJson();
    return out;
}

std::string TextContent::plain() const {
    if (!quoted) return text;
    auto value = json::parse(text);
    return value && value->is_string() ? value->get<std::string>() : text;
}

Value CallToolResult::toJson() const {
    Value items = Value::array();
    for (const auto& item : content) items.push_back({{"type", "text"}, {"text", item.plain()}});
    return {{"content", std::move(items)}, {"isError", isError}};
}

namespace {

// The pieces of a tools/call response line around its items, with the keys in
// the order the writer sorts them.
std::string responseHead(const Value& id) {
    std::string head = "{\"id\":";
    head += json::write(id);
    head += ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[";
    return head;
}
constexpr std::string_view itemHead = "{\"text\":";
constexpr std::string_view itemTail = ",\"type\":\"text\"}";
constexpr std::string_view successTail = ",\"type\":\"text\"}],\"isError\":false}}";
constexpr std::string_view failureTail = ",\"type\":\"text\"}],\"isError\":true}}";

}  // namespace

std::string CallToolResult::responseLine(const Value& id) const {
    // The text can be large: it is written into the line once, without a JSON
    // tree.
    size_t size = 96;
    for (const auto& item : content) size += item.text.size() + item.text.size() / 8 + 32;
    std::string line;
    line.reserve(size);
    line += responseHead(id);
    for (size_t i = 0; i < content.size(); ++i) {
        if (i > 0) line += ',';
        line += itemHead;
        if (content[i].quoted) {
            line += content[i].text;
        } else {
            json::appendQuoted(line, content[i].text);
        }
        line += itemTail;
    }
    line += "],\"isError\":";
    line += isError ? "true" : "false";
    line += "}}";
    return line;
}

CallToolResult::LineParts CallToolResult::responseParts(const Value& id) const {
    if (content.size() != 1 || !content[0].quoted) return {responseLine(id), {}, {}};
    std::string head = responseHead(id);
    head += itemHead;
    return {std::move(head), content[0].text, isError ? failureTail : successTail};
}

Value ListToolsResult::toJson() const {
    Value list = Value::array();
    for (const auto& tool : tools) list.push_back(tool.toJson());
    Value out = {{"tools", std::move(list)}};
    if (nextCursor) out["nextCursor"] = *nextCursor;
    return out;
}

// One tools/call, from its reading to its answer.
struct Server::Call {
    Value id;
    std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>();
    bool cancelled = false;  // guarded by the server's mutex
    CallToolRequest request;
};

namespace {

const Value nullID;

// A method name fit to repeat in an error message.
std::string shortened(const std::string& text) {
    constexpr size_t limit = 200;
    if (text.size() <= limit) return text;
    return text.substr(0, limit) + "...";
}

bool isBlank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

Server::Server(Implementation info, ServerCapabilities capabilities)
    : info_(std::move(info)), capabilities_(std::move(capabilities)) {}

Server::~Server() {
    if (transport_) transport_->interrupt();
    finish();
    // No thread starts another once the server has completed.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads = std::move(readers_);
        std::move(workers_.begin(), workers_.end(), std::back_inserter(threads));
        workers_.clear();
    }
    for (auto& thread : threads) thread.join();
}

void Server::onListTools(ListToolsHandler handler) { listTools_ = std::move(handler); }

void Server::onCallTool(CallToolHandler handler) { callTool_ = std::move(handler); }

void Server::start(std::shared_ptr<Transport> transport, InitializeHook hook) {
    if (!transport) throw std::invalid_argument("mcp: no transport");
    {
        std::lock_guard lock(mutex_);
        if (started_) throw std::logic_error("mcp: server already started");
        started_ = true;
    }
    transport_ = std::move(transport);
    initializeHook_ = std::move(hook);
    std::lock_guard lock(mutex_);
    readers_.emplace_back([this] { serve(); });
    standby_ = 1;
}

void Server::waitUntilCompleted() {
    std::unique_lock lock(mutex_);
    if (!started_) return;
    completedChanged_.wait(lock, [this] { return completed_; });
}

bool Server::waitForCalls(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ++callWaiters_;
    bool ended = callsEnded_.wait_for(lock, limit, [this] { return calls_.empty(); });
    --callWaiters_;
    return ended;
}

void Server::serve() {
    std::string line;
    while (transport_->awaitTurn()) {
        for (;;) {
            auto received = transport_->next(line);
            if (received == Transport::Received::none) break;
            if (received == Transport::Received::end) return finish();
            if (received == Transport::Received::tooLong) {
                transport_->logger().warning("mcp: skipped a message longer than the limit");
                respondError(nullID, MCPError(MCPError::Code::parseError, "the message is too long"));
                continue;
            }
            handle(line);
        }
        transport_->endTurn();
        std::shared_ptr<Call> call = takeCallsRead();
        if (!call) continue;
        runCall(*call);
        callEnded(call);
        std::lock_guard lock(mutex_);
        ++standby_;
    }
    finish();
}

std::shared_ptr<Server::Call> Server::takeCallsRead() {
    std::unique_lock lock(mutex_);
    if (read_.empty()) return nullptr;
    // The first call runs here, while another thread waits for the input; the
    // others of the same turn go to workers.
    std::shared_ptr<Call> own = std::move(read_.front());
    read_.pop_front();
    while (!read_.empty()) {
        auto call = std::move(read_.front());
        read_.pop_front();
        dispatch(call, lock);
        lock.lock();
    }
    if (completed_) {
        // The server completed meanwhile: the call never runs.
        std::erase(calls_, own);
        return nullptr;
    }
    if (standby_ > 1) {
        --standby_;
        return own;
    }
    try {
        readers_.emplace_back([this] { serve(); });
        return own;
    } catch (const std::system_error&) {
        // Out of threads: this one keeps reading, and a worker runs the call.
        dispatch(own, lock);
        return nullptr;
    }
}

void Server::dispatch(const std::shared_ptr<Call>& call, std::unique_lock<std::mutex>& lock) {
    if (completed_) {
        std::erase(calls_, call);
        lock.unlock();
        return;
    }
    queue_.push_back(call);
    // A worker that waits takes it; else one more worker starts. Workers stay
    // for the next calls, so a call costs no thread of its own.
    if (idleWorkers_ >= queue_.size()) {
        lock.unlock();  // the woken worker need not wait for this lock
        work_.notify_one();
        return;
    }
    try {
        workers_.emplace_back([this] { workerLoop(); });
        lock.unlock();
        return;
    } catch (const std::system_error&) {
        // Out of threads: the call gets an error answer and serving goes on.
        std::erase(calls_, call);
        std::erase(queue_, call);
    }
    lock.unlock();
    transport_->logger().error("mcp: cannot start a thread for tools/call");
    respondError(call->id, MCPError(MCPError::Code::internalError, "too many calls at once"));
}

void Server::callEnded(const std::shared_ptr<Call>& call) {
    std::lock_guard lock(mutex_);
    std::erase(calls_, call);
    // Wake nobody unless somebody waits for the calls to end.
    if (callWaiters_ > 0 && calls_.empty()) callsEnded_.notify_all();
}

void Server::finish() {
    std::vector<std::shared_ptr<CancelToken>> tokens;
    {
        std::lock_guard lock(mutex_);
        if (completed_) return;
        completed_ = true;
        // Calls still queued never run.
        for (auto& call : read_) std::erase(calls_, call);
        for (auto& call : queue_) std::erase(calls_, call);
        read_.clear();
        queue_.clear();
        for (auto& call : calls_) tokens.push_back(call->token);
    }
    // The threads that wait for input stop.
    if (transport_) transport_->interrupt();
    completedChanged_.notify_all();
    callsEnded_.notify_all();
    work_.notify_all();
    for (auto& token : tokens) token->cancel();
}

void Server::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        work_.wait(lock, [this] { return !queue_.empty() || completed_; });
        --idleWorkers_;
        if (completed_) return;
        std::shared_ptr<Call> call = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        runCall(*call);
        callEnded(call);
        lock.lock();
    }
}

void Server::send(const Value& message) {
    const std::string line = json::write(message);
    const std::string_view part = line;
    sendLine(std::span(&part, 1));
}

void Server::sendLine(std::span<const std::string_view> parts) {
    {
        std::lock_guard lock(mutex_);
        if (completed_) return;
    }
    transport_->send(parts);
}

void Server::respond(const Value& id, Value result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::respondError(const Value& id, const MCPError& error) {
    send({{"jsonrpc", "2.0"},
          {"id", id},
          {"error", {{"code", static_cast<int>(error.code())}, {"message", error.description()}}}});
}

void Server::handle(std::string_view line) {
    if (isBlank(line)) return;
    auto parsed = json::parse(line);
    if (!parsed) {
        transport_->logger().warning("mcp: answered a line that is not JSON with a parse error");
        respondError(nullID, MCPError(MCPError::Code::parseError, "the message is not valid JSON"));
        return;
    }
    Value& message = *parsed;
    auto invalid = [&](const Value& id, std::string detail) {
        respondError(id, MCPError(MCPError::Code::invalidRequest, std::move(detail)));
    };
    if (message.is_array()) return invalid(nullID, "batches are not supported");
    if (!message.is_object()) return invalid(nullID, "a message must be a JSON object");

    auto idIt = message.find("id");
    bool hasID = idIt != message.end();
    bool validID = hasID && (idIt->is_string() || idIt->is_number_integer());
    const Value& replyID = validID ? *idIt : nullID;

    auto version = message.find("jsonrpc");
    if (version == message.end() || !version->is_string() || *version != "2.0") {
        return invalid(replyID, "jsonrpc must be \"2.0\"");
    }
    auto paramsIt = message.find("params");
    Value* params = paramsIt == message.end() || paramsIt->is_null() ? nullptr : &*paramsIt;

    auto method = message.find("method");
    if (method == message.end()) {
        // A response to a request of ours; this server sends none, so there is
        // nothing to match it with.
        if (hasID && (message.contains("result") || message.contains("error"))) return;
        return invalid(replyID, "a message needs a method");
    }
    if (!method->is_string()) return invalid(replyID, "method must be a string");
    if (!hasID) return handleNotification(method->get<std::string>(), params);
    if (!validID) return invalid(nullID, "id must be a string or an integer");
    handleRequest(*idIt, method->get<std::string>(), params);
}

void Server::handleNotification(const std::string& method, const Value* params) {
    if (method != "notifications/cancelled") return;  // initialized and the rest need nothing
    if (!params || !params->is_object()) return;
    auto requestID = params->find("requestId");
    if (requestID == params->end() || !(requestID->is_string() || requestID->is_number_integer())) return;
    std::vector<std::shared_ptr<CancelToken>> tokens;
    {
        std::lock_guard lock(mutex_);
        for (auto& call : calls_) {
            if (call->id == *requestID) {
                call->cancelled = true;
                tokens.push_back(call->token);
            }
        }
    }
    for (auto& token : tokens) token->cancel();
}

void Server::handleRequest(const Value& id, const std::string& method, Value* params) {
    using Handler = void (Server::*)(const Value&, Value&);
    Handler handler = nullptr;
    if (method == "initialize") {
        handler = &Server::initialize;
    } else if (method == "ping") {
        handler = nullptr;
    } else if (method == "tools/list" && listTools_) {
        handler = &Server::listTools;
    } else if (method == "tools/call" && callTool_) {
        handler = &Server::callTool;
    } else {
        return respondError(id, MCPError::methodNotFound(shortened(method)));
    }
    if (params && !params->is_object()) return respondError(id, MCPError::invalidParams("params must be an object"));
    if (!handler) return respond(id, Value::object());  // ping
    Value noParams = Value::object();
    (this->*handler)(id, params ? *params : noParams);
}

void Server::initialize(const Value& id, Value& params) {
    InitializeRequest request;
    auto version = params.find("protocolVersion");
    if (version == params.end() || !version->is_string()) {
        return respondError(id, MCPError::invalidParams("protocolVersion must be a string"));
    }
    request.protocolVersion = version->get<std::string>();
    auto client = params.find("clientInfo");
    if (client == params.end() || !client->is_object()) {
        return respondError(id, MCPError::invalidParams("clientInfo must be an object"));
    }
    auto name = client->find("name");
    if (name == client->end() || !name->is_string()) {
        return respondError(id, MCPError::invalidParams("clientInfo.name must be a string"));
    }
    request.clientInfo.name = name->get<std::string>();
    auto clientVersion = client->find("version");
    if (clientVersion != client->end() && clientVersion->is_string()) {
        request.clientInfo.version = clientVersion->get<std::string>();
    }
    auto capabilities = params.find("capabilities");
    if (capabilities != params.end() && capabilities->is_object()) request.capabilities = std::move(*capabilities);

    if (initializeHook_) {
        try {
            initializeHook_(request);
        } catch (const std::exception& e) {
            transport_->logger().error(std::string("mcp: initialize hook failed: ") + describe(e));
        } catch (...) {
            transport_->logger().error("mcp: initialize hook failed");
        }
    }
    respond(id, {{"protocolVersion", negotiateProtocolVersion(request.protocolVersion)},
                 {"capabilities", capabilities_.toJson()},
                 {"serverInfo", {{"name", info_.name}, {"version", info_.version}}}});
}

void Server::listTools(const Value& id, Value& params) {
    ListToolsRequest request;
    auto cursor = params.find("cursor");
    if (cursor != params.end() && !cursor->is_null()) {
        if (!cursor->is_string()) return respondError(id, MCPError::invalidParams("cursor must be a string"));
        request.cursor = cursor->get<std::string>();
    }
    try {
        respond(id, listTools_(request).toJson());
    } catch (const MCPError& e) {
        respondError(id, e);
    } catch (const std::exception& e) {
        transport_->logger().error(std::string("mcp: tools/list failed: ") + describe(e));
        respondError(id, MCPError(MCPError::Code::internalError, "tools/list failed"));
    } catch (...) {
        respondError(id, MCPError(MCPError::Code::internalError, "tools/list failed"));
    }
}

void Server::callTool(const Value& id, Value& params) {
    CallToolRequest request;
    auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        return respondError(id, MCPError::invalidParams("name must be a string"));
    }
    request.name = name->get<std::string>();
    auto arguments = params.find("arguments");
    if (arguments != params.end() && !arguments->is_null()) {
        if (!arguments->is_object()) return respondError(id, MCPError::invalidParams("arguments must be an object"));
        request.arguments = std::move(*arguments);
    }
    auto call = std::make_shared<Call>();
    call->id = id;
    request.cancel = call->token;
    call->request = std::move(request);
    // It runs when the turn that read it ends, after what came with it.
    std::lock_guard lock(mutex_);
    if (completed_) return;
    calls_.push_back(call);
    read_.push_back(call);
}

void Server::runCall(Call& call) {
    std::optional<CallToolResult> result;
    std::optional<MCPError> error;
    try {
        result = callTool_(call.request);
    } catch (const MCPError& e) {
        error = e;
    } catch (const std::exception& e) {
        transport_->logger().error(std::string("mcp: tools/call failed: ") + describe(e));
        error = MCPError(MCPError::Code::internalError, "tools/call failed");
    } catch (...) {
        error = MCPError(MCPError::Code::internalError, "tools/call failed");
    }
    bool answer;
    {
        std::lock_guard lock(mutex_);
        answer = !call.cancelled && !completed_;
    }
    if (answer) {
        if (result) {
            // A large text goes out as it is, without a copy into the line.
            const auto line = result->responseParts(call.id);
            const std::string_view parts[] = {line.head, line.text, line.tail};
            sendLine(parts);
        } else {
            respondError(call.id, *error);
        }
    }
}

}  // namespace corvane::mcp
