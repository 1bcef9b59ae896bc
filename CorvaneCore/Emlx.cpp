#include "Emlx.hpp"

#include <limits>
#include <system_error>

#include "AtomicFile.hpp"
#include "MailIndex.hpp"
#include "Text.hpp"

namespace corvane::Emlx {

namespace {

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

}  // namespace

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
    if (!safeSegment(decodedOrAsWritten(account))) return std::nullopt;
    std::filesystem::path folder = root / std::string(account);

    for (const auto& piece : text::split(rest.substr(slash + 1), "/", /*dropEmpty=*/true)) {
        std::string name = decodedOrAsWritten(piece);
        if (!safeSegment(name)) return std::nullopt;
        folder /= name + ".mbox";
    }

    const std::string rootPath = withoutTrailingSlash(root.lexically_normal().string());
    const std::string folderPath = withoutTrailingSlash(folder.lexically_normal().string());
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

std::string message(std::string_view bytes) {
    const size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) return std::string(bytes);
    const std::string lengthLine = text::trimBlanks(text::repairUTF8(bytes.substr(0, newline)));
    const std::string_view rest = bytes.substr(newline + 1);
    if (lengthLine.empty()) return std::string(rest);
    auto length = parseDecimal(lengthLine);
    if (!length || *length <= 0) return std::string(rest);
    // Compared, never added: a huge count cannot overflow an offset.
    const uint64_t wanted = static_cast<uint64_t>(*length);
    return std::string(rest.substr(0, wanted < rest.size() ? static_cast<size_t>(wanted) : rest.size()));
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
            try {
                return message(files::readAll(file));
            } catch (const std::exception&) {
                // Not there or not readable: try the next one.
            }
        }
    }
    return std::nullopt;
}

}  // namespace corvane::Emlx
