/*
 * Starts a GUI program as a child process with a --drive argument and steers it by text lines over
 * two pipes: commands go to its standard input, answers come back on its standard output, and its
 * standard error goes to a file that can be quoted when something goes wrong. Answers carry no
 * mark of their command, so each one must be read whole before the next command is sent. The
 * child's pid stays set until the child is reaped, and that decides whether the destructor still
 * has to kill it. Helpers at the end start and stop companion programs that need no conversation.
 */
#include "DrivenApp.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "Running.hpp"

extern char** environ;

namespace corvane::driving {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
namespace DrivenApp_cpp {

// This process's environment less the entries named, with more appended.
std::vector<std::string> environmentWithout(const std::vector<std::string>& names,
                                            const std::vector<std::string>& more) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool dropped = false;
        // The "=" makes the whole name count and the position 0 its start: "DISPLAY" drops
        // "DISPLAY=:0" but keeps "WAYLAND_DISPLAY=x".
        for (const auto& name : names) dropped = dropped || entry.rfind(name + "=", 0) == 0;
        if (!dropped) out.push_back(entry);
    }
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// The null-ended array that the spawn calls want. It points into the strings themselves, so the
// vector must outlive the call and must not change in between.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace DrivenApp_cpp
}  // namespace

std::string Ending::describe() const {
    switch (kind) {
        case Kind::exited:
            return "exited with status " + std::to_string(code);
        case Kind::signaled:
            return "ended by signal " + std::to_string(code) + " (" + ::strsignal(code) + ")";
        case Kind::stillRunning:
            break;
    }
    // The time named is the limit that end() was given, not a measured one.
    return "still running after " + std::to_string(waited.count()) + " s";
}

DrivenApp::DrivenApp(const fs::path& program, const fs::path& home, DrivenAppOptions options) {
    errors_ = options.errors;
    // Without a file from the caller a temporary one is made, and the destructor removes only that
    // one.
    if (errors_.empty()) {
        std::string pattern = (fs::temp_directory_path() / "corvane-app-errors-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw DriveError("a file for the app's errors: " + std::string(std::strerror(errno)));
        ::close(fd);
        errors_ = pattern;
        ownErrors_ = true;
    }
    // Both pipes are named from the app's side: it reads in[0] and writes out[1]. Close-on-exec
    // keeps the original descriptors out of the app, while the copies made on 0 and 1 stay open.
    // Otherwise the app would hold a writing end of its own input and never see that input end.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw DriveError("pipe: " + std::string(std::strerror(errno)));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw DriveError("pipe: " + std::string(std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A signal mask survives exec, so the app starts with these signals blocked. The flag is
    // needed for the mask to be applied at all; with no signals listed, the app inherits the
    // caller's mask.
    if (!options.blockedSignals.empty()) {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal : options.blockedSignals) sigaddset(&blocked, signal);
        posix_spawnattr_setsigmask(&attributes, &blocked);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }
    std::vector<std::string> more = {"HOME=" + home.string()};
    if (options.display.empty()) {
        more.push_back("QT_QPA_PLATFORM=offscreen");
        if (options.software) more.push_back("QT_QUICK_BACKEND=software");
    } else {
        more.push_back("QT_QPA_PLATFORM=xcb");
        more.push_back("DISPLAY=" + options.display);
    }
    std::vector<std::string> names = {"HOME", "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    // An inherited QT_QUICK_BACKEND is left alone only for an offscreen run that did not ask for
    // software drawing.
    if (!options.display.empty() || options.software) names.push_back("QT_QUICK_BACKEND");
    for (const auto& entry : options.environment) {
        // The inherited entry goes, so that the caller's takes its place: "LANG=C" drops whatever
        // LANG was set here.
        names.push_back(entry.substr(0, entry.find('=')));
        more.push_back(entry);
    }
    auto env = DrivenApp_cpp::environmentWithout(names, more);
    auto envp = DrivenApp_cpp::pointers(env);
    std::vector<std::string> args = {program.string(), "--drive"};
    auto argv = DrivenApp_cpp::pointers(args);
    const int rc = ::posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawn returns the error number itself, so errno is not consulted here.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw DriveError("cannot start " + program.string() + ": " + std::strerror(rc));
    }
    running::add(pid_, SIGKILL);
    toApp_ = in[1];
    fromApp_ = out[0];
}

DrivenApp::~DrivenApp() {
    // end() sets the pid to -1 once it has reaped the app; killing the old number then could hit
    // an unrelated process that was given it since.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        running::remove(pid_);
    }
    ::close(toApp_);
    ::close(fromApp_);
    if (ownErrors_) ::unlink(errors_.c_str());
}

void DrivenApp::send(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(toApp_, text.data(), text.size()) != ssize_t(text.size()))
        throw DriveError("the app stopped listening before \"" + command + "\"");
}

// Gives the next line without its newline. Bytes read beyond it stay in the buffer for the next
// call, and a line already there is returned even with a limit of zero. None means either that the
// time ran out or that the app closed its output.
std::optional<std::string> DrivenApp::line(std::chrono::milliseconds limit) {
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
        // A time-out and an interrupted poll both go round again, where the deadline decides.
        if (::poll(&fd, 1, int(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(fromApp_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, size_t(n));
    }
}

std::string DrivenApp::ask(const std::string& command, std::chrono::milliseconds limit) {
    send(command);
    auto answer = line(limit);
    if (!answer) throw DriveError("no answer to \"" + command + "\"");
    return *answer;
}

// The answer is a run of lines closed by "end". A text that itself reads "end" arrives as "text:
// end" and so does not close it. Lines without the prefix are skipped, and the 60 seconds apply to
// each line, not to the whole answer.
std::vector<std::string> DrivenApp::texts(const std::string& window) {
    send("texts " + window);
    std::vector<std::string> out;
    for (;;) {
        auto l = line(60s);
        if (!l) throw DriveError("no answer to \"texts " + window + "\"");
        if (*l == "end") break;
        if (l->rfind("text: ", 0) == 0) out.push_back(l->substr(6));
    }
    return out;
}

// The deadline is checked only between rounds, so a slow answer can carry the call past it, and a
// limit of zero asks nothing. An app that stops answering throws instead of giving false.
bool DrivenApp::waitFor(const std::string& window, const std::function<bool(const std::vector<std::string>&)>& ready,
                        std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready(texts(window))) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

std::optional<std::string> DrivenApp::waitForText(const std::string& window,
                                                  const std::function<bool(const std::string&)>& found,
                                                  std::chrono::seconds limit) {
    std::optional<std::string> seen;
    waitFor(
        window,
        [&](const std::vector<std::string>& texts) {
            for (const auto& t : texts)
                if (found(t)) {
                    seen = t;
                    return true;
                }
            return false;
        },
        limit);
    return seen;
}

// Only "out of sight" is worth another try; any other answer is returned at once. After the
// deadline the last refusal is returned, so the caller must read the answer. At least one click is
// always asked for.
std::string DrivenApp::clickWhenInSight(const std::string& name, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string answer = ask("click " + name);
        if (answer.find("out of sight") == std::string::npos || std::chrono::steady_clock::now() >= deadline)
            return answer;
        std::this_thread::sleep_for(50ms);
    }
}

long DrivenApp::residentKB() {
    const std::string answer = ask("rss");
    if (answer.rfind("rss-kb ", 0) != 0) throw DriveError("unexpected answer to rss: " + answer);
    // Skips the 7 characters of "rss-kb ": "rss-kb 20480" gives 20480.
    return std::strtol(answer.c_str() + 7, nullptr, 10);
}

// Only waits, without sending a signal. When the limit passes, the pid is kept, so a later call
// can wait again or the destructor can kill the app.
Ending DrivenApp::end(std::chrono::seconds limit) {
    Ending ending;
    ending.waited = limit;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            running::remove(pid_);
            pid_ = -1;
            // Without WUNTRACED, waitpid reports only ended children, so one that did not exit was
            // ended by a signal.
            ending.kind = WIFEXITED(status) ? Ending::Kind::exited : Ending::Kind::signaled;
            ending.code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            return ending;
        }
        std::this_thread::sleep_for(50ms);
    }
    return ending;
}

Ending DrivenApp::quit(std::chrono::seconds limit) {
    const std::string answer = ask("quit");
    if (answer != "bye") throw DriveError("unexpected answer to quit: " + answer);
    return end(limit);
}

std::string DrivenApp::lastWords(size_t count) const {
    std::ifstream in(errors_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string out;
    // The comparison comes first because the sizes are unsigned and the difference would wrap: 10
    // lines with a count of 3 start at index 7, 2 lines at 0.
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) out += lines[i] + "\n";
    return out.empty() ? std::string("(nothing on its standard error)\n") : out;
}

// The caller owns the returned pid and has to reap it, as stopProcess() does. The program is
// looked up on PATH, argv must hold at least its name, and an empty display leaves the child with
// no DISPLAY at all.
pid_t spawnQuietly(const std::vector<std::string>& argv, const std::string& display) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto env = DrivenApp_cpp::environmentWithout(
        {"DISPLAY"}, display.empty() ? std::vector<std::string>{} : std::vector<std::string>{"DISPLAY=" + display});
    auto envp = DrivenApp_cpp::pointers(env);
    std::vector<std::string> args = argv;
    auto argp = DrivenApp_cpp::pointers(args);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw DriveError("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string all = path ? path : "";
    for (size_t start = 0; start <= all.size();) {
        const size_t colon = all.find(':', start);
        const std::string folder = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Empty entries are skipped, so an unset PATH finds nothing.
        if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return false;
}

void stopProcess(pid_t& pid) {
    // To kill(), 0 means the caller's whole process group and -1 every process it may signal, so
    // neither may get through. The -1 set below makes a second call harmless.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    running::remove(pid);
    pid = -1;
}

}  // namespace corvane::driving
