/*
 * Wraps the platform's flagged rename call and builds the replacement of a file or folder on it.
 * swapIntoPlace tries the rename that never replaces, then the exchange, and turns to a sequence
 * of plain renames where the flagged ones are not supported.
 */
#include "Platform/Rename.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "Text.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

namespace {
namespace Rename_cpp {

#ifdef __APPLE__
constexpr unsigned noReplaceFlag = RENAME_EXCL;
constexpr unsigned exchangeFlag = RENAME_SWAP;
#else
constexpr unsigned noReplaceFlag = RENAME_NOREPLACE;
constexpr unsigned exchangeFlag = RENAME_EXCHANGE;
#endif

bool renameWith(const fs::path& from, const fs::path& to, unsigned flag, std::error_code& ec) {
    ec.clear();
#ifdef __APPLE__
    const int rc = ::renamex_np(from.c_str(), to.c_str(), flag);
#else
    const int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flag);
#endif
    if (rc == 0) return true;
    // errno is read straight after the failed call, before another call can overwrite it.
    ec = std::error_code(errno, std::generic_category());
    return false;
}

}  // namespace Rename_cpp
}  // namespace

bool renameNoReplace(const fs::path& from, const fs::path& to, std::error_code& ec) {
    return Rename_cpp::renameWith(from, to, Rename_cpp::noReplaceFlag, ec);
}

bool renameExchange(const fs::path& a, const fs::path& b, std::error_code& ec) {
    return Rename_cpp::renameWith(a, b, Rename_cpp::exchangeFlag, ec);
}

bool renameUnsupported(const std::error_code& ec) {
    return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
           ec == std::errc::not_supported;
}

void swapIntoPlace(const fs::path& incoming, const fs::path& destination, std::error_code& ec) {
    if (renameNoReplace(incoming, destination, ec)) return;
    if (ec == std::errc::file_exists) {
        if (renameExchange(incoming, destination, ec)) {
            // incoming now holds the previous copy.
            fs::remove_all(incoming, ec);
            ec.clear();
            return;
        }
    }
    // Other failures, such as a missing permission, end here with the destination untouched.
    if (!renameUnsupported(ec) && ec != std::errc::file_exists) return;
    // The file system has no exchange: move the old copy aside, the new one in,
    // and the old one back should that fail.
    fs::path aside = destination;
    // The suffix is added to the name itself, so the old copy stays in the same folder and file
    // system: /a/App moves to /a/App.previous- followed by the UUID.
    aside += ".previous-" + text::randomUUID();
    // The link itself is looked at, so a link that leads nowhere still counts as an old copy. A
    // missing destination may leave an error in ec, which is no failure here and is cleared.
    bool hadOld = fs::symlink_status(destination, ec).type() != fs::file_type::not_found;
    ec.clear();
    if (hadOld) {
        fs::rename(destination, aside, ec);
        if (ec) return;
    }
    fs::rename(incoming, destination, ec);
    std::error_code ignored;
    if (ec) {
        // The way back uses its own error code, so that ec keeps the reason the new copy could not
        // be moved in.
        if (hadOld) fs::rename(aside, destination, ignored);
        return;
    }
    if (hadOld) fs::remove_all(aside, ignored);
}

}  // namespace corvane::platform
