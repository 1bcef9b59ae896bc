#pragma once
// Where the Mac keeps a user's folders. On other systems the same layout is
// kept under the home folder, so the rest of the code reads as it would on a Mac.

#include <filesystem>

namespace corvane::platform {

// The current user's home folder: $HOME, or the password database's entry.
std::filesystem::path homeDirectory();

// The user's Application Support folder: ~/Library/Application Support.
std::filesystem::path applicationSupportDirectory();

}  // namespace corvane::platform
