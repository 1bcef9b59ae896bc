/*
 * Starts a child program and keeps track of its end without blocking the caller. start hands a
 * shared State to a detached watcher thread, which marks and reaps the child, while the handle's
 * methods read the same State. The mutex orders signals against reaping: a signal goes out only
 * while exited is still false.
 */
#include "BackgroundProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Mutex.hpp"
#include "Platform/Spawn.hpp"

namespace corvane {

// Shared by the handle and the watcher, so it lasts until both let go. pid is set before the
// watcher starts and stays unchanged, which is why it is read without the lock.
struct BackgroundProcess::State {
    pid_t pid = -1;
    mutable Mutex mutex;
    mutable std::condition_variable_any ended;
    bool exited GUARDED_BY(mutex) = false;
};

namespace {
namespace BackgroundProcess_cpp {

// Waits for the child to end without reaping it, marks it ended, then reaps it
// under the lock, so that terminate never signals a reused process id.
void watch(std::shared_ptr<BackgroundProcess::State> state) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    MutexLock lock(state->mutex);
    state->exited = true;
    int status = 0;
    // The child has already ended, so this returns promptly and the lock is held only briefly.
    while (::waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->ended.notify_all();
}

}  // namespace BackgroundProcess_cpp
}  // namespace

std::shared_ptr<BackgroundProcess> BackgroundProcess::start(const std::string& executable,
                                                            const std::vector<std::string>& arguments,
                                                            const std::vector<std::string>& environment) {
    platform::checkCommand(executable, arguments);
    for (const auto& e : environment) platform::requireNoNul(e, "an environment entry");

    // envp points into these copies, so they must stay alive and unchanged until spawnProgram
    // returns.
    std::vector<std::string> envStrings = environment;
    std::vector<char*> envp;
    envp.reserve(envStrings.size() + 1);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = platform::spawnProgram(executable, arguments, envp.data());

    auto state = std::make_shared<State>();
    state->pid = pid;
    std::thread(BackgroundProcess_cpp::watch, state).detach();
    return std::shared_ptr<BackgroundProcess>(new BackgroundProcess(state));
}

// Dropping the handle neither signals nor waits: the child runs on and the watcher still reaps it.
BackgroundProcess::~BackgroundProcess() = default;

int BackgroundProcess::pid() const { return state_->pid; }

bool BackgroundProcess::isRunning() const {
    MutexLock lock(state_->mutex);
    return !state_->exited;
}

void BackgroundProcess::terminate() {
    MutexLock lock(state_->mutex);
    if (state_->exited) return;
    // The child leads its own group; the request reaches whatever it started too.
    ::kill(-state_->pid, SIGTERM);
}

void BackgroundProcess::kill() {
    MutexLock lock(state_->mutex);
    // The negative id addresses the whole process group, as in terminate.
    if (!state_->exited) ::kill(-state_->pid, SIGKILL);
}

bool BackgroundProcess::waitForExit(std::chrono::milliseconds limit) const {
    MutexLock lock(state_->mutex);
    // The wait releases the lock, so the watcher can set exited meanwhile. A child that has
    // already ended gives true at once; false means the limit passed first.
    return state_->ended.wait_for(lock, limit, [&]() REQUIRES(state_->mutex) { return state_->exited; });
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
    // Set values come last, so a name in both lists ends up set. With A=1 and B=2 inherited,
    // setting A to 3 and removing B leaves only A=3.
    for (const auto& [name, value] : set) out.push_back(name + "=" + value);
    return out;
}

}  // namespace corvane
