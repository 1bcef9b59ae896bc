/*
 * Turns a triage verdict on a message into a sort rank, display phrases and JSON, and reads the
 * JSON back. The constructor fills in a missing action score, and both fromRule and fromJson go
 * through it, so rank, the phrases and the writers work on complete values. Stored names come from
 * the rawValue functions, and the lookups search by those same names, so writing and reading share
 * one spelling. Skip reasons follow the same pattern, with a separate wording for display.
 */
#include "Triage.hpp"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "Text.hpp"

namespace corvane {

// Without a requiresAction value the reply score stands in for it: needsReply 0.7 and no action
// score give requiresAction 0.7. In the initializers the names in parentheses are the parameters,
// not the members. Scores are stored as given; rank does its own clamping.
Triage::Triage(Kind kind, double needsReply, double urgency, double confidence, Source source, std::string model,
               DecisionTime decidedAt, std::optional<double> requiresAction)
    : kind(kind),
      needsReply(needsReply),
      requiresAction(requiresAction.value_or(needsReply)),
      urgency(urgency),
      confidence(confidence),
      source(source),
      model(std::move(model)),
      decidedAt(decidedAt) {}

// A rule's verdict carries full confidence, and "rule" in place of a model name. The time comes
// from the clock passed in, so the caller controls it.
Triage Triage::fromRule(Kind kind, double needsReply, double urgency, std::optional<double> requiresAction,
                        const Clock& clock) {
    return Triage(kind, needsReply, urgency, 1, Source::rule, "rule", clock.nowSeconds(), requiresAction);
}

// Larger ranks mean more pressing. The bands don't overlap: junk is -1, verdicts without action
// lie between 0 and 0.6, and those needing action start at 2.
double Triage::rank() const {
    if (kind == Kind::junk) return -1;
    double base = kind == Kind::person ? 0.5 : kind == Kind::transactional ? 0.2 : 0;
    // Clamping keeps the bands apart: an unclamped needsReply of 30 would add 3 and lift a plain
    // message above ones that need action.
    double r = std::clamp(needsReply, 0.0, 1.0);
    if (needsAction()) {
        double u = std::clamp(urgency, 0.0, 2.0);
        // The extra 1 puts immediate verdicts above all other action verdicts, since reply score
        // and kind together add at most 0.105.
        double step = urgency >= immediateUrgency ? 1 : 0;
        // Urgency leads, then the reply score, with kind as a slight nudge. A person's message
        // with needsReply 0.8 and urgency 1, if that is below immediateUrgency, gets 2 + 1 + 0 +
        // 0.08 + 0.005 = 3.085.
        return (2 + u) + step + 0.1 * r + 0.01 * base;
    }
    return base + 0.1 * r;
}

// Tests junk first and then action, as rank does, so the wording agrees with the sort order. Kind
// is named only when no action is needed.
std::string Triage::verdictPhrase() const {
    if (kind == Kind::junk) return "suspected spam";
    if (needsAction()) {
        // Both limits are exclusive below: 0.74 reads "whenever", while exactly immediateUrgency
        // already falls through to "today", matching the step in rank.
        const char* word = urgency < 0.75 ? "whenever" : urgency < immediateUrgency ? "this week" : "today";
        return std::string("needs action, ") + word;
    }
    switch (kind) {
        case Kind::person:
            return "from a person";
        case Kind::transactional:
            return "an update";
        default:
            return "bulk mail";
    }
}

// A given label replaces the source name even when it is empty. Without one, a rule's verdict on a
// person's message reads "Rule: from a person".
std::string Triage::verdictText(const std::optional<std::string>& sourceLabel) const {
    return (sourceLabel ? *sourceLabel : sourceName()) + ": " + verdictPhrase();
}

std::string Triage::sourceName() const {
    switch (source) {
        case Source::kestrel:
            return "Kestrel";
        case Source::local:
            return "On device";
        case Source::rule:
            return "Rule";
    }
    return "Rule";
}

// Differs from sourceName only for local verdicts.
std::string Triage::sourceMark() const {
    switch (source) {
        case Source::kestrel:
            return "Kestrel";
        case Source::local:
            return "Mac";
        case Source::rule:
            return "Rule";
    }
    return "Rule";
}

// These names are written to JSON and matched by triageKind, so renaming one makes verdicts
// already stored under it unreadable.
std::string_view rawValue(Triage::Kind kind) {
    switch (kind) {
        case Triage::Kind::person:
            return "person";
        case Triage::Kind::transactional:
            return "transactional";
        case Triage::Kind::newsletter:
            return "newsletter";
        case Triage::Kind::junk:
            return "junk";
    }
    return "junk";
}

std::string_view rawValue(Triage::Source source) {
    switch (source) {
        case Triage::Source::kestrel:
            return "kestrel";
        case Triage::Source::local:
            return "local";
        case Triage::Source::rule:
            return "rule";
    }
    return "rule";
}

// The match is exact, so "Junk" finds nothing. A new kind must also be in allKinds to be found
// here.
std::optional<Triage::Kind> triageKind(std::string_view raw) {
    for (auto k : Triage::allKinds)
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

std::optional<Triage::Source> triageSource(std::string_view raw) {
    // The sources are listed by hand: one missing here would still be written by toJson but
    // refused by fromJson.
    for (auto s : {Triage::Source::kestrel, Triage::Source::local, Triage::Source::rule})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

json::Json Triage::toJson() const {
    // The file keeps whole seconds, rounded down: never later than decided.
    const Timestamp decided = std::chrono::floor<std::chrono::seconds>(decidedAt);
    return json::Json{{"kind", rawValue(kind)}, {"needsReply", needsReply},        {"requiresAction", requiresAction},
                      {"urgency", urgency},     {"confidence", confidence},        {"source", rawValue(source)},
                      {"model", model},         {"decidedAt", json::date(decided)}};
}

// Writes the same eight fields as toJson straight into the caller's string, after whatever it
// already holds, with keys in alphabetical order. A field added to one writer belongs in the other
// too.
void Triage::appendJson(std::string& out) const {
    const Timestamp decided = std::chrono::floor<std::chrono::seconds>(decidedAt);
    out += "{\"confidence\":";
    json::appendNumber(out, confidence);
    out += ",\"decidedAt\":";
    json::appendQuoted(out, text::iso8601(decided));
    out += ",\"kind\":";
    json::appendQuoted(out, rawValue(kind));
    out += ",\"model\":";
    json::appendQuoted(out, model);
    out += ",\"needsReply\":";
    json::appendNumber(out, needsReply);
    out += ",\"requiresAction\":";
    json::appendNumber(out, requiresAction);
    out += ",\"source\":";
    json::appendQuoted(out, rawValue(source));
    out += ",\"urgency\":";
    json::appendNumber(out, urgency);
    out += '}';
}

// An unknown kind or source throws DecodeError instead of falling back to a default.
Triage Triage::fromJson(const json::Json& value) {
    json::requireObject(value, "verdict");
    auto kind = triageKind(json::requireString(value, "kind"));
    if (!kind) throw json::DecodeError("unknown verdict kind");
    auto source = triageSource(json::requireString(value, "source"));
    if (!source) throw json::DecodeError("unknown verdict source");
    double needsReply = json::requireDouble(value, "needsReply");
    double urgency = json::requireDouble(value, "urgency");
    double confidence = json::requireDouble(value, "confidence");
    auto model = json::requireString(value, "model");
    auto decidedAt = json::requireDate(value, "decidedAt");
    // May be absent; the constructor then uses needsReply.
    auto requiresAction = json::optionalDouble(value, "requiresAction");
    return Triage(*kind, needsReply, urgency, confidence, *source, std::move(model), decidedAt, requiresAction);
}

// The stable name that fromRaw reads back; text gives the wording for people, which can change
// without affecting that lookup.
std::string_view TriageSkipReason::rawValue() const {
    switch (value_) {
        case kestrelOff:
            return "kestrelOff";
        case noKey:
            return "noKey";
        case accountNotSelected:
            return "accountNotSelected";
        case overLocalBudget:
            return "overLocalBudget";
        case noLocalModel:
            return "noLocalModel";
        case failed:
            return "failed";
        case kestrelUnreachable:
            return "kestrelUnreachable";
        case notKept:
            return "notKept";
    }
    return "failed";
}

std::string_view TriageSkipReason::text() const {
    switch (value_) {
        case kestrelOff:
            return "Kestrel is off";
        case noKey:
            return "no Brightmoor key";
        case accountNotSelected:
            return "account not ticked for Kestrel";
        case overLocalBudget:
            return "over the on-device budget, run again";
        case noLocalModel:
            return "no on-device model running";
        case failed:
            return "the attempt did not come back";
        case kestrelUnreachable:
            return "Kestrel could not be reached";
        case notKept:
            return "the decisions cannot be kept";
    }
    return "the attempt did not come back";
}

const std::array<TriageSkipReason, 8>& TriageSkipReason::allCases() {
    // Built once, on the first call, and shared by reference afterwards. A new reason needs an
    // entry here and a larger array size, or fromRaw won't find it.
    static const std::array<TriageSkipReason, 8> all{kestrelOff,   noKey,  accountNotSelected, overLocalBudget,
                                                     noLocalModel, failed, kestrelUnreachable, notKept};
    return all;
}

std::optional<TriageSkipReason> TriageSkipReason::fromRaw(std::string_view raw) {
    for (auto r : allCases())
        if (r.rawValue() == raw) return r;
    return std::nullopt;
}

}  // namespace corvane
