#include "AtomicFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "Diagnostics.hpp"
#include "Mutex.hpp"
#include "Platform/Rename.hpp"

namespace corvane::files {

namespace {
namespace AtomicFile_cpp {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The temporary copies of a target are "." + its name + ".tmp-" + this many
// lower-case hexadecimal digits.
constexpr size_t suffixLength = 16;

std::string temporaryPrefix(const std::filesystem::path& target) { return "." + target.filename().string() + ".tmp-"; }

bool isSuffix(std::string_view text) {
    if (text.size() != suffixLength) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string randomSuffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// What setAsideUnreadable did, until a program takes it.
constexpr size_t setAsideKept = 8;
Mutex setAsideMutex;
std::vector<SetAside> setAsideList GUARDED_BY(setAsideMutex);

}  // namespace AtomicFile_cpp
}  // namespace

namespace {
namespace AtomicFile_cpp {

// One attempt; false when the temporary copy was swept away under it (by a
// program's start or another write that took it for a stale one, before this
// writer's lock was on it).
bool writeOnce(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
               const std::function<void(const std::filesystem::path&)>& whileWriting) {
    auto dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / (temporaryPrefix(target) + randomSuffix());
        // Created with its final permissions: open's mode is filtered by the umask,
        // so the file starts with at most these bits and fchmod below only adds
        // back what the umask removed; it is never readable by others meanwhile.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) fail("cannot create " + temp.string());
    }
    if (fd < 0) fail("cannot create a temporary file in " + dir.string());
    // Held until the copy is renamed or removed: a copy nobody holds is one a
    // writer killed midway left behind (removeStaleCopies).
    ::flock(fd, LOCK_EX);
    auto cleanup = [&] {
        int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
    };
    if (::fchmod(fd, mode) != 0) {
        cleanup();
        fail("cannot set permissions of " + temp.string());
    }
    if (!writeAll(fd, bytes)) {
        cleanup();
        fail("cannot write " + temp.string());
    }
    if (::fsync(fd) != 0) {
        cleanup();
        fail("cannot flush " + temp.string());
    }
    if (whileWriting) {
        try {
            whileWriting(temp);
        } catch (...) {
            // The caller called the write off: nothing of it lasts.
            cleanup();
            throw;
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        cleanup();
        if (saved == ENOENT && std::filesystem::exists(dir)) return false;
        errno = saved;
        fail("cannot replace " + target.string());
    }
    // The bytes are on disk already (fsync): closing can lose nothing now.
    ::close(fd);
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace AtomicFile_cpp
}  // namespace

void writeAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    writeAtomically(target, bytes, mode, {});
}

void writeAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                     const std::function<void(const std::filesystem::path& copy)>& whileWriting) {
    // What an earlier write of this file left when it was killed goes first:
    // whatever the file, whichever program writes it, nothing lasts of it.
    removeStaleCopies(target);
    if (!AtomicFile_cpp::writeOnce(target, bytes, mode, whileWriting) &&
        !AtomicFile_cpp::writeOnce(target, bytes, mode, whileWriting)) {
        errno = ENOENT;
        AtomicFile_cpp::fail("cannot replace " + target.string());
    }
}

void removeStaleCopies(const std::filesystem::path& target) {
    auto dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = AtomicFile_cpp::temporaryPrefix(target);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            !AtomicFile_cpp::isSuffix(std::string_view(name).substr(prefix.size())))
            continue;
        // Only a regular file, opened without following a link or waiting.
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        // A writer still at work holds its copy's lock.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(it->path().c_str());
        ::close(fd);
    }
}

void createDirectories(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::system_error(ec, "cannot create " + dir.string());
}

void createPrivateDirectory(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    if (dir.has_parent_path() && dir.parent_path() != dir) createDirectories(dir.parent_path());
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // mkdir's mode passes through the umask, which may take bits away.
        if (::chmod(dir.c_str(), 0700) != 0) AtomicFile_cpp::fail("cannot set permissions of " + dir.string());
        return;
    }
    if (errno == EEXIST) {
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) return;
        errno = EEXIST;
    }
    AtomicFile_cpp::fail("cannot create " + dir.string());
}

bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    if (platform::renameNoReplace(from, to, ec)) return true;
    if (platform::renameUnsupported(ec)) {
        // The file system cannot rename without replacing: link then unlink is
        // exclusive too (it fails when to exists). Folders cannot be linked.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            ec.clear();
            return true;
        }
        ec = std::error_code(errno, std::generic_category());
    }
    return false;
}

bool copyExclusive(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    // Without waiting, and only a regular file: a pipe would hold the copy,
    // and a device such as /dev/zero would fill the disk.
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ec = std::error_code(EINVAL, std::generic_category());
        ::close(in);
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
        ec = std::error_code(errno, std::generic_category());
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    while (true) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!AtomicFile_cpp::writeAll(out, std::string_view(buf, static_cast<size_t>(n)))) {
            ok = false;
            break;
        }
    }
    if (ok && ::fsync(out) != 0) ok = false;
    int saved = errno;
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(to.c_str());
        ec = std::error_code(saved, std::generic_category());
    }
    return ok;
}

Found openRegular(const std::filesystem::path& path, size_t maxBytes, int& fd, struct stat& seen) {
    fd = -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Found::missing;
        AtomicFile_cpp::fail("cannot read " + path.string());
    }
    if (!S_ISREG(st.st_mode)) return Found::notAFile;
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) {
        if (errno == ENOENT) return Found::missing;
        AtomicFile_cpp::fail("cannot read " + path.string());
    }
    // What was opened may not be what was looked at a moment ago.
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(opened);
        return Found::notAFile;
    }
    if (static_cast<uintmax_t>(st.st_size) > maxBytes) {
        ::close(opened);
        return Found::tooLarge;
    }
    fd = opened;
    seen = st;
    return Found::file;
}

Found readOpened(int fd, const std::filesystem::path& path, size_t maxBytes, std::string& bytes) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
        }
        if (n == 0) break;
        // A file that grows while it is read stops at the bound all the same.
        if (static_cast<size_t>(n) > maxBytes - out.size()) return Found::tooLarge;
        out.append(buffer, static_cast<size_t>(n));
    }
    bytes = std::move(out);
    return Found::file;
}

Found readRegular(const std::filesystem::path& path, size_t maxBytes, std::string& bytes, mode_t* mode) {
    int fd = -1;
    struct stat st {};
    const Found found = openRegular(path, maxBytes, fd, st);
    if (found != Found::file) return found;
    Found read = Found::file;
    try {
        read = readOpened(fd, path, maxBytes, bytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    if (read == Found::file && mode) *mode = st.st_mode & 07777;
    return read;
}

std::filesystem::path followLinks(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(current, ec);
        if (ec) throw std::system_error(ec, "cannot read " + path.string());
        current = (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
    }
    throw std::system_error(ELOOP, std::generic_category(), "cannot read " + path.string());
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& at,
                                               std::chrono::system_clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto target = at.parent_path() / (at.filename().string() + ".corrupt-" + std::to_string(seconds));
    std::error_code ec;
    if (moveNoReplace(at, target, ec)) return target;
    if (copyExclusive(at, target, ec)) return target;
    return std::nullopt;
}

std::optional<std::filesystem::path> setAsideUnreadable(const std::filesystem::path& at,
                                                        std::chrono::system_clock::time_point now) {
    auto moved = moveAside(at, now);
    const std::string where = moved ? moved->filename().string() : std::string("nowhere; it is still in place");
    diagnostics::raw("corvane: " + at.filename().string() + " could not be read and was moved to " + where + ".\n");
    {
        MutexLock lock(AtomicFile_cpp::setAsideMutex);
        auto& list = AtomicFile_cpp::setAsideList;
        if (list.size() == AtomicFile_cpp::setAsideKept) list.erase(list.begin());
        list.push_back({at, moved});
    }
    return moved;
}

std::vector<SetAside> takeSetAside() {
    MutexLock lock(AtomicFile_cpp::setAsideMutex);
    return std::exchange(AtomicFile_cpp::setAsideList, {});
}

std::string readAll(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) AtomicFile_cpp::fail("cannot open " + path.string());
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            AtomicFile_cpp::fail("cannot read " + path.string());
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace corvane::files
