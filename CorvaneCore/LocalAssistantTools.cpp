// The twelve tools of the on-device assistant: lenient argument readers, the
// clamps that keep results small, and the ids each tool makes actionable.

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "LocalAssistant.hpp"
#include "Text.hpp"

namespace corvane {

namespace {
namespace LocalAssistantTools_cpp {

// A message id: a whole number, or a text holding one. A number with a
// fraction names no message: rounded, it would name a neighbour the model may
// also have been shown, and that message would be read or changed instead.
std::optional<int64_t> messageID(const JSONValue& value) {
    // Not every number is refused: 12.0 goes on to intValue, 12.5 stops here. NaN stops here too,
    // since it is unequal to itself.
    if (const double* n = value.ifNumber(); n && *n != std::trunc(*n)) return std::nullopt;
    return value.intValue();
}

// Reads one call's arguments without trusting their shape. A missing key and a value of the wrong
// kind both come back as nullopt, so each tool decides whether that means a default or a failure.
// It keeps only a reference, so the call must outlive it.
class Arguments {
public:
    explicit Arguments(const JSONValue& arguments) : arguments_(arguments) {}

    std::optional<std::string> text(std::string_view key) const {
        const JSONValue* value = arguments_[key];
        return value ? value->stringValue() : std::nullopt;
    }
    std::optional<int64_t> integer(std::string_view key) const {
        const JSONValue* value = arguments_[key];
        return value ? value->intValue() : std::nullopt;
    }
    // For ids use this and not integer, which lacks the check for fractions.
    std::optional<int64_t> id(std::string_view key) const {
        const JSONValue* value = arguments_[key];
        return value ? messageID(*value) : std::nullopt;
    }
    std::optional<JSONValue::Array> list(std::string_view key) const {
        const JSONValue* value = arguments_[key];
        return value ? value->arrayValue() : std::nullopt;
    }
    // A required text: present and not empty.
    std::string need(std::string_view key) const {
        auto value = text(key);
        // Absent, of the wrong kind and empty all end in the same notFound, thrown before the tool
        // has asked Mail for anything.
        if (!value || value->empty()) throw Mailbox::Failure::notFound();
        return *value;
    }
    // The days argument, or the default, within 1...max.
    int64_t days(int64_t fallback, int64_t max) const {
        // With a fallback of 3 and a max of 30, a missing value gives 3, 0 or -5 gives 1, and 400
        // gives 30.
        return std::clamp<int64_t>(integer("days").value_or(fallback), 1, max);
    }

private:
    const JSONValue& arguments_;
};

// One inbox row as the model reads it.
json::Json row(const Mailbox::InboxEntry& entry) {
    const IndexedMessage& m = entry.message;
    json::Json out = json::Json::object();
    out["id"] = m.id;
    // The same primary address the account argument of read_message can be given, so a row holds
    // both values needed to read its message.
    out["account"] = entry.account.primaryAddress();
    out["from"] = m.sender();
    out["subject"] = m.subject;
    out["date"] = json::date(m.dateReceived);
    out["read"] = m.read;
    out["snippet"] = text::prefixCharacters(m.snippet, LocalAssistant::snippetLimit);
    return out;
}

template <class Records>
json::Json list(const Records& records) {
    json::Json out = json::Json::array();
    for (const auto& record : records) out.push_back(record.toJson());
    return out;
}

}  // namespace LocalAssistantTools_cpp
}  // namespace

std::string LocalAssistant::execute(const Ollama::ToolCall& call, CancelToken* cancel) {
    // The number is copied under the lock, which is released before the tool runs: addSeen and act
    // take the same mutex again.
    uint64_t conversation;
    {
        MutexLock lock(mutex_);
        conversation = conversation_;
    }
    try {
        return execute(call, conversation, cancel);
    } catch (const Superseded&) {
        // Superseded is private and not a std::exception, so it is turned into an error that
        // outside callers can catch.
        throw std::runtime_error("the conversation was reset");
    }
}

void LocalAssistant::addSeen(uint64_t conversation, const std::vector<int64_t>& ids) {
    MutexLock lock(mutex_);
    // Checked under the same lock as the insert, so a reset cannot fall between them and leave ids
    // of the old conversation in the new one.
    checkCurrent(conversation);
    seenIDs_.insert(ids.begin(), ids.end());
}

std::string LocalAssistant::execute(const Ollama::ToolCall& call, uint64_t conversation, CancelToken* cancel) {
    const std::string& name = call.function.name;
    const LocalAssistantTools_cpp::Arguments args(call.function.arguments);

    if (name == "list_accounts") {
        // Starts as an array, so no accounts gives [] and not null.
        json::Json out = json::Json::array();
        for (const auto& account : mail_.accounts(false))
            out.push_back({{"address", account.primaryAddress()}, {"name", account.name}});
        return json(out);
    }
    if (name == "list_inbox") {
        const int64_t limit = std::clamp<int64_t>(args.integer("limit").value_or(20), 1, 50);
        const auto account = args.text("account");
        const int64_t days = args.days(3, 30);
        const auto entries = mail_.inbox(account, days, limit);
        json::Json rows = json::Json::array();
        std::vector<int64_t> ids;
        for (const auto& entry : entries) {
            rows.push_back(LocalAssistantTools_cpp::row(entry));
            ids.push_back(entry.message.id);
        }
        // Comes after the inbox was read and before the rows are returned. If the conversation was
        // reset meanwhile, this throws and the rows are dropped.
        addSeen(conversation, ids);
        return json(rows);
    }
    if (name == "read_message") {
        const auto id = args.id("id");
        if (!id) throw Mailbox::Failure::notFound();
        const std::string account = args.need("account");
        Mailbox::Message message = mail_.message(account, *id);
        // Only a message that was really read becomes actionable: an id
        // suggested by some mail's text must not pass through a failed read.
        addSeen(conversation, {*id});
        // A body of exactly 6000 characters stays whole; one of 7500 is cut to 6000 and marked.
        // The mark is only ever set here, so one that came with the message is kept.
        if (text::characterCount(message.body) > bodyLimit) {
            message.body = text::prefixCharacters(message.body, bodyLimit);
            message.truncated = true;
        }
        return json(message.toJson());
    }
    if (name == "waiting_on_you") {
        const auto items = mail_.waitingOnYou(args.days(30, 365), 30, cancel);
        std::vector<int64_t> ids;
        for (const auto& item : items) ids.push_back(item.messageID);
        addSeen(conversation, ids);
        return json(LocalAssistantTools_cpp::list(items));
    }
    if (name == "waiting_on_them") {
        // Messages the person sent: their ids never become actionable.
        return json(LocalAssistantTools_cpp::list(mail_.waitingOnThem(args.days(90, 365), 3, 30)));
    }
    // No ids are recorded here, so the digest by itself makes no message actionable.
    if (name == "digest") return json(mail_.digest(cancel));
    if (name == "find_attachments") {
        const auto query = args.text("query");
        const auto sender = args.text("sender");
        // Covers 365 days unless asked otherwise, 730 at most, and up to 40 hits. As with the
        // digest, nothing is added to the seen ids.
        return json(LocalAssistantTools_cpp::list(mail_.findAttachments(query, sender, args.days(365, 730), 40)));
    }
    if (name == "save_draft" || name == "request_send") {
        std::string account = args.need("account");
        std::string to = args.need("to");
        std::string subject = args.need("subject");
        std::string body = args.need("body");
        // Looked up before anything is saved or shown, so an unknown account throws first. The
        // message then carries the account's primary address, not the text the model wrote.
        const MailAccount sender = mail_.account(account);
        const OutgoingMail mail(sender.primaryAddress(), std::move(to), std::move(subject), std::move(body));
        if (name == "save_draft") {
            mail_.saveDraft(mail);
            return "saved to Drafts in Mail";
        }
        // The person's decision goes back as ordinary text, so a message that was not sent is a
        // result and not an error.
        return Approval::rawValue(mail_.requestSend(mail, cancel));
    }
    if (name == "act_on_message") {
        const auto id = args.id("id");
        if (!id) throw ActionPlan::Refusal::noMessages();
        // A missing action is passed on as empty text, leaving act to judge it.
        return act(args.text("action").value_or(""), {*id}, true, conversation);
    }
    if (name == "act_on_messages") {
        std::vector<int64_t> ids;
        // Elements that hold no id are skipped without failing the call: 12, 12.5 and 14 leave 12
        // and 14. A missing list leaves ids empty, and act is still called.
        for (const auto& element : args.list("ids").value_or(JSONValue::Array{}))
            if (auto id = LocalAssistantTools_cpp::messageID(element)) ids.push_back(*id);
        return act(args.text("action").value_or(""), ids, false, conversation);
    }
    if (name == "undo_last_action") {
        // Must run before the lock is taken, because undoLast locks mutex_ itself.
        std::string line = undoLast(conversation);
        MutexLock lock(mutex_);
        // Checked again because a reset may come between the undo and this lock. The undo then
        // stands, but its line does not reach the new conversation.
        checkCurrent(conversation);
        pendingLine_ = line;
        return line;
    }
    // An unknown name gives a text result and throws nothing.
    return "Unknown tool " + name;
}

}  // namespace corvane
