// The assistant's tools over a real Mailbox: a generated store and the
// stand-in for Mail.app, read back as any other reader of the store sees it.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "LocalAssistant.hpp"
#include "MailboxFixture.hpp"
#include "support/LocalAssistantFakes.hpp"

namespace corvane {
namespace {

using testing::MailboxFixture;
using testing::toolCall;
using namespace std::chrono_literals;

namespace LocalAssistantMailboxTest_cpp {

// Adds nothing to the fixture; it only gives these tests their own suite name.
class LocalAssistantMailbox : public MailboxFixture {};

TEST_F(LocalAssistantMailbox, listReadActAndUndoReachTheStore) {
    const int64_t first = add({.subject = "Invoice", .body = "Please pay."});
    // An age of 7200 makes this the older message, so the newest-first list has the invoice at
    // index 0.
    const int64_t second = add({.age = 7200, .subject = "Lunch"});
    auto mailbox = makeMailbox();
    // The tools are run directly through execute, so the client needs an address but no model
    // behind it.
    corvane::testing::ClosedPort nobody;
    LocalAssistant assistant(*mailbox, Ollama::Client(nobody.url()), [this] { return clock->now(); });
    assistant.setConfirmation([](const ActionConfirmation&) { return true; });

    // Listing comes before acting, so that the ids used below have been returned by a tool.
    json::Json rows =
        json::Json::parse(assistant.execute(toolCall("list_inbox", R"({"account": "work@example.com"})")));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], first);
    EXPECT_EQ(rows[0]["account"], "work@example.com");
    EXPECT_EQ(rows[0]["from"], "Ann Lee <ann@example.com>");

    json::Json read = json::Json::parse(assistant.execute(
        toolCall("read_message", R"({"account": "work@example.com", "id": )" + std::to_string(first) + "}")));
    EXPECT_NE(read["body"].get<std::string>().find("Please pay."), std::string::npos);

    EXPECT_EQ(
        assistant.execute(toolCall("act_on_messages", R"({"action": "archive", "ids": [)" + std::to_string(first) +
                                                          "," + std::to_string(second) + "]}")),
        "Archived 2.");
    // Read through the fixture, not the assistant, so the check sees the store itself.
    EXPECT_TRUE(inboxIDs("ACC1").empty());
    EXPECT_EQ(assistant.execute(toolCall("list_accounts")),
              R"([{"address":"work@example.com","name":"Work"},{"address":"home@example.net","name":"Home"}])");
    // Thirty seconds is still within the minute during which an action can be undone.
    clock->advance(30s);
    EXPECT_EQ(assistant.undoLast(), "Undid 2.");
    auto back = inboxIDs("ACC1");
    EXPECT_EQ(back.size(), 2u);

    EXPECT_EQ(
        assistant.execute(toolCall("act_on_message", R"({"action": "flag", "id": )" + std::to_string(second) + "}")),
        "Flagged.");
    bool flagged = false;
    // Finds the message by subject among the current inbox rows, so the check does not rely on the
    // id staying the same through archive and undo.
    for (int64_t id : inboxIDs("ACC1"))
        if (row("ACC1", id).subject == "Lunch") flagged = row("ACC1", id).flagged;
    EXPECT_TRUE(flagged);
}

// A question stopped while the send dialog waits for the person takes the
// dialog down: the tool answers "cancelled" at once.
TEST_F(LocalAssistantMailbox, aQuestionStoppedDuringTheSendDialogTakesItDown) {
    // Leaves the dialog without an answer, so only the cancelled question can end the wait.
    control("Dialog.standin.json", R"({"answer": "hang"})");
    auto mailbox = makeMailbox();
    corvane::testing::ClosedPort nobody;
    LocalAssistant assistant(*mailbox, Ollama::Client(nobody.url()), [this] { return clock->now(); });
    CancelToken question;
    // execute blocks while the dialog is up, so it needs its own thread. Without launch::async the
    // call could be deferred until get(), and the dialog would not show while the test waits for
    // it.
    auto answer = std::async(std::launch::async, [&] {
        return assistant.execute(
            toolCall("request_send",
                     R"({"account": "work@example.com", "to": "bo@example.org", "subject": "Re", "body": "Yes"})"),
            &question);
    });
    // Cancelling before the dialog is up would test a different path.
    ASSERT_TRUE(corvane::testing::eventually(
        "the dialog to show", [&] { return std::filesystem::exists(mailData() / "Dialog.standin.shown.json"); }));
    question.cancel();
    // Waits for the answer first, because get() alone would block without limit if the cancel had
    // no effect.
    ASSERT_TRUE(corvane::testing::ready("the tool's answer once the question stopped", answer));
    EXPECT_EQ(answer.get(), "cancelled");
}

}  // namespace LocalAssistantMailboxTest_cpp

}  // namespace
}  // namespace corvane
