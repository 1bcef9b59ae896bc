#pragma once
// Time goes through a Clock so that tests never sleep for real.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

// A point in time as the system stores it: whole seconds since 1970 (UTC).
using Timestamp = std::chrono::sys_seconds;
using Seconds = std::chrono::duration<double>;

// A flag that a task checks at its cancellation points; waits on a Clock end
// early once it is set.
class CancelToken {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

    // Runs fn once the token is cancelled (at once when it already is). Returns an
    // id for removeCallback.
    size_t onCancel(std::function<void()> fn);
    void removeCallback(size_t id);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    size_t nextID_ = 1;
    std::vector<std::pair<size_t, std::function<void()>>> callbacks_;
};

class Clock {
public:
    virtual ~Clock() = default;
    // The wall-clock time.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Time that keeps counting while the machine sleeps; only differences mean anything.
    virtual std::chrono::nanoseconds uptime() const = 0;
    // Waits for d, or until the token is cancelled. Returns false when cancelled.
    virtual bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel = nullptr) = 0;

    Timestamp nowSeconds() const { return std::chrono::floor<std::chrono::seconds>(now()); }

    // The machine's clocks; one shared instance.
    static std::shared_ptr<Clock> system();
};

// A clock for tests: time stands still until advanced, and a sleep advances it
// by the time slept at once.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start =
                             std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
    std::chrono::system_clock::time_point now() const override;
    std::chrono::nanoseconds uptime() const override;
    bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel = nullptr) override;
    void advance(std::chrono::nanoseconds d);
    void set(std::chrono::system_clock::time_point t);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
    std::chrono::nanoseconds uptime_{0};
};

}  // namespace corvane
