#include "MCPStdioProbe.hpp"

#include <pthread.h>
#include <signal.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>
#include <system_error>

#include "HelperUsage.hpp"
#include "Json.hpp"

namespace corvane::app {

std::string MCPStdioProbe::ProbeError::description() const {
    switch (kind_) {
        case Kind::launchFailed:
            return "Couldn't start the helper: " + payload_;
        case Kind::toolError:
            return "The helper reported an error: " + payload_;
        case Kind::badResponse:
            return "The helper sent a response Corvane couldn't read.";
        case Kind::timeout:
            return "The helper didn't answer in time.";
    }
    return {};
}

namespace {

using json::Json;
using ProbeError = MCPStdioProbe::ProbeError;
using Monotonic = std::chrono::steady_clock;

constexpr int64_t callID = 2;
constexpr const char* toolFailedText = "list_accounts failed";

// initialize, initialized and the tool call, one JSON text per line.
std::string requests() {
    const Json messages[] = {
        {{"jsonrpc", "2.0"},
         {"id", 1},
         {"method", "initialize"},
         {"params",
          {{"protocolVersion", "2025-06-18"},
           {"capabilities", Json::object()},
           {"clientInfo", {{"name", std::string(HelperUsage::selfTestClientName)}, {"version", "1"}}}}}},
        {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
        {{"jsonrpc", "2.0"},
         {"id", callID},
         {"method", "tools/call"},
         {"params", {{"name", "list_accounts"}, {"arguments", Json::object()}}}},
    };
    std::string bytes;
    for (const Json& message : messages) {
        bytes += json::write(message);
        bytes += '\n';
    }
    return bytes;
}

// The program itself, never a name looked up on the search path.
QString programOf(const std::filesystem::path& helper) {
    std::error_code error;
    std::filesystem::path program = helper.is_relative() ? std::filesystem::absolute(helper, error) : helper;
    if (error) program = helper;
    return QFile::decodeName(program.c_str());
}

// Milliseconds left until end, rounded up so that a wait that times out has
// really reached it.
int millisecondsUntil(Monotonic::time_point end) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Monotonic::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Cuts the server's output into lines at line feeds, however the bytes arrive.
class Lines {
public:
    void append(const QByteArray& bytes) {
        if (start_ > 0) {
            buffer_.erase(0, start_);
            searched_ -= start_;
            start_ = 0;
        }
        buffer_.append(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    // The next complete line without its line feed; valid until the next call.
    std::optional<std::string_view> next() {
        const size_t end = buffer_.find('\n', searched_);
        if (end == std::string::npos) {
            searched_ = buffer_.size();
            return std::nullopt;
        }
        std::string_view line(buffer_.data() + start_, end - start_);
        start_ = searched_ = end + 1;
        return line;
    }

private:
    std::string buffer_;
    size_t start_ = 0;     // where the next line begins
    size_t searched_ = 0;  // no line feed between start_ and here
};

// The answer to the tool call, or none for any other line (log lines, other
// answers, notifications).
std::optional<Json> answerIn(std::string_view line) {
    if (line.empty()) return std::nullopt;
    std::optional<Json> value = json::parse(line);
    if (!value || !value->is_object()) return std::nullopt;
    auto id = value->find("id");
    if (id == value->end() || !id->is_number() || *id != callID) return std::nullopt;
    return value;
}

// The "text" of the first element of a result's "content", which must be an
// array of objects; none when any of that is missing or of another type.
const std::string* firstText(const Json& result) {
    auto content = result.find("content");
    if (content == result.end() || !content->is_array() || content->empty()) return nullptr;
    if (!std::all_of(content->begin(), content->end(), [](const Json& item) { return item.is_object(); })) {
        return nullptr;
    }
    auto text = content->front().find("text");
    if (text == content->front().end() || !text->is_string()) return nullptr;
    return text->get_ptr<const std::string*>();
}

int64_t accountCount(const Json& answer) {
    auto result = answer.find("result");
    if (result != answer.end() && result->is_object()) {
        const std::string* text = firstText(*result);
        auto isError = result->find("isError");
        if (isError != result->end() && isError->is_boolean() && isError->get<bool>()) {
            throw ProbeError::toolError(text ? *text : toolFailedText);
        }
        if (!text) throw ProbeError::badResponse();
        std::optional<Json> accounts = json::parse(*text);
        if (!accounts || !accounts->is_array() ||
            !std::all_of(accounts->begin(), accounts->end(), [](const Json& a) { return a.is_object(); })) {
            throw ProbeError::badResponse();
        }
        return static_cast<int64_t>(accounts->size());
    }
    auto error = answer.find("error");
    if (error != answer.end() && error->is_object()) {
        auto message = error->find("message");
        if (message != error->end() && message->is_string()) throw ProbeError::toolError(message->get<std::string>());
    }
    throw ProbeError::badResponse();
}

// Ends the server on every way out and reaps it: the app runs for days, and
// each test must leave neither a process nor a zombie behind.
class EndsServer {
public:
    explicit EndsServer(QProcess& server) : server_(server) {}
    ~EndsServer() {
        if (server_.state() == QProcess::NotRunning) return;
        const int grace = static_cast<int>(MCPStdioProbe::killGrace.count());
        server_.terminate();
        if (server_.waitForFinished(grace)) return;
        server_.kill();
        server_.waitForFinished(grace);
    }
    EndsServer(const EndsServer&) = delete;
    EndsServer& operator=(const EndsServer&) = delete;

private:
    QProcess& server_;
};

// Holds the broken-pipe signal back on this thread while the exchange runs
// and drops one that came meanwhile, so writing to a server that has already
// quit fails quietly instead of ending the app. (Qt ignores the signal too
// when it first writes to a child; the app does not rely on that.)
class BrokenPipeHeldBack {
public:
    BrokenPipeHeldBack() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~BrokenPipeHeldBack() {
        // Held back already by the caller: what is pending is the caller's.
        if (sigismember(&previous_, SIGPIPE) == 1) return;
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    BrokenPipeHeldBack(const BrokenPipeHeldBack&) = delete;
    BrokenPipeHeldBack& operator=(const BrokenPipeHeldBack&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
};

}  // namespace

int64_t MCPStdioProbe::runSync(const std::filesystem::path& helper, const Options& options) {
    const Monotonic::time_point limit = Monotonic::now() + options.timeLimit;

    QProcess server;
    server.setProgram(programOf(helper));
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QIODevice::ReadWrite);
    EndsServer ending(server);
    // Only now: a child inherits the signals held back when it starts.
    BrokenPipeHeldBack quietWrites;
    if (!server.waitForStarted(millisecondsUntil(limit)) && server.error() == QProcess::FailedToStart) {
        throw ProbeError::launchFailed(server.errorString().toStdString());
    }

    // A server that has already quit makes these writes fail; the reading
    // below then finds its output ended.
    if (server.state() == QProcess::Running) {
        const std::string bytes = requests();
        server.write(bytes.data(), static_cast<qint64>(bytes.size()));
        while (server.bytesToWrite() > 0 && server.waitForBytesWritten(millisecondsUntil(limit))) {
        }
    }

    // Read until the output ends: the server quits by itself, or the time
    // limit asks it to terminate and, should it stay, the grace ends in the
    // kill signal. An answer written meanwhile still counts.
    enum class Stage { answering, terminated, killed } stage = Stage::answering;
    Monotonic::time_point waitEnd = limit;
    Lines lines;
    for (;;) {
        // Qt takes the last bytes off the pipe when it sees the server end,
        // so the output is complete once it is read after that.
        const bool ended = server.state() == QProcess::NotRunning;
        lines.append(server.readAllStandardOutput());
        while (std::optional<std::string_view> line = lines.next()) {
            if (std::optional<Json> answer = answerIn(*line)) return accountCount(*answer);
        }
        if (ended) break;
        const int wait = millisecondsUntil(waitEnd);
        if (wait > 0 && server.waitForReadyRead(wait)) continue;
        if (server.state() == QProcess::NotRunning) continue;
        // Nothing more to read before the wait's end: the output has ended.
        if (Monotonic::now() < waitEnd) break;
        if (stage == Stage::answering) {
            server.terminate();
            stage = Stage::terminated;
        } else if (stage == Stage::terminated) {
            server.kill();
            stage = Stage::killed;
        } else {
            break;  // not even the kill signal ended it; the ending tries once more
        }
        waitEnd = Monotonic::now() + killGrace;
    }
    throw ProbeError::timeout();
}

Task<int64_t> MCPStdioProbe::listAccountCount(Scheduler& scheduler, std::filesystem::path helper) {
    auto run = [helper] { return runSync(helper); };
    co_return co_await inBackground(scheduler, run);
}

}  // namespace corvane::app
