/*
 * Pins the list of tools the server advertises, at two levels. The first two tests take the table
 * from server::toolTable() and check names, order, hints and argument schemas in memory; the last
 * starts the built corvane-mcp program, goes through the opening exchange and compares its
 * tools/list answer with a literal text. The numeric indexes in the tests count from 0 and rely on
 * the order that the first test fixes. A changed description, default or hint has to be changed in
 * the long literal too, and in the schema checks where they spell out the same tool.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "MCPWire.hpp"
#include "TestSupport.hpp"
#include "ToolTable.hpp"

using namespace corvane;
namespace ts = corvane::testing;
using mcp::Value;

namespace {
namespace MCPToolTableTest_cpp {

TEST(ToolTable, FourteenToolsInOrderWithTheirHints) {
    const auto& tools = server::toolTable();
    // The order is part of what is checked, and the later indexes lean on it: 1 is list_inbox, 5
    // move_message, 7 request_send, 8 waiting_on_them. A tool inserted in the middle shifts those
    // after it, so the indexes in both tests have to move along.
    const char* names[] = {"list_accounts",    "list_inbox",     "read_message",      "mark_read",
                           "flag_message",     "move_message",   "save_draft",        "request_send",
                           "waiting_on_them",  "waiting_on_you", "list_bulk_senders", "unsubscribe_target",
                           "find_attachments", "digest"};
    // ASSERT stops the test here, because the loop reads fourteen entries from the table whatever
    // its size.
    ASSERT_EQ(tools.size(), 14u);
    for (size_t i = 0; i < 14; ++i) {
        const auto& t = tools[i];
        EXPECT_EQ(t.name, names[i]);
        // These three may be absent in a Tool; the test stops if one is, since the next lines
        // reach through annotations.
        ASSERT_TRUE(t.title && t.description && t.annotations);
        EXPECT_EQ(t.annotations->title, t.title);
        EXPECT_EQ(t.inputSchema["type"], "object");
        // A tool without arguments still has properties, as an empty object and not as a missing
        // key.
        EXPECT_TRUE(t.inputSchema["properties"].is_object());
        // Read-only tools carry readOnly true and openWorld false and nothing else.
        auto a = t.annotations->toJson();
        // value() gives its second argument when the key is absent, so a tool with no readOnlyHint
        // counts as one that changes things and skips this block.
        if (a.value("readOnlyHint", false)) {
            EXPECT_EQ(a["openWorldHint"], false) << t.name;
            EXPECT_FALSE(a.contains("destructiveHint")) << t.name;
            EXPECT_FALSE(a.contains("idempotentHint")) << t.name;
        }
        // Both sides are booleans, so this works in two directions: request_send must carry the
        // hint as true, and the other thirteen must have it false or absent.
        EXPECT_EQ(a.value("destructiveHint", false), t.name == "request_send") << t.name;
        EXPECT_EQ(a.value("openWorldHint", false), t.name == "request_send") << t.name;
    }
    for (const char* bare : {"list_accounts", "digest"}) {
        auto it = std::find_if(tools.begin(), tools.end(), [&](const mcp::Tool& t) { return t.name == bare; });
        // Comparing the whole schema also shows that a tool without arguments has no required key,
        // not even an empty array.
        EXPECT_EQ(it->inputSchema, (Value{{"type", "object"}, {"properties", Value::object()}}));
    }
    // The send tool spells out its hints, the false ones included, unlike the read-only tools,
    // which leave destructiveHint and idempotentHint out.
    EXPECT_EQ(tools[7].annotations->toJson(), (Value{{"title", "Send (with approval)"},
                                                     {"destructiveHint", true},
                                                     {"idempotentHint", false},
                                                     {"openWorldHint", true},
                                                     {"readOnlyHint", false}}));
}

TEST(ToolTable, SchemasCarryDefaultsDescriptionsAndRequiredArrays) {
    const auto& tools = server::toolTable();
    // Both sides are parsed values, so key order and line breaks in the literal do not matter. The
    // absence of required is checked too: the schema of list_inbox lets it be called with no
    // arguments at all.
    EXPECT_EQ(tools[1].inputSchema, *json::parse(R"({"type":"object","properties":{
                 "account":{"type":"string","description":"An address from list_accounts. Omit for every account."},
                 "days":{"type":"integer","default":3,"description":"How many days back to look. Default 3."},
                 "limit":{"type":"integer","default":30,"description":"Maximum messages to return. Default 30, max 200."}}})"));
    // Arrays compare in order, so required must list account, id and mailbox in just this
    // sequence. The backslashes inside the raw string belong to the JSON text, so the parsed
    // description holds plain quotation marks.
    EXPECT_EQ(tools[5].inputSchema, *json::parse(R"({"type":"object","properties":{
                 "account":{"type":"string"},"id":{"type":"integer"},
                 "mailbox":{"type":"string","description":"Mailbox name, e.g. \"Archive\" or \"Newsletters\"."}},
                 "required":["account","id","mailbox"]})"));
    EXPECT_EQ(tools[3].inputSchema["properties"]["read"], (Value{{"type", "boolean"}, {"default", true}}));
    EXPECT_EQ(tools[8].inputSchema["properties"]["min_age"]["default"], 3);
    struct Case {
        size_t index;
        std::vector<std::string> required;
    } cases[] = {{2, {"account", "id"}},
                 {3, {"account", "id"}},
                 {4, {"account", "id"}},
                 {5, {"account", "id", "mailbox"}},
                 {6, {"account", "to", "subject", "body"}},
                 {7, {"account", "to", "subject", "body"}},
                 {11, {"account", "id"}}};
    size_t withRequired = 0;
    // contains gives true or false, which adds 1 or 0. The seven counted tools match the seven
    // cases, so once each case is found to have its array, no other tool can have one.
    for (const auto& t : tools) withRequired += t.inputSchema.contains("required");
    EXPECT_EQ(withRequired, 7u);
    for (const auto& c : cases) EXPECT_EQ(tools[c.index].inputSchema["required"], Value(c.required)) << c.index;
}

// The tools/list answer of the built program, byte for byte as assistants
// have been reading it: the descriptors are assembled from the tool rows, and
// no change to how the rows are held may change a byte of them.
TEST(ToolTable, ToolsListAnswerIsByteForByteTheOneAssistantsRead) {
    // One raw literal per tool, joined by the compiler into a single line, with a comma closing
    // each but the last. Object keys stand in alphabetical order at each level: annotations,
    // description, inputSchema, name, title. Arrays keep their given order, as in account, to,
    // subject, body. Because the literals are raw, a backslash before a quotation mark is itself a
    // character of the expected answer. The id 2 has to match the request sent below.
    const std::string
        expected =
            R"json({"id":2,"jsonrpc":"2.0","result":{"tools":[)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"List mail accounts"},"description":"The mail accounts on this computer an assistant may read. Use an address from here as the `account` argument of the other tools.","inputSchema":{"properties":{},"type":"object"},"name":"list_accounts","title":"List mail accounts"},)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"List inbox"},"description":"Recent inbox messages across accounts (or one account), newest first: id, account, from, subject, date, read flag, and a short snippet. Call read_message for the full text.","inputSchema":{"properties":{"account":{"description":"An address from list_accounts. Omit for every account.","type":"string"},"days":{"default":3,"description":"How many days back to look. Default 3.","type":"integer"},"limit":{"default":30,"description":"Maximum messages to return. Default 30, max 200.","type":"integer"}},"type":"object"},"name":"list_inbox","title":"List inbox"},)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"Read a message"},"description":"The full text of one message (HTML stripped, attachments omitted), with the headers needed to reply.","inputSchema":{"properties":{"account":{"type":"string"},"id":{"description":"The id from list_inbox.","type":"integer"}},"required":["account","id"],"type":"object"},"name":"read_message","title":"Read a message"},)json"
            R"json({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false,"title":"Mark read"},"description":"Mark a message read or unread in Mail.","inputSchema":{"properties":{"account":{"type":"string"},"id":{"type":"integer"},"read":{"default":true,"type":"boolean"}},"required":["account","id"],"type":"object"},"name":"mark_read","title":"Mark read"},)json"
            R"json({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false,"title":"Flag message"},"description":"Flag or unflag a message in Mail.","inputSchema":{"properties":{"account":{"type":"string"},"flagged":{"default":true,"type":"boolean"},"id":{"type":"integer"}},"required":["account","id"],"type":"object"},"name":"flag_message","title":"Flag message"},)json"
            R"json({"annotations":{"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false,"title":"Move message"},"description":"Move a message out of the inbox into a mailbox of the same account (created if missing). Never deletes.","inputSchema":{"properties":{"account":{"type":"string"},"id":{"type":"integer"},"mailbox":{"description":"Mailbox name, e.g. \"Archive\" or \"Newsletters\".","type":"string"}},"required":["account","id","mailbox"],"type":"object"},"name":"move_message","title":"Move message"},)json"
            R"json({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":false,"readOnlyHint":false,"title":"Save draft"},"description":"Save a reply into the account's Drafts in Mail. Nothing is sent.","inputSchema":{"properties":{"account":{"description":"The address to send from.","type":"string"},"body":{"description":"Plain text body.","type":"string"},"subject":{"type":"string"},"to":{"type":"string"}},"required":["account","to","subject","body"],"type":"object"},"name":"save_draft","title":"Save draft"},)json"
            R"json({"annotations":{"destructiveHint":true,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":false,"title":"Send (with approval)"},"description":"Ask the person to send a reply. A native dialog shows them the exact recipient, subject and body; only their click sends it. Returns sent, savedAsDraft, or cancelled. Do not retry a cancelled request.","inputSchema":{"properties":{"account":{"description":"The address to send from.","type":"string"},"body":{"description":"Plain text body.","type":"string"},"subject":{"type":"string"},"to":{"type":"string"}},"required":["account","to","subject","body"],"type":"object"},"name":"request_send","title":"Send (with approval)"},)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"Waiting on them"},"description":"Messages you sent that nobody has answered: no inbound reply in the same conversation, and old enough that a reply is overdue. Newest first.","inputSchema":{"properties":{"days":{"default":90,"description":"How many days back to look for sent messages. Default 90.","type":"integer"},"limit":{"default":50,"description":"Maximum results. Default 50, max 500.","type":"integer"},"min_age":{"default":3,"description":"Only messages at least this many days old. Default 3.","type":"integer"}},"type":"object"},"name":"waiting_on_them","title":"Waiting on them"},)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"Waiting on you"},"description":"Messages from real people (not bulk mail) in the inbox that you have not answered. Ranked by what needs a reply soonest when the person has turned Triage on in the Corvane app in the tray (each row then carries a `triage` object: kind, needsReply 0-1, urgency 0-2, source kestrel or local); otherwise newest first.","inputSchema":{"properties":{"days":{"default":30,"description":"How many days back to look. Default 30.","type":"integer"},"limit":{"default":50,"description":"Maximum results. Default 50, max 500.","type":"integer"}},"type":"object"},"name":"waiting_on_you","title":"Waiting on you"},)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"List bulk senders"},"description":"Senders whose mail carries an unsubscribe header (newsletters, receipts, marketing lists), most frequent first. Use unsubscribe_target on a sample message id to find the opt-out.","inputSchema":{"properties":{"days":{"default":90,"description":"How many days back to look. Default 90.","type":"integer"},"limit":{"default":200,"description":"Maximum senders. Default 200, max 500.","type":"integer"}},"type":"object"},"name":"list_bulk_senders","title":"List bulk senders"},)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"Unsubscribe target"},"description":"Reads the List-Unsubscribe header of one message and returns where an opt-out would go. Never reads a link from the body. A mailto target must be sent through request_send so the person approves it; an https target must be opened by the person, never fetched by the assistant.","inputSchema":{"properties":{"account":{"type":"string"},"id":{"description":"A message id, e.g. from list_bulk_senders' sampleMessageID.","type":"integer"}},"required":["account","id"],"type":"object"},"name":"unsubscribe_target","title":"Unsubscribe target"},)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"Find attachments"},"description":"Attachment names across accounts matching a query and/or sender, newest first. Use for finding invoices, contracts and receipts sent as files.","inputSchema":{"properties":{"days":{"default":365,"description":"How many days back to look. Default 365.","type":"integer"},"limit":{"default":100,"description":"Maximum results. Default 100, max 500.","type":"integer"},"query":{"description":"Case-insensitive substring of the attachment file name. Omit to match all.","type":"string"},"sender":{"description":"Case-insensitive substring of the sender's name or address.","type":"string"}},"type":"object"},"name":"find_attachments","title":"Find attachments"},)json"
            R"json({"annotations":{"openWorldHint":false,"readOnlyHint":true,"title":"Digest"},"description":"One-glance summary: messages waiting on you (ranked by need when Triage is on, see waiting_on_you), messages you sent waiting on them, and how many bulk senders are in your mail.","inputSchema":{"properties":{},"type":"object"},"name":"digest","title":"Digest"})json"
            R"json(]}})json";
    // Declared before the program so that it is destroyed after it: the directory the program has
    // as HOME outlasts the program object.
    ts::TempDir home;
    // The program has to be built before this test runs, since it is started from binDir(). With
    // HOME set to the temporary directory, the expected list must not depend on what the real home
    // directory holds.
    ts::ServerProgram program(ts::binDir() / "corvane-mcp", {{"HOME", home.path().string()}});
    program.send(ts::initializeLine(1, "2025-06-18"));
    // Takes the answer to request 1 off the stream. Left unread, it would be what the comparison
    // below receives in place of the tool list.
    program.next();
    // In MCP this notification ends the opening exchange. A JSON-RPC notification gets no answer,
    // so nothing is read here.
    program.send(ts::initializedLine());
    program.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    // Compared as text, not as parsed JSON: a different key order, spacing or escape fails here
    // though the schema checks above would still pass.
    EXPECT_EQ(program.reader().next(), expected);
    program.expectEndsCleanly();
}

}  // namespace MCPToolTableTest_cpp
}  // namespace
