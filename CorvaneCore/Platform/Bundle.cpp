/*
 * Finds the running program's file through the system, _NSGetExecutablePath on a Mac and
 * /proc/self/exe elsewhere, and derives the bundle folder from where that file lies. A failed
 * lookup gives an empty path, from which mainBundlePath returns an empty one too.
 */
#include "Platform/Bundle.hpp"

#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace corvane::platform {

std::filesystem::path runningProgramPath() {
    std::error_code ec;
#ifdef __APPLE__
    uint32_t size = 0;
    // With no buffer the call fails but stores the size needed, which the next call then uses.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    auto path = std::filesystem::weakly_canonical(buffer.data(), ec);
    return ec ? std::filesystem::path(buffer.data()) : path;
#else
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
#endif
}

std::filesystem::path mainBundlePath() {
    auto program = runningProgramPath();
#ifdef __APPLE__
    // <bundle>/Contents/MacOS/<program>
    auto macOS = program.parent_path();
    // /Apps/X.app/Contents/MacOS/x gives /Apps/X.app; a program lying elsewhere gives its own
    // folder.
    if (macOS.filename() == "MacOS" && macOS.parent_path().filename() == "Contents") {
        return macOS.parent_path().parent_path();
    }
#endif
    return program.parent_path();
}

std::filesystem::path bundledProgramPath(const std::filesystem::path& bundle, const std::string& name) {
#ifdef __APPLE__
    return bundle / "Contents" / "MacOS" / name;
#else
    return bundle / name;
#endif
}

}  // namespace corvane::platform
