#pragma once
// For the benchmarks that talk to the built corvane-mcp as an assistant does:
// the server started as a child process on a home folder, with pipes on its
// standard input and output (standard error stays the benchmark's), the
// JSON-RPC lines sent to it and read back, its memory and thread figures, and
// the command-line options every such benchmark takes. Any fault ends the
// benchmark with a message (fail, Arguments.hpp).
//
//   bench::SessionOptions session(2000);  // messages when --messages is not given
//   for (bench::Arguments args(argc, argv); args.next();) {
//       if (session.take(args)) continue;
//       ...
//   }
//   session.prepare();
//   bench::ServerProcess process(session.server, session.home);

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "../BenchStore.hpp"
#include "Arguments.hpp"
#include "Json.hpp"
#include "Platform/Bundle.hpp"

extern char** environ;

namespace corvane::bench {

inline double millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The options of every server benchmark: --messages N, the size of the sample
// store generated when the home folder has none; --home DIR, where the store
// lies (without it, a folder of the run's own, removed when the run ends);
// --server PATH, the server (without it, corvane-mcp beside this program).
struct SessionOptions {
    explicit SessionOptions(int64_t defaultMessages) : messages(defaultMessages) {}

    int64_t messages;
    std::filesystem::path home;
    std::string server;

    // Takes the current argument when it is one of these.
    bool take(Arguments& args) {
        if (args.is("--messages")) {
            messages = std::atoll(args.value().c_str());
        } else if (args.is("--home")) {
            home = args.value();
        } else if (args.is("--server")) {
            server = args.value();
        } else {
            return false;
        }
        return true;
    }

    // Finds the server and makes the store when it is not there yet.
    void prepare() {
        if (server.empty()) server = (platform::runningProgramPath().parent_path() / "corvane-mcp").string();
        if (!std::filesystem::exists(server)) fail("no server at " + server + " (build corvane-mcp or pass --server)");
        home = storeHome(home);
        ensureSampleStore(home, messages);
    }
};

inline std::string requestLine(const json::Json& id, const std::string& method, const json::Json& params) {
    return json::write(json::Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

inline std::string toolCallLine(const json::Json& id, const std::string& tool, const json::Json& arguments) {
    return requestLine(id, "tools/call", {{"name", tool}, {"arguments", arguments}});
}

inline json::Json initializeParams(const std::string& client) {
    return {{"protocolVersion", "2025-06-18"},
            {"capabilities", json::Json::object()},
            {"clientInfo", {{"name", client}, {"version", "1.0"}}}};
}

// One running server.
class ServerProcess {
public:
    // Starts program with HOME set to home and the arguments given. With
    // asanOptions, the server's ASAN_OPTIONS are those followed by this
    // program's own.
    ServerProcess(const std::string& program, const std::filesystem::path& home, const std::string& asanOptions = {},
                  const std::vector<std::string>& arguments = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe: " + std::string(strerror(errno)));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);

        std::vector<std::string> env;
        std::string asan = "ASAN_OPTIONS=" + asanOptions;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "HOME=", 5) == 0) continue;
            if (!asanOptions.empty() && std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
                asan += ":" + std::string(*e + 13);
                continue;
            }
            env.emplace_back(*e);
        }
        env.push_back("HOME=" + home.string());
        if (!asanOptions.empty()) env.push_back(asan);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) fail("cannot start " + program + ": " + strerror(rc));
        toServer_ = in[1];
        fromServer_ = out[0];
    }
    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& line) {
        std::string bytes = line + "\n";
        std::string_view left = bytes;
        while (!left.empty()) {
            ssize_t n = ::write(toServer_, left.data(), left.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("writing to the server: " + std::string(strerror(errno)));
            left.remove_prefix(static_cast<size_t>(n));
        }
    }

    void notify(const std::string& method) { send(json::write(json::Json{{"jsonrpc", "2.0"}, {"method", method}})); }

    // The next whole line the server writes, valid until the next call; fails
    // when none comes within wait, or at the server's end.
    std::string_view readLine(std::chrono::seconds wait = std::chrono::seconds(60)) {
        if (next_ > 0) {
            // Drop the line handed out last time.
            std::memmove(buffer_.data(), buffer_.data() + next_, used_ - next_);
            used_ -= next_;
            scanned_ -= next_;
            next_ = 0;
        }
        for (;;) {
            auto* end = static_cast<char*>(std::memchr(buffer_.data() + scanned_, '\n', used_ - scanned_));
            if (end) {
                next_ = static_cast<size_t>(end - buffer_.data()) + 1;
                scanned_ = next_;
                return std::string_view(buffer_.data(), next_ - 1);
            }
            scanned_ = used_;
            pollfd p{fromServer_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(wait).count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) fail("the server did not answer within " + std::to_string(wait.count()) + " s");
            // Read straight into the buffer, whose room is kept between reads
            // (filling it anew would be the client's cost, not the server's).
            if (buffer_.size() - used_ < 65536) buffer_.resize(std::max(2 * buffer_.size(), used_ + 65536));
            ssize_t n = ::read(fromServer_, buffer_.data() + used_, 65536);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("the server closed its output");
            used_ += static_cast<size_t>(n);
        }
    }

    // Reads until the program closes its output (it ended).
    void readToEnd() {
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(fromServer_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
        }
    }

    // The next line as a JSON-RPC answer; fails on anything else.
    json::Json nextAnswer(std::chrono::seconds wait = std::chrono::seconds(60)) {
        const std::string_view line = readLine(wait);
        auto answer = json::parse(line);
        if (!answer || !answer->is_object() || !answer->contains("id"))
            fail("not a JSON-RPC answer: " + std::string(line.substr(0, 200)));
        return *answer;
    }

    // The answer to id, passing over late answers to calls withdrawn earlier.
    json::Json answerTo(const json::Json& id, std::chrono::seconds wait = std::chrono::seconds(60)) {
        for (;;) {
            json::Json answer = nextAnswer(wait);
            if (answer["id"] == id) return answer;
        }
    }

    // Sends a request and reads its answer line, with the time that took
    // (writing the request and reading the whole answer, not decoding it).
    std::string exchange(int64_t id, const std::string& method, const json::Json& params, double* millis = nullptr) {
        const std::string line = requestLine(id, method, params);
        const auto start = std::chrono::steady_clock::now();
        send(line);
        std::string_view answer = readLine();
        if (millis) *millis = millisSince(start);
        return std::string(answer);
    }

    // The result of a request that must succeed and be answered next.
    json::Json request(int64_t id, const std::string& method, const json::Json& params, double* millis = nullptr) {
        auto line = exchange(id, method, params, millis);
        auto answer = json::parse(line);
        if (!answer || !answer->is_object()) fail("not a JSON answer: " + line.substr(0, 200));
        if (!answer->contains("id") || (*answer)["id"] != id)
            fail("an answer to another request: " + line.substr(0, 200));
        if (answer->contains("error")) fail(method + " failed: " + line.substr(0, 300));
        return (*answer)["result"];
    }

    // Closes the server's input, which ends it, and waits for it.
    void stop() {
        if (pid_ <= 0) return;
        ::close(toServer_);
        ::close(fromServer_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toServer_ = -1;
    int fromServer_ = -1;
    std::string buffer_ = std::string(1 << 20, '\0');
    size_t used_ = 0;     // bytes read into buffer_
    size_t next_ = 0;     // where the line after the last one handed out begins
    size_t scanned_ = 0;  // up to here buffer_ has no line feed after next_
};

// The process's figures from /proc/PID/status, in kB; fails when its memory
// cannot be read.
struct ProcessStatus {
    long rssKB = -1;    // VmRSS
    long hwmKB = -1;    // VmHWM, the most it has had
    long threads = -1;  // Threads
};

inline ProcessStatus statusOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    ProcessStatus s;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) s.rssKB = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) s.hwmKB = std::atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
    }
    if (s.rssKB < 0) fail("cannot read the server's memory figures");
    return s;
}

}  // namespace corvane::bench
