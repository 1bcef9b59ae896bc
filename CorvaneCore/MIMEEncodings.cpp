// Transfer encodings and charsets: quoted-printable and base64 (through the
// text kit) bodies, bytes in a charset to UTF-8 (ICU's converters where a table
// is needed), and the tidying every decoded text gets: LF line ends, trimmed.

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>

#include "MIMEInternal.hpp"
#include "Text.hpp"

namespace corvane::MIME {

// ---- charsets ---------------------------------------------------------------

namespace {
namespace MIMEEncodings_cpp {

// A single-byte charset through its ICU converter, in pieces small enough for
// ICU's 32-bit lengths.
std::string viaConverter(std::string_view bytes, const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name, &status), ucnv_close);
    if (U_FAILURE(status) || !conv) return text::repairUTF8(bytes);
    constexpr size_t piece = 1 << 24;
    std::string out;
    out.reserve(bytes.size());
    std::u16string u;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        auto chunk = bytes.substr(at, piece);
        // Each piece on its own, from the converter's initial state.
        u.assign(2 * chunk.size() + 1, u'\0');
        int32_t length = ucnv_toUChars(conv.get(), u.data(), static_cast<int32_t>(u.size()), chunk.data(),
                                       static_cast<int32_t>(chunk.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            u.assign(static_cast<size_t>(length), u'\0');
            status = U_ZERO_ERROR;
            length =
                ucnv_toUChars(conv.get(), u.data(), length, chunk.data(), static_cast<int32_t>(chunk.size()), &status);
        }
        if (U_FAILURE(status)) return text::repairUTF8(bytes);
        u.resize(static_cast<size_t>(length));
        out += text::fromUTF16(u);
    }
    return out;
}

std::string latin1(std::string_view bytes) {
    size_t high = 0;
    for (char ch : bytes) high += static_cast<unsigned char>(ch) >= 0x80;
    if (high == 0) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + high);
    for (char ch : bytes) text::appendCodePoint(out, static_cast<unsigned char>(ch));
    return out;
}

}  // namespace MIMEEncodings_cpp
}  // namespace

// Bytes in a charset to text, reusing the bytes' buffer where it can.
std::string decodeOwned(std::string bytes, std::string_view charset) {
    if (charset == "iso-8859-1" || charset == "latin1") return MIMEEncodings_cpp::latin1(bytes);
    // Messages labelled windows-1252 use 0x80 to 0x9F for the euro sign, curly
    // quotes and dashes; reading those bytes as ISO 8859-1 would turn them into
    // invisible control characters.
    if (charset == "windows-1252" || charset == "cp1252") return MIMEEncodings_cpp::viaConverter(bytes, "windows-1252");
    // ASCII-labelled text with 8-bit bytes is read as UTF-8 with repair, which
    // leaves pure ASCII as it is.
    return repairOwned(std::move(bytes));
}

std::string repairOwned(std::string bytes) {
    if (text::isValidUTF8(bytes)) return bytes;
    return text::repairUTF8(bytes);
}

std::string decode(std::string_view bytes, std::string_view charset) {
    return decodeOwned(std::string(bytes), charset);
}

// ---- transfer encodings -----------------------------------------------------

std::string decodedText(const HeaderTable& headers, std::string_view body) {
    const std::string* ctValue = lookup(headers, "content-type");
    auto ct = parameters(ctValue ? std::string_view(*ctValue) : std::string_view("text/plain"));
    auto cs = ct.params.find("charset");
    std::string charset = cs == ct.params.end() ? std::string("utf-8") : text::lowercased(cs->second);
    const std::string* te = lookup(headers, "content-transfer-encoding");
    std::string encoding = text::trimBlanks(text::lowercased(te ? std::string_view(*te) : std::string_view("7bit")));

    std::string decoded;
    if (encoding == "base64") {
        // White space and any other byte outside the alphabet (an invalid UTF-8
        // sequence would have become U+FFFD) are skipped by the decoder.
        decoded = decodeOwned(text::base64Decode(body).value_or(std::string()), charset);
    } else if (encoding == "quoted-printable") {
        // Raw 8-bit bytes inside the body become U+FFFD before the charset applies.
        decoded = decodeOwned(
            text::isValidUTF8(body) ? decodeQuotedPrintable(body) : decodeQuotedPrintable(text::repairUTF8(body)),
            charset);
    } else {
        decoded = decode(body, charset);
    }
    crlfToLFInPlace(decoded);
    trimInPlace(decoded);
    return decoded;
}

std::string decodeQuotedPrintable(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t eq = s.find('=', i);
        if (eq == npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, eq - i));
        i = eq;
        size_t candidate = i + 1;
        if (candidate < s.size() && s[candidate] == '\r') ++candidate;
        if (candidate < s.size() && s[candidate] == '\n') {  // soft line break
            i = candidate + 1;
            continue;
        }
        if (candidate + 2 <= s.size()) {
            int hi = hex(s[candidate]);
            int lo = hex(s[candidate + 1]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i = candidate + 2;
                continue;
            }
        }
        out += '=';
        i = candidate;
    }
    return out;
}

// ---- line ends and trimming -------------------------------------------------

namespace {
namespace MIMEEncodings_cpp {

bool isBlankOrLineEndFast(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return text::isBlankOrLineEnd(c);
}

}  // namespace MIMEEncodings_cpp
}  // namespace

void crlfToLFInPlace(std::string& s) {
    size_t r = s.find('\r');
    if (r == npos) return;
    size_t w = r;
    while (r < s.size()) {
        if (s[r] == '\r' && r + 1 < s.size() && s[r + 1] == '\n') {
            ++r;
            continue;
        }
        size_t next = s.find('\r', r + 1);
        size_t end = next == npos ? s.size() : next;
        std::memmove(&s[w], &s[r], end - r);
        w += end - r;
        r = end;
    }
    s.resize(w);
}

// Trims blanks and line ends at both ends of valid UTF-8 without copying.
void trimInPlace(std::string& s) {
    size_t end = s.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t i = start;
        if (!MIMEEncodings_cpp::isBlankOrLineEndFast(text::nextCodePoint(s, i))) break;
        end = start;
    }
    s.erase(end);
    size_t start = 0;
    while (start < s.size()) {
        size_t next = start;
        if (!MIMEEncodings_cpp::isBlankOrLineEndFast(text::nextCodePoint(s, next))) break;
        start = next;
    }
    s.erase(0, start);
}

}  // namespace corvane::MIME
