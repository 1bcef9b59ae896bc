#pragma once
// Atomic replacement of the system's own files, and reading files from
// outside without letting them hold or flood the reader.
//
// The bytes go to a temporary file in the same folder, created with its final
// permissions before any byte is written and opened close-on-exec; it is written,
// flushed to disk and renamed over the target. A reader sees the old file or the
// new one, never a part; a failure leaves the old file in place. The writer
// holds a lock on its temporary file (flock) until the rename, so a copy that
// a writer killed midway left behind (a copy of the settings, key and all) is
// told from one being written, and removeStaleCopies takes it away: each
// write does so for its own file before it begins, and the programs at their
// start for the files they read first.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane::files {

// Takes away the copies earlier writes of target left (removeStaleCopies),
// then writes. Throws std::system_error on failure.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0600);
// The same, calling whileWriting with the temporary copy once the bytes are in
// it and before it replaces target: a test looks at a write in progress there,
// and a writer checks the target a last time. When whileWriting throws, the
// copy is removed, target stays as it was and the exception goes on.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                     const std::function<void(const std::filesystem::path& copy)>& whileWriting);

// Removes the temporary copies of target that writeAtomically left when it
// was killed midway: the regular files named as its copies that no writer
// holds. Never fails; a copy that cannot be looked at stays.
void removeStaleCopies(const std::filesystem::path& target);

// Creates the folder and its missing parents; an existing folder is fine.
void createDirectories(const std::filesystem::path& dir);
// The same for a folder of the system's own files (the settings folder): when
// it is created here its permissions are 0700 whatever the process's umask;
// the parents get the usual ones, and an existing folder is left as it is.
void createPrivateDirectory(const std::filesystem::path& dir);

// What lies at a path a file is read from.
enum class Found { missing, file, notAFile, tooLarge };

// Reads a file from outside the way every such file is read: only a regular
// file (links are followed), never opened at all when anything else lies
// there, opened without waiting and checked again on the open descriptor, so
// that a pipe or a device can never hold the caller, and kept only up to
// maxBytes: a larger file, or one that grows past the bound while it is read,
// is tooLarge and nothing of it is kept. mode, when given, receives the file's
// permission bits. missing also for a link that leads nowhere. Throws
// std::system_error when what is there cannot be examined, opened or read.
Found readRegular(const std::filesystem::path& path, size_t maxBytes, std::string& bytes, mode_t* mode = nullptr);

// The same in two steps, for a reader that looks at the open file before it
// reads it (its size and times, in seen): openRegular opens it by that rule
// and hands the descriptor over (close-on-exec, the caller closes it) only
// when it answers file; readOpened then reads it to its end within maxBytes,
// keeping nothing of it when it passes the bound (tooLarge). Both throw
// std::system_error as readRegular does.
Found openRegular(const std::filesystem::path& path, size_t maxBytes, int& fd, struct stat& seen);
Found readOpened(int fd, const std::filesystem::path& path, size_t maxBytes, std::string& bytes);

// The end of a chain of symbolic links, followed by hand so that a link to a
// file that does not exist yet still gives the place it leads to. Throws
// std::system_error (ELOOP) after 40 links.
std::filesystem::path followLinks(const std::filesystem::path& path);

// Moves from to to only when nothing exists at to. Returns false (with errno in
// ec) when the move failed, also when to already exists.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Copies a regular file to a new file at to, which must not exist yet (exclusive
// create, permissions 0600). Anything but a regular file is refused (EINVAL)
// without waiting on it. A partly written copy is removed.
bool copyExclusive(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Moves a file of ours that cannot be read aside as <name>.corrupt-<seconds
// since 1970 at now>, or copies it there when it cannot be moved; never
// replaces an existing file. A link is moved as the link. Returns the new
// location, or none when the file is still in place.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& at,
                                               std::chrono::system_clock::time_point now);

// The same, and says so in one line on standard error: "corvane: <name> could
// not be read and was moved to <new name>." or "... moved to nowhere; it is
// still in place.".
std::optional<std::filesystem::path> setAsideUnreadable(const std::filesystem::path& at,
                                                        std::chrono::system_clock::time_point now);

// A file that setAsideUnreadable found unreadable, and where it went (none:
// still in place), for a program that tells the person beyond standard error.
struct SetAside {
    std::filesystem::path file;
    std::optional<std::filesystem::path> copy;
    bool operator==(const SetAside&) const = default;
};
// The files set aside by this process since the last call, oldest first, and
// forgets them; at most the last 8 are kept. Any thread.
std::vector<SetAside> takeSetAside();

// Reads a whole file of the system's own making (never one from outside:
// those go through readRegular); throws std::system_error on failure.
std::string readAll(const std::filesystem::path& path);

}  // namespace corvane::files
