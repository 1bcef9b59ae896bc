#include "SerialQueue.hpp"

namespace corvane::app {

std::shared_ptr<SerialQueue> SerialQueue::make(std::shared_ptr<Scheduler> scheduler) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(scheduler)));
}

void SerialQueue::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (draining_) return;
        draining_ = true;
    }
    // The drain holds the queue only weakly: a queue dropped with jobs still
    // waiting lets them go instead of keeping itself alive through them.
    std::weak_ptr<SerialQueue> weak = weak_from_this();
    scheduler_->runInBackground([weak] {
        if (auto queue = weak.lock()) queue->drain();
    });
}

void SerialQueue::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                draining_ = false;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
        }
    }
}

}  // namespace corvane::app
