#pragma once
// The pieces of a tool call's answer: the argument readers, the rows that exist
// only in tool output, the JSON text of a result and the one sentence of a failure.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "BoundedText.hpp"
#include "Digest.hpp"
#include "MCPServer.hpp"
#include "MailIndex.hpp"
#include "MailScripting.hpp"
#include "Mailbox.hpp"
#include "Platform/SystemServices.hpp"
#include "Unsubscribe.hpp"

namespace corvane::server {

using Arguments = std::optional<mcp::Value>;

// A whole number: integers as they are, doubles truncated toward zero (and
// saturated), anything else the default.
int64_t intArgument(const Arguments& args, const std::string& key, int64_t defaultValue);
// A message id: an integer, or a string holding a strictly written decimal integer.
std::optional<int64_t> int64Argument(const Arguments& args, const std::string& key);
// Only a JSON string, the empty one included.
std::optional<std::string> stringArgument(const Arguments& args, const std::string& key);
// A JSON boolean gives its value, nothing gives none. A value of any other kind,
// null and the text "false" included, is refused (mcp::MCPError, invalid
// params: "<key> must be true or false"): read as either value it would do
// one thing while the answer let the caller believe the other.
std::optional<bool> boolArgument(const Arguments& args, const std::string& key);
// min(max(value, 1), upper).
int64_t clampCount(int64_t value, int64_t upper);

// One message cannot flood an answer: each text a sender chose (subject,
// sender, attachment name, each recipient) is bounded as BoundedText.hpp says,
// and so is the list of recipients.
using corvane::boundTexts;
// The same texts of a whole message; its body and identifiers stay whole.
void boundTexts(Mailbox::Message& message);

struct AccountRow {
    std::string address;
    std::string name;
    std::vector<std::string> sendAs;
    mcp::Value toJson() const;
    static AccountRow make(const MailAccount& account);
};

struct InboxRow {
    int64_t id = 0;
    std::string account;
    std::string from;
    std::string subject;
    Timestamp date{};
    bool read = false;
    bool flagged = false;
    std::string snippet;  // the first 200 characters
    mcp::Value toJson() const;
    static InboxRow make(const MailAccount& account, const IndexedMessage& message);
};

// The rows of an inbox list, made from the list itself (its texts are moved,
// and each account's address is found once).
std::vector<InboxRow> inboxRows(std::vector<Mailbox::InboxEntry> entries);

// Exactly jsonText of the rows' toJson array, written straight from the rows
// as a JSON string, quotation marks included: what the tools/call answer
// carries (mcp::CallToolResult::okQuoted). The inbox is the list assistants
// read most; building the JSON tree, or the text and then its quoted form,
// costs more than the writing itself.
std::string inboxQuotedText(const std::vector<InboxRow>& rows);

struct UnsubscribeRow {
    std::string type;
    std::optional<std::string> address;
    std::optional<std::string> subject;
    std::optional<std::string> url;
    std::string sentence;
    mcp::Value toJson() const;
};

UnsubscribeRow unsubscribeRow(const UnsubscribeTarget& target);

// Pretty-printed with sorted keys and "/" unescaped; "{}" if it cannot be written.
std::string jsonText(const mcp::Value& value);

mcp::CallToolResult ok(std::string text);
// One sentence for any error: our own families' descriptions, the protocol's
// errors with their titles, and a fixed sentence naming the type for the rest.
mcp::CallToolResult fail(const std::exception& error);
// "Corvane could not complete the request (system_error). Open the menu bar app
// to check its setup.": the app is in the menu bar on a Mac, in the tray
// elsewhere.
std::string unexpectedFailure(const std::string& what, platform::Desktop desktop = platform::desktop());

}  // namespace corvane::server
