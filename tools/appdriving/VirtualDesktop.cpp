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

namespace {
namespace VirtualDesktop_cpp {

// How long the X server, its window manager and its tray have, together, to
// come up. Xvfb compiles its keymap with a program of its own, and each of
// them starts among whatever else the machine runs: on a machine busy with
// forty other processes that took over half a minute. Past this the desktop
// is not there, which its caller says.
constexpr auto comingUp = 2min;

std::string within() {
    return " within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(comingUp).count()) + " s";
}

}  // namespace VirtualDesktop_cpp
}  // namespace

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
    const auto deadline = std::chrono::steady_clock::now() + VirtualDesktop_cpp::comingUp;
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
        throw DriveError("Xvfb did not say its display" + VirtualDesktop_cpp::within());
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    if (windowManager) {
        windowManager_ = spawnQuietly({"openbox"}, display_);
        running::add(windowManager_, SIGTERM);
        if (!showsWindowOf("openbox", deadline)) {
            stopProcess(windowManager_);
            stopProcess(xvfb_);
            throw DriveError("openbox never came up on " + display_ + VirtualDesktop_cpp::within());
        }
    }
    tray_ = spawnQuietly({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                          "--SetDockType", "true"},
                         display_);
    running::add(tray_, SIGTERM);
    if (!showsWindowOf("trayer", deadline)) {
        stopProcess(tray_);
        stopProcess(windowManager_);
        stopProcess(xvfb_);
        throw DriveError("trayer never showed its window on " + display_ + VirtualDesktop_cpp::within());
    }
}

bool VirtualDesktop::showsWindowOf(const std::string& windowClass,
                                   std::chrono::steady_clock::time_point deadline) const {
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
