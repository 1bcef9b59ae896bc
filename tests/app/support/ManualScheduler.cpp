/*
 * Keeps two first-in, first-out job queues and a map of timers sorted by due time, all run on the
 * caller's thread. Running until idle empties the queues but leaves the clock alone; advancing
 * moves the clock from timer to timer and runs until idle after each. Jobs may queue more work
 * while they run, so both loops are bounded.
 */
#include "ManualScheduler.hpp"

#include <gtest/gtest.h>

namespace corvane::app::test {

struct ManualScheduler::Timer final : TimerHandle {
    std::function<void()> fire;
    bool cancelled = false;
    void cancel() override {
        cancelled = true;
        // Lets go of what the callback captured at once, though the entry stays in timers_ until
        // advance() reaches it.
        fire = nullptr;
    }
};

ManualScheduler::~ManualScheduler() {
    // Whatever is still queued is dropped; a test that leaves work behind
    // ends it first.
}

void ManualScheduler::post(std::function<void()> job) { main_.push_back(std::move(job)); }

void ManualScheduler::runInBackground(std::function<void()> job) { background_.push_back(std::move(job)); }

std::shared_ptr<TimerHandle> ManualScheduler::schedule(std::chrono::nanoseconds d, std::function<void()> fire) {
    auto timer = std::make_shared<Timer>();
    timer->fire = std::move(fire);
    // A negative delay counts as zero, yet even such a timer waits for advance(); advance(0) fires
    // it.
    timers_.emplace(now_ + std::max(d, std::chrono::nanoseconds(0)), timer);
    return timer;
}

bool ManualScheduler::withinBound() {
    if (jobsRun_ < maxJobsAtOnce) {
        ++jobsRun_;
        return true;
    }
    if (jobsRun_ == maxJobsAtOnce) {
        // A job that queues another for ever would otherwise hold the test here.
        ++jobsRun_;
        ADD_FAILURE() << "the manual scheduler ran " << maxJobsAtOnce
                      << " jobs and its queue never emptied: a job queues the next one for ever";
        main_.clear();
        background_.clear();
    }
    return false;
}

void ManualScheduler::runMainJobs() {
    jobsRun_ = 0;
    drainMain();
}

void ManualScheduler::drainMain() {
    while (!main_.empty() && withinBound()) {
        auto job = std::move(main_.front());
        main_.pop_front();
        job();
    }
}

bool ManualScheduler::runOneBackgroundStep() {
    if (background_.empty()) return false;
    auto job = std::move(background_.front());
    background_.pop_front();
    job();
    return true;
}

void ManualScheduler::runUntilIdle() {
    jobsRun_ = 0;
    for (;;) {
        // Posted jobs go before each background step, so what one step posts runs before the next
        // step starts.
        drainMain();
        if (!withinBound() || !runOneBackgroundStep()) break;
    }
}

void ManualScheduler::advance(std::chrono::nanoseconds d) {
    const auto target = now_ + d;
    runUntilIdle();
    // runUntilIdle() restarts jobsRun_, so timers that set each other need their own count.
    size_t fired = 0;
    for (;;) {
        auto it = timers_.begin();
        if (it == timers_.end() || it->first > target) break;
        if (++fired > maxJobsAtOnce) {
            ADD_FAILURE() << "the manual scheduler fired " << maxJobsAtOnce
                          << " timers without reaching the time asked for: a timer sets the next one for ever";
            timers_.clear();
            break;
        }
        now_ = std::max(now_, it->first);
        auto timer = it->second;
        timers_.erase(it);
        if (!timer->cancelled && timer->fire) {
            // Moved out first, so a callback that cancels its own timer doesn't destroy itself
            // while running.
            auto fire = std::move(timer->fire);
            timer->fire = nullptr;
            fire();
        }
        runUntilIdle();
    }
    now_ = target;
}

size_t ManualScheduler::pendingTimers() const {
    size_t n = 0;
    for (const auto& [at, timer] : timers_) n += timer->cancelled ? 0 : 1;
    return n;
}

std::optional<std::chrono::nanoseconds> ManualScheduler::nextTimerIn() const {
    for (const auto& [at, timer] : timers_) {
        if (!timer->cancelled) return at - now_;
    }
    return std::nullopt;
}

}  // namespace corvane::app::test
