/*
 * Provides timed waits that can be cut short, the Qt scheduler they run on, and the winding down
 * of both. sleepFor suspends its task in a SleepAwaiter, which sets a timer and listens to two
 * tokens, the caller's and the scheduler's own; the first of the three to come resumes the task.
 * finishScheduledWork ends the scheduler, then takes turns delivering queued jobs and waiting for
 * workers, because a task whose wait was cut short goes on only when its queued job is delivered.
 */
#include "Scheduler.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace corvane::app {

namespace detail {

// The timer, the caller's token and the scheduler's end compete for a single resume. The one that
// finds resumed false under the mutex sets it and goes on; the others return, so the handle is
// resumed once and each waitBegins gets one waitEnds.
void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    // The callbacks share the state rather than use the awaiter, which lies in the coroutine's
    // frame and can be gone once the coroutine has resumed.
    auto state = state_;
    Scheduler* scheduler = &scheduler_;
    std::shared_ptr<CancelToken> cancel = cancel_;
    std::shared_ptr<CancelToken> ending = scheduler_.ending();
    scheduler->waitBegins();
    // The timer's callback runs on the main thread and resumes there; the
    // tokens may be cancelled on any thread, and possibly right now inside
    // onCancel, so that path always goes through a posted job.
    std::shared_ptr<TimerHandle> timer = scheduler_.schedule(duration_, [state, handle, cancel, ending, scheduler] {
        size_t callback = 0, endingCallback = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->resumed) return;
            state->resumed = true;
            state->completed = true;
            callback = state->callback;
            endingCallback = state->endingCallback;
        }
        if (cancel) cancel->removeCallback(callback);
        ending->removeCallback(endingCallback);
        scheduler->waitEnds();
        handle.resume();
    });
    {
        std::lock_guard lock(state->mutex);
        state->timer = timer;
    }
    // Cut short by the caller's token or by the scheduler's end, whichever
    // comes first; the other's callback goes.
    auto cutShort = [state, scheduler, handle, cancel, ending](bool byEnding) {
        std::shared_ptr<TimerHandle> timer;
        size_t other = 0;
        {
            std::lock_guard lock(state->mutex);
            if (state->resumed) return;
            state->resumed = true;
            state->completed = false;
            timer = std::move(state->timer);
            other = byEnding ? state->callback : state->endingCallback;
        }
        if (byEnding && cancel) cancel->removeCallback(other);
        if (!byEnding) ending->removeCallback(other);
        scheduler->post([timer, handle, scheduler] {
            if (timer) timer->cancel();
            scheduler->waitEnds();
            handle.resume();
        });
    };
    if (cancel) {
        // The mutex is not held during this call: a token that is already cancelled may run
        // cutShort inside onCancel, and cutShort takes the same mutex.
        size_t id = cancel->onCancel([cutShort] { cutShort(false); });
        std::lock_guard lock(state->mutex);
        state->callback = id;
    }
    {
        std::lock_guard lock(state->mutex);
        if (state->resumed) return;  // the caller's token cut it short already
    }
    const size_t id = ending->onCancel([cutShort] { cutShort(true); });
    bool over = false;
    {
        std::lock_guard lock(state->mutex);
        state->endingCallback = id;
        over = state->resumed;
    }
    // The caller's token came in between: its callback could not remove this.
    if (over) ending->removeCallback(id);
}

}  // namespace detail

Task<bool> sleepFor(Scheduler& scheduler, std::chrono::nanoseconds d, std::shared_ptr<CancelToken> cancel) {
    detail::SleepAwaiter wait(scheduler, d, std::move(cancel));
    co_return co_await wait;
}

namespace {
namespace Scheduler_cpp {

class QtTimerHandle final : public TimerHandle {
public:
    explicit QtTimerHandle(QTimer* timer) : timer_(timer) {}
    void cancel() override {
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
            timer_ = nullptr;
        }
    }

private:
    // Becomes null when the timer object is deleted, so a cancel() long after the timer fired
    // touches nothing.
    QPointer<QTimer> timer_;
};

class QtScheduler final : public Scheduler {
public:
    QtScheduler() { monotonic_.start(); }

    void post(std::function<void()> job) override {
        QMetaObject::invokeMethod(&context_, std::move(job), Qt::QueuedConnection);
    }

    void runInBackground(std::function<void()> job) override { QThreadPool::globalInstance()->start(std::move(job)); }

    std::shared_ptr<TimerHandle> schedule(std::chrono::nanoseconds d, std::function<void()> fire) override {
        auto* timer = new QTimer(&context_);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        // Rounded up so that the interval is not shorter than d: 1.2 ms becomes 2 ms. A negative d
        // becomes 0 below.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
        timer->setInterval(std::max<std::chrono::milliseconds::rep>(ms.count(), 0));
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
            // The deletion is left to the event loop, so the timer is still there while fire()
            // runs.
            timer->deleteLater();
            fire();
        });
        timer->start();
        return std::make_shared<QtTimerHandle>(timer);
    }

    std::chrono::nanoseconds uptime() const override { return std::chrono::nanoseconds(monotonic_.nsecsElapsed()); }

private:
    QObject context_;
    QElapsedTimer monotonic_;
};

}  // namespace Scheduler_cpp
}  // namespace

std::shared_ptr<Scheduler> makeQtScheduler() { return std::make_shared<Scheduler_cpp::QtScheduler>(); }

bool finishScheduledWork(Scheduler& scheduler, std::chrono::milliseconds bound) {
    scheduler.end();
    auto* pool = QThreadPool::globalInstance();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Resumes the tasks whose waits ended; they may start further steps.
        QCoreApplication::sendPostedEvents();
        if (scheduler.waitsPending() == 0 && pool->waitForDone(0)) {
            // A worker may have posted a job after the delivery above and before the pool was seen
            // idle. It runs here, and as it can begin new waits or steps, both conditions are
            // checked again.
            QCoreApplication::sendPostedEvents();
            if (scheduler.waitsPending() == 0 && pool->waitForDone(0)) return true;
        }
        // Checked after a full pass, so even a bound of 0 delivers the waiting jobs once.
        if (waited.elapsed() >= bound.count()) return false;
        // Gives the workers up to 20 ms, then goes round again to deliver what they posted.
        pool->waitForDone(20);
    }
}

}  // namespace corvane::app
