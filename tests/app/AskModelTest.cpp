// The Ask window's model: readiness, sending, the assistant's events on the
// last turn, the confirmation hand-shake, undo, downloads, dictated text, new
// conversations and the installer's phases. Most run on the manual scheduler,
// where the assistant's worker is the test's own thread; the hand-shake and
// the questions that must wait for each other run on real threads.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "AskFakes.hpp"
#include "Error.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

using Event = LocalAssistant::Event;
using Readiness = AskModel::Readiness;

namespace {
namespace AskModelTest_cpp {

// The defaults give a model that can call tools, so a case about an unusable model passes false
// for that flag. The fields are set by position and must follow the order of Ollama::Model. Tests
// tell these models apart by name alone, since byte size and last flag are the same in all of
// them.
Ollama::Model model(std::string name, bool tools = true, std::string size = "8B") {
    return {std::move(name), std::move(size), 1'000'000'000, tools, false};
}

// Builds a request over the given number of messages: 3 targets get the ids 100, 101 and 102 and
// the subjects "Message 0" to "Message 2". The tests recognise a request by the id of the
// ActionConfirmation itself, not by these target ids.
ActionConfirmation confirmation(MailAction action, int targets) {
    std::vector<ActionTarget> list;
    for (int i = 0; i < targets; ++i) {
        ActionTarget t;
        t.id = 100 + i;
        t.from = "Ann Lee";
        t.subject = "Message " + std::to_string(i);
        list.push_back(t);
    }
    return ActionConfirmation(action, list);
}

// The answer that plays these events, in order.
ScriptedAssistant::Answer playing(std::vector<Event> events) {
    // The events are captured by copy because the answer is played later, when the scheduler runs
    // the question, and the list passed in is gone by then. The loop does not look at the cancel
    // flag, so a stop does not shorten the playback.
    return [events](AskCall& call) {
        for (const auto& e : events) call.report(e);
    };
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Readiness

struct ReadinessCase {
    const char* name;
    bool running;
    bool installed;
    std::vector<Ollama::Model> models;
    // When set, listing the models fails with this text, even though the case also fills the
    // models.
    std::optional<std::string> listingError;
    // The model name already stored in the settings before the model is made; empty means that no
    // choice was stored.
    std::optional<std::string> preferred;
    Readiness expected;
    // The name of the model that should end up selected, or nothing when none of the listed ones
    // may be used.
    std::optional<std::string> selected;
    bool problem;
};

class AskModelReadiness : public ::testing::TestWithParam<ReadinessCase> {};

namespace {
namespace AskModelTest_cpp {

TEST_P(AskModelReadiness, FollowsTheServerAndItsModels) {
    const auto& c = GetParam();
    AskHarness h;
    // The services are filled before the first check runs, because that check is where readiness,
    // the model list and the selection come from.
    h.services->running = c.running;
    h.services->installed = c.installed;
    h.services->models = c.models;
    h.services->modelsError = c.listingError;
    h.services->stored.assistantModel = c.preferred;
    auto m = h.makeModel();
    // This has to be read before h.ready, which runs the first check and replaces this starting
    // state.
    EXPECT_EQ(m->readiness(), Readiness::checking);
    h.ready(*m);
    EXPECT_EQ(m->readiness(), c.expected);
    // The selection is turned into an optional name, so that "nothing selected" can be compared
    // with an empty expectation without reading through a null result.
    EXPECT_EQ(m->selected() ? std::optional<std::string>(m->selected()->name) : std::nullopt, c.selected);
    EXPECT_EQ(m->problem().has_value(), c.problem);
    if (c.listingError) {
        // The expected text goes through describe as an HTTP 500 failure carrying the case's
        // message, here "boom". Comparing with describe keeps the test free of the exact wording.
        EXPECT_EQ(*m->problem(), describe(Ollama::Failure::http(500, *c.listingError)));
        // The case offers model "a" as well, so an empty list here shows that a failed listing
        // leaves no half-filled choice behind.
        EXPECT_TRUE(m->models().empty());
    }
}

}  // namespace AskModelTest_cpp
}  // namespace

namespace {
namespace AskModelTest_cpp {

// The two server-down cases differ in the installed flag alone, which decides between notInstalled
// and notRunning. In aStoredChoiceWithoutTools the stored "b" cannot call tools, so the selection
// falls back to "a"; with "a" alone and no tools the result is noModel. The name field becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Branches, AskModelReadiness,
    ::testing::Values(
        ReadinessCase{
            "serverDownNothingInstalled", false, false, {model("a")}, {}, {}, Readiness::notInstalled, {}, false},
        ReadinessCase{"serverDownButInstalled", false, true, {model("a")}, {}, {}, Readiness::notRunning, {}, false},
        ReadinessCase{"aToolModel", true, false, {model("a")}, {}, {}, Readiness::ready, "a", false},
        ReadinessCase{"theStoredChoice", true, false, {model("a"), model("b")}, {}, "b", Readiness::ready, "b", false},
        ReadinessCase{"aStoredChoiceWithoutTools",
                      true,
                      false,
                      {model("a"), model("b", false)},
                      {},
                      "b",
                      Readiness::ready,
                      "a",
                      false},
        ReadinessCase{"noToolModel", true, false, {model("a", false)}, {}, {}, Readiness::noModel, {}, false},
        ReadinessCase{"listingFails", true, false, {model("a")}, "boom", {}, Readiness::noModel, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two checks run here, one with the server up and one with it down. What the first one learned,
// the selected model and the number of accounts, has to survive the second.
TEST(AskModel, ADownServerKeepsTheModelsAndTheAccountsAreCountedOnce) {
    AskHarness h;
    auto m = h.makeModel();
    h.ready(*m);
    ASSERT_EQ(m->readiness(), Readiness::ready);
    EXPECT_EQ(m->accountCount(), 2);
    // Nothing but the running flag changes. The installed flag keeps the harness's setting, which
    // is why the second check ends in notInstalled and not in notRunning.
    h.services->running = false;
    h.ready(*m);
    EXPECT_EQ(m->readiness(), Readiness::notInstalled);
    EXPECT_EQ(m->selected()->name, "qwen3:8b") << "a check that finds no server leaves the models alone";
    EXPECT_EQ(h.services->countings, 1);
}

// A failed count must not be remembered as an answer. The second check asks again and gets 3,
// whereas in the test above a count that succeeded is not asked for a second time.
TEST(AskModel, AccountsThatCannotBeCountedStayUnknownAndAreAskedAgain) {
    AskHarness h;
    h.services->accounts.reset();
    auto m = h.makeModel();
    h.ready(*m);
    EXPECT_FALSE(m->accountCount());
    h.services->accounts = 3;
    h.ready(*m);
    EXPECT_EQ(m->accountCount(), 3);
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Sending

struct GuardCase {
    const char* name;
    // What the person has typed. It must come back unchanged after the refused send, blanks and
    // line breaks included.
    std::string field;
    // The text handed to send directly; without one, send takes the text from the field.
    std::optional<std::string> argument;
    // Used twice: it makes the test send a question beforehand, and it is the busy state expected
    // after the refused one.
    bool busy;
    bool modelReady;
};

class AskModelSendGuard : public ::testing::TestWithParam<GuardCase> {};

namespace {
namespace AskModelTest_cpp {

TEST_P(AskModelSendGuard, RefusesAndKeepsTheField) {
    const auto& c = GetParam();
    AskHarness h;
    auto m = h.makeModel();
    if (c.modelReady) h.ready(*m);
    // The first question is only queued, because nothing runs the manual scheduler in this test.
    // The model therefore stays busy until the end of the case.
    if (c.busy) m->send("first question");
    // Counted after the first question, so its own two turns are not blamed on the refused one:
    // the count is 2 in whileBusy and 0 in the other cases.
    const size_t turns = m->turns().size();
    m->setInput(c.field);
    m->send(c.argument);
    EXPECT_EQ(m->input(), c.field);
    EXPECT_EQ(m->turns().size(), turns);
    EXPECT_EQ(m->busy(), c.busy);
}

}  // namespace AskModelTest_cpp
}  // namespace

namespace {
namespace AskModelTest_cpp {

// In blankArgument the field holds "typed" while the argument is blank. The send is refused and
// does not fall back to the field's text. In noModel no check has run, so no model is selected and
// a proper question is refused too.
INSTANTIATE_TEST_SUITE_P(Guards, AskModelSendGuard,
                         ::testing::Values(GuardCase{"blankField", " \n\t\n ", {}, false, true},
                                           GuardCase{"blankArgument", "typed", " \n ", false, true},
                                           GuardCase{"whileBusy", "next question", {}, true, true},
                                           GuardCase{"noModel", "typed", "a question", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers a question given as text, as opposed to one typed in the field, and follows it from the
// queued state to its end. A second question then shows what is set up only once.
TEST(AskModel, SendingAddsTheTwoTurnsAndClearsTheFieldAlsoForAGivenText) {
    AskHarness h;
    auto m = h.makeModel();
    h.ready(*m);
    // These words differ from the question on purpose: sending a given text discards them and does
    // not send them along.
    m->setInput("unsent words");
    m->send("  What's waiting on me?\n");
    EXPECT_EQ(m->input(), "");
    ASSERT_EQ(m->turns().size(), 2u);
    EXPECT_EQ(m->turns()[0].role(), "user");
    // The blanks and the line break around the question are trimmed before it becomes a turn; the
    // assistant is later asked the same trimmed text.
    EXPECT_EQ(m->turns()[0].text, "What's waiting on me?");
    EXPECT_EQ(m->turns()[1].role(), "assistant");
    // Busy and the streaming mark are read before the scheduler runs, since running it plays the
    // answer to its end and lowers both.
    EXPECT_TRUE(m->busy());
    EXPECT_TRUE(m->turnList()->data(m->turnList()->index(1), AskTurnList::StreamingRole).toBool());
    h.scheduler->runUntilIdle();
    EXPECT_FALSE(m->busy());
    EXPECT_FALSE(m->turnList()->data(m->turnList()->index(1), AskTurnList::StreamingRole).toBool());
    EXPECT_EQ(h.assistant->asked(), std::vector<std::string>{"What's waiting on me?"});
    EXPECT_EQ(h.assistant->wirings(), 1);
    m->send("And then?");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.assistant->wirings(), 1) << "the confirmation is wired once, with the first question";
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Events on the last turn

struct EventsCase {
    const char* name;
    std::vector<Event> events;
    // The whole text of the last turn after all events have been applied, not the text of one
    // piece.
    std::string text;
    // The activity lines of the last turn, in the order in which the events brought them.
    std::vector<std::string> activity;
};

class AskModelEvents : public ::testing::TestWithParam<EventsCase> {};

namespace {
namespace AskModelTest_cpp {

TEST_P(AskModelEvents, ChangeTheAnswer) {
    const auto& c = GetParam();
    AskHarness h;
    // The answer has to be scripted before the question runs, because the assistant takes its
    // script when it is asked.
    h.assistant->script(playing(c.events));
    auto m = h.makeModel();
    h.ready(*m);
    std::vector<Event> seen;
    // Set after the check and before the question, so that the list holds the events of this
    // question alone.
    m->onEvent = [&](const Event& e) { seen.push_back(e); };
    m->send("q");
    h.scheduler->runUntilIdle();
    // The callback must pass on all events unchanged and in order, also those that alter no turn,
    // such as a tool result without a reason.
    EXPECT_EQ(seen, c.events);
    EXPECT_EQ(m->turns().back().text, c.text);
    EXPECT_EQ(m->turns().back().activity, c.activity);
    EXPECT_EQ(m->turns().front().text, "q") << "only the last turn changes";
}

}  // namespace AskModelTest_cpp
}  // namespace

namespace {
namespace AskModelTest_cpp {

// A tool that succeeds adds no line beyond the one that announced it; a failed one adds its reason
// if it has one. A retraction counts only at the end of the text: "Hello <tool" loses "<tool" and
// becomes "Hello ", but "Hello <tool> there" stays whole. A done event with neither text nor
// activity puts the fallback sentence in the turn, while one activity line is enough to prevent
// that.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AskModelEvents,
    ::testing::Values(
        EventsCase{"textPieces", {Event::textPiece("Two "), Event::textPiece("new."), Event::done()}, "Two new.", {}},
        EventsCase{"toolLines",
                   {Event::tool("list_inbox", "Listing the inbox"), Event::toolResult("list_inbox", true, std::nullopt),
                    Event::toolResult("read_message", false, "That message is gone."), Event::textPiece("Done.")},
                   "Done.",
                   {"Listing the inbox", "That message is gone."}},
        EventsCase{"failureWithoutReason", {Event::toolResult("x", false, std::nullopt)}, "", {}},
        EventsCase{"retractAtTheEnd", {Event::textPiece("Hello <tool"), Event::retract("<tool")}, "Hello ", {}},
        EventsCase{"retractNotAtTheEnd",
                   {Event::textPiece("Hello <tool> there"), Event::retract("<tool")},
                   "Hello <tool> there",
                   {}},
        EventsCase{"nothingReturned",
                   {Event::done()},
                   "The model returned nothing. Try again, or pick a different model.",
                   {}},
        EventsCase{"toolActivityAloneIsNotNothing",
                   {Event::tool("digest", "Building the digest"), Event::done()},
                   "",
                   {"Building the digest"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AskModel, OnlyTheNewestActionOffersUndo) {
    AskHarness h;
    // All deadlines are measured from this one moment and the clock is not moved, so an offer that
    // disappears here was withdrawn by a newer action and did not run out.
    const auto now = h.clock->now();
    h.assistant->script(playing({Event::actionDone("Archived.", now + 60s), Event::done()}));
    h.assistant->script(playing({Event::actionDone("Flagged.", now + 60s), Event::done()}));
    h.assistant->script(playing({Event::actionDone("Marked 3 read.", std::nullopt), Event::done()}));
    auto m = h.makeModel();
    h.ready(*m);
    // Gives one flag per turn, true where an undo deadline is set. Questions and answers
    // alternate, so the three answers sit at indexes 1, 3 and 5.
    auto deadlines = [&] {
        std::vector<bool> out;
        for (const auto& t : m->turns()) out.push_back(t.undoUntil.has_value());
        return out;
    };
    m->send("archive it");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(m->turns()[1].actionLine, "Archived.");
    m->send("flag the other");
    h.scheduler->runUntilIdle();
    // After two questions there are four turns, and the deadline has moved from index 1 to index
    // 3.
    EXPECT_EQ(deadlines(), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(m->turns()[1].actionLine, "Archived.") << "the older line stays";
    m->send("mark those read");
    h.scheduler->runUntilIdle();
    // The third action brings no deadline of its own, yet it still ends the offer of the second
    // one. None of the six turns may offer Undo, because the newest action cannot be undone.
    EXPECT_EQ(deadlines(), std::vector<bool>(6, false));
    EXPECT_EQ(m->turns()[5].actionLine, "Marked 3 read.");
}

TEST(AskModel, AFailedQuestionSaysWhyAndNoticesAServerThatWentAway) {
    AskHarness h;
    // The script streams some text, takes the server down and then fails. The server has to be
    // down before the throw, since the model looks at it again when it handles the failure.
    h.assistant->script([&](AskCall& call) {
        call.report(Event::textPiece("Part of it"));
        h.services->running = false;
        throw Ollama::Failure::notRunning();
    });
    auto m = h.makeModel();
    h.ready(*m);
    m->send("q");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(m->problem(), describe(Ollama::Failure::notRunning()));
    // With these same harness settings a full check reports notInstalled, as an earlier test
    // shows. After a failed question the state is notRunning instead.
    EXPECT_EQ(m->readiness(), Readiness::notRunning);
    EXPECT_FALSE(m->busy());
    EXPECT_EQ(m->turns().back().text, "Part of it") << "what streamed stays";
}

TEST(AskModel, AnEventAfterANewConversationReachesTheCallbacksButNoTurn) {
    AskHarness h;
    auto m = h.makeModel();
    // The conversation is replaced from inside the running answer. That works without threads
    // because the manual scheduler plays the answer on the test's own thread. The script refers to
    // m, so m is declared first.
    h.assistant->script([&](AskCall& call) {
        call.report(Event::textPiece("a"));
        m->newConversation();
        call.report(Event::tool("list_inbox", "Listing the inbox"));
        call.report(Event::done());
    });
    h.ready(*m);
    int events = 0;
    std::vector<std::string> announced;
    m->onEvent = [&](const Event&) { ++events; };
    m->onFirstTool = [&](const std::string& q) { announced.push_back(q); };
    m->send("what is new");
    h.scheduler->runUntilIdle();
    // The text piece, the tool and the done event all count, although the last two come when there
    // are no turns left.
    EXPECT_EQ(events, 3);
    // The announcement carries the question's text even though its turn has been cleared by then,
    // so the model must keep that text apart from the turns.
    EXPECT_EQ(announced, std::vector<std::string>{"what is new"});
    EXPECT_TRUE(m->turns().empty());
    // The done event of the dropped question must neither bring a turn back nor leave the model
    // busy.
    EXPECT_FALSE(m->busy());
    EXPECT_EQ(h.assistant->resets(), 1);
}

// Both answers use two tools, A and then B. One announcement per question shows that the second
// tool is silent and that the next question starts afresh.
TEST(AskModel, TheFirstToolOfEachQuestionIsAnnounced) {
    AskHarness h;
    // One scripted answer serves one question, so two are queued for the two sends below.
    for (int i = 0; i < 2; ++i)
        h.assistant->script(playing({Event::tool("a", "A"), Event::tool("b", "B"), Event::done()}));
    auto m = h.makeModel();
    h.ready(*m);
    std::vector<std::string> announced;
    m->onFirstTool = [&](const std::string& q) { announced.push_back(q); };
    m->send("one");
    h.scheduler->runUntilIdle();
    m->send("two");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(announced, (std::vector<std::string>{"one", "two"}));
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Questions that follow a stopped one

namespace {
namespace AskModelTest_cpp {

TEST(AskModel, AQuestionSentAfterAStopWaitsForTheStoppedOneToLeaveTheAssistant) {
    AskHarness h;
    // Real threads are needed here: the first answer has to be still inside the assistant while
    // the main thread stops it and sends the next question.
    auto threads = std::make_shared<ThreadedScheduler>();
    // Holds the second answer open after its first word, so that the test can look at the model
    // while that question is certainly still running.
    Latch secondMayEnd("the test to let the second answer end");
    h.assistant->script([](AskCall& call) {
        // Nothing opens this latch, so the wait ends through the cancel flag. The events after it
        // are therefore sent by a question that has already been stopped.
        Latch never("the stop of the first question");
        never.wait(call.cancel);  // until stopped
        call.report(Event::textPiece("stale words"));
        call.report(Event::done());
    });
    h.assistant->script([&](AskCall& call) {
        call.report(Event::textPiece("fresh"));
        secondMayEnd.wait(nullptr);
        call.report(Event::done());
    });
    auto m = h.makeModel(threads);
    auto check = m->check();
    // Waits by running the main thread's work until the condition holds, because the result of the
    // check has to arrive there.
    ASSERT_TRUE(threads->runUntil("the model to be ready", [&] { return m->readiness() == Readiness::ready; }));
    int events = 0;
    m->onEvent = [&](const Event&) { ++events; };

    m->send("first");
    // The stop must hit a question that is already in the assistant. One stopped earlier is not
    // asked at all, which is a different test, and the stale events would then never be sent.
    ASSERT_TRUE(
        threads->runUntil("the first question to reach the assistant", [&] { return h.assistant->inside() == 1; }));
    m->stop();
    EXPECT_FALSE(m->busy()) << "stop lowers busy at once";
    m->send("second");
    EXPECT_TRUE(m->busy());
    // The second answer can begin only after the first has left the assistant. Seeing "fresh"
    // therefore means that the stopped question is over.
    ASSERT_TRUE(
        threads->runUntil("the second answer's first words", [&] { return m->turns().back().text == "fresh"; }));
    EXPECT_TRUE(m->busy()) << "the stopped question's end leaves the running one busy";
    // Lets the second answer send its done event, which is what lowers busy in the end.
    secondMayEnd.open();
    ASSERT_TRUE(threads->runUntil("the question's end", [&] { return !m->busy(); }));
    threads->settle();

    EXPECT_EQ(h.assistant->asked(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(h.assistant->peakInside(), 1) << "the two questions never ran in the assistant together";
    // The turns are the first question, its answer, the second question and its answer. Index 1
    // belongs to the stopped answer and index 3 to the running one, so "stale words" may appear in
    // neither.
    EXPECT_EQ(m->turns()[1].text, "") << "the stopped answer changed no turn after the newer question came";
    EXPECT_EQ(m->turns()[3].text, "fresh");
    // Two events come from the stopped answer and two from the second one. They are kept out of
    // the turns but not out of the callback.
    EXPECT_EQ(events, 4) << "every event still reached the window";
    EXPECT_FALSE(m->problem());
    // The model goes first and the threads settle after it, while the harness and the latch that
    // the scripts refer to still exist.
    m.reset();
    threads->settle();
}

// Stop while the answer streams: the question ends quietly however the
// assistant leaves it, also with the error the local model's client throws
// when its request is cancelled. What streamed stays, and the server is not
// taken for gone.
TEST(AskModel, AStoppedQuestionEndsWithoutAProblem) {
    struct Case {
        const char* name;
        // What the assistant does once it has been stopped: return normally, or leave with an
        // exception as a cancelled request does.
        std::function<void()> afterTheStop;
    };
    const Case cases[] = {
        {"the assistant returns", [] {}},
        {"the model's request ends in its cancellation",
         [] { throw Ollama::TransportError(Ollama::TransportError::Kind::cancelled, "Operation was aborted"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AskHarness h;
        auto m = h.makeModel();
        h.ready(*m);
        // The first check may ask for the server as well, so the count is taken after it. Any rise
        // from here on would come from the stopped question.
        const int probes = h.services->probes;
        h.assistant->script([&](AskCall& call) {
            call.report(Event::textPiece("Two new"));
            m->stop();  // the Stop button, on the main thread while the answer streams
            // The flag has to be up as soon as stop returns, because the assistant reads it while
            // it is still working on the answer.
            EXPECT_TRUE(call.cancel->isCancelled());
            c.afterTheStop();
        });
        m->send("What is new?");
        h.scheduler->runUntilIdle();
        EXPECT_FALSE(m->busy());
        EXPECT_EQ(m->problem(), std::nullopt);
        // A cancelled request is a transport error like a lost connection, but here it must not
        // change readiness.
        EXPECT_EQ(m->readiness(), Readiness::ready);
        EXPECT_EQ(h.services->probes, probes) << "the server was not asked whether it still runs";
        EXPECT_EQ(m->turns().back().text, "Two new");
    }
}

TEST(AskModel, AQuestionStoppedBeforeItReachedTheAssistantIsNeverAsked) {
    AskHarness h;
    auto m = h.makeModel();
    h.ready(*m);
    // The scheduler has not run yet, so this question is only waiting when stop comes. Its work
    // runs later, finds itself cancelled and leaves the assistant alone.
    m->send("first");
    m->stop();
    m->send("second");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.assistant->asked(), std::vector<std::string>{"second"});
    EXPECT_EQ(h.assistant->wirings(), 1) << "the confirmation is wired even so";
    EXPECT_FALSE(m->busy());
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The confirmation hand-shake

class AskModelConfirmation : public ::testing::Test {
protected:
    // A question whose assistant asks for a confirmation and reports the answer.
    void ask(ActionConfirmation request) {
        // The request is captured by copy because the script runs on a worker thread after this
        // function has returned. The fixture behind the this pointer lives until the worker has
        // ended.
        h.assistant->script([this, request](AskCall& call) {
            // The call to confirm holds the worker until the request is answered. The promise can
            // be set once only, so a test may call ask a single time.
            answer.set_value(call.confirm(request));
            call.report(Event::done());
        });
        m->send("clean up");
        // A failed ASSERT leaves this helper and not the test that called it. On success the
        // request is open when ask returns, which the tests rely on.
        ASSERT_TRUE(
            threads->runUntil("the confirmation request", [&] { return m->pendingConfirmation().has_value(); }));
    }
    void SetUp() override {
        m = h.makeModel(threads);
        auto task = m->check();
        ASSERT_TRUE(threads->runUntil("the model to be ready", [&] { return m->readiness() == Readiness::ready; }));
        // The callbacks are set after the check, and they write to the fixture's own fields so
        // that the tests can compare order and count.
        m->onConfirmationOpened = [this](const ActionConfirmation& c) { opened.push_back(c.id); };
        m->onConfirmationClosed = [this] { ++closed; };
    }
    void TearDown() override {
        // The model is destroyed first, which declines a request that still waits and so frees the
        // worker. Settling then lets that worker finish before the promise and the harness go
        // away. A test that has already reset the model can pass here again.
        m.reset();
        threads->settle();
    }
    bool result() {
        // A promise gives out its future once, so a test calls result at most once, or takes the
        // future itself.
        auto future = answer.get_future();
        // Keeps the main thread's work running during the wait instead of blocking in get. The
        // assistant's answer may depend on that work.
        if (!threads->runUntil("the assistant's answer to the request",
                               [&] { return future.wait_for(0s) == std::future_status::ready; }))
            return false;
        return future.get();
    }

    AskHarness h;
    std::shared_ptr<ThreadedScheduler> threads = std::make_shared<ThreadedScheduler>();
    std::unique_ptr<AskModel> m;
    // Carries the assistant's answer from the worker thread to the test.
    std::promise<bool> answer;
    // The ids of the requests in the order in which the window was told to open them.
    std::vector<std::string> opened;
    // How often the window was told to close a request; the tests check it to find a missing or a
    // doubled close.
    int closed = 0;
};

namespace {
namespace AskModelTest_cpp {

TEST_F(AskModelConfirmation, AClickAnswersOnceAndASecondAnswerChangesNothing) {
    // Kept in a variable because the id is needed again to recognise the pending request and the
    // opened one.
    const auto request = confirmation(MailAction::trash, 3);
    ask(request);
    EXPECT_EQ(m->pendingConfirmation()->id, request.id);
    EXPECT_EQ(opened, std::vector<std::string>{request.id});
    m->resolveConfirmation(true);
    EXPECT_FALSE(m->pendingConfirmation());
    EXPECT_TRUE(result());
    // The second answer says the opposite of the first, so it would show if it still had an
    // effect.
    m->resolveConfirmation(false);
    EXPECT_EQ(closed, 1) << "nothing was waiting the second time";
    ASSERT_TRUE(threads->runUntil("the question's end", [&] { return !m->busy(); }));
}

TEST_F(AskModelConfirmation, StopDeclinesAtOnce) {
    ask(confirmation(MailAction::junk, 1));
    m->stop();
    // These three are checked without running any waiting work, so stop itself has to lower busy,
    // drop the request and close it.
    EXPECT_FALSE(m->busy());
    EXPECT_FALSE(m->pendingConfirmation());
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(result());
}

TEST_F(AskModelConfirmation, ANewerRequestDeclinesTheOlderOne) {
    ask(confirmation(MailAction::archive, 2));
    // This is the function that the model wired into the assistant. Calling it directly makes a
    // second request while the first still holds its worker.
    auto confirm = h.assistant->confirmation();
    std::promise<bool> newer;
    const auto second = confirmation(MailAction::flag, 4);
    // The call blocks until it is answered, so it needs a thread of its own; on the main thread it
    // would be declined at once.
    std::thread other([&] { newer.set_value(confirm(second)); });
    ASSERT_TRUE(threads->runUntil("the newer request", [&] { return m->pendingConfirmation()->id == second.id; }));
    // The first request gets its answer before anybody clicks, since the model keeps one pending
    // request at a time.
    EXPECT_FALSE(result()) << "the older request is answered no";
    EXPECT_EQ(closed, 1);
    m->resolveConfirmation(true);
    auto newerAnswer = newer.get_future();
    // The click has already been given, so a limited wait is enough. The result is stored and not
    // asserted here, because the thread has to be joined first.
    const bool answered = corvane::testing::ready("the answer to the newer request", newerAnswer);
    if (!answered) m.reset();  // declines the request, so that the thread ends
    // Must come before the ASSERT below: a failing ASSERT returns from the test, and destroying a
    // std::thread that was not joined ends the whole program.
    other.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(newerAnswer.get());
    // The older request was closed when it was replaced and the newer one by the click, which
    // makes two closes for two opens.
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(AskModelConfirmation, TheModelsEndDeclinesAWaitingRequest) {
    ask(confirmation(MailAction::trash, 9));
    // The future is taken directly because result would run main-thread work. Here the main thread
    // only waits, so the answer has to come from the model's destruction itself.
    auto future = answer.get_future();
    m.reset();
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(future.get());
    EXPECT_EQ(closed, 0) << "the window's callbacks are gone with it";
}

TEST(AskModel, ARequestMadeOnTheMainThreadIsDeclined) {
    AskHarness h;
    // An optional keeps "declined" apart from "never asked", which a plain false could not do.
    std::optional<bool> answered;
    // On the manual scheduler the assistant runs on the main thread. Waiting there for a click
    // would block the thread that has to deliver it, so the model must answer no without waiting.
    h.assistant->script([&](AskCall& call) { answered = call.confirm(confirmation(MailAction::trash, 1)); });
    auto m = h.makeModel();
    h.ready(*m);
    m->send("trash it");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(answered, false);
    EXPECT_FALSE(m->pendingConfirmation());
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Undo

struct UndoCase {
    const char* name;
    // Either the line that a successful undo returns or an exception that the undo throws.
    ScriptedAssistant::UndoResult result;
    std::string line;
};

class AskModelUndo : public ::testing::TestWithParam<UndoCase> {};

namespace {
namespace AskModelTest_cpp {

// Whatever the undo ends in, its line takes the place of the action's line, the offer disappears
// and the callback gets the same line once.
TEST_P(AskModelUndo, PutsTheLineOnTheTurnAndSaysIt) {
    const auto& c = GetParam();
    AskHarness h;
    h.assistant->script(playing({Event::actionDone("Moved 3 to Trash.", h.clock->now() + 60s), Event::done()}));
    h.assistant->scriptUndo(c.result);
    auto m = h.makeModel();
    h.ready(*m);
    m->send("trash them");
    h.scheduler->runUntilIdle();
    std::vector<std::string> said;
    m->onUndone = [&](const std::string& line) { said.push_back(line); };
    m->undo(m->turns()[1].id());
    // Undo is queued work, but it is not a question, so it does not raise busy.
    EXPECT_FALSE(m->busy());
    h.scheduler->runUntilIdle();
    EXPECT_EQ(m->turns()[1].actionLine, c.line);
    // The offer is gone after a failed undo as well, although its deadline lies 60 seconds ahead
    // and the clock has not moved.
    EXPECT_FALSE(m->turns()[1].undoUntil);
    EXPECT_EQ(said, std::vector<std::string>{c.line});
}

}  // namespace AskModelTest_cpp
}  // namespace

namespace {
namespace AskModelTest_cpp {

// The two failures are of unrelated exception types, one from the assistant and one from Mail.
// Both have to be shown with their own description and not with a general message.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, AskModelUndo,
    ::testing::Values(UndoCase{"undone", std::string("Undid 3."), "Undid 3."},
                      UndoCase{"nothingToUndo", std::make_exception_ptr(LocalAssistant::ActionFailure::nothingToUndo()),
                               LocalAssistant::ActionFailure::nothingToUndo().description()},
                      UndoCase{"mailFailed", std::make_exception_ptr(MailScriptingError::notAuthorized()),
                               MailScriptingError::notAuthorized().description()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AskModel, UndoOfATurnThatIsGoneStillSaysTheLine) {
    AskHarness h;
    h.assistant->scriptUndo(std::string("Undone."));
    auto m = h.makeModel();
    std::vector<std::string> said;
    m->onUndone = [&](const std::string& line) { said.push_back(line); };
    // No check has run and there are no turns, so neither a ready model nor a known id is needed
    // for the undo to reach the assistant.
    m->undo("NO-SUCH-TURN");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(said, std::vector<std::string>{"Undone."});
}

TEST(AskModel, ASecondUndoClickWhileTheFirstRunsIsIgnored) {
    AskHarness h;
    h.assistant->script(playing({Event::actionDone("Archived.", h.clock->now() + 60s), Event::done()}));
    h.assistant->scriptUndo(std::string("Undone."));
    auto m = h.makeModel();
    h.ready(*m);
    m->send("archive it");
    h.scheduler->runUntilIdle();
    const std::string id = m->turns()[1].id();
    m->undo(id);
    // Comes before the scheduler has run, so the first undo is still under way and this click is
    // dropped, not queued.
    m->undo(id);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.assistant->undos, 1);
    EXPECT_EQ(m->turns()[1].actionLine, "Undone.") << "the first result stands";
    // The turn no longer offers Undo, but the model does not refuse the call: what blocks a repeat
    // is a running undo, not the missing offer.
    m->undo(id);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.assistant->undos, 2) << "once it has ended, a new click undoes again";
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The Undo offer runs out on the clock

namespace {
namespace AskModelTest_cpp {

TEST(AskTurnList, AnUndoOfferEndsAtItsDeadlineForGood) {
    auto scheduler = std::make_shared<ManualScheduler>();
    auto clock = std::make_shared<ManualClock>();
    AskTurnList list(scheduler, clock);
    list.append(LocalAssistant::Turn("user", "q"));
    list.append(LocalAssistant::Turn("assistant", "a"));
    // Moves the clock before the timers, so that a timer that falls due already sees a time at or
    // after its deadline.
    auto pass = [&](std::chrono::seconds d) {
        clock->advance(d);
        scheduler->advance(d);
    };
    // The first deadline is at 60 seconds. At 30 it is replaced by one at 90. At 75 the first
    // would have run out and the offer must still stand; at 91 it is over.
    list.setAction(1, "Archived.", clock->now() + 60s);
    pass(30s);
    EXPECT_TRUE(list.undoOffered(1));
    // A later deadline while the offer is open waits for the new moment.
    list.setAction(1, "Archived.", clock->now() + 60s);
    pass(45s);
    EXPECT_TRUE(list.undoOffered(1)) << "the first deadline's wait was cancelled";
    pass(16s);
    EXPECT_FALSE(list.undoOffered(1));
    EXPECT_EQ(list.turns()[1].actionLine, "Archived.") << "the line stays";
    // This deadline lies in the future, yet the row stays closed. The end of an offer belongs to
    // the row and is not worked out again from the newest deadline.
    list.setAction(1, "Flagged.", clock->now() + 60s);
    EXPECT_FALSE(list.undoOffered(1)) << "once run out, a row offers no Undo again";

    list.append(LocalAssistant::Turn("assistant", "b"));
    // A deadline in the past is handled in the call itself, without waiting for a timer to fire.
    list.setAction(2, "Flagged.", clock->now() - 1s);
    EXPECT_FALSE(list.undoOffered(2)) << "a deadline already past ends the offer at once";
    // Neither the replaced deadline, nor the one that ran out, nor those set on closed rows may
    // leave a timer behind.
    EXPECT_EQ(scheduler->pendingTimers(), 0u);
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Downloads

namespace {
namespace AskModelTest_cpp {

TEST(AskModel, ADownloadReportsProgressThenSelectsAndStoresTheModel) {
    AskHarness h;
    // The one installed model cannot call tools, which is why the test starts from noModel and the
    // selection can only come from the download.
    h.services->models = {model("small", false)};
    h.services->pulledModel = model("qwen3:8b");
    auto m = h.makeModel();
    h.ready(*m);
    ASSERT_EQ(m->readiness(), Readiness::noModel);
    std::vector<std::optional<AskModel::Pulling>> progress;
    // Stores the progress at each signal, because the values in between are gone by the time the
    // scheduler is idle.
    QObject::connect(m.get(), &AskModel::pullingChanged, [&] { progress.push_back(m->pulling()); });
    auto task = m->download("qwen3:8b");
    EXPECT_EQ(m->pullingName(), "qwen3:8b");
    // Before any work has run the download already shows 0 of 1, so the window has something to
    // draw and the total is not zero.
    EXPECT_EQ(m->pulling(), (AskModel::Pulling{0, 1}));
    // Asked for while the first is still waiting to run. It has to be ignored, which the count of
    // pulls shows below.
    auto second = m->download("qwen3:4b");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->pulls, 1) << "one download at a time";
    // Searched for and not compared by position, since the number of signals around it is not part
    // of what is tested.
    EXPECT_NE(std::find(progress.begin(), progress.end(), AskModel::Pulling{40, 100}), progress.end());
    EXPECT_EQ(m->selected()->name, "qwen3:8b");
    EXPECT_EQ(h.services->stored.assistantModel, "qwen3:8b");
    EXPECT_EQ(m->readiness(), Readiness::ready);
    EXPECT_FALSE(m->pulling());
    EXPECT_FALSE(m->pullingName());
}

TEST(AskModel, AFailedDownloadSaysWhyAfterTheCheckAndSelectsNothing) {
    AskHarness h;
    h.services->models = {model("small", false)};
    h.services->pullError = "pull model manifest: file does not exist";
    auto m = h.makeModel();
    h.ready(*m);
    auto task = m->download("qwen3:99b");
    h.scheduler->runUntilIdle();
    // The failure is built with status 200 because the error arrives inside a response that itself
    // succeeded. It is read once all work is done, so the check that follows the download must not
    // wipe it.
    EXPECT_EQ(m->problem(), "Download of qwen3:99b failed: " +
                                describe(Ollama::Failure::http(200, "pull model manifest: file does not exist")));
    EXPECT_FALSE(m->selected());
    // A failed download must leave the stored choice untouched, so nothing may be saved.
    EXPECT_EQ(h.services->saves, 0);
    EXPECT_FALSE(m->pullingName());
}

TEST(AskModel, ADownloadedModelThatIsNotListedIsNeitherSelectedNorStored) {
    AskHarness h;
    // Unlike the first download test, no pulled model is given to the services, so the list after
    // the download still holds "other" alone.
    h.services->models = {model("other")};
    auto m = h.makeModel();
    h.ready(*m);
    auto task = m->download("qwen3:8b");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.services->saves, 0);
    EXPECT_EQ(m->selected()->name, "other");
    // The download itself did not fail, so the missing name is not reported as a problem.
    EXPECT_FALSE(m->problem());
}

TEST(AskModel, PickingAModelStoresItAndAFailedSaveKeepsTheChoice) {
    AskHarness h;
    h.services->models = {model("a"), model("b")};
    auto m = h.makeModel();
    h.ready(*m);
    // Set after the check, so it is the save made by choose that fails.
    h.services->saveError = "disk full";
    m->choose("b");
    EXPECT_EQ(m->selected()->name, "b");
    // The stored setting stays empty while the selection has changed: the choice holds for this
    // model object even though it was not written.
    EXPECT_FALSE(h.services->stored.assistantModel);
    // A name that is not in the list is ignored and does not clear the selection.
    m->choose("gone");
    EXPECT_EQ(m->selected()->name, "b");
}

}  // namespace AskModelTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Dictated text, new conversations, the installer

struct DictatedCase {
    std::string field;
    std::string dictated;
    std::string result;
};

namespace {
namespace AskModelTest_cpp {

TEST(AskModel, DictatedTextJoinsTheField) {
    // The dictated text is trimmed and, if the field is not empty, added after one space. "Please
    // " keeps its own blank, so "Please " and " find it " give two blanks in the middle. An empty
    // field gets no leading space, and blank dictation changes nothing.
    const DictatedCase cases[] = {
        {"", "  find the invoice \n", "find the invoice"},
        {"Please ", " find it ", "Please  find it"},
        {"typed", " \n ", "typed"},
    };
    AskHarness h;
    auto m = h.makeModel();
    for (const auto& c : cases) {
        m->setInput(c.field);
        m->insertDictated(c.dictated);
        EXPECT_EQ(m->input(), c.result) << "\"" << c.field << "\" + \"" << c.dictated << "\"";
    }
}

TEST(AskModel, ANewConversationStopsClearsAndResets) {
    AskHarness h;
    // The first question has to fail so that there is a problem for the new conversation to clear.
    h.assistant->script([](AskCall&) { throw Ollama::Failure::malformed("bad line"); });
    auto m = h.makeModel();
    h.ready(*m);
    m->send("q");
    h.scheduler->runUntilIdle();
    ASSERT_TRUE(m->problem());
    // Only queued, so the new conversation meets a busy model with a question that has not reached
    // the assistant.
    m->send("q2");
    m->newConversation();
    EXPECT_FALSE(m->busy());
    EXPECT_TRUE(m->turns().empty());
    EXPECT_FALSE(m->problem());
    // The reset of the assistant is queued work too, so it is counted after the scheduler has run.
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.assistant->resets(), 1);
    EXPECT_EQ(h.assistant->asked(), std::vector<std::string>{"q"}) << "the stopped question never started";
}

TEST(AskModel, TheNewestModelMirrorsTheInstallerAndChecksWhenItRuns) {
    AskHarness h;
    // Set before the model is made: a new model takes over the phase in which it finds the
    // installer, without waiting for a report.
    h.installer->current = OllamaInstaller::Phase::verifying();
    auto first = h.makeModel();
    EXPECT_EQ(first->setupPhase(), OllamaInstaller::Phase::verifying());
    // Making a second model moves the installer's callback to it, so the reports below reach this
    // one and the first keeps its old phase.
    auto second = h.makeModel();
    h.installer->report(OllamaInstaller::Phase::downloading(40, 100));
    EXPECT_EQ(second->setupPhase(), OllamaInstaller::Phase::downloading(40, 100));
    EXPECT_EQ(first->setupPhase(), OllamaInstaller::Phase::verifying()) << "the installer has one callback";
    // The running phase makes the model that receives it start a check by itself; the test does
    // not call one.
    h.installer->report(OllamaInstaller::Phase::running());
    h.scheduler->runUntilIdle();
    EXPECT_EQ(second->readiness(), Readiness::ready);
    // No check ran for the first model, so it is still in its starting state.
    EXPECT_EQ(first->readiness(), Readiness::checking);
}

}  // namespace AskModelTest_cpp
}  // namespace
