#pragma once
// Where the app's work runs and how its waits pass.
//
// The app's models live on the main thread. An operation that waits (for the
// mail index, a script, the local model server, a child process) is a
// coroutine (Task) that runs its blocking step on a worker through
// inBackground() and resumes on the main thread with the result; a timed wait
// is sleepFor(), which a cancel token cuts short. Both go through a Scheduler,
// so tests replace it with a manual one: background steps then run when the
// test says so and time passes only when the test advances it.
//
// Contract of every awaitable here: the coroutine is resumed exactly once, on
// the main thread (the thread that runs the scheduler's posted jobs), never
// inside the call that suspends it.

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "CancelToken.hpp"

namespace corvane::app {

template <typename T = void>
using Task = QCoro::Task<T>;

// A timer scheduled on a Scheduler; cancel() makes sure it never fires.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // The app's end: every timed wait ends at once, cut short (sleepFor gives
    // false), and so does every later one. Background steps still run, so
    // that work winds down rather than hangs. Callable from any thread.
    void end() { ending_->cancel(); }
    bool ended() const { return ending_->isCancelled(); }
    // The waits of this scheduler (background steps and timed waits) whose
    // coroutines have not been resumed yet. Zero once every task that waited
    // here has gone on past its wait.
    int waitsPending() const { return pending_.load(); }

    // For the waits here: the token cut short by end(), and the count.
    const std::shared_ptr<CancelToken>& ending() const { return ending_; }
    void waitBegins() { ++pending_; }
    void waitEnds() { --pending_; }

    // Queues a job for the main thread; jobs run one at a time in the order
    // posted. Callable from any thread.
    virtual void post(std::function<void()> job) = 0;
    // Runs a job on a worker thread. Callable from any thread.
    virtual void runInBackground(std::function<void()> job) = 0;
    // Calls fire on the main thread once d has passed on the monotonic clock,
    // unless the handle was cancelled first. Callable from the main thread.
    virtual std::shared_ptr<TimerHandle> schedule(std::chrono::nanoseconds d, std::function<void()> fire) = 0;
    // The monotonic clock the timers run on; only differences mean anything.
    virtual std::chrono::nanoseconds uptime() const = 0;

private:
    std::shared_ptr<CancelToken> ending_ = std::make_shared<CancelToken>();
    std::atomic<int> pending_{0};
};

namespace detail {

// The result of a background step, handed from the worker to the main thread.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

// Runs work off the main thread and resumes the awaiting coroutine on the
// scheduler's main thread with its result or its error. The step goes to
// start, which hands it to a worker; by default the scheduler's own
// (runInBackground), or another place such as a serial queue.
template <typename F, typename T = std::invoke_result_t<F>>
class BackgroundAwaiter {
public:
    using Start = std::function<void(std::function<void()>)>;

    BackgroundAwaiter(Scheduler& scheduler, F work, Start start = {})
        : scheduler_(scheduler), work_(std::move(work)), start_(std::move(start)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto outcome = outcome_;
        Scheduler* scheduler = &scheduler_;
        scheduler->waitBegins();
        std::function<void()> step = [scheduler, outcome, handle, work = std::move(work_)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    work();
                } else {
                    outcome->value.emplace(work());
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            scheduler->post([scheduler, handle] {
                scheduler->waitEnds();
                handle.resume();
            });
        };
        if (start_) {
            start_(std::move(step));
        } else {
            scheduler_.runInBackground(std::move(step));
        }
    }
    T await_resume() { return outcome_->take(); }

private:
    Scheduler& scheduler_;
    F work_;
    Start start_;
    std::shared_ptr<Outcome<T>> outcome_ = std::make_shared<Outcome<T>>();
};

class SleepAwaiter {
public:
    SleepAwaiter(Scheduler& scheduler, std::chrono::nanoseconds d, std::shared_ptr<CancelToken> cancel)
        : scheduler_(scheduler), duration_(d), cancel_(std::move(cancel)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    // True when the whole duration passed, false when the token cut it short.
    bool await_resume() const { return state_->completed; }

private:
    struct State {
        std::mutex mutex;
        bool resumed = false;
        bool completed = false;
        std::shared_ptr<TimerHandle> timer;
        size_t callback = 0;
        size_t endingCallback = 0;
    };
    Scheduler& scheduler_;
    std::chrono::nanoseconds duration_;
    std::shared_ptr<CancelToken> cancel_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace detail

// co_await inBackground(scheduler, work): runs a copy of work() on a worker
// and resumes on the main thread with its result, or rethrows what it threw
// there.
//
// The compiler this is built with destroys a lambda or brace-initialised
// temporary twice when it sits in a co_await expression, so work must be a
// named object (a temporary fails to compile here), and the waits are tasks
// of their own, awaiting their awaiters only as named objects:
//
//   auto listing = [services] { return services->listAccounts(); };
//   auto accounts = co_await inBackground(scheduler, listing);
// clang-format off
template <typename F, typename T = std::invoke_result_t<F&>>
    requires(!std::is_void_v<T>)
Task<T> inBackground(Scheduler& scheduler, F& work) {
    detail::BackgroundAwaiter<F, T> step(scheduler, work);
    co_return co_await step;
}

template <typename F, typename T = std::invoke_result_t<F&>>
    requires std::is_void_v<T>
Task<> inBackground(Scheduler& scheduler, F& work) {
    detail::BackgroundAwaiter<F, T> step(scheduler, work);
    co_await step;
}
// clang-format on

// Lets a task run to its end on its own: nothing waits for it and nothing can
// cancel it through it.
inline void detach(Task<> task) { (void)task; }

// co_await sleepFor(scheduler, d, token): true after d, false as soon as the
// token is cancelled or the scheduler ends (at once when either already has).
// A loop that sleeps between its rounds ends when a sleep is cut short.
Task<bool> sleepFor(Scheduler& scheduler, std::chrono::nanoseconds d, std::shared_ptr<CancelToken> cancel = nullptr);

// The app's scheduler: the Qt event loop of the main thread, Qt's global
// thread pool for background steps and Qt's timers (which run on the
// monotonic clock). Created on the main thread.
std::shared_ptr<Scheduler> makeQtScheduler();

// After the event loop ended, with the app's objects still there: ends the
// scheduler (every timed wait is cut short) and runs the main thread's jobs
// while the background steps still running finish, until no task waits here
// any more and Qt's workers are idle, so that no task is left suspended (its
// frame never freed) when the app's objects go. The work itself must have
// been told to stop; at the bound, what still runs is left to the process's
// exit, and false says so.
bool finishScheduledWork(Scheduler& scheduler, std::chrono::milliseconds bound);

}  // namespace corvane::app
