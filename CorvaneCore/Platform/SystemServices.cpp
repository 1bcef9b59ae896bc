/*
 * Settles at build time which of the Mac's services are assumed, supplies the matching words for
 * the texts, and finds the nearest existing place for a path.
 */
#include "Platform/SystemServices.hpp"

#include <system_error>

namespace corvane::platform {

MailAccess mailAccess() {
#ifdef __APPLE__
    return MailAccess::fullDiskAccess;
#else
    return MailAccess::folderPermissions;
#endif
}

ServerSetup serverSetup() {
#ifdef __APPLE__
    return ServerSetup::downloadsApp;
#else
    return ServerSetup::startsInstalled;
#endif
}

Desktop desktop() {
#ifdef __APPLE__
    return Desktop::mac;
#else
    return Desktop::other;
#endif
}

const char* thisMachine(Desktop desktop) { return desktop == Desktop::mac ? "this Mac" : "this computer"; }

const char* thisMachineAtStart(Desktop desktop) { return desktop == Desktop::mac ? "This Mac" : "This computer"; }

// With only /home present, /home/a/b is tried, then /home/a, and /home is returned. An entry that
// cannot be examined is passed over like a missing one. A relative path with nothing there ends as
// an empty path.
std::filesystem::path nearestExisting(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    for (;;) {
        std::error_code ec;
        // A link that leads nowhere is still something there.
        if (std::filesystem::symlink_status(at, ec).type() != std::filesystem::file_type::not_found && !ec) return at;
        if (!at.has_relative_path()) return at;
        at = at.parent_path();
    }
}

}  // namespace corvane::platform
