#include "ToolHandlers.hpp"

#include <functional>
#include <map>

#include "Digest.hpp"
#include "HelperUsage.hpp"
#include "Mailbox.hpp"
#include "Text.hpp"
#include "ToolResults.hpp"

namespace corvane::server {

namespace {

// The token is cancelled when the client withdraws the call.
using Handler = std::function<mcp::CallToolResult(Mailbox&, const Arguments&, CancelToken*)>;

mcp::CallToolResult missing(const char* message) { return fail(mcp::MCPError::invalidParams(message)); }

// The account and message id most tools need; none when either is missing.
struct MessageRef {
    std::string account;
    int64_t id;
};
std::optional<MessageRef> messageRef(const Arguments& a) {
    auto account = stringArgument(a, "account");
    auto id = int64Argument(a, "id");
    if (!account || !id) return std::nullopt;
    return MessageRef{*account, *id};
}

// The four texts of a message to write; none when any is missing.
struct Outgoing {
    std::string account, to, subject, body;
};
std::optional<Outgoing> outgoing(const Arguments& a) {
    auto account = stringArgument(a, "account");
    auto to = stringArgument(a, "to");
    auto subject = stringArgument(a, "subject");
    auto body = stringArgument(a, "body");
    if (!account || !to || !subject || !body) return std::nullopt;
    return Outgoing{*account, *to, *subject, *body};
}

constexpr const char* needsMessage = "account and id are required";
constexpr const char* needsOutgoing = "account, to, subject and body are required";

// The rows' JSON, each with the texts a sender chose bounded.
template <class T>
mcp::Value listJson(std::vector<T> rows) {
    mcp::Value out = mcp::Value::array();
    for (auto& row : rows) {
        boundTexts(row);
        out.push_back(row.toJson());
    }
    return out;
}

template <class T>
T bounded(T record) {
    boundTexts(record);
    return record;
}

const std::map<std::string, Handler>& handlers() {
    static const std::map<std::string, Handler> table{
        {"list_accounts",
         [](Mailbox& m, const Arguments&, CancelToken*) {
             mcp::Value rows = mcp::Value::array();
             for (const auto& account : m.accounts(false)) rows.push_back(AccountRow::make(account).toJson());
             return ok(jsonText(rows));
         }},
        {"list_inbox",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto limit = clampCount(intArgument(a, "limit", 30), 200);
             auto days = clampCount(intArgument(a, "days", 3), 90);
             // The list is written once, straight into the form the answer carries.
             return mcp::CallToolResult::okQuoted(
                 inboxQuotedText(inboxRows(m.inbox(stringArgument(a, "account"), days, limit))));
         }},
        {"read_message",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto ref = messageRef(a);
             if (!ref) return missing(needsMessage);
             return ok(jsonText(bounded(m.message(ref->account, ref->id)).toJson()));
         }},
        {"mark_read",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto ref = messageRef(a);
             if (!ref) return missing(needsMessage);
             m.markRead(ref->account, ref->id, boolArgument(a, "read"));
             return ok("done");
         }},
        {"flag_message",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto ref = messageRef(a);
             if (!ref) return missing(needsMessage);
             m.flag(ref->account, ref->id, boolArgument(a, "flagged"));
             return ok("done");
         }},
        {"move_message",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto ref = messageRef(a);
             auto mailbox = stringArgument(a, "mailbox");
             // A name of white space alone names no mailbox; Mail would make
             // one without a name and move the message into it.
             if (!ref || !mailbox || text::trimWhiteSpace(*mailbox).empty())
                 return missing("account, id and mailbox are required");
             m.move(ref->account, ref->id, *mailbox);
             return ok("moved to " + *mailbox);
         }},
        {"save_draft",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto mail = outgoing(a);
             if (!mail) return missing(needsOutgoing);
             m.saveDraft(mail->account, mail->to, mail->subject, mail->body);
             return ok("saved to Drafts in Mail");
         }},
        {"request_send",
         [](Mailbox& m, const Arguments& a, CancelToken* cancel) {
             auto mail = outgoing(a);
             if (!mail) return missing(needsOutgoing);
             return ok(Approval::rawValue(m.requestSend(mail->account, mail->to, mail->subject, mail->body, cancel)));
         }},
        {"waiting_on_them",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto days = clampCount(intArgument(a, "days", 90), 500);
             auto minAge = std::max<int64_t>(intArgument(a, "min_age", 3), 0);
             auto limit = clampCount(intArgument(a, "limit", 50), 500);
             return ok(jsonText(listJson(m.waitingOnThem(days, minAge, limit))));
         }},
        {"waiting_on_you",
         [](Mailbox& m, const Arguments& a, CancelToken* cancel) {
             auto days = clampCount(intArgument(a, "days", 30), 500);
             auto limit = clampCount(intArgument(a, "limit", 50), 500);
             return ok(jsonText(listJson(m.waitingOnYou(days, limit, cancel))));
         }},
        {"list_bulk_senders",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto days = clampCount(intArgument(a, "days", 90), 500);
             auto limit = clampCount(intArgument(a, "limit", 200), 500);
             return ok(jsonText(listJson(m.bulkSenders(days, limit))));
         }},
        {"unsubscribe_target",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto ref = messageRef(a);
             if (!ref) return missing(needsMessage);
             return ok(jsonText(unsubscribeRow(m.unsubscribeTarget(ref->account, ref->id)).toJson()));
         }},
        {"find_attachments",
         [](Mailbox& m, const Arguments& a, CancelToken*) {
             auto days = clampCount(intArgument(a, "days", 365), 500);
             auto limit = clampCount(intArgument(a, "limit", 100), 500);
             return ok(jsonText(
                 listJson(m.findAttachments(stringArgument(a, "query"), stringArgument(a, "sender"), days, limit))));
         }},
        {"digest",
         [](Mailbox& m, const Arguments&, CancelToken* cancel) {
             return ok(jsonText(bounded(m.digest(cancel)).toJson()));
         }},
    };
    return table;
}

}  // namespace

bool waitsOnPerson(const std::string& tool) { return tool == "request_send"; }

mcp::CallToolResult handleToolCall(Mailbox& mailbox, const mcp::CallToolRequest& request) {
    HelperUsage::recordUse(std::chrono::system_clock::now());
    const auto& table = handlers();
    auto it = table.find(request.name);
    if (it == table.end()) return fail(mcp::MCPError::methodNotFound("Unknown tool " + request.name));
    // No arguments and an empty map are the same.
    try {
        return it->second(mailbox, request.arguments, request.cancel.get());
    } catch (const std::exception& e) {
        return fail(e);
    } catch (...) {
        return mcp::CallToolResult::failure(
            "Corvane could not complete the request (unknown). Open the menu bar app to check its setup.");
    }
}

}  // namespace corvane::server
