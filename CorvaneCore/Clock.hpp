#pragma once
// Time goes through a Clock so that tests never sleep for real.

#include <chrono>
#include <memory>

#include "Mutex.hpp"
#include "Timestamp.hpp"

namespace corvane {

class CancelToken;  // CancelToken.hpp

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
    mutable Mutex mutex_;
    std::chrono::system_clock::time_point now_ GUARDED_BY(mutex_);
    std::chrono::nanoseconds uptime_ GUARDED_BY(mutex_){0};
};

}  // namespace corvane
