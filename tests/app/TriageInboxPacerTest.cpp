// The decision card's pacing (at most one change every 0.4 s, the newest
// decision of a burst, nothing after a reset) and a row's first-decision flash
// (played once when owed, held 2 s, then faded; spent without showing under
// reduce motion), both on a manual scheduler.

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "TriageFakes.hpp"
#include "TriageInbox/DecisionCardPacer.hpp"
#include "TriageInbox/TriageRowFlash.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace TriageInboxPacerTest_cpp {

// Tests tell decisions apart by id alone, so each one carries the same person verdict and the same
// flag.
TriageDecision decision(int64_t id) { return {message(id, verdict(Triage::Kind::person)), true}; }

class Pacer : public ::testing::Test {
protected:
    // Declared before the pacer because members are initialised in declaration order and the pacer
    // is built from it.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    DecisionCardPacer pacer{scheduler};

    // An empty card gives nullopt rather than some id, so a cleared card cannot be mistaken for a
    // shown decision.
    std::optional<int64_t> shown() const {
        return pacer.current() ? std::optional<int64_t>(pacer.current()->id()) : std::nullopt;
    }
};

TEST_F(Pacer, ShowsAtOnceAfterAQuietSpellAndOtherwiseWhenTheIntervalIsUp) {
    struct Case {
        const char* name;
        std::chrono::milliseconds after;  // since the first show
        std::optional<int64_t> atOnce;    // what shows right after the push
        std::chrono::milliseconds until;  // how much later the second shows
    };
    // Both waiting cases add up to the same due moment, 400 ms after the first show: 100 + 300 and
    // 399 + 1. At exactly 400 ms the interval already counts as up, so nothing is left to wait
    // for.
    const Case cases[] = {
        {"0.1 s after a show: 0.3 s later", 100ms, 1, 300ms},
        {"0.399 s after: 1 ms later", 399ms, 1, 1ms},
        {"exactly 0.4 s after: at once", 400ms, 2, 0ms},
        {"long after: at once", 5000ms, 2, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The scheduler's time runs on from case to case and the previous case ended on a show, so
        // without this reset decision 1 would have to wait out that show's interval.
        pacer.reset();
        // Attached after the reset so that a signal from clearing the card cannot count; the two
        // changes expected below are the shows of 1 and 2.
        SignalCounter changes(&pacer, &DecisionCardPacer::currentChanged);
        pacer.push(decision(1));
        EXPECT_EQ(shown(), 1) << "the first push after a reset shows at once";
        scheduler->advance(c.after);
        pacer.push(decision(2));
        EXPECT_EQ(shown(), c.atOnce);
        if (c.until > 0ms) {
            // Stopping one nanosecond early and then taking the last one pins the due moment from
            // both sides.
            scheduler->advance(c.until - 1ns);
            EXPECT_EQ(shown(), 1);
            scheduler->advance(1ns);
        }
        EXPECT_EQ(shown(), 2);
        EXPECT_EQ(changes.count, 2);
        EXPECT_FALSE(pacer.waiting());
    }
}

TEST_F(Pacer, ABurstShowsOnlyItsNewestDecision) {
    pacer.push(decision(1));
    // Attached after decision 1 is on the card, so the count covers the burst alone.
    SignalCounter changes(&pacer, &DecisionCardPacer::currentChanged);
    scheduler->advance(50ms);
    pacer.push(decision(2));
    scheduler->advance(50ms);
    pacer.push(decision(3));
    scheduler->advance(50ms);
    pacer.push(decision(4));
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(scheduler->pendingTimers(), 1u) << "one show waits at a time";
    // The pushes came at 50, 100 and 150 ms, which leaves 250 ms of the 400. Later pushes swap the
    // waiting decision but do not put its show off.
    scheduler->advance(250ms - 1ns);
    EXPECT_EQ(shown(), 1);
    scheduler->advance(1ns);
    EXPECT_EQ(shown(), 4) << "0.4 s after the previous show";
    scheduler->advance(10s);
    EXPECT_EQ(changes.count, 1) << "2 and 3 never appeared";
}

TEST_F(Pacer, AResetWhileAShowWaitsClearsTheCardAndTheWaitingShowNeverComes) {
    pacer.push(decision(1));
    scheduler->advance(100ms);
    pacer.push(decision(2));
    pacer.reset();
    EXPECT_EQ(shown(), std::nullopt);
    // Decision 2 was due 300 ms after the reset, so ten seconds would bring it out if its show
    // were still waiting.
    scheduler->advance(10s);
    EXPECT_EQ(shown(), std::nullopt);
    pacer.push(decision(3));
    EXPECT_EQ(shown(), 3) << "the next push shows at once";
}

TEST_F(Pacer, AShowDueAfterThePacerIsGoneDoesNothing) {
    auto owned = std::make_unique<DecisionCardPacer>(scheduler);
    owned->push(decision(1));
    owned->push(decision(2));
    // This is the unique_ptr's reset, which destroys the pacer, not the pacer's own reset(). The
    // fixture still holds the scheduler, so time can pass the due moment afterwards.
    owned.reset();
    scheduler->advance(1s);
    SUCCEED();
}

}  // namespace TriageInboxPacerTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// A row's flash

namespace {
namespace TriageInboxPacerTest_cpp {

class Flash : public ::testing::Test {
protected:
    void SetUp() override { owe(); }
    // A scan of one decided message, which is owed its flash.
    void owe() {
        // The scan's work runs on the scheduler, so the model owes nothing until runUntilIdle()
        // has returned. A failed assertion here leaves only this helper, not a test that calls it.
        source->body = reporting({message(1, verdict(Triage::Kind::person))});
        model.scan(50);
        scheduler->runUntilIdle();
        ASSERT_TRUE(model.isFlashPending(1));
    }
    // Mirrors the order a row needs: all its properties first, then appeared() from the test. The
    // row gets a plain pointer to the fixture's model, which outlives the rows because they are
    // locals of the test bodies.
    std::unique_ptr<TriageRowFlash> row(int64_t id, bool hasVerdict = true, bool reduceMotion = false) {
        auto flash = std::make_unique<TriageRowFlash>();
        flash->setScan(&model);
        flash->setMessageID(id);
        flash->setHasVerdict(hasVerdict);
        flash->setReduceMotion(reduceMotion);
        return flash;
    }

    // The scheduler and the source must stay above the model, whose initialiser uses them both.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    TriageInboxModel model{source, scheduler, std::make_shared<ManualClock>()};
};

TEST_F(Flash, ARowComingOnScreenPlaysItsOwedFlashOnce) {
    auto flash = row(1);
    EXPECT_EQ(flash->overlayOpacity(), 0) << "setting the row up plays nothing";
    flash->appeared();
    EXPECT_EQ(flash->overlayOpacity(), 1);
    EXPECT_FALSE(flash->fading());
    EXPECT_FALSE(model.isFlashPending(1)) << "spent";
    scheduler->advance(2s - 1ns);
    EXPECT_EQ(flash->overlayOpacity(), 1);
    scheduler->advance(1ns);
    // Opacity reads its end value as soon as the hold is over; fading() is what tells a fade from
    // a plain disappearance.
    EXPECT_EQ(flash->overlayOpacity(), 0);
    EXPECT_TRUE(flash->fading());
    // A new row object for the same message gets nothing, because what is owed is kept in the
    // model and not in the row.
    auto again = row(1);
    again->appeared();
    EXPECT_EQ(again->overlayOpacity(), 0) << "never twice in a scan";
}

TEST_F(Flash, WhenTheFlashIsSpentWithoutShowing) {
    struct Case {
        const char* name;
        bool hasVerdict, reduceMotion;
        bool stillOwed;
    };
    const Case cases[] = {
        {"reduce motion: spent, not shown", true, true, false},
        {"no verdict: not shown, still owed", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reduce motion case spends the flash, so each case scans again to make it owed
        // afresh.
        owe();
        auto flash = row(1, c.hasVerdict, c.reduceMotion);
        flash->appeared();
        EXPECT_EQ(flash->overlayOpacity(), 0);
        EXPECT_EQ(model.isFlashPending(1), c.stillOwed);
        EXPECT_EQ(scheduler->pendingTimers(), 0u);
    }
}

TEST_F(Flash, AShownRowPlaysAFlashThatBecomesOwedAndAGoneRowKeepsItsBanner) {
    // The scan in SetUp reported message 1 only, so this row appears with nothing owed to it.
    auto flash = row(2);
    flash->appeared();
    EXPECT_EQ(flash->overlayOpacity(), 0);
    // Message 2 is decided while its row is on screen.
    source->body = reporting({message(1, verdict(Triage::Kind::person)), message(2, verdict(Triage::Kind::person))});
    // The row gets no second appeared() call: being on screen already, it has to pick up the newly
    // owed flash from the model.
    model.scan(50);
    scheduler->runUntilIdle();
    EXPECT_EQ(flash->overlayOpacity(), 1);
    EXPECT_FALSE(model.isFlashPending(2));
    // The row leaves the screen during the hold: nothing changes any more.
    flash->disappeared();
    // Well past the 2 s hold, so an opacity still at 1 shows that the end of the hold no longer
    // reaches the row.
    scheduler->advance(5s);
    EXPECT_EQ(flash->overlayOpacity(), 1);
}

TEST_F(Flash, ReduceMotionSwitchedOnDuringTheHoldEndsItWithoutAFade) {
    auto flash = row(1);
    flash->appeared();
    // Switched on after the flash has begun, so the row cannot settle the question of fading once
    // and for all in appeared().
    flash->setReduceMotion(true);
    scheduler->advance(2s);
    EXPECT_EQ(flash->overlayOpacity(), 0);
    EXPECT_FALSE(flash->fading());
}

}  // namespace TriageInboxPacerTest_cpp
}  // namespace
