#pragma once
// Triage verdicts, the facts a decider is told about a message, why a message
// has no verdict, and the receipt of what was sent to Kestrel.

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Clock.hpp"
#include "Json.hpp"

namespace corvane {

// When a verdict was decided: to the millisecond while it is fresh from its
// decider, to the second once the store has written it (it keeps whole
// seconds), so a verdict read back is never later than it was decided.
using DecisionTime = std::chrono::sys_time<std::chrono::milliseconds>;

struct Triage {
    enum class Kind { person, transactional, newsletter, junk };
    enum class Source { kestrel, local, rule };

    static constexpr std::array<Kind, 4> allKinds{Kind::person, Kind::transactional, Kind::newsletter, Kind::junk};

    static constexpr double confidenceFloor = 0.5;
    static constexpr double actionFloor = 0.65;
    static constexpr double immediateUrgency = 1.5;

    Kind kind;
    double needsReply;
    double requiresAction;
    double urgency;
    double confidence;
    Source source;
    std::string model;
    DecisionTime decidedAt;

    // requiresAction defaults to needsReply.
    Triage(Kind kind, double needsReply, double urgency, double confidence, Source source, std::string model,
           DecisionTime decidedAt, std::optional<double> requiresAction = std::nullopt);

    // A rule verdict: confidence 1, source rule, model "rule", decided now.
    static Triage fromRule(Kind kind, double needsReply, double urgency,
                           std::optional<double> requiresAction = std::nullopt, const Clock& clock = *Clock::system());

    // The sort key, highest first.
    double rank() const;
    bool needsAction() const { return requiresAction >= actionFloor; }
    bool isConfident() const { return confidence >= confidenceFloor; }
    std::string verdictPhrase() const;
    // The label (or sourceName when none), ": ", and the phrase.
    std::string verdictText(const std::optional<std::string>& sourceLabel = std::nullopt) const;
    std::string sourceName() const;
    std::string sourceMark() const;

    json::Json toJson() const;
    // Appends what toJson gives as JSON text, without building it (for a
    // file of thousands of verdicts); a number JSON cannot hold as 0.
    void appendJson(std::string& out) const;
    // Throws json::DecodeError.
    static Triage fromJson(const json::Json& value);

    bool operator==(const Triage&) const = default;
};

std::string_view rawValue(Triage::Kind kind);
std::string_view rawValue(Triage::Source source);
std::optional<Triage::Kind> triageKind(std::string_view raw);
std::optional<Triage::Source> triageSource(std::string_view raw);

struct TriageSubject {
    std::string from;
    std::string subject;
    std::string snippet;  // raw; redacted where it is sent or shown
    bool hasListUnsubscribe = false;
    bool isFromKnownContact = false;
    bool isReplyToYou = false;

    bool operator==(const TriageSubject&) const = default;
};

// Why a message has no verdict. Lives only in memory. kestrelUnreachable:
// the message was for Kestrel, which could not be reached in that run.
// notKept: the run could not store decisions (the decision file cannot be
// read), so it asked for none.
class TriageSkipReason {
public:
    enum Value : unsigned char {
        kestrelOff,
        noKey,
        accountNotSelected,
        overLocalBudget,
        noLocalModel,
        failed,
        kestrelUnreachable,
        notKept
    };

    constexpr TriageSkipReason(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    std::string_view rawValue() const;
    // The short explanation shown in a row.
    std::string_view text() const;
    static std::optional<TriageSkipReason> fromRaw(std::string_view raw);
    static const std::array<TriageSkipReason, 8>& allCases();

private:
    Value value_;
};

// The requests recorded as sent to Kestrel (TriageStore::Receipt).
struct TriageReceipt {
    long long sentToday = 0;
    long long sentTotal = 0;
    long long decidedLocally = 0;
    std::set<std::string> accountsSent;
    std::optional<Timestamp> lastSentAt;
    std::string countDescription;
    // Why the decisions could not be read, when they could not: the counts
    // are then those of nothing, and the decisions cannot be kept until the
    // store is cleared.
    std::optional<std::string> problem;
    bool operator==(const TriageReceipt&) const = default;
};

}  // namespace corvane
