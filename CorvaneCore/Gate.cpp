#include "Gate.hpp"

#include <algorithm>

namespace corvane {

Gate::Pass::~Pass() {
    if (gate_) gate_->leave();
}

Gate::Pass& Gate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        if (gate_) gate_->leave();
        gate_ = other.gate_;
        other.gate_ = nullptr;
    }
    return *this;
}

std::optional<Gate::Pass> Gate::tryEnter() {
    std::lock_guard lock(mutex_);
    if (counts_.holders >= limit_) return std::nullopt;
    ++counts_.holders;
    ++counts_.entered;
    counts_.peakHolders = std::max(counts_.peakHolders, counts_.holders);
    return Pass(this);
}

std::optional<Gate::Pass> Gate::enter(CancelToken* cancel) {
    size_t callback = 0;
    if (cancel) {
        // Taking the lock before notifying: a waiter between its check and its
        // wait cannot miss the wake-up.
        callback = cancel->onCancel([this] {
            std::lock_guard lock(mutex_);
            freed_.notify_all();
        });
    }
    std::optional<Pass> pass;
    {
        std::unique_lock lock(mutex_);
        ++counts_.waiting;
        freed_.wait(lock, [&] { return counts_.holders < limit_ || (cancel && cancel->isCancelled()); });
        --counts_.waiting;
        if (!(cancel && cancel->isCancelled())) {
            ++counts_.holders;
            ++counts_.entered;
            counts_.peakHolders = std::max(counts_.peakHolders, counts_.holders);
            pass.emplace(Pass(this));
        }
    }
    if (cancel && callback != 0) cancel->removeCallback(callback);
    return pass;
}

void Gate::leave() {
    {
        std::lock_guard lock(mutex_);
        --counts_.holders;
    }
    // Every waiter looks: one that was cancelled meanwhile must not swallow
    // the place.
    freed_.notify_all();
}

Gate::Counts Gate::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace corvane
