#pragma once
// Reading one stored RFC 5322 message: header table, sender and recipients,
// encoded words, dates, transfer encodings, charsets, multipart walking and the
// plain-text body (HTML stripped when there is no plain text).
//
// Nothing here fails: every missing or malformed piece has a fallback result.
// The operations keep no state and may run on any thread at the same time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.hpp"
#include "Json.hpp"

namespace corvane {

struct ParsedMessage {
    std::string from;                        // "Name <address>", the bare address, or "unknown"
    std::optional<std::string> fromAddress;  // as written in the From header
    std::vector<std::string> to;             // addresses of the To header, in order
    std::string subject;                     // decoded; "(no subject)" when missing
    std::optional<Timestamp> date;
    std::optional<std::string> messageID;  // trimmed, angle brackets kept
    std::string body;                      // the chosen plain text

    bool operator==(const ParsedMessage&) const = default;

    // Absent optional fields are omitted.
    json::Json toJson() const;
    // Throws json::DecodeError.
    static ParsedMessage fromJson(const json::Json& value);
};

namespace MIME {

// Header name (lower case) to its unfolded, trimmed value; the last occurrence
// of a name wins.
using HeaderTable = std::map<std::string, std::string, std::less<>>;

struct Headers {
    HeaderTable headers;
    std::string body;  // the bytes after the blank line
};

struct ContentType {
    std::string type;                                         // lower case
    std::map<std::string, std::string, std::less<>> params;  // names lower case, values as written
};

struct Mailbox {
    std::string name;
    std::optional<std::string> address;
};

// Multipart bodies nested deeper than this count as empty text.
inline constexpr int maxNestingDepth = 64;

ParsedMessage parse(std::string_view message);

// Splits a message (or one body part) into its header table and its body.
Headers splitHeaders(std::string_view message);
// The same split without copying the body: body views into message.
HeaderTable splitHeaders(std::string_view message, std::string_view& body);

// HTML to plain text: drops style, script, head and comments, turns line-ending
// tags into line ends, removes the other tags, replaces the common entities and
// tidies blanks.
std::string stripHTML(std::string_view html);

// The pieces below serve parse; they are public so that tests can reach them.

// Reads "EEE, d MMM yyyy HH:mm:ss Z", "d MMM yyyy HH:mm:ss Z" or
// "EEE, d MMM yyyy HH:mm Z" (a trailing comment in parentheses removed first).
std::optional<Timestamp> parseDate(std::string_view text);

// The plain text of a message or part: the first non-empty plain text of a
// multipart, else its first HTML part stripped; a single part decoded.
std::string textBody(const HeaderTable& headers, std::string_view body);

// One leaf part's text: transfer decoding, charset, LF line ends, trimmed.
std::string decodedText(const HeaderTable& headers, std::string_view body);

// The parts between the delimiters "--" + boundary; the preamble and a last part
// without a closing delimiter are dropped. The views point into body.
std::vector<std::string_view> splitMultipart(std::string_view body, std::string_view boundary);

ContentType parameters(std::string_view contentType);

// One address field: display name and address.
Mailbox mailbox(std::string_view field);

// RFC 2047 encoded words ("=?charset?B?...?=" and "=?charset?Q?...?=").
std::string decodeEncodedWords(std::string_view text);

std::string decodeQuotedPrintable(std::string_view text);

// Bytes in a charset (lower-case name) to UTF-8 text: ISO 8859-1 ("iso-8859-1",
// "latin1"), Windows-1252 ("windows-1252", "cp1252"), ASCII; every other name,
// and ASCII-labelled text with 8-bit bytes, is read as UTF-8 with repair.
std::string decode(std::string_view bytes, std::string_view charset);

// Position of the first ASCII character c at or after from that stands as one
// whole user-perceived character (no combining mark after it, no prepended mark
// before it, not the LF of a CR LF pair); npos when there is none.
size_t findCharacter(std::string_view text, char c, size_t from = 0);

}  // namespace MIME
}  // namespace corvane
