#pragma once
// The two renames the system relies on that plain rename() cannot do: one that
// never replaces what is at the destination, and one that exchanges two paths
// in a single step. Linux has them as renameat2 flags (RENAME_NOREPLACE,
// RENAME_EXCHANGE), the Mac as renamex_np flags (RENAME_EXCL, RENAME_SWAP).
// Some file systems have neither; renameUnsupported tells that failure apart.

#include <filesystem>
#include <system_error>

namespace corvane::platform {

// Renames from to to only when nothing exists at to, in one step. Returns false
// with the reason in ec otherwise (std::errc::file_exists when to exists).
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Exchanges what stands at the two paths, in one step; both must exist.
bool renameExchange(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& ec);

// Whether a failure of the two renames above means only that the file system
// (or the kernel) cannot rename that way.
bool renameUnsupported(const std::error_code& ec);

// Puts the complete copy at incoming (a file or a folder) in place of whatever
// is at destination, in one step where the file system allows it: a reader
// sees the old copy or the new one. Elsewhere the old copy is moved aside, the
// new one in, and the old one back should that fail. On failure ec is set and
// the old destination stays; on success the old copy is gone.
void swapIntoPlace(const std::filesystem::path& incoming, const std::filesystem::path& destination,
                   std::error_code& ec);

}  // namespace corvane::platform
