#include "Platform/DiskImage.hpp"

#include <unistd.h>

#include <mutex>

#include "Platform/Bundle.hpp"

namespace corvane::platform {

namespace {
namespace DiskImage_cpp {

std::mutex toolMutex;
std::string toolOverride;

}  // namespace DiskImage_cpp
}  // namespace

std::string diskImageToolPath() {
    {
        std::lock_guard lock(DiskImage_cpp::toolMutex);
        if (!DiskImage_cpp::toolOverride.empty()) return DiskImage_cpp::toolOverride;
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
    std::lock_guard lock(DiskImage_cpp::toolMutex);
    DiskImage_cpp::toolOverride = std::move(path);
}

}  // namespace corvane::platform
