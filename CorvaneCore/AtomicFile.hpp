#pragma once
// Atomic replacement of the system's own files.
//
// The bytes go to a temporary file in the same folder, created with its final
// permissions before any byte is written and opened close-on-exec; it is written,
// flushed to disk and renamed over the target. A reader sees the old file or the
// new one, never a part; a failure leaves the old file in place.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace corvane::files {

// Throws std::system_error on failure.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);

// Creates the folder and its missing parents; an existing folder is fine.
void createDirectories(const std::filesystem::path& dir);
// The same for a folder of the system's own files (the settings folder): when
// it is created here its permissions are 0700 whatever the process's umask;
// the parents get the usual ones, and an existing folder is left as it is.
void createPrivateDirectory(const std::filesystem::path& dir);

// Moves from to to only when nothing exists at to. Returns false (with errno in
// ec) when the move failed, also when to already exists.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Copies a regular file to a new file at to, which must not exist yet (exclusive
// create, permissions 0600). A partly written copy is removed.
bool copyExclusive(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Reads a whole file; throws std::system_error on failure.
std::string readAll(const std::filesystem::path& path);

}  // namespace corvane::files
