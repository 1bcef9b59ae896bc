#pragma once
// Internal to the message parser: the pieces its files share, and the steps of
// parse that its tests check one by one. Not for other components, which use
// MIME.hpp: these pieces change whenever the parser does.
//
// Like the rest of the parser, nothing here fails and nothing keeps state.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MIME.hpp"

namespace corvane::MIME {

// "Not found", as the searches of std::string_view answer it.
inline constexpr size_t npos = std::string_view::npos;

struct ContentType {
    std::string type;                                        // lower case
    std::map<std::string, std::string, std::less<>> params;  // names lower case, values as written
};

struct Mailbox {
    std::string name;
    std::optional<std::string> address;
};

// ---- header fields (MIMEHeaders.cpp) -----------------------------------------

// Reads "EEE, d MMM yyyy HH:mm:ss Z", "d MMM yyyy HH:mm:ss Z" or
// "EEE, d MMM yyyy HH:mm Z" (a trailing comment in parentheses removed first).
std::optional<Timestamp> parseDate(std::string_view text);
// The two readers parseDate tries in turn, each on the whole text (no comment
// removed): the common form read by hand, nullopt for anything else; and
// ICU's date formats, which read every form.
std::optional<Timestamp> parseCommonFormDate(std::string_view text);
std::optional<Timestamp> parseDateWithICU(std::string_view text);

// A Content-Type value: its type and its parameters.
ContentType parameters(std::string_view contentType);

// One address field: display name and address.
Mailbox mailbox(std::string_view field);

// RFC 2047 encoded words ("=?charset?B?...?=" and "=?charset?Q?...?=").
std::string decodeEncodedWords(std::string_view text);

// The parts between the delimiters "--" + boundary; the preamble and a last part
// without a closing delimiter are dropped. The views point into body.
std::vector<std::string_view> splitMultipart(std::string_view body, std::string_view boundary);

// The pieces of s between the ASCII characters c that stand as whole characters
// (see findCharacter), empty pieces dropped when dropEmpty is set. The views
// point into s.
std::vector<std::string_view> splitAtCharacter(std::string_view s, char c, bool dropEmpty);

// A header's value, or null when the table has no such header.
inline const std::string* lookup(const HeaderTable& headers, std::string_view name) {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

// ---- the body's text (MIME.cpp) -----------------------------------------------

// The plain text of a message or part: the first non-empty plain text of a
// multipart, else its first HTML part stripped; a single part decoded.
std::string textBody(const HeaderTable& headers, std::string_view body);

// ---- transfer encodings and charsets (MIMEEncodings.cpp) ----------------------

// One leaf part's text: transfer decoding, charset, LF line ends, trimmed.
std::string decodedText(const HeaderTable& headers, std::string_view body);

// Quoted-printable to bytes: "=" and two hex digits become their byte, soft line
// breaks ("=" at a line's end) go, any other "=" stays as it is.
std::string decodeQuotedPrintable(std::string_view text);

// Bytes in a charset (lower-case name) to UTF-8 text: ISO 8859-1 ("iso-8859-1",
// "latin1"), Windows-1252 ("windows-1252", "cp1252"), ASCII; every other name,
// and ASCII-labelled text with 8-bit bytes, is read as UTF-8 with repair.
std::string decode(std::string_view bytes, std::string_view charset);
// The same, reusing the bytes' buffer where it can.
std::string decodeOwned(std::string bytes, std::string_view charset);

// UTF-8 with repair, keeping the bytes' own buffer when they are valid.
std::string repairOwned(std::string bytes);

// Every CR LF becomes LF; a lone CR stays.
void crlfToLFInPlace(std::string& s);

// Trims blanks and line ends at both ends of valid UTF-8 without copying.
void trimInPlace(std::string& s);

// ---- HTML to text (HTMLText.cpp) ---------------------------------------------

// stripHTML on a text it may rewrite in place.
std::string stripOwned(std::string html);

}  // namespace corvane::MIME
