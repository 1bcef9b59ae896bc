/*
 * Keeps one shared executor behind a mutex and implements the job queue that serves as its
 * default. Posting appends under the queue's lock and wakes a waiting loop; the three run methods
 * first claim the loop for their thread, then take jobs from the front. The lock is released while
 * a job runs, so a job may itself post, stop or query the loop.
 */
#include "MainExecutor.hpp"

#include <algorithm>
#include <utility>

namespace corvane {

namespace {
namespace MainExecutor_cpp {

Mutex mainMutex;

std::shared_ptr<MainExecutor>& mainSlot() REQUIRES(mainMutex) {
    static std::shared_ptr<MainExecutor> slot = std::make_shared<RunLoop>();
    return slot;
}

}  // namespace MainExecutor_cpp
}  // namespace

std::shared_ptr<MainExecutor> MainExecutor::main() {
    MutexLock lock(MainExecutor_cpp::mainMutex);
    return MainExecutor_cpp::mainSlot();
}

void MainExecutor::setMain(std::shared_ptr<MainExecutor> executor) {
    MutexLock lock(MainExecutor_cpp::mainMutex);
    // Null installs a fresh RunLoop, so main() does not return null; holders of the earlier
    // pointer keep the old executor.
    MainExecutor_cpp::mainSlot() = executor ? std::move(executor) : std::make_shared<RunLoop>();
}

void RunLoop::post(std::function<void()> job) {
    {
        MutexLock lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

bool RunLoop::isCurrent() const {
    MutexLock lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

void RunLoop::claim() {
    MutexLock lock(mutex_);
    // The first claim sticks: a later thread can run jobs, yet isCurrent stays false for it.
    if (owner_ == std::thread::id{}) owner_ = std::this_thread::get_id();
}

// Runs the first job, if any, without holding the lock while it runs.
bool RunLoop::runOne() {
    if (jobs_.empty()) return false;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    MutexUnlock unlocked(mutex_);
    // The job, and what it holds, ends before the lock is taken again, even
    // when it throws.
    std::exchange(job, nullptr)();
    return true;
}

void RunLoop::runPending() {
    claim();
    MutexLock lock(mutex_);
    while (runOne()) {
    }
}

bool RunLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    claim();
    auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(mutex_);
    for (;;) {
        while (runOne()) {
        }
        // pred runs unlocked because it may call post or pending, which take this non-recursive
        // mutex.
        lock.unlock();
        bool done = pred();
        lock.lock();
        if (done) return true;
        auto now = std::chrono::steady_clock::now();
        // Tested after pred, so a limit of 0 still drains the queue and asks pred once.
        if (now >= deadline) return false;
        // pred may also turn true on another thread without a job: look again soon.
        changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                            [&]() REQUIRES(mutex_) { return !jobs_.empty(); });
    }
}

void RunLoop::run() {
    claim();
    MutexLock lock(mutex_);
    stopping_ = false;
    for (;;) {
        changed_.wait(lock, [&]() REQUIRES(mutex_) { return stopping_ || !jobs_.empty(); });
        // Checked before the queue: jobs left at a stop stay queued.
        if (stopping_) return;
        runOne();
    }
}

void RunLoop::stop() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

size_t RunLoop::pending() const {
    MutexLock lock(mutex_);
    return jobs_.size();
}

}  // namespace corvane
