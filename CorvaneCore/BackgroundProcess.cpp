#include "BackgroundProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace corvane {

struct BackgroundProcess::State {
    pid_t pid = -1;
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool exited = false;
};

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void check(int rc, const char* what) {
    if (rc != 0) fail(rc, what);
}

void requireNoNul(const std::string& s, const char* what) {
    if (s.find('\0') != std::string::npos) throw std::invalid_argument(std::string(what) + " holds a NUL character");
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Waits for the child to end without reaping it, marks it ended, then reaps it
// under the lock, so that terminate never signals a reused process id.
void watch(std::shared_ptr<BackgroundProcess::State> state) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(state->mutex);
    state->exited = true;
    int status = 0;
    while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->ended.notify_all();
}

}  // namespace

std::shared_ptr<BackgroundProcess> BackgroundProcess::start(const std::string& executable,
                                                            const std::vector<std::string>& arguments,
                                                            const std::vector<std::string>& environment) {
    requireNoNul(executable, "the program path");
    for (const auto& a : arguments) requireNoNul(a, "an argument");
    for (const auto& e : environment) requireNoNul(e, "an environment entry");

    std::vector<std::string> argvStrings{executable};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    auto argv = pointers(argvStrings);
    std::vector<std::string> envStrings = environment;
    auto envp = pointers(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* b;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(b);
        }
    } cleanup{&actions, &attributes};

    check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0), "spawn actions");
    check(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0), "spawn actions");
    check(posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO), "spawn actions");
    check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1), "spawn actions");

    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    check(posix_spawnattr_setpgroup(&attributes, 0), "spawn attributes");
    check(posix_spawnattr_setsigmask(&attributes, &none), "spawn attributes");
    check(posix_spawnattr_setsigdefault(&attributes, &all), "spawn attributes");
    check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
          "spawn attributes");

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (rc != 0) fail(rc, executable);

    auto state = std::make_shared<State>();
    state->pid = pid;
    std::thread(watch, state).detach();
    return std::shared_ptr<BackgroundProcess>(new BackgroundProcess(state));
}

BackgroundProcess::~BackgroundProcess() = default;

int BackgroundProcess::pid() const { return state_->pid; }

bool BackgroundProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->exited;
}

void BackgroundProcess::terminate() {
    std::lock_guard lock(state_->mutex);
    if (state_->exited) return;
    // The child leads its own group; the request reaches whatever it started too.
    ::kill(-state_->pid, SIGTERM);
}

void BackgroundProcess::kill() {
    std::lock_guard lock(state_->mutex);
    if (!state_->exited) ::kill(-state_->pid, SIGKILL);
}

bool BackgroundProcess::waitForExit(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, limit, [&] { return state_->exited; });
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& set,
                                         const std::vector<std::string>& removed) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool changed = std::find(removed.begin(), removed.end(), name) != removed.end() ||
                       std::any_of(set.begin(), set.end(), [&](const auto& p) { return p.first == name; });
        if (!changed) out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : set) out.push_back(name + "=" + value);
    return out;
}

}  // namespace corvane
