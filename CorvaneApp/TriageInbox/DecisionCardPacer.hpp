#pragma once
// DecisionCardPacer: lets the activity card's latest decision change at most
// once every 0.4 seconds. During a scan decisions can come much faster than a
// person reads; a decision pushed while the last change is younger than that
// waits for the rest of the 0.4 seconds, and a newer push replaces a waiting
// one, so in a burst the card skips to the newest decision instead of
// replaying a queue. The last decision pushed is always shown, at most 0.4
// seconds after it came, unless reset() comes first.
//
// The interval is measured on the scheduler's monotonic clock, never on the
// wall clock: a wall clock set back during a scan must not hold the card still
// for the rest of it.
//
// Main thread only. The delayed show is a scheduler timer that holds the
// pacer weakly; a cancelled timer never shows its decision.

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

#include "System/Scheduler.hpp"
#include "TriageInboxSections.hpp"

namespace corvane::app {

class DecisionCardPacer : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds minInterval{400};

    explicit DecisionCardPacer(std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
    ~DecisionCardPacer() override;

    // The decision the card shows now.
    const std::optional<TriageDecision>& current() const { return current_; }
    // Whether a delayed show is waiting.
    bool waiting() const { return pending_ != nullptr; }

    // Offers a decision: shown now when the last show is at least 0.4 s old,
    // else shown when it is, unless a newer push or a reset comes first.
    void push(TriageDecision decision);
    // Forgets everything: a waiting show never happens, current becomes none
    // and the next push shows at once.
    void reset();

    // For the gallery: shows a decision without any timing.
    void showForPreview(std::optional<TriageDecision> decision);

signals:
    // Every show, also of a decision equal to the one shown.
    void currentChanged();

private:
    void show(TriageDecision decision);
    void cancelPending();

    std::shared_ptr<Scheduler> scheduler_;
    std::optional<TriageDecision> current_;
    // When current was last set by a show, on the scheduler's clock; none
    // stands for the distant past.
    std::optional<std::chrono::nanoseconds> lastShownAt_;
    std::shared_ptr<TimerHandle> pending_;
};

}  // namespace corvane::app
