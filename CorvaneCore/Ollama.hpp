#pragma once
// The client of the local model server (Ollama), which answers HTTP on the
// loopback address: liveness, installed models, streamed chats with tool calls,
// JSON answers and model downloads.
//
// A Client holds only its base address and time-outs, so it is cheap to copy
// and safe to use from any number of threads at once. Every exchange uses a
// transfer of its own; nothing is shared between calls. Time-outs are idle
// time-outs: an exchange fails when no byte has gone out or come in for the
// operation's interval, however long it runs in total.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CancelToken.hpp"
#include "Error.hpp"
#include "JSONValue.hpp"
#include "Json.hpp"
#include "OllamaModels.hpp"
#include "OllamaRecords.hpp"
#include "Platform/SystemServices.hpp"
#include "Timestamp.hpp"

namespace corvane::Ollama {

// Where the server listens on this Mac.
inline constexpr const char* defaultBaseURL = "http://127.0.0.1:11434";

// The error family of the whole client.
class Failure : public Error {
public:
    enum class Kind { http, malformed, notRunning };

    // The server answered with a status other than 200 (text: its error text),
    // or a streamed line carried an "error" member (status 200).
    static Failure http(int64_t status, std::string text);
    // A reply or a streamed line did not decode, or a JSON answer was not an object.
    static Failure malformed(std::string text);
    // No usable HTTP answer.
    static Failure notRunning();

    Kind kind() const { return kind_; }
    int64_t status() const { return status_; }
    const std::string& text() const { return text_; }

    std::string description() const override;
    // notRunning names this machine as the desktop does.
    std::string description(platform::Desktop desktop) const;
    bool operator==(const Failure& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && text_ == other.text_;
    }

private:
    Failure(Kind kind, int64_t status, std::string text) : kind_(kind), status_(status), text_(std::move(text)) {}
    Kind kind_;
    int64_t status_;
    std::string text_;
};

// The transport's own failure, passed on unchanged by the streamed exchanges
// (chat and model download): the plain exchanges turn it into notRunning.
class TransportError : public Error {
public:
    enum class Kind { cannotConnect, timedOut, cancelled, connectionLost, other };

    TransportError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind() const { return kind_; }
    // The HTTP library's own words.
    const std::string& detail() const { return detail_; }
    std::string description() const override;

private:
    Kind kind_;
    std::string detail_;
};

// A request body that cannot be written as JSON (a number that is not finite).
class EncodingError : public Error {
public:
    std::string description() const override;
};

// The text to show for the body of a failed reply: its "error" member when it
// is a JSON object with a text there, otherwise the body itself.
std::string errorText(std::string_view text);

// Per-request idle time-outs.
struct Timeouts {
    Seconds version{2};
    Seconds get{5};
    Seconds post{10};
    Seconds chat{600};
    Seconds pull{3600};
};

// Bounds on what one reply may make this process hold or start. No real server
// comes near them; a reply past one fails as malformed with a sentence that
// names the bound, and nothing more of it is read.
struct Limits {
    // A whole reply body (plain exchanges, and the body of a failed stream).
    size_t replyBytes = 16u * 1024 * 1024;
    // One line of a streamed reply.
    size_t lineBytes = 4u * 1024 * 1024;
    // Model descriptions asked for at once while listing the models.
    size_t describedAtOnce = 8;
};

using ChunkHandler = std::function<void(const Chunk&)>;
using ProgressHandler = std::function<void(int64_t completed, int64_t total)>;

class Client {
public:
    explicit Client(std::string baseURL = defaultBaseURL, Timeouts timeouts = {}, Limits limits = {});

    const std::string& baseURL() const { return baseURL_; }
    const Timeouts& timeouts() const { return timeouts_; }
    const Limits& limits() const { return limits_; }

    // Whether anything answers HTTP at the base address within 2 s, whatever
    // the status; the body is not read. Never fails. On a loopback address
    // (the server's own) it is asked without the HTTP library, and within
    // 2 s in all (LoopbackProbe.hpp).
    bool isRunning(CancelToken* cancel = nullptr) const;

    // Plain exchanges: the whole reply body, or Failure (notRunning when no
    // HTTP answer came, http for any status other than 200).
    std::string get(const std::string& path, CancelToken* cancel = nullptr) const;
    std::string post(const std::string& path, const std::map<std::string, std::string>& body,
                     CancelToken* cancel = nullptr) const;

    // Sends the conversation and tools and hands the answer to onChunk piece by
    // piece as it arrives: text, then the line's tool calls, then the end mark.
    // onChunk runs on the calling thread and the next line is read only after
    // it returns. Fails with Failure, EncodingError or TransportError
    // (cancellation included); chunks delivered before a failure stay delivered.
    // A line with an error fails with http(200, its text), done or not.
    void chat(const Model& model, const std::vector<Message>& messages, const std::vector<ToolSpec>& tools,
              const ChunkHandler& onChunk, CancelToken* cancel = nullptr) const;

    // One unstreamed question answered in JSON; returns the answer's object.
    json::Json answerJSON(const Model& model, const std::string& system, const std::string& prompt, Seconds timeout,
                          CancelToken* cancel = nullptr) const;

    // Asks the server to download a model and reports its byte counts (done of
    // total) as they arrive. Returns when the server closes the stream. A
    // status other than 200 fails with http and the server's error text; a
    // line with an error with http(200, its text).
    void pull(const std::string& name, const ProgressHandler& onProgress, CancelToken* cancel = nullptr) const;

    // The installed local models with their capabilities, largest on disk first.
    // At most limits().describedAtOnce descriptions are asked for at once, and
    // all of them within one post time-out from the first: a model whose
    // description has not come by then is listed without capabilities, as one
    // whose description failed.
    std::vector<Model> localModels(CancelToken* cancel = nullptr) const;
    // A model's capability words ("tools", "thinking", ...).
    std::vector<std::string> capabilities(const std::string& name, CancelToken* cancel = nullptr) const;

private:
    std::string baseURL_;
    Timeouts timeouts_;
    Limits limits_;
};

}  // namespace corvane::Ollama
