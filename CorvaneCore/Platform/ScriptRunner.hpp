#pragma once
// Where the program that runs AppleScript texts lives. On a Mac that is
// "/usr/bin/osascript"; elsewhere our stand-in for it, "osascript-standin",
// which the build puts beside every program of the system, so it is found in
// the folder of the running program.

#include <string>

namespace corvane::platform {

// The script runner's path.
std::string scriptRunnerPath();

// Lets tests run another program in its place; an empty path restores the
// default.
void setScriptRunnerPath(std::string path);

}  // namespace corvane::platform
