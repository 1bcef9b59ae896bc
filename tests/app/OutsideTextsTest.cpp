// What a sender chose reaches every view bounded: the subjects, senders,
// addresses, snippets and file names that the panel's lists, the unsubscribe
// sheet, the Triage Inbox and the Ask window are handed, over the hostile
// mixes (2 MiB of words, one letter under 100,000 combining marks, 200,000
// letters with no break), come cut as the one rule of BoundedText.hpp cuts
// them. A label that had to shape the whole text would freeze the app; a
// row's one-line labels get them cut shorter still, by the same rule, since
// a list's labels lay out all they are given at once.

#include <gtest/gtest.h>

#include <algorithm>

#include "AppFakes.hpp"
#include "AskFakes.hpp"
#include "BoundedText.hpp"
#include "Generator.hpp"
#include "Kit/QtText.hpp"
#include "Panel/DigestViewModel.hpp"
#include "Panel/MailPanelSource.hpp"
#include "Panel/UnsubscribeSheetModel.hpp"
#include "PanelFakes.hpp"
#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxWindowModel.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;

namespace {
namespace OutsideTextsTest_cpp {

// One outside text at its full length. The name goes into the failure trace, since printing the
// text itself could put up to 2 MiB into the test's output.
struct HostileMix {
    const char* name;
    std::string text;
};

// The mixes are built on the first call and kept for the whole process, so the four tests share
// one copy. The references to a mix's text that the fakes capture stay valid for as long as a test
// runs.
const std::vector<HostileMix>& hostileMixes() {
    static const std::vector<HostileMix> mixes = {
        {"2 MiB of words", samplestore::hostileText(0)},
        {"one letter under 100,000 combining marks", samplestore::hostileText(1)},
        {"200,000 letters with no break", samplestore::hostileText(2)},
    };
    return mixes;
}

// The text as a view may get it.
QString bounded(const std::string& text) { return q(boundedText(text)); }
// The text as a row's one-line label gets it: the bounded text, cut shorter.
QString line(const std::string& text) { return q(boundedText(boundedText(text), lineTextLimit)); }

// The fakes hand over the texts uncut. They pass through the model and its state into the view
// models, whose rows are compared with the same rule applied here to the same text.
TEST(OutsideTexts, ThePanelsListsAndTheUnsubscribeSheetGetThemBounded) {
    for (const auto& mix : hostileMixes()) {
        SCOPED_TRACE(mix.name);
        const std::string& hostile = mix.text;
        AppHarness h;
        h.services->listAccountsFn = [] { return std::vector<MailAccount>{account("ACC1", "me@home.example")}; };
        // One item fills both lists, so the loop over the two row models below can expect the same
        // row from each.
        h.services->digestFn = [&] {
            ThreadItem item = waitingItem(1, hostile);
            item.counterpart = hostile;
            Digest digest;
            digest.waitingOnYou = {item};
            digest.waitingOnThem = {item};
            digest.bulkSenderCount = 1;
            return digest;
        };
        h.services->bulkSendersFn = [&](int64_t, int64_t) {
            BulkSender sender;
            sender.address = hostile;
            sender.name = hostile;
            sender.accountID = "ACC1";
            sender.count = 3;
            return std::vector<BulkSender>{sender};
        };
        // The fake ignores the query and returns its one hit for whatever is searched, so the word
        // typed below has no part in the result.
        h.services->findAttachmentsFn = [&](const std::string&, int64_t, int64_t) {
            AttachmentHit hit;
            hit.accountID = "ACC1";
            // The ending is added after the long text, so the expected name has to be cut from the
            // joined string. Cutting the text first and adding ".pdf" afterwards would give
            // another result.
            hit.name = hostile + ".pdf";
            hit.sender = hostile;
            hit.subject = hostile;
            return std::vector<AttachmentHit>{hit};
        };
        auto model = h.makeModel();
        auto refreshed = model->refresh();
        // The work queued by refresh() runs on the manual scheduler, here on the test's own call.
        // The lists are read only after this.
        h.scheduler->runUntilIdle();
        MailState state;
        state.follow(*model, nullptr);
        RecordingAppActions app;
        LiveMailPanelActions actions(*model, app);

        DigestViewModel digest(state, actions);
        for (const auto* list : {digest.waitingOnYouRows(), digest.waitingOnThemRows()}) {
            ASSERT_EQ(list->count(), 1);
            const ThreadRow& row = list->rows()[0];
            EXPECT_EQ(row.subject, line(hostile));
            EXPECT_EQ(row.counterpart, line(hostile));
            // The accessible name is not a one-line label, so its subject and sender are held to
            // bounded() and not to the shorter line(). Only the start is compared, which leaves
            // the words after them free.
            EXPECT_TRUE(row.accessibleName.startsWith(bounded(hostile) + ", " + bounded(hostile) + ", "))
                << "what reads the whole row keeps the full bound";
        }
        digest.setQuery("figures");
        digest.search();
        h.scheduler->runUntilIdle();
        ASSERT_EQ(digest.hits()->count(), 1);
        EXPECT_EQ(digest.hits()->rows()[0].name, line(hostile + ".pdf"));
        // Sender and subject are cut separately and then joined. Cutting the joined caption once
        // would let a long sender push out the separator and the subject.
        EXPECT_EQ(digest.hits()->rows()[0].caption, line(hostile) + QStringLiteral(" \u00b7 ") + line(hostile));

        UnsubscribeSheetModel sheet(state, actions);
        ASSERT_EQ(sheet.rows()->count(), 1);
        EXPECT_EQ(sheet.rows()->rows()[0].title, line(hostile));
        // The address is cut before the count is added, so "3 messages", from the sender's count
        // of 3, still shows after an address of any length.
        EXPECT_TRUE(sheet.rows()->rows()[0].caption.startsWith(line(hostile) + " \u00b7 3 messages"))
            << "the address, then the count";
    }
}

// The text is followed through four stages: the scan's items and latest decision hold it at the
// full bound, the list and the trail show the line cut, and the receipt goes back to the full
// bound.
TEST(OutsideTexts, TheTriageInboxGetsThemBounded) {
    for (const auto& mix : hostileMixes()) {
        SCOPED_TRACE(mix.name);
        const std::string& hostile = mix.text;
        auto scheduler = std::make_shared<ManualScheduler>();
        auto source = std::make_shared<ScriptedSource>();
        VerdictFields fields;
        // The model's name is made hostile as well, so the verdict carries outside text besides
        // the message's own fields.
        fields.model = hostile;
        ThreadItem item = message(1, verdict(fields), std::nullopt, hostile);
        item.subject = hostile;
        item.redactedSnippet = hostile;
        source->body = reporting({item});
        TriageInboxModel scan(source, scheduler, std::make_shared<ManualClock>());
        // The locale and time zone are fixed, so the date words do not depend on the machine's
        // settings.
        TriageInboxWindowModel window(&scan, true, std::make_shared<triagetext::DateWords>("en_US", "UTC"));
        window.shown();
        scheduler->runUntilIdle();
        ASSERT_TRUE(scan.finished());
        ASSERT_EQ(scan.items().size(), 1u);
        EXPECT_EQ(q(scan.items()[0].subject), bounded(hostile));
        EXPECT_EQ(q(scan.items()[0].counterpart), bounded(hostile));
        ASSERT_TRUE(scan.latest());
        EXPECT_EQ(q(scan.latest()->subject), bounded(hostile)) << "the card of the latest decision";

        // A message's row is looked for in the open sections. Toggling flips a section, so those
        // already expanded are left alone, as a toggle would fold them.
        for (auto section : allInboxSections) {
            if (!window.listState().expandedSections.count(section))
                window.toggleSection(QString::fromUtf8(sectionTitle(section).data()));
        }
        TriageInboxListModel& list = *window.list();
        // The list mixes row kinds, so the message's row is searched for by kind. With one item
        // scanned there is one to find, and -1 stands for none, which the assertion stops before
        // it is used as an index.
        int row = -1;
        for (int i = 0; i < list.rowCount(); ++i) {
            if (list.rows()[size_t(i)].kind == InboxRow::Kind::message) row = i;
        }
        ASSERT_GE(row, 0) << "the message is listed";
        EXPECT_EQ(list.data(list.index(row), TriageInboxListModel::SubjectRole).toString(), line(hostile));
        // Only the length is checked here: the sender's label need not be the whole text, but it
        // may not be longer than a cut line.
        EXPECT_LE(list.data(list.index(row), TriageInboxListModel::SenderRole).toString().size(), line(hostile).size());
        ASSERT_GE(window.trail()->count(), 1) << "the trail of decisions lists the message";
        EXPECT_EQ(window.trail()->rows()[0].subject, line(hostile));
        const DecisionReceiptValues receipt = list.receipt(row);
        EXPECT_EQ(receipt.subject, bounded(hostile));
        // Each value is the bounded text or a word or figure of the app's own.
        for (const auto& line : receipt.verdict + receipt.sent)
            EXPECT_LE(line.value.size(), std::max(bounded(hostile).size(), qsizetype(40))) << line.label.toStdString();
    }
}

TEST(OutsideTexts, TheAskWindowsLinesFromToolsAndActionsGetThemBounded) {
    for (const auto& mix : hostileMixes()) {
        SCOPED_TRACE(mix.name);
        const std::string& hostile = mix.text;
        AskHarness h;
        auto m = h.makeModel();
        h.ready(*m);
        // The script plays one answer in order: the two tool events become the turn's activity,
        // the text piece its text, and the finished action its action line.
        h.assistant->script([&](AskCall& call) {
            call.report(LocalAssistant::Event::tool("find_attachments", "Searching attachments for " + hostile));
            call.report(LocalAssistant::Event::toolResult("find_attachments", false, "No message " + hostile + "."));
            call.report(LocalAssistant::Event::textPiece("Done."));
            call.report(LocalAssistant::Event::actionDone("Archived \u201c" + hostile + "\u201d.", std::nullopt));
            call.report(LocalAssistant::Event::done());
        });
        m->send("find it");
        h.scheduler->runUntilIdle();
        ASSERT_FALSE(m->turns().empty());
        const auto& turn = m->turns().back();
        // The whole sentence is cut, not just the quoted part, so the app's own words at its start
        // count towards the limit.
        EXPECT_EQ(turn.activity, (std::vector<std::string>{boundedText("Searching attachments for " + hostile),
                                                           boundedText("No message " + hostile + ".")}));
        EXPECT_EQ(turn.actionLine, boundedText("Archived \u201c" + hostile + "\u201d."));
        EXPECT_EQ(turn.text, "Done.");
    }
}

TEST(OutsideTexts, TheAskWindowsConfirmationSheetGetsThemBounded) {
    for (const auto& mix : hostileMixes()) {
        SCOPED_TRACE(mix.name);
        const std::string& hostile = mix.text;
        AskHarness h;
        // The question stays open between the request to confirm and the person's answer, so this
        // test waits for named conditions on a threaded scheduler instead of running a manual one
        // until idle.
        auto threads = std::make_shared<ThreadedScheduler>();
        auto m = h.makeModel(threads);
        auto checked = m->check();
        ASSERT_TRUE(threads->runUntil("the model ready", [&] { return m->readiness() == AskModel::Readiness::ready; }));
        ActionTarget target;
        target.id = 7;
        target.from = hostile;
        target.subject = hostile;
        // The script captures the request by reference, so the request must outlive the run. The
        // wait for the model to stop being busy, further down, keeps it so.
        const ActionConfirmation request(MailAction::archive, {target});
        h.assistant->script([&](AskCall& call) {
            call.confirm(request);
            call.report(LocalAssistant::Event::done());
        });
        m->send("archive it");
        ASSERT_TRUE(threads->runUntil("the confirmation", [&] { return m->pendingConfirmation().has_value(); }));
        const QList<ConfirmTargetRow> rows = m->confirmationValue().rows;
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].from, bounded(hostile));
        EXPECT_EQ(rows[0].subject, bounded(hostile));
        // Declining answers the open question. Without an answer the model would stay busy and the
        // wait below would run out.
        m->resolveConfirmation(false);
        ASSERT_TRUE(threads->runUntil("the question to end", [&] { return !m->busy(); }));
        // The model is destroyed before the last settling, while the harness and the request,
        // declared earlier in the loop, still exist.
        m.reset();
        threads->settle();
    }
}

// The rest of what the Ask window shows from outside: the undone line (it
// names the messages), the model picker's names (the local model server's
// own) and the problem line (a failure may quote the server).
TEST(OutsideTexts, TheAskWindowsUndoLinePickerAndProblemGetThemBounded) {
    for (const auto& mix : hostileMixes()) {
        SCOPED_TRACE(mix.name);
        const std::string& hostile = mix.text;
        AskHarness h;
        h.services->models = {{hostile, "8.2B", 5'200'000'000, true, true}};
        h.assistant->script([&](AskCall& call) {
            // The action comes with a time 60 seconds ahead on the harness's clock, which this
            // test does not advance, so the undo below is asked for before that time.
            call.report(LocalAssistant::Event::actionDone("Archived.", h.clock->now() + std::chrono::seconds(60)));
            call.report(LocalAssistant::Event::done());
        });
        h.assistant->scriptUndo("Moved \u201c" + hostile + "\u201d back.");
        auto m = h.makeModel();
        h.ready(*m);
        const std::vector<ModelPickerRow>& picker = m->pickerRows()->rows();
        ASSERT_EQ(picker.size(), 1u);
        // The title joins the name, two spaces and "8.2B" and is cut as one string. The row's name
        // stays uncut because it is an identifier and not a label.
        EXPECT_EQ(picker[0].title, bounded(hostile + "  8.2B"));
        EXPECT_EQ(picker[0].name, q(hostile)) << "the name the server knows, whole";

        m->send("archive it");
        h.scheduler->runUntilIdle();
        // The undo is addressed by the turn's id, and its answer takes the place of "Archived." in
        // the same turn's action line.
        m->undo(m->turns().back().id());
        h.scheduler->runUntilIdle();
        EXPECT_EQ(m->turns().back().actionLine, boundedText("Moved \u201c" + hostile + "\u201d back."));

        // The error is set only now, after the first check succeeded, so the second ready() meets
        // the failure with a model that has already worked.
        h.services->modelsError = hostile;
        h.ready(*m);
        ASSERT_TRUE(m->problem());
        EXPECT_EQ(m->problem()->ends_with(cutMark), boundedText(hostile).ends_with(cutMark))
            << "the failure's sentence, cut where the text is";
        // The problem line wraps the quoted failure in words of the app's own, so it may exceed
        // the bounded text by up to 100, far less than an uncut mix would add.
        EXPECT_LE(m->problem()->size(), boundedText(hostile).size() + 100);
    }
}

}  // namespace OutsideTextsTest_cpp
}  // namespace
