/*
 * Reaches, makes, lists and changes folders of the mail store through descriptors held open, so
 * later steps do not depend on what a path names by then. The static entry points open the mail
 * folder by path once; below it each piece goes through openFolder, and the descriptor it returns
 * becomes the start for the next piece. Copies of a StoreFolder and the Listings made from it
 * share one descriptor. Failed opens travel as errno from openFolder to open, follow or folders,
 * which each judge the same codes differently. Paths are kept mainly to name things in errors.
 */
#include "StoreFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "AtomicFile.hpp"
#include "Emlx.hpp"

namespace fs = std::filesystem;

namespace standin {

namespace {
namespace StoreFolder_cpp {

std::error_code errorNow() { return std::error_code(errno, std::generic_category()); }

// What lies at path is not the folder that belongs there: a link out of the
// mail folder, a file, a device or anything else, said as the stand-in says so.
ScriptError somethingElse(FileAccess access, const fs::path& path) {
    // Callers' own error code is replaced by file_exists, so a file and a link leading outside get
    // the same sentence.
    return fileError("Mail", access, path, std::make_error_code(std::errc::file_exists));
}

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK;

// The names in the folder, in the order it lists them, each with the file
// serial number of what lies there (0 when it went before it was looked at).
std::vector<std::pair<std::string, ino_t>> entries(int folder, const fs::path& path) {
    // A description of its own: listing moves no offset that another listing reads.
    const int fd = ::openat(folder, ".", folderFlags | O_CLOEXEC);
    // Once fdopendir succeeds, the stream owns fd and closedir closes it; only the failure branch
    // closes fd itself, after saving errno.
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const std::error_code error = errorNow();
        if (fd >= 0) ::close(fd);
        throw fileError("Mail", FileAccess::read, path, error);
    }
    std::vector<std::pair<std::string, ino_t>> out;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because a failed fstatat below may have left a value in it.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const bool there = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        out.emplace_back(name, there ? st.st_ino : 0);
    }
    // Saved before closedir, which may overwrite it.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throw fileError("Mail", FileAccess::read, path, std::error_code(error, std::generic_category()));
    return out;
}

}  // namespace StoreFolder_cpp
}  // namespace

// Runs when the last StoreFolder or Listing sharing the descriptor goes, so an fd() value must not
// outlive them all.
StoreFolder::Descriptor::~Descriptor() { ::close(fd); }

std::optional<StoreFolder> StoreFolder::mailFolder(const fs::path& mailRoot, FileAccess access) {
    int fd = ::open(mailRoot.c_str(), StoreFolder_cpp::folderFlags | O_CLOEXEC);
    // Only a missing folder is special: readers get none, writers make it and open it again. If
    // that second open fails too, the check below throws.
    if (fd < 0 && errno == ENOENT) {
        if (access == FileAccess::read) return std::nullopt;
        onFile("Mail", FileAccess::write, mailRoot, [&] { corvane::files::createDirectories(mailRoot); });
        fd = ::open(mailRoot.c_str(), StoreFolder_cpp::folderFlags | O_CLOEXEC);
    }
    if (fd < 0) throw fileError("Mail", access, mailRoot, StoreFolder_cpp::errorNow());
    return StoreFolder(mailRoot, fs::path(), {}, fd);
}

StoreFolder StoreFolder::make(const fs::path& mailRoot, const std::string& accountID,
                              const std::vector<std::string>& pieces) {
    std::vector<std::string> all{accountID};
    all.insert(all.end(), pieces.begin(), pieces.end());
    // Dereferenced unchecked because mailFolder returns none only for read access; for write it
    // returns a folder or throws.
    return mailFolder(mailRoot, FileAccess::write)->make(all);
}

std::optional<StoreFolder> StoreFolder::find(const fs::path& mailRoot, const std::string& accountID,
                                             const std::vector<std::string>& pieces, FileAccess access) {
    // With write access this makes a missing mail folder, while a missing piece below it still
    // gives none.
    auto root = mailFolder(mailRoot, access);
    if (!root) return std::nullopt;
    std::vector<std::string> all{accountID};
    all.insert(all.end(), pieces.begin(), pieces.end());
    return root->find(all, access);
}

// The caller owns the returned descriptor and must read errno before any other call can change it.
int StoreFolder::openFolder(const std::string& piece, std::vector<std::string>& lies) const {
    return corvane::Emlx::openInside(root_, {fd(), lies_}, piece, StoreFolder_cpp::folderFlags, &lies);
}

// A missing piece is an ordinary answer here, and something that is no folder is an error; follow
// treats these two cases the other way round.
std::optional<StoreFolder> StoreFolder::open(const std::string& piece, FileAccess access) const {
    std::vector<std::string> lies;
    const int fd = openFolder(piece, lies);
    if (fd >= 0) return StoreFolder(root_, below_ / piece, std::move(lies), fd);
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    if (error == ENOTDIR || error == EXDEV) throw StoreFolder_cpp::somethingElse(access, path() / piece);
    throw fileError("Mail", access, path() / piece, std::error_code(error, std::generic_category()));
}

std::optional<StoreFolder> StoreFolder::follow(const std::string& name, FileAccess access) const {
    std::vector<std::string> lies;
    const int fd = openFolder(name, lies);
    if (fd >= 0) return StoreFolder(root_, below_ / name, std::move(lies), fd);
    const int error = errno;
    if (error == ENOTDIR || error == EXDEV) return std::nullopt;
    throw fileError("Mail", access, path() / name, std::error_code(error, std::generic_category()));
}

StoreFolder StoreFolder::make(const std::vector<std::string>& pieces) const {
    // Each folder walked, and the places in it of those made here, to go again on failure.
    std::vector<StoreFolder> walked{*this};
    std::vector<size_t> made;
    try {
        for (const auto& piece : pieces) {
            const StoreFolder& in = walked.back();
            const fs::path path = in.path() / piece;
            // Made without looking first, so no gap opens between check and creation. EEXIST says
            // only that the name is taken; open then finds out whether by a usable folder.
            if (::mkdirat(in.fd(), piece.c_str(), 0777) == 0) {
                // Holds the index the new folder will have in walked, noted before open so that a
                // failure there also undoes it. With pieces A, B, C and only A present, making B
                // records 2: its parent is walked[1] and its name pieces[1].
                made.push_back(walked.size());
            } else if (errno != EEXIST) {
                throw fileError("Mail", FileAccess::write, path, StoreFolder_cpp::errorNow());
            }
            auto next = in.open(piece, FileAccess::write);
            // A link there that names nothing, or what was made gone again.
            if (!next) {
                if (in.holdsFile(piece)) throw StoreFolder_cpp::somethingElse(FileAccess::write, path);
                throw fileError("Mail", FileAccess::write, path,
                                std::make_error_code(std::errc::no_such_file_or_directory));
            }
            // May reallocate walked, so the reference in is not valid past this line.
            walked.push_back(std::move(*next));
        }
    } catch (...) {
        // Deepest first, since a folder must be empty to be removed. Results are ignored: one that
        // has gained contents stays, and the first error is the one reported.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            ::unlinkat(walked[*it - 1].fd(), pieces[*it - 1].c_str(), AT_REMOVEDIR);
        throw;
    }
    return walked.back();
}

// Makes no piece; with no pieces it returns a copy sharing this folder's descriptor.
std::optional<StoreFolder> StoreFolder::find(const std::vector<std::string>& pieces, FileAccess access) const {
    StoreFolder at = *this;
    for (const auto& piece : pieces) {
        auto next = at.open(piece, access);
        if (!next) return std::nullopt;
        at = std::move(*next);
    }
    return at;
}

std::vector<std::string> StoreFolder::folders() const {
    std::vector<std::string> out;
    for (auto& entry : StoreFolder_cpp::entries(fd(), path())) {
        std::vector<std::string> lies;
        const int folder = openFolder(entry.first, lies);
        // Any failure to open leaves the name out, including a folder this user may not open.
        if (folder < 0) continue;
        ::close(folder);
        out.push_back(std::move(entry.first));
    }
    return out;
}

StoreFolder::Listing StoreFolder::list() const {
    // Watched first, so that no change after the listing goes unseen.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // inotify takes a path, and this one leads to the folder held open even after a rename.
    const std::string here = "/proc/self/fd/" + std::to_string(fd());
    // Writing into an existing file is not among these events, so it does not count as a change.
    constexpr uint32_t changes =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (watch >= 0 && ::inotify_add_watch(watch, here.c_str(), changes) < 0) {
        ::close(watch);
        // Without a watch, changed relies on comparing listings alone.
        watch = -1;
    }
    std::map<std::string, ino_t> names;
    try {
        for (auto& entry : StoreFolder_cpp::entries(fd(), path())) names.insert(std::move(entry));
    } catch (...) {
        // No Listing owns the watch yet, so it is closed here.
        if (watch >= 0) ::close(watch);
        throw;
    }
    return Listing(descriptor_, path(), watch, std::move(names));
}

// The source's watch becomes -1 so that it is closed once. Its folder_ is left null, so changed
// must not be called on it.
StoreFolder::Listing::Listing(Listing&& other) noexcept
    : folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      watch_(std::exchange(other.watch_, -1)),
      names_(std::move(other.names_)) {}

StoreFolder::Listing::~Listing() {
    if (watch_ >= 0) ::close(watch_);
}

bool StoreFolder::Listing::changed() const {
    if (watch_ >= 0) {
        alignas(inotify_event) char events[4096];
        // The read does not block and consumes the events: after one true, a later call may return
        // false if the names match again.
        if (::read(watch_, events, sizeof events) > 0) return true;
    }
    std::map<std::string, ino_t> now;
    for (auto& entry : StoreFolder_cpp::entries(folder_->fd, path_)) now.insert(std::move(entry));
    // Catches replacement under the same name: 12.emlx with serial 801 before and 950 now makes
    // the maps differ. Order of listing does not matter, as maps are sorted.
    return now != names_;
}

bool StoreFolder::sameAs(const StoreFolder& other) const {
    struct stat mine {
    }, theirs{};
    // Serial numbers are unique only within one device, so both must match; a failed fstat counts
    // as different.
    return ::fstat(fd(), &mine) == 0 && ::fstat(other.fd(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino;
}

bool StoreFolder::holdsFile(const std::string& name) const {
    struct stat st {};
    // False also when the look itself fails, so it does not prove the name is free.
    return ::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

void StoreFolder::removeFile(const std::string& name) const {
    if (::unlinkat(fd(), name.c_str(), 0) != 0 && errno != ENOENT)
        throw fileError("Mail", FileAccess::write, path() / name, StoreFolder_cpp::errorNow());
}

void StoreFolder::writeFile(const std::string& name, std::string_view bytes, mode_t mode) const {
    // The descriptor's own entry in /proc leads to this very folder, not to
    // whatever its path names by now.
    const fs::path here = "/proc/self/fd/" + std::to_string(fd());
    // Errors name the store's path, while the write goes through the /proc one.
    onFile("Mail", FileAccess::write, path() / name,
           [&] { corvane::files::writeAtomically(here / name, bytes, mode); });
}

// Joining an empty path would add a trailing slash: /m would become /m/.
fs::path StoreFolder::path() const { return below_.empty() ? root_ : root_ / below_; }

}  // namespace standin
