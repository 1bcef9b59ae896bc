#pragma once
// A Scheduler for tests: nothing runs until the test says so, and time stands
// still until the test advances it. Background steps run on the test's own
// thread, in the order they were started, when the test runs the queue.
//
//   ManualScheduler scheduler;
//   auto task = model.refresh();       // runs up to its first wait
//   scheduler.runUntilIdle();          // background steps and their resumptions
//   scheduler.advance(2s);             // fires the timers due by then
//   EXPECT_TRUE(task.isReady());

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "System/Scheduler.hpp"

namespace corvane::app::test {

class ManualScheduler final : public Scheduler {
public:
    ~ManualScheduler() override;

    void post(std::function<void()> job) override;
    void runInBackground(std::function<void()> job) override;
    std::shared_ptr<TimerHandle> schedule(std::chrono::nanoseconds d, std::function<void()> fire) override;
    std::chrono::nanoseconds uptime() const override { return now_; }

    // Runs posted jobs and background steps, and what they queue in turn,
    // until nothing is left. Timers do not fire. A queue that never empties
    // (a job that queues the next one for ever) fails the test after
    // maxJobsAtOnce jobs and is dropped, so the test ends.
    void runUntilIdle();
    // Runs only the posted main-thread jobs queued so far (and what they post).
    void runMainJobs();
    // Runs the oldest queued background step; false when there is none.
    bool runOneBackgroundStep();
    // Moves time forward by d, firing every timer due on the way at its own
    // time and running until idle after each.
    void advance(std::chrono::nanoseconds d);

    size_t pendingBackgroundSteps() const { return background_.size(); }
    static constexpr size_t maxJobsAtOnce = 1'000'000;
    size_t pendingTimers() const;
    // When the next live timer fires, relative to now; none when none is set.
    std::optional<std::chrono::nanoseconds> nextTimerIn() const;

private:
    struct Timer;
    bool withinBound();
    void drainMain();
    size_t jobsRun_ = 0;
    std::deque<std::function<void()>> main_;
    std::deque<std::function<void()>> background_;
    std::multimap<std::chrono::nanoseconds, std::shared_ptr<Timer>> timers_;
    std::chrono::nanoseconds now_{0};
};

}  // namespace corvane::app::test
