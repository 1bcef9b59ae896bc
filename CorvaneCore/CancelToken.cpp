#include "CancelToken.hpp"

namespace corvane {

void CancelToken::cancel() {
    std::vector<std::pair<size_t, std::function<void()>>> toRun;
    {
        MutexLock lock(mutex_);
        if (cancelled_.exchange(true)) return;
        toRun.swap(callbacks_);
    }
    for (auto& [id, fn] : toRun) fn();
}

size_t CancelToken::onCancel(std::function<void()> fn) {
    {
        MutexLock lock(mutex_);
        if (!cancelled_.load()) {
            size_t id = nextID_++;
            callbacks_.emplace_back(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancelToken::removeCallback(size_t id) {
    MutexLock lock(mutex_);
    std::erase_if(callbacks_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace corvane
