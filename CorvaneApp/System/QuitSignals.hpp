#pragma once
// SIGTERM and SIGINT end the app the orderly way, whenever they come: the
// handler only writes a byte to a pipe, and the main thread's event loop, woken
// by it, calls onQuit. A signal that comes before the event loop runs waits in
// the pipe and ends the app as soon as the loop starts. The two signals are
// let in even where whoever started the app had them blocked; the rest of the
// signal mask is left alone, so child processes get the usual one.

#include <functional>

namespace corvane::app {

// Call once, first thing in main: from here on the two signals are caught.
void catchQuitSignals();

// Call once, on the main thread, after the application object exists: the
// signals caught so far, and later ones, call onQuit from its event loop.
void routeQuitSignals(std::function<void()> onQuit);

}  // namespace corvane::app
