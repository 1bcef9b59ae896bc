#pragma once
// Starting a program that runs on its own, such as a server: the caller does
// not wait for it. It is started directly (no shell) with exactly the
// environment given, standard input from the null device and its output
// discarded; no other descriptor of ours reaches it. It leads a process group
// of its own. A watcher thread reaps it when it ends, so it never lingers as a
// zombie, and a termination request never reaches a process id that has been
// reused.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

// A child process that runs in the background.
class RunningProcess {
public:
    virtual ~RunningProcess() = default;
    virtual bool isRunning() const = 0;
    // Sends the ordinary termination request, if it still runs.
    virtual void terminate() = 0;
    // Waits up to limit (real time) for the process to end; true when it has.
    virtual bool waitForExit(std::chrono::milliseconds limit) const = 0;
    // The kill signal, if it still runs.
    virtual void kill() = 0;
};

class BackgroundProcess : public RunningProcess {
public:
    // Starts the program with these arguments and exactly this environment
    // ("NAME=value" entries). Throws std::system_error carrying the operating
    // system's error when it cannot be started, std::invalid_argument when a
    // text holds a NUL character.
    static std::shared_ptr<BackgroundProcess> start(const std::string& executable,
                                                    const std::vector<std::string>& arguments,
                                                    const std::vector<std::string>& environment);

    ~BackgroundProcess() override;
    int pid() const;
    bool isRunning() const override;
    // The termination signal to the process's group while it still runs.
    void terminate() override;
    bool waitForExit(std::chrono::milliseconds limit) const override;
    void kill() override;

    struct State;

private:
    explicit BackgroundProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// This process's environment as "NAME=value" entries, with the given names
// set (added or replaced) and the listed names removed.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& set,
                                         const std::vector<std::string>& removed);

}  // namespace corvane
