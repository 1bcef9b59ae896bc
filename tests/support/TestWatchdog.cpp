#include "TestWatchdog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace corvane::testing {

namespace {
namespace TestWatchdog_cpp {

using Clock = std::chrono::steady_clock;

// Shared by the listener and the watching thread, which outlives main: it is
// never freed, so nothing the thread waits on is destroyed under it at exit.
struct Watch {
    std::mutex lock;
    std::condition_variable changed;
    std::chrono::seconds limit{0};
    Clock::time_point deadline;
    std::string what;  // what runs now, as the report names it
    // Standard error as the program started with it: a test that hangs while
    // it captures its own does not swallow the report.
    int error = 2;

    void arm(std::string doing) {
        {
            std::lock_guard held(lock);
            deadline = Clock::now() + limit;
            what = std::move(doing);
        }
        changed.notify_one();
    }

    [[noreturn]] void watch() {
        std::unique_lock held(lock);
        for (;;) {
            const Clock::time_point until = deadline;
            if (changed.wait_until(held, until) == std::cv_status::timeout && deadline == until) {
                const std::string report = "\nwatchdog: " + what + " took longer than " +
                                           std::to_string(limit.count()) + " s; the program ends here\n";
                [[maybe_unused]] auto written = ::write(error, report.data(), report.size());
                std::abort();
            }
        }
    }
};

Watch* watching = nullptr;  // never freed: see Watch

std::string nameOf(const ::testing::TestInfo& test) { return std::string(test.test_suite_name()) + "." + test.name(); }

class Listener : public ::testing::EmptyTestEventListener {
public:
    explicit Listener(Watch& watch) : watch_(watch) {}

private:
    void OnTestStart(const ::testing::TestInfo& test) override { watch_.arm(nameOf(test)); }
    void OnTestEnd(const ::testing::TestInfo& test) override { watch_.arm("the time after " + nameOf(test)); }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { watch_.arm("the program's end"); }

    Watch& watch_;
};

}  // namespace TestWatchdog_cpp
}  // namespace

void watchEachTest(std::chrono::seconds limit) {
    using namespace TestWatchdog_cpp;
    if (watching) return;
    watching = new Watch;
    watching->limit = limit;
    if (const int error = ::fcntl(2, F_DUPFD_CLOEXEC, 3); error >= 0) watching->error = error;
    watching->arm("the program's start");
    std::thread([] { watching->watch(); }).detach();
    ::testing::UnitTest::GetInstance()->listeners().Append(new Listener(*watching));
}

}  // namespace corvane::testing
