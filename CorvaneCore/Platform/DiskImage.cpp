/*
 * Picks the disk-image program afresh on each call: a path set at run time wins, then, on systems
 * other than the Mac, an executable copy beside the running program, then the fixed system path.
 */
#include "Platform/DiskImage.hpp"

#include <unistd.h>

#include "Mutex.hpp"
#include "Platform/Bundle.hpp"

namespace corvane::platform {

namespace {
namespace DiskImage_cpp {

Mutex toolMutex;
std::string toolOverride GUARDED_BY(toolMutex);

}  // namespace DiskImage_cpp
}  // namespace

std::string diskImageToolPath() {
    {
        MutexLock lock(DiskImage_cpp::toolMutex);
        if (!DiskImage_cpp::toolOverride.empty()) return DiskImage_cpp::toolOverride;
    }
#ifdef __APPLE__
    return "/usr/bin/hdiutil";
#else
    auto beside = runningProgramPath().parent_path() / "hdiutil";
    // A copy this process may not execute is passed over.
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    return "/usr/bin/hdiutil";
#endif
}

void setDiskImageToolPath(std::string path) {
    MutexLock lock(DiskImage_cpp::toolMutex);
    DiskImage_cpp::toolOverride = std::move(path);
}

}  // namespace corvane::platform
