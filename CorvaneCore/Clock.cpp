#include "Clock.hpp"

#include <condition_variable>
#include <ctime>

#include "CancelToken.hpp"

namespace corvane {

namespace {
namespace Clock_cpp {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }

    std::chrono::nanoseconds uptime() const override {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }

    bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel) override {
        if (!cancel) {
            sleepUntilUptime(uptime() + d);
            return true;
        }
        // Wait on a condition variable that the token's callback wakes, checking the
        // boot-time clock so a suspended machine does not stretch the wait.
        struct Waiter {
            Mutex m;
            std::condition_variable_any cv;
            bool woken GUARDED_BY(m) = false;
        };
        auto waiter = std::make_shared<Waiter>();
        size_t id = cancel->onCancel([waiter] {
            MutexLock lock(waiter->m);
            waiter->woken = true;
            waiter->cv.notify_all();
        });
        auto deadline = uptime() + d;
        {
            MutexLock lock(waiter->m);
            while (!waiter->woken) {
                auto left = deadline - uptime();
                if (left <= std::chrono::nanoseconds::zero()) break;
                waiter->cv.wait_for(lock, std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(250)));
            }
        }
        cancel->removeCallback(id);
        return !cancel->isCancelled();
    }

private:
    void sleepUntilUptime(std::chrono::nanoseconds deadline) const {
        while (true) {
            auto left = deadline - uptime();
            if (left <= std::chrono::nanoseconds::zero()) return;
            auto step = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(250));
            timespec ts{static_cast<time_t>(step.count() / 1'000'000'000),
                        static_cast<long>(step.count() % 1'000'000'000)};
            ::nanosleep(&ts, nullptr);
        }
    }
};

}  // namespace Clock_cpp
}  // namespace

std::shared_ptr<Clock> Clock::system() {
    static std::shared_ptr<Clock> clock = std::make_shared<Clock_cpp::SystemClock>();
    return clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point ManualClock::now() const {
    MutexLock lock(mutex_);
    return now_;
}

std::chrono::nanoseconds ManualClock::uptime() const {
    MutexLock lock(mutex_);
    return uptime_;
}

bool ManualClock::sleepFor(std::chrono::nanoseconds d, CancelToken* cancel) {
    if (cancel && cancel->isCancelled()) return false;
    advance(d);
    return !(cancel && cancel->isCancelled());
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    MutexLock lock(mutex_);
    now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    uptime_ += d;
}

void ManualClock::set(std::chrono::system_clock::time_point t) {
    MutexLock lock(mutex_);
    now_ = t;
}

}  // namespace corvane
