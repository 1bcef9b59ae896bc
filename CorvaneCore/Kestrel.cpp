#include "Kestrel.hpp"

#include "Text.hpp"

namespace corvane::Kestrel {

Questions::Questions(std::string kind, std::string needsReply, std::string actionRequired, std::string urgency)
    : kind(std::move(kind)),
      needsReply(std::move(needsReply)),
      urgency(std::move(urgency)),
      actionRequired(std::move(actionRequired)) {}

const Questions& Questions::defaults() {
    static const Questions builtIn(
        "Classify this email for someone clearing their inbox.",
        "Does this message want a reply written by the person who received it?",
        "Does the recipient need to take a concrete action, such as replying, paying, approving, signing, or fixing "
        "something? An informational receipt or market notification alone requires no action.",
        "How soon does this need attention?");
    return builtIn;
}

std::string bounded(std::string_view text, std::string_view fallback) {
    auto trimmed = text::trimBlanksAndLineEnds(text);
    if (trimmed.empty()) return std::string(fallback);
    return text::prefixCharacters(trimmed, Questions::maxLength);
}

Questions Questions::sanitized() const {
    const auto& d = defaults();
    return Questions(bounded(kind, d.kind), bounded(needsReply, d.needsReply), bounded(actionRequired, d.actionRequired),
                     bounded(urgency, d.urgency));
}

json::Json Questions::toJson() const {
    return json::Json{{"kind", kind}, {"needsReply", needsReply}, {"urgency", urgency}, {"actionRequired", actionRequired}};
}

Questions Questions::fromJson(const json::Json& value) {
    json::requireObject(value, "triageQuestions");
    auto action = json::optionalString(value, "actionRequired");
    return Questions(json::requireString(value, "kind"), json::requireString(value, "needsReply"),
                     action ? *action : defaults().actionRequired, json::requireString(value, "urgency"));
}

Consent::Consent(std::string apiKey, std::set<std::string> optedInAccountIDs)
    : apiKey(std::move(apiKey)), optedInAccountIDs(std::move(optedInAccountIDs)) {}

bool Consent::covers(std::string_view accountID) const {
    return !apiKey.empty() && optedInAccountIDs.count(std::string(accountID)) > 0;
}

std::string snippet(std::string_view input) {
    static const text::Regex email("[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}");
    static const text::Regex phone("\\+?\\d[\\d\\s().-]{7,}\\d");
    static const text::Regex number("\\d{6,}");
    static const text::Regex space("\\s+");
    auto s = email.replaceAll(text::repairUTF8(input), "[email]");
    s = phone.replaceAll(s, "[phone]");
    s = number.replaceAll(s, "[number]");
    s = space.replaceAll(s, " ");
    s = text::trimBlanksAndLineEnds(s);
    return text::prefixCharacters(s, 300);
}

}  // namespace corvane::Kestrel
