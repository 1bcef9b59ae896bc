// Actions the model asks for: which run at once and which ask the person,
// the result lines, and undo within its minute.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "LocalAssistant.hpp"
#include "TestSupport.hpp"
#include "support/LocalAssistantFakes.hpp"

namespace corvane {
namespace {

using testing::FakeAssistantMail;
using testing::toolCall;
using namespace std::chrono_literals;

namespace LocalAssistantActionsTest_cpp {

// Runs the assistant's tools directly through execute, as if the model had asked for them, against
// a fake mailbox that logs what was applied and reverted. Time moves only through advance.
// Confirmations are recorded and answered by the fixture unless a test sets its own handler.
class LocalAssistantActions : public ::testing::Test {
protected:
    FakeAssistantMail mail;
    std::chrono::system_clock::time_point clock{std::chrono::seconds(1'800'000'000)};
    // Guards clock, because the assistant may read the time on another thread: two tests call
    // undoLast from one.
    std::mutex clockMutex;
    testing::ClosedPort nobody;
    // Declared after the mailbox, the clock, its mutex and the port, all of which it uses. Members
    // are built in this order and destroyed in reverse, so it must not move above them.
    LocalAssistant assistant{mail, mail, Ollama::Client(nobody.url()), [this] {
                                 std::lock_guard lock(clockMutex);
                                 return clock;
                             }};
    std::vector<ActionConfirmation> asked;
    bool answer = true;

    void SetUp() override {
        // 250 listed messages leave room for a plan of 201, one over the limit, in which no id is
        // unknown.
        for (int64_t id = 1; id <= 250; ++id) mail.addInbox(id);
        mail.addInbox(900);
        mail.inInbox.erase(900);  // listed, but gone from the inbox since
        // Every listed id is shown to the model.
        for (size_t at = 0; at < mail.inboxEntries.size(); at += 50) {
            // Narrows the fake inbox to one window of 50 after another and lists it, since actions
            // accept only ids that a listing has shown. 251 entries take six calls, the last with
            // a single entry. The copy is needed because a vector must not be assigned from a
            // range of its own elements.
            std::vector<Mailbox::InboxEntry> all = mail.inboxEntries;
            mail.inboxEntries.assign(all.begin() + at, all.begin() + std::min(at + 50, all.size()));
            assistant.execute(toolCall("list_inbox", R"({"limit": 50})"));
            mail.inboxEntries = all;
        }
        assistant.setConfirmation([this](const ActionConfirmation& c) {
            asked.push_back(c);
            return answer;
        });
    }
    void advance(std::chrono::seconds d) {
        std::lock_guard lock(clockMutex);
        clock += d;
    }
    // Turns an exception into "failed: " and its text, so that a test can compare results and
    // refusals alike as strings.
    std::string run(const std::string& name, const std::string& arguments) {
        try {
            return assistant.execute(toolCall(name, arguments));
        } catch (const std::exception& e) {
            return "failed: " + LocalAssistant::errorText(e);
        }
    }
    // Writes an inclusive range as a JSON array: ids(1, 3) gives [1,2,3].
    static std::string ids(int64_t from, int64_t to) {
        std::string out = "[";
        for (int64_t id = from; id <= to; ++id) out += (id == from ? "" : ",") + std::to_string(id);
        return out + "]";
    }
};

TEST_F(LocalAssistantActions, oneSingleActionPerQuestionRunsWithoutAsking) {
    EXPECT_EQ(run("act_on_message", R"({"id": 1, "action": "mark_read"})"), "Marked read.");
    // No new question has begun since the first call, so the one action allowed without asking is
    // used up and this one is refused.
    EXPECT_EQ(run("act_on_message", R"({"id": 2, "action": "flag"})"),
              "failed: " + LocalAssistant::ActionFailure::useBulk().description());
    EXPECT_TRUE(asked.empty());
    // The bulk tool then asks, even for that one message.
    EXPECT_EQ(run("act_on_messages", R"({"ids": [2], "action": "ARCHIVE"})"), "Archived.");
    ASSERT_EQ(asked.size(), 1u);
    // The tool was given "ARCHIVE" in capitals, so action names are matched without regard to
    // case.
    EXPECT_EQ(asked[0].action, MailAction::archive);
    EXPECT_EQ(mail.logged(), (std::vector<std::string>{"apply mark_read 1", "apply archive 2"}));
}

TEST_F(LocalAssistantActions, junkTrashAndPlansOfManyAskAndDecliningChangesNothing) {
    answer = false;
    // Declining is a normal result for the model to read, not an error, so it carries no "failed:
    // " prefix.
    const std::string cancelled =
        "cancelled: the person did not confirm, nothing changed. Do not ask again unless they do.";
    EXPECT_EQ(run("act_on_message", R"({"id": 1, "action": "trash"})"), cancelled);
    EXPECT_EQ(run("act_on_message", R"({"id": 1, "action": "junk"})"), cancelled);
    // Marking a single message read needs no confirmation, but two ids make this a plan that does.
    EXPECT_EQ(run("act_on_messages", R"({"ids": [1, 2], "action": "mark_read"})"), cancelled);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_TRUE(mail.logged().empty());
    EXPECT_FALSE(assistant.lastUndo());
    // Declining used up no unconfirmed action.
    answer = true;
    EXPECT_EQ(run("act_on_message", R"({"id": 1, "action": "mark_read"})"), "Marked read.");
    EXPECT_EQ(asked.size(), 3u);
}

TEST_F(LocalAssistantActions, refusalsComeBeforeMailIsTouched) {
    // 201 is one over the limit and is refused before the person is asked. The plan of 200 at the
    // end of the test passes, after one confirmation.
    EXPECT_EQ(run("act_on_messages", "{\"action\": \"archive\", \"ids\": " + ids(1, 201) + "}"),
              "failed: " + ActionPlan::Refusal::tooMany(201).description());
    // An id that was never listed and one that has since left the inbox get different refusals:
    // 4211 was not shown to the model, while 900 was.
    EXPECT_EQ(run("act_on_message", R"({"id": 4211, "action": "archive"})"),
              "failed: " + ActionPlan::Refusal::notListed({4211}).description());
    EXPECT_EQ(run("act_on_message", R"({"id": 900, "action": "archive"})"),
              "failed: None of those messages are in a visible inbox any more.");
    EXPECT_TRUE(mail.logged().empty());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(run("act_on_messages", "{\"action\": \"archive\", \"ids\": " + ids(1, 200) + "}"), "Archived 200.");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].targets.size(), 200u);
}

TEST_F(LocalAssistantActions, resultLinesCountFailuresAndMissingMessages) {
    EXPECT_EQ(run("act_on_messages", R"({"ids": [1, 2, 900], "action": "archive"})"),
              "Archived 2. 1 was no longer in the inbox.");
    // Only the found messages are shown to the person.
    EXPECT_EQ(asked.back().targets.size(), 2u);
    mail.failApply = {4};
    mail.inInbox.erase(5);
    // Of the four ids, 3 is moved, 4 fails, and 5 and 900 are gone. With one success the line
    // leaves out the number, and the undo record holds message 3 alone.
    EXPECT_EQ(run("act_on_messages", R"({"ids": [3, 4, 5, 900], "action": "trash"})"),
              "Moved to Trash. 1 could not be changed. 2 were no longer in the inbox.");
    ASSERT_TRUE(assistant.lastUndo());
    EXPECT_EQ(assistant.lastUndo()->entries.size(), 1u);

    // Nothing changed: the previous undo record stays.
    mail.failApply = {6, 7};
    // When no message could be changed the tool fails instead of reporting a count, and the trash
    // record from above remains the one to undo.
    EXPECT_EQ(run("act_on_messages", R"({"ids": [6, 7], "action": "flag"})"),
              "failed: Mail could not flag those messages.");
    EXPECT_EQ(assistant.lastUndo()->action, MailAction::trash);
}

TEST_F(LocalAssistantActions, undoWorksForExactlyOneMinute) {
    EXPECT_EQ(run("act_on_message", R"({"id": 1, "action": "archive"})"), "Archived.");
    // The end of the minute is exclusive: at 59 seconds undo still works, at 60 the record has
    // expired.
    advance(59s);
    EXPECT_EQ(assistant.undoLast(), "Undone.");
    // Undo uses up its record, so a second one finds nothing although the minute is not over. The
    // tool and undoLast work on the same record.
    EXPECT_EQ(run("undo_last_action", "{}"), "failed: " + LocalAssistant::ActionFailure::nothingToUndo().description());

    // Uses the bulk tool, because the single action of this question was spent above.
    EXPECT_EQ(run("act_on_messages", R"({"ids": [2, 3], "action": "archive"})"), "Archived 2.");
    advance(60s);
    EXPECT_EQ(run("undo_last_action", "{}"), "failed: " + LocalAssistant::ActionFailure::nothingToUndo().description());
    EXPECT_EQ(mail.logged(),
              (std::vector<std::string>{"apply archive 1", "revert 1", "apply archive 2", "apply archive 3"}));
}

TEST_F(LocalAssistantActions, aResetForgetsShownIdsAndTheUndo) {
    EXPECT_EQ(run("act_on_message", R"({"id": 1, "action": "flag"})"), "Flagged.");
    assistant.reset();
    EXPECT_EQ(run("undo_last_action", "{}"), "failed: " + LocalAssistant::ActionFailure::nothingToUndo().description());
    // Message 2 was listed in SetUp, but the reset forgot that, so it needs a new listing before
    // an action accepts it. The log below shows that the reset did not revert the flag on message
    // 1.
    EXPECT_EQ(run("act_on_messages", R"({"ids": [2], "action": "flag"})"),
              "failed: " + ActionPlan::Refusal::notListed({2}).description());
    EXPECT_EQ(mail.logged(), (std::vector<std::string>{"apply flag 1"}));
}

TEST_F(LocalAssistantActions, undoRevertsLastFirstAndCountsWhatCouldNotBePutBack) {
    EXPECT_EQ(run("act_on_messages", R"({"ids": [1, 2, 3], "action": "mark_unread"})"), "Marked 3 unread.");
    mail.failRevert = {2};
    EXPECT_EQ(assistant.undoLast(), "Undid 3. 1 could not be put back.");
    auto log = mail.logged();
    // Undo goes from the last message back to the first: 3, then 2, which fails and leaves no log
    // entry, then 1.
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), (std::vector<std::string>{"revert 3", "revert 1"}));

    EXPECT_EQ(run("act_on_messages", R"({"ids": [2], "action": "flag"})"), "Flagged.");
    // The inner handler checks the text and throws again. Without the second throw EXPECT_THROW
    // would see no exception. Message 2 is still set to fail, so nothing in this record can be put
    // back.
    EXPECT_THROW(
        {
            try {
                assistant.undoLast();
            } catch (const LocalAssistant::ActionFailure& f) {
                EXPECT_EQ(f.description(), "Mail could not put those messages back.");
                throw;
            }
        },
        LocalAssistant::ActionFailure);
    // The record is gone even though nothing was put back.
    EXPECT_FALSE(assistant.lastUndo());
}

TEST_F(LocalAssistantActions, anOpenConfirmationDoesNotHoldUpUndo) {
    EXPECT_EQ(run("act_on_message", R"({"id": 1, "action": "archive"})"), "Archived.");
    std::string undone;
    // The handler waits until the undo on the other thread has finished. If the assistant held a
    // lock that undoLast needs while it asks, neither could go on and the test would hang here.
    assistant.setConfirmation([&](const ActionConfirmation&) {
        // The window's undo button, pressed while the sheet is open.
        undone = std::async(std::launch::async, [&] { return assistant.undoLast(); }).get();
        return true;
    });
    EXPECT_EQ(run("act_on_messages", R"({"ids": [2, 3], "action": "trash"})"), "Moved 2 to Trash.");
    EXPECT_EQ(undone, "Undone.");
    // The undo made while the sheet was open took back the archive. The trash is applied only
    // after the answer and then leaves its own record.
    EXPECT_EQ(assistant.lastUndo()->action, MailAction::trash);
}

TEST_F(LocalAssistantActions, theSheetAnswersOnceFromItsOwnThreadWhileUndoStaysFree) {
    EXPECT_EQ(run("act_on_message", R"({"id": 1, "action": "archive"})"), "Archived.");
    std::mutex m;
    std::optional<LocalAssistant::ConfirmationReply> pending;
    assistant.setConfirmation([&](const ActionConfirmation&) {
        // Copies of a reply share one state: the window answers through the copy in pending, and
        // that ends the wait on this one.
        LocalAssistant::ConfirmationReply reply;
        {
            // The lock must be released before the wait. Held any longer, it would keep the window
            // thread from seeing pending, and the answer would never come.
            std::lock_guard lock(m);
            pending = reply;
        }
        return reply.wait();
    });
    std::thread window([&] {
        const bool opened = corvane::testing::eventually("the confirmation sheet", [&] {
            std::lock_guard lock(m);
            return pending.has_value();
        });
        if (!opened) return;
        EXPECT_EQ(assistant.undoLast(), "Undone.");
        // pending is read here without the lock, because the handler sets it once, before the wait
        // that this answer ends.
        EXPECT_TRUE(pending->answer(true));
        EXPECT_FALSE(pending->answer(false));  // a second click changes nothing
    });
    EXPECT_EQ(run("act_on_messages", R"({"ids": [2, 3], "action": "junk"})"), "Moved 2 to Junk.");
    window.join();
    // The revert of message 1 stands before both junk entries, which shows that the undo ran while
    // the junk plan was still waiting for its answer.
    EXPECT_EQ(mail.logged(), (std::vector<std::string>{"apply archive 1", "revert 1", "apply junk 2", "apply junk 3"}));
}

}  // namespace LocalAssistantActionsTest_cpp

}  // namespace
}  // namespace corvane
