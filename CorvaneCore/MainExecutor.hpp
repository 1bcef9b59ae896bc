#pragma once
// The thread that owns the app's models. Objects confined to it (the local
// model server's installer among them) read and write their state only in jobs
// posted here; background work comes back to it by posting.
//
// In the app it is the main thread's run loop; tests run a RunLoop themselves.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "Mutex.hpp"

namespace corvane {

class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    // Queues a job; jobs run one at a time, in the order posted. Callable from
    // any thread.
    virtual void post(std::function<void()> job) = 0;
    // Whether the calling thread is the one that runs the jobs.
    virtual bool isCurrent() const = 0;

    // The app's main executor: a RunLoop that the app's main thread runs,
    // unless another one was set.
    static std::shared_ptr<MainExecutor> main();
    static void setMain(std::shared_ptr<MainExecutor> executor);
};

// A queue of jobs run by whichever thread calls run, runPending or runUntil
// (the first such thread becomes the current one).
class RunLoop : public MainExecutor {
public:
    void post(std::function<void()> job) override;
    bool isCurrent() const override;

    // Runs the jobs queued now and those they queue, until the queue is empty.
    void runPending();
    // Runs jobs as they come until pred holds (checked whenever the queue is
    // empty, and every few milliseconds) or limit passes; returns whether it held. Waits for real time: meant for
    // jobs posted by background threads and child processes.
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);
    // Runs jobs until stop is called.
    void run();
    void stop();

    // Jobs queued and not yet run.
    size_t pending() const;

private:
    bool runOne() REQUIRES(mutex_);
    void claim();

    mutable Mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread::id owner_ GUARDED_BY(mutex_){};
};

}  // namespace corvane
