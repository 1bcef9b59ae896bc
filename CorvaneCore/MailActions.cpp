/*
 * Turns action names into values and back, words the sentences shown before and after an action,
 * and checks a request before it becomes a plan. Names and verb phrases come from one table
 * indexed by the enum value, and parsing a name searches that same table through allCases.
 * ActionPlan::make runs its checks in sequence and throws a Refusal at the first that fails, so a
 * plan exists only when all of them passed. Nothing here touches a message.
 */
#include "MailActions.hpp"

#include <nlohmann/json.hpp>

#include "Text.hpp"

namespace corvane {

namespace {
namespace MailActions_cpp {

struct ActionWords {
    std::string_view raw;
    std::string_view verb;
};

// Indexed directly by MailAction::Value, so the rows must stay in the enum's order: trash has
// value 6 and reads the seventh row. A new action needs its row here, its place in allCases and
// its case in each switch below.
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

}  // namespace MailActions_cpp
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

std::string_view MailAction::rawValue() const { return MailActions_cpp::words[value_].raw; }
std::string_view MailAction::verb() const { return MailActions_cpp::words[value_].verb; }

std::string MailAction::buttonTitle(int64_t count) const {
    const std::string n = std::to_string(count) + " " + MailActions_cpp::noun(count);
    switch (value_) {
        case markRead:
            return "Mark " + n + " read";
        case markUnread:
            return "Mark " + n + " unread";
        case flag:
            return "Flag " + n;
        case unflag:
            return "Unflag " + n;
        case archive:
            return "Archive " + n;
        case junk:
            return "Move " + n + " to Junk";
        case trash:
            return "Move " + n + " to Trash";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

std::string MailAction::confirmPrompt(int64_t count) const {
    return std::string("Here ") + (count == 1 ? "is" : "are") + " " + std::to_string(count) + " " +
           MailActions_cpp::noun(count) + " to " + std::string(verb()) + ". Confirm on screen.";
}

std::string MailAction::doneLine(int64_t count) const {
    // Both views point at string literals, so they stay valid after the switch.
    std::string_view head, tail;
    switch (value_) {
        case markRead:
            head = "Marked", tail = " read.";
            break;
        case markUnread:
            head = "Marked", tail = " unread.";
            break;
        case flag:
            head = "Flagged", tail = ".";
            break;
        case unflag:
            head = "Unflagged", tail = ".";
            break;
        case archive:
            head = "Archived", tail = ".";
            break;
        case junk:
            head = "Moved", tail = " to Junk.";
            break;
        case trash:
            head = "Moved", tail = " to Trash.";
            break;
    }
    std::string line(head);
    // The number is left out for a single message: 3 gives "Moved 3 to Trash.", 1 gives "Moved to
    // Trash.", and 0 still gives "Moved 0 to Trash."
    if (count != 1) line.append(" ").append(std::to_string(count));
    return line.append(tail);
}

json::Json MailAction::toJson() const { return std::string(rawValue()); }

MailAction MailAction::fromJson(const json::Json& value) {
    // Matched without lowercasing, unlike in make: "Archive" is rejected here.
    auto action = fromRawValue(json::asString(value, "action"));
    if (!action) throw json::DecodeError("action: not a known action");
    return *action;
}

std::string ActionPlan::Refusal::description() const {
    switch (case_) {
        case Case::unknownAction: {
            std::vector<std::string> names;
            // Built from allCases, so the sentence lists the same names that fromRawValue accepts.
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
        case Case::noMessages:
            return "No message ids were given.";
    }
    return {};
}

ActionPlan ActionPlan::make(std::string_view action, const std::vector<int64_t>& ids,
                            const std::unordered_set<int64_t>& seen) {
    // Lowercased only for the lookup; the refusal quotes the name as the requester wrote it.
    auto mailAction = MailAction::fromRawValue(text::lowercased(action));
    if (!mailAction) throw Refusal::unknownAction(std::string(action));

    std::vector<int64_t> distinct;
    std::unordered_set<int64_t> taken;
    // insert reports whether the id was new, so the first occurrence keeps its place: 7, 3, 7
    // becomes 7, 3.
    for (int64_t id : ids)
        if (taken.insert(id).second) distinct.push_back(id);

    if (distinct.empty()) throw Refusal::noMessages();
    // Counted after repeats are gone: 300 ids naming 200 messages pass, 201 distinct ones do not.
    if (distinct.size() > cap) throw Refusal::tooMany(static_cast<int64_t>(distinct.size()));

    // Collects every unseen id instead of stopping at the first, so one refusal names them all. A
    // single unseen id refuses the whole request.
    std::vector<int64_t> unseen;
    for (int64_t id : distinct)
        if (!seen.contains(id)) unseen.push_back(id);
    if (!unseen.empty()) throw Refusal::notListed(std::move(unseen));

    return ActionPlan(*mailAction, std::move(distinct));
}

std::string UndoRecord::undoneLine() const {
    // An empty record takes the other branch and reads "Undid 0."
    if (entries.size() == 1) return "Undone.";
    return "Undid " + std::to_string(entries.size()) + ".";
}

ActionConfirmation::ActionConfirmation(MailAction action, std::vector<ActionTarget> targets)
    : id(text::randomUUID()), action(action), targets(std::move(targets)) {}

}  // namespace corvane
