#pragma once
// Starting a program the way every child of the system starts: directly (no
// shell) with its arguments as given, standard input from the null device
// unless the caller gives one, standard output and standard error where the
// caller says, and no other
// descriptor of ours, also none another thread opened without close-on-exec.
// The child leads a process group of its own, so that a signal to the group
// reaches whatever it starts, and begins with no blocked signals and every
// signal's default action. Linux closes the other descriptors with a spawn file
// action, the Mac with its close-by-default spawn flag.
//
// Process (run to the end, output read) and BackgroundProcess (left running)
// are built on it; the caller of spawnProgram reaps the child.

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvane::platform {

// Throws std::invalid_argument ("<what> holds a NUL character") when the text
// holds a NUL character, which the program could never receive whole.
void requireNoNul(const std::string& text, const char* what);

// The same for the program path and each argument.
void checkCommand(const std::string& executable, const std::vector<std::string>& arguments);

// Starts the program with the environment given (a null-terminated array of
// "NAME=value" entries). Its standard output goes to outputFD and its standard
// error to errorFD; -1 for outputFD is the null device, and -1 for errorFD is
// wherever standard output goes. Its standard input comes from inputFD, or
// from the null device for -1. Returns the child's process id. Throws as
// checkCommand does, and std::system_error carrying the operating system's
// error when the program cannot be started (a missing or non-executable file
// among them).
pid_t spawnProgram(const std::string& executable, const std::vector<std::string>& arguments, char* const* environment,
                   int outputFD = -1, int errorFD = -1, int inputFD = -1);

}  // namespace corvane::platform
