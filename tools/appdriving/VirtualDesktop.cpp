#include "VirtualDesktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "DrivenApp.hpp"
#include "Running.hpp"

namespace corvane::driving {

using namespace std::chrono_literals;

std::optional<std::string> VirtualDesktop::missingProgram(bool windowManager) {
    for (const char* program : {"Xvfb", "trayer", "xdotool"})
        if (!onPath(program)) return program;
    if (windowManager && !onPath("openbox")) return "openbox";
    return std::nullopt;
}

VirtualDesktop::VirtualDesktop(bool windowManager, const std::string& screen) {
    int pipe[2];
    if (::pipe(pipe) != 0) throw DriveError("pipe: " + std::string(std::strerror(errno)));
    ::fcntl(pipe[0], F_SETFD, FD_CLOEXEC);
    // Xvfb writes the display number it took to the descriptor it is given.
    try {
        xvfb_ = spawnQuietly(
            {"Xvfb", "-displayfd", std::to_string(pipe[1]), "-screen", "0", screen + "x24", "-nolisten", "tcp"}, {});
    } catch (...) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        throw;
    }
    running::add(xvfb_, SIGTERM);
    ::close(pipe[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{pipe[0], POLLIN, 0};
        if (::poll(&fd, 1, 200) <= 0) continue;
        char chunk[32];
        const ssize_t n = ::read(pipe[0], chunk, sizeof chunk);
        if (n <= 0) break;
        number.append(chunk, size_t(n));
    }
    ::close(pipe[0]);
    if (number.find('\n') == std::string::npos) {
        stopProcess(xvfb_);
        throw DriveError("Xvfb did not say its display");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    if (windowManager) {
        windowManager_ = spawnQuietly({"openbox"}, display_);
        running::add(windowManager_, SIGTERM);
        if (!showsWindowOf("openbox")) {
            stopProcess(windowManager_);
            stopProcess(xvfb_);
            throw DriveError("openbox never came up on " + display_);
        }
    }
    tray_ = spawnQuietly({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                          "--SetDockType", "true"},
                         display_);
    running::add(tray_, SIGTERM);
    if (!showsWindowOf("trayer")) {
        stopProcess(tray_);
        stopProcess(windowManager_);
        stopProcess(xvfb_);
        throw DriveError("trayer never showed its window on " + display_);
    }
}

bool VirtualDesktop::showsWindowOf(const std::string& windowClass) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!quietly({"xdotool", "search", "--classname", windowClass})) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

VirtualDesktop::~VirtualDesktop() {
    // A stopped window manager would take its end only once let go.
    holdWindowManager(false);
    // The X server ends the orderly way, taking its socket and lock with it.
    stopProcess(tray_);
    stopProcess(windowManager_);
    stopProcess(xvfb_);
}

void VirtualDesktop::holdWindowManager(bool hold) {
    if (windowManager_ > 0) ::kill(windowManager_, hold ? SIGSTOP : SIGCONT);
}

bool VirtualDesktop::quietly(const std::vector<std::string>& argv) const {
    pid_t pid = spawnQuietly(argv, display_);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corvane::driving
