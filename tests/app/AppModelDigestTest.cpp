// The digest and the mail tools behind the panel: loading the digest and its
// reload every 900 s, the attachment search, opening a message, a sender's
// unsubscribe target, showing the app and relaunching it.

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Mailbox.hpp"
#include "Platform/Bundle.hpp"
#include "State/AppSnapshot.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace AppModelDigestTest_cpp {

// Drives an AppModel against the scripted services of an AppHarness, with background work and the
// clock under the test's control. A call on the model starts its work; the test then runs the
// scheduler until idle, or advances its clock, and compares the model's fields, the recorded
// service calls and the signal counts. Handlers on h.services are swapped in mid-test, and the
// model meets the new behaviour at its next call. What a failed call leaves behind is read from
// lastMessage(), since the failures here end as a line there and not as an exception.
class AppModelDigest : public ::testing::Test {
protected:
    // A model with both permissions granted.
    std::unique_ptr<AppModel> readyModel() {
        // Both tasks are started before the scheduler runs, so one runUntilIdle() finishes the
        // permission request and the refresh together.
        auto model = h.makeModel();
        auto task = model->allowMailAutomation();
        auto poll = model->refresh();
        h.scheduler->runUntilIdle();
        // The setup makes service calls of its own. Tests compare the whole list, such as {"reveal
        // ACC1 7"}, so it has to start empty.
        h.services->calls.clear();
        return model;
    }

    // The account and the sample message ID set here are what the model passes on when it looks
    // for the unsubscribe target, seen later as "unsubscribeTarget ACC1 42".
    BulkSender sender(std::string address) {
        BulkSender s;
        s.address = std::move(address);
        s.accountID = "ACC1";
        s.sampleMessageID = 42;
        return s;
    }

    // Each test gets a new harness. The models are locals of the test bodies, so they are
    // destroyed before the harness whose fakes they use.
    AppHarness h;
};

TEST_F(AppModelDigest, ALoadWithoutBothPermissionsReturnsAtOnce) {
    // Listing the accounts is how the refresh learns about mail automation; this refusal leaves
    // one of the two permissions missing.
    h.services->listAccountsFn = []() -> std::vector<MailAccount> { throw MailScriptingError::notAuthorized(); };
    auto model = h.makeModel();
    auto refreshed = model->refresh();
    h.scheduler->runUntilIdle();
    h.services->calls.clear();
    // Attached only after the refresh, so the count covers loadDigest() alone.
    SignalCounter loading(model.get(), &AppModel::digestLoadingChanged);
    auto task = model->loadDigest();
    // The scheduler has not run since the call, so a ready task means the load returned before it
    // waited on anything.
    EXPECT_TRUE(task.isReady());
    EXPECT_TRUE(h.services->calls.empty());
    EXPECT_EQ(loading.count, 0);
    EXPECT_FALSE(model->lastMessage());
}

TEST_F(AppModelDigest, AFailureKeepsWhatWasLoadedBeforeAndTheReceiptStillReloads) {
    auto model = readyModel();
    h.services->digestFn = [] { return digestWaiting(3); };
    h.services->bulkSendersFn = [this](int64_t, int64_t) {
        return std::vector<BulkSender>{sender("news@shop.example")};
    };
    // The handler below holds this by reference, so raising sentTotal later changes what the
    // service reports without another handler.
    TriageStore::Receipt receipt;
    receipt.sentTotal = 4;
    h.services->receiptFn = [&receipt] { return receipt; };
    auto first = model->loadDigest();
    h.scheduler->runUntilIdle();
    // The rows below are judged by what they keep or replace, so the starting point of "3" and one
    // sender must hold first.
    ASSERT_EQ(AppSnapshot::of(*model).menuLabel(), "3");
    ASSERT_EQ(model->bulkSenders().size(), 1u);

    struct Case {
        const char* name;
        bool digestFails, sendersFail;
        std::string menuLabel;
        size_t senders;
    };
    // The rows depend on their order, since each starts from what the one before left: "3" with
    // one sender, then "5" with the old sender, then "5" with none. The row that succeeds comes
    // last because the check after the loop needs the message line cleared.
    const Case cases[] = {
        {"digest fails: both kept", true, false, "3", 1},
        {"senders fail: new digest, old senders", false, true, "5", 1},
        {"both succeed", false, false, "5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.services->digestFn = [fails = c.digestFails]() -> Digest {
            if (fails) throw MailIndexError::sqlite("disk I/O error");
            return digestWaiting(5);
        };
        h.services->bulkSendersFn = [fails = c.sendersFail](int64_t, int64_t) -> std::vector<BulkSender> {
            if (fails) throw MailIndexError::busy();
            // Success returns an empty list, so a replaced list (0) can be told from a kept one
            // (1).
            return {};
        };
        // Goes to 5, 6 and 7 over the three rows. A receipt that was not read again would be one
        // behind, also in the rows where another read fails.
        receipt.sentTotal += 1;
        h.services->calls.clear();
        auto task = model->loadDigest();
        // The flag is up as soon as loadDigest() returns, before the scheduler has run a step.
        EXPECT_TRUE(model->digestLoading());
        h.scheduler->runUntilIdle();
        EXPECT_FALSE(model->digestLoading());
        EXPECT_EQ(AppSnapshot::of(*model).menuLabel(), c.menuLabel);
        EXPECT_EQ(model->bulkSenders().size(), c.senders);
        EXPECT_EQ(model->triageReceipt()->sentTotal, receipt.sentTotal);
        if (c.digestFails) {
            EXPECT_EQ(model->lastMessage(), MailIndexError::sqlite("disk I/O error").description());
            EXPECT_EQ(h.services->calls_of("bulkSenders 30 50"), 0) << "the rest of the step is skipped";
        }
        if (c.sendersFail) {
            EXPECT_EQ(model->lastMessage(), MailIndexError::busy().description());
        }
    }
    // The load that succeeded took the failure's line back.
    EXPECT_FALSE(model->lastMessage());
}

// The line a failed read of the mail left goes at the next read of its kind
// that succeeds, by whichever road that read came; a line a read of another
// kind left stays, and so does one said since.
TEST_F(AppModelDigest, AFailedReadsLineGoesAtTheNextReadOfItsKindThatSucceeds) {
    auto model = readyModel();
    // The three handlers below hold this by reference, so one switch makes every kind of read fail
    // or succeed.
    bool failing = false;
    // The reads share one error text on purpose: a model that compared only the wording of the
    // line would clear a line that another kind of read had left, and fail here.
    const MailIndexError damaged = MailIndexError::sqlite("file is not a database");
    h.services->digestFn = [&]() -> Digest {
        if (failing) throw damaged;
        return digestWaiting(2);
    };
    h.services->findAttachmentsFn = [&](const std::string&, int64_t, int64_t) -> std::vector<AttachmentHit> {
        if (failing) throw damaged;
        return {};
    };
    h.services->unsubscribeTargetFn = [&](const std::string&, int64_t) -> UnsubscribeTarget {
        if (failing) throw damaged;
        return {};
    };
    // Reads with the same kind may clear each other's line. Three roads lead to the digest; the
    // search and the unsubscribe target are kinds of their own.
    struct Read {
        const char* name;
        const char* kind;
        std::function<void()> run;
    };
    const Read reads[] = {
        {"the digest", "digest", [&] { auto t = model->loadDigest(); }},
        {"Refresh", "digest", [&] { auto t = model->refresh(); }},
        {"the digest's reload", "digest",
         [&] {
             // Scheduling again restarts the period, so advancing by exactly 900 s brings one
             // reload, however often this entry has run before.
             model->scheduleAutoRefresh();
             h.scheduler->advance(900s);
         }},
        {"an attachment search", "search", [&] { auto t = model->searchAttachments("invoice"); }},
        {"an unsubscribe target", "unsubscribe", [&] { auto t = model->unsubscribeTarget(sender("a@shop.example")); }},
    };
    // The switch is set before the read starts and stays set until the scheduler is idle, so the
    // whole read sees one outcome.
    const auto run = [&](const Read& read, bool fails) {
        failing = fails;
        read.run();
        h.scheduler->runUntilIdle();
    };
    // Five reads make 25 ordered pairs, a read followed by itself included. In 11 of them the
    // kinds match and the line goes (9 digest pairs, 1 search, 1 unsubscribe); in the other 14 it
    // stays.
    for (const auto& failed : reads) {
        for (const auto& next : reads) {
            SCOPED_TRACE(std::string(failed.name) + " failed, then " + next.name + " succeeded");
            // Also resets the state between pairs: the new failure takes over whatever line the
            // last pair left, and its kind with it.
            run(failed, true);
            ASSERT_EQ(model->lastMessage(), damaged.description());
            run(next, false);
            // One side is made a std::string so that the text is compared and not the two
            // pointers.
            if (std::string(failed.kind) == next.kind)
                EXPECT_FALSE(model->lastMessage());
            else
                EXPECT_EQ(model->lastMessage(), damaged.description());
        }
        SCOPED_TRACE(std::string(failed.name) + " failed, then something else was said");
        run(failed, true);
        // The line no longer belongs to the failed read after this, so the success that follows
        // must leave it alone.
        model->reportMessage("Saved.");
        run(failed, false);
        EXPECT_EQ(model->lastMessage(), "Saved.");
    }
}

TEST_F(AppModelDigest, DigestLoadingStaysUpUntilTheLastOverlappingLoadEnds) {
    auto model = readyModel();
    // Both loads are under way before any background step runs. The loop below then goes one step
    // at a time and stops as soon as the first has ended.
    auto first = model->loadDigest();
    auto second = model->loadDigest();
    while (!first.isReady() && h.scheduler->runOneBackgroundStep()) h.scheduler->runMainJobs();
    // Without this the next check would prove nothing: had both loads ended in the same step, no
    // load would be left to keep the flag up.
    ASSERT_FALSE(second.isReady());
    EXPECT_TRUE(model->digestLoading());
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(model->digestLoading());
}

TEST_F(AppModelDigest, TheReloadComesEvery900SecondsCountedFromTheNewestCall) {
    auto model = readyModel();
    model->scheduleAutoRefresh();
    h.scheduler->advance(60s);
    model->scheduleAutoRefresh();  // a minute later: the period starts again
    // The clock stands at 60 + 899 = 959 s. The first call's reload would have come at 900 s, so
    // zero reads show that the second call replaced it.
    h.scheduler->advance(899s);
    EXPECT_EQ(h.services->calls_of("digest"), 0);
    // 960 s, which is 900 s after the second call.
    h.scheduler->advance(1s);
    EXPECT_EQ(h.services->calls_of("digest"), 1);
    // The loop has armed its next timer, and the loop of the first call has left none behind.
    EXPECT_EQ(h.scheduler->pendingTimers(), 1u) << "one loop remains";
    h.scheduler->advance(900s);
    EXPECT_EQ(h.services->calls_of("digest"), 2);
}

TEST_F(AppModelDigest, DroppingTheModelEndsItsLoops) {
    {
        auto model = readyModel();
        model->scheduleAutoRefresh();
        // With the index check refused, onAppear() leaves a timer of its own pending beside the
        // reload's, hence the two counted below.
        h.services->checkMailIndexFn = [] { throw MailIndexError::notAuthorized(); };
        model->onAppear();
        h.scheduler->runUntilIdle();
        EXPECT_EQ(h.scheduler->pendingTimers(), 2u);
    }
    // The model is gone here. Whatever its destruction left queued gets to run before the timers
    // are counted.
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.scheduler->pendingTimers(), 0u);
    const auto before = h.services->calls.size();
    // Four reload periods. A loop that had outlived the model would make service calls in that
    // time.
    h.scheduler->advance(3600s);
    EXPECT_EQ(h.services->calls.size(), before);
}

TEST_F(AppModelDigest, AttachmentSearch) {
    auto model = readyModel();
    AttachmentHit hit;
    hit.name = "invoice.pdf";
    h.services->findAttachmentsFn = [&hit](const std::string&, int64_t, int64_t) {
        return std::vector<AttachmentHit>{hit};
    };
    // The blanks around the term are cut before the search, as the recorded call "findAttachments
    // invoice 90 25" shows.
    auto found = model->searchAttachments("  invoice \n");
    EXPECT_TRUE(model->attachmentSearching());
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->calls, std::vector<std::string>{"findAttachments invoice 90 25"});
    EXPECT_EQ(model->attachmentHits(), std::vector<AttachmentHit>{hit});
    EXPECT_FALSE(model->attachmentSearching());

    // A failure keeps the hits and says why.
    h.services->findAttachmentsFn = [](const std::string&, int64_t, int64_t) -> std::vector<AttachmentHit> {
        throw MailIndexError::notAuthorized();
    };
    auto failed = model->searchAttachments("invoice");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->attachmentHits().size(), 1u);
    EXPECT_EQ(model->lastMessage(), MailIndexError::notAuthorized().description());
    EXPECT_FALSE(model->attachmentSearching());

    // Only blanks: the hits go and nothing is searched.
    h.services->calls.clear();
    // Attached after the two real searches, so that a count of zero speaks for the blank one
    // alone.
    SignalCounter searching(model.get(), &AppModel::attachmentSearchingChanged);
    auto cleared = model->searchAttachments(" \t ");
    // Ready without a scheduler step: a blank term is settled inside the call, and the searching
    // flag never goes up.
    EXPECT_TRUE(cleared.isReady());
    EXPECT_TRUE(model->attachmentHits().empty());
    EXPECT_TRUE(h.services->calls.empty());
    EXPECT_EQ(searching.count, 0);
}

TEST_F(AppModelDigest, OpeningAMessage) {
    auto model = readyModel();
    // openMessage() hands back no task, so its outcome is seen only in the recorded calls, the
    // message line and the log.
    model->openMessage("ACC1", 7);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->calls, std::vector<std::string>{"reveal ACC1 7"});
    EXPECT_FALSE(model->lastMessage());

    // Gone from Mail: say so, log it and refresh everything.
    h.services->revealFn = [](const std::string&, int64_t) { throw MailScriptingError::messageGone(); };
    h.services->calls.clear();
    model->openMessage("ACC1", 8);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->lastMessage(), "That message is no longer in Mail. Refreshed the list.");
    // The whole log is compared, so the message that opened without trouble above wrote nothing to
    // it.
    EXPECT_EQ(h.log->lines, std::vector<std::string>{"notice: open failed: message no longer in Mail, refreshing"});
    // One account listing and one digest read: the refresh checks the permissions again and then
    // loads the digest.
    EXPECT_EQ(h.services->calls_of("listAccounts"), 1);
    EXPECT_EQ(h.services->calls_of("digest"), 1);

    // Any failure without a sentence of its own gets the general opening followed by the error's
    // description.
    h.services->revealFn = [](const std::string&, int64_t) { throw MailScriptingError::notAuthorized(); };
    model->openMessage("ACC1", 9);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->lastMessage(),
              "Couldn't open that message in Mail: " + MailScriptingError::notAuthorized().description());

    // Found, with no desktop to show it on: said as it is, with nothing
    // refreshed.
    h.services->revealFn = [](const std::string&, int64_t) { throw MailScriptingError::notShown(); };
    h.services->calls.clear();
    model->openMessage("ACC1", 10);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->lastMessage(), "The message cannot be shown here: there is no desktop to show it on.");
    // The reveal stands alone in the list: no account listing and no digest read followed, unlike
    // for a message that is gone.
    EXPECT_EQ(h.services->calls, std::vector<std::string>{"reveal ACC1 10"});
}

TEST_F(AppModelDigest, UnsubscribeTargetOfASender) {
    auto model = readyModel();
    UnsubscribeTarget web;
    web.kind = UnsubscribeTarget::Kind::https;
    web.url = "https://shop.example/out";
    h.services->unsubscribeTargetFn = [&web](const std::string&, int64_t) { return web; };
    auto found = model->unsubscribeTarget(sender("news@shop.example"));
    h.scheduler->runUntilIdle();
    ASSERT_TRUE(found.isReady());
    // The task is known to be ready, so waitFor() only takes its result out and does not block.
    EXPECT_EQ(QCoro::waitFor(found), web);
    EXPECT_EQ(h.services->calls, std::vector<std::string>{"unsubscribeTarget ACC1 42"});

    h.services->unsubscribeTargetFn = [](const std::string& account, int64_t) -> UnsubscribeTarget {
        // The account is taken from the argument, so the sentence expected below also shows that
        // the sender's accountID reached the service.
        throw Mailbox::Failure::unknownAccount(account);
    };
    auto failed = model->unsubscribeTarget(sender("news@shop.example"));
    h.scheduler->runUntilIdle();
    // The failure does not come out of the task as an exception: the caller gets no target, and
    // the reason goes to the message line.
    EXPECT_EQ(QCoro::waitFor(failed), std::nullopt);
    EXPECT_EQ(model->lastMessage(), Mailbox::Failure::unknownAccount("ACC1").description());
}

TEST_F(AppModelDigest, RevealShowsTheBundleAndRelaunchStartsANewInstanceBeforeQuitting) {
    // Showing the app and relaunching it need no permission, so a plain model without a refresh
    // will do.
    auto model = h.makeModel();
    model->revealInFinder();
    EXPECT_TRUE(h.workspace->revealed.empty()) << "shown on a worker, not on the main thread";
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.workspace->revealed, std::vector<std::filesystem::path>{"/Applications/Corvane.app"});
    // On a Mac the Full Disk Access step's button opens the list in System Settings.
    model->openFullDiskAccess();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.workspace->opened, std::vector<std::string>{fullDiskAccessSettingsURL});

    model->relaunch();
    // relaunch() does its work inside the call, with no scheduler run before this check. The
    // assertion also guards the index on the next line.
    ASSERT_EQ(h.launcher->started.size(), 1u);
    EXPECT_EQ(h.launcher->started[0].first, platform::bundledProgramPath("/Applications/Corvane.app", "corvane-app"));
    EXPECT_EQ(h.terminations, 1);

    // A new instance that cannot start: stay, and say so.
    h.launcher->failure = "No such file or directory";
    model->relaunch();
    // Still the one termination of the relaunch that worked. Quitting depends on the start having
    // succeeded, so the person is never left without a running app.
    EXPECT_EQ(h.terminations, 1);
    EXPECT_EQ(model->lastMessage(),
              "Couldn't start Corvane again: No such file or directory. Quit it and open it again.");
}

}  // namespace AppModelDigestTest_cpp
}  // namespace
