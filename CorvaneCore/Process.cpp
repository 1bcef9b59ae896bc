#include "Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Platform/Spawn.hpp"

extern char** environ;

namespace corvane {

namespace {
namespace Process_cpp {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void closeQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A pipe whose two ends are close-on-exec and never take descriptors 0 to 2, so
// that the child's own standard descriptors are never confused with them.
struct Pipe {
    int read = -1;
    int write = -1;

    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe");
        read = lift(fds[0]);
        write = lift(fds[1]);
    }
    ~Pipe() {
        closeQuietly(read);
        closeQuietly(write);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

private:
    static int lift(int fd) {
        if (fd > STDERR_FILENO) return fd;
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        int error = errno;
        ::close(fd);
        if (moved < 0) throwErrno(error, "fcntl");
        return moved;
    }
};

// The child's environment: ours with the requested changes.
std::vector<std::string> buildEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        std::string name = entry.substr(0, eq);
        if (changes.count(name)) continue;
        out.push_back(std::move(entry));
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Owns a started child until it has been reaped. If run leaves early (an
// exception), the group is killed and the child reaped all the same.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (reaped_) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the child has exited without reaping it, so its process
    // group id stays reserved for the watchdog's signals.
    void waitForExit() {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) return;
        }
    }

    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) break;
        }
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_;
    bool reaped_ = false;
};

// Ends the child's process group when the time-out passes on the clock or the
// caller's token is cancelled, whichever comes first: the termination signal
// first, the kill signal when the group outlives the grace period. Stopped (and
// joined) before the child is reaped, so a signal never reaches a reused id.
class Watchdog {
public:
    Watchdog(pid_t group, std::shared_ptr<Clock> clock, std::optional<std::chrono::nanoseconds> timeout,
             CancelToken* cancel)
        : state_(std::make_shared<State>()), cancel_(cancel) {
        auto state = state_;
        if (cancel_) {
            callbackID_ = cancel_->onCancel([state] {
                state->cancelled.store(true);
                state->wake.cancel();
            });
        }
        thread_ = std::thread([group, clock = std::move(clock), timeout, state] {
            if (timeout) {
                if (clock->sleepFor(*timeout, &state->wake)) state->timedOut.store(true);
            } else {
                // Only a cancellation or stop() wakes this wait.
                while (Clock::system()->sleepFor(std::chrono::hours(24), &state->wake)) {
                }
            }
            if (state->stopped.load() || !(state->timedOut.load() || state->cancelled.load())) return;
            state->fired.store(true);
            ::kill(-group, SIGTERM);
            // The grace is a real wait for the processes to act on the signal.
            if (Clock::system()->sleepFor(Process::killGrace, &state->stop)) ::kill(-group, SIGKILL);
        });
    }
    ~Watchdog() { stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void stop() {
        if (cancel_ && callbackID_ != 0) {
            cancel_->removeCallback(callbackID_);
            callbackID_ = 0;
        }
        state_->stopped.store(true);
        state_->wake.cancel();
        state_->stop.cancel();
        if (thread_.joinable()) thread_.join();
    }
    bool fired() const { return state_->fired.load(); }
    bool timedOut() const { return fired() && state_->timedOut.load(); }
    bool cancelled() const { return fired() && !state_->timedOut.load(); }

private:
    // Shared with the thread and the token's callback, which may outlive us.
    struct State {
        CancelToken wake;  // the time-out's wait ends early
        CancelToken stop;  // the grace period ends early
        std::atomic<bool> stopped{false};
        std::atomic<bool> timedOut{false};
        std::atomic<bool> cancelled{false};
        std::atomic<bool> fired{false};
    };
    std::shared_ptr<State> state_;
    CancelToken* cancel_;
    size_t callbackID_ = 0;
    std::thread thread_;
};

// Reads every given descriptor until each reports its end, all at the same time.
void drain(std::vector<std::pair<int, std::string*>> sources) {
    char buffer[65536];
    while (!sources.empty()) {
        std::vector<pollfd> fds;
        for (auto& [fd, sink] : sources) fds.push_back(pollfd{fd, POLLIN, 0});
        int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sources[i].second->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                sources.erase(sources.begin() + static_cast<long>(i));
            }
        }
    }
}

}  // namespace Process_cpp
}  // namespace

Process::Result Process::run(const std::string& executable, const std::vector<std::string>& arguments,
                             const Options& options) {
    platform::checkCommand(executable, arguments);
    for (const auto& [name, value] : options.environment) {
        platform::requireNoNul(name, "an environment name");
        if (name.empty() || name.find('=') != std::string::npos) {
            throw std::invalid_argument("an environment name is empty or holds '='");
        }
        if (value) platform::requireNoNul(*value, "an environment value");
    }

    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    char** childEnvironment = environ;
    if (!options.environment.empty()) {
        envStrings = Process_cpp::buildEnvironment(options.environment);
        envp = Process_cpp::pointers(envStrings);
        childEnvironment = envp.data();
    }

    std::optional<Process_cpp::Pipe> outPipe;
    std::optional<Process_cpp::Pipe> errPipe;
    int outputFD = -1;  // the null device
    int errorFD = -1;   // where the output goes
    switch (options.outputMode) {
        case OutputMode::separate:
            outPipe.emplace();
            errPipe.emplace();
            outputFD = outPipe->write;
            errorFD = errPipe->write;
            break;
        case OutputMode::merged:
            outPipe.emplace();
            outputFD = outPipe->write;
            break;
        case OutputMode::discarded:
            break;
    }
    pid_t pid = platform::spawnProgram(executable, arguments, childEnvironment, outputFD, errorFD);

    Process_cpp::Child child(pid);
    // The child holds its own copies of the write ends; ours must go, or the
    // reads below would never see the end.
    if (outPipe) Process_cpp::closeQuietly(outPipe->write);
    if (errPipe) Process_cpp::closeQuietly(errPipe->write);

    std::optional<Process_cpp::Watchdog> watchdog;
    if (options.timeout || options.cancel) {
        auto clock = options.clock ? options.clock : Clock::system();
        std::optional<std::chrono::nanoseconds> timeout;
        if (options.timeout) {
            timeout = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(*options.timeout),
                               std::chrono::nanoseconds::zero());
        }
        watchdog.emplace(pid, std::move(clock), timeout, options.cancel);
    }

    Result result;
    std::vector<std::pair<int, std::string*>> sources;
    if (outPipe) sources.emplace_back(outPipe->read, &result.output);
    if (errPipe) sources.emplace_back(errPipe->read, &result.error);
    Process_cpp::drain(std::move(sources));

    child.waitForExit();
    if (watchdog) {
        watchdog->stop();
        result.timedOut = watchdog->timedOut();
        result.cancelled = watchdog->cancelled();
    }
    int status = child.reap();
    if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.status = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace corvane
