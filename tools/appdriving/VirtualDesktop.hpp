#pragma once
// An X server of its own (Xvfb, on the first free display) with trayer as its
// tray, and a window manager (openbox) when asked, for running the app as it
// runs on a desktop.
//
//   if (auto missing = driving::VirtualDesktop::missingProgram(true)) skip(*missing);
//   driving::VirtualDesktop desktop(true);
//   driving::DrivenApp app(program, home, driving::onDisplay(desktop.display()));
//   desktop.quietly({"xdotool", "mousemove", "10", "10", "click", "1"});
//
// Both end with the object, and when the program exits without unwinding.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::driving {

class VirtualDesktop {
public:
    // The first of the programs a desktop needs (Xvfb, trayer, xdotool, and
    // openbox with a window manager) that is not installed.
    static std::optional<std::string> missingProgram(bool windowManager = false);

    // Throws DriveError, saying which, when the server, its window manager or
    // its tray does not come up within two minutes, a bound a busy machine
    // keeps. Without a window manager no window takes the focus. The screen is
    // WIDTHxHEIGHT pixels.
    explicit VirtualDesktop(bool windowManager = false, const std::string& screen = "1280x800");
    ~VirtualDesktop();
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    const std::string& display() const { return display_; }

    // Runs a program on this display to its end; whether it ended with
    // status 0.
    bool quietly(const std::vector<std::string>& argv) const;

    // Stops the window manager until released (or the object ends): what the
    // windows ask of it meanwhile (to be mapped, to be given the focus)
    // waits, in the order asked, as on a window manager that is slow to
    // answer. Only with a window manager.
    void holdWindowManager(bool hold);

private:
    // Waits until a window of that class shows; false once past deadline.
    bool showsWindowOf(const std::string& windowClass, std::chrono::steady_clock::time_point deadline) const;

    pid_t xvfb_ = -1;
    pid_t windowManager_ = -1;
    pid_t tray_ = -1;
    std::string display_;
};

}  // namespace corvane::driving
