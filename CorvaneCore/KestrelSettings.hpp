#pragma once
// What the person set for remote triage, as the settings keep it: the four
// triage questions and the consent (key and accounts). Defined in Kestrel.cpp.

#include <cstddef>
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

}  // namespace corvane::Kestrel
