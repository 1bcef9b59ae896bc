/*
 * Finds the home folder and derives the Application Support path from it, without creating either.
 */
#include "Platform/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace corvane::platform {

std::filesystem::path homeDirectory() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path applicationSupportDirectory() { return homeDirectory() / "Library" / "Application Support"; }

}  // namespace corvane::platform
