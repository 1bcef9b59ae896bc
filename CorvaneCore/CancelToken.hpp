#pragma once
// Cancellation of a task that runs on another thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "Mutex.hpp"

namespace corvane {

// A flag that a task checks at its cancellation points; waits on a Clock end
// early once it is set.
class CancelToken {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

    // Runs fn once the token is cancelled (at once when it already is). Returns an
    // id for removeCallback.
    size_t onCancel(std::function<void()> fn);
    void removeCallback(size_t id);

private:
    std::atomic<bool> cancelled_{false};
    Mutex mutex_;
    size_t nextID_ GUARDED_BY(mutex_) = 1;
    std::vector<std::pair<size_t, std::function<void()>>> callbacks_ GUARDED_BY(mutex_);
};

}  // namespace corvane
