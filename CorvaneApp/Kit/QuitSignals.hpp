#pragma once
// SIGTERM and SIGINT end the app the orderly way: the handler only writes a
// byte to a pipe, and the main thread's event loop, woken by it, calls onQuit.
// The signal mask is left alone, so child processes get the usual one.

#include <functional>

namespace corvane::app {

// Call once, on the main thread, after the application object exists.
void routeQuitSignals(std::function<void()> onQuit);

}  // namespace corvane::app
