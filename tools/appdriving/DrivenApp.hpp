#pragma once
// The built corvane-app, started with --drive and spoken to over its standard
// input and output (the app's Shell/AppDriver.hpp lists the commands).
//
//   driving::DrivenApp app(binDir / "corvane-app", home);   // offscreen
//   app.waitForText("panel.window", [](auto& t) { return t == "2 of 2 permissions"; }, 120s);
//   app.ask("toggle");                                      // "shown N" or "hidden"
//   EXPECT_TRUE(app.quit().clean()) << app.lastWords();
//
// Whatever fails (no answer in time, the app gone) throws DriveError, naming
// what was asked. An app still running is killed when its DrivenApp goes, and
// when the program exits without unwinding (a benchmark giving up). The app's
// standard error is kept (in a file of its own unless told where), so that a
// test that fails can show the app's last words.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::driving {

struct DriveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DrivenAppOptions {
    // An X server's display (":N") to draw on as on a desktop; empty:
    // offscreen.
    std::string display;
    // Offscreen, draw with Qt Quick's software backend.
    bool software = false;
    // Where the app's standard error goes; empty: a file of its own, removed
    // with the DrivenApp.
    std::filesystem::path errors;
    // Entries ("NAME=value") put in the app's environment, in place of this
    // process's of the same name.
    std::vector<std::string> environment;
    // Signals the app starts with blocked: one sent to it at once waits until
    // the app lets it in.
    std::vector<int> blockedSignals;
};

// How the app ended, or that it had not yet.
struct Ending {
    enum class Kind { exited, signaled, stillRunning };
    Kind kind = Kind::stillRunning;
    int code = 0;  // the exit status or the signal
    std::chrono::seconds waited{0};

    // Exited with status 0.
    bool clean() const { return kind == Kind::exited && code == 0; }
    // "exited with status 1", "ended by signal 6 (Aborted)" or "still running
    // after 10 s".
    std::string describe() const;
};

// Offscreen, its standard error to errors.
inline DrivenAppOptions offscreen(const std::filesystem::path& errors) {
    DrivenAppOptions options;
    options.errors = errors;
    return options;
}

// Offscreen, drawn with Qt Quick's software backend.
inline DrivenAppOptions inSoftware() {
    DrivenAppOptions options;
    options.software = true;
    return options;
}

// On the X server at display, its standard error to errors.
inline DrivenAppOptions onDisplay(const std::string& display, const std::filesystem::path& errors = {}) {
    DrivenAppOptions options;
    options.display = display;
    options.errors = errors;
    return options;
}

class DrivenApp {
public:
    DrivenApp(const std::filesystem::path& program, const std::filesystem::path& home, DrivenAppOptions options = {});
    ~DrivenApp();
    DrivenApp(const DrivenApp&) = delete;
    DrivenApp& operator=(const DrivenApp&) = delete;

    pid_t pid() const { return pid_; }

    void send(const std::string& command);
    // The app's next line; none when it says nothing within limit or has
    // closed its output.
    std::optional<std::string> line(std::chrono::milliseconds limit);
    // Sends a command and returns the app's answer, its next line.
    std::string ask(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The texts a person reads in a window, in the app's order; none when the
    // window is not shown.
    std::vector<std::string> texts(const std::string& window);

    // Asks for the window's texts until ready says they will do; false when
    // limit passes first.
    bool waitFor(const std::string& window, const std::function<bool(const std::vector<std::string>&)>& ready,
                 std::chrono::seconds limit);
    // Asks for the window's texts until one satisfies found; that one.
    std::optional<std::string> waitForText(const std::string& window,
                                           const std::function<bool(const std::string&)>& found,
                                           std::chrono::seconds limit);
    // Clicks the item once a person could see it to click: a section still
    // springing open hides its lower controls behind its clip, and the
    // driver refuses a click there. The last answer.
    std::string clickWhenInSight(const std::string& name, std::chrono::seconds limit);

    // The app's resident memory in kB.
    long residentKB();

    // Waits up to limit for the app to end.
    Ending end(std::chrono::seconds limit);
    // Ends the app the orderly way (the driver's "quit"), and waits up to
    // limit for it.
    Ending quit(std::chrono::seconds limit = std::chrono::seconds(30));

    // The last count lines the app wrote to its standard error.
    std::string lastWords(size_t count = 40) const;

private:
    pid_t pid_ = -1;
    std::filesystem::path errors_;
    bool ownErrors_ = false;
    int toApp_ = -1;
    int fromApp_ = -1;
    std::string buffer_;
};

inline bool contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const auto& t : texts)
        if (t == text) return true;
    return false;
}

// Starts a program found on PATH, with DISPLAY set to display when one is
// given, its input and output at /dev/null; throws DriveError when it cannot.
pid_t spawnQuietly(const std::vector<std::string>& argv, const std::string& display);
// Whether PATH holds an executable program of that name.
bool onPath(const std::string& program);
// Ends a process started here (SIGTERM) and reaps it; pid becomes -1.
void stopProcess(pid_t& pid);

}  // namespace corvane::driving
