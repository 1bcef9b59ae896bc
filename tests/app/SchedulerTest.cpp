// The awaitables every app model is built on: a background step's result or
// error reaches the coroutine on the main thread, and a timed wait ends once,
// either when its time has passed or when its token is cancelled. At the
// app's end every wait is cut short and the work runs out, leaving no task
// suspended.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <stdexcept>

#include <gtest/gtest.h>

#include "ManualScheduler.hpp"
#include "QtPump.hpp"
#include "System/Scheduler.hpp"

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

// A loop that sleeps between its rounds, as the app's polls do; frameFreed
// is set when its frame goes.
struct Marker {
    bool& freed;
    ~Marker() { freed = true; }
};

Task<> poll(Scheduler& scheduler, int& rounds, bool& frameFreed) {
    Marker marker{frameFreed};
    for (;;) {
        ++rounds;
        const bool slept = co_await sleepFor(scheduler, 2s);
        if (!slept) co_return;
    }
}

// A step that waits until the work is told to stop.
Task<> blockingStep(Scheduler& scheduler, std::shared_ptr<CancelToken> stop, bool& frameFreed) {
    Marker marker{frameFreed};
    auto work = [stop] { Clock::system()->sleepFor(std::chrono::hours(1), stop.get()); };
    co_await inBackground(scheduler, work);
}

TEST(Scheduler, BackgroundStepsHandBackTheirResultOrTheirError) {
    test::ManualScheduler scheduler;
    auto shared = std::make_shared<int>(21);
    auto value = doubled(scheduler, shared);
    auto error = failing(scheduler);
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
    auto full = sleeper(scheduler, 2s, nullptr, outcomes);
    auto cut = sleeper(scheduler, 900s, token, outcomes);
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
    auto late = sleeper(scheduler, 5s, already, outcomes);
    scheduler.runUntilIdle();
    EXPECT_EQ(outcomes.back(), false);
    EXPECT_TRUE(late.isReady());
}

TEST(Scheduler, TheQtSchedulerRunsStepsOnAWorkerAndResumesOnTheMainThread) {
    auto scheduler = makeQtScheduler();
    QThread* mainThread = QThread::currentThread();
    Threads threads;
    auto task = hopToAWorkerAndBack(*scheduler, threads);
    ASSERT_TRUE(corvane::testing::pumpUntil("the task's return to the main thread", [&] { return task.isReady(); }));
    EXPECT_NE(threads.worker, mainThread);
    EXPECT_EQ(threads.resumedOn, mainThread);
}

// The end: every sleep is cut short, now and later, so loops end; the waits
// are counted until their tasks have gone on.
TEST(Scheduler, TheEndCutsEverySleepShort) {
    test::ManualScheduler scheduler;
    std::vector<bool> outcomes;
    auto sleeping = sleeper(scheduler, 900s, nullptr, outcomes);
    int rounds = 0;
    bool freed = false;
    detach(poll(scheduler, rounds, freed));
    EXPECT_EQ(scheduler.waitsPending(), 2);
    scheduler.advance(2s);
    EXPECT_EQ(rounds, 2);

    scheduler.end();
    scheduler.runUntilIdle();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_TRUE(freed) << "the loop ended with its sleep";
    EXPECT_EQ(rounds, 2);
    EXPECT_EQ(scheduler.waitsPending(), 0);
    EXPECT_EQ(scheduler.pendingTimers(), 0u);

    auto later = sleeper(scheduler, 5s, nullptr, outcomes);
    scheduler.runUntilIdle();
    EXPECT_TRUE(later.isReady()) << "a sleep after the end ends at once";
    EXPECT_EQ(outcomes.back(), false);
}

// After the event loop, the app runs its work out: the steps it told to stop
// end, their tasks go on to their ends and every frame is freed before
// anything else goes.
TEST(Scheduler, TheQtSchedulerRunsTheWorkOutAtTheEnd) {
    auto scheduler = makeQtScheduler();
    auto stop = std::make_shared<CancelToken>();
    bool stepFreed = false, pollFreed = false;
    int rounds = 0;
    detach(blockingStep(*scheduler, stop, stepFreed));
    detach(poll(*scheduler, rounds, pollFreed));
    ASSERT_EQ(scheduler->waitsPending(), 2);

    stop->cancel();
    EXPECT_TRUE(finishScheduledWork(*scheduler, 60s));
    EXPECT_TRUE(stepFreed);
    EXPECT_TRUE(pollFreed);
    EXPECT_EQ(scheduler->waitsPending(), 0);
}

}  // namespace SchedulerTest_cpp
}  // namespace
