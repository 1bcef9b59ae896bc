#include "Running.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace corvane::driving::running {

namespace {
namespace Running_cpp {

std::vector<std::pair<pid_t, int>>& all() {
    static std::vector<std::pair<pid_t, int>> processes;
    return processes;
}
// The latest started ends first: the tray before its X server.
void endAll() {
    auto& processes = all();
    while (!processes.empty()) {
        const auto [pid, signal] = processes.back();
        processes.pop_back();
        ::kill(pid, signal);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace Running_cpp
}  // namespace

void add(pid_t pid, int signal) {
    // The list is made before endAll is registered, so that it is still
    // there when endAll runs at exit.
    auto& processes = Running_cpp::all();
    static const bool registered = (std::atexit(Running_cpp::endAll), true);
    (void)registered;
    processes.emplace_back(pid, signal);
}

void remove(pid_t pid) {
    auto& processes = Running_cpp::all();
    processes.erase(std::remove_if(processes.begin(), processes.end(), [&](const auto& p) { return p.first == pid; }),
                    processes.end());
}

}  // namespace corvane::driving::running
