// The awaitables every app model is built on: a background step's result or
// error reaches the coroutine on the main thread, and a timed wait ends once,
// either when its time has passed or when its token is cancelled.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <stdexcept>

#include <gtest/gtest.h>

#include "Kit/Scheduler.hpp"
#include "ManualScheduler.hpp"
#include "QtPump.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;

namespace {
namespace SchedulerTest_cpp {

Task<int> doubled(Scheduler& scheduler, std::shared_ptr<int> value) {
    auto work = [value] { return *value * 2; };
    int result = co_await inBackground(scheduler, work);
    co_return result;
}

Task<std::string> failing(Scheduler& scheduler) {
    try {
        auto work = [] { throw std::runtime_error("index busy"); };
        co_await inBackground(scheduler, work);
    } catch (const std::exception& e) {
        co_return std::string("caught: ") + e.what();
    }
    co_return "not thrown";
}

Task<> sleeper(Scheduler& scheduler, std::chrono::nanoseconds d, std::shared_ptr<CancelToken> token,
               std::vector<bool>& outcomes) {
    outcomes.push_back(co_await sleepFor(scheduler, d, token));
}

struct Threads {
    QThread* worker = nullptr;
    QThread* resumedOn = nullptr;
};

Task<> hopToAWorkerAndBack(Scheduler& scheduler, Threads& threads) {
    auto work = [&threads] { threads.worker = QThread::currentThread(); };
    co_await inBackground(scheduler, work);
    threads.resumedOn = QThread::currentThread();
    co_await sleepFor(scheduler, 10ms);
}

}  // namespace SchedulerTest_cpp
}  // namespace

TEST(Scheduler, BackgroundStepsHandBackTheirResultOrTheirError) {
    test::ManualScheduler scheduler;
    auto shared = std::make_shared<int>(21);
    auto value = SchedulerTest_cpp::doubled(scheduler, shared);
    auto error = SchedulerTest_cpp::failing(scheduler);
    EXPECT_FALSE(value.isReady());
    EXPECT_EQ(scheduler.pendingBackgroundSteps(), 2u);
    scheduler.runUntilIdle();
    ASSERT_TRUE(value.isReady());
    ASSERT_TRUE(error.isReady());
    EXPECT_EQ(QCoro::waitFor(value), 42);
    EXPECT_EQ(QCoro::waitFor(error), "caught: index busy");
    value = Task<int>();
    EXPECT_EQ(shared.use_count(), 1) << "the step's copies are released once, no more and no less";
}

TEST(Scheduler, ASleepEndsOnceWhenItsTimePassesOrItsTokenIsCancelled) {
    test::ManualScheduler scheduler;
    std::vector<bool> outcomes;
    auto token = std::make_shared<CancelToken>();
    auto full = SchedulerTest_cpp::sleeper(scheduler, 2s, nullptr, outcomes);
    auto cut = SchedulerTest_cpp::sleeper(scheduler, 900s, token, outcomes);
    scheduler.advance(1999ms);
    EXPECT_TRUE(outcomes.empty());
    scheduler.advance(1ms);
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    token->cancel();
    EXPECT_EQ(outcomes.size(), 1u) << "a cancelled sleep resumes through the main queue, not inside cancel()";
    scheduler.runUntilIdle();
    EXPECT_EQ(outcomes, (std::vector<bool>{true, false}));
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
    scheduler.advance(1000s);
    EXPECT_EQ(outcomes.size(), 2u);

    auto already = std::make_shared<CancelToken>();
    already->cancel();
    auto late = SchedulerTest_cpp::sleeper(scheduler, 5s, already, outcomes);
    scheduler.runUntilIdle();
    EXPECT_EQ(outcomes.back(), false);
    EXPECT_TRUE(late.isReady());
}

TEST(Scheduler, TheQtSchedulerRunsStepsOnAWorkerAndResumesOnTheMainThread) {
    auto scheduler = makeQtScheduler();
    QThread* mainThread = QThread::currentThread();
    SchedulerTest_cpp::Threads threads;
    auto task = SchedulerTest_cpp::hopToAWorkerAndBack(*scheduler, threads);
    ASSERT_TRUE(corvane::testing::pumpUntil("the task's return to the main thread", [&] { return task.isReady(); }));
    EXPECT_NE(threads.worker, mainThread);
    EXPECT_EQ(threads.resumedOn, mainThread);
}
