#pragma once
// Rows that most of the system passes around: one message of a waiting list or
// of the triage inbox, and a waiting row with the facts its verdict is asked on.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Json.hpp"
#include "Timestamp.hpp"
#include "Triage.hpp"

namespace corvane {

struct ThreadItem {
    int64_t messageID = 0;  // the message's ROWID in the Envelope Index
    std::string accountID;
    std::string subject;
    std::string counterpart;
    Timestamp date{};
    int64_t daysWaiting = 0;
    std::optional<Triage> triage;
    std::optional<TriageSkipReason> triageSkip;
    std::optional<std::string> redactedSnippet;

    bool operator==(const ThreadItem&) const = default;

    // The seven keys; triageSkip and redactedSnippet are never written.
    json::Json toJson() const;
    // Throws json::DecodeError.
    static ThreadItem fromJson(const json::Json& value);
};

struct WaitingRow {
    ThreadItem item;
    TriageSubject subject;
    std::optional<std::string> messageIDHeader;

    bool operator==(const WaitingRow&) const = default;
};

// Progress of a ranking run: (reported so far, total, the item just decided or
// none). Triager::Progress.
using RankProgress = std::function<void(int reported, int total, const ThreadItem* item)>;

}  // namespace corvane
