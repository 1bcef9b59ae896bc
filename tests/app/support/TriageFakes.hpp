#pragma once
// Messages, verdicts and a scripted triage source for the Triage Inbox
// window's tests.
//
//   auto source = std::make_shared<ScriptedSource>();
//   source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) {
//       progress(0, 2, nullptr);
//       auto a = message(1, verdict(Triage::Kind::person));
//       progress(1, 2, &a);
//       return std::vector<ThreadItem>{a};
//   };
//   TriageInboxModel model(source, scheduler, clock);
//   model.scan(50);
//   scheduler->runUntilIdle();   // the body runs here, on the test's thread

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "CancelToken.hpp"
#include "MailRecords.hpp"
#include "Timestamp.hpp"
#include "Triage.hpp"
#include "TriageInbox/TriageInboxModel.hpp"

namespace corvane::app::test {

// The start of time in these tests: a whole second, as stored verdicts carry.
inline constexpr int64_t triageEpoch = 1'800'000'000;

inline constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

inline Timestamp at(int64_t secondsAfterEpoch) {
    return Timestamp(std::chrono::seconds(triageEpoch + secondsAfterEpoch));
}

struct VerdictFields {
    Triage::Kind kind = Triage::Kind::person;
    double needsReply = 0.2;
    double requiresAction = 0.2;
    double urgency = 0;
    double confidence = 0.9;
    Triage::Source source = Triage::Source::kestrel;
    std::string model = "kestrel-1";
    DecisionTime decidedAt = at(0);
};

inline Triage verdict(const VerdictFields& v) {
    return Triage(v.kind, v.needsReply, v.urgency, v.confidence, v.source, v.model, v.decidedAt, v.requiresAction);
}

inline Triage verdict(Triage::Kind kind, Triage::Source source = Triage::Source::kestrel,
                      DecisionTime decidedAt = at(0)) {
    VerdictFields v;
    v.kind = kind;
    v.source = source;
    v.decidedAt = decidedAt;
    return verdict(v);
}

// A message from sender, received secondsAgo before the epoch.
inline ThreadItem message(int64_t id, std::optional<Triage> triage = std::nullopt,
                          std::optional<TriageSkipReason> skip = std::nullopt,
                          std::string sender = "Ann Lee <ann@example.com>", int64_t secondsAgo = 0) {
    ThreadItem item;
    item.messageID = id;
    item.accountID = "ACC1";
    item.subject = "Message " + std::to_string(id);
    item.counterpart = std::move(sender);
    item.date = at(-secondsAgo);
    item.triage = std::move(triage);
    item.triageSkip = skip;
    item.redactedSnippet = "Snippet of " + std::to_string(id);
    return item;
}

// A source whose scan is the test's own function, run where the scheduler
// runs background steps.
class ScriptedSource final : public TriageSource {
public:
    using Body = std::function<std::vector<ThreadItem>(int64_t limit, const TriageSource::Progress& progress,
                                                       CancelToken* cancel)>;
    Body body = [](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 0, nullptr);
        return std::vector<ThreadItem>{};
    };
    std::vector<int64_t> limits;
    // What each scan says of the decisions: why they could not be kept.
    std::optional<std::string> notKept;

    std::vector<ThreadItem> triageInbox(int64_t limit, const TriageSource::Progress& progress,
                                        CancelToken* cancel) override {
        limits.push_back(limit);
        return body(limit, progress, cancel);
    }
    Scan scan(int64_t limit, const TriageSource::Progress& progress, CancelToken* cancel) override {
        return {triageInbox(limit, progress, cancel), notKept};
    }
};

// A body that reports the items one by one, as settled, and returns them in
// the order given.
inline ScriptedSource::Body reporting(std::vector<ThreadItem> items, std::vector<ThreadItem> ranked = {}) {
    return [items = std::move(items), ranked = std::move(ranked)](int64_t, const TriageSource::Progress& progress,
                                                                  CancelToken*) {
        const int total = static_cast<int>(items.size());
        progress(0, total, nullptr);
        for (int i = 0; i < total; ++i) progress(i + 1, total, &items[static_cast<size_t>(i)]);
        return ranked.empty() ? items : ranked;
    };
}

}  // namespace corvane::app::test
