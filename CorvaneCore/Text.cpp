/*
 * Turns UTF-8 byte strings into other forms: repaired, cut, trimmed, re-cased, encoded or matched,
 * and converts timestamps, numbers and random bytes to text. Decoding replaces ill-formed bytes
 * with U+FFFD. Character cutting first tries byte counts that need no Unicode rules, then walks
 * ICU's break iterator directly over the UTF-8 bytes, while case mapping beyond ASCII and regular
 * expressions go through UTF-16 and back. The break iterator is the one piece of mutable state
 * kept between calls, one per thread, so a walk has to detach it from the caller's text before
 * returning. A regular expression is compiled once and cloned for each use.
 */
#include "Text.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace corvane::text {

// Precondition: i is below s.size(), because U8_NEXT reads the first byte without a check. It
// moves i past at least one byte even when the sequence is ill-formed, so loops that call this
// until the end of the text do finish.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    UChar32 c;
    int32_t idx = static_cast<int32_t>(i);
    int32_t len = static_cast<int32_t>(s.size());
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, len, c);
    i = static_cast<size_t>(idx);
    // ICU reports an ill-formed sequence as a negative value.
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void appendCodePoint(std::string& out, char32_t c) {
    // Surrogates and values above U+10FFFF have no UTF-8 form. Replacing them here keeps the
    // output valid whatever the caller passes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes hold 5 + 6 bits: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes hold 4 + 6 + 6 bits: U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // Stretches of plain ASCII, the common case, eight bytes at a time.
        while (i + 8 <= n) {
            // Copied with memcpy because p + i need not be aligned for a 64-bit read. The mask
            // then tests the top bit of all eight bytes at once, and byte order does not matter to
            // it.
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            if (v & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        // Reached when the next eight bytes hold a non-ASCII one or fewer than eight remain. ASCII
        // bytes are stepped over singly until the sequence to check comes up.
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // One sequence is four bytes at the most, so its index fits ICU's int32.
        int32_t k = 0;
        // A sequence cut off by the end of the text gets a length shorter than it needs, so
        // U8_NEXT reports it as ill-formed instead of reading past the end.
        const auto len = static_cast<int32_t>(std::min<size_t>(4, n - i));
        UChar32 c;
        U8_NEXT(p + i, k, len, c);
        if (c < 0) return false;
        i += static_cast<size_t>(k);
    }
    return true;
}

std::string repairUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    // A replacement character takes three bytes and may stand for a single bad one, so the result
    // can outgrow the input. The extra room only spares a reallocation when there are few of them.
    out.reserve(bytes.size() + 8);
    size_t i = 0;
    while (i < bytes.size()) appendCodePoint(out, nextCodePoint(bytes, i));
    return out;
}

std::u16string toUTF16(std::string_view utf8) {
    // ICU takes lengths as int32_t, so a text of 2^31 bytes or more gives an empty result.
    if (utf8.size() >= size_t{1} << 31) return {};
    // A UTF-16 text never has more units than its UTF-8 form has bytes.
    std::u16string out(utf8.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // The WithSub form puts U+FFFD in place of ill-formed input, where the plain conversion would
    // fail as a whole.
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

std::string fromUTF16(std::u16string_view utf16) {
    // The limit keeps the buffer below what int32_t can express: 3 × 2^29 is about 1.6 billion,
    // under 2^31 - 1.
    if (utf16.size() >= size_t{1} << 29) return {};
    // Three bytes at most for each unit (a pair of surrogates takes four for two).
    std::string out(3 * utf16.size(), '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(),
                       static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

namespace {
namespace Text_cpp {

// One character break iterator per thread: creating one is costly and an
// iterator must not be shared between threads.
UBreakIterator* characterBreaker() {
    // The destructor runs when the thread ends and closes that thread's iterator.
    struct Owned {
        UBreakIterator* it = nullptr;
        ~Owned() {
            if (it) ubrk_close(it);
        }
    };
    thread_local Owned owned;
    if (!owned.it) {
        UErrorCode status = U_ZERO_ERROR;
        // "": the root locale.
        owned.it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status)) {
            // Resetting the pointer before the throw leaves the thread as if nothing had been
            // opened, so a later call tries again and the destructor does not close the iterator
            // twice.
            if (owned.it) ubrk_close(owned.it);
            owned.it = nullptr;
            throw std::runtime_error("ICU character break iterator unavailable");
        }
    }
    return owned.it;
}

// How many bytes the first n characters of a valid UTF-8 text take, when
// its code points up to and including the one after the n-th all lie below
// U+0300 and none is a carriage return; none otherwise. Below U+0300 no code
// point extends the one before it or joins the one after (the first marks,
// joiners, prepended signs, jamo and regional indicators all lie above), so
// each is a character of its own, but for CR LF, which make one. Latin text
// with its accented letters, the common case, is cut so without the
// character rules.
std::optional<size_t> simplePrefixLength(std::string_view utf8, size_t n) {
    size_t at = 0;
    for (size_t count = 0; at < utf8.size(); ++count) {
        // Eight ASCII bytes at a time, none a CR, while the cut lies past them.
        while (count + 8 <= n && at + 8 <= utf8.size()) {
            // XOR with a word full of CRs turns each CR byte into zero, and the subtraction then
            // finds a zero byte by its borrow. For a CR, 0x00 - 1 gives 0xFF and the high bit
            // survives the mask; for 'A', 0x41 ^ 0x0D is 0x4C, and 0x4B & ~0x4C & 0x80 is 0.
            constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
            uint64_t word;
            std::memcpy(&word, utf8.data() + at, 8);
            const uint64_t cr = word ^ (ones * '\r');
            if ((word & highs) != 0 || ((cr - ones) & ~cr & highs) != 0) break;
            at += 8;
            count += 8;
        }
        if (at >= utf8.size()) break;
        const auto lead = static_cast<unsigned char>(utf8[at]);
        size_t length = 1;
        // Lead byte CB with its highest continuation byte encodes U+02FF, and CC begins at U+0300.
        // C0 and C1 never occur in valid UTF-8, so any other lead from 0x80 up means the character
        // rules are needed.
        if (lead >= 0xC2 && lead <= 0xCB) {
            length = 2;  // U+0080 to U+02FF
        } else if (lead >= 0x80 || lead == '\r') {
            return std::nullopt;
        }
        // Tested only after the lead byte at the cut has passed the checks above, since a mark
        // there would belong to the n-th character. With n = 1, an 'e' followed by U+0301 reaches
        // the mark's lead byte CC at count 1 and returns none rather than cutting the accent off.
        if (count == n) return at;  // the next character begins here
        at += length;
    }
    // The text ended before the cut, so all of it is kept.
    return at;
}

// Walks the character boundaries of a valid UTF-8 text. Stops after n
// characters; returns the byte offset reached and sets count to the characters seen.
size_t walkCharacters(std::string_view utf8, size_t n, size_t& count) {
    count = 0;
    if (utf8.empty() || n == 0) return 0;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    // When ICU cannot open the text, the whole length is returned and count stays 0.
    if (U_FAILURE(status)) return utf8.size();
    auto* it = characterBreaker();
    ubrk_setUText(it, ut, &status);
    size_t offset = 0;
    ubrk_first(it);
    while (count < n) {
        int32_t pos = ubrk_next(it);
        // The text has fewer than n characters; offset already stands at the end of the last one.
        if (pos == UBRK_DONE) break;
        ++count;
        offset = static_cast<size_t>(pos);
    }
    // Detach the iterator from the text before closing it.
    static const UChar empty[1] = {0};
    // ICU functions do nothing when handed a status that already holds a failure. Clearing it
    // makes sure the detaching call runs even if an earlier step failed, as the iterator outlives
    // this call and must not keep pointing at the caller's bytes.
    status = U_ZERO_ERROR;
    ubrk_setText(it, empty, 0, &status);
    utext_close(ut);
    return offset;
}

}  // namespace Text_cpp
}  // namespace

size_t characterCount(std::string_view utf8) {
    // Declared outside the branch because the view is pointed at it and has to stay valid through
    // the walk.
    std::string repaired;
    if (!isValidUTF8(utf8)) {
        repaired = repairUTF8(utf8);
        utf8 = repaired;
    }
    size_t count = 0;
    // SIZE_MAX sets no cut, so the walk runs to the end of the text. An 'e' with a combining
    // accent counts as one.
    Text_cpp::walkCharacters(utf8, SIZE_MAX, count);
    return count;
}

namespace {
namespace Text_cpp {

// How many bytes the first n characters of a valid UTF-8 text take.
size_t prefixLength(std::string_view utf8, size_t n) {
    if (n == 0) return 0;
    // Fast paths: a text of at most n bytes, or of at most n code points, has
    // at most n characters (each character holds one code point or more).
    if (utf8.size() <= n) return utf8.size();
    // Continuation bytes have the form 10xxxxxx, so counting the other bytes counts the code
    // points without decoding.
    const auto codePoints = static_cast<size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (codePoints <= n) return utf8.size();
    // Tried before the iterator because it stops at the cut and needs no ICU text to be opened.
    if (const auto simple = simplePrefixLength(utf8, n)) return *simple;
    size_t count = 0;
    return walkCharacters(utf8, n, count);
}

}  // namespace Text_cpp
}  // namespace

// Cuts after n characters, and also inside a character of more than maxCodePoints code points. The
// second bound matters because one character may carry an unlimited run of combining marks, so a
// limit on characters alone does not limit the size. The text has to be valid UTF-8, as it is not
// repaired here.
size_t boundedPrefixLength(std::string_view utf8, size_t n, size_t maxCodePoints) {
    if (n == 0 || maxCodePoints == 0) return 0;
    auto isLead = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    // Characters of one code point each, as far as the cut.
    if (const auto simple = Text_cpp::simplePrefixLength(utf8, n)) return *simple;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::min(utf8.size(), n);
    auto* it = Text_cpp::characterBreaker();
    ubrk_setUText(it, ut, &status);
    size_t kept = 0;
    size_t count = 0;
    ubrk_first(it);
    while (count < n) {
        const int32_t next = ubrk_next(it);
        if (next == UBRK_DONE) break;
        const auto end = static_cast<size_t>(next);
        size_t codePoints = 0;
        size_t at = kept;
        for (; at < end; ++at) {
            // The break comes on the lead byte of the first code point over the limit, so the cut
            // falls between code points. With a limit of 2 and an 'e' plus two two-byte marks, at
            // stops at 3: the 'e' and the first mark are kept.
            if (isLead(utf8[at]) && ++codePoints > maxCodePoints) break;
        }
        kept = at;
        if (at < end) break;  // a character too long: cut inside it
        ++count;
    }
    static const UChar empty[1] = {0};
    status = U_ZERO_ERROR;
    ubrk_setText(it, empty, 0, &status);
    utext_close(ut);
    return kept;
}

std::string prefixCharacters(std::string_view utf8, size_t n) {
    // The repaired text is a temporary, so this calls the overload below, which takes rvalues, and
    // not this one again.
    if (!isValidUTF8(utf8)) return prefixCharacters(repairUTF8(utf8), n);
    return std::string(utf8.substr(0, Text_cpp::prefixLength(utf8, n)));
}

std::string prefixCharacters(std::string&& utf8, size_t n) {
    if (!isValidUTF8(utf8)) utf8 = repairUTF8(utf8);
    // The prefix is never longer than the text, so this only shortens the caller's buffer and
    // makes no copy.
    utf8.resize(Text_cpp::prefixLength(utf8, n));
    return std::move(utf8);
}

bool isBlank(char32_t c) {
    // Unicode classes the tab as a control character, so the category test below would miss it.
    // Line ends are not blanks here.
    if (c < 0x80) return c == U' ' || c == U'\t';  // the only ASCII space separator is the space
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isBlankOrLineEnd(char32_t c) {
    // Tab, line feed, vertical tab, form feed, carriage return and U+0085 are control characters
    // by category, so they are tested by number before the separator categories.
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x85) return true;
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Strips from both ends the code points for which strip returns true and leaves those in the
// middle alone. The result is valid UTF-8 whatever the input, and empty when everything is
// stripped.
std::string trimIf(std::string_view s, bool (*strip)(char32_t)) {
    size_t start = 0;
    while (start < s.size()) {
        // The position is probed with a copy, so start stays in front of the first code point that
        // is kept.
        size_t next = start;
        char32_t c = nextCodePoint(s, next);
        if (!strip(c)) break;
        start = next;
    }
    if (isValidUTF8(s)) {
        // Valid text is cut from its end backwards, without decoding the middle.
        size_t end = s.size();
        while (end > start) {
            // Steps back from the last byte over continuation bytes to the lead byte, four bytes
            // at most, then decodes that one code point forwards.
            size_t begin = end - 1;
            while (begin > start && end - begin < 4 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
            size_t i = begin;
            if (!strip(nextCodePoint(s, i))) break;
            end = begin;
        }
        return std::string(s.substr(start, end - start));
    }
    // Ill-formed bytes cannot be grouped reliably from the back, so this branch reads forwards and
    // moves end past each code point that is kept. In "a b " end goes to 1, stays there over the
    // space, goes to 3 after the 'b' and ignores the last space.
    size_t end = start;
    size_t i = start;
    while (i < s.size()) {
        char32_t c = nextCodePoint(s, i);
        if (!strip(c)) end = i;
    }
    return repairUTF8(s.substr(start, end - start));
}

std::string trimBlanks(std::string_view s) { return trimIf(s, isBlank); }
std::string trimBlanksAndLineEnds(std::string_view s) { return trimIf(s, isBlankOrLineEnd); }
std::string trimWhiteSpace(std::string_view s) { return trimIf(s, isWhiteSpace); }

namespace {
namespace Text_cpp {

bool isASCII(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU takes 32-bit lengths; longer texts (never a header, a name or a message
// line) have their ASCII letters mapped only.
constexpr size_t icuLengthLimit = size_t{1} << 28;

}  // namespace Text_cpp
}  // namespace

namespace {
namespace Text_cpp {

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// A full case mapping in the root locale ("").
std::string mapCase(std::string_view s, CaseMapping mapping) {
    const std::u16string in = toUTF16(s);
    // Most mappings keep the length, so the input's size is the first guess. If it is too small,
    // ICU still returns the length it needs: "straße" has 6 units and asks for 7 in upper case.
    std::u16string out(in.size(), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        mapping(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Some letters map to more than one (German sharp s to "SS").
        out.assign(static_cast<size_t>(length), u'\0');
        // The overflow has to be cleared, or the second call would return at once without mapping.
        status = U_ZERO_ERROR;
        length = mapping(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()), "",
                         &status);
    }
    // On failure the text comes back in its own case, with any ill-formed bytes already replaced
    // by U+FFFD.
    if (U_FAILURE(status)) return fromUTF16(in);
    out.resize(static_cast<size_t>(length));
    return fromUTF16(out);
}

}  // namespace Text_cpp
}  // namespace

std::string lowercased(std::string_view s) {
    // Plain ASCII lower-cases letter by letter, as the full mapping would.
    if (s.size() > Text_cpp::icuLengthLimit || Text_cpp::isASCII(s)) return lowercasedASCII(s);
    return Text_cpp::mapCase(s, &u_strToLower);
}

std::string uppercased(std::string_view s) {
    if (s.size() > Text_cpp::icuLengthLimit || Text_cpp::isASCII(s)) {
        std::string out(s);
        // Bytes from 0x80 up fall outside the range, so a long text with other letters keeps its
        // UTF-8 sequences intact.
        for (auto& ch : out)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return out;
    }
    return Text_cpp::mapCase(s, &u_strToUpper);
}

std::string capitalized(std::string_view s) {
    // Words are runs between white space; each starts upper case, the rest lower.
    std::string out;
    bool atWordStart = true;
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = nextCodePoint(s, i);
        // Only white space starts a new word, so punctuation does not: "o'brien SMITH" becomes
        // "O'brien Smith".
        if (isWhiteSpace(c)) {
            appendCodePoint(out, c);
            atWordStart = true;
            continue;
        }
        std::string one;
        appendCodePoint(one, c);
        out += atWordStart ? uppercased(one) : lowercased(one);
        atWordStart = false;
    }
    return out;
}

// Changes only the bytes A to Z, so the length stays the same and multi-byte sequences are
// untouched.
std::string lowercasedASCII(std::string_view s) {
    std::string out(s);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

namespace {
namespace Text_cpp {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace Text_cpp
}  // namespace

std::string percentEncode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // Read as unsigned, since a negative char shifted right would index outside the hex table.
    // Escaping goes byte by byte: a space gives %20, U+00E9 gives %C3%A9, and a slash is escaped
    // too.
    for (unsigned char c : s) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Undoes percentEncode and takes hex digits of either case. A '+' stays a '+'; it is not read as a
// space.
std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text: "%41" passes with 2 < 3, while "%4" gives none.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = Text_cpp::hexValue(s[i + 1]);
        int lo = Text_cpp::hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    // Checked only once everything is decoded, because one character may be spread over several
    // escapes.
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

// Characters outside the alphabet, such as line breaks, are skipped and do not count towards the
// groups of four. Padding is required: "QQ==" gives "A", while "QQ" alone gives none.
std::optional<std::string> base64Decode(std::string_view s) {
    // The value of every byte: 0 to 63 in the alphabet, -2 for padding, -1 for
    // anything else (ignored).
    static constexpr auto table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t i = 0; i < alphabet.size(); ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        t['='] = -2;
        return t;
    }();
    std::string out;
    // An upper bound that is cut to the w bytes written at the end. Seven symbols yield 5 bytes
    // and get room for 6.
    out.resize(s.size() / 4 * 3 + 3);
    size_t w = 0;
    uint32_t acc = 0;
    int bits = 0;
    size_t symbols = 0;
    size_t padding = 0;
    for (char c : s) {
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) {
            if (v == -2) ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after padding
        // Bits already written out are shifted off the top of acc without harm, since at most 6
        // are pending before a symbol is added and at most 12 after. For "QQ==", 16 << 6 | 16 is
        // 1040 with 12 bits, and 1040 >> 4 is 65, 'A'.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out[w++] = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (padding > 2) return std::nullopt;
    if ((symbols + padding) % 4 != 0) return std::nullopt;
    if (padding > 0 && (symbols % 4) + padding != 4) return std::nullopt;
    out.resize(w);
    return out;
}

std::string base64Encode(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    while (i + 3 <= bytes.size()) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
        i += 3;
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The single byte is padded with zero bits to two symbols: 'A' (65) splits into 16 and 16,
        // "QQ", and then "==".
        uint32_t n = uint8_t(bytes[i]) << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string iso8601(Timestamp t) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so a time before 1970 still has a positive time of day: one
    // second before the epoch is 1969-12-31T23:59:59Z.
    auto days = floor<std::chrono::days>(t);
    year_month_day ymd{days};
    hh_mm_ss hms{t - days};
    const int year = static_cast<int>(ymd.year());
    // The fixed template below has room for exactly four year digits and no sign, so other years
    // are printed with as many characters as they need.
    if (year < 0 || year > 9999) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", year, static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                      static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
        return buf;
    }
    // Lists put a date on every row: written digit by digit, not through printf.
    std::string out = "0000-00-00T00:00:00Z";
    // Fills width places from the right, with leading zeros: put(5, 7, 2) writes '7' at 6 and '0'
    // at 5. The separators in the template stay as they are.
    auto put = [&out](size_t at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            out[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, static_cast<int>(static_cast<unsigned>(ymd.month())), 2);
    put(8, static_cast<int>(static_cast<unsigned>(ymd.day())), 2);
    put(11, static_cast<int>(hms.hours().count()), 2);
    put(14, static_cast<int>(hms.minutes().count()), 2);
    put(17, static_cast<int>(hms.seconds().count()), 2);
    return out;
}

// Takes YYYY-MM-DDTHH:MM:SS followed by "Z" or an offset written as +02, +0200 or +02:00. A
// missing zone, fractions of a second and a leap second of 60 all give none.
std::optional<Timestamp> parseISO8601(std::string_view s) {
    using namespace std::chrono;
    auto digits = [&](size_t pos, size_t n, int& out) {
        if (pos + n > s.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int Y, M, D, h, m, sec;
    // The order of the tests matters: the size is checked before any single character is indexed.
    // Twenty is the 19 characters of date and time plus at least one for the zone.
    if (!digits(0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(5, 2, M) || s[7] != '-' || !digits(8, 2, D) ||
        s[10] != 'T' || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, m) || s[16] != ':' || !digits(17, 2, sec))
        return std::nullopt;
    if (M < 1 || M > 12 || D < 1 || h > 23 || m > 59 || sec > 59) return std::nullopt;
    year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
    // Catches days the month does not have, such as 30 February, which the range tests above let
    // through.
    if (!ymd.ok()) return std::nullopt;
    auto rest = s.substr(19);
    int offsetMinutes = 0;
    if (rest == "Z") {
    } else if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        int oh = 0, om = 0;
        std::string_view r = rest.substr(1);
        auto two = [](std::string_view v, int& out) {
            if (v.size() != 2 || v[0] < '0' || v[0] > '9' || v[1] < '0' || v[1] > '9') return false;
            out = (v[0] - '0') * 10 + (v[1] - '0');
            return true;
        };
        if (r.size() == 2) {
            if (!two(r, oh)) return std::nullopt;
        } else if (r.size() == 4) {
            if (!two(r.substr(0, 2), oh) || !two(r.substr(2), om)) return std::nullopt;
        } else if (r.size() == 5 && r[2] == ':') {
            if (!two(r.substr(0, 2), oh) || !two(r.substr(3), om)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (rest[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    sys_seconds t = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec};
    // The offset says how far local time is ahead of UTC, so it is subtracted:
    // 2024-05-01T01:30:00+02:00 becomes 2024-04-30T23:30:00Z.
    return t - minutes{offsetMinutes};
}

std::vector<std::string> split(std::string_view s, std::string_view sep, bool dropEmpty) {
    std::vector<std::string> parts;
    // An empty separator would be found at the same place for ever, so the text is returned as one
    // piece.
    if (sep.empty()) {
        if (!(dropEmpty && s.empty())) parts.emplace_back(s);
        return parts;
    }
    size_t start = 0;
    while (true) {
        // Empty pieces are kept unless dropEmpty is set: "a,,b" gives "a", "" and "b", a separator
        // at the end gives a last empty piece, and an empty text gives one empty piece.
        size_t pos = s.find(sep, start);
        auto piece = s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start);
        if (!(dropEmpty && piece.empty())) parts.emplace_back(piece);
        if (pos == std::string_view::npos) break;
        start = pos + sep.size();
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    // The size is compared first because the subtraction would wrap around for a suffix longer
    // than the text.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string randomUUID() {
    unsigned char b[16];
    // getentropy waits until the system's generator is seeded and fails only
    // when it cannot give bytes at all.
    if (::getentropy(b, sizeof b) != 0)
        throw std::system_error(errno, std::generic_category(), "the system's random source failed");
    // Sets the high four bits to 4, the mark of a random UUID. The next line sets the top two bits
    // of byte 8 to the standard variant, so that group begins with 8, 9, A or B. The other 122
    // bits stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < sizeof b; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the groups 8-4-4-4-12, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

std::string formatNumber(double value) {
    if (!std::isfinite(value)) return "0";
    // Whole numbers are written without a fraction or an exponent: 12.0 gives "12". From 1e15 on
    // they take the shortest form below, such as "1e+15".
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", value);
        return buf;
    }
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double, so
    // 0.1 gives "0.1". It ignores the locale, so the decimal point stays a point.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return "0";
    return std::string(buf, ptr);
}

// A compiled pattern; every use works on a clone of its own, which shares the
// compiled form, so one pattern serves several threads at once.
struct Regex::Impl {
    URegularExpression* pattern = nullptr;
    ~Impl() {
        if (pattern) uregex_close(pattern);
    }
};

namespace {
namespace Text_cpp {

// A matcher of the pattern over one text, which must outlive it.
class RegexMatch {
public:
    // The clone carries its own match position, so the shared pattern is left unchanged. Callers
    // test ok() before using the matcher, since a failed clone leaves no usable pointer.
    RegexMatch(const URegularExpression* pattern, const std::u16string& text) {
        UErrorCode status = U_ZERO_ERROR;
        re_ = uregex_clone(pattern, &status);
        if (U_SUCCESS(status)) uregex_setText(re_, text.data(), static_cast<int32_t>(text.size()), &status);
        ok_ = U_SUCCESS(status) && re_;
    }
    ~RegexMatch() {
        if (re_) uregex_close(re_);
    }
    RegexMatch(const RegexMatch&) = delete;
    RegexMatch& operator=(const RegexMatch&) = delete;

    bool ok() const { return ok_; }
    URegularExpression* get() { return re_; }

    bool findNext() {
        UErrorCode status = U_ZERO_ERROR;
        // An error during matching counts as no further match, which also ends a caller's loop.
        return uregex_findNext(re_, &status) && U_SUCCESS(status);
    }
    // The text of a group of the current match; none when it cannot be had.
    std::optional<std::u16string> group(int32_t n) {
        UErrorCode status = U_ZERO_ERROR;
        // The first call has no buffer and only measures the group, so an overflow is the expected
        // status here. The second call fills a string of exactly that length; ICU then has no room
        // for a terminator and reports it with a warning, not a failure.
        int32_t length = uregex_group(re_, n, nullptr, 0, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
        std::u16string out(static_cast<size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        uregex_group(re_, n, out.data(), length, &status);
        if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
        return out;
    }
    // Every match replaced by the template; none when the replacement fails.
    std::optional<std::u16string> replaceAll(const std::u16string& replacement) {
        UErrorCode status = U_ZERO_ERROR;
        // Works in two passes like group(): measure, then write. The replacement is read as an ICU
        // template, where $ and a backslash are special.
        int32_t length =
            uregex_replaceAll(re_, replacement.data(), static_cast<int32_t>(replacement.size()), nullptr, 0, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
        std::u16string out(static_cast<size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        uregex_reset(re_, 0, &status);
        uregex_replaceAll(re_, replacement.data(), static_cast<int32_t>(replacement.size()), out.data(), length,
                          &status);
        if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
        return out;
    }

private:
    URegularExpression* re_ = nullptr;
    bool ok_ = false;
};

std::u16string escapeReplacement(std::string_view literal) {
    std::u16string out;
    for (char16_t c : toUTF16(literal)) {
        // "$5" becomes "\$5", so ICU inserts the dollar sign instead of looking up group 5.
        if (c == u'\\' || c == u'$') out += u'\\';
        out += c;
    }
    return out;
}

}  // namespace Text_cpp
}  // namespace

Regex::Regex(std::string_view pattern, bool caseInsensitive) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    const std::u16string text = toUTF16(pattern);
    impl_->pattern = uregex_open(text.data(), static_cast<int32_t>(text.size()),
                                 caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, &pe, &status);
    // A bad pattern is reported here, at construction, and not at the first match. The members
    // already built are destroyed as the exception leaves, and Impl's destructor accepts a null
    // pattern.
    if (U_FAILURE(status)) throw std::invalid_argument("bad regular expression: " + std::string(pattern));
}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it. A Regex
// that was moved from has no Impl left and may only be destroyed or assigned to.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// In the template, $1 stands for the text of the first group. If matching or replacing fails, for
// instance because the template names a group the pattern lacks, the input comes back unchanged.
std::string Regex::replaceAllTemplate(std::string_view input, std::string_view replacementTemplate) const {
    const std::u16string u = toUTF16(input);
    Text_cpp::RegexMatch m(impl_->pattern, u);
    if (!m.ok()) return std::string(input);
    auto result = m.replaceAll(toUTF16(replacementTemplate));
    if (!result) return std::string(input);
    return fromUTF16(*result);
}

// The replacement is inserted literally: its special characters are escaped first. Use
// replaceAllTemplate to refer to groups.
std::string Regex::replaceAll(std::string_view input, std::string_view replacement) const {
    const std::u16string u = toUTF16(input);
    Text_cpp::RegexMatch m(impl_->pattern, u);
    if (!m.ok()) return std::string(input);
    auto result = m.replaceAll(Text_cpp::escapeReplacement(replacement));
    if (!result) return std::string(input);
    return fromUTF16(*result);
}

bool Regex::find(std::string_view input) const {
    const std::u16string u = toUTF16(input);
    Text_cpp::RegexMatch m(impl_->pattern, u);
    return m.ok() && m.findNext();
}

std::optional<std::vector<std::string>> Regex::firstMatch(std::string_view input) const {
    const std::u16string u = toUTF16(input);
    Text_cpp::RegexMatch m(impl_->pattern, u);
    if (!m.ok() || !m.findNext()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t groups = uregex_groupCount(m.get(), &status);
    std::vector<std::string> out;
    // Starts at group 0, the whole match, so an element's index is its group number. A group that
    // cannot be read still adds an empty string, or the later ones would shift.
    for (int32_t g = 0; g <= groups; ++g) {
        auto text = m.group(g);
        out.push_back(text ? fromUTF16(*text) : std::string());
    }
    return out;
}

std::vector<std::string> Regex::allMatches(std::string_view input) const {
    std::vector<std::string> out;
    const std::u16string u = toUTF16(input);
    Text_cpp::RegexMatch m(impl_->pattern, u);
    if (!m.ok()) return out;
    // Each search goes on from the end of the match before, so matches do not overlap. Only whole
    // matches are collected, not their groups.
    while (m.findNext()) {
        auto text = m.group(0);
        out.push_back(text ? fromUTF16(*text) : std::string());
    }
    return out;
}

}  // namespace corvane::text
