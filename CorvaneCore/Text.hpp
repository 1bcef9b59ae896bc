#pragma once
// The text kit every component shares: user-perceived characters, the three
// trimming classes, UTF-8 with repair, percent and base64 decoding, ISO 8601
// times, ICU regular expressions and random identifiers. All texts are UTF-8
// std::strings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Timestamp.hpp"

namespace corvane::text {

// Decodes bytes as UTF-8, putting U+FFFD in place of every invalid sequence
// (each maximal invalid subpart gives one). Never fails.
std::string repairUTF8(std::string_view bytes);
// Whether the bytes are valid UTF-8; runs of ASCII are checked eight bytes at a time.
bool isValidUTF8(std::string_view bytes);

// Length and cuts in user-perceived characters (extended grapheme clusters).
size_t characterCount(std::string_view utf8);
// The first n characters; a shorter text stays whole.
std::string prefixCharacters(std::string_view utf8, size_t n);
// The same, reusing the text's own storage.
std::string prefixCharacters(std::string&& utf8, size_t n);
// The bytes of a valid UTF-8 text worth keeping when it may hold at most n
// characters of at most maxCodePoints code points each: up to the end of its
// n-th character, or, where a character is longer than that, up to the end
// of that character's first maxCodePoints code points. The whole text's
// length when it is within both.
size_t boundedPrefixLength(std::string_view utf8, size_t n, size_t maxCodePoints);

// Character classes of the three trimming rules.
// Blanks: tab and every Unicode space separator (general category Zs).
bool isBlank(char32_t c);
// Blanks and line ends: blanks, the other separators (Zl, Zp), U+000A to U+000D and U+0085.
bool isBlankOrLineEnd(char32_t c);
// White space: the Unicode White_Space property.
bool isWhiteSpace(char32_t c);

std::string trimBlanks(std::string_view s);
std::string trimBlanksAndLineEnds(std::string_view s);
std::string trimWhiteSpace(std::string_view s);
// Removes the leading and trailing code points for which strip(c) is true.
std::string trimIf(std::string_view s, bool (*strip)(char32_t));

// Case mapping over the whole of Unicode (root locale). Texts longer than ICU
// takes at once (256 MiB) have their ASCII letters mapped only.
std::string lowercased(std::string_view s);
std::string uppercased(std::string_view s);
// First letter of each word upper case, the rest lower case.
std::string capitalized(std::string_view s);
std::string lowercasedASCII(std::string_view s);

// Percent-decoding: none when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view s);
// Every byte outside the unreserved characters (letters, digits, "-", ".",
// "_", "~") as %XX, so the text survives any URL or query decoder whole.
std::string percentEncode(std::string_view s);

// Standard base64; characters outside the alphabet are ignored. None when what is
// left is not a whole number of four-character groups or padding stands inside.
std::optional<std::string> base64Decode(std::string_view s);
std::string base64Encode(std::string_view bytes);

// ISO 8601 date-times in UTC with whole seconds: "2026-12-13T07:30:00Z".
std::string iso8601(Timestamp t);
// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an offset (+HH:MM, +HHMM, +HH).
std::optional<Timestamp> parseISO8601(std::string_view s);

// Splits on every occurrence of sep; empty pieces are kept unless dropEmpty.
std::vector<std::string> split(std::string_view s, std::string_view sep, bool dropEmpty = false);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool contains(std::string_view s, std::string_view part);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// A random (version 4) UUID in its standard upper-case hyphenated form
// ("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"), from the system's cryptographic
// random source. Throws std::system_error when that source fails: no
// identifier is ever made from guessable bits.
std::string randomUUID();

// Formats a double the shortest way that reads back as the same value
// ("0.5", "2", "4.685").
std::string formatNumber(double value);

// UTF-8 and the UTF-16 that ICU's functions take. Invalid sequences, and
// lone surrogates on the way back, become U+FFFD. Texts of 2^31 units or more
// are more than ICU takes: they give the empty text.
std::u16string toUTF16(std::string_view utf8);
std::string fromUTF16(std::u16string_view utf16);

// An ICU regular expression, compiled once and safe to use from several threads.
class Regex {
public:
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // Replaces every match, scanning from the start, by the replacement taken
    // literally (no group references).
    std::string replaceAll(std::string_view input, std::string_view replacement) const;
    // Like replaceAll, but "$1" and the like in the template refer to groups.
    std::string replaceAllTemplate(std::string_view input, std::string_view replacementTemplate) const;
    bool find(std::string_view input) const;
    // The groups of the first match (index 0 is the whole match), or none.
    std::optional<std::vector<std::string>> firstMatch(std::string_view input) const;
    // The whole text of every match.
    std::vector<std::string> allMatches(std::string_view input) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Decodes the code point at s[i], advancing i; invalid bytes give U+FFFD.
char32_t nextCodePoint(std::string_view s, size_t& i);
void appendCodePoint(std::string& out, char32_t c);

}  // namespace corvane::text
