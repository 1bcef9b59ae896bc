/*
 * Checks the talk loop's reduce function against a table of rules written out here a second time.
 * The main test takes each state with both values of talkOn and approvalOpen, sends it each kind
 * of event, builds the expected model and effects from the matching row and compares them with
 * what reduce returns. The table is checked as well: no two rows may apply to the same input, and
 * every row must apply at least once. The print functions make failures readable, and the last
 * test pins the equality that these comparisons depend on.
 */
#include "Ask/TalkLoop.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace corvane::app::TalkLoop {

namespace {
namespace TalkLoopTest_cpp {

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a state is added.
const char* name(State s) {
    switch (s) {
        case State::idle:
            return "idle";
        case State::listening:
            return "listening";
        case State::thinking:
            return "thinking";
        case State::speaking:
            return "speaking";
    }
    // Reached for a value that is none of the enumerators. Without it the function would run off
    // its end, which is undefined.
    return "?";
}

// An overload for events, used in the trace line of the table test. A new kind of event needs its
// name here as well.
const char* name(Event::Kind k) {
    switch (k) {
        case Event::Kind::silenceDetected:
            return "silenceDetected";
        case Event::Kind::talkOn:
            return "talkOn";
        case Event::Kind::talkOff:
            return "talkOff";
        case Event::Kind::globeTapped:
            return "globeTapped";
        case Event::Kind::answerReady:
            return "answerReady";
        case Event::Kind::answerSkipped:
            return "answerSkipped";
        case Event::Kind::readingFinished:
            return "readingFinished";
        case Event::Kind::bargeIn:
            return "bargeIn";
        case Event::Kind::approvalOpened:
            return "approvalOpened";
        case Event::Kind::approvalClosed:
            return "approvalClosed";
    }
    return "?";
}

}  // namespace TalkLoopTest_cpp
}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// Model and not in the unnamed one. Otherwise a failed comparison would not use it.
void PrintTo(const Model& m, std::ostream* os) {
    *os << "{" << TalkLoopTest_cpp::name(m.state) << ", talkOn " << m.talkOn << ", approvalOpen " << m.approvalOpen
        << "}";
}

// Text is printed for submit alone, in line with equality, which ignores text on the other kinds.
// A stray text would otherwise show up as a difference that the comparison does not see.
void PrintTo(const Effect& e, std::ostream* os) {
    switch (e.kind) {
        case Effect::Kind::submit:
            *os << "submit(\"" << e.text << "\")";
            return;
        case Effect::Kind::startListening:
            *os << "startListening";
            return;
        case Effect::Kind::stopListening:
            *os << "stopListening";
            return;
        case Effect::Kind::startReading:
            *os << "startReading";
            return;
        case Effect::Kind::stopReading:
            *os << "stopReading";
            return;
    }
}

namespace {
namespace TalkLoopTest_cpp {

// The transcripts the table is driven with: one with words (inner line break kept,
// ends trimmed), one of nothing but spaces, tabs and line breaks.
const std::string spokenWords = " \n\twhat's new\nin my inbox \r\n";
// This has to change together with spokenWords, since it is what submit must carry after the
// trimming.
const std::string spokenQuestion = "what's new\nin my inbox";
const std::string spokenNothing = " \n\t \r\n ";

// Says which transcript a row asks for. Words and blank mean exactly the two constants above, not
// any text of that sort, so an event with a third transcript would match neither.
enum class Transcript { any, words, blank };

// One row of the talk table. Conditions left empty match anything; next-model
// fields left empty keep their values.
struct Row {
    // Rows are filled by position: the event, three conditions on the model, the transcript, three
    // next values and the effects. Two neighbouring bools that trade places still compile.
    Event::Kind event;
    std::optional<State> state;
    std::optional<bool> talkOn;
    std::optional<bool> approvalOpen;
    Transcript transcript;
    std::optional<State> nextState;
    std::optional<bool> nextTalkOn;
    std::optional<bool> nextApprovalOpen;
    // Compared as a sequence, so the order counts: on a barge-in with talk on, reading must stop
    // before listening starts.
    std::vector<Effect> effects;
};

using K = Event::Kind;
using S = State;
// Serves every optional column, whatever its type. Among the conditions it means "matches
// anything", among the next values "stays as it was".
constexpr auto any = std::nullopt;

// Built on the first call and then shared, so a row keeps its index for the whole run and can be
// ticked off by it. Listening resumes after an answer only with talk on and no approval open,
// while a tap or a barge-in does not look at the approval. Turning talk off always ends in idle
// and stops just what was running, so an answer that arrives afterwards finds no row and changes
// nothing.
const std::vector<Row>& talkTable() {
    // clang-format off
    static const std::vector<Row> rows = {
        {K::talkOn, any, any, any, Transcript::any, any, true, any, {}},
        {K::talkOff, S::idle, any, any, Transcript::any, S::idle, false, any, {}},
        {K::talkOff, S::listening, any, any, Transcript::any, S::idle, false, any, {Effect::stopListening()}},
        {K::talkOff, S::thinking, any, any, Transcript::any, S::idle, false, any, {}},
        {K::talkOff, S::speaking, any, any, Transcript::any, S::idle, false, any, {Effect::stopReading()}},
        {K::globeTapped, S::idle, true, any, Transcript::any, S::listening, any, any, {Effect::startListening()}},
        {K::globeTapped, S::listening, any, any, Transcript::any, S::idle, any, any, {Effect::stopListening()}},
        {K::globeTapped, S::speaking, any, any, Transcript::any, S::idle, any, any, {Effect::stopReading()}},
        {K::silenceDetected, S::listening, any, any, Transcript::words, S::thinking, any, any,
         {Effect::stopListening(), Effect::submit(spokenQuestion)}},
        {K::silenceDetected, S::listening, any, any, Transcript::blank, S::idle, any, any, {Effect::stopListening()}},
        {K::answerReady, S::thinking, any, any, Transcript::any, S::speaking, any, any, {Effect::startReading()}},
        {K::answerSkipped, S::thinking, true, false, Transcript::any, S::listening, any, any,
         {Effect::startListening()}},
        {K::answerSkipped, S::thinking, true, true, Transcript::any, S::idle, any, any, {}},
        {K::answerSkipped, S::thinking, false, any, Transcript::any, S::idle, any, any, {}},
        {K::readingFinished, S::speaking, true, false, Transcript::any, S::listening, any, any,
         {Effect::startListening()}},
        {K::readingFinished, S::speaking, true, true, Transcript::any, S::idle, any, any, {}},
        {K::readingFinished, S::speaking, false, any, Transcript::any, S::idle, any, any, {}},
        {K::bargeIn, S::speaking, true, any, Transcript::any, S::listening, any, any,
         {Effect::stopReading(), Effect::startListening()}},
        {K::bargeIn, S::speaking, false, any, Transcript::any, S::idle, any, any, {Effect::stopReading()}},
        {K::approvalOpened, any, any, any, Transcript::any, any, any, true, {}},
        {K::approvalClosed, any, any, any, Transcript::any, any, any, false, {}},
    };
    // clang-format on
    return rows;
}

// All filled conditions must hold and empty ones are passed over. The optional is tested before it
// is read, because reading an empty one is undefined.
bool matches(const Row& row, const Model& m, const Event& e) {
    if (row.event != e.kind) return false;
    if (row.state && *row.state != m.state) return false;
    if (row.talkOn && *row.talkOn != m.talkOn) return false;
    if (row.approvalOpen && *row.approvalOpen != m.approvalOpen) return false;
    // Rows for events that carry no transcript use Transcript::any and skip both text checks.
    if (row.transcript == Transcript::words && e.transcript != spokenWords) return false;
    if (row.transcript == Transcript::blank && e.transcript != spokenNothing) return false;
    return true;
}

TEST(TalkLoop, EveryStateAndEventFollowsTheTalkTable) {
    // clang-format off
    const std::vector<Event> events = {
        Event::silenceDetected(spokenWords), Event::silenceDetected(spokenNothing),
        Event::talkOn(),          Event::talkOff(),
        Event::globeTapped(),     Event::answerReady(),
        Event::answerSkipped(),   Event::readingFinished(),
        Event::bargeIn(),         Event::approvalOpened(),
        Event::approvalClosed(),
    };
    // clang-format on
    std::set<size_t> rowsUsed;
    // Sixteen models times eleven events make 176 checks. They include models the table never
    // leads to from idle, such as listening with talk off, so reduce has to cope with those as
    // well.
    for (State state : {S::idle, S::listening, S::thinking, S::speaking}) {
        for (bool talkOn : {false, true}) {
            for (bool approvalOpen : {false, true}) {
                const Model before{state, talkOn, approvalOpen};
                for (const Event& event : events) {
                    // Names the event, its transcript and the starting model, since the same
                    // comparison fails on the same line for all 176 inputs.
                    SCOPED_TRACE(::testing::Message() << name(event.kind) << " \"" << event.transcript << "\" in "
                                                      << ::testing::PrintToString(before));
                    Model expected = before;
                    std::vector<Effect> expectedEffects;
                    int matched = 0;
                    const auto& rows = talkTable();
                    // The loop runs on after a match, because stopping at the first one would hide
                    // overlapping rows.
                    for (size_t i = 0; i < rows.size(); ++i) {
                        if (!matches(rows[i], before, event)) continue;
                        ++matched;
                        rowsUsed.insert(i);
                        // For a barge-in from speaking with talk on, the state becomes listening
                        // while talkOn and approvalOpen keep their values, since their columns are
                        // empty.
                        if (rows[i].nextState) expected.state = *rows[i].nextState;
                        if (rows[i].nextTalkOn) expected.talkOn = *rows[i].nextTalkOn;
                        if (rows[i].nextApprovalOpen) expected.approvalOpen = *rows[i].nextApprovalOpen;
                        expectedEffects = rows[i].effects;
                    }
                    // With two matches the expectation would depend on which row came last, so the
                    // test ends here before anything is compared with reduce.
                    ASSERT_LE(matched, 1) << "the test's table has overlapping rows";

                    // Pairs the table does not list come back unchanged, with no effects.
                    const auto [after, effects] = reduce(before, event);
                    // These two do not stop the test, so one run reports every input that differs.
                    EXPECT_EQ(after, expected);
                    EXPECT_EQ(effects, expectedEffects);
                }
            }
        }
    }
    // Checked after all inputs have run. It catches a row whose conditions no input meets, for
    // example one that contradicts itself or asks for an event missing from the list.
    EXPECT_EQ(rowsUsed.size(), talkTable().size()) << "a row of the test's table never applied";
}

// The table test relies on this equality: if submit ignored its text, a wrongly trimmed question
// would pass there.
TEST(TalkLoop, EventsAndEffectsCompareTheirTextOnlyWhereTheyCarryOne) {
    EXPECT_EQ(Event::silenceDetected("a"), Event::silenceDetected("a"));
    // Written as a negated == so that the equality operator itself is exercised, not a separate
    // inequality.
    EXPECT_FALSE(Event::silenceDetected("a") == Event::silenceDetected("b"));
    EXPECT_FALSE(Event::talkOn() == Event::talkOff());
    // Built field by field, because the factory function takes no text. The stray text must not
    // make it differ from a plain barge-in.
    EXPECT_EQ((Event{Event::Kind::bargeIn, "stray"}), Event::bargeIn());
    EXPECT_FALSE(Effect::submit("a") == Effect::submit("b"));
    EXPECT_EQ((Effect{Effect::Kind::stopReading, "stray"}), Effect::stopReading());
}

}  // namespace TalkLoopTest_cpp
}  // namespace
}  // namespace corvane::app::TalkLoop
