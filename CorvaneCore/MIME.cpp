// The message as a whole: parse, which reads the sender, recipients, subject,
// date and message ID from the header table and chooses the body's plain text
// by walking the multipart tree; and ParsedMessage's JSON form.

#include <nlohmann/json.hpp>
#include <optional>

#include "MIME.hpp"
#include "MIMEInternal.hpp"
#include "Text.hpp"

namespace corvane {

// The keys must match those fromJson reads; from, to, subject and body are written even when
// empty, because it requires them.
json::Json ParsedMessage::toJson() const {
    json::Json o{{"from", from}, {"to", to}, {"subject", subject}, {"body", body}};
    if (fromAddress) o["fromAddress"] = *fromAddress;
    if (date) o["date"] = json::date(*date);
    if (messageID) o["messageID"] = *messageID;
    return o;
}

ParsedMessage ParsedMessage::fromJson(const json::Json& value) {
    json::requireObject(value, "parsed message");
    ParsedMessage m;
    m.from = json::requireString(value, "from");
    m.fromAddress = json::optionalString(value, "fromAddress");
    m.to = json::requireStringArray(value, "to");
    m.subject = json::requireString(value, "subject");
    m.date = json::optionalDate(value, "date");
    m.messageID = json::optionalString(value, "messageID");
    m.body = json::requireString(value, "body");
    return m;
}

namespace MIME {

namespace {
namespace MIME_cpp {

// Walks the parts depth first and returns the first non-empty text a plain part or nested
// multipart yields. A nested multipart holding only HTML therefore wins over a plain part that
// follows it. A multipart type with no boundary cannot be split, so its body is decoded as one
// text.
std::string textBodyAt(const HeaderTable& headers, std::string_view body, int depth) {
    const std::string* ctValue = lookup(headers, "content-type");
    auto ct = parameters(ctValue ? std::string_view(*ctValue) : std::string_view("text/plain"));
    auto boundary = ct.params.find("boundary");
    if (text::startsWith(ct.type, "multipart/") && boundary != ct.params.end()) {
        // Nesting beyond the cap counts as empty text, so no message can run the
        // walk out of stack.
        if (depth > maxNestingDepth) return {};
        // Holds the first HTML part as a fallback, unstripped until the loop ends because a later
        // part may still supply text. Being set, not being non-empty, is what shuts out later HTML
        // parts.
        std::optional<std::string> html;
        for (auto part : splitMultipart(body, boundary->second)) {
            std::string_view partBody;
            auto partHeaders = splitHeaders(part, partBody);
            const std::string* partCT = lookup(partHeaders, "content-type");
            auto type = parameters(partCT ? std::string_view(*partCT) : std::string_view("text/plain")).type;
            if (text::startsWith(type, "multipart/")) {
                // The nested part's own headers supply its boundary, and an empty result lets the
                // search go on to the next sibling.
                auto nested = textBodyAt(partHeaders, partBody, depth + 1);
                if (!nested.empty()) return nested;
            } else if (type == "text/plain") {
                auto plain = decodedText(partHeaders, partBody);
                if (!plain.empty()) return plain;
            } else if (type == "text/html") {
                if (!html) html = decodedText(partHeaders, partBody);
            }
        }
        return html ? stripOwned(std::move(*html)) : std::string();
    }
    // Outside a multipart, a type other than text/html is returned as decoded text; inside one,
    // such parts are skipped.
    auto decoded = decodedText(headers, body);
    if (ct.type == "text/html") return stripOwned(std::move(decoded));
    return decoded;
}

}  // namespace MIME_cpp
}  // namespace

ParsedMessage parse(std::string_view message) {
    std::string_view body;
    HeaderTable headers = splitHeaders(message, body);
    ParsedMessage m;

    const std::string* from = lookup(headers, "from");
    auto sender = mailbox(from ? *from : std::string_view());
    // A From header with a name but no address also ends up here, and the name is dropped.
    if (!sender.address) {
        m.from = "unknown";
    } else {
        m.from = sender.name.empty() ? *sender.address : sender.name + " <" + *sender.address + ">";
        m.fromAddress = sender.address;
    }

    if (const std::string* to = lookup(headers, "to")) {
        // Commas inside quoted names split too: "Doe, Jane" <address> gives a piece with no
        // address, which is skipped, and a second piece that still yields the address.
        for (auto piece : splitAtCharacter(*to, ',', true)) {
            auto recipient = mailbox(piece);
            if (recipient.address) m.to.push_back(*recipient.address);
        }
    }

    const std::string* subject = lookup(headers, "subject");
    // The placeholder stands in only for a missing header; an empty Subject stays empty.
    m.subject = decodeEncodedWords(subject ? std::string_view(*subject) : std::string_view("(no subject)"));

    if (const std::string* date = lookup(headers, "date")) m.date = parseDate(*date);
    if (const std::string* id = lookup(headers, "message-id")) m.messageID = text::trimBlanks(*id);

    m.body = textBody(headers, body);
    return m;
}

std::string textBody(const HeaderTable& headers, std::string_view body) {
    return MIME_cpp::textBodyAt(headers, body, 0);
}

}  // namespace MIME
}  // namespace corvane
