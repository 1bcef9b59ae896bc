#include "Emlx.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>
#include <system_error>
#include <utility>

#include "MailIndex.hpp"
#include "Text.hpp"

namespace corvane::Emlx {

namespace {
namespace Emlx_cpp {

std::string decodedOrAsWritten(std::string_view piece) {
    if (auto decoded = text::percentDecode(piece)) return *decoded;
    return std::string(piece);
}

// A decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<int64_t> parseDecimal(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return std::nullopt;
    // Accumulate as a negative number so that the full range fits.
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, s[i] - '0', &value)) {
            return std::nullopt;
        }
    }
    if (negative) return value;
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -value;
}

std::string withoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// How many links one open follows at most, as the kernel does.
constexpr int maxLinks = 40;

// The pieces of `path` after `prefix`, when every piece of `prefix` begins it.
std::optional<std::vector<std::string>> piecesAfter(const std::filesystem::path& path,
                                                    const std::filesystem::path& prefix) {
    auto p = path.begin();
    for (const auto& piece : prefix) {
        if (piece.empty()) continue;  // the end of a path written with a trailing "/"
        if (p == path.end() || *p != piece) return std::nullopt;
        ++p;
    }
    std::vector<std::string> rest;
    for (; p != path.end(); ++p) rest.push_back(p->string());
    return rest;
}

// The folder at pieces below the root, with no link followed below it: where
// a walk that had been there before goes back to.
int openResolved(const std::filesystem::path& root, const std::vector<std::string>& pieces) {
    constexpr int folder = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(root.c_str(), folder);
    for (const auto& piece : pieces) {
        if (fd < 0) break;
        const int next = ::openat(fd, piece.c_str(), folder | O_NOFOLLOW);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

std::optional<std::string> linkTarget(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        if (target.size() >= 65536) return std::nullopt;
        target.resize(target.size() * 2);
    }
}

}  // namespace Emlx_cpp
}  // namespace

int openInside(const std::filesystem::path& root, const InsideFolder& from, const std::filesystem::path& relative,
               int flags, std::vector<std::string>* reached) {
    // The folders walked into, the first where the walk started (or went on
    // from), and the pieces below the root of the last one.
    std::vector<int> folders;
    std::vector<std::string> at = from.pieces;
    auto closeAll = [&folders] {
        for (int fd : folders) ::close(fd);
        folders.clear();
    };
    auto fail = [&closeAll](int error) {
        closeAll();
        errno = error;
        return -1;
    };
    const int start = ::fcntl(from.fd, F_DUPFD_CLOEXEC, 0);
    if (start < 0) return -1;
    folders.push_back(start);
    // The pieces still to walk; "." and the empty end of a trailing "/" name
    // nothing, so that the last piece is the one opened with flags.
    std::deque<std::string> rest;
    auto walkNext = [&rest](std::vector<std::string> pieces) {
        std::erase_if(pieces, [](const std::string& piece) { return piece.empty() || piece == "." || piece == "/"; });
        rest.insert(rest.begin(), pieces.begin(), pieces.end());
    };
    {
        std::vector<std::string> pieces;
        for (const auto& piece : relative) pieces.push_back(piece.string());
        walkNext(std::move(pieces));
    }
    int links = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        if (name == "..") {
            if (at.empty()) return fail(EXDEV);  // above the root
            at.pop_back();
            if (folders.size() > 1) {
                ::close(folders.back());
                folders.pop_back();
            } else {
                // Above where the walk started: on from where that lies.
                const int parent = Emlx_cpp::openResolved(root, at);
                if (parent < 0) return fail(errno);
                ::close(folders.front());
                folders.front() = parent;
            }
            continue;
        }
        const bool last = rest.empty();
        const int wanted = last ? flags : O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY;
        const int fd = ::openat(folders.back(), name.c_str(), wanted | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            at.push_back(name);
            if (last) {
                closeAll();
                if (reached) *reached = std::move(at);
                return fd;
            }
            folders.push_back(fd);
            continue;
        }
        const int error = errno;
        struct stat st {};
        if (::fstatat(folders.back(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
        if (!S_ISLNK(st.st_mode)) return fail(error);
        if (++links > Emlx_cpp::maxLinks) return fail(ELOOP);
        const auto target = Emlx_cpp::linkTarget(folders.back(), name);
        if (!target || target->empty()) return fail(ENOENT);
        std::filesystem::path to(*target);
        std::vector<std::string> pieces;
        if (to.is_absolute()) {
            // Only a place inside the root, named from the root as given or as it really is.
            auto inside = Emlx_cpp::piecesAfter(to, root.lexically_normal());
            if (!inside) {
                std::error_code ec;
                const auto real = std::filesystem::canonical(root, ec);
                if (!ec) inside = Emlx_cpp::piecesAfter(to, real);
            }
            if (!inside) return fail(EXDEV);
            closeAll();
            at.clear();
            const int rootFD = Emlx_cpp::openResolved(root, at);
            if (rootFD < 0) return fail(errno);
            folders.push_back(rootFD);
            pieces = std::move(*inside);
        } else {
            for (const auto& piece : to) pieces.push_back(piece.string());
        }
        walkNext(std::move(pieces));
    }
    // The walk ended on a folder it had gone into (nothing asked, a last ".."
    // or a link to "."): that folder is what lies there.
    const int fd = ::openat(folders.back(), ".", flags | O_CLOEXEC);
    const int error = errno;
    closeAll();
    if (fd >= 0 && reached) *reached = std::move(at);
    errno = error;
    return fd;
}

int openInside(const std::filesystem::path& root, const std::filesystem::path& relative, int flags) {
    const int rootFD = Emlx_cpp::openResolved(root, {});
    if (rootFD < 0) return -1;
    const int fd = openInside(root, InsideFolder{rootFD, {}}, relative, flags);
    const int error = errno;
    ::close(rootFD);
    errno = error;
    return fd;
}

namespace {
namespace Emlx_cpp {

// A candidate's bytes: none when it is missing, unreadable, not a regular
// file or reached through a link out of the root. Opened without waiting (a
// pipe in its place would otherwise block) and checked on the open
// descriptor, so that what is read is what was checked.
std::optional<std::string> readCandidate(const std::filesystem::path& root, const std::filesystem::path& relative) {
    int fd = openInside(root, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if (static_cast<uint64_t>(st.st_size) > maxFileBytes) {
        ::close(fd);
        throw MessageTooLarge(static_cast<uint64_t>(st.st_size));
    }
    std::string bytes;
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t got = 0;
    for (;;) {
        // A file that grows while it is read stops at the bound all the same.
        if (got == bytes.size()) {
            if (bytes.size() > maxFileBytes) break;
            bytes.resize(std::min<uint64_t>(maxFileBytes + 1, bytes.size() * 2 + 65536));
        }
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got > maxFileBytes) throw MessageTooLarge(got);
    bytes.resize(got);
    return bytes;
}

// The names in the folder at `relative` below `root` (walked as openInside
// walks), in the order the folder lists them; none when it cannot be listed.
std::optional<std::vector<std::string>> entriesInside(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative) {
    const int fd = openInside(root, relative, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace Emlx_cpp
}  // namespace

std::string MessageTooLarge::description() const {
    return "This message's file is larger than " + std::to_string(maxFileBytes >> 20) +
           " MB, more than Corvane reads. Open the message in Mail instead.";
}

bool safeSegment(std::string_view piece) {
    return !piece.empty() && piece != "." && piece != ".." && piece.find('/') == std::string_view::npos &&
           piece.find('\0') == std::string_view::npos && piece.front() != '~';
}

std::string mailboxURL(std::string_view accountID, std::string_view path) {
    std::string url = "imap://";
    url += accountID;
    url += '/';
    bool first = true;
    for (const auto& piece : text::split(path, "/", /*dropEmpty=*/false)) {
        if (!first) url += '/';
        url += text::percentEncode(piece);
        first = false;
    }
    return url;
}

std::optional<std::filesystem::path> mailboxDirectory(std::string_view url, const std::filesystem::path& root) {
    constexpr std::string_view scheme = "imap://";
    if (!text::startsWith(url, scheme)) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    if (rest.empty() || slash == std::string_view::npos) return std::nullopt;

    std::string_view account = rest.substr(0, slash);
    if (!safeSegment(Emlx_cpp::decodedOrAsWritten(account))) return std::nullopt;
    std::filesystem::path folder = root / std::string(account);

    for (const auto& piece : text::split(rest.substr(slash + 1), "/", /*dropEmpty=*/true)) {
        std::string name = Emlx_cpp::decodedOrAsWritten(piece);
        if (!safeSegment(name)) return std::nullopt;
        folder /= name + ".mbox";
    }

    const std::string rootPath = Emlx_cpp::withoutTrailingSlash(root.lexically_normal().string());
    const std::string folderPath = Emlx_cpp::withoutTrailingSlash(folder.lexically_normal().string());
    if (!text::startsWith(folderPath, rootPath + "/")) return std::nullopt;
    return folder;
}

std::vector<std::string> shard(int64_t id) {
    if (id < 1000) return {};
    std::vector<std::string> folders;
    for (char digit : [&] {
             std::string s = std::to_string(id / 1000);
             return std::string(s.rbegin(), s.rend());
         }()) {
        folders.emplace_back(1, digit);
    }
    return folders;
}

std::vector<std::filesystem::path> candidates(const std::filesystem::path& storeFolder, int64_t id) {
    std::filesystem::path messages = storeFolder / "Data";
    for (const auto& folder : shard(id)) messages /= folder;
    messages /= "Messages";
    const std::string stem = std::to_string(id);
    return {messages / (stem + ".emlx"), messages / (stem + ".partial.emlx")};
}

namespace {
namespace Emlx_cpp {

// Where the message lies in a file's bytes: its first byte and its length.
std::pair<size_t, size_t> messageSpan(std::string_view bytes) {
    const size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) return {0, bytes.size()};
    const std::string lengthLine = text::trimBlanks(text::repairUTF8(bytes.substr(0, newline)));
    const size_t start = newline + 1;
    const size_t rest = bytes.size() - start;
    if (lengthLine.empty()) return {start, rest};
    auto length = parseDecimal(lengthLine);
    if (!length || *length <= 0) return {start, rest};
    // Compared, never added: a huge count cannot overflow an offset.
    const uint64_t wanted = static_cast<uint64_t>(*length);
    return {start, wanted < rest ? static_cast<size_t>(wanted) : rest};
}

}  // namespace Emlx_cpp
}  // namespace

std::string message(std::string_view bytes) {
    const auto [start, length] = Emlx_cpp::messageSpan(bytes);
    return std::string(bytes.substr(start, length));
}

std::optional<std::string> read(const std::string& accountID, int64_t id, MailIndex& index) {
    auto url = index.storageMailboxURL(id);
    if (!url) return std::nullopt;
    if (!text::startsWith(*url, "imap://" + accountID + "/")) return std::nullopt;
    const std::filesystem::path& root = index.location().mailRoot;
    auto folder = mailboxDirectory(*url, root);
    if (!folder) return std::nullopt;
    // Every file and folder below the mail folder is reached from it without
    // a link leading out (openInside).
    const auto pieces = Emlx_cpp::piecesAfter(folder->lexically_normal(), root.lexically_normal());
    if (!pieces) return std::nullopt;
    std::filesystem::path mailbox;
    for (const auto& piece : *pieces) mailbox /= piece;
    const auto entries = Emlx_cpp::entriesInside(root, mailbox);
    if (!entries) return std::nullopt;
    for (const auto& entry : *entries) {
        // An entry that is no folder has no candidates to open.
        for (const auto& file : candidates(mailbox / entry, id)) {
            // Not there, not readable or not a file: try the next one.
            if (auto bytes = Emlx_cpp::readCandidate(root, file)) {
                // Cut out in place: a large file is never held twice.
                const auto [start, length] = Emlx_cpp::messageSpan(*bytes);
                bytes->erase(0, start);
                bytes->resize(length);
                return bytes;
            }
        }
    }
    return std::nullopt;
}

}  // namespace corvane::Emlx
