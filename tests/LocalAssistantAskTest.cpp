// The question loop against the local model stand-in: streamed text, tool
// rounds, events in order, the round limit, model failures, and a reset that
// overtakes a running question.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LocalAssistant.hpp"
#include "OllamaStandIn.hpp"
#include "support/LocalAssistantFakes.hpp"

namespace corvane {
namespace {

using testing::FakeAssistantMail;
using testing::OllamaStandIn;
namespace LocalAssistantAskTest_cpp {

using Reply = OllamaStandIn::Reply;
using Json = nlohmann::json;

}  // namespace LocalAssistantAskTest_cpp
using namespace std::chrono_literals;

namespace LocalAssistantAskTest_cpp {

// supportsTools is on because the tests below expect tools in the requests and script replies that
// call them.
Ollama::Model model() {
    Ollama::Model m;
    m.name = "qwen3:8b";
    m.supportsTools = true;
    return m;
}

// Builds a streamed reply: one chat line per piece, then an empty line flagged as the last. Two
// pieces give three lines, and each piece should surface as its own text event.
Reply text(const std::vector<std::string>& pieces) {
    std::vector<Json> lines;
    for (const auto& p : pieces) lines.push_back(OllamaStandIn::chatLine(p));
    lines.push_back(OllamaStandIn::chatLine("", true));
    return Reply::lines(lines);
}

// A reply that calls tools: the preamble as ordinary text if there is one, then a line per call in
// the given order, then the closing line. With an empty preamble no text line is sent, so no text
// or retract event should follow.
Reply calls(const std::string& preamble, const std::vector<std::pair<std::string, Json>>& tools) {
    std::vector<Json> lines;
    if (!preamble.empty()) lines.push_back(OllamaStandIn::chatLine(preamble));
    for (const auto& [name, arguments] : tools) lines.push_back(OllamaStandIn::toolCallLine(name, arguments));
    lines.push_back(OllamaStandIn::chatLine("", true));
    return Reply::lines(lines);
}

class LocalAssistantAsk : public ::testing::Test {
protected:
    // Order matters here: members are initialised from top to bottom, and the assistant below
    // needs the server's address, the mail fake and the clock to exist already.
    OllamaStandIn server;
    FakeAssistantMail mail;
    // Time stands still unless a test moves it, so undo deadlines come out exact. The assistant
    // reads this member through a lambda and sees a change at its next look.
    std::chrono::system_clock::time_point clock{std::chrono::seconds(1'800'000'000)};
    LocalAssistant assistant{mail, mail, Ollama::Client(server.baseURL()), [this] { return clock; }};
    std::vector<std::string> events;
    // Optional hook that lets a test step in while a question is still running. It is empty by
    // default, hence the check before the call.
    std::function<void(const LocalAssistant::Event&)> also;

    // Each event as a short line.
    void ask(const std::string& question) {
        // Returns when the question has ended, so a test can compare events straight away without
        // waiting.
        assistant.ask(question, model(), [this](const LocalAssistant::Event& e) {
            using K = LocalAssistant::Event::Kind;
            switch (e.kind) {
                case K::text:
                    events.push_back("text:" + e.text);
                    break;
                case K::retract:
                    events.push_back("retract:" + e.text);
                    break;
                case K::tool:
                    events.push_back("tool:" + e.name + "|" + e.detail);
                    break;
                case K::toolResult:
                    // A missing reason prints as "?" instead of being read from an empty optional;
                    // the check below then requires a reason exactly when the tool failed.
                    events.push_back("result:" + e.name + (e.ok ? " ok" : " failed: " + e.reason.value_or("?")));
                    EXPECT_EQ(e.ok, !e.reason.has_value());
                    break;
                case K::actionDone: {
                    std::string until = "none";
                    // Dividing the remaining time by one second gives a plain whole number: a
                    // deadline a minute after the fixed clock reads "60s".
                    if (e.undoUntil) until = std::to_string((*e.undoUntil - clock) / 1s) + "s";
                    events.push_back("action:" + e.text + "|" + until);
                    break;
                }
                case K::done:
                    events.push_back("done");
                    break;
            }
            // Runs after the event is recorded, so the event stays in the list even when the hook
            // resets the assistant.
            if (also) also(e);
        });
    }
    std::vector<std::string> roles() {
        std::vector<std::string> out;
        for (const auto& m : assistant.history()) out.push_back(m.role);
        return out;
    }
};

TEST_F(LocalAssistantAsk, aPlainAnswerStreamsTextThenDoneAndOpensTheConversationOnce) {
    // A reply set with on() keeps answering, so this one serves all three questions of the test.
    server.on("POST", "/api/chat", text({"Two new ", "messages."}));
    ask("What is new?");
    EXPECT_EQ(events, (std::vector<std::string>{"text:Two new ", "text:messages.", "done"}));
    auto history = assistant.history();
    ASSERT_EQ(roles(), (std::vector<std::string>{"system", "user", "assistant"}));
    EXPECT_EQ(history[0].content, LocalAssistant::systemPrompt(clock));
    EXPECT_EQ(history[1].content, "What is new?");
    EXPECT_EQ(history[2].content, "Two new messages.");
    EXPECT_FALSE(history[2].toolCalls);

    // The prompt's date is that of the conversation, not of the first one in the process.
    clock += 72h;
    // Three days later the same conversation gains only a user and an assistant message; the
    // system message is not written again.
    ask("And now?");
    EXPECT_EQ(roles(), (std::vector<std::string>{"system", "user", "assistant", "user", "assistant"}));
    assistant.reset();
    ask("Fresh start");
    ASSERT_EQ(roles(), (std::vector<std::string>{"system", "user", "assistant"}));
    EXPECT_EQ(assistant.history()[0].content, LocalAssistant::systemPrompt(clock));
    // Guards the check above: if both dates gave the same prompt, a stale one would pass
    // unnoticed.
    EXPECT_NE(LocalAssistant::systemPrompt(clock), LocalAssistant::systemPrompt(clock - 72h));

    // Every model call carries the whole conversation and the twelve tools.
    auto sent = server.requests("/api/chat").back().json();
    // The last question came after the reset, so its request holds just the new system message and
    // the user's question.
    EXPECT_EQ(sent["messages"].size(), 2u);
    EXPECT_EQ(sent["tools"].size(), 12u);
}

TEST_F(LocalAssistantAsk, aToolRoundRetractsThePreambleAndFeedsTheResultBack) {
    mail.addInbox(11);
    // Replies set with once() are used up in order before the on() reply takes over: list, then
    // read, then the final text.
    server.once("POST", "/api/chat", calls("Let me look.", {{"list_inbox", {{"limit", 5}}}}));
    server.once("POST", "/api/chat", calls("", {{"read_message", {{"id", 11}}}}));
    server.on("POST", "/api/chat", text({"One from Ann."}));
    ask("Anything from Ann?");
    // Text streams out before the tool call arrives, so the preamble has already been reported and
    // must be taken back with the same words.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "text:Let me look.", "retract:Let me look.", "tool:list_inbox|Listing the inbox",
                          "result:list_inbox ok", "tool:read_message|Reading message 11",
                          "result:read_message failed: That message is no longer in the local Mail store.",
                          "text:One from Ann.", "done"}));
    auto history = assistant.history();
    ASSERT_EQ(roles(),
              (std::vector<std::string>{"system", "user", "assistant", "tool", "assistant", "tool", "assistant"}));
    // Retracting concerns the events alone; the history keeps the preamble together with the call
    // that followed it.
    EXPECT_EQ(history[2].content, "Let me look.");
    ASSERT_TRUE(history[2].toolCalls);
    EXPECT_EQ(history[2].toolCalls->at(0).function.name, "list_inbox");
    EXPECT_EQ(history[3].toolName, "list_inbox");
    EXPECT_EQ(json::Json::parse(history[3].content)[0]["id"], 11);
    // A failed tool does not end the question: its sentence becomes the tool message, and the
    // model is asked again.
    EXPECT_EQ(history[5].content, "That message is no longer in the local Mail store.");
    // The second model call saw the first tool's result.
    auto second = server.requests("/api/chat").at(1).json();
    // System, user, the assistant's call and the tool's result make four.
    ASSERT_EQ(second["messages"].size(), 4u);
    EXPECT_EQ(second["messages"][3]["role"], "tool");
}

TEST_F(LocalAssistantAsk, longToolResultsAreCutForTheConversationOnly) {
    // Fifty rows with 160 characters each come to 8,000 before any other field, enough to push the
    // result past the limit.
    for (int64_t id = 1; id <= 50; ++id) mail.addInbox(id, "Subject", std::string(160, 'x'));
    server.once("POST", "/api/chat", calls("", {{"list_inbox", {{"limit", 50}}}}));
    server.on("POST", "/api/chat", text({"Fifty."}));
    ask("Everything");
    auto history = assistant.history();
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[3].content.size(), LocalAssistant::toolOutputLimit);
    // The ids are taken from the full result, so rows lost in the cut still count as seen.
    EXPECT_EQ(assistant.seenIDs().size(), 50u);
}

TEST_F(LocalAssistantAsk, aModelThatAlwaysCallsToolsStopsAfterEightCalls) {
    // The reply never runs out, so only the assistant's own limit can end this loop.
    server.on("POST", "/api/chat", calls("", {{"digest", Json::object()}}));
    ask("Loop");
    EXPECT_EQ(server.requests("/api/chat").size(), 8u);
    EXPECT_EQ(std::count(events.begin(), events.end(), "tool:digest|Building the digest"), 8);
    // Reaching the limit is an ordinary end and still reports done, unlike a failing model call.
    EXPECT_EQ(events.back(), "done");
    // System and user make 2, and each of the 8 rounds adds the assistant's call and the tool's
    // result: 18.
    EXPECT_EQ(assistant.history().size(), 2u + 8u * 2u);
}

TEST_F(LocalAssistantAsk, aFailingModelCallEndsTheQuestionWithoutDone) {
    server.once("POST", "/api/chat", calls("", {{"digest", Json::object()}}));
    server.once("POST", "/api/chat", calls("", {{"digest", Json::object()}}));
    // The third request fails after two full tool rounds. Three requests in total also show that
    // the failed one is not repeated.
    server.on("POST", "/api/chat", Reply::json({{"error", "model crashed"}}, 500));
    EXPECT_THROW(ask("Fail"), Ollama::Failure);
    EXPECT_EQ(server.requests("/api/chat").size(), 3u);
    EXPECT_TRUE(std::find(events.begin(), events.end(), "done") == events.end());
    // Finished rounds stay in the history, and the failed call adds nothing to it.
    EXPECT_EQ(roles(), (std::vector<std::string>{"system", "user", "assistant", "tool", "assistant", "tool"}));
}

TEST_F(LocalAssistantAsk, actionsReportTheirLineAndUndoDeadline) {
    mail.addInbox(11);
    mail.addInbox(12);
    // Listing first puts 11 and 12 among the seen ids before the actions name them.
    server.once("POST", "/api/chat", calls("", {{"list_inbox", Json::object()}}));
    // Three calls in one reply run in order within a single round. No confirmation handler is set
    // in this test, so the bulk call is declined, and the undo applies to the archive before it.
    server.once("POST", "/api/chat",
                calls("", {{"act_on_message", {{"id", 11}, {"action", "archive"}}},
                           {"act_on_messages", {{"ids", {12}}, {"action", "flag"}}},
                           {"undo_last_action", Json::object()}}));
    server.on("POST", "/api/chat", text({"Archived it."}));
    ask("Archive Ann's mail");
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "tool:list_inbox|Listing the inbox", "result:list_inbox ok",
                  "tool:act_on_message|Going to archive message 11", "result:act_on_message ok", "action:Archived.|60s",
                  // Declined: a normal result, and nothing to report.
                  "tool:act_on_messages|Asking you to confirm: flag, 1 messages", "result:act_on_messages ok",
                  "tool:undo_last_action|Undoing the last action", "result:undo_last_action ok", "action:Undone.|none",
                  "text:Archived it.", "done"}));
    // Message 12 does not appear: the declined action never reached the mail.
    EXPECT_EQ(mail.logged(), (std::vector<std::string>{"apply archive 11", "revert 11"}));

    // A new question may again make one change without asking.
    events.clear();
    // A once() reply goes first even though an on() reply is already in place; the latter then
    // closes this question too.
    server.once("POST", "/api/chat", calls("", {{"act_on_message", {{"id", 12}, {"action", "mark_read"}}}}));
    ask("Mark the other read");
    EXPECT_EQ(events.at(2), "action:Marked read.|60s");
}

TEST_F(LocalAssistantAsk, theConfirmationIsAskedAfterTheToolEventAndBeforeItsResult) {
    mail.addInbox(11);
    mail.addInbox(12);
    // The handler writes into the same list as the events, which makes its place in the order
    // visible.
    assistant.setConfirmation([this](const ActionConfirmation& c) {
        events.push_back("confirm:" + c.spokenPrompt());
        return true;
    });
    server.once("POST", "/api/chat", calls("", {{"list_inbox", Json::object()}}));
    // The ids come as a string holding a list, not as an array, and must still be understood as
    // two messages.
    server.once("POST", "/api/chat", calls("", {{"act_on_messages", {{"ids", "[11, 12]"}, {"action", "trash"}}}}));
    server.on("POST", "/api/chat", text({"Done."}));
    ask("Delete both");
    // Skips the two events of list_inbox and takes the next four; the end iterator is not
    // included.
    EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.begin() + 6),
              (std::vector<std::string>{"tool:act_on_messages|Asking you to confirm: move to Trash, 2 messages",
                                        "confirm:Here are 2 emails to move to Trash. Confirm on screen.",
                                        "result:act_on_messages ok", "action:Moved 2 to Trash.|60s"}));
}

TEST_F(LocalAssistantAsk, aResetOvertakingAQuestionLeavesTheNewConversationAlone) {
    mail.addInbox(11);
    server.once("POST", "/api/chat", calls("", {{"list_inbox", Json::object()}}));
    server.on("POST", "/api/chat", text({"Late answer."}));
    // Resets from inside the event callback, while the question that sent the event is still
    // running.
    also = [this](const LocalAssistant::Event& e) {
        if (e.kind == LocalAssistant::Event::Kind::tool) assistant.reset();
    };
    ask("Stale");
    // Later questions send tool events as well and would otherwise be reset by the same hook.
    also = nullptr;
    EXPECT_TRUE(assistant.history().empty());
    EXPECT_TRUE(assistant.seenIDs().empty());
    // The overtaken question must not go back to the model with its tool result, so the count
    // stays at one.
    EXPECT_EQ(server.requests("/api/chat").size(), 1u);

    // An action waiting for the person when the reset comes changes nothing.
    ask("New");
    events.clear();
    server.once("POST", "/api/chat", calls("", {{"list_inbox", Json::object()}}));
    server.once("POST", "/api/chat", calls("", {{"act_on_messages", {{"ids", {11}}, {"action", "archive"}}}}));
    // The person says yes, but only after the reset, so the approval belongs to a conversation
    // that is gone and must not touch the mail or leave an undo.
    assistant.setConfirmation([this](const ActionConfirmation&) {
        assistant.reset();
        return true;
    });
    ask("Archive it");
    EXPECT_TRUE(mail.logged().empty());
    EXPECT_FALSE(assistant.lastUndo());
    EXPECT_TRUE(assistant.history().empty());
    EXPECT_TRUE(std::find(events.begin(), events.end(), "done") == events.end());
}

}  // namespace LocalAssistantAskTest_cpp

}  // namespace
}  // namespace corvane
