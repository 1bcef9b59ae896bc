#include "Emlx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// A candidate's bytes: none when it is missing, unreadable or not a regular
// file. Opened without waiting (a pipe in its place would otherwise block) and
// checked on the open descriptor, so that what is read is what was checked.
std::optional<std::string> readCandidate(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
    auto folder = mailboxDirectory(*url, index.location().mailRoot);
    if (!folder) return std::nullopt;

    std::error_code ec;
    std::filesystem::directory_iterator it(*folder, ec);
    if (ec) return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code typeError;
        if (!it->is_directory(typeError) || typeError) continue;
        for (const auto& file : candidates(it->path(), id)) {
            // Not there, not readable or not a file: try the next one.
            if (auto bytes = Emlx_cpp::readCandidate(file)) {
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
