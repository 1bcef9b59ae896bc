#pragma once
// The one-glance summary of the person's mail: what waits on them, what waits on
// others, and how many bulk senders write to them.

#include <cstdint>
#include <vector>

#include "Json.hpp"
#include "MailRecords.hpp"
#include "Timestamp.hpp"

namespace corvane {

struct Digest {
    std::vector<ThreadItem> waitingOnYou;   // ranked
    std::vector<ThreadItem> waitingOnThem;  // newest first
    int64_t bulkSenderCount = 0;            // rows of visible accounts (sender and account)
    Timestamp generatedAt{};                // when the digest was finished

    bool operator==(const Digest&) const = default;

    // Exactly the four keys; the lists as ThreadItem writes itself.
    json::Json toJson() const;
    // All four keys are required. Throws json::DecodeError.
    static Digest fromJson(const json::Json& value);
};

}  // namespace corvane
