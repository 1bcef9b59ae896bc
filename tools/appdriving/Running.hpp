#pragma once
// The processes this program started to drive the app (the app, an X server,
// its tray), ended when the program exits without unwinding, as a benchmark
// that gives up does, so that none is left behind.

#include <sys/types.h>

namespace corvane::driving::running {

// Ends pid with signal at exit unless it is removed first.
void add(pid_t pid, int signal);
void remove(pid_t pid);

}  // namespace corvane::driving::running
