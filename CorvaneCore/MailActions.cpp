#include "MailActions.hpp"

#include <openssl/rand.h>

#include <random>

#include "Text.hpp"

namespace corvane {

namespace {

struct ActionWords {
    std::string_view raw;
    std::string_view verb;
};

constexpr std::array<ActionWords, 7> words{{
    {"mark_read", "mark read"},
    {"mark_unread", "mark unread"},
    {"flag", "flag"},
    {"unflag", "unflag"},
    {"archive", "archive"},
    {"junk", "move to Junk"},
    {"trash", "move to Trash"},
}};

std::string noun(int64_t count) { return count == 1 ? "email" : "emails"; }

}  // namespace

const std::array<MailAction, 7>& MailAction::allCases() {
    static const std::array<MailAction, 7> all{markRead, markUnread, flag, unflag, archive, junk, trash};
    return all;
}

std::optional<MailAction> MailAction::fromRawValue(std::string_view raw) {
    for (MailAction a : allCases())
        if (a.rawValue() == raw) return a;
    return std::nullopt;
}

std::string_view MailAction::rawValue() const { return words[value_].raw; }
std::string_view MailAction::verb() const { return words[value_].verb; }

std::string MailAction::buttonTitle(int64_t count) const {
    const std::string n = std::to_string(count) + " " + noun(count);
    switch (value_) {
        case markRead: return "Mark " + n + " read";
        case markUnread: return "Mark " + n + " unread";
        case flag: return "Flag " + n;
        case unflag: return "Unflag " + n;
        case archive: return "Archive " + n;
        case junk: return "Move " + n + " to Junk";
        case trash: return "Move " + n + " to Trash";
    }
    return {};
}

std::string MailAction::confirmPrompt(int64_t count) const {
    return std::string("Here ") + (count == 1 ? "is" : "are") + " " + std::to_string(count) + " " + noun(count) +
           " to " + std::string(verb()) + ". Confirm on screen.";
}

std::string MailAction::doneLine(int64_t count) const {
    std::string_view head, tail;
    switch (value_) {
        case markRead: head = "Marked", tail = " read."; break;
        case markUnread: head = "Marked", tail = " unread."; break;
        case flag: head = "Flagged", tail = "."; break;
        case unflag: head = "Unflagged", tail = "."; break;
        case archive: head = "Archived", tail = "."; break;
        case junk: head = "Moved", tail = " to Junk."; break;
        case trash: head = "Moved", tail = " to Trash."; break;
    }
    std::string line(head);
    if (count != 1) line.append(" ").append(std::to_string(count));
    return line.append(tail);
}

MailAction MailAction::fromJson(const json::Json& value) {
    auto action = fromRawValue(json::asString(value, "action"));
    if (!action) throw json::DecodeError("action: not a known action");
    return *action;
}

std::string ActionPlan::Refusal::description() const {
    switch (case_) {
        case Case::unknownAction: {
            std::vector<std::string> names;
            for (MailAction a : MailAction::allCases()) names.emplace_back(a.rawValue());
            return "Unknown action " + action_ + ". Use one of: " + text::join(names, ", ") + ".";
        }
        case Case::tooMany:
            return "That is " + std::to_string(count_) + " messages; one confirmation covers at most " +
                   std::to_string(ActionPlan::cap) + ". Ask for fewer.";
        case Case::notListed: {
            std::vector<std::string> numbers;
            for (int64_t id : ids_) numbers.push_back(std::to_string(id));
            return "Ids " + text::join(numbers, ", ") +
                   " were not shown in this conversation. List or read messages first, then act only on ids from "
                   "that list.";
        }
        case Case::noMessages: return "No message ids were given.";
    }
    return {};
}

ActionPlan ActionPlan::make(std::string_view action, const std::vector<int64_t>& ids,
                            const std::unordered_set<int64_t>& seen) {
    auto mailAction = MailAction::fromRawValue(text::lowercased(action));
    if (!mailAction) throw Refusal::unknownAction(std::string(action));

    std::vector<int64_t> distinct;
    std::unordered_set<int64_t> taken;
    for (int64_t id : ids)
        if (taken.insert(id).second) distinct.push_back(id);

    if (distinct.empty()) throw Refusal::noMessages();
    if (distinct.size() > cap) throw Refusal::tooMany(static_cast<int64_t>(distinct.size()));

    std::vector<int64_t> unseen;
    for (int64_t id : distinct)
        if (!seen.contains(id)) unseen.push_back(id);
    if (!unseen.empty()) throw Refusal::notListed(std::move(unseen));

    return ActionPlan(*mailAction, std::move(distinct));
}

std::string UndoRecord::undoneLine() const {
    if (entries.size() == 1) return "Undone.";
    return "Undid " + std::to_string(entries.size()) + ".";
}

namespace {

// A version 4 UUID from the system's cryptographic generator.
std::string randomUUID() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace

ActionConfirmation::ActionConfirmation(MailAction action, std::vector<ActionTarget> targets)
    : id(randomUUID()), action(action), targets(std::move(targets)) {}

}  // namespace corvane
