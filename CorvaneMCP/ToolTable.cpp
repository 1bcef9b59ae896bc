/*
 * Holds the table of tools the server offers and turns its rows into the descriptors a client is
 * shown. The same row supplies the published schema, the hints, the answer for missing arguments
 * and the handler, so a tool is changed in one place. A handler reads its arguments through the
 * ToolCall, asks ToolMail for the work and wraps the outcome as a text result, mostly JSON. The
 * rows and the descriptors made from them are each built once, on first use, and then shared;
 * toolTable() draws on toolRows(), so its order is theirs. A description that names a number its
 * argument lacks shows up as an exception when the descriptors are built, not when the rows are.
 */
#include "ToolTable.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Text.hpp"
#include "ToolMail.hpp"
#include "ToolResults.hpp"

namespace corvane::server {

namespace {
namespace ToolTable_cpp {

using Kind = ToolArgument::Kind;

// The arguments as the rows below write them.
ToolArgument optionalText(std::string name, std::string description = {}) {
    // Neither required nor a default is set here, so the schema lists the argument as optional and
    // states no default. The handler gets an empty optional when it is left out.
    return {.name = std::move(name), .kind = Kind::text, .description = std::move(description)};
}
ToolArgument requiredText(std::string name, std::string description = {}) {
    return {.name = std::move(name), .kind = Kind::text, .required = true, .description = std::move(description)};
}
ToolArgument requiredID(std::string name, std::string description = {}) {
    return {.name = std::move(name), .kind = Kind::id, .required = true, .description = std::move(description)};
}
// For example, count("days", 3, 1, 90, "... Default {default}.") gives 3 when days is left out and
// publishes "Default 3.". A text that uses {max} needs a maximum, or publishedDescription()
// throws.
ToolArgument count(std::string name, int64_t defaultValue, int64_t minimum, std::optional<int64_t> maximum,
                   std::string description) {
    return {.name = std::move(name),
            .kind = Kind::count,
            .defaultValue = defaultValue,
            .minimum = minimum,
            .maximum = maximum,
            .description = std::move(description)};
}
ToolArgument flag(std::string name, bool defaultValue) {
    return {.name = std::move(name), .kind = Kind::flag, .defaultValue = defaultValue};
}
// An empty optional, passed as the maximum of a count without an upper bound. The description of
// such a count must not contain {max}.
constexpr std::optional<int64_t> unbounded;

// The values are positional: destructive, idempotent, openWorld, readOnly. The first two stay
// absent because MCP gives them meaning only for tools that are not read-only.
constexpr ToolHints readOnly{std::nullopt, std::nullopt, false, true};
// Idempotent holds for setting a state: marking a message read twice leaves it read. A tool whose
// repetition adds something, such as another draft, needs hints of its own.
constexpr ToolHints changesMail{false, true, false, false};

// These texts become the rows' missing detail and must name the same arguments as the rows mark
// required; nothing checks that the two agree.
constexpr const char* needsMessage = "account and id are required";
constexpr const char* needsOutgoing = "account, to, subject and body are required";

// The rows' JSON, each with the texts a sender chose bounded.
template <class T>
mcp::Value listJson(std::vector<T> rows) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    mcp::Value out = mcp::Value::array();
    for (auto& row : rows) {
        // Bounding changes the row in place and has to come before toJson(), which would otherwise
        // write the full texts. The rows were taken by value, so the caller's own list stays as it
        // was.
        boundTexts(row);
        out.push_back(row.toJson());
    }
    return out;
}

// The same bounding for a single record, returned so that toJson() can be called on it directly.
template <class T>
T bounded(T record) {
    boundTexts(record);
    return record;
}

// The desktop changes only wording, in the descriptions of list_accounts and waiting_on_you;
// names, arguments and handlers are the same on each. The handlers capture nothing, so rows can be
// copied and kept after this function returns.
std::vector<ToolRow> build(platform::Desktop desktop) {
    const bool mac = desktop == platform::Desktop::mac;
    const char* fromAddress = "The address to send from.";
    const char* plainBody = "Plain text body.";
    // Shared by save_draft and request_send, so both take the same four required arguments and
    // needsOutgoing fits both.
    const std::vector<ToolArgument> outgoing = {requiredText("account", fromAddress), requiredText("to"),
                                                requiredText("subject"), requiredText("body", plainBody)};
    return {
        {.name = "list_accounts",
         .title = "List mail accounts",
         .description = std::string("The mail accounts on ") + platform::thisMachine(desktop) +
                        " an assistant may read. Use an address from here as the `account` argument of the other "
                        "tools.",
         .hints = readOnly,
         .handler =
             [](ToolMail& m, const ToolCall& call) {
                 // With no accounts the answer is an empty array, not null.
                 mcp::Value rows = mcp::Value::array();
                 for (const auto& account : m.accounts(call.cancel()))
                     rows.push_back(AccountRow::make(account).toJson());
                 return ok(jsonText(rows));
             }},
        {.name = "list_inbox",
         .title = "List inbox",
         .description = "Recent inbox messages across accounts (or one account), newest first: id, account, from, "
                        "subject, date, read flag, and a short snippet. Call read_message for the full text.",
         .arguments = {optionalText("account", "An address from list_accounts. Omit for every account."),
                       count("days", 3, 1, 90, "How many days back to look. Default {default}."),
                       count("limit", 30, 1, 200, "Maximum messages to return. Default {default}, max {max}.")},
         .hints = readOnly,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // The list is written once, straight into the form the answer carries.
                 return mcp::CallToolResult::okQuoted(
                     inboxQuotedText(inboxRows(m.inbox(c.text("account"), c.count("days"), c.count("limit")))));
             }},
        {.name = "read_message",
         .title = "Read a message",
         .description =
             "The full text of one message (HTML stripped, attachments omitted), with the headers needed to reply.",
         .arguments = {requiredText("account"), requiredID("id", "The id from list_inbox.")},
         .hints = readOnly,
         .missing = needsMessage,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // The message is bounded before it becomes JSON, as its texts were chosen by
                 // whoever sent it.
                 return ok(jsonText(bounded(m.message(c.requiredText("account"), c.requiredID("id"))).toJson()));
             }},
        {.name = "mark_read",
         .title = "Mark read",
         .description = "Mark a message read or unread in Mail.",
         .arguments = {requiredText("account"), requiredID("id"), flag("read", true)},
         .hints = changesMail,
         .missing = needsMessage,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // The read flag defaults to true, so a call with only account and id marks the
                 // message read; read: false marks it unread.
                 m.markRead(c.requiredText("account"), c.requiredID("id"), c.flag("read"));
                 return ok("done");
             }},
        {.name = "flag_message",
         .title = "Flag message",
         .description = "Flag or unflag a message in Mail.",
         .arguments = {requiredText("account"), requiredID("id"), flag("flagged", true)},
         .hints = changesMail,
         .missing = needsMessage,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // As with mark_read, leaving out flagged sets the flag, and only an explicit
                 // false takes it off.
                 m.flag(c.requiredText("account"), c.requiredID("id"), c.flag("flagged"));
                 return ok("done");
             }},
        {.name = "move_message",
         .title = "Move message",
         .description = "Move a message out of the inbox into a mailbox of the same account (created if missing). "
                        "Never deletes.",
         .arguments = {requiredText("account"), requiredID("id"),
                       requiredText("mailbox", "Mailbox name, e.g. \"Archive\" or \"Newsletters\".")},
         .hints = changesMail,
         .missing = "account, id and mailbox are required",
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // Only the check below uses a trimmed copy. The name goes on as the caller gave
                 // it, so " Archive " keeps its spaces, while "" and "   " both get the
                 // missing-argument answer.
                 const std::string mailbox = c.requiredText("mailbox");
                 // A name of white space alone names no mailbox; Mail would make
                 // one without a name and move the message into it.
                 if (text::trimWhiteSpace(mailbox).empty()) return c.missing();
                 // The move comes before the answer is built, so a move that throws is not
                 // reported as done.
                 m.move(c.requiredText("account"), c.requiredID("id"), mailbox);
                 return ok("moved to " + mailbox);
             }},
        {.name = "save_draft",
         .title = "Save draft",
         .description = "Save a reply into the account's Drafts in Mail. Nothing is sent.",
         .arguments = outgoing,
         .hints = {false, false, false, false},
         .missing = needsOutgoing,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // All four parameters are texts, so a swapped pair would still compile; keep them
                 // in the order account, to, subject, body.
                 m.saveDraft(c.requiredText("account"), c.requiredText("to"), c.requiredText("subject"),
                             c.requiredText("body"));
                 return ok("saved to Drafts in Mail");
             }},
        {.name = "request_send",
         .title = "Send (with approval)",
         .description = "Ask the person to send a reply. A native dialog shows them the exact recipient, subject and "
                        "body; only their click sends it. Returns sent, savedAsDraft, or cancelled. Do not retry a "
                        "cancelled request.",
         .arguments = outgoing,
         .hints = {true, false, true, false},
         .missing = needsOutgoing,
         .waitsOnPerson = true,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // Whatever the person decides comes back as an ordinary result with the outcome's
                 // name as its text, so a cancelled request is an answer and not an error. The
                 // cancel token goes along because this call can wait on the dialog for long.
                 return ok(
                     Approval::rawValue(m.requestSend(c.requiredText("account"), c.requiredText("to"),
                                                      c.requiredText("subject"), c.requiredText("body"), c.cancel())));
             }},
        {.name = "waiting_on_them",
         .title = "Waiting on them",
         .description = "Messages you sent that nobody has answered: no inbound reply in the same conversation, and "
                        "old enough that a reply is overdue. Newest first.",
         .arguments = {count("days", 90, 1, 500, "How many days back to look for sent messages. Default {default}."),
                       count("min_age", 3, 0, unbounded,
                             "Only messages at least this many days old. Default {default}."),
                       count("limit", 50, 1, 500, "Maximum results. Default {default}, max {max}.")},
         .hints = readOnly,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // Three plain integers are passed by position: days, min_age, limit. Swapping two
                 // would compile and quietly search the wrong range.
                 return ok(jsonText(listJson(m.waitingOnThem(c.count("days"), c.count("min_age"), c.count("limit")))));
             }},
        {.name = "waiting_on_you",
         .title = "Waiting on you",
         .description = std::string("Messages from real people (not bulk mail) in the inbox that you have not "
                                    "answered. Ranked by what needs a reply soonest when the person has turned Triage "
                                    "on in ") +
                        (mac ? "the menu bar app" : "the Corvane app in the tray") +
                        " (each row then carries a `triage` object: kind, needsReply 0-1, urgency 0-2, source kestrel "
                        "or local); otherwise newest first.",
         .arguments = {count("days", 30, 1, 500, "How many days back to look. Default {default}."),
                       count("limit", 50, 1, 500, "Maximum results. Default {default}, max {max}.")},
         .hints = readOnly,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // The rows keep the order ToolMail returns them in, whether ranked or newest
                 // first; nothing here sorts again.
                 return ok(jsonText(listJson(m.waitingOnYou(c.count("days"), c.count("limit"), c.cancel()))));
             }},
        {.name = "list_bulk_senders",
         .title = "List bulk senders",
         .description = "Senders whose mail carries an unsubscribe header (newsletters, receipts, marketing lists), "
                        "most frequent first. Use unsubscribe_target on a sample message id to find the opt-out.",
         .arguments = {count("days", 90, 1, 500, "How many days back to look. Default {default}."),
                       count("limit", 200, 1, 500, "Maximum senders. Default {default}, max {max}.")},
         .hints = readOnly,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // The limit here counts senders, not messages.
                 return ok(jsonText(listJson(m.bulkSenders(c.count("days"), c.count("limit")))));
             }},
        {.name = "unsubscribe_target",
         .title = "Unsubscribe target",
         .description = "Reads the List-Unsubscribe header of one message and returns where an opt-out would go. "
                        "Never reads a link from the body. A mailto target must be sent through request_send so the "
                        "person approves it; an https target must be opened by the person, never fetched by the "
                        "assistant.",
         .arguments = {requiredText("account"),
                       requiredID("id", "A message id, e.g. from list_bulk_senders' sampleMessageID.")},
         .hints = readOnly,
         .missing = needsMessage,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // The handler only reports the target as JSON. Acting on a mailto target takes a
                 // separate request_send call, which brings in the person's approval.
                 return ok(jsonText(
                     unsubscribeRow(m.unsubscribeTarget(c.requiredText("account"), c.requiredID("id"))).toJson()));
             }},
        {.name = "find_attachments",
         .title = "Find attachments",
         .description = "Attachment names across accounts matching a query and/or sender, newest first. Use for "
                        "finding invoices, contracts and receipts sent as files.",
         .arguments = {optionalText("query",
                                    "Case-insensitive substring of the attachment file name. Omit to match all."),
                       optionalText("sender", "Case-insensitive substring of the sender's name or address."),
                       count("days", 365, 1, 500, "How many days back to look. Default {default}."),
                       count("limit", 100, 1, 500, "Maximum results. Default {default}, max {max}.")},
         .hints = readOnly,
         .handler =
             [](ToolMail& m, const ToolCall& c) {
                 // Both filters are optionals, so a filter left out reaches ToolMail as absent and
                 // not as an empty string.
                 return ok(jsonText(listJson(
                     m.findAttachments(c.text("query"), c.text("sender"), c.count("days"), c.count("limit")))));
             }},
        {.name = "digest",
         .title = "Digest",
         .description = "One-glance summary: messages waiting on you (ranked by need when Triage is on, see "
                        "waiting_on_you), messages you sent waiting on them, and how many bulk senders are in your "
                        "mail.",
         .hints = readOnly,
         .handler = [](ToolMail& m,
                       const ToolCall& c) { return ok(jsonText(bounded(m.digest(c.cancel())).toJson())); }},
    };
}

// Every occurrence of the mark replaced by the text.
void fillIn(std::string& text, std::string_view mark, const std::string& value) {
    // The search goes on behind the inserted value, so a value that itself contains the mark is
    // not replaced again. In "Default {default}, max {max}." the mark is found at 8; with "30" in
    // its place the next search starts at 10. The mark must not be empty, since an empty one would
    // be found without end.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
        text.replace(at, mark.size(), value);
}

// Passes on the std::logic_error of a row whose description names a number it lacks, so one wrong
// row keeps the whole list from being built.
std::vector<mcp::Tool> descriptors() {
    std::vector<mcp::Tool> out;
    for (const auto& row : toolRows()) out.push_back(row.descriptor());
    return out;
}

}  // namespace ToolTable_cpp
}  // namespace

// Ids and counts share "integer", although their readers treat values differently: the schema
// cannot tell a client which of the two an argument is.
std::string_view ToolArgument::schemaType() const {
    switch (kind) {
        case Kind::text:
            return "string";
        case Kind::id:
        case Kind::count:
            return "integer";
        case Kind::flag:
            return "boolean";
    }
    // Reached only by a value outside the enumeration. The switch has no default case, so a
    // compiler can warn when a new Kind is not handled.
    return "string";
}

// Works on a copy, so the stored description keeps its marks and each call gives the same text. A
// description without marks is returned unchanged, and numbers it does not mention are not
// checked.
std::string ToolArgument::publishedDescription() const {
    std::string out = description;
    if (out.find("{default}") != std::string::npos) {
        // A mistake in the table, not in a call, hence a logic_error naming the argument.
        if (defaultValue.is_null()) throw std::logic_error("the argument " + name + " has no default to state");
        ToolTable_cpp::fillIn(out, "{default}", json::write(defaultValue));
    }
    if (out.find("{max}") != std::string::npos) {
        // Tests whether a maximum is present, not its value, so a maximum of 0 would still be
        // stated.
        if (!maximum) throw std::logic_error("the argument " + name + " has no maximum to state");
        ToolTable_cpp::fillIn(out, "{max}", std::to_string(*maximum));
    }
    return out;
}

// The pointer leads into this row's own arguments: it holds while the row lives and its list is
// unchanged. An undeclared name gives null, which the caller must check.
const ToolArgument* ToolRow::argument(std::string_view wanted) const {
    for (const auto& a : arguments) {
        if (a.name == wanted) return &a;
    }
    return nullptr;
}

// Turns the row into a tool with a JSON Schema for its input. The days argument of list_inbox, for
// example, becomes type "integer", default 3 and a description ending in "Default 3.".
mcp::Tool ToolRow::descriptor() const {
    mcp::Tool t;
    t.name = name;
    t.title = title;
    t.description = description;
    mcp::Value properties = mcp::Value::object();
    mcp::Value required = mcp::Value::array();
    for (const auto& a : arguments) {
        mcp::Value property = {{"type", a.schemaType()}};
        // Compared with null and not read as true or false, so a default of 0 or false would still
        // be published.
        if (!a.defaultValue.is_null()) property["default"] = a.defaultValue;
        // An argument without a description gets no description key, rather than an empty one.
        if (auto text = a.publishedDescription(); !text.empty()) property["description"] = std::move(text);
        properties[a.name] = std::move(property);
        if (a.required) required.push_back(a.name);
    }
    // A tool without arguments still gets an empty properties object, as digest does.
    t.inputSchema = {{"type", "object"}, {"properties", std::move(properties)}};
    // Left out when nothing is required, since older JSON Schema drafts do not allow an empty
    // required list.
    if (!required.empty()) t.inputSchema["required"] = std::move(required);
    mcp::ToolAnnotations annotations;
    annotations.title = title;
    // The hints are copied as optionals, so one the row leaves absent stays absent here instead of
    // turning into false.
    annotations.destructiveHint = hints.destructive;
    annotations.idempotentHint = hints.idempotent;
    annotations.openWorldHint = hints.openWorld;
    annotations.readOnlyHint = hints.readOnly;
    t.annotations = std::move(annotations);
    return t;
}

const std::vector<ToolRow>& toolRows() {
    // Built by the first caller; the language makes other threads wait for that. The list never
    // changes afterwards, so references and pointers to its rows stay valid between calls.
    static const std::vector<ToolRow> rows = ToolTable_cpp::build(platform::desktop());
    return rows;
}

// Builds a fresh list on every call, apart from the shared one. Pointers into it end with the
// returned vector.
std::vector<ToolRow> toolRows(platform::Desktop desktop) { return ToolTable_cpp::build(desktop); }

// The match is exact and case-sensitive, and the pointer leads into the shared rows, so it may be
// kept.
const ToolRow* findTool(std::string_view name) {
    for (const auto& row : toolRows()) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

const std::vector<mcp::Tool>& toolTable() {
    // If building throws, the static stays uninitialized and the next call tries again.
    static const std::vector<mcp::Tool> table = ToolTable_cpp::descriptors();
    return table;
}

}  // namespace corvane::server
