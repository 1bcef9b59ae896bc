#pragma once
// The disk-image tool ("/usr/bin/hdiutil" on a Mac).
//
// Elsewhere the system uses a stand-in program of the same name and arguments
// that treats an image as an archive: "attach IMAGE ... -mountpoint DIR" unpacks
// it into DIR (a file that is not such an archive fails with a non-zero exit
// status), and "detach DIR" empties DIR again. It is looked for beside the
// running program, unless another path was set.

#include <string>

namespace corvane::platform {

// The program that attaches and detaches disk images.
std::string diskImageToolPath();

// Uses another program; an empty path restores the default.
void setDiskImageToolPath(std::string path);

}  // namespace corvane::platform
