#pragma once
// Reduces a message's List-Unsubscribe header to one opt-out target: an address
// to write to (preferred), a web link to open, or nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct UnsubscribeTarget {
    enum class Kind { mailto, https, none };

    Kind kind = Kind::none;
    std::string address;                 // mailto only
    std::optional<std::string> subject;  // mailto only
    std::string url;                     // https only; also carries plain "http://" links

    static UnsubscribeTarget mailto(std::string address, std::optional<std::string> subject = std::nullopt);
    static UnsubscribeTarget https(std::string url);
    static UnsubscribeTarget none() { return {}; }

    bool operator==(const UnsubscribeTarget&) const = default;
};

namespace Unsubscribe {

// Whether a link that begins with "http://" or "https://" (in any case) is
// one to offer: its authority has a host (a name, percent-escapes allowed but
// no character a name cannot hold, or a bracketed IPv6 address with an
// optional zone) and a port of at most 65535 when one is given, it is reached
// with one to three slashes, and nothing in it is a space or a control
// character. Everything up to the first "@" of the authority is the user's and
// may hold anything else; the path, query and fragment too. Anything after a
// NUL is not read. Other schemes are never offered.
bool isWebLink(const std::string& link);

// Reads a List-Unsubscribe value (unfolded and trimmed, as the header table
// holds it). Never fails.
UnsubscribeTarget parse(std::string_view header);

// The target that one message's bytes offer: its List-Unsubscribe header read
// with parse; none when there are no bytes or no such header.
UnsubscribeTarget target(std::optional<std::string_view> message);

// Fetches the bytes of one message of one account from the store: none when the
// message is in another account's mailbox or no readable file holds it. May
// throw the store's own error, which passes on unchanged.
using MessageReader = std::function<std::optional<std::string>(const std::string& accountID, int64_t messageID)>;

// The whole lookup for one message of one account.
UnsubscribeTarget target(const std::string& accountID, int64_t messageID, const MessageReader& read);

// The entries written in angle brackets, each trimmed of blanks.
std::vector<std::string> angleBracketEntries(std::string_view header);

// Whether the text is one plain e-mail address.
bool isSingleAddress(std::string_view text);

}  // namespace Unsubscribe
}  // namespace corvane
