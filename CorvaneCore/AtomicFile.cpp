#include "AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "Platform/Rename.hpp"

namespace corvane::files {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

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

}  // namespace

void writeAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    auto dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir / ("." + target.filename().string() + ".tmp-" + randomSuffix());
        // Created with its final permissions: open's mode is filtered by the umask,
        // so the file starts with at most these bits and fchmod below only adds
        // back what the umask removed; it is never readable by others meanwhile.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) fail("cannot create " + temp.string());
    }
    if (fd < 0) fail("cannot create a temporary file in " + dir.string());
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
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot close " + temp.string());
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot replace " + target.string());
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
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
        if (::chmod(dir.c_str(), 0700) != 0) fail("cannot set permissions of " + dir.string());
        return;
    }
    if (errno == EEXIST) {
        std::error_code ec;
        if (std::filesystem::is_directory(dir, ec)) return;
        errno = EEXIST;
    }
    fail("cannot create " + dir.string());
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
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ec = std::error_code(errno, std::generic_category());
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
        if (!writeAll(out, std::string_view(buf, static_cast<size_t>(n)))) {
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

std::string readAll(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open " + path.string());
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            errno = saved;
            fail("cannot read " + path.string());
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace corvane::files
