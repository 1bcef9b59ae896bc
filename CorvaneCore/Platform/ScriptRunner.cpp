/*
 * Chooses the path of the script runner: an override, read under its mutex, wins over a default
 * that is worked out once per process.
 */
#include "Platform/ScriptRunner.hpp"

#include <filesystem>
#include <system_error>

#include "Mutex.hpp"

namespace corvane::platform {

namespace {
namespace ScriptRunner_cpp {

Mutex overrideMutex;
std::string overridePath GUARDED_BY(overrideMutex);

std::string defaultPath() {
#ifdef __APPLE__
    return "/usr/bin/osascript";
#else
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link to the running program cannot be read, the bare name is returned with no
    // folder.
    if (ec) return "osascript-standin";
    return (self.parent_path() / "osascript-standin").string();
#endif
}

}  // namespace ScriptRunner_cpp
}  // namespace

std::string scriptRunnerPath() {
    {
        MutexLock lock(ScriptRunner_cpp::overrideMutex);
        if (!ScriptRunner_cpp::overridePath.empty()) return ScriptRunner_cpp::overridePath;
    }
    // Only the default is cached, so setting or clearing the override takes effect at the next
    // call.
    static const std::string path = ScriptRunner_cpp::defaultPath();
    return path;
}

void setScriptRunnerPath(std::string path) {
    MutexLock lock(ScriptRunner_cpp::overrideMutex);
    ScriptRunner_cpp::overridePath = std::move(path);
}

}  // namespace corvane::platform
