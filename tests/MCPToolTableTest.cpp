#include <gtest/gtest.h>

#include "ToolTable.hpp"

using namespace corvane;
using mcp::Value;

TEST(ToolTable, FourteenToolsInOrderWithTheirHints) {
    const auto& tools = server::toolTable();
    const char* names[] = {"list_accounts",   "list_inbox",      "read_message",      "mark_read",
                           "flag_message",    "move_message",    "save_draft",        "request_send",
                           "waiting_on_them", "waiting_on_you",  "list_bulk_senders", "unsubscribe_target",
                           "find_attachments", "digest"};
    ASSERT_EQ(tools.size(), 14u);
    for (size_t i = 0; i < 14; ++i) {
        const auto& t = tools[i];
        EXPECT_EQ(t.name, names[i]);
        ASSERT_TRUE(t.title && t.description && t.annotations);
        EXPECT_EQ(t.annotations->title, t.title);
        EXPECT_EQ(t.inputSchema["type"], "object");
        EXPECT_TRUE(t.inputSchema["properties"].is_object());
        // Read-only tools carry readOnly true and openWorld false and nothing else.
        auto a = t.annotations->toJson();
        if (a.value("readOnlyHint", false)) {
            EXPECT_EQ(a["openWorldHint"], false) << t.name;
            EXPECT_FALSE(a.contains("destructiveHint")) << t.name;
            EXPECT_FALSE(a.contains("idempotentHint")) << t.name;
        }
        EXPECT_EQ(a.value("destructiveHint", false), t.name == "request_send") << t.name;
        EXPECT_EQ(a.value("openWorldHint", false), t.name == "request_send") << t.name;
    }
    for (const char* bare : {"list_accounts", "digest"}) {
        auto it = std::find_if(tools.begin(), tools.end(), [&](const mcp::Tool& t) { return t.name == bare; });
        EXPECT_EQ(it->inputSchema, (Value{{"type", "object"}, {"properties", Value::object()}}));
    }
    EXPECT_EQ(tools[7].annotations->toJson(),
              (Value{{"title", "Send (with approval)"}, {"destructiveHint", true}, {"idempotentHint", false},
                     {"openWorldHint", true}, {"readOnlyHint", false}}));
}

TEST(ToolTable, SchemasCarryDefaultsDescriptionsAndRequiredArrays) {
    const auto& tools = server::toolTable();
    EXPECT_EQ(tools[1].inputSchema,
              *json::parse(R"({"type":"object","properties":{
                 "account":{"type":"string","description":"An address from list_accounts. Omit for every account."},
                 "days":{"type":"integer","default":3,"description":"How many days back to look. Default 3."},
                 "limit":{"type":"integer","default":30,"description":"Maximum messages to return. Default 30, max 200."}}})"));
    EXPECT_EQ(tools[5].inputSchema,
              *json::parse(R"({"type":"object","properties":{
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
    for (const auto& t : tools) withRequired += t.inputSchema.contains("required");
    EXPECT_EQ(withRequired, 7u);
    for (const auto& c : cases) EXPECT_EQ(tools[c.index].inputSchema["required"], Value(c.required)) << c.index;
}
