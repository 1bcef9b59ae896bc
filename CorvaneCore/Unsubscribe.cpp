/*
 * Turns a message's List-Unsubscribe header into a single target: a mail address, a web link or
 * none. The target functions obtain the raw message and pick out the header, then parse goes
 * through its bracketed entries in order. It keeps the first acceptable entry of each kind, and
 * mail wins over web wherever it is placed. An entry that fails its check is skipped, so a later
 * one of the same kind can still be taken. No state is kept between calls, and the target owns
 * copies of its strings.
 */
#include "Unsubscribe.hpp"

#include <arpa/inet.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>

#include "MIME.hpp"
#include "Text.hpp"

namespace corvane {

UnsubscribeTarget UnsubscribeTarget::mailto(std::string address, std::optional<std::string> subject) {
    UnsubscribeTarget t;
    t.kind = Kind::mailto;
    t.address = std::move(address);
    t.subject = std::move(subject);
    return t;
}

// Covers plain http links too: parse hands both schemes to this function.
UnsubscribeTarget UnsubscribeTarget::https(std::string url) {
    UnsubscribeTarget t;
    t.kind = Kind::https;
    t.url = std::move(url);
    return t;
}

namespace {
namespace Unsubscribe_cpp {

constexpr size_t npos = std::string_view::npos;
constexpr size_t maxAddressCharacters = 320;

// Only the text is lowercased, so the prefix must be passed in lower case.
bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text::lowercasedASCII(text.substr(0, prefix.size())) == prefix;
}

// Takes the subject from the query of a mailto link: "body=x&Subject=Stop%20it" gives "Stop it".
// If several pieces carry a subject, the last with a value wins.
std::optional<std::string> subjectOf(std::string_view query) {
    std::optional<std::string> subject;
    for (const auto& piece : text::split(query, "&", true)) {
        std::string_view p(piece);
        while (!p.empty() && p.front() == '=') p.remove_prefix(1);
        // Leading equals signs are gone by now, so "=subject=Stop" still counts. Only the first
        // remaining one splits the piece: "subject=a=b" gives "a=b".
        size_t eq = p.find('=');
        if (eq == npos) continue;
        auto name = p.substr(0, eq);
        auto value = p.substr(eq + 1);
        if (name.empty() || value.empty()) continue;
        if (text::lowercased(name) != "subject") continue;
        // A value that cannot be decoded is kept as written.
        subject = text::percentDecode(value).value_or(std::string(value));
    }
    return subject;
}

}  // namespace Unsubscribe_cpp
}  // namespace

namespace Unsubscribe {

// Whatever is outside the brackets is ignored, commas included: "<a>, <b>" gives "a" and "b". An
// entry runs to the first closing bracket, so "<a<b>" gives "a<b", and one without a closing
// bracket is dropped along with the rest.
std::vector<std::string> angleBracketEntries(std::string_view header) {
    std::vector<std::string> entries;
    size_t from = 0;
    while (true) {
        size_t open = MIME::findCharacter(header, '<', from);
        if (open == corvane::Unsubscribe_cpp::npos || open + 1 >= header.size()) break;
        size_t close = MIME::findCharacter(header, '>', open + 1);
        if (close == corvane::Unsubscribe_cpp::npos) break;
        entries.push_back(text::trimBlanks(header.substr(open + 1, close - open - 1)));
        from = close + 1;
    }
    return entries;
}

bool isSingleAddress(std::string_view text) {
    if (text.empty()) return false;
    // Text has no more characters than bytes, so the costlier count is needed only when the bytes
    // exceed the limit: 400 bytes of two-byte letters are 200 characters and pass.
    if (text.size() > corvane::Unsubscribe_cpp::maxAddressCharacters &&
        text::characterCount(text) > corvane::Unsubscribe_cpp::maxAddressCharacters)
        return false;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = text::nextCodePoint(text, i);
        switch (c) {
            // Separators, quotes and blanks are refused so that one entry cannot name several
            // recipients or carry a display name.
            case U',':
            case U';':
            case U'<':
            case U'>':
            case U'"':
            case U'\\':
            case U' ':
            case U'\t':
            case U'\r':
            case U'\n':
                return false;
            default:
                break;
        }
        // Catches characters that do not show, such as the zero-width space U+200B. This goes
        // through ICU, so it throws if that library cannot be loaded.
        auto type = u_charType(static_cast<UChar32>(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
    }
    // Exactly one "@" is required, with something before it and a dot somewhere after it.
    size_t at = MIME::findCharacter(text, '@');
    if (at == corvane::Unsubscribe_cpp::npos || at == 0) return false;
    auto domain = text.substr(at + 1);
    if (MIME::findCharacter(domain, '@') != corvane::Unsubscribe_cpp::npos) return false;
    return MIME::findCharacter(domain, '.') != corvane::Unsubscribe_cpp::npos;
}

namespace {
namespace Unsubscribe_cpp {

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isASCIIHexDigit(char c) { return isASCIIDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character must be a hex digit. Setting bit 0x20 lowercases a letter: "B" becomes "b", then 1
// + 10 gives 11.
int hexValue(char c) {
    if (isASCIIDigit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// A bracketed IPv6 host, "[::1]" or "[fe80::1%25eth0]": an address with an
// optional zone of 1 to 15 characters after "%" (or "%25").
bool isIPv6Host(std::string_view host) {
    // The caller passes the host with both brackets, which the next step cuts off unchecked. The
    // shortest address is "::", so four characters are the least.
    if (host.size() < 4) return false;
    std::string_view inner = host.substr(1, host.size() - 2);
    const size_t span = std::min(inner.find_first_not_of("0123456789abcdefABCDEF:."), inner.size());
    if (span != inner.size()) {
        if (inner[span] != '%') return false;
        std::string_view zone = inner.substr(span + 1);
        // "25" is dropped only when more follows: "%25eth0" leaves the zone "eth0", while "%25"
        // alone means a zone named "25".
        if (zone.size() > 2 && zone.substr(0, 2) == "25") zone.remove_prefix(2);
        if (zone.empty() || zone.size() > 15) return false;
    }
    const std::string address(inner.substr(0, span));
    unsigned char bytes[16];
    return ::inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// A host name, with its percent-escapes decoded: none of the characters that
// cannot be in one, and no control character.
bool isHostName(std::string_view host) {
    std::string decoded;
    for (size_t i = 0; i < host.size(); ++i) {
        // An incomplete escape falls to the other branch and is kept literally, percent sign
        // included.
        if (host[i] == '%' && i + 2 < host.size() && isASCIIHexDigit(host[i + 1]) && isASCIIHexDigit(host[i + 2])) {
            const char c = char(hexValue(host[i + 1]) * 16 + hexValue(host[i + 2]));
            if (static_cast<unsigned char>(c) < 0x20) return false;
            decoded += c;
            i += 2;
        } else {
            decoded += host[i];
        }
    }
    if (decoded.empty()) return false;
    // Checked after decoding, so an escape cannot hide a character: "%2F" is 2 * 16 + 15 = 47, a
    // slash, and is refused.
    return decoded.find_first_of(std::string_view(" \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()")) ==
           corvane::Unsubscribe_cpp::npos;
}

}  // namespace Unsubscribe_cpp
}  // namespace

// Works from left to right: scheme, slashes, user, port, then host. Beyond the authority only
// blanks and control characters are looked for, so the path and query are otherwise not checked.
bool isWebLink(const std::string& link) {
    // The link ends at a NUL, as a C string does.
    const std::string_view text(link.c_str());
    if (text.size() > 8000000) return false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 0x01 && byte < 0x20) || byte == 0x7f || byte == ' ') return false;
    }
    const size_t colon = text.find(':');
    if (colon == corvane::Unsubscribe_cpp::npos) return false;
    const std::string scheme = text::lowercasedASCII(text.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    // One to three slashes, then the authority up to the path, query or fragment.
    size_t at = colon + 1;
    size_t slashes = 0;
    // Counting goes on to four so that too many slashes can be told from the three still allowed.
    while (at < text.size() && text[at] == '/' && slashes < 4) {
        ++at;
        ++slashes;
    }
    if (slashes < 1 || slashes > 3) return false;
    // Without a path, query or fragment the search gives npos, and substr cuts the oversized
    // length down to the end of the text.
    std::string_view authority = text.substr(at, text.find_first_of("/?#", at) - at);
    if (authority.empty()) return false;
    // Whatever comes before the first "@" is the user's.
    if (const size_t user = authority.find('@'); user != corvane::Unsubscribe_cpp::npos)
        authority.remove_prefix(user + 1);
    std::string_view host = authority;
    size_t portColon = corvane::Unsubscribe_cpp::npos;
    // Brackets are handled first because an IPv6 address has colons of its own; only a colon right
    // after the closing bracket starts a port.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == corvane::Unsubscribe_cpp::npos) return false;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return false;
            portColon = close + 1;
        }
    } else {
        portColon = host.find(':');
    }
    if (portColon != corvane::Unsubscribe_cpp::npos) {
        const std::string_view port = host.substr(portColon + 1);
        host = host.substr(0, portColon);
        // An empty port is the scheme's own; otherwise decimal, at most 65535.
        if (!port.empty()) {
            if (port.find_first_not_of("0123456789") != corvane::Unsubscribe_cpp::npos) return false;
            // Leading zeros do not count, so "00080" has two digits. At most five digits keep
            // strtol within range, and "65536" then fails the comparison.
            const size_t digits = port.find_first_not_of('0') == corvane::Unsubscribe_cpp::npos
                                      ? 0
                                      : port.size() - port.find_first_not_of('0');
            if (digits > 5 || std::strtol(std::string(port).c_str(), nullptr, 10) > 0xffff) return false;
        }
    }
    if (host.empty()) return false;
    if (host.front() == '[') return Unsubscribe_cpp::isIPv6Host(host);
    return Unsubscribe_cpp::isHostName(host);
}

UnsubscribeTarget parse(std::string_view header) {
    std::optional<UnsubscribeTarget> mail;
    std::optional<UnsubscribeTarget> web;
    for (const auto& entry : angleBracketEntries(header)) {
        std::string_view e(entry);
        if (corvane::Unsubscribe_cpp::hasPrefixIgnoringCase(e, "mailto:")) {
            // Set only by an entry that passed its check, so a bad address does not block a good
            // one after it.
            if (mail) continue;
            auto rest = e.substr(7);
            size_t question = MIME::findCharacter(rest, '?');
            // Without a question mark the length is npos, and the whole rest is taken as the
            // address.
            auto address = text::trimBlanks(rest.substr(0, question));
            if (!isSingleAddress(address)) continue;
            std::optional<std::string> subject;
            if (question != corvane::Unsubscribe_cpp::npos)
                subject = corvane::Unsubscribe_cpp::subjectOf(rest.substr(question + 1));
            mail = UnsubscribeTarget::mailto(std::move(address), std::move(subject));
        } else if (corvane::Unsubscribe_cpp::hasPrefixIgnoringCase(e, "http://") ||
                   corvane::Unsubscribe_cpp::hasPrefixIgnoringCase(e, "https://")) {
            if (web) continue;
            if (isWebLink(entry)) web = UnsubscribeTarget::https(entry);
        }
    }
    if (mail) return *mail;
    if (web) return *web;
    return UnsubscribeTarget::none();
}

UnsubscribeTarget target(std::optional<std::string_view> message) {
    if (!message) return UnsubscribeTarget::none();
    std::string_view body;
    auto headers = MIME::splitHeaders(*message, body);
    // Looked up in lower case, so this relies on splitHeaders storing the names that way.
    auto it = headers.find("list-unsubscribe");
    if (it == headers.end()) return UnsubscribeTarget::none();
    return parse(it->second);
}

UnsubscribeTarget target(const std::string& accountID, int64_t messageID, const MessageReader& read) {
    auto bytes = read(accountID, messageID);
    if (!bytes) return UnsubscribeTarget::none();
    // The view points into bytes, which lives until the call returns. The explicit optional
    // selects the overload above, and a message that could not be read ends the same way as one
    // without the header.
    return target(std::optional<std::string_view>(*bytes));
}

}  // namespace Unsubscribe
}  // namespace corvane
