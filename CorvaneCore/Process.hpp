#pragma once
// The one way the system starts an outside program.
//
// The program is started directly (no shell) with its arguments as given. Its
// standard input is the null device; its standard output and standard error go
// to pipes that are read at the same time, so a child that fills one pipe while
// we wait on the other can never stall. No other descriptor of ours reaches the
// child. The child leads a process group of its own, so that a time-out ends it
// and everything it started. A watchdog sleeps on the injected Clock (boot time,
// which keeps counting while the machine sleeps) and, when the time-out passes,
// sends the termination signal to the whole group (so does cancelling the
// caller's token); a group that is still there a little later gets the kill
// signal. Every child is reaped before run returns, also when it throws.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CancelToken.hpp"
#include "Clock.hpp"

namespace corvane {

class Process {
public:
    enum class OutputMode {
        separate,   // standard output and standard error captured apart
        merged,     // both captured together, in the order written, as output
        discarded,  // both go to the null device; only the status counts
    };

    struct Options {
        OutputMode outputMode = OutputMode::separate;
        // No time-out when absent.
        std::optional<Seconds> timeout;
        // The clock the watchdog sleeps on; the system's boot-time clock when null.
        std::shared_ptr<Clock> clock;
        // Cancelling this token ends the process group as a time-out does. It
        // must outlive the run.
        CancelToken* cancel = nullptr;
        // Variables to set (a value) or to remove (none) in the child's
        // environment; the rest is inherited.
        std::map<std::string, std::optional<std::string>> environment;
    };

    struct Result {
        // The exit status, or the number of the signal that ended the child.
        int status = 0;
        bool signaled = false;
        // The watchdog ended the process group.
        bool timedOut = false;
        // The caller's token ended the process group.
        bool cancelled = false;
        std::string output;
        std::string error;

        bool succeeded() const { return !signaled && status == 0; }
    };

    // Runs the program to its end. Throws std::system_error carrying the
    // operating system's error when the program cannot be started (a missing or
    // non-executable file among them), and std::invalid_argument when an
    // argument or environment entry holds a NUL character, which the program
    // could never receive whole.
    static Result run(const std::string& executable, const std::vector<std::string>& arguments, const Options& options);
    static Result run(const std::string& executable, const std::vector<std::string>& arguments) {
        return run(executable, arguments, Options{});
    }

    // How long the group has to end after the termination signal before it gets
    // the kill signal.
    static constexpr std::chrono::milliseconds killGrace{2000};
};

}  // namespace corvane
