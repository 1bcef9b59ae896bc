// The twelve tools against a scripted mail service: argument readers and
// clamps, results, and which ids become actionable.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LocalAssistant.hpp"
#include "TestSupport.hpp"
#include "support/LocalAssistantFakes.hpp"

namespace corvane {
namespace {

using testing::FakeAssistantMail;
using testing::toolCall;

namespace LocalAssistantToolsTest_cpp {

// The fixture hands one fake mail service to the assistant for both of its first two parameters,
// so a test sets up the mail and reads back what was asked of it in one place. Tools are run
// directly through execute, without a model conversation; the model client gets the address of a
// closed port. The member order matters: assistant is built from mail and nobody, so both must be
// declared before it, and they also outlive it.
class LocalAssistantTools : public ::testing::Test {
protected:
    FakeAssistantMail mail;
    testing::ClosedPort nobody;
    LocalAssistant assistant{mail, mail, Ollama::Client(nobody.url())};

    std::string run(const std::string& name, const std::string& arguments = "{}") {
        return assistant.execute(toolCall(name, arguments));
    }
    // Returns the text the assistant makes of the exception a tool throws. A tool that returns
    // normally yields the marker "(no failure)", so a test expecting an error fails with a
    // readable difference instead of passing unnoticed.
    std::string failure(const std::string& name, const std::string& arguments = "{}") {
        try {
            run(name, arguments);
        } catch (const std::exception& e) {
            return LocalAssistant::errorText(e);
        }
        return "(no failure)";
    }
    // True once the assistant has recorded the id as shown. The acting tools refuse ids outside
    // this set, which is what the tests mean by actionable.
    bool seen(int64_t id) { return assistant.seenIDs().count(id) == 1; }
};

TEST_F(LocalAssistantTools, listInboxClampsItsArguments) {
    struct Case {
        const char* arguments;
        std::optional<std::string> account;
        int64_t days;
        int64_t limit;
    };
    // The rows pin defaults of 3 days and 20 messages, a limit held to 1..50 and days held to
    // 1..30. So a limit of 500 becomes 50, -3 becomes 1, and 45 days become 30. The string "7" is
    // read as a number, while "x" is not one and falls back to 20. Arguments that are not an
    // object count as none given.
    const Case cases[] = {
        {"{}", std::nullopt, 3, 20},
        {R"({"limit": 500})", std::nullopt, 3, 50},
        {R"({"limit": 0})", std::nullopt, 3, 1},
        {R"({"limit": -3})", std::nullopt, 3, 1},
        {R"({"days": "7"})", std::nullopt, 7, 20},
        {R"({"days": 45, "limit": "x"})", std::nullopt, 30, 20},
        {R"({"days": 0, "account": "me@work.example"})", std::string("me@work.example"), 1, 20},
        {R"("not an object")", std::nullopt, 3, 20},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so that the size check proves this run made exactly one call and
        // index 0 belongs to it.
        mail.inboxCalls.clear();
        run("list_inbox", c.arguments);
        ASSERT_EQ(mail.inboxCalls.size(), 1u);
        EXPECT_EQ(mail.inboxCalls[0].address, c.account) << c.arguments;
        EXPECT_EQ(mail.inboxCalls[0].days, c.days) << c.arguments;
        EXPECT_EQ(mail.inboxCalls[0].limit, c.limit) << c.arguments;
    }
}

TEST_F(LocalAssistantTools, listInboxRowsCutSnippetsNameSendersAndMakeIdsActionable) {
    mail.addInbox(11, "Plans", std::string(200, 's'));
    mail.addInbox(12, "Short", "short snippet");
    // A name without an address still gets the angle brackets, giving "Bo <>"; with an empty name
    // and no address, as in the third entry, the sender becomes "unknown".
    mail.inboxEntries[1].message.fromName = "Bo";
    mail.inboxEntries[1].message.fromAddress.reset();
    mail.addInbox(13);
    mail.inboxEntries[2].message.fromName = "";
    mail.inboxEntries[2].message.fromAddress.reset();
    mail.inboxEntries[2].message.read = true;

    json::Json rows = json::Json::parse(run("list_inbox"));
    ASSERT_EQ(rows.size(), 3u);
    // The whole row is compared, so an added or missing key fails here too. The snippet of 200
    // characters must come back as its first 160.
    EXPECT_EQ(rows[0], json::Json::parse(R"({"account":"me@work.example","date":"2027-01-15T08:00:00Z",
        "from":"Ann Lee <ann@example.com>","id":11,"read":false,"snippet":")" +
                                         std::string(160, 's') + R"(","subject":"Plans"})"));
    EXPECT_EQ(rows[1]["from"], "Bo <>");
    EXPECT_EQ(rows[1]["snippet"], "short snippet");
    EXPECT_EQ(rows[2]["from"], "unknown");
    EXPECT_EQ(rows[2]["read"], true);
    EXPECT_FALSE(rows[0].contains("flagged"));
    EXPECT_TRUE(seen(11) && seen(12) && seen(13));
}

TEST_F(LocalAssistantTools, readMessageReadsLooseIdsAndCutsTheBody) {
    Mailbox::Message m;
    m.account = "me@work.example";
    m.id = 4211;
    m.from = "Ann Lee";
    m.subject = "Contract";
    // One character over the cut at 6000. The stored message says it is not truncated, so the true
    // expected below can only come from the tool's own cut. The second message has exactly 6000
    // and must stay unmarked.
    m.body = std::string(6001, 'b');
    m.truncated = false;
    mail.messages[4211] = m;
    m.id = 4212;
    m.body = std::string(6000, 'b');
    mail.messages[4212] = m;

    // The id is a string with spaces around the digits, and must still be read as 4211.
    json::Json read = json::Json::parse(run("read_message", R"({"account": "me@work.example", "id": " 4211 "})"));
    EXPECT_EQ(read["id"], 4211);
    EXPECT_EQ(read["body"].get<std::string>().size(), 6000u);
    EXPECT_EQ(read["truncated"], true);
    EXPECT_TRUE(seen(4211));

    read = json::Json::parse(run("read_message", R"({"account": "me@work.example", "id": 4212})"));
    EXPECT_EQ(read["body"].get<std::string>().size(), 6000u);
    EXPECT_EQ(read["truncated"], false);
}

TEST_F(LocalAssistantTools, aFailedReadNeverMakesAnIdActionable) {
    // An id the model took from some mail's text must not pass by way of a failed read.
    EXPECT_EQ(failure("read_message", R"({"id": 77})"), "That message is no longer in the local Mail store.");
    EXPECT_EQ(failure("read_message", R"({"id": 78, "account": "me@work.example"})"),
              "That message is no longer in the local Mail store.");
    // A call without an id gets the same answer as an id that is not found.
    EXPECT_EQ(failure("read_message", R"({"account": "me@work.example"})"),
              "That message is no longer in the local Mail store.");
    EXPECT_EQ(failure("read_message", R"({"id": 79, "account": "other@x.example"})"),
              Mailbox::Failure::unknownAccount("other@x.example").description());
    // Checked before anything else is run: four failed reads, three of them naming an id, have
    // left the set empty.
    EXPECT_TRUE(assistant.seenIDs().empty());
    // The fake is now given these ids, so the refusal below has to come from their never having
    // been listed.
    mail.inInbox = {77, 78, 79};
    EXPECT_EQ(failure("act_on_message", R"({"id": 77, "action": "mark_read"})"),
              ActionPlan::Refusal::notListed({77}).description());
    EXPECT_TRUE(mail.logged().empty());
}

TEST_F(LocalAssistantTools, waitingListsAndAttachmentsClampDaysAndOnlyWaitingOnYouIsActionable) {
    ThreadItem item;
    item.messageID = 501;
    item.accountID = "ACC1";
    item.subject = "Question";
    mail.waitingYou = {item};
    item.messageID = 502;
    mail.waitingThem = {item};

    EXPECT_EQ(json::Json::parse(run("waiting_on_you"))[0]["messageID"], 501);
    EXPECT_EQ(json::Json::parse(run("waiting_on_them", R"({"days": 900})"))[0]["messageID"], 502);
    run("waiting_on_you", R"({"days": -1})");
    EXPECT_EQ(run("find_attachments", R"({"query": "invoice", "days": 1000})"), "[]");
    run("find_attachments", R"({"sender": "ann@example.com"})");
    // The days in call order: 30 by default for waiting_on_you, 900 cut to 365 for
    // waiting_on_them, -1 raised to 1, then 1000 cut to 730 and a default of 365 for
    // find_attachments.
    EXPECT_EQ(mail.daysAsked, (std::vector<int64_t>{30, 365, 1, 730, 365}));
    // A dash marks the argument that was left out, so a missing query or sender reaches the
    // service as absent.
    EXPECT_EQ(mail.logged(),
              (std::vector<std::string>{"attachments invoice - 40", "attachments - ann@example.com 40"}));
    EXPECT_TRUE(seen(501));
    EXPECT_FALSE(seen(502));

    // Even with 502 in the fake's inbox the action is refused, because waiting_on_them showed the
    // id without making it actionable.
    mail.inInbox = {502};
    EXPECT_EQ(failure("act_on_message", R"({"id": 502, "action": "archive"})"),
              ActionPlan::Refusal::notListed({502}).description());
}

TEST_F(LocalAssistantTools, accountsAndDigest) {
    mail.accountList.push_back(MailAccount{"ACC2", "Home", true, {"me@home.example"}});
    EXPECT_EQ(run("list_accounts"),
              R"([{"address":"me@work.example","name":"Work"},{"address":"me@home.example","name":"Home"}])");
    // The digest has no fixed shape here: the tool must write out the value the service returns
    // unchanged.
    mail.digestValue = {{"bulkSenderCount", 4}, {"waitingOnYou", json::Json::array()}};
    EXPECT_EQ(run("digest"), R"({"bulkSenderCount":4,"waitingOnYou":[]})");
}

TEST_F(LocalAssistantTools, draftsAndSendsNeedEveryTextAndAVisibleAccount) {
    EXPECT_EQ(failure("save_draft",
                      R"({"account": "nobody@x.example", "to": "bo@x.example", "subject": "Re", "body": "Yes"})"),
              Mailbox::Failure::unknownAccount("nobody@x.example").description());
    // Complete arguments shared by both tools, so the refused calls differ from it by a single
    // fault.
    const std::string good = R"({"account": "me@work.example", "to": "bo@x.example", "subject": "Re", "body": "Yes"})";
    EXPECT_EQ(run("save_draft", good), "saved to Drafts in Mail");
    // An empty subject is refused just as a missing body is below.
    EXPECT_EQ(
        failure("save_draft", R"({"account": "me@work.example", "to": "bo@x.example", "subject": "", "body": "Yes"})"),
        "That message is no longer in the local Mail store.");
    EXPECT_EQ(failure("request_send", R"({"account": "me@work.example", "to": "bo@x.example", "subject": "Re"})"),
              "That message is no longer in the local Mail store.");
    EXPECT_EQ(run("request_send", good), "cancelled");
    // Before this the fake's decision gave "cancelled"; the tool's answer must follow the
    // decision.
    mail.decision = Approval::Decision::sent;
    EXPECT_EQ(run("request_send", good), "sent");
    // Exactly three entries: the accepted draft and the two send requests. The three refused calls
    // left nothing in the log.
    EXPECT_EQ(mail.logged(), (std::vector<std::string>{"draft me@work.example bo@x.example",
                                                       "ask me@work.example bo@x.example -> cancelled",
                                                       "ask me@work.example bo@x.example -> sent"}));
}

TEST_F(LocalAssistantTools, actionToolsReadLooseIdsAndUnknownToolsAnswer) {
    mail.addInbox(12);
    mail.addInbox(13);
    // Listing first puts 12 and 13 among the seen ids; without it the actions below would be
    // refused as not listed.
    run("list_inbox");
    int asked = 0;
    assistant.setConfirmation([&](const ActionConfirmation& c) {
        ++asked;
        EXPECT_EQ(c.targets.size(), 2u);
        return true;
    });
    // The ids arrive as one string that is not valid JSON. 12 and 13 are picked out and x is
    // dropped, so the confirmation sees two targets and is asked once for both.
    EXPECT_EQ(run("act_on_messages", R"({"ids": "[12, 13, x]", "action": "flag"})"), "Flagged 2.");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(failure("act_on_message", R"({"action": "flag"})"), "No message ids were given.");
    EXPECT_EQ(failure("act_on_messages", R"({"action": "flag"})"), "No message ids were given.");
    // A missing action is treated as an empty one, which no action matches.
    EXPECT_EQ(failure("act_on_message", R"({"id": 12})"), ActionPlan::Refusal::unknownAction("").description());
    // The refused calls in between must not replace the last action, so the undo still covers the
    // two flagged messages.
    EXPECT_EQ(run("undo_last_action"), "Undid 2.");
    EXPECT_EQ(run("list_folders"), "Unknown tool list_folders");
    // Tool names are matched with their case.
    EXPECT_EQ(run("List_Inbox"), "Unknown tool List_Inbox");
}

// An id is a whole number. One with a fraction names no message: it is
// refused as a missing id, never rounded to a neighbour the model may also
// have been shown and so acted on or read in its place.
TEST_F(LocalAssistantTools, anIdWithAFractionIsRefusedNeverRounded) {
    mail.addInbox(12);
    mail.addInbox(13);
    Mailbox::Message m;
    m.account = "me@work.example";
    m.id = 12;
    // Message 12 can be read, so an id wrongly rounded to it would return a message instead of the
    // expected failure.
    mail.messages[12] = m;
    run("list_inbox");
    // Confirmation says yes to everything, so it cannot be the reason an action is refused.
    assistant.setConfirmation([](const ActionConfirmation&) { return true; });
    // Each value lies next to a listed id: 12.4 would round to 12, 12.6 to 13 and 11.5 to 12,
    // while 1.25e1 is 12.5 in exponent form.
    for (const char* id : {"12.4", "12.6", "11.5", "1.25e1"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(failure("act_on_message", std::string(R"({"action": "flag", "id": )") + id + "}"),
                  "No message ids were given.");
        EXPECT_EQ(failure("act_on_messages", std::string(R"({"action": "flag", "ids": [)") + id + "]}"),
                  "No message ids were given.");
        EXPECT_EQ(failure("read_message", std::string(R"({"account": "me@work.example", "id": )") + id + "}"),
                  "That message is no longer in the local Mail store.");
    }
    EXPECT_TRUE(mail.logged().empty());
    // A whole number written with a fraction part of zero is that number.
    EXPECT_EQ(run("act_on_message", R"({"id": 13.0, "action": "flag"})"), "Flagged.");
    // Only the fractional entry is dropped: 12.0 counts as 12, 12.5 names nothing, and the answer
    // is the one for a single message.
    EXPECT_EQ(run("act_on_messages", R"({"ids": [12.0, 12.5], "action": "flag"})"), "Flagged.");
}

}  // namespace LocalAssistantToolsTest_cpp

}  // namespace
}  // namespace corvane
