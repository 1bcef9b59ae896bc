// Header fields of a message or body part: splitting the header block from the
// body and unfolding it, addresses, RFC 2047 encoded words, Content-Type
// parameters, the multipart structure (the parts between boundary delimiters)
// and dates.

#include <unicode/uchar.h>
#include <unicode/udat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "MIMEInternal.hpp"
#include "Text.hpp"

namespace corvane::MIME {

namespace {
namespace MIMEHeaders_cpp {

// ---- user-perceived characters ----------------------------------------------
//
// A search for a one-character separator such as ":" or "," must find it only
// where it stands as a whole character: not when a combining mark follows it
// (":" + U+0301 is one character that is not ":"), not after a prepended mark,
// and an LF that ends a CR LF pair is not an LF of its own.

bool extendsPrevious(char32_t c) {
    auto v = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return v == U_GCB_EXTEND || v == U_GCB_ZWJ || v == U_GCB_SPACING_MARK;
}

bool joinsNext(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

char32_t codePointBefore(std::string_view s, size_t pos) {
    size_t start = pos;
    while (start > 0 && pos - start < 4) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    size_t i = start;
    char32_t c = text::nextCodePoint(s, i);
    return i == pos ? c : U'\uFFFD';
}

// Whether the ASCII byte at pos is one whole user-perceived character.
bool standsAlone(std::string_view s, size_t pos) {
    if (pos + 1 < s.size()) {
        auto next = static_cast<unsigned char>(s[pos + 1]);
        if (next >= 0x80) {
            size_t i = pos + 1;
            if (extendsPrevious(text::nextCodePoint(s, i))) return false;
        } else if (s[pos] == '\r' && next == '\n') {
            return false;
        }
    }
    if (pos > 0) {
        auto prev = static_cast<unsigned char>(s[pos - 1]);
        if (prev >= 0x80) {
            if (joinsNext(codePointBefore(s, pos))) return false;
        } else if (prev == '\r' && s[pos] == '\n') {
            return false;
        }
    }
    return true;
}

size_t findLastCharacter(std::string_view s, char c) {
    size_t from = npos;
    while (true) {
        size_t p = s.rfind(c, from);
        if (p == npos || standsAlone(s, p)) return p;
        if (p == 0) return npos;
        from = p - 1;
    }
}

}  // namespace MIMEHeaders_cpp
}  // namespace

size_t findCharacter(std::string_view s, char c, size_t from) {
    while (from <= s.size()) {
        size_t p = s.find(c, from);
        if (p == npos || MIMEHeaders_cpp::standsAlone(s, p)) return p;
        from = p + 1;
    }
    return npos;
}

std::vector<std::string_view> splitAtCharacter(std::string_view s, char c, bool dropEmpty) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        size_t p = findCharacter(s, c, start);
        auto piece = s.substr(start, p == npos ? npos : p - start);
        if (!(dropEmpty && piece.empty())) pieces.push_back(piece);
        if (p == npos) break;
        start = p + 1;
    }
    return pieces;
}

// ---- the header block -------------------------------------------------------

Headers splitHeaders(std::string_view message) {
    std::string_view body;
    Headers out;
    out.headers = splitHeaders(message, body);
    out.body = std::string(body);
    return out;
}

HeaderTable splitHeaders(std::string_view message, std::string_view& body) {
    // The separator that begins first wins; a CR LF CR LF can only win when it
    // begins before the first LF LF, so the search for it stops there.
    // Both separators hold an LF; walking the LFs in order finds whichever begins
    // first (a CR LF CR LF begins one byte before its first LF).
    size_t end = message.size();
    size_t bodyStart = message.size();
    const char* data = message.data();
    const size_t size = message.size();
    for (size_t i = 0; i < size;) {
        const void* hit = std::memchr(data + i, '\n', size - i);
        if (!hit) break;
        i = static_cast<size_t>(static_cast<const char*>(hit) - data);
        if (i > 0 && i + 2 < size && data[i - 1] == '\r' && data[i + 1] == '\r' && data[i + 2] == '\n') {
            end = i - 1;
            bodyStart = i + 3;
            break;
        }
        if (i + 1 < size && data[i + 1] == '\n') {
            end = i;
            bodyStart = i + 2;
            break;
        }
        ++i;
    }
    body = message.substr(bodyStart);

    std::string block = repairOwned(std::string(message.substr(0, end)));
    crlfToLFInPlace(block);
    std::string_view all(block);

    HeaderTable table;
    bool pending = false;
    std::string pendingName;
    std::string pendingValue;
    auto store = [&] {
        if (pending) table.insert_or_assign(std::move(pendingName), std::move(pendingValue));
        pending = false;
    };

    size_t start = 0;
    while (true) {
        size_t lf = findCharacter(all, '\n', start);
        std::string_view line = all.substr(start, lf == npos ? npos : lf - start);
        if (line.empty()) {
            store();
        } else if ((line[0] == ' ' || line[0] == '\t') && MIMEHeaders_cpp::standsAlone(line, 0) && pending) {
            pendingValue += ' ';
            pendingValue += text::trimBlanks(line);
        } else {
            store();
            size_t colon = findCharacter(line, ':');
            if (colon != npos) {
                pending = true;
                pendingName = text::lowercased(line.substr(0, colon));
                pendingValue = text::trimBlanks(line.substr(colon + 1));
            }
        }
        if (lf == npos) break;
        start = lf + 1;
    }
    store();
    return table;
}

// ---- addresses and encoded words --------------------------------------------

Mailbox mailbox(std::string_view field) {
    std::string t = text::trimBlanks(decodeEncodedWords(field));
    std::string_view v(t);
    size_t lt = MIMEHeaders_cpp::findLastCharacter(v, '<');
    size_t gt = MIMEHeaders_cpp::findLastCharacter(v, '>');
    if (lt != npos && gt != npos && gt > lt) {
        Mailbox m;
        std::string candidate(v.substr(lt + 1, gt - lt - 1));
        m.name = text::trimBlanks(v.substr(0, lt));
        if (m.name.size() >= 2 && m.name.front() == '"' && m.name.back() == '"' &&
            MIMEHeaders_cpp::standsAlone(m.name, 0) && MIMEHeaders_cpp::standsAlone(m.name, m.name.size() - 1))
            m.name = m.name.substr(1, m.name.size() - 2);
        if (!candidate.empty()) m.address = std::move(candidate);
        return m;
    }
    if (findCharacter(v, '@') != npos) return Mailbox{"", t};
    return Mailbox{"", std::nullopt};
}

std::string decodeEncodedWords(std::string_view input) {
    if (input.find("=?") == npos) return std::string(input);
    std::string out;
    // Searches that found nothing from some position find nothing from any later
    // one; remembering that keeps a text full of broken words linear.
    size_t noQuestionFrom = npos;
    size_t noCloseFrom = npos;
    auto question = [&](size_t from) {
        if (from >= noQuestionFrom) return npos;
        size_t p = findCharacter(input, '?', from);
        if (p == npos) noQuestionFrom = from;
        return p;
    };
    auto close = [&](size_t from) {
        if (from >= noCloseFrom) return npos;
        size_t p = input.find("?=", from);
        if (p == npos) noCloseFrom = from;
        return p;
    };

    size_t pos = 0;
    while (true) {
        size_t open = input.find("=?", pos);
        if (open == npos) {
            out.append(input.substr(pos));
            break;
        }
        out.append(input.substr(pos, open - pos));
        size_t rest = open + 2;
        size_t q1 = question(rest);
        size_t q2 = q1 == npos ? npos : question(q1 + 1);
        size_t end = q2 == npos ? npos : close(q2 + 1);
        if (end == npos) {
            out.append("=?");
            pos = rest;
            continue;
        }
        std::string charset = text::lowercased(input.substr(rest, q1 - rest));
        std::string encoding = text::uppercased(input.substr(q1 + 1, q2 - q1 - 1));
        std::string_view encoded = input.substr(q2 + 1, end - q2 - 1);
        std::string bytes;
        if (encoding == "B") {
            bytes = text::base64Decode(encoded).value_or(std::string());
        } else {
            std::string q(encoded);
            for (auto& ch : q)
                if (ch == '_') ch = ' ';
            bytes = decodeQuotedPrintable(q);
        }
        out.append(decode(bytes, charset));
        pos = end + 2;
        if (pos + 2 < input.size() && (input[pos] == ' ' || input[pos] == '\t') && input[pos + 1] == '=' &&
            input[pos + 2] == '?')
            ++pos;
    }
    return out;
}

// ---- Content-Type and multipart structure -----------------------------------

namespace {
namespace MIMEHeaders_cpp {

size_t findBytes(std::string_view haystack, std::string_view needle, size_t from = 0) {
    if (from > haystack.size()) return npos;
    if (needle.empty()) return from;
    // glibc's memmem runs in linear time whatever the needle.
    const void* p = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return p ? static_cast<size_t>(static_cast<const char*>(p) - haystack.data()) : npos;
}

}  // namespace MIMEHeaders_cpp
}  // namespace

ContentType parameters(std::string_view value) {
    ContentType ct;
    auto pieces = splitAtCharacter(value, ';', true);
    bool first = true;
    for (auto raw : pieces) {
        std::string piece = text::trimBlanks(raw);
        if (first) {
            ct.type = text::lowercased(piece);
            first = false;
            continue;
        }
        size_t eq = findCharacter(piece, '=');
        if (eq == npos) continue;
        std::string name = text::lowercased(std::string_view(piece).substr(0, eq));
        std::string val = piece.substr(eq + 1);
        if (val.size() >= 2 && val.front() == '"' && val.back() == '"' && MIMEHeaders_cpp::standsAlone(val, 0) &&
            MIMEHeaders_cpp::standsAlone(val, val.size() - 1))
            val = val.substr(1, val.size() - 2);
        ct.params.insert_or_assign(std::move(name), std::move(val));
    }
    return ct;
}

std::vector<std::string_view> splitMultipart(std::string_view body, std::string_view boundary) {
    std::string delimiter = "--";
    delimiter.append(boundary);
    std::vector<std::string_view> parts;
    size_t at = MIMEHeaders_cpp::findBytes(body, delimiter);
    while (at != npos) {
        size_t after = at + delimiter.size();
        if (after + 2 <= body.size() && body[after] == '-' && body[after + 1] == '-') return parts;
        size_t start = after;
        if (start < body.size() && body[start] == '\r') ++start;
        if (start < body.size() && body[start] == '\n') ++start;
        at = MIMEHeaders_cpp::findBytes(body, delimiter, start);
        if (at == npos) break;  // a part that no delimiter closes is dropped
        size_t end = at;
        if (end > start && body[end - 1] == '\n') {
            --end;
            if (end > start && body[end - 1] == '\r') --end;
        }
        parts.push_back(body.substr(start, end - start));
    }
    return parts;
}

// ---- dates ------------------------------------------------------------------

namespace {
namespace MIMEHeaders_cpp {

// ICU takes 32-bit lengths; longer texts are never a real header or date.
constexpr size_t kICULimit = 1u << 28;

bool isLineTerminator(UChar c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// What "\s*\(.*\)$" replaced by nothing leaves: the last line's parenthesised
// tail and the white space before it go. Linear in the length of the text.
std::u16string withoutTrailingComment(const std::u16string& u) {
    const auto len = static_cast<int32_t>(u.size());
    if (len == 0) return u;
    // "$" matches at the end, or before one line terminator (or CR LF) ending the text.
    int32_t end = len;
    if (len >= 2 && u[len - 2] == u'\r' && u[len - 1] == u'\n')
        end = len - 2;
    else if (isLineTerminator(u[len - 1]))
        end = len - 1;
    if (end < 2 || u[end - 1] != u')') return u;
    // "." never crosses a line terminator: the "(" must be on the last line.
    int32_t lineStart = end - 1;
    while (lineStart > 0 && !isLineTerminator(u[lineStart - 1])) --lineStart;
    const size_t found = u.find(u'(', static_cast<size_t>(lineStart));
    if (found == std::u16string::npos || found > static_cast<size_t>(end - 2)) return u;
    auto start = static_cast<int32_t>(found);
    while (start > 0 && u_hasBinaryProperty(u[start - 1], UCHAR_WHITE_SPACE)) --start;
    std::u16string out = u.substr(0, static_cast<size_t>(start));
    out.append(u, static_cast<size_t>(end), static_cast<size_t>(len - end));
    return out;
}

// The date formats of one thread, strict, in the POSIX English of mail headers.
struct DateReaders {
    std::vector<UDateFormat*> formats;
    DateReaders() {
        for (const char* pattern : {"EEE, d MMM yyyy HH:mm:ss Z", "d MMM yyyy HH:mm:ss Z", "EEE, d MMM yyyy HH:mm Z"}) {
            UErrorCode status = U_ZERO_ERROR;
            const std::u16string text = text::toUTF16(pattern);
            UDateFormat* f = udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", nullptr, -1, text.data(),
                                       static_cast<int32_t>(text.size()), &status);
            if (U_FAILURE(status)) {
                if (f) udat_close(f);
                continue;
            }
            udat_setLenient(f, false);
            formats.push_back(f);
        }
    }
    ~DateReaders() {
        for (UDateFormat* f : formats) udat_close(f);
    }
    DateReaders(const DateReaders&) = delete;
    DateReaders& operator=(const DateReaders&) = delete;
};

// Reads the form nearly every mail program writes, "EEE, d MMM yyyy HH:mm:ss
// Z" or "d MMM yyyy HH:mm:ss Z" with English names as written there, single
// spaces, two-digit times, a four-digit year from 1600 and a numeric offset,
// when the day's name (if any) is that date's. ICU's date formats cost a few
// megabytes of its code and locale data in every process that reads one Date
// header; this form needs none of it. Anything else, however slightly
// different, is left to ICU (nullopt), so the answers are ICU's throughout.
std::optional<Timestamp> commonFormDate(std::u16string_view u) {
    static constexpr std::string_view dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::string_view monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    size_t at = 0;
    auto takeName = [&](const auto& names) -> int {
        if (u.size() - at < 3) return -1;
        for (size_t i = 0; i < std::size(names); ++i) {
            const std::string_view name = names[i];
            if (u[at] == name[0] && u[at + 1] == name[1] && u[at + 2] == name[2]) {
                at += 3;
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    auto take = [&](char16_t c) {
        if (at >= u.size() || u[at] != c) return false;
        ++at;
        return true;
    };
    auto digit = [&](size_t i) { return i < u.size() && u[i] >= u'0' && u[i] <= u'9'; };
    auto number = [&](size_t digits) -> int {
        int value = 0;
        for (size_t i = 0; i < digits; ++i) {
            if (!digit(at)) return -1;
            value = value * 10 + (u[at++] - u'0');
        }
        return value;
    };

    int dayName = -1;
    if (!digit(0)) {
        dayName = takeName(dayNames);
        if (dayName < 0 || !take(u',') || !take(u' ')) return std::nullopt;
    }
    const int dayOfMonth = number(digit(at + 1) ? 2 : 1);
    if (dayOfMonth < 0 || !take(u' ')) return std::nullopt;
    const int month = takeName(monthNames);
    if (month < 0 || !take(u' ')) return std::nullopt;
    const int year = number(4);
    if (year < 1600 || !take(u' ')) return std::nullopt;
    const int hour = number(2);
    if (hour < 0 || hour > 23 || !take(u':')) return std::nullopt;
    const int minute = number(2);
    if (minute < 0 || minute > 59 || !take(u':')) return std::nullopt;
    const int second = number(2);
    if (second < 0 || second > 59 || !take(u' ')) return std::nullopt;
    int sign = 0;
    if (take(u'+')) {
        sign = 1;
    } else if (take(u'-')) {
        sign = -1;
    } else {
        return std::nullopt;
    }
    const int offsetHours = number(2);
    const int offsetMinutes = number(2);
    if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59 || at != u.size())
        return std::nullopt;

    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month + 1)},
                              std::chrono::day{static_cast<unsigned>(dayOfMonth)}};
    if (!date.ok()) return std::nullopt;
    const sys_days days{date};
    if (dayName >= 0 && weekday{days}.c_encoding() != static_cast<unsigned>(dayName)) return std::nullopt;
    return Timestamp{days} + hours{hour} + minutes{minute} + seconds{second} -
           sign * (hours{offsetHours} + minutes{offsetMinutes});
}

std::optional<Timestamp> icuDate(const std::u16string& u) {
    thread_local DateReaders readers;
    const auto length = static_cast<int32_t>(u.size());
    for (UDateFormat* format : readers.formats) {
        int32_t position = 0;
        UErrorCode status = U_ZERO_ERROR;
        UDate when = udat_parse(format, u.data(), length, &position, &status);
        if (U_FAILURE(status) || position != length) continue;
        if (!std::isfinite(when)) continue;
        double seconds = std::floor(when / 1000.0);
        if (seconds < -1e15 || seconds > 1e15) continue;
        return Timestamp{std::chrono::seconds{static_cast<int64_t>(seconds)}};
    }
    return std::nullopt;
}

}  // namespace MIMEHeaders_cpp
}  // namespace

std::optional<Timestamp> parseDate(std::string_view textValue) {
    if (textValue.size() > MIMEHeaders_cpp::kICULimit) return std::nullopt;
    const std::u16string u = MIMEHeaders_cpp::withoutTrailingComment(text::toUTF16(textValue));
    if (auto common = MIMEHeaders_cpp::commonFormDate(u)) return common;
    return MIMEHeaders_cpp::icuDate(u);
}

std::optional<Timestamp> parseCommonFormDate(std::string_view text) {
    return MIMEHeaders_cpp::commonFormDate(text::toUTF16(text));
}

std::optional<Timestamp> parseDateWithICU(std::string_view text) {
    if (text.size() > MIMEHeaders_cpp::kICULimit) return std::nullopt;
    return MIMEHeaders_cpp::icuDate(text::toUTF16(text));
}

}  // namespace corvane::MIME
