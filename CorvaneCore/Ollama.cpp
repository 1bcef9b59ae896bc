#include "Ollama.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "HttpClient.hpp"
#include "LoopbackProbe.hpp"
#include "Mutex.hpp"
#include "Text.hpp"

namespace corvane::Ollama {

// ---------------------------------------------------------------- errors

Failure Failure::http(int64_t status, std::string text) { return Failure(Kind::http, status, std::move(text)); }
Failure Failure::malformed(std::string text) { return Failure(Kind::malformed, 0, std::move(text)); }
Failure Failure::notRunning() { return Failure(Kind::notRunning, 0, {}); }

std::string Failure::description() const { return description(platform::desktop()); }

std::string Failure::description(platform::Desktop desktop) const {
    switch (kind_) {
        case Kind::http:
            // A refusal without a word still makes a whole sentence.
            if (text_.empty()) return "Ollama answered " + std::to_string(status_) + " without saying why.";
            return "Ollama answered " + std::to_string(status_) + ": " + text_;
        case Kind::malformed:
            return "Ollama sent something unexpected: " + text_;
        case Kind::notRunning:
            break;
    }
    return std::string("Ollama is not running on ") + platform::thisMachine(desktop) + ".";
}

std::string TransportError::description() const {
    switch (kind_) {
        case Kind::cannotConnect:
            return "Could not connect to the server.";
        case Kind::timedOut:
            return "The request timed out.";
        case Kind::cancelled:
            return "The request was cancelled.";
        case Kind::connectionLost:
            return "The network connection was lost.";
        case Kind::other:
            break;
    }
    return "The request failed: " + detail_;
}

std::string EncodingError::description() const {
    return "The request could not be written as JSON because it holds a number that JSON cannot carry.";
}

// ---------------------------------------------------------------- JSON helpers

namespace {
namespace Ollama_cpp {

// The JSON reader's own description of a failure, without the library's tag.
std::string readerDescription(std::string_view what) {
    if (!what.empty() && what.front() == '[') {
        auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

// A size in the words of a failure.
std::string sizeText(size_t bytes) {
    constexpr size_t megabyte = 1024 * 1024;
    if (bytes >= megabyte && bytes % megabyte == 0) return std::to_string(bytes / megabyte) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " bytes";
}

Failure replyTooLarge(size_t limit) { return Failure::malformed("the reply is larger than " + sizeText(limit)); }

Failure lineTooLong(size_t limit) {
    return Failure::malformed("a line of the reply is longer than " + sizeText(limit));
}

// Parses one JSON document; Failure::malformed with the reader's words otherwise.
json::Json readDocument(std::string_view bytes) {
    // The reader itself copes with any depth, but the records read from it and
    // every copy of it recurse once per level.
    if (!json::nestedWithin(bytes))
        throw Failure::malformed("the reply nests deeper than " + std::to_string(json::maxDepth) + " levels");
    try {
        return json::Json::parse(bytes);
    } catch (const json::Json::exception& e) {
        throw Failure::malformed(readerDescription(e.what()));
    }
}

// Reads a record with fromJson, turning the reader's errors into malformed.
template <class Read>
auto readRecord(std::string_view bytes, Read&& read) {
    json::Json document = readDocument(bytes);
    try {
        return read(document);
    } catch (const json::DecodeError& e) {
        throw Failure::malformed(e.what());
    } catch (const json::Json::exception& e) {
        throw Failure::malformed(readerDescription(e.what()));
    }
}

// A request body as text; EncodingError when it holds a non-finite number.
std::string encode(const json::Json& body) {
    auto text = json::writeChecked(body);
    if (!text) throw EncodingError();
    return *text;
}

}  // namespace Ollama_cpp
}  // namespace

std::string errorText(std::string_view text) {
    auto document = json::parse(text);
    if (document && document->is_object()) {
        auto it = document->find("error");
        if (it != document->end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(text);
}

template <class Record>
Record decode(std::string_view body) {
    return Ollama_cpp::readRecord(body, [](const json::Json& d) { return Record::fromJson(d); });
}

template Tags decode<Tags>(std::string_view);
template Show decode<Show>(std::string_view);

// ---------------------------------------------------------------- transport

namespace {
namespace Ollama_cpp {

using SteadyClock = std::chrono::steady_clock;

struct Exchange {
    std::string url;
    std::optional<std::string> body;  // a POST when present
    Seconds timeout;
    CancelToken* cancel = nullptr;
};

// How one transfer ended.
struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 0;  // 0 when no response arrived
    bool timedOut = false;
    bool cancelled = false;
    bool stoppedByReader = false;
    std::string detail;

    bool ok() const { return code == CURLE_OK && !timedOut && !cancelled && status > 0; }
    // The peer answered with something that is not HTTP.
    bool notHTTP() const { return code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL; }
};

// Receives the body as it arrives, with the response's status; returns false
// to end the transfer.
using DataReader = std::function<bool(long status, std::string_view data)>;

// Lets a cancellation wake the transfer's wait at once. The token's callback may
// run after the transfer has ended, so it reaches the transfer only through this
// guarded pointer.
struct Waker {
    Mutex mutex;
    CURLM* multi GUARDED_BY(mutex) = nullptr;
};

struct TransferContext {
    CURL* easy = nullptr;
    const DataReader* reader = nullptr;
    CancelToken* cancel = nullptr;
    SteadyClock::time_point lastActivity;
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    bool stoppedByReader = false;
};

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto* ctx = static_cast<TransferContext*>(userdata);
    size_t bytes = size * count;
    ctx->lastActivity = SteadyClock::now();
    long status = 0;
    curl_easy_getinfo(ctx->easy, CURLINFO_RESPONSE_CODE, &status);
    bool goOn = (*ctx->reader)(status, std::string_view(data, bytes));
    // A slow reader is not the server's idleness.
    ctx->lastActivity = SteadyClock::now();
    if (!goOn) {
        ctx->stoppedByReader = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    return bytes;
}

size_t onHeader(char*, size_t size, size_t count, void* userdata) {
    static_cast<TransferContext*>(userdata)->lastActivity = SteadyClock::now();
    return size * count;
}

int onProgress(void* userdata, curl_off_t dlnow, curl_off_t, curl_off_t ulnow, curl_off_t) {
    auto* ctx = static_cast<TransferContext*>(userdata);
    if (dlnow != ctx->downloaded || ulnow != ctx->uploaded) {
        ctx->downloaded = dlnow;
        ctx->uploaded = ulnow;
        ctx->lastActivity = SteadyClock::now();
    }
    return ctx->cancel && ctx->cancel->isCancelled() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Runs one HTTP exchange to its end on the calling thread, handing the body to
// reader as it arrives. The exchange fails as timed out when nothing moves for
// exchange.timeout, and ends promptly when exchange.cancel is cancelled.
Outcome perform(const Exchange& exchange, const DataReader& reader) {
    http::globalInit();
    Outcome outcome;
    if (exchange.cancel && exchange.cancel->isCancelled()) {
        outcome.cancelled = true;
        return outcome;
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        outcome.code = CURLE_FAILED_INIT;
        outcome.detail = "the HTTP library could not start a transfer";
        return outcome;
    }

    TransferContext ctx;
    ctx.easy = easy.get();
    ctx.reader = &reader;
    ctx.cancel = exchange.cancel;

    char errorBuffer[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    CURL* e = easy.get();
    // The idle time-out is this loop's own (below), not libcurl's.
    http::applyTransferPolicy(e, exchange.url, http::TransferLimits{});
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &ctx);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ctx);
    if (exchange.body) {
        curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
        // No waiting for "100 Continue" before a long body.
        list = curl_slist_append(list, "Expect:");
        headers.reset(list);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, exchange.body->data());
    }

    curl_multi_add_handle(multi.get(), e);

    auto waker = std::make_shared<Waker>();
    {
        MutexLock lock(waker->mutex);
        waker->multi = multi.get();
    }
    size_t callbackID = 0;
    if (exchange.cancel) {
        callbackID = exchange.cancel->onCancel([waker] {
            MutexLock lock(waker->mutex);
            if (waker->multi) curl_multi_wakeup(waker->multi);
        });
    }

    const auto idle = std::chrono::duration_cast<SteadyClock::duration>(exchange.timeout);
    ctx.lastActivity = SteadyClock::now();
    int running = 1;
    while (true) {
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            outcome.code = CURLE_FAILED_INIT;
            outcome.detail = curl_multi_strerror(mc);
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
                if (msg->msg == CURLMSG_DONE) outcome.code = msg->data.result;
            }
            break;
        }
        if (exchange.cancel && exchange.cancel->isCancelled()) {
            outcome.cancelled = true;
            break;
        }
        auto now = SteadyClock::now();
        auto deadline = ctx.lastActivity + idle;
        if (now >= deadline) {
            outcome.timedOut = true;
            break;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int waitMs = static_cast<int>(std::clamp<long long>(left, 1, 1000));
        curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
    }

    {
        MutexLock lock(waker->mutex);
        waker->multi = nullptr;
    }
    if (exchange.cancel && callbackID != 0) exchange.cancel->removeCallback(callbackID);

    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.stoppedByReader = ctx.stoppedByReader;
    if (outcome.code == CURLE_ABORTED_BY_CALLBACK) outcome.cancelled = true;
    if (outcome.code == CURLE_OPERATION_TIMEDOUT) outcome.timedOut = true;
    outcome.detail = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(outcome.code));
    if (outcome.timedOut && !errorBuffer[0]) outcome.detail = "no data moved within the time-out";
    if (outcome.cancelled && !errorBuffer[0]) outcome.detail = "cancelled";

    curl_multi_remove_handle(multi.get(), e);
    return outcome;
}

TransportError transportError(const Outcome& o) {
    using Kind = TransportError::Kind;
    if (o.cancelled) return TransportError(Kind::cancelled, o.detail);
    if (o.timedOut) return TransportError(Kind::timedOut, o.detail);
    switch (o.code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransportError(Kind::cannotConnect, o.detail);
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return TransportError(Kind::connectionLost, o.detail);
        default:
            return TransportError(Kind::other, o.detail);
    }
}

// A plain exchange: the whole body of a 200 reply, of at most limit bytes.
std::string send(const Exchange& exchange, size_t limit) {
    std::string body;
    bool tooLarge = false;
    Outcome o = perform(exchange, [&](long, std::string_view data) {
        if (data.size() > limit - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data);
        return true;
    });
    if (tooLarge) throw replyTooLarge(limit);
    if (!o.ok()) throw Failure::notRunning();
    if (o.status != 200) throw Failure::http(o.status, errorText(text::repairUTF8(body)));
    return body;
}

// Splits a body into lines as it arrives (at "\n", with a "\r" before it
// dropped) and hands each to a handler. Each byte is looked at once however the
// body is cut into pieces, and no line grows past the bound.
class LineSplitter {
public:
    explicit LineSplitter(size_t maxLine) : maxLine_(maxLine) {}

    // False, with nothing more handed on, when a line grows past the bound.
    template <class Handler>
    bool feed(std::string_view data, Handler&& handle) {
        while (!data.empty()) {
            const size_t end = data.find('\n');
            const std::string_view piece = data.substr(0, end);
            if (piece.size() > maxLine_ - pending_.size()) return false;
            pending_.append(piece);
            if (end == std::string_view::npos) return true;
            data.remove_prefix(end + 1);
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            handle(static_cast<const std::string&>(pending_));
            pending_.clear();
        }
        return true;
    }

    // The last line, when the body did not end with a line break.
    template <class Handler>
    void finish(Handler&& handle) {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        if (!pending_.empty()) handle(static_cast<const std::string&>(pending_));
        pending_.clear();
    }

private:
    size_t maxLine_;
    std::string pending_;
};

enum class OnFailedStatus { readBody, stop };

struct StreamEnd {
    long status = 0;
    std::string failedBody;  // the lines of a reply whose status is not 200, joined
};

// A streamed exchange: every line of a 200 reply goes to onLine in order while
// the body arrives. Transport failures pass on as TransportError; an answer that
// is not HTTP is notRunning. For another status the body is read whole (or not
// at all) and the status is returned for the caller to judge. No line may pass
// limits.lineBytes, a failed body limits.replyBytes, and the whole body
// wholeLimit when one is given.
StreamEnd stream(const Exchange& exchange, const Limits& limits, std::optional<size_t> wholeLimit,
                 OnFailedStatus onFailed, const std::function<void(const std::string& line)>& onLine) {
    StreamEnd end;
    LineSplitter lines(limits.lineBytes);
    std::exception_ptr failure;
    bool stoppedForStatus = false;
    size_t received = 0;
    std::optional<Failure> overLimit;
    Outcome o = perform(exchange, [&](long status, std::string_view data) {
        received += data.size();
        if (status != 200) {
            if (onFailed == OnFailedStatus::stop) {
                stoppedForStatus = true;
                return false;
            }
            if (received > limits.replyBytes) {
                overLimit = replyTooLarge(limits.replyBytes);
                return false;
            }
            lines.feed(data, [&](const std::string& line) { end.failedBody += line; });
            return true;
        }
        if (wholeLimit && received > *wholeLimit) {
            overLimit = replyTooLarge(*wholeLimit);
            return false;
        }
        try {
            if (!lines.feed(data, onLine)) {
                overLimit = lineTooLong(limits.lineBytes);
                return false;
            }
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
        return true;
    });
    if (failure) std::rethrow_exception(failure);
    if (overLimit) throw *overLimit;
    end.status = o.status;
    if (stoppedForStatus) return end;
    if (o.notHTTP()) throw Failure::notRunning();
    if (!o.ok()) throw transportError(o);
    if (o.status != 200) {
        lines.finish([&](const std::string& line) { end.failedBody += line; });
        return end;
    }
    lines.finish(onLine);
    return end;
}

json::Json messagesJson(const std::vector<Message>& messages) {
    json::Json out = json::Json::array();
    for (const auto& m : messages) out.push_back(m.toJson());
    return out;
}

}  // namespace Ollama_cpp
}  // namespace

// ---------------------------------------------------------------- client

Client::Client(std::string baseURL, Timeouts timeouts, Limits limits)
    : baseURL_(std::move(baseURL)), timeouts_(timeouts), limits_(limits) {
    while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
}

namespace {
namespace Ollama_cpp {

std::string joinURL(const std::string& base, const std::string& path) {
    std::string_view p = path;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return base + "/" + std::string(p);
}

}  // namespace Ollama_cpp
}  // namespace

bool Client::isRunning(CancelToken* cancel) const {
    const std::string url = Ollama_cpp::joinURL(baseURL_, "api/version");
    // On this machine's loopback address the question needs no HTTP library:
    // a program that only asks (the server's digest, when no model server
    // runs) never loads one, nor the libraries it brings.
    if (const auto target = http::loopbackTarget(url)) return http::answersHTTP(*target, {timeouts_.version}, cancel);
    // Any response counts and its body is never used: the first byte of it
    // ends the exchange, so an endless body cannot hold the probe.
    Ollama_cpp::Outcome o = Ollama_cpp::perform({url, std::nullopt, timeouts_.version, cancel},
                                                [](long, std::string_view) { return false; });
    return o.ok() || (o.stoppedByReader && o.status > 0);
}

std::string Client::get(const std::string& path, CancelToken* cancel) const {
    return Ollama_cpp::send({Ollama_cpp::joinURL(baseURL_, path), std::nullopt, timeouts_.get, cancel},
                            limits_.replyBytes);
}

std::string Client::post(const std::string& path, const std::map<std::string, std::string>& body,
                         CancelToken* cancel) const {
    json::Json object = json::Json::object();
    for (const auto& [k, v] : body) object[k] = v;
    return Ollama_cpp::send({Ollama_cpp::joinURL(baseURL_, path), Ollama_cpp::encode(object), timeouts_.post, cancel},
                            limits_.replyBytes);
}

void Client::chat(const Model& model, const std::vector<Message>& messages, const std::vector<ToolSpec>& tools,
                  const ChunkHandler& onChunk, CancelToken* cancel) const {
    json::Json toolList = json::Json::array();
    for (const auto& t : tools) toolList.push_back(t.toJson());
    json::Json request = {{"model", model.name},
                          {"messages", Ollama_cpp::messagesJson(messages)},
                          {"tools", std::move(toolList)},
                          {"stream", true},
                          {"options", {{"num_ctx", 16384}}}};
    if (model.supportsThinking) request["think"] = false;
    Ollama_cpp::Exchange exchange{Ollama_cpp::joinURL(baseURL_, "api/chat"), Ollama_cpp::encode(request),
                                  timeouts_.chat, cancel};

    // The caller gathers the answer's text: the whole stream is bounded too.
    Ollama_cpp::StreamEnd end = Ollama_cpp::stream(
        exchange, limits_, limits_.replyBytes, Ollama_cpp::OnFailedStatus::readBody, [&](const std::string& line) {
            if (line.empty()) return;
            struct Line {
                std::optional<Message> message;
                bool done = false;
                std::optional<std::string> error;
            };
            Line parsed = Ollama_cpp::readRecord(text::repairUTF8(line), [](const json::Json& d) {
                json::requireObject(d, "line");
                Line l;
                // A line with an error is the server's last word, whatever
                // else it holds or lacks: its text is what the person reads.
                l.error = json::optionalString(d, "error");
                if (l.error) return l;
                if (const json::Json* m = json::member(d, "message")) l.message = Message::fromJson(*m);
                l.done = json::requireBool(d, "done");
                return l;
            });
            if (parsed.error) throw Failure::http(200, *parsed.error);
            if (parsed.message) {
                if (!parsed.message->content.empty()) onChunk(Chunk::content(parsed.message->content));
                if (parsed.message->toolCalls && !parsed.message->toolCalls->empty())
                    onChunk(Chunk::calls(*parsed.message->toolCalls));
            }
            if (parsed.done) onChunk(Chunk::done());
        });
    if (end.status != 200) throw Failure::http(end.status, errorText(text::repairUTF8(end.failedBody)));
}

json::Json Client::answerJSON(const Model& model, const std::string& system, const std::string& prompt, Seconds timeout,
                              CancelToken* cancel) const {
    json::Json request = {{"model", model.name},
                          {"messages", Ollama_cpp::messagesJson({Message("system", system), Message("user", prompt)})},
                          {"stream", false},
                          {"format", "json"},
                          {"options", {{"temperature", 0.0}, {"num_ctx", 8192.0}}}};
    if (model.supportsThinking) request["think"] = false;
    std::string body = Ollama_cpp::send(
        {Ollama_cpp::joinURL(baseURL_, "api/chat"), Ollama_cpp::encode(request), timeout, cancel}, limits_.replyBytes);

    std::optional<Message> message = Ollama_cpp::readRecord(body, [](const json::Json& d) -> std::optional<Message> {
        json::requireObject(d, "reply");
        if (const json::Json* m = json::member(d, "message")) return Message::fromJson(*m);
        return std::nullopt;
    });
    std::string content = message ? message->content : std::string();
    auto answer = json::parse(content);
    if (!answer || !answer->is_object()) throw Failure::malformed("the model did not answer with a JSON object");
    return *answer;
}

void Client::pull(const std::string& name, const ProgressHandler& onProgress, CancelToken* cancel) const {
    Ollama_cpp::Exchange exchange{Ollama_cpp::joinURL(baseURL_, "api/pull"),
                                  Ollama_cpp::encode(json::Json{{"model", name}}), timeouts_.pull, cancel};
    // A download streams progress for as long as it runs, and nothing of it is
    // kept: only its lines are bounded. A refusal's body is read, bounded, for
    // the server's own words.
    Ollama_cpp::StreamEnd end = Ollama_cpp::stream(
        exchange, limits_, std::nullopt, Ollama_cpp::OnFailedStatus::readBody, [&](const std::string& line) {
            if (line.empty()) return;
            struct Line {
                std::optional<int64_t> completed;
                std::optional<int64_t> total;
                std::optional<std::string> error;
            };
            Line parsed = Ollama_cpp::readRecord(text::repairUTF8(line), [](const json::Json& d) {
                json::requireObject(d, "line");
                json::optionalString(d, "status");  // checked for its type only
                return Line{json::optionalInt(d, "completed"), json::optionalInt(d, "total"),
                            json::optionalString(d, "error")};
            });
            if (parsed.error) throw Failure::http(200, *parsed.error);
            if (parsed.completed && parsed.total) onProgress(*parsed.completed, *parsed.total);
        });
    // The server answered, so it runs: it refused the download, in its words.
    if (end.status != 200) throw Failure::http(end.status, errorText(text::repairUTF8(end.failedBody)));
}

}  // namespace corvane::Ollama
