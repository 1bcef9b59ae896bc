// The panel's Mail and Triage sections over the app's real central model with
// stand-in services: the digest view's notes, lists and search, the
// unsubscribe run, and the Kestrel settings with their questions and receipt.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>
#include <nlohmann/json.hpp>

#include "AppFakes.hpp"
#include "Gallery/PanelPreview.hpp"
#include "Gallery/Preview.hpp"
#include "ManualScheduler.hpp"
#include "Panel/MailPanelPresenters.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "PanelFakes.hpp"
#include "State/WindowRouter.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace MailSectionsTest_cpp {

// Builds a verdict from the scores the rules read. The arguments run needs reply, requires action,
// urgency, while the Triage constructor takes urgency second and requires action last, so pass
// them to this helper in its own order: all three are doubles and a swap would compile.
Triage verdict(Triage::Kind kind, double needsReply, double requiresAction, double urgency,
               Triage::Source source = Triage::Source::kestrel) {
    return Triage(kind, needsReply, urgency, 0.9, source, "m", Timestamp{}, requiresAction);
}

// ---------------------------------------------------------------------------
// The digest's rules

TEST(DigestRules, TheVerdictNoteAndItsColourFollowTheFirstMatchingRule) {
    using K = Triage::Kind;
    using C = mailpanel::NoteColor;
    // An empty note means there is no text to show, yet the colour is still defined: a message
    // without a verdict gets the secondary colour.
    struct Case {
        const char* name;
        std::optional<Triage> triage;
        std::optional<std::string> note;
        C color;
    };
    // The rows pin the order of the rules and both sides of each threshold. Junk wins even at 0.9,
    // 0.9 and urgency 2. Red needs an action score of 0.65 and urgency of 1.5; at 1.49 the same
    // action score falls through to the reply rule. Needs reply also wants the action floor: 0.9
    // for a reply with 0.64 for action leaves just the kind, "person". The part after the comma
    // comes from the source, where local and rule both read "on device".
    const Case cases[] = {
        {"no verdict", std::nullopt, std::nullopt, C::secondary},
        {"junk comes first", verdict(K::junk, 0.9, 0.9, 2), "spam, Kestrel", C::secondary},
        {"exact thresholds pass", verdict(K::person, 0, 0.65, 1.5), "action today, Kestrel", C::red},
        {"needs reply", verdict(K::person, 0.65, 0.65, 1.49), "needs reply, Kestrel", C::orange},
        {"needs action", verdict(K::newsletter, 0.64, 0.7, 0), "needs action, Kestrel", C::orange},
        {"just under the action floor", verdict(K::person, 0.9, 0.64, 2), "person, Kestrel", C::green},
        {"notice", verdict(K::transactional, 0, 0, 0), "notice, Kestrel", C::blue},
        {"newsletter", verdict(K::newsletter, 0, 0, 0), "newsletter, Kestrel", C::purple},
        {"local model", verdict(K::person, 0, 0, 0, Triage::Source::local), "person, on device", C::green},
        {"rule", verdict(K::junk, 0, 0, 0, Triage::Source::rule), "spam, on device", C::secondary},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mailpanel::triageNote(c.triage), c.note) << c.name;
        EXPECT_EQ(mailpanel::triageColor(c.triage), c.color) << c.name;
    }
}

// The label joins subject, counterpart and waiting time with commas, and the verdict note goes
// last once the item has a verdict. The note has a comma of its own, so a rule verdict adds two
// parts, "person" and "on device".
TEST(DigestRules, WaitingTimesAndRowLabels) {
    EXPECT_EQ(mailpanel::waitingText(0), "0 days");
    EXPECT_EQ(mailpanel::waitingText(1), "1 day");
    EXPECT_EQ(mailpanel::waitingText(2), "2 days");
    ThreadItem item = waitingItem(1, "Lunch?");
    item.daysWaiting = 1;
    EXPECT_EQ(mailpanel::threadRowLabel(item), "Lunch?, ann@example.com, 1 day");
    item.triage = verdict(Triage::Kind::person, 0, 0, 0, Triage::Source::rule);
    EXPECT_EQ(mailpanel::threadRowLabel(item), "Lunch?, ann@example.com, 1 day, person, on device");
}

// The first flag decides whether there is a note at all: when it is false, counts of 3 and 9 are
// ignored. The second picks the wording. Zero totals still give a note, "0 of 0", so the text does
// not depend on the total being known.
TEST(DigestRules, TheScanNote) {
    EXPECT_EQ(mailpanel::scanNote(false, true, 3, 9), std::nullopt);
    EXPECT_EQ(mailpanel::scanNote(true, false, 0, 0), "Sorting 0 of 0 on this Mac");
    EXPECT_EQ(mailpanel::scanNote(true, true, 0, 0), "Kestrel deciding 0 of 0");
    EXPECT_EQ(mailpanel::scanNote(true, true, 12, 50), "Kestrel deciding 12 of 50");
}

}  // namespace MailSectionsTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The Mail section over the model

class MailSections : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is read when the service is called, not copied here, so a later refresh sees
        // the member as it is then.
        h.services->listAccountsFn = [this] { return accounts; };
        // No digest until a test loads one.
        h.services->digestFn = []() -> Digest { throw std::runtime_error("not read yet"); };
        h.services->requestSendFn = send.function();
        model = h.makeModel();
        auto refreshed = model->refresh();
        h.scheduler->runUntilIdle();
        state.follow(*model, nullptr);
        // The refresh above made service calls of its own. Dropping them lets tests compare the
        // whole call list with what they caused themselves.
        h.services->calls.clear();
    }

    void loadDigest(Digest digest, std::vector<BulkSender> senders = {}) {
        h.services->digestFn = [digest] { return digest; };
        h.services->bulkSendersFn = [senders](int64_t, int64_t) { return senders; };
        auto loaded = model->loadDigest();
        h.scheduler->runUntilIdle();
    }

    // One background step and what it lets run on the main thread.
    void step() {
        // A fatal assertion in a helper leaves the helper, not the test that called it: with no
        // background step waiting, the test is marked failed but goes on after the call.
        ASSERT_TRUE(h.scheduler->runOneBackgroundStep());
        h.scheduler->runMainJobs();
    }

    // Members are destroyed in reverse order, so the state goes before the model it follows, and
    // the model before the harness with its services and scheduler. Keep that order when adding a
    // member that refers to another one.
    AppHarness h;
    // Tests address accounts by their place here: row 0 is ACC1 and row 1 is ACC2.
    std::vector<MailAccount> accounts{account("ACC1", "me@home.example"), account("ACC2", "me@work.example")};
    std::unique_ptr<AppModel> model;
    MailState state;
    RecordingAppActions app;
    // Stands in for the send dialog. It notes the requests and hands out its answers in order;
    // with failAfterAnswers set, a request beyond the last answer fails with that text.
    FakeSend send;
};

namespace {
namespace MailSectionsTest_cpp {

// Walks one view model through its states in order: not read, first load failed, first load
// running, read, reload failed. Each stage relies on what the one before left behind, so the
// stages cannot be reordered.
TEST_F(MailSections, TheListsBlockShowsPlaceholdersOnlyBeforeTheFirstDigest) {
    LiveMailPanelActions actions(*model, app);
    DigestViewModel digest(state, actions);
    // No digest, not loading: the lists say they were not read, never that
    // nothing waits (mail that was never read may hold 28 waiting messages).
    EXPECT_FALSE(digest.placeholder());
    EXPECT_EQ(digest.waitingOnYou().empty, "Not read yet.");
    EXPECT_EQ(digest.waitingOnThem().empty, "Not read yet.");
    EXPECT_FALSE(digest.bulkRow());

    // A first load that fails leaves them so.
    h.services->digestFn = []() -> Digest { throw std::runtime_error("index gone"); };
    auto failed = model->loadDigest();
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(digest.placeholder());
    EXPECT_EQ(digest.waitingOnYou().empty, "Not read yet.");

    // The first load, while it waits on the mailbox.
    h.services->digestFn = [] { return digestWaiting(3); };
    auto first = model->loadDigest();
    // Running just the main thread's jobs starts the load and leaves its background read waiting.
    // That is the moment the placeholder exists; running until idle would pass straight over it.
    h.scheduler->runMainJobs();
    EXPECT_TRUE(digest.placeholder());
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(digest.placeholder());
    EXPECT_EQ(digest.waitingOnYouRows()->count(), 3);
    EXPECT_EQ(digest.waitingOnYou().accessibleName, "Waiting on you: 3");
    EXPECT_EQ(digest.waitingOnYou().identifier, "digest.waitingOnYou");
    EXPECT_EQ(digest.waitingOnThem().identifier, "digest.waitingOnThem");
    // A digest that was read says what it holds.
    EXPECT_EQ(digest.waitingOnYou().empty, "Nothing is waiting on a reply from you.");
    EXPECT_EQ(digest.waitingOnThem().empty, "Nothing you're waiting on right now.");

    // A reload never brings the bars back, even one that fails.
    h.services->digestFn = []() -> Digest { throw std::runtime_error("index gone"); };
    auto again = model->loadDigest();
    // The reload is stopped at the same halfway point as the first load. The model says it is
    // loading in both cases, so the placeholder must depend on whether a digest is already held
    // and not on loading alone.
    h.scheduler->runMainJobs();
    EXPECT_TRUE(model->digestLoading());
    EXPECT_FALSE(digest.placeholder());
    h.scheduler->runUntilIdle();
    // The failed reload leaves the three rows of the last good digest in place.
    EXPECT_EQ(digest.waitingOnYouRows()->count(), 3);
}

// Guards against needless copying. The snapshot's digest is compared by pointer to show that it is
// shared, and by value to show that it matches the model's.
TEST_F(MailSections, TheDigestIsCopiedOnceForEachNewOneAndTypingTakesNoSnapshot) {
    LiveMailPanelActions actions(*model, app);
    DigestViewModel digest(state, actions);
    loadDigest(digestWaiting(3));
    // Holding this pointer keeps the old digest alive for the whole test. A new digest therefore
    // cannot land at the same address, which is what makes the later comparison of pointers
    // meaningful.
    const std::shared_ptr<const Digest> shown = state.snapshot().digest;
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(*shown == *model->digest());
    int rowSignals = 0;
    // The context object ends the connections when it goes. It is declared after the counter, so
    // it is destroyed first and no signal can reach a counter that is gone.
    QObject context;
    for (RowList<ThreadRow>* rows : {digest.waitingOnYouRows(), digest.waitingOnThemRows()}) {
        QObject::connect(rows, &QAbstractItemModel::dataChanged, &context, [&] { ++rowSignals; });
        QObject::connect(rows, &QAbstractItemModel::rowsInserted, &context, [&] { ++rowSignals; });
        QObject::connect(rows, &QAbstractItemModel::rowsRemoved, &context, [&] { ++rowSignals; });
    }

    // The search field's keystrokes stay with the section; only Return sends
    // the query on, as typed.
    h.services->calls.clear();
    SignalCounter snapshots(&state, &MailState::changed);
    SignalCounter typed(&digest, &DigestViewModel::searchChanged);
    // Four calls but three changes: the second "inv" equals the text already held and must not
    // signal.
    for (const char* text : {"i", "in", "inv", "inv"}) digest.setQuery(text);
    EXPECT_EQ(digest.query(), "inv");
    EXPECT_EQ(typed.count, 3) << "once for each change";
    EXPECT_EQ(snapshots.count, 0) << "no snapshot for a keystroke";
    EXPECT_TRUE(h.services->calls.empty());
    digest.setQuery(" inv ");
    digest.search();
    h.scheduler->runUntilIdle();
    // The spaces around the query are trimmed on the way to the service, which also gets a span of
    // 90 days and a limit of 25.
    EXPECT_EQ(h.services->calls, std::vector<std::string>{"findAttachments inv 90 25"});
    EXPECT_EQ(digest.query(), " inv ") << "the field keeps what was typed";
    EXPECT_EQ(state.snapshot().digest, shown) << "the snapshots share the digest they took";
    EXPECT_EQ(rowSignals, 0) << "no row was made again";

    // One subject out of three differs. The list must then report a single change: replacing its
    // rows would show up here as inserts and removals too, and the count would pass 1.
    Digest next = digestWaiting(3);
    next.waitingOnYou[2].subject = "Moved on";
    loadDigest(next);
    EXPECT_NE(state.snapshot().digest, shown);
    EXPECT_EQ(rowSignals, 1) << "the one row that changed";
    EXPECT_EQ(digest.waitingOnYouRows()->rows()[2].subject, "Moved on");
}

TEST_F(MailSections, TheBulkRowOpensTheSheetAndRowsOpenTheirMessageByPosition) {
    LiveMailPanelActions actions(*model, app);
    // The sections own a state and actions of their own, apart from the fixture's. That state
    // follows nothing until told to, so the call to follow has to come before anything is expected
    // to show.
    MailSectionsModel sections(std::make_unique<MailState>(), std::make_unique<LiveMailPanelActions>(*model, app),
                               h.scheduler);
    sections.state().follow(*model, nullptr);
    DigestViewModel& digest = *sections.digest();

    Digest d = digestWaiting(2);
    // With the same message in both rows, a lookup by message ID would stop at row 0. The
    // differing account shows which row was really opened: row 1 has to reveal the message in
    // ACC2.
    d.waitingOnYou[1].messageID = d.waitingOnYou[0].messageID;  // one message listed twice
    d.waitingOnYou[1].accountID = "ACC2";
    d.bulkSenderCount = 0;
    loadDigest(d);
    EXPECT_FALSE(digest.bulkRow());
    d.bulkSenderCount = 7;
    loadDigest(d);
    EXPECT_TRUE(digest.bulkRow());
    EXPECT_EQ(digest.bulkText(), "Bulk senders: 7");

    EXPECT_EQ(sections.sheet(), nullptr);
    // The view does not create the sheet directly. It sets the flag on the model, and the
    // sections, which follow the model, then have a sheet to give.
    digest.showBulkSenders();
    EXPECT_TRUE(model->showUnsubscribeSheet());
    ASSERT_NE(sections.sheet(), nullptr);

    h.services->calls.clear();
    // The first argument picks the list, 0 being the one waiting on you, and the second the row.
    // Row 5 of a list of two is ignored, since a click may arrive after the list has shrunk, so
    // one reveal is expected from the two calls.
    digest.openThread(0, 1);
    digest.openThread(0, 5);  // gone since: nothing
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->calls, (std::vector<std::string>{"reveal ACC2 1"}));

    digest.openTriageInbox();
    // Opening the window goes to the app's own actions and not to the mail services, so it is
    // recorded in a different list from the reveal above.
    EXPECT_EQ(app.calls, (Calls{"openWindow triage-inbox"}));
}

TEST_F(MailSections, TheAttachmentSearch) {
    LiveMailPanelActions actions(*model, app);
    DigestViewModel digest(state, actions);
    std::vector<std::string> queries;
    bool failing = false;
    h.services->findAttachmentsFn = [&](const std::string& query, int64_t days, int64_t limit) {
        queries.push_back(query + " " + std::to_string(days) + " " + std::to_string(limit));
        if (failing) throw std::runtime_error("The mail index is busy.");
        std::vector<AttachmentHit> hits;
        // There are 40 hits to give, and the caller's limit cuts them: a limit of 25 gives IDs 40
        // down to 16. A search that asked for more would show up in the row count.
        for (int64_t i = 0; i < std::min<int64_t>(40, limit); ++i) {
            AttachmentHit hit;
            hit.messageID = 40 - i;
            hit.accountID = "ACC1";
            hit.name = "<b>x" + std::to_string(i) + ".pdf</b>";
            hit.sender = "Ann";
            hit.subject = "Deck";
            hits.push_back(hit);
        }
        return hits;
    };

    digest.setQuery(" x ");
    digest.search();
    // Stops while the background search is still waiting, the one point at which the searching
    // mark can be seen.
    h.scheduler->runMainJobs();
    EXPECT_TRUE(digest.searching());
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(digest.searching());
    EXPECT_EQ(queries, (std::vector<std::string>{"x 90 25"}));
    EXPECT_EQ(digest.query(), " x ") << "the field keeps its text";
    ASSERT_EQ(digest.hits()->count(), 25);
    EXPECT_EQ(digest.hits()->rows()[0].caption, QString::fromUtf8("Ann \u00b7 Deck"));

    failing = true;
    digest.search();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(digest.hits()->count(), 25) << "a failure keeps the old hits";
    EXPECT_EQ(model->lastMessage(), "The mail index is busy.");

    // Hit 2 has the ID 40 - 2 = 38. The search before this failed, so this also shows that the
    // kept hits can still be opened.
    digest.openHit(2);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->calls.back(), "reveal ACC1 38");

    // Spaces and a tab trim to nothing. The hits are cleared without asking the service, so the
    // number of queries stays at 2: the one that worked and the one that failed.
    digest.setQuery("  \t");
    digest.search();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(digest.hits()->count(), 0) << "a blank query clears";
    EXPECT_EQ(queries.size(), 2u);
}

}  // namespace MailSectionsTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The unsubscribe sheet

class UnsubscribeSection : public MailSections {
protected:
    // The sample message ID is what ties a sender to its entry in the targets map; the address
    // plays no part in the lookup.
    BulkSender sender(std::string address, std::string accountID = "ACC1", int64_t sample = 1) {
        BulkSender s;
        s.address = std::move(address);
        s.accountID = std::move(accountID);
        s.sampleMessageID = sample;
        s.count = 3;
        return s;
    }

    // The base fixture has to come first, because the actions hold on to the model it makes. The
    // sheet's flag is set at the end, so sections that follow the model in these tests have a
    // sheet from the start.
    void SetUp() override {
        MailSections::SetUp();
        // The lookup is noted before it can fail, so failed ones are counted too. The target is
        // found by message ID alone; the account is just recorded, for tests that check which
        // account was asked.
        h.services->unsubscribeTargetFn = [this](const std::string& account, int64_t id) {
            lookups.push_back(account + " " + std::to_string(id));
            auto found = targets.find(id);
            if (found == targets.end()) throw std::runtime_error("Mail has no account ACCX.");
            return found->second;
        };
        actions = std::make_unique<LiveMailPanelActions>(*model, app);
        model->setShowUnsubscribeSheet(true);
    }

    // Reads the rows afresh each time, so it gives the result as it stands at the call. The row
    // must exist, as the index is not checked.
    QString resultOf(UnsubscribeSheetModel& sheet, int row) { return sheet.rows()->rows()[size_t(row)].result; }

    std::map<int64_t, UnsubscribeTarget> targets;
    std::vector<std::string> lookups;
    std::unique_ptr<LiveMailPanelActions> actions;
    TriageKeyDraft keyDraft;
};

namespace {
namespace MailSectionsTest_cpp {

// One run over seven senders covers each kind of outcome. Row n holds sample ID n + 1, except the
// last one, whose ID 9 has no target and makes the lookup throw.
TEST_F(UnsubscribeSection, EachTargetGivesItsResult) {
    targets = {{1, UnsubscribeTarget::none()},
               {2, UnsubscribeTarget::https("https://news.example/out?u=1")},
               {3, UnsubscribeTarget::mailto("out@news.example")},
               {4, UnsubscribeTarget::mailto("leave@shop.example", "STOP 42")},
               {5, UnsubscribeTarget::mailto("bye@deals.example")},
               {6, UnsubscribeTarget::mailto("gone@old.example")}};
    loadDigest(Digest{},
               {sender("a@x.example", "ACC1", 1), sender("b@x.example", "ACC1", 2), sender("c@x.example", "ACC1", 3),
                sender("d@x.example", "ACC2", 4), sender("e@x.example", "ACC1", 5), sender("f@x.example", "ACC1", 6),
                sender("g@x.example", "ACC9", 9)});
    // Four of the targets are mail addresses but there are three answers. Rows 2, 3 and 4 take
    // sent, draft and cancelled in that order; row 5 finds none left and its request fails with
    // the text below.
    send.answers = {Approval::Decision::sent, Approval::Decision::savedAsDraft, Approval::Decision::cancelled};
    send.failAfterAnswers = "Mail could not send the message.";
    UnsubscribeSheetModel sheet(state, *actions);
    EXPECT_FALSE(sheet.canStop());
    for (int row = 0; row < 7; ++row) sheet.toggle(row);
    EXPECT_TRUE(sheet.canStop());

    // Puts a message in place beforehand, so the check at the end shows that the run's failures
    // replaced it.
    model->reportMessage("earlier");
    auto run = sheet.stopSelected();
    // Lets the run start and reach its first lookup without finishing, so that the working state
    // can be checked.
    h.scheduler->runMainJobs();
    EXPECT_TRUE(sheet.working());
    EXPECT_FALSE(sheet.canStop()) << "one run at a time";
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(sheet.working());

    EXPECT_EQ(resultOf(sheet, 0), "No unsubscribe header.");
    EXPECT_EQ(resultOf(sheet, 1), "Open in browser below to finish.");
    EXPECT_TRUE(sheet.rows()->rows()[1].browser);
    EXPECT_EQ(resultOf(sheet, 2), "Unsubscribe email handled.");
    EXPECT_EQ(resultOf(sheet, 3), "Unsubscribe email handled.") << "a draft counts as handled";
    EXPECT_EQ(resultOf(sheet, 4), "Cancelled.");
    EXPECT_EQ(resultOf(sheet, 5), "Cancelled.") << "a failed request";
    EXPECT_EQ(resultOf(sheet, 6), "Couldn't determine an unsubscribe method.");
    // The fields are account, address and subject, then an empty last one. A target with no
    // subject of its own is sent as "Unsubscribe", while "STOP 42" is passed on unchanged. The
    // senders with no header, with a web link or with a failed lookup make no request.
    EXPECT_EQ(send.requests,
              (std::vector<std::string>{"ACC1|out@news.example|Unsubscribe|", "ACC2|leave@shop.example|STOP 42|",
                                        "ACC1|bye@deals.example|Unsubscribe|", "ACC1|gone@old.example|Unsubscribe|"}));
    // The lookup's failure came last and is the message; the send failure
    // before it was one too.
    EXPECT_EQ(model->lastMessage(), "Mail has no account ACCX.");
    EXPECT_EQ(send.failures, 1);
}

// The row reads "Cancelled." in both cases, so the model's message is the sole way to tell a
// refusal by the user from a request that failed. The first must leave the earlier message alone.
TEST_F(UnsubscribeSection, OnlyAFailedRequestSetsTheMessage) {
    targets = {{1, UnsubscribeTarget::mailto("out@news.example")}};
    loadDigest(Digest{}, {sender("a@x.example")});
    UnsubscribeSheetModel sheet(state, *actions);
    sheet.toggle(0);
    model->reportMessage("before");
    send.answers = {Approval::Decision::cancelled};
    auto cancelled = sheet.stopSelected();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(resultOf(sheet, 0), "Cancelled.");
    EXPECT_EQ(model->lastMessage(), "before");
    send.failAfterAnswers = "The send dialog could not open.";
    // The row is not ticked again, because a finished run leaves the ticks as they were. The
    // single answer was used up by the first run, so this one fails.
    auto failed = sheet.stopSelected();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(resultOf(sheet, 0), "Cancelled.");
    EXPECT_EQ(model->lastMessage(), "The send dialog could not open.");
}

// The run does not copy the ticks when it starts. It looks at each row's tick as it gets there, so
// unticking a later row spares it and ticking one adds it.
TEST_F(UnsubscribeSection, TicksChangedDuringTheRunCountWhenTheRunReachesThem) {
    for (int64_t id = 1; id <= 3; ++id) targets[id] = UnsubscribeTarget::none();
    loadDigest(Digest{},
               {sender("a@x.example", "ACC1", 1), sender("b@x.example", "ACC1", 2), sender("c@x.example", "ACC1", 3)});
    UnsubscribeSheetModel sheet(state, *actions);
    sheet.toggle(0);
    sheet.toggle(1);
    sheet.stop();
    h.scheduler->runMainJobs();
    // The order of events depends on this: the run must be held at the first sender while the
    // ticks of the other two change. If it had already moved on, the changes would come too late
    // to matter.
    ASSERT_EQ(h.scheduler->pendingBackgroundSteps(), 1u) << "the run waits on a's lookup";
    sheet.toggle(1);  // b unticked before the run reaches it
    sheet.toggle(2);  // c ticked ahead of the run
    EXPECT_FALSE(sheet.canStop()) << "ticks do not enable a second run";
    h.scheduler->runUntilIdle();
    // Message 2 is missing because its row was unticked before its turn; message 3 is there
    // although it was not ticked when the run began.
    EXPECT_EQ(lookups, (std::vector<std::string>{"ACC1 1", "ACC1 3"}));
    EXPECT_TRUE(resultOf(sheet, 1).isEmpty());
    EXPECT_EQ(resultOf(sheet, 2), "No unsubscribe header.");
}

// One address in two accounts is two senders: each row has its own tick and
// its own result, so a message sent from one row's dialog never reads
// "Cancelled." because the other row's dialog was cancelled.
TEST_F(UnsubscribeSection, OneAddressInTwoAccountsIsTwoRowsEachWithItsOwnTickAndResult) {
    // Both targets are the same mail address too, so neither the sender's address nor the target
    // can tell the rows apart. What differs is the account and the sample message.
    targets = {{1, UnsubscribeTarget::mailto("out@news.example")}, {2, UnsubscribeTarget::mailto("out@news.example")}};
    loadDigest(Digest{}, {sender("news@x.example", "ACC1", 1), sender("news@x.example", "ACC2", 2)});
    UnsubscribeSheetModel sheet(state, *actions);
    ASSERT_EQ(sheet.rows()->count(), 2);
    sheet.toggle(1);
    EXPECT_FALSE(sheet.rows()->rows()[0].ticked) << "a tick is the row's own";
    EXPECT_TRUE(sheet.rows()->rows()[1].ticked);
    send.answers = {Approval::Decision::sent};
    auto one = sheet.stopSelected();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(lookups, (std::vector<std::string>{"ACC2 2"}));
    EXPECT_TRUE(resultOf(sheet, 0).isEmpty());
    EXPECT_EQ(resultOf(sheet, 1), "Unsubscribe email handled.");

    // Row 1 keeps its tick from the first run, so ticking row 0 makes this a run over both.
    sheet.toggle(0);
    lookups.clear();
    // Answers are used in list order: sent goes to row 0 and cancelled to row 1. Row 1 read as
    // handled after the first run, so its new result also shows that a later run replaces an
    // earlier one.
    send.answers = {Approval::Decision::sent, Approval::Decision::cancelled};
    auto both = sheet.stopSelected();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(lookups, (std::vector<std::string>{"ACC1 1", "ACC2 2"})) << "in list order, each from its own account";
    EXPECT_EQ(resultOf(sheet, 0), "Unsubscribe email handled.");
    EXPECT_EQ(resultOf(sheet, 1), "Cancelled.");
}

// Closing the sheet discards the view but does not stop the work. The run has to carry its own
// hold on what it needs, since the sheet that started it is gone before the second sender is
// handled.
TEST_F(UnsubscribeSection, ARunOutlivesItsSheetAndItsResultsAreDropped) {
    targets = {{1, UnsubscribeTarget::mailto("a@news.example")}, {2, UnsubscribeTarget::mailto("b@news.example")}};
    loadDigest(Digest{}, {sender("a@x.example", "ACC1", 1), sender("b@x.example", "ACC1", 2)});
    send.answers = {Approval::Decision::sent, Approval::Decision::sent};
    {
        MailSectionsModel sections(std::make_unique<MailState>(), std::make_unique<LiveMailPanelActions>(*model, app),
                                   h.scheduler);
        sections.state().follow(*model, nullptr);
        UnsubscribeSheetModel* sheet = sections.sheet();
        ASSERT_NE(sheet, nullptr);
        sheet->toggle(0);
        sheet->toggle(1);
        sheet->stop();
        h.scheduler->runMainJobs();
        // Finishes the first lookup so that the sheet closes in the middle of the run, with the
        // second sender still to come.
        step();  // a's lookup
        sheet->close();
        EXPECT_FALSE(model->showUnsubscribeSheet());
        EXPECT_EQ(sections.sheet(), nullptr);
        h.scheduler->runUntilIdle();
        EXPECT_EQ(send.requests.size(), 2u) << "the senders still ticked are still handled";
        // Setting the flag again gives a new sheet. Neither the old ticks nor the results of the
        // run that ended meanwhile may appear in it.
        model->setShowUnsubscribeSheet(true);
        ASSERT_NE(sections.sheet(), nullptr);
        EXPECT_TRUE(sections.sheet()->results().empty()) << "a new sheet starts with no results";
        EXPECT_TRUE(sections.sheet()->checked().empty());
    }
    // The sections are destroyed by now. Running the scheduler once more lets anything still
    // queued run without them.
    h.scheduler->runUntilIdle();
}

// A web link the button would not open gets no button: its row says the
// header holds nothing usable, as for no header at all.
TEST_F(UnsubscribeSection, OnlyALinkTheButtonWillOpenGetsTheButton) {
    struct Case {
        const char* url;
        bool button;
    };
    // The scheme is compared without regard to case, plain http is turned down, and a link needs a
    // host: three slashes in a row leave the host empty.
    const Case cases[] = {
        {"https://news.example/out?u=1", true},
        {"HTTPS://News.example/out", true},
        {"http://news.example/out", false},
        {"https:///nohost", false},
        {"https://", false},
    };
    std::vector<BulkSender> senders;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Message IDs start at 1 and follow the order of the cases, so row i of the sheet belongs
        // to case i in the checks below.
        const auto id = int64_t(i + 1);
        targets[id] = UnsubscribeTarget::https(cases[i].url);
        senders.push_back(sender("s" + std::to_string(id) + "@x.example", "ACC1", id));
    }
    loadDigest(Digest{}, senders);
    UnsubscribeSheetModel sheet(state, *actions);
    for (int row = 0; row < int(senders.size()); ++row) sheet.toggle(row);
    auto run = sheet.stopSelected();
    h.scheduler->runUntilIdle();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SenderRow& row = sheet.rows()->rows()[i];
        EXPECT_EQ(row.browser, cases[i].button) << cases[i].url;
        EXPECT_EQ(row.result.toStdString(),
                  cases[i].button ? "Open in browser below to finish." : "No unsubscribe header.")
            << cases[i].url;
    }
}

// No run comes first, so the link cannot come from an earlier result: it is looked up at the
// click. Changing the target between clicks shows that it is looked up again each time and checked
// again before anything opens.
TEST_F(UnsubscribeSection, OpenInBrowserReadsTheHeaderAgainAndOpensOnlyAnHttpsLinkWithAHost) {
    loadDigest(Digest{}, {sender("a@x.example")});
    UnsubscribeSheetModel sheet(state, *actions);
    struct Case {
        std::optional<UnsubscribeTarget> now;
        std::vector<std::string> opened;
    };
    // The links that do open are normalised on the way: the space becomes %20, and the scheme and
    // host are put in lower case. An empty target stands for a lookup that fails.
    const Case cases[] = {
        {UnsubscribeTarget::https("https://news.example/out?u=1&t=a b"),
         {"openURL https://news.example/out?u=1&t=a%20b"}},
        {UnsubscribeTarget::https("HTTPS://News.example/out"), {"openURL https://news.example/out"}},
        {UnsubscribeTarget::https("http://news.example/out"), {}},
        {UnsubscribeTarget::https("https:///nohost"), {}},
        {UnsubscribeTarget::https("javascript:alert(1)"), {}},
        {UnsubscribeTarget::mailto("out@news.example"), {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // The sender's sample ID is 1, so this swaps the answer for the next click. Erasing it
        // makes the lookup throw.
        if (c.now)
            targets[1] = *c.now;
        else
            targets.erase(1);
        app.calls.clear();
        lookups.clear();
        sheet.openInBrowser(0);
        h.scheduler->runUntilIdle();
        // One lookup is expected even when nothing opens, which shows that a link was turned down
        // after reading the header and not for want of trying.
        EXPECT_EQ(lookups.size(), 1u);
        EXPECT_EQ(app.calls, c.opened) << (c.now ? c.now->url : "failed lookup");
    }
}

}  // namespace MailSectionsTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The Triage section

class TriageSection : public MailSections {
protected:
    void SetUp() override {
        MailSections::SetUp();
        actions = std::make_unique<LiveMailPanelActions>(*model, app);
    }
    // Makes a new section over the same state, actions and key draft. Calling it again is how the
    // tests close and reopen the section: what the second one still shows must come from the draft
    // or from the stored settings.
    std::unique_ptr<TriageSectionModel> section() {
        auto s = std::make_unique<TriageSectionModel>(state, *actions, keyDraft, h.scheduler);
        s->appeared();
        return s;
    }
    // Changes the stored settings behind the model's back and then refreshes, so the model learns
    // of them by reading. Nothing is saved through the service, so the count of saves is not
    // touched.
    void store(std::function<void(Config&)> change) {
        change(h.services->stored);
        auto refreshed = model->refresh();
        h.scheduler->runUntilIdle();
    }
    std::unique_ptr<LiveMailPanelActions> actions;
    // Holds the typed key outside the section, which is why the text survives when a section is
    // destroyed.
    TriageKeyDraft keyDraft;
};

namespace {
namespace MailSectionsTest_cpp {

// The steps, the symbol and the third privacy line follow the switch alone. The open button is
// prominent when Triage is off, or when it is on with both steps done; one unfinished step takes
// that away.
TEST_F(TriageSection, WhatItShowsFollowsTheStoredSettings) {
    struct Case {
        const char* name;
        std::optional<bool> enabled;
        std::optional<std::string> key;
        std::optional<std::vector<std::string>> ids;
        bool steps, keyDone, accountsDone, prominent;
        const char* keyTitle;
        const char* symbol;
        int lines;
    };
    // A key counts as soon as it is not empty, so two spaces do and an empty text does not. The
    // accounts step asks for a list that is not empty, without matching it to the accounts Mail
    // has: "OLD", listed twice and belonging to none of them, still marks the step as done.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, false, false, false, true,
         "Add your Brightmoor key", "lock", 2},
        {"off with a key", false, "k", std::vector<std::string>{"ACC1"}, false, true, true, true,
         "Brightmoor key saved on this Mac", "lock", 2},
        {"on, nothing else", true, std::nullopt, std::nullopt, true, false, false, false, "Add your Brightmoor key",
         "paperplane", 3},
        {"on, a key of spaces counts", true, "  ", std::vector<std::string>{}, true, true, false, false,
         "Brightmoor key saved on this Mac", "paperplane", 3},
        {"on, an empty key does not", true, "", std::vector<std::string>{"ACC1"}, true, false, true, false,
         "Add your Brightmoor key", "paperplane", 3},
        {"on, key and a gone account", true, "k", std::vector<std::string>{"OLD", "OLD"}, true, true, true, true,
         "Brightmoor key saved on this Mac", "paperplane", 3},
    };
    for (const auto& c : cases) {
        // Sets all three fields in every case, including the empty ones, so nothing is carried
        // over from the case before.
        store([&](Config& config) {
            config.triageEnabled = c.enabled;
            config.triageKey = c.key;
            config.triageAccountIDs = c.ids;
        });
        auto s = section();
        const auto& look = s->look();
        EXPECT_EQ(look.steps, c.steps) << c.name;
        EXPECT_EQ(look.keyStep.done, c.keyDone) << c.name;
        EXPECT_EQ(look.keyStep.title, c.keyTitle) << c.name;
        EXPECT_EQ(look.accountsStep.done, c.accountsDone) << c.name;
        EXPECT_EQ(look.openProminent, c.prominent) << c.name;
        EXPECT_EQ(look.switchSymbol, c.symbol) << c.name;
        EXPECT_EQ(look.privacyLines, c.lines) << c.name;
        EXPECT_TRUE(look.openEnabled) << c.name;
    }
    // An open step shows its number as the badge. For a finished one the spoken label says so, as
    // the tick cannot be seen there.
    EXPECT_EQ(mailpanel::stepLook(2, false, "Tick the accounts Kestrel may see").badge, "2.circle");
    EXPECT_EQ(mailpanel::stepLook(1, true, "Add").accessibilityLabel, "Step 1, done: Add");
}

TEST_F(TriageSection, TheOpenButtonNeedsBothPermissions) {
    // The fixture's first refresh succeeded, so a second one is needed before the model knows that
    // it may no longer ask Mail.
    h.services->listAccountsFn = []() -> std::vector<MailAccount> { throw MailScriptingError::notAuthorized(); };
    auto refreshed = model->refresh();
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(section()->openEnabled());
}

// Two different trims meet here. The button ignores spaces and tabs, so a lone line feed enables
// it; the save also drops line feeds, is left with nothing, and reports failure on the button
// without touching the app's message.
TEST_F(TriageSection, SaveKeyTrimsOnlySpacesAndTabsToEnableAndStoresTheTrimmedKey) {
    struct Case {
        const char* input;
        bool enabled;
    };
    const Case cases[] = {{"", false}, {" \t ", false}, {"\n", true}, {" k ", true}};
    for (const auto& c : cases) EXPECT_EQ(mailpanel::saveKeyEnabled(c.input), c.enabled) << '"' << c.input << '"';

    store([](Config& c) { c.triageEnabled = true; });
    auto s = section();
    model->reportMessage("before");
    s->setKeyInput("\n");
    s->saveKeyButton()->run();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(s->saveKeyButton()->currentLabel().text, "Could not save");
    EXPECT_EQ(model->lastMessage(), "before") << "nothing to save says nothing";

    s->setKeyInput("  kst-123\t");
    s->saveKeyButton()->run();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->stored.triageKey, "kst-123");
    EXPECT_EQ(s->keyInput(), "");
    EXPECT_TRUE(s->keySaved());
    // The key must not turn up in any log line, not even in the one for a save that worked.
    for (const auto& line : h.log->lines) EXPECT_EQ(line.find("kst-123"), std::string::npos) << line;
}

TEST_F(TriageSection, TheTypedKeyStaysWithThePanelUntilASaveStoresIt) {
    store([](Config& c) { c.triageEnabled = true; });
    // The counters are made after the settings were stored, so the changes from that refresh are
    // not counted against the typing.
    SignalCounter snapshots(&state, &MailState::changed);
    SignalCounter config(model.get(), &AppModel::configChanged);
    auto first = section();
    SignalCounter typed(first.get(), &TriageSectionModel::keyInputChanged);
    for (const char* text : {"k", "ks", "ks", "kst-secret"}) first->setKeyInput(text);
    EXPECT_EQ(typed.count, 3) << "the same text again is no change";
    EXPECT_EQ(snapshots.count, 0) << "a keystroke reaches neither the app's state nor the sections' snapshot";
    EXPECT_EQ(h.services->saves, 0);

    // The section closes and opens again: the text is still there.
    first.reset();
    auto s = section();
    EXPECT_EQ(s->keyInput(), "kst-secret");
    EXPECT_TRUE(s->saveKeyEnabled());

    // Neither a failed save nor a blank key empties the field.
    h.services->saveError = "read-only";
    s->submitKey();
    EXPECT_EQ(s->keyInput(), "kst-secret");
    h.services->saveError.reset();
    // This text trims to nothing, so the save is refused and the field keeps it exactly as typed,
    // line feed included.
    s->setKeyInput(" \n\t");
    s->submitKey();
    EXPECT_EQ(s->keyInput(), " \n\t");
    // Neither the failed save nor the blank one may announce a change of settings, since none was
    // stored.
    EXPECT_EQ(config.count, 0);
    EXPECT_FALSE(h.services->stored.triageKey);

    // Return stores the key and empties the field, here and in the next section.
    s->setKeyInput("kst-secret ");
    s->submitKey();
    EXPECT_EQ(h.services->stored.triageKey, "kst-secret");
    EXPECT_EQ(s->keyInput(), "");
    EXPECT_TRUE(s->keySaved());
    EXPECT_EQ(section()->keyInput(), "");
}

// Two clicks 1 s apart are checked at 1.6 s. A hold counted from the first click has run out by
// then; one restarted by the second would be just 0.6 s old and still showing.
TEST_F(TriageSection, AnAccountsSavedMarkHoldsFromTheFirstClick) {
    store([](Config& c) { c.triageEnabled = true; });
    auto s = section();
    ASSERT_EQ(s->accounts()->count(), 2);
    SavedIndicator* mark = s->savedIndicator(1);
    mark->appeared();
    s->toggleAccount(1);
    EXPECT_TRUE(mark->shown());
    EXPECT_EQ(h.services->stored.triageAccountIDs, std::vector<std::string>{"ACC2"});
    EXPECT_TRUE(s->accounts()->rows()[1].ticked);
    h.scheduler->advance(1s);
    s->toggleAccount(1);
    // Unticking the last account stores an empty list, which is not the same as having no list
    // stored.
    EXPECT_EQ(h.services->stored.triageAccountIDs, std::vector<std::string>{});
    h.scheduler->advance(600ms);
    EXPECT_FALSE(mark->shown()) << "the second click did not restart the hold";
    EXPECT_FALSE(s->savedIndicator(0)->shown());

    h.services->saveError = "read-only";
    s->toggleAccount(0);
    // The rows show what is stored, not what was clicked, so a save that fails leaves the account
    // unticked.
    EXPECT_FALSE(s->accounts()->rows()[0].ticked) << "a failed save keeps the tick";
    EXPECT_TRUE(s->savedIndicator(0)->shown());
}

// Each question gets a different letter, so two fields swapped on the way to the store would be
// noticed.
TEST_F(TriageSection, QuestionsAreSavedByMemberNameAndCutToWholeCharacters) {
    auto s = section();
    EXPECT_EQ(s->questionKind().toStdString(), Kestrel::Questions::defaults().kind);
    s->setQuestionKind("  K  ");
    s->setQuestionNeedsReply("N");
    s->setQuestionActionRequired("A");
    // 499 letters, then a family emoji of seven code points, then 100 more.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    // The emoji counts as one character, the 500th, so it is kept whole and the 100 letters after
    // it are cut. Counting code points or bytes would split it in the middle.
    s->setQuestionUrgency(QString::fromStdString(std::string(499, 'u') + family + std::string(100, 'v')));
    EXPECT_TRUE(s->saveQuestions());
    const auto& stored = h.services->stored.triageQuestions;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->kind, "K");
    EXPECT_EQ(stored->needsReply, "N");
    EXPECT_EQ(stored->actionRequired, "A");
    EXPECT_EQ(stored->urgency, std::string(499, 'u') + family);
    // After the save the fields take over the stored text, trimmed and cut, so what is shown is
    // what will be used.
    EXPECT_EQ(s->questionUrgency().toStdString(), stored->urgency);
    EXPECT_EQ(s->questionKind(), "K");
    EXPECT_EQ(model->config().triageQuestions, stored);
    EXPECT_EQ(h.services->calls_of("digest"), 0) << "saving reloads nothing";

    // Defaults fill the fields and save nothing; a new section shows the
    // stored questions again.
    const int saves = h.services->saves;
    s->useDefaultsButton()->run();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(s->useDefaultsButton()->currentLabel().text, "Defaults loaded");
    EXPECT_EQ(s->questionKind().toStdString(), Kestrel::Questions::defaults().kind);
    EXPECT_EQ(h.services->saves, saves);
    EXPECT_EQ(section()->questionKind(), "K");

    // One blank question is enough to turn saving off, even with the other three filled in.
    s->setQuestionNeedsReply(" \n ");
    EXPECT_FALSE(s->saveQuestionsEnabled());
}

TEST_F(TriageSection, AFailedQuestionsSaveKeepsWhatWasTyped) {
    // The constructor takes the questions in the order kind, needs reply, action required,
    // urgency.
    store([](Config& c) { c.triageQuestions = Kestrel::Questions("k", "n", "a", "u"); });
    auto s = section();
    EXPECT_EQ(s->questionActionRequired(), "a");
    EXPECT_EQ(s->questionUrgency(), "u");
    s->setQuestionKind("typed");
    h.services->saveError = "disk full";
    s->saveQuestionsButton()->run();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(s->saveQuestionsButton()->currentLabel().text, "Could not save");
    EXPECT_EQ(s->questionKind(), "typed");
    EXPECT_EQ(model->config().triageQuestions->kind, "k");
    // Fatal on purpose: the next line reads the message and must not run without one.
    ASSERT_TRUE(model->lastMessage());
    // Finding the text at position 0 means the message starts with it. What follows is the reason,
    // which is not compared.
    EXPECT_EQ(model->lastMessage()->rfind("Could not save settings: ", 0), 0u);
}

TEST_F(TriageSection, AnExampleFillsOnlyItsOwnField) {
    auto s = section();
    s->setShowingExamples(true);
    QuestionExamplesModel* examples = s->examples();
    ASSERT_NE(examples, nullptr);
    EXPECT_EQ(examples->slot(), 0);
    EXPECT_EQ(examples->examples()->count(), 6);
    examples->setSlot(3);
    EXPECT_EQ(examples->purpose(), "How soon it has to be handled.");
    const QString before = s->questionActionRequired();
    // The second example replaces the first instead of being added to it, so the field must equal
    // example 1 alone.
    examples->use(0);
    examples->use(1);
    const auto urgency = QuestionExamples::forSlot(QuestionSlot::urgency);
    EXPECT_EQ(s->questionUrgency().toStdString(), urgency[1].text);
    EXPECT_EQ(s->questionActionRequired(), before);
    EXPECT_TRUE(s->showingExamples());
    // Closing and opening again makes a new popover, so the earlier pointer must not be used after
    // this. The model is asked for afresh below, and it is back on slot 0 instead of 3.
    s->setShowingExamples(false);
    s->setShowingExamples(true);
    EXPECT_EQ(s->examples()->slot(), 0) << "a new popover opens on Category";
}

TEST_F(TriageSection, TheReceipt) {
    using R = TriageStore::Receipt;
    // Returns an optional so that the cases can set a counted receipt beside none at all.
    auto receipt = [](long long today, long long total, long long local, std::set<std::string> accounts) {
        R r;
        r.sentToday = today;
        r.sentTotal = total;
        r.decidedLocally = local;
        r.accountsSent = std::move(accounts);
        return std::optional<R>(r);
    };
    struct Case {
        std::optional<R> receipt;
        std::vector<std::string> labels;
        std::vector<long long> values;
        bool forget;
    };
    // With no receipt the counts read 0 and the number of accounts is left out; with one, the
    // accounts are counted even when there are none. Forgetting is offered as soon as one count is
    // above zero, and 4 messages sorted locally are enough for that.
    const Case cases[] = {
        {std::nullopt, {"Kestrel requests today", "Kestrel requests in all", "Sorted on this Mac"}, {0, 0, 0}, false},
        {receipt(2, 12, 5, {"A"}),
         {"Kestrel requests today", "Kestrel requests in all, 1 account", "Sorted on this Mac"},
         {2, 12, 5},
         true},
        {receipt(0, 0, 4, {}),
         {"Kestrel requests today", "Kestrel requests in all, 0 accounts", "Sorted on this Mac"},
         {0, 0, 4},
         true},
        {receipt(0, 0, 0, {}),
         {"Kestrel requests today", "Kestrel requests in all, 0 accounts", "Sorted on this Mac"},
         {0, 0, 0},
         false},
    };
    for (const auto& c : cases) {
        const auto rows = mailpanel::receiptRows(c.receipt);
        // Fatal, because the loop below indexes three rows.
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[i].label, c.labels[i]);
            EXPECT_EQ(rows[i].value, c.values[i]);
        }
        EXPECT_EQ(mailpanel::forgetVisible(c.receipt), c.forget);
    }
    // The counts are of requests as recorded before each was made, so one
    // that failed before it was sent, or was never made, counts too: the
    // heading claims no more than that they may have left.
    EXPECT_EQ(mailpanel::triageLook({}, true, false, receipt(0, 3, 0, {"A"})).receiptTitle,
              "What may have left this Mac");
    // Off, the block shows only for a receipt that counts requests.
    Config off;
    // Four local decisions alone do not show the block while Triage is off, but a single request
    // does. With Triage on it shows even without a receipt.
    EXPECT_FALSE(mailpanel::triageLook(off, true, false, receipt(0, 0, 4, {})).receipt);
    EXPECT_TRUE(mailpanel::triageLook(off, true, false, receipt(0, 1, 0, {})).receipt);
    Config on;
    on.triageEnabled = true;
    EXPECT_TRUE(mailpanel::triageLook(on, true, false, std::nullopt).receipt);
}

TEST_F(TriageSection, ForgettingEveryDecisionReloadsTheReceipt) {
    store([](Config& c) { c.triageEnabled = true; });
    TriageStore::Receipt counted;
    counted.sentTotal = 3;
    // Reads the local by reference, so a later change to it is seen by the next read of the
    // receipt. The digest load below is what brings the first one into the model.
    h.services->receiptFn = [&] { return counted; };
    loadDigest(Digest{});
    auto s = section();
    EXPECT_TRUE(s->forgetVisible());
    counted = {};
    s->forgetDecisions();
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(s->forgetVisible());
    EXPECT_EQ(model->lastMessage(), "Every Triage decision on this Mac was forgotten. The next digest starts over.");
}

}  // namespace MailSectionsTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The gallery's fixtures of the two sections

class PanelPreviewMail : public ::testing::Test {
protected:
    // The panel's sections model made from a fixture whose "mail" is mail.
    MailSectionsModel* preview(const char* mail) {
        // The text is pasted in as it stands, so it has to be a complete JSON value. Both
        // permissions are given as granted, which leaves the mail part as what the cases vary.
        const QByteArray json =
            QByteArray(R"({"panel": {"fullDiskAccess": "ok", "mailAutomation": "ok", "mail": )") + mail + "}}";
        QJsonParseError error;
        const QJsonObject fixture = QJsonDocument::fromJson(json, &error).object();
        // Tells a slip in the test's own JSON from a fixture the gallery refuses: the first fails
        // here, the second throws from the call below.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << mail;
        const QVariantMap made = gallery::statusPanelPreview(fixture, &owner, scheduler);
        return MailSectionsLookup().of(made.value("panel").value<QObject*>());
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // Declared after the scheduler and so destroyed before it, together with whatever was made
    // under this owner.
    QObject owner;
};

namespace {
namespace MailSectionsTest_cpp {

TEST_F(PanelPreviewMail, TheSectionsShowWhatTheFixtureSays) {
    // The markup in the subject is there to show that it comes through as plain text. The triage
    // entry scores high enough for "action today" (0.9 and 2), but its kind is junk, which comes
    // first, so the note must read as spam.
    MailSectionsModel* sections = preview(R"({
        "digest": {"waitingOnYou": [{"subject": "<b>Due</b>", "counterpart": "a&amp;b", "daysWaiting": 1,
                                     "triage": {"kind": "junk", "needsReply": 0, "requiresAction": 0.9,
                                                "urgency": 2, "source": "rule"}}],
                   "waitingOnThem": [{"subject": "Plan", "counterpart": "Cleo", "daysWaiting": 0}],
                   "bulkSenderCount": 7},
        "bulkSenders": [{"address": "n@shop.example", "count": 2, "lastDate": "2026-03-03T12:00:00Z"},
                        {"address": "h@club.example", "name": "Club", "count": 1, "lastDate": "2026-03-04T12:00:00Z"}],
        "attachmentHits": [{"name": "a&amp;b.pdf", "sender": "Ana", "subject": "Scans"}],
        "receipt": {"sentToday": 2, "sentTotal": 12, "decidedLocally": 5, "accountsSent": ["A", "B"]},
        "sheet": {"checked": ["n@shop.example"],
                  "results": {"n@shop.example": "Cancelled.", "h@club.example": "Open in browser below to finish."}},
        "questions": {"open": true, "examples": "Urgency"}})");
    ASSERT_NE(sections, nullptr);
    DigestViewModel* digest = sections->digest();
    const std::vector<ThreadRow>& you = digest->waitingOnYouRows()->rows();
    ASSERT_EQ(you.size(), 1u);
    EXPECT_EQ(you[0].subject, "<b>Due</b>");
    EXPECT_EQ(you[0].note, "spam, on device");
    EXPECT_EQ(digest->waitingOnThemRows()->rows()[0].waiting, "0 days");
    EXPECT_EQ(digest->bulkText(), "Bulk senders: 7");
    EXPECT_EQ(digest->hits()->rows()[0].caption, "Ana \u00b7 Scans");

    ASSERT_NE(sections->sheet(), nullptr);
    const std::vector<SenderRow>& rows = sections->sheet()->rows()->rows();
    ASSERT_EQ(rows.size(), 2u);
    // Ticks and results are matched to the rows by address. The second sender is not in the
    // checked list and stays unticked; the fixture names no button for it, just the result that
    // points to the browser.
    EXPECT_EQ(rows[0].ticked, true);
    EXPECT_EQ(rows[0].result, "Cancelled.");
    EXPECT_EQ(rows[1].ticked, false);
    EXPECT_EQ(rows[1].browser, true);

    TriageSectionModel* triage = sections->newTriageSection(nullptr);
    EXPECT_TRUE(triage->editingQuestions());
    // Naming a question opens the examples on it directly, instead of on the first slot as a newly
    // opened popover does.
    ASSERT_NE(triage->examples(), nullptr);
    EXPECT_EQ(triage->examples()->purpose(), "How soon it has to be handled.");
    const std::vector<TriageReceiptRow>& receipt = triage->receiptRows()->rows();
    ASSERT_EQ(receipt.size(), 3u);
    EXPECT_EQ(receipt[1].label, "Kestrel requests in all, 2 accounts");
    EXPECT_EQ(receipt[1].value, 12);
}

TEST_F(PanelPreviewMail, RefusesWhatItCannotRead) {
    // Each fixture has one mistake, paired with a part of the message that names it. Unknown keys
    // are refused and not skipped, so a typing error cannot pass unnoticed. Note that "spam" is
    // the word shown to the user; the kind a fixture has to give is "junk".
    struct Case {
        const char* mail;
        const char* says;
    } cases[] = {
        {R"({"digests": {}})", R"(unknown key "digests")"},
        {R"({"digest": {"waitingOnYou": [{"subject": 3}]}})", R"("subject" must be a string)"},
        {R"({"digest": {"waitingOnYou": [{"subject": "a", "from": "b"}]}})", R"(unknown key "from")"},
        {R"({"digest": {"bulkSenderCount": -1}})", R"("bulkSenderCount" must be a count)"},
        {R"({"digest": {"bulkSenderCount": 1.5}})", R"("bulkSenderCount" must be a count)"},
        {R"({"digest": {"waitingOnThem": [{"triage": {"kind": "spam", "needsReply": 0, "requiresAction": 0,
            "urgency": 0, "source": "rule"}}]}})",
         R"("kind" must be one of)"},
        {R"({"digest": {"waitingOnThem": [{"triage": {"kind": "person", "needsReply": 0, "requiresAction": 0,
            "source": "rule"}}]}})",
         R"("urgency" must be a number from 0 to 2)"},
        {R"({"digest": {"waitingOnThem": [{"triage": {"kind": "person", "needsReply": 1.2, "requiresAction": 0,
            "urgency": 0, "source": "rule"}}]}})",
         R"("needsReply" must be a number from 0 to 1)"},
        {R"({"bulkSenders": [{"address": "a", "lastDate": "yesterday"}]})", "must be an ISO 8601 time"},
        {R"({"attachmentHits": "a.pdf"})", R"("attachmentHits" must be a list)"},
        {R"({"attachmentHits": ["a.pdf"]})", "must be an object"},
        {R"({"accounts": [{"name": "Work"}]})", R"("id" must not be empty)"},
        {R"({"receipt": {"sentToday": 1, "sentYesterday": 2}})", R"(unknown key "sentYesterday")"},
        {R"({"sheet": {"results": {"a@b.example": true}}})", "each value must be a string"},
        {R"({"sheet": {"checked": "a@b.example"}})", R"("checked" must be a list)"},
        {R"({"questions": {"open": true, "examples": "Colour"}})", R"("examples" must name a question)"},
        {R"({"questions": {"examples": "Urgency"}})", "only with the editor open"},
        {R"({"scan": {"processed": "3"}})", R"("processed" must be a count)"},
        {R"([])", R"("mail" must be an object)"},
    };
    for (const auto& c : cases) {
        try {
            preview(c.mail);
            // Reached when nothing was thrown. An exception of another type is not caught here and
            // fails the test by itself, so the refusal has to be a PreviewError.
            ADD_FAILURE() << "accepted " << c.mail;
        } catch (const gallery::PreviewError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.mail << "\n  said: " << e.what();
        }
    }
}

}  // namespace MailSectionsTest_cpp
}  // namespace
