#include "StoreFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "AtomicFile.hpp"

namespace fs = std::filesystem;

namespace standin {

namespace {
namespace StoreFolder_cpp {

std::error_code errorNow() { return std::error_code(errno, std::generic_category()); }

// What lies at path is not the folder that belongs there: a link, a file, a
// device or anything else, said as the stand-in says so.
ScriptError somethingElse(FileAccess access, const fs::path& path) {
    return fileError("Mail", access, path, std::make_error_code(std::errc::file_exists));
}

int openFolderAt(int in, const std::string& name) {
    return ::openat(in, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The folder name inside in (at path), opened; -1 when nothing lies there.
// Anything else there fails.
int openFolder(int in, const std::string& name, const fs::path& path, FileAccess access) {
    const int fd = openFolderAt(in, name);
    if (fd >= 0) return fd;
    const std::error_code error = errorNow();
    if (error == std::errc::no_such_file_or_directory) return -1;
    struct stat st {};
    if (::fstatat(in, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        throw somethingElse(access, path);
    throw fileError("Mail", access, path, error);
}

}  // namespace StoreFolder_cpp
}  // namespace

StoreFolder::Descriptor::~Descriptor() { ::close(fd); }

std::optional<StoreFolder> StoreFolder::mailFolder(const fs::path& mailRoot, FileAccess access) {
    int fd = ::open(mailRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (access == FileAccess::read) return std::nullopt;
        onFile("Mail", FileAccess::write, mailRoot, [&] { corvane::files::createDirectories(mailRoot); });
        fd = ::open(mailRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) throw fileError("Mail", access, mailRoot, StoreFolder_cpp::errorNow());
    return StoreFolder(std::make_shared<const Descriptor>(fd), mailRoot);
}

StoreFolder StoreFolder::make(const fs::path& mailRoot, const std::string& accountID,
                              const std::vector<std::string>& pieces) {
    std::vector<std::string> all{accountID};
    all.insert(all.end(), pieces.begin(), pieces.end());
    return mailFolder(mailRoot, FileAccess::write)->make(all);
}

std::optional<StoreFolder> StoreFolder::find(const fs::path& mailRoot, const std::string& accountID,
                                             const std::vector<std::string>& pieces, FileAccess access) {
    auto root = mailFolder(mailRoot, access);
    if (!root) return std::nullopt;
    std::vector<std::string> all{accountID};
    all.insert(all.end(), pieces.begin(), pieces.end());
    return root->find(all, access);
}

StoreFolder StoreFolder::make(const std::vector<std::string>& pieces) const {
    // Each folder walked, and those of them made here, to go again on failure.
    std::vector<StoreFolder> walked{*this};
    std::vector<size_t> made;
    try {
        for (const auto& piece : pieces) {
            const StoreFolder& in = walked.back();
            const fs::path path = in.path_ / piece;
            const bool madeHere = ::mkdirat(in.fd(), piece.c_str(), 0777) == 0;
            if (!madeHere && errno != EEXIST)
                throw fileError("Mail", FileAccess::write, path, StoreFolder_cpp::errorNow());
            const int fd = StoreFolder_cpp::openFolder(in.fd(), piece, path, FileAccess::write);
            if (fd < 0) throw fileError("Mail", FileAccess::write, path, StoreFolder_cpp::errorNow());
            if (madeHere) made.push_back(walked.size());
            walked.push_back(StoreFolder(std::make_shared<const Descriptor>(fd), path));
        }
    } catch (...) {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            ::unlinkat(walked[*it - 1].fd(), walked[*it].path_.filename().c_str(), AT_REMOVEDIR);
        }
        throw;
    }
    return walked.back();
}

std::optional<StoreFolder> StoreFolder::find(const std::vector<std::string>& pieces, FileAccess access) const {
    StoreFolder at = *this;
    for (const auto& piece : pieces) {
        const fs::path path = at.path_ / piece;
        const int fd = StoreFolder_cpp::openFolder(at.fd(), piece, path, access);
        if (fd < 0) return std::nullopt;
        at = StoreFolder(std::make_shared<const Descriptor>(fd), path);
    }
    return at;
}

std::vector<std::string> StoreFolder::folders() const {
    // A description of its own: listing moves no offset that another listing reads.
    const int fd = StoreFolder_cpp::openFolderAt(this->fd(), ".");
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        const std::error_code error = StoreFolder_cpp::errorNow();
        if (fd >= 0) ::close(fd);
        throw fileError("Mail", FileAccess::read, path_, error);
    }
    std::vector<std::string> out;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(this->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            out.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throw fileError("Mail", FileAccess::read, path_, std::error_code(error, std::generic_category()));
    return out;
}

bool StoreFolder::holdsFile(const std::string& name) const {
    struct stat st {};
    return ::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
}

void StoreFolder::removeFile(const std::string& name) const {
    if (::unlinkat(fd(), name.c_str(), 0) != 0 && errno != ENOENT)
        throw fileError("Mail", FileAccess::write, path_ / name, StoreFolder_cpp::errorNow());
}

void StoreFolder::writeFile(const std::string& name, std::string_view bytes, mode_t mode) const {
    // The descriptor's own entry in /proc leads to this very folder, not to
    // whatever its path names by now.
    const fs::path here = "/proc/self/fd/" + std::to_string(fd());
    onFile("Mail", FileAccess::write, path_ / name, [&] { corvane::files::writeAtomically(here / name, bytes, mode); });
}

}  // namespace standin
