#include "MCPServer.hpp"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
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
        case Code::parseError:
            return "Parse error";
        case Code::invalidRequest:
            return "Invalid Request";
        case Code::methodNotFound:
            return "Method not found";
        case Code::invalidParams:
            return "Invalid params";
        case Code::internalError:
            return "Internal error";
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
namespace MCPServer_cpp {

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

}  // namespace MCPServer_cpp
}  // namespace

std::string CallToolResult::responseLine(const Value& id) const {
    // The text can be large: it is written into the line once, without a JSON
    // tree.
    size_t size = 96;
    for (const auto& item : content) size += item.text.size() + item.text.size() / 8 + 32;
    std::string line;
    line.reserve(size);
    line += MCPServer_cpp::responseHead(id);
    for (size_t i = 0; i < content.size(); ++i) {
        if (i > 0) line += ',';
        line += MCPServer_cpp::itemHead;
        if (content[i].quoted) {
            line += content[i].text;
        } else {
            json::appendQuoted(line, content[i].text);
        }
        line += MCPServer_cpp::itemTail;
    }
    line += "],\"isError\":";
    line += isError ? "true" : "false";
    line += "}}";
    return line;
}

CallToolResult::LineParts CallToolResult::responseParts(const Value& id) const {
    if (content.size() != 1 || !content[0].quoted) return {responseLine(id), {}, {}};
    std::string head = MCPServer_cpp::responseHead(id);
    head += MCPServer_cpp::itemHead;
    return {std::move(head), content[0].text, isError ? MCPServer_cpp::failureTail : MCPServer_cpp::successTail};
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
    bool person = false;     // runs in the person's lane
    size_t bytes = 0;        // of its line, while it waits
    bool returning = false;  // its thread counts as a reader to come while it answers (the server's mutex)
    CallToolRequest request;
};

namespace {
namespace MCPServer_cpp {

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

}  // namespace MCPServer_cpp
}  // namespace

std::string Server::personLaneFull(size_t calls) {
    return "The server already has " + std::to_string(calls) +
           " calls waiting for the person's answer. Try again once the person has answered one.";
}

Server::Server(Implementation info, ServerCapabilities capabilities, ServerLimits limits)
    : info_(std::move(info)), capabilities_(std::move(capabilities)), limits_(limits) {
    limits_.runningCalls = std::max<size_t>(limits_.runningCalls, 1);
    limits_.standbyThreads = std::max<size_t>(limits_.standbyThreads, 1);
}

Server::~Server() {
    if (transport_) transport_->interrupt();
    finish();
    // No thread starts another once the server has completed; each one that
    // ends hands itself to finished_.
    for (;;) {
        std::vector<std::thread> ended;
        bool all;
        {
            MutexLock lock(mutex_);
            threadsEnded_.wait(lock, [this]() REQUIRES(mutex_) { return threads_.empty() || !finished_.empty(); });
            ended = std::move(finished_);
            finished_.clear();
            all = threads_.empty();
        }
        for (auto& thread : ended) thread.join();
        if (all) break;
    }
}

void Server::onListTools(ListToolsHandler handler) { listTools_ = std::move(handler); }

void Server::onCallTool(CallToolHandler handler) { callTool_ = std::move(handler); }

void Server::onWaitsOnPerson(std::function<bool(const std::string& tool)> waitsOnPerson) {
    waitsOnPerson_ = std::move(waitsOnPerson);
}

void Server::onInitialized(std::function<void()> handler) { initialized_ = std::move(handler); }

void Server::start(std::shared_ptr<Transport> transport, InitializeHook hook) {
    if (!transport) throw std::invalid_argument("mcp: no transport");
    {
        MutexLock lock(mutex_);
        if (started_) throw std::logic_error("mcp: server already started");
        started_ = true;
    }
    transport_ = std::move(transport);
    initializeHook_ = std::move(hook);
    MutexLock lock(mutex_);
    if (!startThread(nullptr)) {
        started_ = false;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "mcp: cannot start a thread to read the input");
    }
}

void Server::waitUntilCompleted() {
    MutexLock lock(mutex_);
    if (!started_) return;
    completedChanged_.wait(lock, [this]() REQUIRES(mutex_) { return completed_; });
}

bool Server::waitForCalls(std::chrono::milliseconds limit) {
    MutexLock lock(mutex_);
    ++callWaiters_;
    bool ended = callsEnded_.wait_for(lock, limit, [this]() REQUIRES(mutex_) { return calls_.empty(); });
    --callWaiters_;
    return ended;
}

ServerLoad Server::load() {
    MutexLock lock(mutex_);
    return load_;
}

bool Server::waitForLoad(const std::function<bool(const ServerLoad&)>& until, std::chrono::milliseconds limit) {
    MutexLock lock(mutex_);
    return loadChanged_.wait_for(lock, limit, [&]() REQUIRES(mutex_) { return until(load_); });
}

void Server::noteLoad() {
    load_.threads = threads_.size();
    load_.peakThreads = std::max(load_.peakThreads, load_.threads);
    load_.running = running_;
    load_.peakRunning = std::max(load_.peakRunning, running_);
    load_.personRunning = personRunning_;
    load_.waiting = waiting_.size();
    load_.peakWaiting = std::max(load_.peakWaiting, load_.waiting);
    load_.peakWaitingBytes = std::max(load_.peakWaitingBytes, waitingBytes_);
    // Only the holder of the input waits for room, so the other readers wait
    // behind it.
    load_.waitingOnClient = writing_ + (roomWaiters_ > 0 ? readers_ : 0);
    loadChanged_.notify_all();
}

bool Server::startThread(std::shared_ptr<Call> first) {
    const size_t self = nextThread_++;
    const bool reader = first == nullptr;
    try {
        threads_.emplace(self, std::thread([this, self, first] { serve(self, first); }));
    } catch (const std::system_error&) {
        return false;
    }
    // Until it first takes the lock, a thread started to read is counted as a
    // reader to come, so that nobody starts a second one meanwhile.
    if (reader) ++startingReaders_;
    noteLoad();
    return true;
}

void Server::reapThreads() {
    std::vector<std::thread> ended;
    {
        MutexLock lock(mutex_);
        if (finished_.empty()) return;
        ended = std::move(finished_);
        finished_.clear();
    }
    for (auto& thread : ended) thread.join();
}

void Server::threadEnded(size_t self) {
    auto it = threads_.find(self);
    if (it != threads_.end()) {
        finished_.push_back(std::move(it->second));
        threads_.erase(it);
    }
    noteLoad();
    threadsEnded_.notify_all();
}

bool Server::waitingFull() const {
    return waiting_.size() >= limits_.waitingCalls || waitingBytes_ >= limits_.waitingBytes;
}

std::shared_ptr<Server::Call> Server::takeWaiting() {
    if (completed_ || waiting_.empty() || running_ >= limits_.runningCalls) return nullptr;
    std::shared_ptr<Call> call = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= call->bytes;
    ++running_;
    noteLoad();
    room_.notify_all();
    return call;
}

void Server::serve(size_t self, std::shared_ptr<Call> call) {
    // The lock is let go only to run a call, to read, or to answer; the end of
    // a call and what this thread does next (another call, reading, or ending)
    // are one step. So no other thread sees a place freed while this one still
    // counts, and the threads are at most the places for calls and the readers.
    MutexLock lock(mutex_);
    if (!call) --startingReaders_;
    for (;;) {
        if (call) {
            lock.unlock();
            reapThreads();
            runCall(*call);
            lock.lock();
            if (call->returning) --startingReaders_;
            callEnded(call);
            call.reset();
        }
        if (completed_) break;
        // A call waits and a place is free: it runs here.
        if ((call = takeWaiting())) {
            // Somebody must read meanwhile.
            if (readers_ + startingReaders_ == 0 && !startThread(nullptr)) {
                // Out of threads: this one keeps reading, and the call is
                // refused rather than left waiting with nobody to run it.
                --running_;
                calls_.erase(std::remove(calls_.begin(), calls_.end(), call), calls_.end());
                noteLoad();
                lock.unlock();
                refuse(call->id, std::string(tooBusy));
                call.reset();
                lock.lock();
                if (completed_) break;
            } else {
                continue;
            }
        }
        // Enough threads wait for the input: this one is not needed.
        if (readers_ + startingReaders_ >= limits_.standbyThreads) break;
        ++readers_;
        noteLoad();
        lock.unlock();
        reapThreads();
        bool more = transport_->awaitTurn();
        lock.lock();
        // While too many calls wait their turn, the input waits as well: a client
        // that stops reading the answers then soon finds its requests unread.
        // The check comes once this thread holds the input, right before it
        // reads: another reader's turn may have filled the queue meanwhile, and
        // then only one read may come in beyond what may wait.
        if (more && waitingFull()) {
            ++load_.readingPaused;
            ++roomWaiters_;
            noteLoad();
            room_.wait(lock, [this]() REQUIRES(mutex_) { return completed_ || !waitingFull(); });
            --roomWaiters_;
            noteLoad();
        }
        if (more && !completed_) {
            lock.unlock();
            more = readTurn();
            lock.lock();
        } else if (more) {
            // Completed while this thread held the input: nothing more is read.
            more = false;
        }
        --readers_;
        noteLoad();
        if (!more) {
            lock.unlock();
            finish();
            lock.lock();
            break;
        }
        // As many calls as there are free places run now: the first here, once
        // another thread reads, the others on threads of their own.
        if ((call = takeWaiting())) {
            if (readers_ + startingReaders_ == 0 && !startThread(nullptr)) {
                --running_;
                waiting_.push_front(call);
                waitingBytes_ += call->bytes;
                call.reset();
                noteLoad();
                continue;  // this thread goes on reading; the call waits
            }
            while (auto next = takeWaiting()) {
                if (!startThread(next)) {
                    // It waits for the next free thread instead.
                    --running_;
                    waiting_.push_front(next);
                    waitingBytes_ += next->bytes;
                    noteLoad();
                    break;
                }
            }
        }
    }
    threadEnded(self);
}

bool Server::readTurn() {
    std::string line;
    for (;;) {
        auto received = transport_->next(line);
        if (received == Transport::Received::none) break;
        if (received == Transport::Received::end) return false;
        if (received == Transport::Received::tooLong) {
            transport_->logger().warning("mcp: skipped a message longer than the limit");
            respondError(MCPServer_cpp::nullID, MCPError(MCPError::Code::parseError, "the message is too long"));
            continue;
        }
        lineBytes_ = line.size();
        handle(line);
    }
    transport_->endTurn();
    return true;
}

void Server::callEnded(const std::shared_ptr<Call>& call) {
    std::erase(calls_, call);
    if (call->person) {
        --personRunning_;
    } else {
        --running_;
    }
    noteLoad();
    // Wake nobody unless somebody waits for the calls to end.
    if (callWaiters_ > 0 && calls_.empty()) callsEnded_.notify_all();
}

void Server::finish() {
    std::vector<std::shared_ptr<CancelToken>> tokens;
    {
        MutexLock lock(mutex_);
        if (completed_) return;
        completed_ = true;
        // Calls still waiting never run.
        for (auto& call : waiting_) std::erase(calls_, call);
        waiting_.clear();
        waitingBytes_ = 0;
        noteLoad();
        for (auto& call : calls_) tokens.push_back(call->token);
    }
    // The threads that wait for input stop.
    if (transport_) transport_->interrupt();
    completedChanged_.notify_all();
    callsEnded_.notify_all();
    room_.notify_all();
    for (auto& token : tokens) token->cancel();
}

void Server::refuse(const Value& id, std::string sentence) {
    const auto line = CallToolResult::failure(std::move(sentence)).responseParts(id);
    const std::string_view parts[] = {line.head, line.text, line.tail};
    sendLine(parts);
}

void Server::send(const Value& message) {
    const std::string line = json::write(message);
    const std::string_view part = line;
    sendLine(std::span(&part, 1));
}

void Server::sendLine(std::span<const std::string_view> parts) {
    {
        MutexLock lock(mutex_);
        if (completed_) return;
        ++writing_;
        noteLoad();
    }
    // Counted out again however the write ends.
    struct Written {
        Server& server;
        ~Written() {
            MutexLock lock(server.mutex_);
            --server.writing_;
            server.noteLoad();
        }
    } written{*this};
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
    if (MCPServer_cpp::isBlank(line)) return;
    // Deeper than any client needs: refused before the parser spends memory on
    // every level.
    if (!json::nestedWithin(line)) {
        transport_->logger().warning("mcp: answered a message nested too deeply as invalid");
        respondError(MCPServer_cpp::nullID,
                     MCPError(MCPError::Code::invalidRequest,
                              "the message nests deeper than " + std::to_string(json::maxDepth) + " levels"));
        return;
    }
    auto parsed = json::parse(line);
    if (!parsed) {
        transport_->logger().warning("mcp: answered a line that is not JSON with a parse error");
        respondError(MCPServer_cpp::nullID, MCPError(MCPError::Code::parseError, "the message is not valid JSON"));
        return;
    }
    Value& message = *parsed;
    auto invalid = [&](const Value& id, std::string detail) {
        respondError(id, MCPError(MCPError::Code::invalidRequest, std::move(detail)));
    };
    if (message.is_array()) return invalid(MCPServer_cpp::nullID, "batches are not supported");
    if (!message.is_object()) return invalid(MCPServer_cpp::nullID, "a message must be a JSON object");

    auto idIt = message.find("id");
    bool hasID = idIt != message.end();
    bool validID = hasID && (idIt->is_string() || idIt->is_number_integer());
    const Value& replyID = validID ? *idIt : MCPServer_cpp::nullID;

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
    if (!validID) return invalid(MCPServer_cpp::nullID, "id must be a string or an integer");
    handleRequest(*idIt, method->get<std::string>(), params);
}

void Server::handleNotification(const std::string& method, const Value* params) {
    if (method == "notifications/initialized" && initialized_) {
        try {
            initialized_();
        } catch (const std::exception& e) {
            transport_->logger().error(std::string("mcp: initialized handler failed: ") + describe(e));
        } catch (...) {
            transport_->logger().error("mcp: initialized handler failed");
        }
        return;
    }
    if (method != "notifications/cancelled") return;  // the rest need nothing
    if (!params || !params->is_object()) return;
    auto requestID = params->find("requestId");
    if (requestID == params->end() || !(requestID->is_string() || requestID->is_number_integer())) return;
    std::vector<std::shared_ptr<CancelToken>> tokens;
    {
        MutexLock lock(mutex_);
        // A call still waiting never runs; one running is told to stop.
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            if ((*it)->id == *requestID) {
                waitingBytes_ -= (*it)->bytes;
                std::erase(calls_, *it);
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
        noteLoad();
        room_.notify_all();
        for (auto& call : calls_) {
            if (call->id == *requestID) {
                call->cancelled = true;
                tokens.push_back(call->token);
            }
        }
        if (callWaiters_ > 0 && calls_.empty()) callsEnded_.notify_all();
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
        return respondError(id, MCPError::methodNotFound(MCPServer_cpp::shortened(method)));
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
    call->person = waitsOnPerson_ && waitsOnPerson_(request.name);
    call->bytes = lineBytes_;
    request.cancel = call->token;
    call->request = std::move(request);
    MutexLock lock(mutex_);
    if (completed_) return;
    if (call->person) {
        // It runs at once beside everything else, or not at all.
        if (personRunning_ >= limits_.personCalls) {
            lock.unlock();
            return refuse(id, personLaneFull(limits_.personCalls));
        }
        ++personRunning_;
        calls_.push_back(call);
        if (startThread(call)) return;
        --personRunning_;
        std::erase(calls_, call);
        lock.unlock();
        return refuse(id, std::string(tooBusy));
    }
    // It runs when the turn that read it ends, after what came before it.
    calls_.push_back(call);
    waiting_.push_back(call);
    waitingBytes_ += call->bytes;
    noteLoad();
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
        MutexLock lock(mutex_);
        answer = !call.cancelled && !completed_;
        // The answer may bring the client's next request at once, before this
        // thread is back: counted as a reader to come while it answers, it
        // spares whoever reads that request starting a thread to read after it.
        if (answer && readers_ + startingReaders_ < limits_.standbyThreads) {
            ++startingReaders_;
            call.returning = true;
        }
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
