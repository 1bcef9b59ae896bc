#include "Platform/DiskImage.hpp"

#include <unistd.h>

#include <mutex>

#include "Platform/Bundle.hpp"

namespace corvane::platform {

namespace {

std::mutex toolMutex;
std::string toolOverride;

}  // namespace

std::string diskImageToolPath() {
    {
        std::lock_guard lock(toolMutex);
        if (!toolOverride.empty()) return toolOverride;
    }
#ifdef __APPLE__
    return "/usr/bin/hdiutil";
#else
    auto beside = runningProgramPath().parent_path() / "hdiutil";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    return "/usr/bin/hdiutil";
#endif
}

void setDiskImageToolPath(std::string path) {
    std::lock_guard lock(toolMutex);
    toolOverride = std::move(path);
}

}  // namespace corvane::platform
