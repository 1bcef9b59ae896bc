#include "MainExecutor.hpp"

#include <algorithm>

namespace corvane {

namespace {
namespace MainExecutor_cpp {

std::mutex mainMutex;

std::shared_ptr<MainExecutor>& mainSlot() {
    static std::shared_ptr<MainExecutor> slot = std::make_shared<RunLoop>();
    return slot;
}

}  // namespace MainExecutor_cpp
}  // namespace

std::shared_ptr<MainExecutor> MainExecutor::main() {
    std::lock_guard lock(MainExecutor_cpp::mainMutex);
    return MainExecutor_cpp::mainSlot();
}

void MainExecutor::setMain(std::shared_ptr<MainExecutor> executor) {
    std::lock_guard lock(MainExecutor_cpp::mainMutex);
    MainExecutor_cpp::mainSlot() = executor ? std::move(executor) : std::make_shared<RunLoop>();
}

void RunLoop::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

bool RunLoop::isCurrent() const {
    std::lock_guard lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

void RunLoop::claim() {
    std::lock_guard lock(mutex_);
    if (owner_ == std::thread::id{}) owner_ = std::this_thread::get_id();
}

// Runs the first job, if any, without holding the lock while it runs.
bool RunLoop::runOne(std::unique_lock<std::mutex>& lock) {
    if (jobs_.empty()) return false;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    return true;
}

void RunLoop::runPending() {
    claim();
    std::unique_lock lock(mutex_);
    while (runOne(lock)) {
    }
}

bool RunLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    claim();
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (runOne(lock)) {
        }
        lock.unlock();
        bool done = pred();
        lock.lock();
        if (done) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // pred may also turn true on another thread without a job: look again soon.
        changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                            [&] { return !jobs_.empty(); });
    }
}

void RunLoop::run() {
    claim();
    std::unique_lock lock(mutex_);
    stopping_ = false;
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        runOne(lock);
    }
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

size_t RunLoop::pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

}  // namespace corvane
