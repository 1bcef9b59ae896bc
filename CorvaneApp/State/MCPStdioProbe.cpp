#include "MCPStdioProbe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "CancelToken.hpp"
#include "HelperUsage.hpp"
#include "Json.hpp"
#include "Platform/Spawn.hpp"

extern char** environ;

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
        case Kind::crashed:
            return "The helper crashed: " + payload_;
    }
    return {};
}

namespace {

using json::Json;
namespace MCPStdioProbe_cpp {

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
std::string programOf(const std::filesystem::path& helper) {
    std::error_code error;
    std::filesystem::path program = helper.is_relative() ? std::filesystem::absolute(helper, error) : helper;
    if (error) program = helper;
    return program.string();
}

// Cuts the server's output into lines at line feeds, however the bytes arrive.
class Lines {
public:
    void append(std::string_view bytes) {
        if (start_ > 0) {
            buffer_.erase(0, start_);
            searched_ -= start_;
            start_ = 0;
        }
        buffer_.append(bytes);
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

// A descriptor closed when it goes, or earlier by close().
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void reset(int fd) {
        close();
        fd_ = fd;
    }

private:
    int fd_;
};

// The two ends of a pipe, close-on-exec on our side.
struct Pipe {
    Descriptor read;
    Descriptor write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw ProbeError::launchFailed(std::generic_category().message(errno));
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// The server's process group, led by the server. The leader is reaped only
// here, after the last signal, so the group's id stays reserved for them.
class ServerGroup {
public:
    explicit ServerGroup(pid_t leader) : leader_(leader) {}
    ~ServerGroup() { end(); }
    ServerGroup(const ServerGroup&) = delete;
    ServerGroup& operator=(const ServerGroup&) = delete;

    // How the leader ended, without reaping it; none while it runs.
    std::optional<siginfo_t> ended() const {
        if (reaped_) return status_;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(leader_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return std::nullopt;
        return info;
    }
    void signal(int number) {
        ::kill(-leader_, number);
        sent_.insert(number);
    }
    // Whether a signal that ended the leader came from us.
    bool sent(int number) const { return sent_.count(number) > 0; }
    // Waits up to limit (real time) for the leader to end.
    bool waitForEnd(std::chrono::milliseconds limit) const {
        const auto end = Monotonic::now() + limit;
        while (!ended()) {
            if (Monotonic::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // The termination signal to the group, the kill signal once the leader
    // has ended or the grace passed (what the leader started in its group
    // goes with it), then the leader reaped. Returns how the leader ended.
    siginfo_t end() {
        if (reaped_) return *status_;
        if (!ended()) {
            signal(SIGTERM);
            waitForEnd(MCPStdioProbe::killGrace);
        }
        signal(SIGKILL);
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(leader_), &info, WEXITED) != 0 && errno == EINTR) {
        }
        status_ = info;
        reaped_ = true;
        return info;
    }

private:
    pid_t leader_;
    bool reaped_ = false;
    std::optional<siginfo_t> status_;
    std::set<int> sent_;
};

// Sleeps the time limit on the clock in a thread of its own, so that a test's
// clock decides when it passes; stopped and joined when it goes.
class TimeLimit {
public:
    TimeLimit(std::shared_ptr<Clock> clock, std::chrono::milliseconds limit)
        : thread_([this, clock = std::move(clock), limit] {
              if (clock->sleepFor(limit, &stop_)) passed_.store(true);
          }) {}
    ~TimeLimit() {
        stop_.cancel();
        thread_.join();
    }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    bool passed() const { return passed_.load(); }

private:
    CancelToken stop_;
    std::atomic<bool> passed_{false};
    std::thread thread_;
};

enum class Output { ended, emptied, more };

// What the pipe holds now, a few reads at the most, so that a server that
// never stops writing cannot keep the time limit from being looked at.
Output readAvailable(int fd, Lines& lines) {
    char buffer[65536];
    for (int reads = 0; reads < 16;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            lines.append(std::string_view(buffer, static_cast<size_t>(n)));
            ++reads;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Output::emptied : Output::ended;
    }
    return Output::more;
}

// Holds the broken-pipe signal back on this thread while the exchange runs
// and drops one that came meanwhile, so writing to a server that has already
// quit fails quietly instead of ending the app. (The app ignores the signal
// too; the self-test does not rely on that.)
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

}  // namespace MCPStdioProbe_cpp

}  // namespace

int64_t MCPStdioProbe::runSync(const std::filesystem::path& helper, const Options& options) {
    MCPStdioProbe_cpp::Pipe input;
    MCPStdioProbe_cpp::Pipe output;
    MCPStdioProbe_cpp::Descriptor discard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    pid_t pid = -1;
    try {
        pid = platform::spawnProgram(MCPStdioProbe_cpp::programOf(helper), {}, environ, output.write.get(),
                                     discard.get(), input.read.get());
    } catch (const std::system_error& e) {
        throw ProbeError::launchFailed(e.code().message());
    }
    MCPStdioProbe_cpp::ServerGroup server(pid);
    // The server holds its own copies; ours must go, or its output would
    // never end.
    input.read.close();
    output.write.close();
    discard.close();
    ::fcntl(input.write.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(output.read.get(), F_SETFL, O_NONBLOCK);
    MCPStdioProbe_cpp::TimeLimit limit(options.clock ? options.clock : Clock::system(), options.timeLimit);

    {
        // The requests fit the pipe whole; a server that has already quit
        // makes the write fail, and the reading below finds its output ended.
        MCPStdioProbe_cpp::BrokenPipeHeldBack quietWrites;
        const std::string bytes = MCPStdioProbe_cpp::requests();
        [[maybe_unused]] ssize_t written = ::write(input.write.get(), bytes.data(), bytes.size());
    }

    // Read until the output ends or the server quits (a process it started
    // may hold the output open after it). Past the time limit the server is
    // ended step by step; an answer written meanwhile is still read.
    enum class Stage { answering, inputClosed, terminated, killed } stage = Stage::answering;
    MCPStdioProbe_cpp::Monotonic::time_point stageStarted;
    MCPStdioProbe_cpp::Lines lines;
    // Once the server has quit, what it wrote is read to the end; a process it
    // started that still writes is not waited for past a few reads more.
    int readsAfterQuitting = 0;
    for (;;) {
        const bool quit = server.ended().has_value();
        if (quit && ++readsAfterQuitting > 64) break;
        const MCPStdioProbe_cpp::Output read = MCPStdioProbe_cpp::readAvailable(output.read.get(), lines);
        while (std::optional<std::string_view> line = lines.next()) {
            std::optional<Json> answer = MCPStdioProbe_cpp::answerIn(*line);
            if (!answer) continue;
            try {
                return MCPStdioProbe_cpp::accountCount(*answer);
            } catch (const ProbeError&) {
                // An error that came of the ending is the time-out's.
                if (stage != Stage::answering) throw ProbeError::timeout();
                throw;
            }
        }
        if (read == MCPStdioProbe_cpp::Output::ended || (quit && read == MCPStdioProbe_cpp::Output::emptied)) break;
        if (quit) continue;
        if (stage == Stage::answering && limit.passed()) {
            input.write.close();
            stage = Stage::inputClosed;
            stageStarted = MCPStdioProbe_cpp::Monotonic::now();
        } else if (stage != Stage::answering && MCPStdioProbe_cpp::Monotonic::now() - stageStarted >= killGrace) {
            if (stage == Stage::killed) break;  // not even the kill signal ended it
            server.signal(stage == Stage::inputClosed ? SIGTERM : SIGKILL);
            stage = stage == Stage::inputClosed ? Stage::terminated : Stage::killed;
            stageStarted = MCPStdioProbe_cpp::Monotonic::now();
        }
        if (read == MCPStdioProbe_cpp::Output::more) continue;
        pollfd ready{output.read.get(), POLLIN, 0};
        ::poll(&ready, 1, 20);
    }

    const siginfo_t ended = server.end();
    const bool signaled = ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED;
    if (signaled && !server.sent(ended.si_status)) throw ProbeError::crashed(::strsignal(ended.si_status));
    throw ProbeError::timeout();
}

Task<int64_t> MCPStdioProbe::listAccountCount(Scheduler& scheduler, std::filesystem::path helper) {
    auto run = [helper] { return runSync(helper); };
    co_return co_await inBackground(scheduler, run);
}

}  // namespace corvane::app
