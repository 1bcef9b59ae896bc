/*
 * Paces decisions for a reader. push() either shows one at once or hands it to a timer, and show()
 * stamps the time from which the next push() is measured. Each public change first cancels the
 * waiting timer, so two never compete.
 */
#include "DecisionCardPacer.hpp"

#include <QPointer>

namespace corvane::app {

DecisionCardPacer::DecisionCardPacer(std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {}

DecisionCardPacer::~DecisionCardPacer() { cancelPending(); }

void DecisionCardPacer::push(TriageDecision decision) {
    cancelPending();
    const auto now = scheduler_->uptime();
    const auto elapsed = lastShownAt_ ? now - *lastShownAt_ : std::chrono::nanoseconds::max();
    if (elapsed >= minInterval) {
        show(std::move(decision));
        return;
    }
    // With a last show at 10.0 s, a push at 10.1 s waits 0.3 s and one at 10.25 s waits 0.15 s:
    // both aim at 10.4 s.
    const auto wait = std::max(std::chrono::nanoseconds(minInterval) - elapsed, std::chrono::nanoseconds(0));
    QPointer<DecisionCardPacer> self(this);
    pending_ = scheduler_->schedule(wait, [self, decision = std::move(decision)]() mutable {
        if (!self) return;
        // Cleared before show(), so waiting() is already false for slots of currentChanged.
        self->pending_.reset();
        self->show(std::move(decision));
    });
}

void DecisionCardPacer::reset() {
    cancelPending();
    lastShownAt_.reset();
    current_.reset();
    emit currentChanged();
}

void DecisionCardPacer::showForPreview(std::optional<TriageDecision> decision) {
    cancelPending();
    current_ = std::move(decision);
    emit currentChanged();
}

void DecisionCardPacer::show(TriageDecision decision) {
    current_ = std::move(decision);
    lastShownAt_ = scheduler_->uptime();
    emit currentChanged();
}

void DecisionCardPacer::cancelPending() {
    if (pending_) {
        pending_->cancel();
        pending_.reset();
    }
}

}  // namespace corvane::app
