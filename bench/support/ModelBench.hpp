#pragma once
// For the benchmarks that drive the app's models: a scheduler whose
// background steps and main-thread jobs all wait in one queue until the
// benchmark runs them, on its own thread, so that what a step hands over is
// applied at once inside the caller's call; timers never fire. Also the
// percentile of a run's timings, and a main() that runs the benchmarks under
// a QCoreApplication, as the models' signals and objects need one.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "System/Scheduler.hpp"

namespace corvane::bench {

class InlineScheduler final : public app::Scheduler {
public:
    void post(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
    void runInBackground(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
    std::shared_ptr<app::TimerHandle> schedule(std::chrono::nanoseconds, std::function<void()>) override {
        return std::make_shared<Inert>();
    }
    std::chrono::nanoseconds uptime() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    // Runs the queued jobs, and those they queue, until none is left.
    void runAll() {
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            job();
        }
    }

private:
    struct Inert final : app::TimerHandle {
        void cancel() override {}
    };
    std::deque<std::function<void()>> jobs_;
};

// The value below which the share p (0...1) of the timings lie; values must
// not be empty.
inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

inline int runBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace corvane::bench
