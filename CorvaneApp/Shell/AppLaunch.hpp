#pragma once
// The app's start and end.
//
// AppDelegate runs the launch duties once the event loop runs, in order: the
// "launched" log line, the offer to move into Applications (which may end
// the process: then nothing follows in this copy), and the welcome window
// when it is needed. The quit duty stops the local model server when this app
// started it, once however often the app is asked to end.
//
// Main thread only.

#include <functional>
#include <memory>

#include "MoveToApplications.hpp"

namespace corvane::app {

class AppLog;

class AppDelegate {
public:
    struct Duties {
        std::shared_ptr<AppLog> log;
        std::function<MoveOutcome()> offerMove;
        std::function<bool()> needsWelcome;
        std::function<void()> showWelcome;
        std::function<void()> stopServer;
    };

    explicit AppDelegate(Duties duties) : duties_(std::move(duties)) {}

    void didFinishLaunching();
    void willTerminate();

private:
    Duties duties_;
    bool terminated_ = false;
};

}  // namespace corvane::app
