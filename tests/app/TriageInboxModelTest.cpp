// The triage scan model: what each progress report changes, the Kestrel
// counters at the scan's start, the trail, flashes, and how stops, failures
// and replacement scans leave the model, first on a manual scheduler (the
// scan's body runs on the test's thread), then with real worker threads.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Mailbox.hpp"
#include "QtPump.hpp"
#include "TriageFakes.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace TriageInboxModelTest_cpp {

using Kind = Triage::Kind;
using Source = Triage::Source;

// Keeps the order of the items, so a comparison of ids also checks ranking or arrival order.
std::vector<int64_t> ids(const std::vector<ThreadItem>& items) {
    std::vector<int64_t> out;
    for (const auto& i : items) out.push_back(i.messageID);
    return out;
}

std::vector<int64_t> ids(const std::vector<TriageDecision>& decisions) {
    std::vector<int64_t> out;
    for (const auto& d : decisions) out.push_back(d.id());
    return out;
}

// The manual scheduler holds a scan's body until runUntilIdle(), then runs it on the test's own
// thread. A body can therefore look at the model between two reports, and may be set after scan()
// has been called.
class TriageScan : public ::testing::Test {
protected:
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // A scan that starts 0.7 s into a second.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(triageEpoch) + 700ms));
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::unique_ptr<TriageInboxModel> model = std::make_unique<TriageInboxModel>(source, scheduler, clock);

    void TearDown() override {
        // The model goes first, so whatever it left queued runs without it and has to cope.
        model.reset();
        scheduler->runUntilIdle();
    }
};

// ---------------------------------------------------------------------------
// One report at a time

TEST_F(TriageScan, TheFirstReportSetsOnlyTheCounts) {
    model->scan(50);
    EXPECT_TRUE(model->scanning());
    EXPECT_EQ(model->scanStartedAt(), clock->now());
    EXPECT_FALSE(model->scanEndedAt());
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        // The counters start inside the body, after scan() has reset the model, so they see only
        // the signals of the report below.
        SignalCounter items(model.get(), &TriageInboxModel::itemsChanged);
        SignalCounter processed(model.get(), &TriageInboxModel::processedChanged);
        SignalCounter latest(model.get(), &TriageInboxModel::latestChanged);
        SignalCounter decisions(model.get(), &TriageInboxModel::decisionsChanged);
        // A report with no message only announces how many there are, here 3.
        progress(0, 3, nullptr);
        EXPECT_EQ(model->total(), 3);
        EXPECT_EQ(model->processed(), 0);
        EXPECT_EQ(items.count + processed.count + latest.count + decisions.count, 0);
        EXPECT_TRUE(model->items().empty());
        EXPECT_FALSE(model->latest());
        EXPECT_FALSE(model->pacer().current());
        return std::vector<ThreadItem>{};
    };
    scheduler->runUntilIdle();
    EXPECT_EQ(source->limits, std::vector<int64_t>{50});
}

TEST_F(TriageScan, AReportWithoutAVerdictChangesTheListButDecidesNothing) {
    const ThreadItem skipped = message(7, std::nullopt, TriageSkipReason::noKey);
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 1, nullptr);
        SignalCounter decisions(model.get(), &TriageInboxModel::decisionsChanged);
        SignalCounter flashes(model.get(), &TriageInboxModel::pendingFlashIDsChanged);
        progress(1, 1, &skipped);
        EXPECT_EQ(model->processed(), 1);
        EXPECT_EQ(model->latest(), skipped);
        EXPECT_EQ(model->items(), std::vector<ThreadItem>{skipped});
        EXPECT_EQ(decisions.count + flashes.count, 0);
        EXPECT_TRUE(model->decisions().empty());
        // A skipped message counts as processed and is listed, but without a verdict there is no
        // answer to count as fresh or cached.
        EXPECT_EQ(model->freshKestrelCount() + model->cachedKestrelCount(), 0);
        EXPECT_FALSE(model->pacer().current());
        EXPECT_TRUE(model->pendingFlashIDs().empty());
        return std::vector<ThreadItem>{skipped};
    };
    model->scan(50);
    scheduler->runUntilIdle();
    EXPECT_TRUE(model->finished());
}

// The scan starts 0.7 s into a second. Stored verdicts carry whole seconds,
// so an answer stored in that second before the scan reads as decided at its
// start of second: it is a stored answer, not one asked for by this scan.
TEST_F(TriageScan, KestrelAnswersFromTheScansStartOnAreNewAndEarlierOnesStored) {
    struct Case {
        const char* name;
        Source source;
        DecisionTime decidedAt;
        // Whether the decision is marked as an answer to this scan; the two counts follow from it
        // for Kestrel only.
        bool isNew;
        int64_t fresh, cached;
    };
    // The scan starts at at(0) + 700 ms, and the limit is inclusive: 700 ms is new and 699 ms is
    // stored. Answers from the device or a rule are in neither count, however late they come.
    const Case cases[] = {
        {"Kestrel, stored in the start's own second", Source::kestrel, at(0), false, 0, 1},
        {"Kestrel, asked 0.2 s after the start", Source::kestrel, at(0) + 900ms, true, 1, 0},
        {"Kestrel, at the start's millisecond", Source::kestrel, at(0) + 700ms, true, 1, 0},
        {"Kestrel, a millisecond before the start", Source::kestrel, at(0) + 699ms, false, 0, 1},
        {"Kestrel, a second later", Source::kestrel, at(1), true, 1, 0},
        {"Kestrel, a second before the start", Source::kestrel, at(-1), false, 0, 1},
        {"on device, after the start", Source::local, at(5), false, 0, 0},
        {"rule, after the start", Source::rule, at(5), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ThreadItem decided = message(1, verdict(Kind::person, c.source, c.decidedAt));
        source->body = reporting({decided});
        // The clock never moves in this loop, so every scan starts at the same moment, and each
        // one resets the counts, trail and flashes of the case before.
        model->scan(50);
        scheduler->runUntilIdle();
        ASSERT_EQ(model->decisions().size(), 1u);
        EXPECT_EQ(model->decisions()[0].newKestrelAnswer, c.isNew);
        EXPECT_EQ(model->freshKestrelCount(), c.fresh);
        EXPECT_EQ(model->cachedKestrelCount(), c.cached);
        EXPECT_EQ(model->pacer().current(), model->decisions()[0]) << "every decision goes to the card";
        EXPECT_EQ(model->pendingFlashIDs(), std::unordered_set<int64_t>{1}) << "every decision flashes";
    }
}

TEST_F(TriageScan, TheTrailKeepsTheTenLatestDecisionsOldestFirst) {
    std::vector<ThreadItem> items;
    // Twenty-five decisions against a trail of ten: the first fifteen must drop out, while the
    // items and the owed flashes keep all of them.
    for (int64_t id = 1; id <= 25; ++id) items.push_back(message(id, verdict(Kind::person, Source::local, at(1))));
    source->body = reporting(items);
    SignalCounter trail(model.get(), &TriageInboxModel::decisionsChanged);
    model->scan(50);
    scheduler->runUntilIdle();
    EXPECT_EQ(ids(model->decisions()), (std::vector<int64_t>{16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
    EXPECT_EQ(trail.count, 1 + 25) << "the reset, then every decision";
    EXPECT_EQ(model->items().size(), 25u);
    EXPECT_EQ(model->pendingFlashIDs().size(), 25u);
}

TEST_F(TriageScan, AMessageReportedAgainKeepsItsPlaceAndFlashesOnce) {
    const ThreadItem first = message(1, verdict(Kind::person));
    const ThreadItem second = message(2, verdict(Kind::newsletter));
    ThreadItem firstAgain = message(1, verdict(Kind::junk));
    firstAgain.subject = "Changed";
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 2, nullptr);
        progress(1, 2, &first);
        progress(2, 2, &second);
        model->consumeFlash(1);  // its row played the flash
        // The count stays at 2 of 2, since this is message 1 with a new verdict and not a third
        // message.
        progress(2, 2, &firstAgain);
        EXPECT_EQ(model->items(), (std::vector<ThreadItem>{firstAgain, second}));
        // The list replaces the old entry, but the trail records decisions and so shows message 1
        // twice.
        EXPECT_EQ(ids(model->decisions()), (std::vector<int64_t>{1, 2, 1}));
        // Message 1 had its flash taken before the second report, and a repeat does not owe it
        // another.
        EXPECT_EQ(model->pendingFlashIDs(), std::unordered_set<int64_t>{2});
        // Returned in the opposite order to the first reports, so that the ranked list can be told
        // from the interim one.
        return std::vector<ThreadItem>{second, firstAgain};
    };
    model->scan(50);
    scheduler->runUntilIdle();
    EXPECT_EQ(ids(model->items()), (std::vector<int64_t>{2, 1})) << "the ranked list replaces the interim one";
}

TEST_F(TriageScan, ConsumingAFlashThatIsNotOwedStillNotifies) {
    source->body = reporting({message(1, verdict(Kind::person))});
    model->scan(50);
    scheduler->runUntilIdle();
    SignalCounter flashes(model.get(), &TriageInboxModel::pendingFlashIDsChanged);
    model->consumeFlash(99);
    EXPECT_EQ(model->pendingFlashIDs(), std::unordered_set<int64_t>{1});
    // The signal comes although the set is the same, so a listener cannot take it as proof of a
    // change.
    EXPECT_EQ(flashes.count, 1);
}

}  // namespace TriageInboxModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// How a scan ends

namespace {
namespace TriageInboxModelTest_cpp {

TEST_F(TriageScan, AnEmptyInboxFinishesWithNothing) {
    // No body is scripted, and the source then yields no messages.
    model->scan(50);
    scheduler->runUntilIdle();
    EXPECT_TRUE(model->finished());
    EXPECT_FALSE(model->scanning());
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(model->total(), 0);
    EXPECT_EQ(model->scanEndedAt(), clock->now());
}

TEST_F(TriageScan, StoppingMidScanIgnoresLaterReportsAndTheResult) {
    const std::vector<ThreadItem> all = {message(1, verdict(Kind::person)), message(2, verdict(Kind::person)),
                                         message(3, verdict(Kind::person))};
    // Taken before the clock moves: the start plus 3 s, when cancel() is called. The further 5 s
    // below would show in the end time if the late result were still applied.
    const auto stoppedAt = clock->now() + 3s;
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken* cancel) {
        progress(0, 3, nullptr);
        progress(1, 3, &all[0]);
        clock->advance(3s);
        model->cancel();
        EXPECT_TRUE(cancel->isCancelled()) << "the ranking is asked to stop early";
        clock->advance(5s);
        // After the stop these two reports and the returned list must all be dropped, leaving 1 of
        // 3 processed.
        progress(2, 3, &all[1]);
        progress(3, 3, &all[2]);
        return all;
    };
    model->scan(50);
    scheduler->runUntilIdle();
    EXPECT_FALSE(model->scanning());
    EXPECT_TRUE(model->stopped());
    EXPECT_FALSE(model->finished());
    EXPECT_FALSE(model->problem());
    EXPECT_EQ(ids(model->items()), std::vector<int64_t>{1});
    EXPECT_EQ(model->processed(), 1);
    EXPECT_EQ(model->total(), 3);
    EXPECT_EQ(model->scanEndedAt(), stoppedAt);
}

TEST_F(TriageScan, StoppingAfterTheEndKeepsWhatTheScanLeft) {
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case& c : {Case{"finished", false}, Case{"failed", true}}) {
        SCOPED_TRACE(c.name);
        // The return type is spelled out because the braced list returned below gives the compiler
        // none to deduce.
        source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) -> std::vector<ThreadItem> {
            const auto one = message(1, verdict(Kind::person));
            progress(0, 1, nullptr);
            progress(1, 1, &one);
            if (c.fails) throw Mailbox::Failure::notFound();
            return {one};
        };
        model->scan(50);
        scheduler->runUntilIdle();
        const auto endedAt = model->scanEndedAt();
        const auto problem = model->problem();
        // A minute passes so that a second end time, if cancel() set one, would differ from the
        // first.
        clock->advance(60s);
        model->cancel();
        // stopped() may hold together with finished() or with a problem, so it does not by itself
        // mean that the list is partial.
        EXPECT_TRUE(model->stopped());
        EXPECT_EQ(model->finished(), !c.fails);
        EXPECT_EQ(model->problem(), problem);
        EXPECT_EQ(ids(model->items()), std::vector<int64_t>{1});
        EXPECT_EQ(model->scanEndedAt(), endedAt);
    }
}

TEST_F(TriageScan, AFailureKeepsThePartialListAndTheErrorsSentence) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::string problem;
    };
    // Three ways out of a scan: our own failure gives its description(), a standard exception its
    // what(), and a thrown value of another type a fixed sentence.
    const Case cases[] = {
        {"an error of ours", [] { throw Mailbox::Failure::notFound(); }, Mailbox::Failure::notFound().description()},
        {"another exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"something that is not an exception", [] { throw 42; }, "The scan stopped because of an unexpected error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) -> std::vector<ThreadItem> {
            const auto one = message(1, verdict(Kind::person));
            progress(0, 5, nullptr);
            progress(1, 5, &one);
            clock->advance(2s);
            // Throws in every case, so the return after it is never reached.
            c.fail();
            return {};
        };
        model->scan(50);
        scheduler->runUntilIdle();
        EXPECT_EQ(model->problem(), c.problem);
        EXPECT_FALSE(model->finished());
        EXPECT_FALSE(model->scanning());
        EXPECT_EQ(ids(model->items()), std::vector<int64_t>{1});
        EXPECT_EQ(ids(model->decisions()), std::vector<int64_t>{1});
        EXPECT_EQ(model->scanEndedAt(), clock->now());
    }
}

TEST_F(TriageScan, AFailureAfterAStopLeavesNoProblem) {
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) -> std::vector<ThreadItem> {
        progress(0, 5, nullptr);
        // The stop comes before the throw, so the failure belongs to a scan no longer followed and
        // must not add a problem to the stopped state.
        model->cancel();
        throw Mailbox::Failure::notFound();
    };
    model->scan(50);
    scheduler->runUntilIdle();
    EXPECT_FALSE(model->problem());
    EXPECT_TRUE(model->stopped());
}

TEST_F(TriageScan, ANewScanReplacesARunningOne) {
    const auto old1 = message(1, verdict(Kind::person));
    const auto old2 = message(2, verdict(Kind::person));
    const auto fresh = message(3, verdict(Kind::newsletter, Source::local));
    bool firstRun = true;
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken* cancel) {
        // Both scans share this body: the first run takes the long way below, the second only
        // reports message 3.
        if (!firstRun) return reporting({fresh})(100, progress, cancel);
        firstRun = false;
        progress(0, 2, nullptr);
        progress(1, 2, &old1);
        // Called from inside the running scan. The manual scheduler queues the second body, which
        // starts once this one has returned, so the checks below see the model reset but not yet
        // filled.
        model->scan(100);
        // The new scan starts from nothing at once.
        EXPECT_TRUE(model->items().empty());
        EXPECT_EQ(model->total(), 0);
        EXPECT_TRUE(model->decisions().empty());
        EXPECT_FALSE(model->pacer().current());
        EXPECT_TRUE(model->pendingFlashIDs().empty());
        EXPECT_TRUE(cancel->isCancelled());
        // The old scan goes on reporting and returns a full list; neither may reach the model,
        // which now belongs to the new scan.
        progress(2, 2, &old2);
        return std::vector<ThreadItem>{old2, old1};
    };
    model->scan(50);
    scheduler->runUntilIdle();
    EXPECT_EQ(source->limits, (std::vector<int64_t>{50, 100}));
    EXPECT_EQ(ids(model->items()), std::vector<int64_t>{3});
    EXPECT_EQ(ids(model->decisions()), std::vector<int64_t>{3});
    EXPECT_EQ(model->total(), 1);
    EXPECT_TRUE(model->finished());
    EXPECT_FALSE(model->stopped());
    // Message 3 was decided on the device, so a count here could only come from the old scan.
    EXPECT_EQ(model->freshKestrelCount() + model->cachedKestrelCount(), 0);
}

// The card is paced on the scheduler's monotonic clock: a wall clock set back
// in the middle of a scan does not hold it still.
TEST_F(TriageScan, TheCardFollowsTheMonotonicClockNotTheWallClock) {
    const auto a = message(1, verdict(Kind::person));
    const auto b = message(2, verdict(Kind::person));
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 2, nullptr);
        progress(1, 2, &a);
        // By the wall clock b would now come an hour before a; by the scheduler it comes 500 ms
        // after, which must be enough for the card to change.
        clock->set(clock->now() - 1h);
        scheduler->advance(500ms);
        progress(2, 2, &b);
        EXPECT_EQ(model->pacer().current()->id(), 2) << "shown at once";
        return std::vector<ThreadItem>{a, b};
    };
    model->scan(50);
    scheduler->runUntilIdle();
}

}  // namespace TriageInboxModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// With real worker threads: the Qt scheduler, the pool's threads and the
// main thread's event loop.

namespace {
namespace TriageInboxModelTest_cpp {

// A source on a worker that can be held at any report by the test.
class GatedSource final : public TriageSource {
public:
    int total = 3;
    // Reports up to this many messages, then waits until let through.
    std::atomic<int> holdAfter{1000};
    std::atomic<int> appliedOnMain{0};  // counted by the test's slot, on the main thread
    std::atomic<int> reportsLate{0};    // reports that returned before the main thread applied them
    // Goes up when a worker enters and done when it leaves, so equal values mean that no worker is
    // inside.
    std::atomic<int> running{0};
    std::atomic<int> done{0};

    std::vector<ThreadItem> triageInbox(int64_t, const TriageSource::Progress& progress, CancelToken* cancel) override {
        ++running;
        std::vector<ThreadItem> out;
        progress(0, total, nullptr);
        for (int i = 1; i <= total; ++i) {
            waitWhileHeld(i, cancel);
            out.push_back(message(i, verdict(Kind::person)));
            // Read before the report: progress() must return only after the main thread has
            // applied it, so the counter must have moved by then. A cancelled scan's reports are
            // dropped and not judged. The result means something only after countApplied(), as
            // without it the counter never moves.
            const int before = appliedOnMain.load();
            progress(i, total, &out.back());
            if (!cancel->isCancelled() && appliedOnMain.load() == before) ++reportsLate;
        }
        ++done;
        return out;
    }

    void letThrough() {
        {
            // holdAfter is atomic, yet set under the lock: otherwise the change could fall between
            // a worker's look at it and its sleep, and the notice would be lost. More than one
            // worker may be waiting, hence notify_all().
            std::lock_guard lock(mutex_);
            holdAfter = 1000;
        }
        changed_.notify_all();
    }
    // True while a worker is at the gate. With holdAfter 2, that worker has had reports 1 and 2
    // return and waits before message 3.
    bool held() const { return waiting_.load(); }

private:
    void waitWhileHeld(int next, CancelToken* cancel) {
        {
            std::lock_guard lock(mutex_);
            if (next <= holdAfter) return;
        }
        // The notice takes the lock first, so it cannot fall between the
        // look at the token below and the sleep.
        size_t callback = cancel->onCancel([this] {
            { std::lock_guard lock(mutex_); }
            changed_.notify_all();
        });
        // Taken only after the callback is registered, since the callback locks the same mutex and
        // would deadlock if it ran on this thread with the lock held.
        std::unique_lock lock(mutex_);
        waiting_ = true;
        // Bounded, so that a test ended early by a failed assertion never
        // leaves a worker here.
        if (!changed_.wait_for(lock, corvane::testing::waitLimit,
                               [&] { return next <= holdAfter || cancel->isCancelled(); })) {
            ADD_FAILURE() << "a held scan waited " << corvane::testing::waitLimit.count() << " ms to be let through";
        }
        waiting_ = false;
        // Unlocked before the callback is removed: a cancel on another thread may be inside the
        // callback, waiting for this mutex, and removing it with the lock held could leave both
        // stuck.
        lock.unlock();
        cancel->removeCallback(callback);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> waiting_{false};
};

// A scheduler of plain standard threads: a thread per background step, and
// posted jobs and timers run when the test's thread pumps. Every hand-over in
// it goes through a std::mutex, which ThreadSanitizer sees (Qt's own locks it
// does not, as Qt is not built for it).
class ThreadedScheduler final : public Scheduler {
public:
    // A std::thread destroyed while still joinable ends the program, so the workers are joined
    // first.
    ~ThreadedScheduler() override { joinWorkers(); }

    // May be called from any thread; the job waits until the main thread calls pump().
    void post(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        main_.push_back(std::move(job));
    }
    // Each job gets a thread that starts at once; the handle is kept so that joinWorkers() can
    // wait for it.
    void runInBackground(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        workers_.emplace_back(std::move(job));
    }
    std::shared_ptr<TimerHandle> schedule(std::chrono::nanoseconds d, std::function<void()> fire) override {
        auto timer = std::make_shared<Timer>();
        timer->at = uptime() + d;
        timer->fire = std::move(fire);
        timers_.push_back(timer);  // main thread only
        return timer;
    }
    std::chrono::nanoseconds uptime() const override { return std::chrono::steady_clock::now() - start_; }

    // Runs the jobs posted so far and the timers that are due.
    void pump() {
        // The jobs are taken out under the lock and run without it, because a job may call post(),
        // and a std::mutex cannot be locked twice by one thread. What is posted meanwhile waits
        // for the next pump.
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(main_);
        }
        for (auto& job : jobs) job();
        auto due = std::partition(timers_.begin(), timers_.end(), [&](const auto& t) { return t->at > uptime(); });
        // The due timers leave the list before any fires, since a timer's function may schedule
        // another and so invalidate iterators into timers_. The cancelled flag is read just before
        // each one fires, so an earlier one can still cancel a later one.
        std::vector<std::shared_ptr<Timer>> firing(due, timers_.end());
        timers_.erase(due, timers_.end());
        for (auto& t : firing)
            if (!t->cancelled) t->fire();
    }
    // The threads are moved out so that joining happens without the lock, which a worker may need
    // for a last post(). Nothing is pumped here: a worker still waiting for the main thread would
    // block the join for good.
    void joinWorkers() {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers) w.join();
    }

private:
    struct Timer final : TimerHandle {
        std::chrono::nanoseconds at{};
        std::function<void()> fire;
        // Not synchronised, so cancel() belongs on the thread that pumps.
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::deque<std::function<void()>> main_;
    std::vector<std::thread> workers_;
    std::vector<std::shared_ptr<Timer>> timers_;
};

enum class Threads { qt, standard };
void PrintTo(Threads t, std::ostream* os) { *os << (t == Threads::qt ? "Qt" : "standard threads"); }

class TriageScanThreads : public ::testing::TestWithParam<Threads> {
protected:
    // Null under Qt. The scheduler member is built from it, so it has to be declared first; with
    // standard threads both point to one object, and this one gives access to pump() and
    // joinWorkers().
    std::shared_ptr<ThreadedScheduler> standard =
        GetParam() == Threads::standard ? std::make_shared<ThreadedScheduler>() : nullptr;
    std::shared_ptr<Scheduler> scheduler = standard ? std::shared_ptr<Scheduler>(standard) : makeQtScheduler();
    std::shared_ptr<GatedSource> source = std::make_shared<GatedSource>();
    std::unique_ptr<TriageInboxModel> model = std::make_unique<TriageInboxModel>(source, scheduler);

    void countApplied() {
        // The model is the context too, so the slot goes away with it and runs in its thread. Call
        // this before scan(), or the first reports are missed.
        QObject::connect(model.get(), &TriageInboxModel::processedChanged, model.get(),
                         [this] { ++source->appliedOnMain; });
    }
    // Runs the main thread's jobs until done() holds, as corvane::testing's
    // pumpUntil does, with the standard threads' jobs too.
    bool pumpUntil(std::string_view what, const std::function<bool()>& done) {
        return corvane::testing::pumpUntil(what, [&] {
            // Pumped before each look at done(), so the condition sees the effects of the jobs
            // just run.
            if (standard) standard->pump();
            return done();
        });
    }
    void TearDown() override {
        // The model's end releases a worker waiting for the main thread, and letThrough() one at
        // the gate; only then can the waits below succeed.
        model.reset();
        source->letThrough();
        // The two counters also agree before a queued worker has started, which is why the wait on
        // the source's use count follows.
        pumpUntil("every worker's end", [&] { return source->done == source->running; });
        if (standard) standard->joinWorkers();
        // Every scan's task has ended, on the main thread, once nothing but
        // the test holds the source.
        pumpUntil("every scan's task to let go of the source", [&] { return source.use_count() == 1; });
    }
};

}  // namespace TriageInboxModelTest_cpp
}  // namespace

namespace {
namespace TriageInboxModelTest_cpp {

// GoogleTest allows no spaces in these names, so they differ from what PrintTo() prints.
INSTANTIATE_TEST_SUITE_P(Schedulers, TriageScanThreads, ::testing::Values(Threads::qt, Threads::standard),
                         [](const auto& info) { return info.param == Threads::qt ? "Qt" : "StandardThreads"; });

TEST_P(TriageScanThreads, EachReportIsAppliedOnTheMainThreadBeforeTheWorkerGoesOn) {
    countApplied();
    // More than the trail holds, so the last check also shows that its limit applies with real
    // threads.
    source->total = 20;
    model->scan(50);
    ASSERT_TRUE(pumpUntil("the scan's end", [&] { return model->finished(); }));
    EXPECT_EQ(source->reportsLate, 0);
    // One per message: the opening report, which carries only the total, does not change the
    // processed count.
    EXPECT_EQ(source->appliedOnMain, 20);
    EXPECT_EQ(model->items().size(), 20u);
    EXPECT_EQ(model->decisions().size(), TriageInboxModel::trailLength);
}

TEST_P(TriageScanThreads, StoppingReleasesAWorkerThatWaitsForTheMainThread) {
    source->total = 5;
    model->scan(50);
    // The main thread runs no events here, so the worker's first report
    // waits for it: the stop alone must let the worker end.
    ASSERT_TRUE(corvane::testing::eventually("the worker's start", [&] { return source->running >= 1; }));
    // running goes up before the first report, so this gives the worker time to reach that report
    // and block there.
    QThread::msleep(20);
    model->cancel();
    corvane::testing::eventually("the worker to end without the main thread's help", [&] { return source->done >= 1; });
    EXPECT_EQ(source->done, 1);
    // What it had posted is dropped when the main thread gets to it.
    QElapsedTimer waited;
    waited.start();
    // Nothing is expected to happen, so there is no state to wait for, only a span in which a
    // stale job would run.
    pumpUntil("a tenth of a second of the main thread's events", [&] { return waited.elapsed() > 100; });
    // The worker's first report carried the total 5; a 0 here shows that it was dropped.
    EXPECT_EQ(model->total(), 0);
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->stopped());
    EXPECT_FALSE(model->finished());
}

TEST_P(TriageScanThreads, DestroyingTheModelReleasesItsWorker) {
    source->total = 5;
    source->holdAfter = 2;
    model->scan(50);
    ASSERT_TRUE(pumpUntil("the worker to be held", [&] { return source->held(); }));
    // The worker is held before its third message while the model goes; the reports it still makes
    // once let through must not reach the destroyed model.
    model.reset();
    source->letThrough();
    pumpUntil("the released worker's end", [&] { return source->done == 1; });
}

TEST_P(TriageScanThreads, ANewScanWhileTheOldWorkerStillRunsShowsOnlyTheNewOne) {
    source->total = 4;
    source->holdAfter = 2;
    model->scan(50);
    ASSERT_TRUE(pumpUntil("the first worker to be held", [&] { return source->held(); }));
    ASSERT_EQ(model->processed(), 2);
    // The second scan is held at the same place; the first one, let through
    // now, runs to its end while the second waits.
    model->scan(100);
    ASSERT_TRUE(pumpUntil("the second worker's start", [&] { return source->running == 2; }));
    source->letThrough();
    ASSERT_TRUE(pumpUntil("both workers' end", [&] { return model->finished() && source->done == 2; }));
    EXPECT_EQ(model->total(), 4);
    EXPECT_EQ(model->items().size(), 4u);
    // Both scans report ids 1 to 4, so the list would have 4 entries even with leftovers. The
    // trail keeps repeated ids, so the first scan's two decisions would make it 6.
    EXPECT_EQ(model->decisions().size(), 4u) << "nothing of the first scan";
}

}  // namespace TriageInboxModelTest_cpp
}  // namespace
