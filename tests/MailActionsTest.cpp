/*
 * Checks the mail action vocabulary, its sentences, the planning of an action on message ids, the
 * undo window and the confirmation shown before acting. Planning goes through ActionPlan::make,
 * which returns a plan or throws a Refusal; the plan() helper turns both outcomes into one value,
 * so a table row can expect either. The range() and target() helpers supply ids and messages, and
 * times are fixed values rather than readings of a clock. The tests share no mutable state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numeric>
#include <variant>

#include "MailActions.hpp"
#include "Text.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using Refusal = ActionPlan::Refusal;

namespace corvane {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ActionPlan; elsewhere a failed comparison would not use it. A plan to flag ids 9 and 5 prints as
// "flag [9 5 ]".
void PrintTo(const ActionPlan& p, std::ostream* os) {
    *os << p.action().rawValue() << " [";
    for (int64_t id : p.ids()) *os << id << " ";
    *os << "]";
}
void PrintTo(const ActionPlan::Refusal& r, std::ostream* os) { *os << r.description(); }
}  // namespace corvane

namespace {
namespace MailActionsTest_cpp {

// Plans, or gives the refusal it was refused with.
std::variant<ActionPlan, Refusal> plan(std::string_view action, const std::vector<int64_t>& ids,
                                       const std::unordered_set<int64_t>& seen) {
    // Only a Refusal becomes a value here. Any other exception passes through and fails the
    // calling test instead of being taken for a refusal.
    try {
        return ActionPlan::make(action, ids, seen);
    } catch (const Refusal& r) {
        // Returned by value, as the caught object may be gone once the handler ends.
        return r;
    }
}

// The second argument is a count, not an end: range(1000, 201) gives 1000 to 1200. It must not be
// negative, since the cast to size_t would make it enormous.
std::vector<int64_t> range(int64_t first, int64_t count) {
    std::vector<int64_t> ids(static_cast<size_t>(count));
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

// Only the id and the message id made from it vary, so target(1) carries "<m1@x>" and two calls
// with the same id give the same values.
ActionTarget target(int64_t id) {
    return ActionTarget{id,
                        "ann@example.com",
                        "ACC-1",
                        "<m" + std::to_string(id) + "@x>",
                        "Ann",
                        "Hello",
                        Timestamp{1'800'000'000s},
                        false,
                        true};
}

TEST(MailAction, VocabularyInItsFixedOrder) {
    struct Row {
        MailAction action;
        const char* raw;
        const char* verb;
        bool alwaysConfirms;
        bool isMove;
    } rows[] = {
        {MailAction::markRead, "mark_read", "mark read", false, false},
        {MailAction::markUnread, "mark_unread", "mark unread", false, false},
        {MailAction::flag, "flag", "flag", false, false},
        {MailAction::unflag, "unflag", "unflag", false, false},
        {MailAction::archive, "archive", "archive", false, true},
        {MailAction::junk, "junk", "move to Junk", true, true},
        {MailAction::trash, "trash", "move to Trash", true, true},
    };
    // An assertion that stops the test, because the loop indexes allCases() by row and would read
    // past its end if it were shorter than the table.
    ASSERT_EQ(MailAction::allCases().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.raw);
        // Compares by position, so reordering the cases fails here even when each case keeps its
        // own properties.
        EXPECT_EQ(MailAction::allCases()[i], r.action);
        EXPECT_EQ(r.action.rawValue(), r.raw);
        EXPECT_EQ(r.action.verb(), r.verb);
        EXPECT_EQ(r.action.alwaysConfirms(), r.alwaysConfirms);
        EXPECT_EQ(r.action.isMove(), r.isMove);
        // The lookup gives an optional; an empty one compares unequal to the action, so a missing
        // name is reported as a failure without being dereferenced.
        EXPECT_EQ(MailAction::fromRawValue(r.raw), r.action);
        EXPECT_EQ(MailAction::fromJson(r.action.toJson()), r.action);
    }
    // The raw values are taken exactly: no other case, no blanks.
    for (const char* other : {"Mark_Read", "TRASH", " flag", "flag ", "mark read", "delete", ""})
        EXPECT_EQ(MailAction::fromRawValue(other), std::nullopt) << other;
    // Decoding is as strict about letter case as the raw lookup, but reports a bad name by
    // throwing. A value of the wrong type, such as 3, raises the same error.
    EXPECT_THROW(MailAction::fromJson(json::Json("Trash")), json::DecodeError);
    EXPECT_THROW(MailAction::fromJson(json::Json(3)), json::DecodeError);
}

TEST(MailAction, SentencesForOneAndForMany) {
    struct Row {
        MailAction action;
        int64_t count;
        const char* button;
        const char* prompt;
        const char* done;
    } rows[] = {
        {MailAction::markRead, 1, "Mark 1 email read", "Here is 1 email to mark read. Confirm on screen.",
         "Marked read."},
        {MailAction::markRead, 3, "Mark 3 emails read", "Here are 3 emails to mark read. Confirm on screen.",
         "Marked 3 read."},
        {MailAction::markUnread, 2, "Mark 2 emails unread", "Here are 2 emails to mark unread. Confirm on screen.",
         "Marked 2 unread."},
        {MailAction::markUnread, 1, "Mark 1 email unread", "Here is 1 email to mark unread. Confirm on screen.",
         "Marked unread."},
        {MailAction::flag, 1, "Flag 1 email", "Here is 1 email to flag. Confirm on screen.", "Flagged."},
        {MailAction::flag, 12, "Flag 12 emails", "Here are 12 emails to flag. Confirm on screen.", "Flagged 12."},
        {MailAction::unflag, 1, "Unflag 1 email", "Here is 1 email to unflag. Confirm on screen.", "Unflagged."},
        {MailAction::unflag, 4, "Unflag 4 emails", "Here are 4 emails to unflag. Confirm on screen.", "Unflagged 4."},
        {MailAction::archive, 1, "Archive 1 email", "Here is 1 email to archive. Confirm on screen.", "Archived."},
        {MailAction::archive, 200, "Archive 200 emails", "Here are 200 emails to archive. Confirm on screen.",
         "Archived 200."},
        {MailAction::junk, 1, "Move 1 email to Junk", "Here is 1 email to move to Junk. Confirm on screen.",
         "Moved to Junk."},
        {MailAction::junk, 3, "Move 3 emails to Junk", "Here are 3 emails to move to Junk. Confirm on screen.",
         "Moved 3 to Junk."},
        {MailAction::trash, 1, "Move 1 email to Trash", "Here is 1 email to move to Trash. Confirm on screen.",
         "Moved to Trash."},
        {MailAction::trash, 2, "Move 2 emails to Trash", "Here are 2 emails to move to Trash. Confirm on screen.",
         "Moved 2 to Trash."},
        // Zero is plural like every count but one.
        {MailAction::trash, 0, "Move 0 emails to Trash", "Here are 0 emails to move to Trash. Confirm on screen.",
         "Moved 0 to Trash."},
    };
    // A count of one drops the number from the done line, "Marked read." against "Marked 3 read.",
    // while the button and the prompt keep it.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.action.rawValue()) + " " + std::to_string(r.count));
        EXPECT_EQ(r.action.buttonTitle(r.count), r.button);
        EXPECT_EQ(r.action.confirmPrompt(r.count), r.prompt);
        EXPECT_EQ(r.action.doneLine(r.count), r.done);
    }
}

TEST(ActionPlan, PlansOrRefusesInTheFixedOrderOfChecks) {
    const std::unordered_set<int64_t> seen{5, 7, 9};
    // Holds 250 ids, more than the cap of 200, so that the row using it is decided by the cap and
    // not by an unseen id.
    const auto manySeen = [] {
        auto ids = range(1, 250);
        return std::unordered_set<int64_t>(ids.begin(), ids.end());
    }();
    auto with200Repeated = range(1, 200);
    // Appends fifty copies of 17, an id already in the range: 250 entries but still 200 distinct
    // ones, exactly the cap, which is allowed.
    with200Repeated.insert(with200Repeated.end(), 50, 17);

    struct Row {
        const char* name;
        std::string action;
        std::vector<int64_t> ids;
        std::unordered_set<int64_t> seen;
        // Expected plans come from make() too, given ids already in their final form. A throw
        // while the table is built ends the test before any row is checked.
        std::variant<ActionPlan, Refusal> expected;
    } rows[] = {
        {"any letter case", "ArChIvE", {7}, seen, ActionPlan::make("archive", {7}, seen)},
        {"repeats removed, first order kept", "flag", {9, 5, 9, 7, 5}, seen, ActionPlan::make("flag", {9, 5, 7}, seen)},
        {"name echoed unchanged", " Trash", {5}, seen, Refusal::unknownAction(" Trash")},
        {"unknown name wins over no ids", "Delete", {}, seen, Refusal::unknownAction("Delete")},
        {"no ids", "junk", {}, seen, Refusal::noMessages()},
        {"too many wins over not listed", "trash", range(1000, 201), seen, Refusal::tooMany(201)},
        {"repeats do not count towards the cap", "trash", with200Repeated, manySeen,
         ActionPlan::make("trash", range(1, 200), manySeen)},
        {"unseen ids once each, in request order", "flag", {11, 5, 3, 11, 7}, seen, Refusal::notListed({11, 3})},
        {"no requester has seen anything", "flag", {1}, {}, Refusal::notListed({1})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Variants holding different alternatives are unequal, so a plan never matches an expected
        // refusal. With ids 1000 to 1200 the row fails both the cap and the seen check, and must
        // give tooMany(201).
        EXPECT_EQ(plan(r.action, r.ids, r.seen), r.expected);
    }

    // The table compares plans with plans, so the accessors are checked here against literal
    // values: 5, 5, 7 becomes 5, 7.
    auto p = ActionPlan::make("MARK_UNREAD", {5, 5, 7}, seen);
    EXPECT_EQ(p.action(), MailAction::markUnread);
    EXPECT_EQ(p.ids(), (std::vector<int64_t>{5, 7}));
    EXPECT_EQ(ActionPlan::make("flag", {7, 5}, seen), ActionPlan::make("flag", {7, 5}, seen));
    // The order of ids is part of a plan's equality, which the table relies on to prove that first
    // order is kept.
    EXPECT_NE(ActionPlan::make("flag", {7, 5}, seen), ActionPlan::make("flag", {5, 7}, seen));
}

TEST(ActionPlan, NeedsConfirmationForManyMessagesOrADestructiveAction) {
    const std::unordered_set<int64_t> seen{1, 2};
    for (MailAction a : MailAction::allCases()) {
        SCOPED_TRACE(std::string(a.rawValue()));
        // The repeated id collapses to one message, so a need to confirm can come only from the
        // action itself. Archive is a move, yet a single message does not ask.
        auto one = ActionPlan::make(a.rawValue(), {1, 1}, seen);
        EXPECT_EQ(one.needsConfirmation(), a == MailAction::junk || a == MailAction::trash);
        // Two distinct ids are enough to require confirmation, whatever the action.
        EXPECT_TRUE(ActionPlan::make(a.rawValue(), {1, 2}, seen).needsConfirmation());
    }
}

TEST(ActionPlan, RefusalSentences) {
    struct Row {
        Refusal refusal;
        const char* sentence;
    } rows[] = {
        {Refusal::unknownAction("Delete"),
         "Unknown action Delete. Use one of: mark_read, mark_unread, flag, unflag, archive, junk, trash."},
        {Refusal::unknownAction(""),
         "Unknown action . Use one of: mark_read, mark_unread, flag, unflag, archive, junk, trash."},
        {Refusal::tooMany(201), "That is 201 messages; one confirmation covers at most 200. Ask for fewer."},
        {Refusal::notListed({42}),
         "Ids 42 were not shown in this conversation. List or read messages first, then act only on ids from that list."},
        {Refusal::notListed({11, -3, 9000000000}),
         "Ids 11, -3, 9000000000 were not shown in this conversation. List or read messages first, then act only on "
         "ids from that list."},
        {Refusal::noMessages(), "No message ids were given."},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.refusal.description(), r.sentence);
        // The boundary shows the same sentence for a refusal caught as any exception.
        EXPECT_EQ(describe(r.refusal), r.sentence);
    }
    // Without these two, a comparison that looked only at the kind of refusal would let the
    // planning table pass with wrong ids or counts.
    EXPECT_NE(Refusal::notListed({1, 2}), Refusal::notListed({2, 1}));
    EXPECT_NE(Refusal::tooMany(201), Refusal::tooMany(202));
}

TEST(UndoRecord, LiveForOneMinuteAndOnlyWithEntries) {
    const auto t = std::chrono::system_clock::time_point(1'800'000'000s);
    UndoRecord none{MailAction::archive, {}, t};
    EXPECT_FALSE(none.isLive(t));
    // Even an hour before the record's own time it is not live, so having no entries decides the
    // matter regardless of the moment.
    EXPECT_FALSE(none.isLive(t - 1h));

    UndoRecord one{MailAction::archive, {UndoEntry{target(1), MailAction::archive, "Archive"}}, t};
    EXPECT_EQ(one.expiresAt(), t + 60s);
    EXPECT_TRUE(one.isLive(t));
    EXPECT_TRUE(one.isLive(t + 59900ms));
    // The window is open at its end: one nanosecond before sixty seconds the record is live, at
    // exactly sixty it is not.
    EXPECT_TRUE(one.isLive(t + 60s - 1ns));
    EXPECT_FALSE(one.isLive(t + 60s));
    EXPECT_FALSE(one.isLive(t + 61s));
    EXPECT_EQ(one.undoneLine(), "Undone.");

    UndoRecord three{
        MailAction::flag,
        {UndoEntry{target(1), MailAction::flag, std::nullopt}, UndoEntry{target(2), MailAction::flag, std::nullopt},
         UndoEntry{target(3), MailAction::flag, std::nullopt}},
        t};
    EXPECT_EQ(three.undoneLine(), "Undid 3.");
    // Zero takes the numbered form; one entry alone gives the plain "Undone."
    EXPECT_EQ(none.undoneLine(), "Undid 0.");
}

TEST(ActionConfirmation, EachHasItsOwnRandomIdentity) {
    std::vector<ActionTarget> targets{target(1), target(2), target(3)};
    ActionConfirmation a(MailAction::junk, targets);
    ActionConfirmation b(MailAction::junk, targets);
    // Both are built from the same action and targets, so the difference has to come from the id.
    EXPECT_NE(a, b);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.targets, b.targets);
    auto copy = a;
    // A copy keeps the id and so stays the same confirmation; a new id is drawn on construction,
    // not on copying.
    EXPECT_EQ(copy, a);

    // Version 4 text form: 8-4-4-4-12 upper-case hex digits.
    text::Regex uuid("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    // The pattern is anchored at both ends, so a search that finds it has matched the whole id.
    EXPECT_TRUE(uuid.find(a.id)) << a.id;

    // The count in the sentences is the number of targets, three here and one below, which also
    // selects singular or plural.
    EXPECT_EQ(a.buttonTitle(), "Move 3 emails to Junk");
    EXPECT_EQ(a.spokenPrompt(), "Here are 3 emails to move to Junk. Confirm on screen.");
    ActionConfirmation single(MailAction::markRead, {target(9)});
    EXPECT_EQ(single.buttonTitle(), "Mark 1 email read");
    EXPECT_EQ(single.spokenPrompt(), "Here is 1 email to mark read. Confirm on screen.");
}

}  // namespace MailActionsTest_cpp
}  // namespace
