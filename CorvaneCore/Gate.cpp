/*
 * Counts holders against a limit under one mutex and hands out each place as a move-only Pass,
 * whose destruction calls leave() and wakes the waiters. enter() sleeps until a place is free or a
 * token is cancelled; tryEnter() decides at once. A Pass points at its gate, so the gate must
 * outlive it.
 */
#include "Gate.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace corvane {

Gate::Pass::~Pass() {
    if (gate_) gate_->leave();
}

Gate::Pass& Gate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        // The place held so far goes back first; clearing the source then keeps its destructor
        // from giving the new place back as well.
        if (gate_) gate_->leave();
        gate_ = other.gate_;
        other.gate_ = nullptr;
    }
    return *this;
}

std::optional<Gate::Pass> Gate::tryEnter() {
    MutexLock lock(mutex_);
    if (counts_.holders >= limit_) return std::nullopt;
    ++counts_.holders;
    ++counts_.entered;
    counts_.peakHolders = std::max(counts_.peakHolders, counts_.holders);
    return Pass(this);
}

std::optional<Gate::Pass> Gate::enter(std::initializer_list<CancelToken*> cancels) {
    std::vector<std::pair<CancelToken*, size_t>> callbacks;
    for (CancelToken* cancel : cancels) {
        if (!cancel) continue;
        // Taking the lock before notifying: a waiter between its check and its
        // wait cannot miss the wake-up.
        callbacks.emplace_back(cancel, cancel->onCancel([this] {
            MutexLock lock(mutex_);
            freed_.notify_all();
        }));
    }
    const auto withdrawn = [&] {
        return std::any_of(cancels.begin(), cancels.end(), [](CancelToken* c) { return c && c->isCancelled(); });
    };
    std::optional<Pass> pass;
    {
        MutexLock lock(mutex_);
        ++counts_.waiting;
        freed_.wait(lock, [&]() REQUIRES(mutex_) { return counts_.holders < limit_ || withdrawn(); });
        --counts_.waiting;
        // A free place and a cancelled token can both end the wait. Cancellation wins, and then no
        // place is taken.
        if (!withdrawn()) {
            ++counts_.holders;
            ++counts_.entered;
            counts_.peakHolders = std::max(counts_.peakHolders, counts_.holders);
            pass.emplace(Pass(this));
        }
    }
    // Runs with mutex_ released, since the callbacks lock it themselves.
    for (const auto& [cancel, id] : callbacks) {
        if (id != 0) cancel->removeCallback(id);
    }
    return pass;
}

void Gate::leave() {
    {
        MutexLock lock(mutex_);
        --counts_.holders;
    }
    // Every waiter looks: one that was cancelled meanwhile must not swallow
    // the place.
    freed_.notify_all();
}

Gate::Counts Gate::counts() const {
    MutexLock lock(mutex_);
    return counts_;
}

}  // namespace corvane
