#pragma once
// One job at a time off the main thread, in the order queued: for an engine
// that must not be entered from two threads at once (a recognizer's decoder),
// while the main thread goes on. Jobs run on the Scheduler's workers, so a
// test's manual scheduler decides when they run.
//
//   auto queue = SerialQueue::make(scheduler);
//   queue->enqueue(job);                              // fire and forget
//   auto answer = co_await onQueue(*queue, work);     // resumes on the main thread

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "System/Scheduler.hpp"

namespace corvane::app {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    static std::shared_ptr<SerialQueue> make(std::shared_ptr<Scheduler> scheduler);

    // Callable from any thread. Jobs never overlap and run in the order
    // queued; a job that throws ends only itself.
    void enqueue(std::function<void()> job);
    Scheduler& scheduler() const { return *scheduler_; }

private:
    explicit SerialQueue(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
    void drain();

    std::shared_ptr<Scheduler> scheduler_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false;
};

// co_await onQueue(queue, work): runs a copy of work() on the queue and
// resumes on the main thread with its result, or rethrows what it threw.
// As with inBackground, work must be a named object.
// clang-format off
template <typename F, typename T = std::invoke_result_t<F&>>
    requires(!std::is_void_v<T>)
Task<T> onQueue(SerialQueue& queue, F& work) {
    auto start = [&queue](std::function<void()> job) { queue.enqueue(std::move(job)); };
    detail::BackgroundAwaiter<F, T> step(queue.scheduler(), work, start);
    co_return co_await step;
}

template <typename F, typename T = std::invoke_result_t<F&>>
    requires std::is_void_v<T>
Task<> onQueue(SerialQueue& queue, F& work) {
    auto start = [&queue](std::function<void()> job) { queue.enqueue(std::move(job)); };
    detail::BackgroundAwaiter<F, T> step(queue.scheduler(), work, start);
    co_await step;
}
// clang-format on

}  // namespace corvane::app
