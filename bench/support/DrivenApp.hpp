#pragma once
// The built corvane-app, started with --drive and spoken to over its standard
// input and output (Views/AppDriver.hpp), for the benchmarks that time it as
// a person meets it.
//
//   bench::DrivenApp app(appPath, home);        // offscreen, drawn in software
//   bench::waitFor(app, "panel.window",
//                  [](const auto& t) { return bench::contains(t, "2 of 2 permissions"); }, 300s);
//   long kb = app.residentKB();
//   app.quit();
//
// A benchmark that gives up (bench::fail) takes the app with it: the app is
// killed when the program exits.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Arguments.hpp"

extern char** environ;

namespace corvane::bench {

namespace detail {
// The app while it runs, so that a failure does not leave it behind.
inline pid_t& drivenApp() {
    static pid_t pid = -1;
    return pid;
}
inline void endDrivenApp() {
    if (drivenApp() > 0) {
        ::kill(drivenApp(), SIGKILL);
        ::waitpid(drivenApp(), nullptr, 0);
        drivenApp() = -1;
    }
}
}  // namespace detail

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// corvane-app --drive, spoken to over its standard input and output.
class DrivenApp {
public:
    // display: an X server's (":N") to draw on as on a desktop; empty:
    // offscreen, drawn in software.
    DrivenApp(const std::string& app, const fs::path& home, const std::string& display = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            fail("pipe: " + std::string(std::strerror(errno)));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
                entry.rfind("QT_QUICK_BACKEND=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
                entry.rfind("WAYLAND_DISPLAY=", 0) == 0)
                continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + home.string());
        if (display.empty()) {
            env.push_back("QT_QPA_PLATFORM=offscreen");
            env.push_back("QT_QUICK_BACKEND=software");
        } else {
            env.push_back("DISPLAY=" + display);
            env.push_back("QT_QPA_PLATFORM=xcb");
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = app, drive = "--drive";
        char* argv[] = {path.data(), drive.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        if (rc != 0) fail("cannot start " + app + ": " + std::strerror(rc));
        detail::drivenApp() = pid_;
        static const bool ending = (std::atexit(detail::endDrivenApp), true);
        (void)ending;
        toApp_ = in[1];
        fromApp_ = out[0];
    }

    ~DrivenApp() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        detail::drivenApp() = -1;
        ::close(toApp_);
        ::close(fromApp_);
    }

    // Sends a command and returns the app's next line.
    std::string ask(const std::string& command, std::chrono::milliseconds limit = 60s) {
        send(command);
        auto answer = line(limit);
        if (!answer) fail("no answer to \"" + command + "\"");
        return *answer;
    }

    std::vector<std::string> texts(const std::string& window) {
        send("texts " + window);
        std::vector<std::string> out;
        for (;;) {
            auto l = line(60s);
            if (!l) fail("no answer to \"texts " + window + "\"");
            if (*l == "end") break;
            if (l->rfind("text: ", 0) == 0) out.push_back(l->substr(6));
        }
        return out;
    }

    long residentKB() {
        const std::string answer = ask("rss");
        if (answer.rfind("rss-kb ", 0) != 0) fail("unexpected answer to rss: " + answer);
        return std::strtol(answer.c_str() + 7, nullptr, 10);
    }

    // Ends the app the orderly way; false when it does not end in time.
    bool quit() {
        if (ask("quit") != "bye") return false;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = detail::drivenApp() = -1;
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void send(const std::string& command) {
        const std::string text = command + "\n";
        if (::write(toApp_, text.data(), text.size()) != ssize_t(text.size())) fail("the app stopped listening");
    }

    // The app's next line, none when it says nothing within limit.
    std::optional<std::string> line(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string out = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return out;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{fromApp_, POLLIN, 0};
            if (::poll(&fd, 1, int(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fromApp_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, size_t(n));
        }
    }

private:
    pid_t pid_ = -1;
    int toApp_ = -1;
    int fromApp_ = -1;
    std::string buffer_;
};

// Asks for the window's texts until ready says they will do; false when the
// limit passes first.
inline bool waitFor(DrivenApp& app, const std::string& window,
                    const std::function<bool(const std::vector<std::string>&)>& ready, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(app.texts(window))) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

inline bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace corvane::bench
