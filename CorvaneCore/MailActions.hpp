#pragma once
// The actions a person or an assistant may apply to listed messages: their
// names and sentences, the check that turns a request into a plan, the
// confirmation shown before a bulk or destructive action, the records that let
// the last action be undone for a minute, and the seam that carries actions out.
//
// Everything here is a plain value; nothing reads a clock (times are passed in).

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Error.hpp"
#include "Json.hpp"
#include "Timestamp.hpp"

namespace corvane {

class MailAction {
public:
    enum Value : unsigned char { markRead, markUnread, flag, unflag, archive, junk, trash };

    constexpr MailAction(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // The seven actions in their fixed order.
    static const std::array<MailAction, 7>& allCases();
    // Exactly one of the seven raw values, case-sensitive; none for any other text.
    static std::optional<MailAction> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;
    // The verb phrase: "mark read", "move to Junk", ...
    std::string_view verb() const;
    // Junk and trash ask the person even for one message.
    bool alwaysConfirms() const { return value_ == junk || value_ == trash; }
    bool isMove() const { return value_ == archive || value_ == junk || value_ == trash; }

    // The confirm button: "Mark 3 emails read", "Move 1 email to Trash".
    std::string buttonTitle(int64_t count) const;
    // The spoken request: "Here are 3 emails to archive. Confirm on screen."
    std::string confirmPrompt(int64_t count) const;
    // The line after an action: "Archived 3.", and for one message "Archived.".
    std::string doneLine(int64_t count) const;

    json::Json toJson() const;
    // Throws json::DecodeError for anything but one of the raw values.
    static MailAction fromJson(const json::Json& value);

private:
    Value value_;
};

// A checked request: the action and the distinct ids, each one seen by the
// requester. Only make builds one.
class ActionPlan {
public:
    // The most messages one plan (and one confirmation) may cover.
    static constexpr size_t cap = 200;

    // Why a request was not planned; the sentence tells the requester how to
    // correct it. A refusal changes nothing.
    class Refusal : public Error {
    public:
        enum class Case { unknownAction, tooMany, notListed, noMessages };

        static Refusal unknownAction(std::string action) {
            return Refusal(Case::unknownAction, std::move(action), 0, {});
        }
        static Refusal tooMany(int64_t count) { return Refusal(Case::tooMany, {}, count, {}); }
        static Refusal notListed(std::vector<int64_t> ids) { return Refusal(Case::notListed, {}, 0, std::move(ids)); }
        static Refusal noMessages() { return Refusal(Case::noMessages, {}, 0, {}); }

        Case refusalCase() const { return case_; }
        // The action name as requested (unknownAction).
        const std::string& action() const { return action_; }
        // The number of distinct ids (tooMany).
        int64_t count() const { return count_; }
        // The ids not seen, in request order (notListed).
        const std::vector<int64_t>& ids() const { return ids_; }

        std::string description() const override;
        bool operator==(const Refusal& other) const {
            return case_ == other.case_ && action_ == other.action_ && count_ == other.count_ && ids_ == other.ids_;
        }

    private:
        Refusal(Case c, std::string action, int64_t count, std::vector<int64_t> ids)
            : case_(c), action_(std::move(action)), count_(count), ids_(std::move(ids)) {}
        Case case_;
        std::string action_;
        int64_t count_;
        std::vector<int64_t> ids_;
    };

    // Checks, in this order: the action name (any letter case), repeats removed,
    // at least one id, at most cap ids, every id seen. Throws Refusal.
    static ActionPlan make(std::string_view action, const std::vector<int64_t>& ids,
                           const std::unordered_set<int64_t>& seen);

    MailAction action() const { return action_; }
    const std::vector<int64_t>& ids() const { return ids_; }
    // More than one message, or an action that always asks.
    bool needsConfirmation() const { return ids_.size() > 1 || action_.alwaysConfirms(); }

    bool operator==(const ActionPlan&) const = default;

private:
    ActionPlan(MailAction action, std::vector<int64_t> ids) : action_(action), ids_(std::move(ids)) {}
    MailAction action_;
    std::vector<int64_t> ids_;
};

// One message an action will touch, with its state before the action.
struct ActionTarget {
    int64_t id = 0;
    std::string account;                         // the address of the account that holds the message
    std::string accountID;                       // Mail.app's id of that account
    std::optional<std::string> messageIDHeader;  // finds the message again after a move
    std::string from;                            // the sender as shown to the person
    std::string subject;
    Timestamp date{};
    bool read = false;
    bool flagged = false;

    bool operator==(const ActionTarget&) const = default;
};

// How to undo one applied action.
struct UndoEntry {
    ActionTarget target;  // its state before the action
    MailAction action;
    std::optional<std::string> movedTo;  // the mailbox it was moved into; none when nothing moved

    bool operator==(const UndoEntry&) const = default;
};

// The last action, undoable for one minute after it was done.
struct UndoRecord {
    static constexpr std::chrono::seconds window{60};

    MailAction action;
    std::vector<UndoEntry> entries;  // one per message that was changed
    std::chrono::system_clock::time_point at;

    std::chrono::system_clock::time_point expiresAt() const { return at + window; }
    // Some entry to undo, and now strictly before expiresAt.
    bool isLive(std::chrono::system_clock::time_point now) const { return !entries.empty() && now < expiresAt(); }
    // "Undone." for one entry, else "Undid 3.".
    std::string undoneLine() const;

    bool operator==(const UndoRecord&) const = default;
};

// What the person is asked to confirm. Every confirmation has its own random id,
// so two made from the same action and targets differ.
struct ActionConfirmation {
    std::string id;  // a random (version 4) UUID in upper-case text
    MailAction action;
    std::vector<ActionTarget> targets;

    ActionConfirmation(MailAction action, std::vector<ActionTarget> targets);

    std::string buttonTitle() const { return action.buttonTitle(static_cast<int64_t>(targets.size())); }
    std::string spokenPrompt() const { return action.confirmPrompt(static_cast<int64_t>(targets.size())); }

    bool operator==(const ActionConfirmation&) const = default;
};

// Carries actions out. Calls may block on Mail.app and may come from several
// threads at once; each may throw the implementation's errors.
class MailActing {
public:
    virtual ~MailActing() = default;
    // The target of each id that can be acted on now, in the order of ids; ids
    // that cannot be found are left out.
    virtual std::vector<ActionTarget> actionTargets(const std::vector<int64_t>& ids) = 0;
    // Performs one action on one message and returns how to undo it.
    virtual UndoEntry apply(MailAction action, const ActionTarget& target) = 0;
    // Undoes one applied action.
    virtual void revert(const UndoEntry& entry) = 0;
};

}  // namespace corvane
