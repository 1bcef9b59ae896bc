#pragma once
// The Kestrel namespace: the four triage questions, the person's consent for
// remote triage and the redaction of snippets before they leave the Mac.

#include <set>
#include <string>
#include <string_view>

#include "Json.hpp"

namespace corvane::Kestrel {

struct Questions {
    std::string kind;
    std::string needsReply;
    std::string urgency;
    std::string actionRequired;

    // The most characters (grapheme clusters) a cleaned question keeps.
    static constexpr size_t maxLength = 500;

    Questions(std::string kind, std::string needsReply, std::string actionRequired, std::string urgency);

    // The built-in questions.
    static const Questions& defaults();

    // Each text trimmed of blanks and line ends, an empty one replaced by the
    // built-in text, and cut to maxLength characters.
    Questions sanitized() const;

    json::Json toJson() const;
    // Throws json::DecodeError when "kind", "needsReply" or "urgency" is not a
    // string; a missing "actionRequired" takes the built-in text.
    static Questions fromJson(const json::Json& value);

    bool operator==(const Questions&) const = default;
};

// The trimmed text cut to maxLength characters, or the fallback when nothing is left.
std::string bounded(std::string_view text, std::string_view fallback);

struct Consent {
    std::string apiKey;  // empty: no key
    std::set<std::string> optedInAccountIDs;

    Consent(std::string apiKey = {}, std::set<std::string> optedInAccountIDs = {});
    bool covers(std::string_view accountID) const;
    bool operator==(const Consent&) const = default;
};

// Replaces addresses, phone-like runs and long numbers by markers, collapses
// white space and cuts the text to 300 characters.
std::string snippet(std::string_view text);

}  // namespace corvane::Kestrel
