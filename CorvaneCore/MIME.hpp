#pragma once
// Reading one stored RFC 5322 message: header table, sender and recipients,
// encoded words, dates, transfer encodings, charsets, multipart walking and the
// plain-text body (HTML stripped when there is no plain text).
//
// Nothing here fails: every missing or malformed piece has a fallback result.
// The operations keep no state and may run on any thread at the same time.
//
// The parser lies in four files by concern: MIME.cpp (the message and its body
// choice), MIMEHeaders.cpp (header fields, addresses, dates, multipart
// structure), MIMEEncodings.cpp (transfer encodings and charsets) and
// HTMLText.cpp (HTML to text). The pieces they share are declared in
// MIMEInternal.hpp, which is for those files and their tests only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Json.hpp"
#include "Timestamp.hpp"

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

// Position of the first ASCII character c at or after from that stands as one
// whole user-perceived character (no combining mark after it, no prepended mark
// before it, not the LF of a CR LF pair); npos when there is none.
size_t findCharacter(std::string_view text, char c, size_t from = 0);

}  // namespace MIME
}  // namespace corvane
