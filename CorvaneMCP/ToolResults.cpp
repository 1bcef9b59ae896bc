/*
 * Reads typed values out of a call's JSON arguments and turns mail data into the text of an
 * answer. The argument readers share one lookup and differ in how they treat a bad value: some
 * fall back or saturate, some give an empty optional, and one throws. Mail records become rows,
 * with sender-chosen texts bounded on the way, and rows become JSON, either through a tree and
 * jsonText or, for the inbox, written directly as an already quoted string. Errors end as a single
 * sentence in a failed result.
 */
#include "ToolResults.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "Text.hpp"

namespace corvane::server {

namespace {
namespace ToolResults_cpp {

// Null covers absent arguments, arguments that are not an object, and a missing key. A key set to
// JSON null still gives a pointer, so each reader decides about it. The pointer refers into args
// and lasts only as long as they do.
const mcp::Value* argument(const Arguments& args, const std::string& key) {
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
}

}  // namespace ToolResults_cpp
}  // namespace

int64_t intArgument(const Arguments& args, const std::string& key, int64_t defaultValue) {
    const auto* v = ToolResults_cpp::argument(args, key);
    if (!v) return defaultValue;
    // Must come before is_number_integer, which is also true for unsigned numbers: get<int64_t>
    // would then turn a value above the signed maximum into a negative one.
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                              : static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (!std::isfinite(d)) return defaultValue;
        // The limit is 2^63, which a double holds exactly while the int64_t maximum does not.
        // Casting a double at or above it would be undefined behaviour.
        if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
        if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(d);  // truncates toward zero
    }
    return defaultValue;
}

std::optional<int64_t> int64Argument(const Arguments& args, const std::string& key) {
    const auto* v = ToolResults_cpp::argument(args, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<uint64_t>();
        // An id is not saturated as a count is: a clamped id would name a different message.
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    // Floating-point numbers end here too, so 5.0 is not accepted as an id.
    if (!v->is_string()) return std::nullopt;
    const auto& s = v->get_ref<const std::string&>();
    size_t i = 0;
    bool negative = false;
    // At most one sign is taken, and a sign alone or an empty string gives none. Spaces are
    // refused by the digit check.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return std::nullopt;
    // Accumulate negatively so that the smallest value fits.
    int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        int digit = s[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. With value at
        // -922337203685477580, a next digit of 8 gives the limit -922337203685477580 and passes,
        // ending exactly at the minimum; a 9 gives the limit -922337203685477579 and is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // 9223372036854775808 without a minus sign lands here: it has no positive int64_t, and
        // negating the minimum would overflow.
        if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<std::string> stringArgument(const Arguments& args, const std::string& key) {
    const auto* v = ToolResults_cpp::argument(args, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> boolArgument(const Arguments& args, const std::string& key) {
    const auto* v = ToolResults_cpp::argument(args, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) throw mcp::MCPError::invalidParams(key + " must be true or false");
    return v->get<bool>();
}

// The upper bound is applied last and wins: 0 with upper 50 gives 1, 80 gives 50, but 5 with upper
// 0 gives 0.
int64_t clampCount(int64_t value, int64_t upper) { return std::min(std::max<int64_t>(value, 1), upper); }

void boundTexts(Mailbox::Message& message) {
    message.from = boundedText(std::move(message.from));
    if (message.fromAddress) message.fromAddress = boundedText(std::move(*message.fromAddress));
    message.to = boundedRecipients(std::move(message.to));
    message.subject = boundedText(std::move(message.subject));
}

mcp::Value AccountRow::toJson() const { return {{"address", address}, {"name", name}, {"sendAs", sendAs}}; }

AccountRow AccountRow::make(const MailAccount& account) {
    return {account.primaryAddress(), account.name, account.addresses};
}

// inboxQuotedText writes these same keys by hand, so a key added, renamed or dropped here must be
// changed there as well.
mcp::Value InboxRow::toJson() const {
    return {{"id", id},     {"account", account}, {"from", from},      {"subject", subject}, {"date", json::date(date)},
            {"read", read}, {"flagged", flagged}, {"snippet", snippet}};
}

// Values are escaped twice because the result is a JSON string that holds JSON text: a quotation
// mark inside a subject becomes a backslash and a mark in the inner text, and then three
// backslashes and a mark in the output.
std::string inboxQuotedText(const std::vector<InboxRow>& rows) {
    // The list's text as a JSON string: the fixed parts escaped once, the
    // values quoted and escaped once more.
    auto fixed = [](std::string_view part) {
        std::string written;
        json::appendEscaped(written, part);
        return written;
    };
    // The keys in sorted order, as the writer sorts them.
    static const std::string begin = fixed("[\n"), end = fixed("]"), none = fixed("[]"),
                             account = fixed("  {\n    \"account\": "), date = fixed(",\n    \"date\": "),
                             flagged = fixed(",\n    \"flagged\": "), from = fixed(",\n    \"from\": "),
                             id = fixed(",\n    \"id\": "), read = fixed(",\n    \"read\": "),
                             snippet = fixed(",\n    \"snippet\": "), subject = fixed(",\n    \"subject\": "),
                             next = fixed("\n  },\n"), last = fixed("\n  }\n"), mark = fixed("\"");
    std::string out = "\"";
    // The pretty-printed form of an empty array has no line break, so it cannot be made from begin
    // and end.
    if (rows.empty()) {
        out += none;
        out += '"';
        return out;
    }
    // Only a size estimate to save reallocations; longer rows simply make the string grow.
    out.reserve(rows.size() * 560);
    out += begin;
    for (size_t i = 0; i < rows.size(); ++i) {
        const InboxRow& row = rows[i];
        out += account;
        json::appendQuotedNested(out, row.account);
        out += date;
        out += mark;
        out += text::iso8601(row.date);  // digits, dashes and colons only
        out += mark;
        out += flagged;
        out += row.flagged ? "true" : "false";
        out += from;
        json::appendQuotedNested(out, row.from);
        out += id;
        out += std::to_string(row.id);
        out += read;
        out += row.read ? "true" : "false";
        out += snippet;
        json::appendQuotedNested(out, row.snippet);
        out += subject;
        json::appendQuotedNested(out, row.subject);
        // The comma belongs between rows only, so the last row closes without one.
        out += i + 1 < rows.size() ? next : last;
    }
    out += end;
    out += '"';
    return out;
}

namespace {
namespace ToolResults_cpp {

InboxRow inboxRow(std::string accountAddress, IndexedMessage&& m) {
    InboxRow row;
    row.id = m.id;
    row.account = std::move(accountAddress);
    // sender() is asked before the subject and snippet are moved out, while the message is still
    // whole.
    row.from = boundedText(m.sender());
    row.subject = boundedText(std::move(m.subject));
    row.date = m.dateReceived;
    row.read = m.read;
    row.flagged = m.flagged;
    row.snippet = text::prefixCharacters(std::move(m.snippet), 200);
    return row;
}

}  // namespace ToolResults_cpp
}  // namespace

InboxRow InboxRow::make(const MailAccount& account, const IndexedMessage& m) {
    // The caller's message is const, so a copy is made for inboxRow to move from.
    return ToolResults_cpp::inboxRow(account.primaryAddress(), IndexedMessage(m));
}

std::vector<InboxRow> inboxRows(std::vector<Mailbox::InboxEntry> entries) {
    std::vector<InboxRow> rows;
    rows.reserve(entries.size());
    const MailAccount* account = nullptr;
    std::string address;
    for (auto& entry : entries) {
        // Compares with the previous entry's account only: the order A, A, B finds two addresses,
        // and A, B, A finds three, with the same rows either way. The pointer stays valid because
        // entries is not resized and only the message is moved out of an entry.
        if (!account || entry.account.id != account->id) {
            account = &entry.account;
            address = account->primaryAddress();
        }
        rows.push_back(ToolResults_cpp::inboxRow(address, std::move(entry.message)));
    }
    return rows;
}

mcp::Value UnsubscribeRow::toJson() const {
    mcp::Value v = {{"type", type}, {"sentence", sentence}};
    // Absent fields are left out of the object, not written as null.
    if (address) v["address"] = *address;
    if (subject) v["subject"] = *subject;
    if (url) v["url"] = *url;
    return v;
}

// Only describes the way to opt out; nothing is sent or opened here. The url stays empty for
// mailto, the address and subject for https, and all three for none.
UnsubscribeRow unsubscribeRow(const UnsubscribeTarget& target) {
    UnsubscribeRow row;
    switch (target.kind) {
        case UnsubscribeTarget::Kind::mailto:
            row.type = "mailto";
            row.address = target.address;
            row.subject = target.subject;
            row.sentence = "This opts out by sending an email to " + target.address +
                           ". Call request_send to do it; the person must approve it like any other send.";
            break;
        case UnsubscribeTarget::Kind::https:
            row.type = "https";
            row.url = target.url;
            row.sentence = "This opts out by visiting " + target.url +
                           ". The person must open that link themselves; do not fetch it.";
            break;
        case UnsubscribeTarget::Kind::none:
            row.type = "none";
            row.sentence = "This message has no List-Unsubscribe header. There is no automatic opt-out to offer.";
            break;
    }
    return row;
}

std::string jsonText(const mcp::Value& value) {
    auto text = json::writeChecked(value, /*pretty=*/true);
    return text ? *text : "{}";
}

mcp::CallToolResult ok(std::string text) { return mcp::CallToolResult::ok(std::move(text)); }

// The dynamic type chooses the sentence, so callers must catch by reference: a sliced copy would
// lose its own. A std::system_error, for example, is none of our errors and is reported by its
// type name, without its message.
mcp::CallToolResult fail(const std::exception& error) {
    // Our own errors (the mail index's, the scripting's, the mailbox's and the
    // protocol's) carry their sentence; a record that could not be read is
    // not something the person can act on.
    if (dynamic_cast<const Error*>(&error) && !dynamic_cast<const json::DecodeError*>(&error))
        return mcp::CallToolResult::failure(corvane::describe(error));
    return mcp::CallToolResult::failure(unexpectedFailure(typeName(error)));
}

// The text in what goes into the sentence as it is, so callers here pass a type name or a fixed
// word, not the error's own message.
std::string unexpectedFailure(const std::string& what, platform::Desktop desktop) {
    return "Corvane could not complete the request (" + what + "). " +
           (desktop == platform::Desktop::mac ? "Open the menu bar app to check its setup."
                                              : "Open the Corvane app in the tray to check its setup.");
}

}  // namespace corvane::server
