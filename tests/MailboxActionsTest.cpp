// The Mailbox's changes to mail, end to end: each goes through the stand-in for
// osascript and Mail.app, and the result is read back from the store as any
// other reader of the Envelope Index would see it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "MailboxFixture.hpp"

using namespace corvane;
using corvane::testing::MailboxFixture;
using corvane::testing::thrown;

namespace {

namespace MailboxActionsTest_cpp {

// Adds a look at the stored rows through a separate connection, so a check sees what reached the
// file and not what the mailbox under test may remember.
class MailboxActions : public MailboxFixture {
protected:
    // The ids stored in one mailbox (by url), oldest row first.
    std::vector<int64_t> storedIDs(const std::string& url) {
        sqlite3* db = nullptr;
        std::vector<int64_t> out;
        // Opened read-only, so a check can neither create a missing index nor change the rows it
        // looks at.
        EXPECT_EQ(sqlite3_open_v2(location().indexPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "select m.ROWID from messages m join mailboxes mb on mb.ROWID = m.mailbox "
                                     "where mb.url = ?1 order by m.ROWID",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        // The url is bound as a parameter, so no character in it can alter the SQL;
        // SQLITE_TRANSIENT makes SQLite take its own copy.
        sqlite3_bind_text(st, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
        // Has to come before the close: sqlite3_close refuses a connection that still has open
        // statements and leaves it open.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // Goes through the store builder, so the expected urls are spelled the way the sample store
    // writes them.
    static std::string url(const std::string& account, const std::string& mailbox) {
        return samplestore::StoreBuilder::imapURL(account, mailbox);
    }
};

}  // namespace MailboxActionsTest_cpp

using corvane::testing::GateClock;

}  // namespace

namespace {
namespace MailboxActionsTest_cpp {

// One account answers to several names: two addresses, the word "work" and the id "ACC1" all reach
// the same row, and capitals in an address make no difference.
TEST_F(MailboxActions, MarkFlagAndMoveReachTheStore) {
    const int64_t id = add({});
    auto mailbox = makeMailbox();
    mailbox->markRead("Work@Example.com", id, true);
    mailbox->flag("me@example.org", id, true);
    EXPECT_TRUE(row("ACC1", id).read);
    EXPECT_TRUE(row("ACC1", id).flagged);
    mailbox->markRead("work", id, false);
    mailbox->flag("ACC1", id, false);
    EXPECT_FALSE(row("ACC1", id).read);
    EXPECT_FALSE(row("ACC1", id).flagged);

    // The row keeps its id and changes its mailbox, which is why the same id can be looked up
    // after the move.
    mailbox->move("work@example.com", id, "Projects");
    EXPECT_EQ(storedIn(id), url("ACC1", "Projects"));
    EXPECT_TRUE(inboxIDs("ACC1").empty());
    // Only inbox messages can be changed; Mail's complaint comes through.
    auto error = thrown<MailScriptingError>([&] { mailbox->markRead("work@example.com", id, true); });
    // thrown gives an empty optional when no such error came, so the test must stop here before it
    // is dereferenced.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MailScriptingError::Kind::failed);
}

TEST_F(MailboxActions, AnUnknownOrHiddenAccountChangesNothing) {
    const int64_t work = add({});
    const int64_t home = add({.account = "ACC2"});
    // Hiding works on the account and not on its mail: the message stays in the store, where the
    // checks at the end can still read it.
    hide({"home@example.net"});
    auto mailbox = makeMailbox();
    // The message id is Work's, but the address decides the account: nothing runs.
    EXPECT_THROW(mailbox->markRead("nobody@example.com", work, true), Mailbox::Failure);
    EXPECT_THROW(mailbox->flag("home@example.net", home, true), Mailbox::Failure);
    EXPECT_THROW(mailbox->move("home@example.net", home, "Archive"), Mailbox::Failure);
    EXPECT_THROW(mailbox->saveDraft("old@example.net", "a@example.com", "s", "b"), Mailbox::Failure);
    EXPECT_THROW(mailbox->requestSend("home@example.net", "a@example.com", "s", "b"), Mailbox::Failure);
    // A throw alone would not show that nothing happened, so the store is read afterwards for
    // traces of a change made before the refusal.
    EXPECT_FALSE(row("ACC1", work).read);
    EXPECT_FALSE(row("ACC2", home).flagged);
    EXPECT_EQ(storedIn(home), url("ACC2", "INBOX"));
    // This file appears when a dialog is shown. Its absence means that requestSend turned the
    // account down before it asked the person anything.
    EXPECT_FALSE(std::filesystem::exists(mailData() / "Dialog.standin.shown.json"));
}

TEST_F(MailboxActions, TargetsFollowTheGivenIdsAndLeaveOutWhatIsNotInAVisibleInbox) {
    // The age counts in seconds back from now, so this message must come back dated now - 50.
    const int64_t a = add({.age = 50, .subject = "A", .messageID = "<a@example.com>", .read = true});
    const int64_t b = add({.account = "ACC2", .age = 40, .subject = "B", .fromName = std::nullopt, .flagged = true});
    const int64_t nobody = add({.age = 30, .fromName = std::nullopt, .fromAddress = std::nullopt});
    const int64_t sent = add({.mailbox = "Sent"});
    const int64_t hidden = add({.account = "ACC3"});
    auto mailbox = makeMailbox();

    // Targets come in the order of the ids, and a repeated id gives a repeated target. Of these
    // seven, the one in Sent, the one in ACC3 and 424242, which was not added, drop out without an
    // error, leaving b, a, b, nobody.
    auto targets = mailbox->actionTargets({b, sent, a, hidden, 424242, b, nobody});
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0], (ActionTarget{b, "home@example.net", "ACC2", std::nullopt, "ann@example.com", "B",
                                        Timestamp(std::chrono::seconds(now - 40)), false, true}));
    EXPECT_EQ(targets[1], (ActionTarget{a, "work@example.com", "ACC1", "<a@example.com>", "Ann Lee", "A",
                                        Timestamp(std::chrono::seconds(now - 50)), true, false}));
    EXPECT_EQ(targets[2], targets[0]);
    EXPECT_EQ(targets[3].id, nobody);
    EXPECT_EQ(targets[3].from, "unknown");

    // Takes effect on a mailbox object that already exists, so the hidden accounts are not fixed
    // at the time it is made.
    hide({"home@example.net"});
    auto visible = mailbox->actionTargets({b, a});
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].id, a);
}

// An empty list has to return before the index is opened. The second call shows that the index is
// really gone: a single id is enough to fail.
TEST_F(MailboxActions, NoIdsNeedNoIndex) {
    auto mailbox = makeMailbox();
    store.reset();
    std::filesystem::remove(location().indexPath);
    EXPECT_TRUE(mailbox->actionTargets({}).empty());
    EXPECT_THROW(mailbox->actionTargets({1}), MailIndexError);
}

// Each case adds a message, reads its target, applies the action and reverts the entry, comparing
// the store after both steps. The target must be read before apply, because its read and flagged
// values are the record of the former state.
TEST_F(MailboxActions, ApplyAndRevertRestoreTheFormerState) {
    // The first junk and trash names that exist in the account win, whatever
    // order the mailboxes were made in.
    for (const char* name : {"Bulk Mail", "Junk E-mail", "Bin", "Deleted Items"}) store->mailbox(url("ACC1", name));
    struct Case {
        MailAction action;
        // The read and flagged values the message is added with, which revert has to bring back.
        bool read;
        bool flagged;
        // The destination expected in the undo entry: a mailbox name for the actions that move,
        // empty for those that just change a mark.
        std::optional<std::string> movedTo;
        // State right after apply: read, flagged, mailbox.
        bool readAfter;
        bool flaggedAfter;
        std::string mailboxAfter;
    };
    // Bulk Mail was made before Junk E-mail and Bin before Deleted Items, yet the later ones are
    // expected, so the first mailbox made does not win.
    const std::vector<Case> cases = {
        {MailAction::markRead, false, false, std::nullopt, true, false, "INBOX"},
        // Undo restores the state before, so an already read message stays read.
        {MailAction::markRead, true, false, std::nullopt, true, false, "INBOX"},
        {MailAction::markUnread, true, false, std::nullopt, false, false, "INBOX"},
        {MailAction::flag, false, true, std::nullopt, false, true, "INBOX"},
        {MailAction::unflag, false, true, std::nullopt, false, false, "INBOX"},
        {MailAction::archive, false, false, "Archive", false, false, "Archive"},
        {MailAction::junk, false, false, "Junk E-mail", false, false, "Junk E-mail"},
        {MailAction::trash, false, false, "Deleted Items", false, false, "Deleted Items"},
    };
    auto mailbox = makeMailbox();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(MailAction(c.action).rawValue()));
        const int64_t id = add({.messageID = "<" + std::string(MailAction(c.action).rawValue()) + "@example.com>",
                                .read = c.read,
                                .flagged = c.flagged});
        auto targets = mailbox->actionTargets({id});
        ASSERT_EQ(targets.size(), 1u);
        const UndoEntry entry = mailbox->apply(c.action, targets[0]);
        // The entry carries the target unchanged, with the state from before the action. For
        // markRead on a read message that state is already true, which tells revert apart from a
        // blind switch back to unread.
        EXPECT_EQ(entry, (UndoEntry{targets[0], c.action, c.movedTo}));
        EXPECT_EQ(storedIn(id), url("ACC1", c.mailboxAfter));
        // For a moved message just the new place is checked here; its read and flagged values are
        // compared once revert has brought it back to the inbox.
        if (c.mailboxAfter == "INBOX") {
            EXPECT_EQ(row("ACC1", id).read, c.readAfter);
            EXPECT_EQ(row("ACC1", id).flagged, c.flaggedAfter);
        }

        mailbox->revert(entry);
        EXPECT_EQ(storedIn(id), url("ACC1", "INBOX"));
        const IndexedMessage after = row("ACC1", id);
        EXPECT_EQ(after.read, c.read);
        EXPECT_EQ(after.flagged, c.flagged);
    }
}

TEST_F(MailboxActions, JunkWithoutAJunkMailboxIsReportedAndRevertWithoutDestinationDoesNothing) {
    const int64_t id = add({});
    auto mailbox = makeMailbox();
    const ActionTarget target = mailbox->actionTargets({id}).at(0);
    // The account has no mailbox with a junk name, so there is nowhere to move to. That is
    // reported with the same kind as a vanished message, and the message stays in the inbox.
    auto error = thrown<MailScriptingError>([&] { mailbox->apply(MailAction::junk, target); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MailScriptingError::Kind::messageGone);
    EXPECT_EQ(storedIn(id), url("ACC1", "INBOX"));

    // Nothing moved: nothing to run, and no failure even for a hidden account.
    hide({"work@example.com"});
    // The missing destination has to be noticed before the account is looked up; with the two
    // steps swapped, the hidden account would make this throw, as the next test shows for an entry
    // that has one.
    EXPECT_NO_THROW(mailbox->revert(UndoEntry{target, MailAction::trash, std::nullopt}));
}

TEST_F(MailboxActions, UndoAfterTheAccountWasHiddenFails) {
    const int64_t id = add({});
    auto mailbox = makeMailbox();
    const ActionTarget target = mailbox->actionTargets({id}).at(0);
    const UndoEntry entry = mailbox->apply(MailAction::archive, target);
    EXPECT_EQ(storedIn(id), url("ACC1", "Archive"));
    hide({"me@example.org"});
    auto error = thrown<Mailbox::Failure>([&] { mailbox->revert(entry); });
    ASSERT_TRUE(error);
    // revert looks the account up again at the time of the undo, so an entry made while it was
    // visible gives no way around the hiding. The error names the address kept in the target.
    EXPECT_EQ(*error, Mailbox::Failure::unknownAccount("work@example.com"));
    EXPECT_EQ(storedIn(id), url("ACC1", "Archive"));
}

TEST_F(MailboxActions, DraftsAreSavedFromThePrimaryAddress) {
    auto mailbox = makeMailbox();
    mailbox->saveDraft("ME@EXAMPLE.ORG", "bo@example.com", "Plans", "Shall we meet?");
    const auto drafts = storedIDs(url("ACC1", "Drafts"));
    ASSERT_EQ(drafts.size(), 1u);
    // Unlike the marking operations, message is not limited to the inbox: it finds this id in
    // Drafts.
    const auto m = mailbox->message("work@example.com", drafts[0]);
    EXPECT_EQ(m.fromAddress, "work@example.com");
    EXPECT_EQ(m.to, std::vector<std::string>{"bo@example.com"});
    EXPECT_EQ(m.subject, "Plans");
    EXPECT_EQ(m.body, "Shall we meet?");
}

TEST_F(MailboxActions, SendingFollowsThePersonsDecision) {
    auto mailbox = makeMailbox();
    const std::string sentBox = url("ACC1", "Sent Messages");
    const std::string draftsBox = url("ACC1", "Drafts");

    // No desktop to ask on (nobody answered for the person) and Cancel both
    // leave nothing behind; only the person's own Cancel reads as cancelled.
    EXPECT_THROW(mailbox->requestSend("work", "bo@example.com", "Hi", "Hello"), Approval::NobodyToAsk);
    // The answer stays in force until the file is written again, so each step below sets its own
    // before it asks.
    control("Dialog.standin.json", R"({"answer": "Cancel"})");
    EXPECT_EQ(mailbox->requestSend("work", "bo@example.com", "Hi", "Hello"), Approval::Decision::cancelled);
    // Both mailboxes are checked, since a cancelled mail must not turn up as a draft either.
    EXPECT_TRUE(storedIDs(sentBox).empty());
    EXPECT_TRUE(storedIDs(draftsBox).empty());

    control("Dialog.standin.json", R"({"answer": "Save as draft"})");
    EXPECT_EQ(mailbox->requestSend("work", "bo@example.com", "Hi", "Hello"), Approval::Decision::savedAsDraft);
    // Save as draft is an answer of its own: the text ends up in Drafts and nothing goes out.
    EXPECT_EQ(storedIDs(draftsBox).size(), 1u);
    EXPECT_TRUE(storedIDs(sentBox).empty());

    // What is sent is exactly what the dialog showed: the sender the account's
    // address, the subject on one line.
    control("Dialog.standin.json", R"({"answer": "Send"})");
    // The subject's line break turns into a space before the dialog is built, while the body keeps
    // its own: "Line one\nline two" is shown and stored as "Line one line two".
    EXPECT_EQ(mailbox->requestSend("Work@Example.com", "bo@example.com", "Line one\nline two", "Body\ntext"),
              Approval::Decision::sent);
    const auto shown = *json::parse(corvane::testing::readFile(mailData() / "Dialog.standin.shown.json"));
    const std::string dialogText = json::requireString(shown, "text");
    EXPECT_NE(dialogText.find("work@example.com"), std::string::npos) << dialogText;
    EXPECT_NE(dialogText.find("Line one line two"), std::string::npos) << dialogText;
    const auto sent = storedIDs(sentBox);
    ASSERT_EQ(sent.size(), 1u);
    const auto m = mailbox->message("work@example.com", sent[0]);
    EXPECT_EQ(m.fromAddress, "work@example.com");
    EXPECT_EQ(m.to, std::vector<std::string>{"bo@example.com"});
    EXPECT_EQ(m.subject, "Line one line two");
    EXPECT_EQ(m.body, "Body\ntext");
    // The expected text is built from the stored message and not from the input, so a change made
    // between the person's answer and the sending would show up here.
    EXPECT_EQ(dialogText, "From: " + m.fromAddress.value_or("") + "\nTo: " + m.to.at(0) + "\nSubject: " + m.subject +
                              "\n\n" + m.body);
    // Still the one draft from the step before: sending leaves no further copy in Drafts.
    EXPECT_EQ(storedIDs(draftsBox).size(), 1u);
}

TEST_F(MailboxActions, OtherOperationsRunWhileTheSendDialogWaits) {
    const int64_t id = add({});
    // The watchdog's time passes only once the other operations are done,
    // however long their scripts take on a busy machine.
    auto gate = std::make_shared<GateClock>(GateClock::Hold::byTheTest);
    auto mailbox = makeMailbox(gate);
    mailbox->accounts(false);
    // With this answer the dialog stays open, so requestSend keeps waiting until the clock lets
    // its time-out pass.
    control("Dialog.standin.json", R"({"answer": "hang"})");
    const auto shownFile = mailData() / "Dialog.standin.shown.json";

    // The launch policy is needed: the default may put the call off until get, and then the dialog
    // would not come up while the test waits for it.
    auto waiting = std::async(
        std::launch::async, [&] { return mailbox->requestSend("work@example.com", "bo@example.com", "Hi", "Hello"); });
    // Must be declared after waiting. Locals are destroyed in reverse order, and the destructor of
    // a future from std::async blocks until its task has ended; an ASSERT that leaves the test
    // early would hang there if the gate were still closed.
    const GateClock::OpenAtEnd openAtEnd(*gate);
    // The dialog is up once the stand-in has written what it shows.
    ASSERT_TRUE(
        corvane::testing::eventually("the send dialog to come up", [&] { return std::filesystem::exists(shownFile); }));

    // If requestSend kept a lock on the mailbox while it asks, this call and those after it would
    // block until the dialog closed.
    mailbox->markRead("work@example.com", id, true);
    EXPECT_TRUE(row("ACC1", id).read);
    EXPECT_EQ(mailbox->inbox(std::nullopt, 7, 10).size(), 1u);
    EXPECT_EQ(mailbox->message("work@example.com", id).subject, "Hello");
    EXPECT_EQ(mailbox->accounts(true).size(), 2u);
    // Waiting for zero seconds just asks for the state: timeout means the dialog is still open, so
    // the calls above did run beside it.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The watchdog ends the dialog: nothing is sent.
    gate->open();
    // get rethrows here what the other thread threw. A dialog that runs out of time is an error
    // and not a decision, so it does not read as cancelled.
    EXPECT_THROW(waiting.get(), MailScriptingError);
    EXPECT_TRUE(storedIDs(url("ACC1", "Sent Messages")).empty());
}

}  // namespace MailboxActionsTest_cpp
}  // namespace
