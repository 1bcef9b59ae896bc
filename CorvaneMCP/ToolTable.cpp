#include "ToolTable.hpp"

namespace corvane::server {

namespace {

using mcp::Value;

struct Property {
    const char* name;
    const char* type;
    Value defaultValue;  // null: no default
    const char* description;  // nullptr: none
};

// Hints: -1 absent, 0 false, 1 true, in the order destructive, idempotent, openWorld, readOnly.
struct Hints {
    int destructive, idempotent, openWorld, readOnly;
};

std::optional<bool> hint(int h) { return h < 0 ? std::nullopt : std::optional<bool>(h == 1); }

mcp::Tool tool(const char* name, const char* title, const char* description, std::vector<Property> properties,
               std::vector<const char*> required, Hints hints) {
    mcp::Tool t;
    t.name = name;
    t.title = title;
    t.description = description;
    Value props = Value::object();
    for (const auto& p : properties) {
        Value prop = {{"type", p.type}};
        if (!p.defaultValue.is_null()) prop["default"] = p.defaultValue;
        if (p.description) prop["description"] = p.description;
        props[p.name] = prop;
    }
    t.inputSchema = {{"type", "object"}, {"properties", props}};
    if (!required.empty()) {
        Value req = Value::array();
        for (auto r : required) req.push_back(r);
        t.inputSchema["required"] = req;
    }
    mcp::ToolAnnotations a;
    a.title = title;
    a.destructiveHint = hint(hints.destructive);
    a.idempotentHint = hint(hints.idempotent);
    a.openWorldHint = hint(hints.openWorld);
    a.readOnlyHint = hint(hints.readOnly);
    t.annotations = a;
    return t;
}

constexpr Hints readOnly{-1, -1, 0, 1};
const Value none;

std::vector<mcp::Tool> build() {
    const char* fromAddress = "The address to send from.";
    const char* plainBody = "Plain text body.";
    return {
        tool("list_accounts", "List mail accounts",
             "The mail accounts on this Mac an assistant may read. Use an address from here as the `account` argument "
             "of the other tools.",
             {}, {}, readOnly),
        tool("list_inbox", "List inbox",
             "Recent inbox messages across accounts (or one account), newest first: id, account, from, subject, date, "
             "read flag, and a short snippet. Call read_message for the full text.",
             {{"account", "string", none, "An address from list_accounts. Omit for every account."},
              {"days", "integer", 3, "How many days back to look. Default 3."},
              {"limit", "integer", 30, "Maximum messages to return. Default 30, max 200."}},
             {}, readOnly),
        tool("read_message", "Read a message",
             "The full text of one message (HTML stripped, attachments omitted), with the headers needed to reply.",
             {{"account", "string", none, nullptr}, {"id", "integer", none, "The id from list_inbox."}},
             {"account", "id"}, readOnly),
        tool("mark_read", "Mark read", "Mark a message read or unread in Mail.",
             {{"account", "string", none, nullptr}, {"id", "integer", none, nullptr}, {"read", "boolean", true, nullptr}},
             {"account", "id"}, {0, 1, 0, 0}),
        tool("flag_message", "Flag message", "Flag or unflag a message in Mail.",
             {{"account", "string", none, nullptr},
              {"id", "integer", none, nullptr},
              {"flagged", "boolean", true, nullptr}},
             {"account", "id"}, {0, 1, 0, 0}),
        tool("move_message", "Move message",
             "Move a message out of the inbox into a mailbox of the same account (created if missing). Never deletes.",
             {{"account", "string", none, nullptr},
              {"id", "integer", none, nullptr},
              {"mailbox", "string", none, "Mailbox name, e.g. \"Archive\" or \"Newsletters\"."}},
             {"account", "id", "mailbox"}, {0, 1, 0, 0}),
        tool("save_draft", "Save draft", "Save a reply into the account's Drafts in Mail. Nothing is sent.",
             {{"account", "string", none, fromAddress},
              {"to", "string", none, nullptr},
              {"subject", "string", none, nullptr},
              {"body", "string", none, plainBody}},
             {"account", "to", "subject", "body"}, {0, 0, 0, 0}),
        tool("request_send", "Send (with approval)",
             "Ask the person to send a reply. A native dialog shows them the exact recipient, subject and body; only "
             "their click sends it. Returns sent, savedAsDraft, or cancelled. Do not retry a cancelled request.",
             {{"account", "string", none, fromAddress},
              {"to", "string", none, nullptr},
              {"subject", "string", none, nullptr},
              {"body", "string", none, plainBody}},
             {"account", "to", "subject", "body"}, {1, 0, 1, 0}),
        tool("waiting_on_them", "Waiting on them",
             "Messages you sent that nobody has answered: no inbound reply in the same conversation, and old enough "
             "that a reply is overdue. Newest first.",
             {{"days", "integer", 90, "How many days back to look for sent messages. Default 90."},
              {"min_age", "integer", 3, "Only messages at least this many days old. Default 3."},
              {"limit", "integer", 50, "Maximum results. Default 50, max 500."}},
             {}, readOnly),
        tool("waiting_on_you", "Waiting on you",
             "Messages from real people (not bulk mail) in the inbox that you have not answered. Ranked by what needs "
             "a reply soonest when the person has turned Triage on in the menu bar app (each row then carries a "
             "`triage` object: kind, needsReply 0-1, urgency 0-2, source kestrel or local); otherwise newest first.",
             {{"days", "integer", 30, "How many days back to look. Default 30."},
              {"limit", "integer", 50, "Maximum results. Default 50, max 500."}},
             {}, readOnly),
        tool("list_bulk_senders", "List bulk senders",
             "Senders whose mail carries an unsubscribe header (newsletters, receipts, marketing lists), most frequent "
             "first. Use unsubscribe_target on a sample message id to find the opt-out.",
             {{"days", "integer", 90, "How many days back to look. Default 90."},
              {"limit", "integer", 200, "Maximum senders. Default 200, max 500."}},
             {}, readOnly),
        tool("unsubscribe_target", "Unsubscribe target",
             "Reads the List-Unsubscribe header of one message and returns where an opt-out would go. Never reads a "
             "link from the body. A mailto target must be sent through request_send so the person approves it; an "
             "https target must be opened by the person, never fetched by the assistant.",
             {{"account", "string", none, nullptr},
              {"id", "integer", none, "A message id, e.g. from list_bulk_senders' sampleMessageID."}},
             {"account", "id"}, readOnly),
        tool("find_attachments", "Find attachments",
             "Attachment names across accounts matching a query and/or sender, newest first. Use for finding "
             "invoices, contracts and receipts sent as files.",
             {{"query", "string", none, "Case-insensitive substring of the attachment file name. Omit to match all."},
              {"sender", "string", none, "Case-insensitive substring of the sender's name or address."},
              {"days", "integer", 365, "How many days back to look. Default 365."},
              {"limit", "integer", 100, "Maximum results. Default 100, max 500."}},
             {}, readOnly),
        tool("digest", "Digest",
             "One-glance summary: messages waiting on you (ranked by need when Triage is on, see waiting_on_you), "
             "messages you sent waiting on them, and how many bulk senders are in your mail.",
             {}, {}, readOnly),
    };
}

}  // namespace

const std::vector<mcp::Tool>& toolTable() {
    static const std::vector<mcp::Tool> table = build();
    return table;
}

}  // namespace corvane::server
