#include "Unsubscribe.hpp"

#include <curl/curl.h>
#include <unicode/uchar.h>

#include <memory>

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

UnsubscribeTarget UnsubscribeTarget::https(std::string url) {
    UnsubscribeTarget t;
    t.kind = Kind::https;
    t.url = std::move(url);
    return t;
}

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr size_t maxAddressCharacters = 320;

bool isURL(const std::string& text) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (!url) return false;
    return curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text::lowercasedASCII(text.substr(0, prefix.size())) == prefix;
}

std::optional<std::string> subjectOf(std::string_view query) {
    std::optional<std::string> subject;
    for (const auto& piece : text::split(query, "&", true)) {
        std::string_view p(piece);
        while (!p.empty() && p.front() == '=') p.remove_prefix(1);
        size_t eq = p.find('=');
        if (eq == npos) continue;
        auto name = p.substr(0, eq);
        auto value = p.substr(eq + 1);
        if (name.empty() || value.empty()) continue;
        if (text::lowercased(name) != "subject") continue;
        subject = text::percentDecode(value).value_or(std::string(value));
    }
    return subject;
}

}  // namespace

namespace Unsubscribe {

std::vector<std::string> angleBracketEntries(std::string_view header) {
    std::vector<std::string> entries;
    size_t from = 0;
    while (true) {
        size_t open = MIME::findCharacter(header, '<', from);
        if (open == npos || open + 1 >= header.size()) break;
        size_t close = MIME::findCharacter(header, '>', open + 1);
        if (close == npos) break;
        entries.push_back(text::trimBlanks(header.substr(open + 1, close - open - 1)));
        from = close + 1;
    }
    return entries;
}

bool isSingleAddress(std::string_view text) {
    if (text.empty()) return false;
    if (text.size() > maxAddressCharacters && text::characterCount(text) > maxAddressCharacters) return false;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = text::nextCodePoint(text, i);
        switch (c) {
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
        auto type = u_charType(static_cast<UChar32>(c));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
    }
    size_t at = MIME::findCharacter(text, '@');
    if (at == npos || at == 0) return false;
    auto domain = text.substr(at + 1);
    if (MIME::findCharacter(domain, '@') != npos) return false;
    return MIME::findCharacter(domain, '.') != npos;
}

UnsubscribeTarget parse(std::string_view header) {
    std::optional<UnsubscribeTarget> mail;
    std::optional<UnsubscribeTarget> web;
    for (const auto& entry : angleBracketEntries(header)) {
        std::string_view e(entry);
        if (hasPrefixIgnoringCase(e, "mailto:")) {
            if (mail) continue;
            auto rest = e.substr(7);
            size_t question = MIME::findCharacter(rest, '?');
            auto address = text::trimBlanks(rest.substr(0, question));
            if (!isSingleAddress(address)) continue;
            std::optional<std::string> subject;
            if (question != npos) subject = subjectOf(rest.substr(question + 1));
            mail = UnsubscribeTarget::mailto(std::move(address), std::move(subject));
        } else if (hasPrefixIgnoringCase(e, "http://") || hasPrefixIgnoringCase(e, "https://")) {
            if (web) continue;
            if (isURL(entry)) web = UnsubscribeTarget::https(entry);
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
    auto it = headers.find("list-unsubscribe");
    if (it == headers.end()) return UnsubscribeTarget::none();
    return parse(it->second);
}

UnsubscribeTarget target(const std::string& accountID, int64_t messageID, const MessageReader& read) {
    auto bytes = read(accountID, messageID);
    if (!bytes) return UnsubscribeTarget::none();
    return target(std::optional<std::string_view>(*bytes));
}

}  // namespace Unsubscribe
}  // namespace corvane
