#include "AppLaunch.hpp"

#include "System/AppLog.hpp"

namespace corvane::app {

void AppDelegate::didFinishLaunching() {
    duties_.log->notice("launched");
    const MoveOutcome moved = duties_.offerMove ? duties_.offerMove() : MoveOutcome::notOffered;
    // The new copy in Applications shows the welcome window, not this one.
    if (moved == MoveOutcome::moved) return;
    if (duties_.needsWelcome && duties_.needsWelcome() && duties_.showWelcome) duties_.showWelcome();
}

void AppDelegate::willTerminate() {
    if (terminated_) return;
    terminated_ = true;
    if (duties_.stopServer) duties_.stopServer();
}

}  // namespace corvane::app
