// The Triage Inbox window's model over a scripted scan: when it scans by
// itself (also after Kestrel's settings changed) and what it passes as the
// scan size, the Scan button's wait, what the status slot, summary, unsorted
// note and empty state show in each state of the scan, the decision trail,
// paging across scans, opening a message, and the activity card.

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Mailbox.hpp"
#include "State/AppModel.hpp"
#include "TestSupport.hpp"
#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxWindowModel.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace TriageInboxWindowTest_cpp {

using Kind = Triage::Kind;
using Source = Triage::Source;

// A message whose verdict lands in Needs action through its requiresAction of 0.9. The decision
// time matters to the activity card: a Kestrel verdict dated at(5) is counted there as asked in
// this scan, while one dated at(-100) is counted as a saved answer.
ThreadItem needsAction(int64_t id, Source source = Source::kestrel) {
    VerdictFields v;
    v.requiresAction = 0.9;
    v.source = source;
    v.decidedAt = at(5);
    return message(id, verdict(v));
}

// The scheduler decides when queued work and timers run, and the clock decides what time the
// models read. They are separate, so moving one leaves the other where it was. The window works on
// the scan through a raw pointer, so the fixture owns both and a test may replace the window while
// the scan lives on.
class TriageWindow : public ::testing::Test {
protected:
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(triageEpoch)));
    // Records in limits the size passed for each scan, in order, and runs body as the scan itself.
    // Comparing the whole vector therefore checks both the sizes and how many scans ran.
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::unique_ptr<TriageInboxModel> scan = std::make_unique<TriageInboxModel>(source, scheduler, clock);
    std::shared_ptr<triagetext::DateWords> dates = std::make_shared<triagetext::DateWords>("en_US", "UTC");
    std::unique_ptr<TriageInboxWindowModel> window = std::make_unique<TriageInboxWindowModel>(scan.get(), true, dates);

    // The window goes first because it holds a raw pointer to the scan. The final drain lets work
    // still queued on the scheduler run out after both models are gone.
    void TearDown() override {
        window.reset();
        scan.reset();
        scheduler->runUntilIdle();
    }
    // Runs a whole scan of these messages, taking `seconds` of wall time.
    void scanned(std::vector<ThreadItem> items, std::chrono::seconds seconds = 4s) {
        // The items are reported before the clock moves, so the scan's end lies `seconds` after
        // its reports. The body stays installed afterwards, and a later scan repeats it unless the
        // test sets another.
        source->body = [this, items, seconds](int64_t, const TriageSource::Progress& progress, CancelToken*) {
            reporting(items)(0, progress, nullptr);
            clock->advance(seconds);
            return items;
        };
        window->scanAgain();
        scheduler->runUntilIdle();
    }
};

// ---------------------------------------------------------------------------
// Starting and stopping

TEST_F(TriageWindow, ShowingTheWindowScansOnlyWhenNoScanHasReportedATotal) {
    // shown() marks the scan as running straight away, but the source's body waits for the
    // scheduler. That gap is what lets the tests see scanning() as true before draining, and
    // limits is read after it.
    window->shown();
    EXPECT_TRUE(scan->scanning()) << "a new window scans at once";
    scheduler->runUntilIdle();
    EXPECT_EQ(source->limits, std::vector<int64_t>{50});

    scanned({needsAction(1)});
    window->closed();
    EXPECT_TRUE(scan->stopped());
    EXPECT_TRUE(scan->finished()) << "closing after the end keeps the finish";
    window->shown();
    EXPECT_FALSE(scan->scanning()) << "reopened after a scan that reported a total";

    // A scan stopped before its first report leaves the total at 0.
    source->body = [&](int64_t, const TriageSource::Progress&, CancelToken*) {
        // Closing from inside the body stops the scan while it is running and before any progress
        // call, which is how the total stays at 0.
        window->closed();
        return std::vector<ThreadItem>{};
    };
    window->scanAgain();
    scheduler->runUntilIdle();
    ASSERT_EQ(scan->total(), 0);
    // The closing body has to be replaced before the window is shown again, or the new scan would
    // close the window in its turn.
    source->body = reporting({});
    window->shown();
    EXPECT_TRUE(scan->scanning());

    // A second window over the same scan, with autoScan off. The scan started just above is
    // drained to its end first, so the finished and not stopped state checked below is that
    // scan's, and closed() must leave it alone.
    TriageInboxWindowModel manual(scan.get(), false, dates);
    scheduler->runUntilIdle();
    manual.shown();
    manual.closed();
    EXPECT_TRUE(scan->finished() && !scan->stopped()) << "without autoScan the window neither scans nor stops";
}

// Kestrel switched on, a key saved and an account ticked in the panel after a
// scan: the scan no longer says how the mail is sorted. The window opened
// next scans again, as a new window does; one open meanwhile says so until
// its next scan. Settings that stay as they were start nothing.
TEST_F(TriageWindow, AChangeOfKestrelsSettingsScansAgainOnOpeningAndIsSaidWhileOpen) {
    corvane::testing::TempDir folder;
    AppHarness h;
    // Set before the model is made, so that the app works with a settings file in the temporary
    // folder.
    h.services->settingsFile = folder.path() / "Corvane" / "config.json";
    std::unique_ptr<AppModel> app = h.makeModel();
    window->link(*app);
    source->body = reporting({message(1, std::nullopt, TriageSkipReason::kestrelOff)});
    window->shown();
    scheduler->runUntilIdle();
    ASSERT_EQ(window->unsortedNote(), "1 not sorted: Kestrel is off.");
    EXPECT_EQ(window->settingsNote(), "");
    window->closed();
    // The settings below change while no window exists. The new window can notice this only
    // through something that outlives the old one, such as the scan or the app.
    window.reset();  // the window goes with its model

    app->setTriage(true);
    ASSERT_TRUE(app->saveTriageKey("kst-1"));
    app->toggleTriageAccount(account("ACC1", "ann@example.com"));
    // The switch, the key and the ticked account are all in place by here. The check guards the
    // rest of the test, which needs Kestrel really active and not merely switched on.
    ASSERT_TRUE(app->config().triageActive());
    source->body = reporting({needsAction(1)});
    window = std::make_unique<TriageInboxWindowModel>(scan.get(), true, dates);
    window->link(*app);
    window->shown();
    EXPECT_TRUE(scan->scanning()) << "the last scan ran with Kestrel off";
    scheduler->runUntilIdle();
    // One scan from the first window and one from its replacement, both at the default size of 50.
    EXPECT_EQ(source->limits, (std::vector<int64_t>{50, 50}));
    EXPECT_EQ(window->unsortedNote(), "");
    EXPECT_EQ(window->settingsNote(), "");
    window->closed();
    window = std::make_unique<TriageInboxWindowModel>(scan.get(), true, dates);
    window->link(*app);
    window->shown();
    EXPECT_FALSE(scan->scanning()) << "nothing changed since the last scan";

    // While the window is open.
    app->forgetTriageKey();
    EXPECT_FALSE(scan->scanning()) << "a change while the window is open starts nothing by itself";
    EXPECT_EQ(window->settingsNote(), "This scan started before Kestrel's settings changed. Scan again to use them.");
    window->scanAgain();
    EXPECT_EQ(window->settingsNote(), "") << "the new scan runs with the settings as they are";
    scheduler->runUntilIdle();
    EXPECT_EQ(source->limits, (std::vector<int64_t>{50, 50, 50}));
    // The harness has a scheduler of its own, apart from the fixture's, so work the app queued
    // there needs its own drain before the app is destroyed.
    h.scheduler->runUntilIdle();
}

TEST_F(TriageWindow, ScanSizesAboveOneHundredNeedKestrelAndAreCutWhenItGoesOff) {
    auto enabled = [&] {
        std::vector<bool> out;
        for (const auto& entry : window->scanSizes()->rows()) out.push_back(entry.choosable);
        return out;
    };
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, false, false}));
    // Index 4 is the size 1000, disabled while Kestrel is off. The call is ignored and does not
    // fall back to the largest allowed size: the limit stays at the default 50.
    window->setLimitIndex(4);
    EXPECT_EQ(window->limit(), 50) << "a disabled size cannot be chosen";
    EXPECT_FALSE(window->hasScaleNote());

    window->setTriageActive(true);
    EXPECT_EQ(enabled(), (std::vector<bool>(5, true)));
    window->setLimitIndex(4);
    EXPECT_EQ(window->limit(), 1000);
    EXPECT_EQ(window->scaleNoteSymbol(), "clock");
    EXPECT_EQ(window->scanSizeToolTip(), "How many recent inbox emails one scan covers");

    // The choice and the size used part ways here. limit() still says 1000, but the scan below
    // passes 100 to the source, so switching Kestrel on again can bring the old choice back
    // without a new pick.
    window->setTriageActive(false);
    EXPECT_EQ(window->limit(), 1000) << "the picker keeps its choice";
    EXPECT_EQ(window->scaleNoteSymbol(), "info.circle");
    EXPECT_TRUE(window->scaleNoteText().startsWith("Scanning 100: more than 100 needs Kestrel on"));
    EXPECT_EQ(window->scanSizeToolTip(), "Turn Sort with Kestrel on to scan more than 100");
    window->scanAgain();
    scheduler->runUntilIdle();
    // A single entry also shows that neither picking a size nor switching Kestrel started a scan.
    EXPECT_EQ(source->limits, std::vector<int64_t>{100});
}

// The button does not end its wait at the moment the scan stops; it looks at the scan from a
// timer. Draining the scheduler runs queued work without moving time on, so the button still says
// it is working after the scan has ended, until 200ms pass and its next look finds the scan over.
TEST_F(TriageWindow, TheScanButtonWorksUntilTheScanEnds) {
    ActionButton& button = *window->scanButton();
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 1, nullptr);
        // The scan runs on while time passes.
        scheduler->advance(1s);
        EXPECT_TRUE(button.state().isWorking());
        // A stop from anywhere ends the button's wait at its next look.
        window->stop();
        return std::vector<ThreadItem>{};
    };
    EXPECT_EQ(button.fields().title, "Scan");
    EXPECT_EQ(button.fields().systemImage, "arrow.clockwise");
    EXPECT_TRUE(button.fields().iconOnly);
    button.run();
    EXPECT_TRUE(window->scanning());
    scheduler->runUntilIdle();
    EXPECT_TRUE(button.state().isWorking());
    scheduler->advance(200ms);
    EXPECT_EQ(button.state(), ActionState::idle());
    EXPECT_EQ(source->limits, std::vector<int64_t>{50});
}

}  // namespace TriageInboxWindowTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// What the window shows

namespace {
namespace TriageInboxWindowTest_cpp {

TEST_F(TriageWindow, TheStatusSlotSummaryAndEmptyStateFollowTheScan) {
    struct Shown {
        std::string status;
        std::string endLine;
        std::string scanned;
        bool summary;
        std::string needAction;
        std::string empty;
    };
    // Reads the six values in the order of Shown's fields. The aggregate is filled by position, so
    // a field added or moved there must be matched here and in each expected list below.
    auto shown = [&] {
        return Shown{window->status().toStdString(),         window->endLine().toStdString(),
                     window->scannedText().toStdString(),    window->showSummary(),
                     window->needActionText().toStdString(), window->emptyState().toStdString()};
    };
    auto expect = [&](const char* name, const Shown& e) {
        SCOPED_TRACE(name);
        const Shown s = shown();
        EXPECT_EQ(s.status, e.status);
        EXPECT_EQ(s.endLine, e.endLine);
        EXPECT_EQ(s.scanned, e.scanned);
        EXPECT_EQ(s.summary, e.summary);
        EXPECT_EQ(s.needAction, e.needAction);
        EXPECT_EQ(s.empty, e.empty);
    };

    expect("never scanned", {"none", "", "", true, "0 need action", "clear"});
    EXPECT_EQ(window->emptyLine(), "Inbox is clear for the selected accounts.");

    // The checks sit inside the body because the running states exist only while it runs. A
    // progress call without a message sets the total but decides nothing, hence the spinner; the
    // first decided message replaces it.
    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 3, nullptr);
        expect("running, nothing decided yet", {"progress", "", "", true, "0 need action", "spinner"});
        const auto one = needsAction(1);
        progress(1, 3, &one);
        expect("running", {"progress", "", "", true, "1 needs action", "none"});
        EXPECT_EQ(window->progressValue(), 1);
        EXPECT_EQ(window->progressTotal(), 3);
        EXPECT_EQ(window->progressAccessibleLabel(), "Sorted 1 of 3");
        clock->advance(2500ms);
        window->stop();
        // The body returns nothing, yet the stopped scan keeps message 1: what was reported
        // through progress counts, not the returned list.
        return std::vector<ThreadItem>{};
    };
    window->scanAgain();
    scheduler->runUntilIdle();
    expect("stopped", {"ended", "Scan stopped, 1 kept.", "1 of 3 scanned", true, "1 needs action", "none"});
    EXPECT_FALSE(window->endFinished());

    // One message from each source and one left unsorted. The unsorted one counts among the 3
    // scanned but not among the 2 that need action, and the 4s is the clock time the body lets
    // pass.
    scanned({needsAction(1), needsAction(2, Source::local), message(3, std::nullopt, TriageSkipReason::kestrelOff)},
            4s);
    expect("finished", {"ended", "Kestrel and this computer: 3 messages, sorted in 4s.", "3 of 3 scanned", true,
                        "2 need action", "none"});
    EXPECT_TRUE(window->endFinished());
    EXPECT_EQ(window->unsortedNote(), "1 not sorted: Kestrel is off.");

    // Failing before any report also shows that the previous scan's messages are gone: the count
    // falls from 2 to 0 and the summary is hidden. The next case fails after one message and keeps
    // both the summary and that message.
    source->body = [&](int64_t, const TriageSource::Progress&, CancelToken*) -> std::vector<ThreadItem> {
        throw Mailbox::Failure::notFound();
    };
    window->scanAgain();
    scheduler->runUntilIdle();
    expect("failed before any message", {"problem", "", "", false, "0 need action", "nothing"});
    EXPECT_EQ(window->problem().toStdString(), Mailbox::Failure::notFound().description());

    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) -> std::vector<ThreadItem> {
        const auto one = needsAction(1);
        progress(0, 2, nullptr);
        progress(1, 2, &one);
        throw Mailbox::Failure::notFound();
    };
    window->scanAgain();
    scheduler->runUntilIdle();
    expect("failed after a message", {"problem", "", "", true, "1 needs action", "none"});

    // A finished scan without messages goes back to the empty slot of a window that has not
    // scanned, with no end line. What tells them apart is the last scan time in the empty line,
    // written in the fixture's en_US and UTC.
    scanned({});
    expect("an empty inbox", {"none", "", "", true, "0 need action", "clear"});
    EXPECT_TRUE(window->emptyLine().startsWith("Inbox is clear for the selected accounts. Last scan 8:00"))
        << window->emptyLine().toStdString();
}

TEST_F(TriageWindow, ACategoryWithNoMailOffersShowAll) {
    scanned({needsAction(1)});
    // The scan did find a message, just none in this category, so the state is "filtered" and not
    // "clear".
    window->setCategory(TriageBucket::spam);
    EXPECT_EQ(window->emptyState(), "filtered");
    EXPECT_EQ(window->list()->count(), 0);
    window->showAll();
    EXPECT_EQ(window->category(), TriageBucket::all);
    EXPECT_EQ(window->emptyState(), "none");
    EXPECT_GT(window->list()->count(), 0);
}

// A section shows 40 rows a page, so 85 messages read 40, then 80, then 85. Scanning the same 85
// again would still read "85" if the page were kept; "40 of 85" shows it was reset, while the
// opened Bulk section stays open.
TEST_F(TriageWindow, ANewScanReturnsEverySectionToItsFirstPageAndKeepsWhatIsOpen) {
    std::vector<ThreadItem> many;
    for (int64_t id = 1; id <= 85; ++id) many.push_back(needsAction(id));
    scanned(many);
    const QString needs = "Needs action";
    window->toggleSection("Bulk");
    window->showMore(needs);
    ASSERT_EQ(window->list()->rows()[0].text, "80 of 85");
    window->showMore(needs);
    ASSERT_EQ(window->list()->rows()[0].text, "85");
    scanned(many);
    EXPECT_EQ(window->list()->rows()[0].text, "40 of 85");
    EXPECT_TRUE(window->listState().expandedSections.count(InboxSection::bulk));
    EXPECT_TRUE(window->listState().expandedSections.count(InboxSection::action));
}

TEST_F(TriageWindow, TheTrailListsTheLatestDecisionsNewestFirst) {
    EXPECT_FALSE(window->hasTrail());
    std::vector<ThreadItem> items;
    // Odd ids get a verdict and even ones none, so 12 messages give 6 decisions: 11, 9, 7, 5, 3
    // and 1. They share one decision time, so that time alone cannot put message 11 first.
    for (int64_t id = 1; id <= 12; ++id) items.push_back(id % 2 ? needsAction(id, Source::local) : message(id));
    scanned(items);
    EXPECT_EQ(window->trailTitle(), "Last 6 decisions");
    const std::vector<TrailRow>& trail = window->trail()->rows();
    ASSERT_EQ(trail.size(), 6u);
    EXPECT_EQ(trail[0].subject, "Message 11");
    EXPECT_EQ(trail[0].source, "On device");
    EXPECT_EQ(trail[0].symbol, "circle");
    EXPECT_TRUE(trail[0].orange);
    EXPECT_EQ(trail[5].subject, "Message 1");
}

TEST_F(TriageWindow, ARowOpensItsMessageInMail) {
    std::vector<std::pair<std::string, int64_t>> opened;
    window->setOpenMessage([&](const std::string& account, int64_t id) { opened.push_back({account, id}); });
    scanned({needsAction(7)});
    // Row 0 must open nothing: the single entry expected below comes from row 1, the message under
    // the header.
    window->open(0);  // the section's header
    window->open(1);
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, int64_t>>{{"ACC1", 7}}));
}

}  // namespace TriageInboxWindowTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The activity card

namespace {
namespace TriageInboxWindowTest_cpp {

TEST_F(TriageWindow, TheCardFollowsTheScan) {
    KestrelActivityModel& card = *window->card();
    EXPECT_EQ(card.headerText(), "Not running");
    EXPECT_EQ(card.light(), "pause");
    window->setTriageActive(true);
    EXPECT_EQ(card.subtitle(), "by Kestrel and this computer");
    EXPECT_TRUE(card.showInfoButton());

    source->body = [&](int64_t, const TriageSource::Progress& progress, CancelToken*) {
        progress(0, 4, nullptr);
        EXPECT_EQ(card.headerText(), "Sorting 0 of 4");
        EXPECT_EQ(card.light(), "dot");
        // Attached after the first report, so that it counts the header changes made by the ticks
        // and not the one that started the card.
        SignalCounter header(&card, &KestrelActivityModel::headerChanged);
        // The clock moves before the scheduler so that a tick firing in this step reads the new
        // time. The steps add up to 2.5s: ticks at 1s and 2s change the header twice, and the last
        // half second reaches no third tick.
        for (auto step : {1000ms, 1000ms, 500ms}) {
            clock->advance(step);
            scheduler->advance(step);
        }
        EXPECT_EQ(card.elapsedText(), "2s") << "read again every second";
        EXPECT_EQ(header.count, 2);
        const ThreadItem fresh = needsAction(1);
        // Dated before the scan began, which is what makes the card count it as a saved answer
        // instead of one asked for now.
        VerdictFields stored;
        stored.decidedAt = at(-100);
        const ThreadItem saved = message(2, verdict(stored));
        const ThreadItem local = needsAction(3, Source::local);
        progress(1, 4, &fresh);
        EXPECT_EQ(card.latestSource(), "Kestrel");
        EXPECT_EQ(card.latestSection(), "Needs action");
        EXPECT_TRUE(card.latestOrange());
        // No time passes between these reports, so the card holds on to message 1. After 400ms it
        // goes straight to message 3 without showing message 2, but the three counts below include
        // the skipped one.
        progress(2, 4, &saved);
        progress(3, 4, &local);
        EXPECT_EQ(card.latestID(), 1) << "paced";
        // Only the scheduler moves here, not the clock, so the elapsed time stays at 2.5s and
        // still reads "2s" after the stop.
        scheduler->advance(400ms);
        EXPECT_EQ(card.latestID(), 3);
        EXPECT_EQ(card.latestSource(), "This computer");
        EXPECT_EQ(card.latestAccessibleLabel(), "Latest: Message 3, Needs action, This computer");
        EXPECT_EQ(card.askedKestrel(), 1);
        EXPECT_EQ(card.savedAnswers(), 1);
        EXPECT_EQ(card.onThisMac(), 1);
        window->stop();
        return std::vector<ThreadItem>{};
    };
    window->scanAgain();
    scheduler->runUntilIdle();
    EXPECT_EQ(card.headerText(), "Stopped at 3 of 4");
    EXPECT_EQ(card.light(), "pause");
    EXPECT_EQ(card.elapsedText(), "2s") << "held at the stop";
    // The window and its card still exist at this point, so it is the stop that removed the timers
    // and not their destruction.
    EXPECT_EQ(scheduler->pendingTimers(), 0u) << "no tick once the scan stopped";
}

}  // namespace TriageInboxWindowTest_cpp
}  // namespace
