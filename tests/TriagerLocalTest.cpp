// Local classification of one message: the texts given to the local model, the
// reading of its answer, the model choice, the body read from the mail store,
// the race against a deadline and the short descriptions of errors.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "HttpClient.hpp"
#include "Kestrel.hpp"
#include "KestrelStandIn.hpp"
#include "MailIndex.hpp"
#include "Ollama.hpp"
#include "OllamaStandIn.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"
#include "Triager.hpp"

using namespace corvane;
using namespace std::chrono_literals;
using corvane::testing::OllamaStandIn;
using Reply = OllamaStandIn::Reply;

namespace {
namespace TriagerLocalTest_cpp {

// The decision time handed to parseLocal. Being fixed and passed in as an argument, it lets whole
// Triage values be compared, decidedAt included, with no clock involved.
const Timestamp kNow{std::chrono::seconds(1'797'147'005)};

// A full second copy of the built-in prompt, compared character for character with what
// localPrompt returns. A change of wording there has to be repeated here, and the character count
// expected in the first test has to follow.
const std::string kFixedPrompt =
    R"(You sort email for its owner. Answer with one JSON object and nothing else: {"kind": "person" | "transactional" | "newsletter" | "junk", "needs_reply": number 0 to 1, "action_required": number 0 to 1, "urgency": number 0 to 2}. kind: person is a human writing to the owner or a thread they are in; transactional is a receipt, invoice, confirmation, reset or account notice; newsletter is marketing, a digest or a social notification; junk is unsolicited spam, phishing or a scam, not an ordinary subscribed newsletter. needs_reply: how much the owner is expected to write back. action_required: whether the owner must reply, pay, approve, sign or fix something. A stock-sale notice or receipt that only informs the owner is not an action, even if time-sensitive. urgency: 0 whenever, 1 this week, 2 today.)";

// The snippet holds digits that occur in no other field, so a later test can search a whole
// request for them. As the expected texts below show, isFromKnownContact is true and isReplyToYou
// is false.
TriageSubject subject() { return TriageSubject{"Ann <ann@example.com>", "Lunch?", "call 555 0100", true, true, false}; }

// Turns a thrown Ollama::Failure into a value that can be compared. When nothing is thrown the
// result is empty, which equals no Failure, so an EXPECT_EQ on it then fails too. Exceptions of
// other types are not caught here and end the test.
std::optional<Ollama::Failure> failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Ollama::Failure& e) {
        return e;
    }
    return std::nullopt;
}

// localPrompt compares the questions after trimming, and an empty or blank one counts as the
// built-in one. The constructor takes kind, reply, action, urgency, but the lines are written as
// kind, reply, urgency, action, so the fourth argument appears in the third line.
TEST(TriagerLocalPrompt, FixedTextAndInstructionLines) {
    const auto& d = Kestrel::Questions::defaults();
    // Checks the expected text itself, so that an accidental edit of the literal shows up here
    // apart from any change in localPrompt.
    EXPECT_EQ(text::characterCount(kFixedPrompt), 805u);
    EXPECT_EQ(Triager::localPrompt(d), kFixedPrompt);
    // Questions that clean up to the built-in ones add nothing.
    EXPECT_EQ(Triager::localPrompt(Kestrel::Questions(" " + d.kind + "\n", "", d.actionRequired, "\t")), kFixedPrompt);

    // One changed question writes all four lines, in their fixed order.
    EXPECT_EQ(Triager::localPrompt(Kestrel::Questions(d.kind, d.needsReply, d.actionRequired, "  Today or not?  ")),
              kFixedPrompt + "\nKind instruction: " + d.kind + "\nReply instruction: " + d.needsReply +
                  "\nUrgency instruction: Today or not?\nAction instruction: " + d.actionRequired);
}

TEST(TriagerLocalPrompt, MessageTextAndBodyCut) {
    EXPECT_EQ(Triager::localMessage(subject(), "Hi,\nlunch at noon?"),
              "From: Ann <ann@example.com>\nSubject: Lunch?\nReply to something I sent: false\n"
              "I have written to this sender before: true\n\nHi,\nlunch at noon?");
    // With both flags flipped the two lines exchange their values, which ties each line to its own
    // flag. The empty body shows that the blank line closing the header part is written even when
    // nothing follows it.
    auto flipped = subject();
    flipped.isReplyToYou = true;
    flipped.isFromKnownContact = false;
    EXPECT_EQ(Triager::localMessage(flipped, ""),
              "From: Ann <ann@example.com>\nSubject: Lunch?\nReply to something I sent: true\n"
              "I have written to this sender before: false\n\n");

    // 10,000 characters of two code points each: the first 6,000 go, whole.
    const std::string e = "e\xCC\x81";
    std::string body;
    // Each round adds three bytes: one for the letter and two for the combining accent. The body
    // ends up with 10,000 characters, 20,000 code points and 30,000 bytes, so the three ways of
    // counting would cut it at different places.
    for (int i = 0; i < 10000; ++i) body += e;
    auto message = Triager::localMessage(subject(), body);
    // The message for an empty body is exactly the part in front of the body, so whatever follows
    // it in the long message is the body as it was cut.
    auto head = Triager::localMessage(subject(), "");
    // Has to hold before the next line: substr throws when its start lies beyond the end of the
    // string, and the remainder means nothing if the front part differs.
    ASSERT_TRUE(text::startsWith(message, head));
    // The cut keeps 6,000 * 3 = 18,000 bytes. Counting code points would keep 9,000 bytes, and
    // counting bytes would keep 6,000.
    EXPECT_EQ(message.substr(head.size()), body.substr(0, 6000 * e.size()));
}

// The rows fix how parseLocal reads an answer. The kind ignores case but is not trimmed, and
// unknown keys are ignored. A missing or wrongly typed needs_reply becomes 0.2 and such an urgency
// 0, while action_required must be a number or a boolean. True counts as 0.8 for needs_reply and
// as 1 for the other two; false counts as 0.2 for needs_reply and 0 for the others.
TEST(TriagerParseLocal, Table) {
    struct Case {
        const char* name;
        const char* answer;
        std::optional<Triage::Kind> kind;  // none: fails
        // Expected values after defaults and clamping, with urgency before action. In the "clamped
        // up" row 1.7, 5 and 3 become 1, 2 and 1, because only urgency reaches to 2.
        double needsReply, urgency, action;
        // Read only when kind is empty. With both the kind and the action wrong, the text is "kind
        // missing", since the kind is looked at first.
        const char* failure;
    };
    using K = Triage::Kind;
    std::vector<Case> cases = {
        {"capital kind, action only", R"({"kind":"Person","action_required":1})", K::person, 0.2, 0, 1, ""},
        {"all four", R"({"kind":"junk","needs_reply":0.3,"urgency":1.25,"action_required":0.5,"x":1})", K::junk, 0.3,
         1.25, 0.5, ""},
        {"upper case", R"({"kind":"NEWSLETTER","action_required":0})", K::newsletter, 0.2, 0, 0, ""},
        {"booleans true", R"({"kind":"transactional","needs_reply":true,"urgency":true,"action_required":true})",
         K::transactional, 0.8, 1, 1, ""},
        {"booleans false", R"({"kind":"person","needs_reply":false,"urgency":false,"action_required":false})",
         K::person, 0.2, 0, 0, ""},
        {"wrong kinds take defaults", R"({"kind":"person","needs_reply":"yes","urgency":"2","action_required":0.1})",
         K::person, 0.2, 0, 0.1, ""},
        {"nulls take defaults", R"({"kind":"person","needs_reply":null,"urgency":null,"action_required":0})", K::person,
         0.2, 0, 0, ""},
        {"clamped up", R"({"kind":"person","needs_reply":1.7,"urgency":5,"action_required":3})", K::person, 1, 2, 1,
         ""},
        {"clamped down", R"({"kind":"person","needs_reply":-1,"urgency":-1,"action_required":-0.5})", K::person, 0, 0,
         0, ""},
        {"empty object", R"({})", std::nullopt, 0, 0, 0, "kind missing"},
        {"leading space", R"({"kind":" person","action_required":1})", std::nullopt, 0, 0, 0, "kind missing"},
        {"spam", R"({"kind":"spam","action_required":1})", std::nullopt, 0, 0, 0, "kind missing"},
        {"kind not text", R"({"kind":1,"action_required":1})", std::nullopt, 0, 0, 0, "kind missing"},
        {"kind checked first", R"({"kind":"spam"})", std::nullopt, 0, 0, 0, "kind missing"},
        {"no action", R"({"kind":"person","needs_reply":1})", std::nullopt, 0, 0, 0, "action_required missing"},
        {"action as text", R"({"kind":"person","action_required":"1"})", std::nullopt, 0, 0, 0,
         "action_required missing"},
        {"action null", R"({"kind":"person","action_required":null})", std::nullopt, 0, 0, 0,
         "action_required missing"},
    };
    for (const auto& c : cases) {
        auto answer = json::parse(c.answer);
        // Every answer in the table is valid JSON, so a stop here means a mistake in the table and
        // not a refusal by parseLocal. It also guards the dereference of answer below.
        ASSERT_TRUE(answer) << c.name;
        if (c.kind) {
            Triage t = Triager::parseLocal(*answer, "qwen3:8b", kNow);
            // Compares the whole verdict at once. The confidence is 0.6 in every row because a
            // local verdict gets that fixed value whatever the answer says.
            EXPECT_EQ(t,
                      Triage(*c.kind, c.needsReply, c.urgency, 0.6, Triage::Source::local, "qwen3:8b", kNow, c.action))
                << c.name;
        } else {
            auto failure = failureOf([&] { Triager::parseLocal(*answer, "qwen3:8b", kNow); });
            ASSERT_TRUE(failure) << c.name;
            EXPECT_EQ(*failure, Ollama::Failure::malformed(c.failure)) << c.name;
        }
    }
    // Numbers that are not finite (the text reader refuses 1e999, but a value
    // built in memory may hold one) fail like a missing action.
    const double inf = std::numeric_limits<double>::infinity();
    // Three keys times three values make nine answers. Infinity is not clamped to the range, and a
    // bad needs_reply or urgency does not fall back to its default as text or null would: the
    // whole answer is refused.
    for (const char* key : {"needs_reply", "urgency", "action_required"}) {
        for (double bad : {inf, -inf, std::nan("")}) {
            json::Json answer = {{"kind", "person"}, {"action_required", 1}};
            // For action_required this replaces the valid 1; for the other two it adds a third key
            // beside it. The failure names action_required in either case, even where that value
            // was good.
            answer[key] = bad;
            EXPECT_EQ(failureOf([&] { Triager::parseLocal(answer, "m", kNow); }),
                      Ollama::Failure::malformed("action_required missing"))
                << key << " " << bad;
        }
    }
}

TEST(TriagerClassifyLocally, AsksTheServerAndReadsTheAnswer) {
    OllamaStandIn server;
    Ollama::Client client(server.baseURL());
    Ollama::Model model{"qwen3:8b", "8.2B", 5'000'000'000, true, true};
    const auto& d = Kestrel::Questions::defaults();
    // One question differs from the built-in ones, so the system text must carry the four
    // instruction lines. That shows the caller's questions reach the request.
    Kestrel::Questions questions(d.kind, "Reply?", d.actionRequired, d.urgency);

    server.once("POST", "/api/chat",
                OllamaStandIn::jsonAnswer(R"({"kind":"person","needs_reply":0.9,"urgency":1,"action_required":0.7})"));
    // The exact moment of the decision is unknown here, so a reading taken before the call serves
    // as the lower bound for decidedAt.
    auto before = Clock::system()->nowSeconds();
    Triage t = Triager::classifyLocally(client, model, subject(), "Body text", questions, 5);
    EXPECT_EQ(t.kind, Triage::Kind::person);
    EXPECT_DOUBLE_EQ(t.needsReply, 0.9);
    EXPECT_DOUBLE_EQ(t.urgency, 1);
    EXPECT_DOUBLE_EQ(t.requiresAction, 0.7);
    // The answer above has no confidence field; this is the fixed value for local verdicts.
    EXPECT_DOUBLE_EQ(t.confidence, 0.6);
    EXPECT_EQ(t.source, Triage::Source::local);
    EXPECT_EQ(t.model, "qwen3:8b");
    EXPECT_GE(t.decidedAt, before);

    auto requests = server.requests("/api/chat");
    // One classification costs one chat request. The count is asserted because the lines below
    // index the first element.
    ASSERT_EQ(requests.size(), 1u);
    auto body = requests[0].json();
    EXPECT_EQ(body["model"], "qwen3:8b");
    EXPECT_EQ(body["format"], "json");
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["think"], false);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // The expected texts come from localPrompt and localMessage themselves. Their exact wording is
    // fixed by the tests above, so here it only matters that each one goes out under the right
    // role.
    EXPECT_EQ(body["messages"][0]["content"], Triager::localPrompt(questions));
    EXPECT_EQ(body["messages"][1]["role"], "user");
    EXPECT_EQ(body["messages"][1]["content"], Triager::localMessage(subject(), "Body text"));
    // Neither the snippet nor the list flag goes to the local model.
    EXPECT_FALSE(text::contains(requests[0].body, "555 0100"));

    // Failures of the server and of the answer pass through unchanged.
    server.once("POST", "/api/chat", Reply::json({{"error", "model not found"}}, 404));
    // The status and the text of the reply's "error" field both end up in the failure.
    EXPECT_EQ(failureOf([&] { Triager::classifyLocally(client, model, subject(), "", questions, 5); }),
              Ollama::Failure::http(404, "model not found"));
    server.once("POST", "/api/chat", OllamaStandIn::jsonAnswer("not json"));
    // Here the HTTP exchange succeeds and only the model's content is unusable. The next case goes
    // one step further: its content is a JSON object, but parseLocal refuses the kind.
    EXPECT_EQ(failureOf([&] { Triager::classifyLocally(client, model, subject(), "", questions, 5); }),
              Ollama::Failure::malformed("the model did not answer with a JSON object"));
    server.once("POST", "/api/chat", OllamaStandIn::jsonAnswer(R"({"kind":"memo","action_required":1})"));
    EXPECT_EQ(failureOf([&] { Triager::classifyLocally(client, model, subject(), "", questions, 5); }),
              Ollama::Failure::malformed("kind missing"));
}

TEST(TriagerPickLocalModel, PreferenceFromTheSettingsAndNothingOnFailure) {
    OllamaStandIn server;
    // The order matters, as the first suitable model wins. Without a preference the 70B model is
    // passed over for its size and gemma:2b for lacking tools, which leaves qwen3:8b.
    server.setModels({{"big:70b", 40'000'000'000, "70B", std::vector<std::string>{"completion", "tools"}},
                      {"qwen3:8b", 5'000'000'000, "8.2B", std::vector<std::string>{"completion", "tools"}},
                      {"gemma:2b", 1'000'000'000, "2B", std::vector<std::string>{"completion"}}});
    Ollama::Client client(server.baseURL());
    // pickLocalModel takes a function that reads the settings, not a Config. The inner lambda
    // copies the name because the outer parameter is gone by the time it runs.
    auto settings = [](std::optional<std::string> model) {
        return [model] {
            Config c;
            c.assistantModel = model;
            return c;
        };
    };
    int reads = 0;
    auto counted = [&] {
        ++reads;
        return Config();
    };
    auto picked = Triager::pickLocalModel(client, counted);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name, "qwen3:8b");  // the first tool-capable one of at most 40B
    EXPECT_EQ(reads, 1);
    // A model named in the settings is taken even above the size limit. The next line shows that
    // the name does not replace the need for tools: gemma:2b is asked for and qwen3:8b is picked.
    EXPECT_EQ(Triager::pickLocalModel(client, settings("big:70b"))->name, "big:70b");
    EXPECT_EQ(Triager::pickLocalModel(client, settings("gemma:2b"))->name, "qwen3:8b");

    // The model list fails: nothing, and nothing thrown.
    server.once("GET", "/api/tags", Reply::text("broken", 500));
    EXPECT_FALSE(Triager::pickLocalModel(client, settings("qwen3:8b")));

    // No server at all.
    server.stop();
    reads = 0;
    EXPECT_FALSE(Triager::pickLocalModel(client, counted));
    // The settings are not read when no server answers. The counter was set back to 0 above, as
    // the first pick had already read them once.
    EXPECT_EQ(reads, 0);
}

TEST(TriagerReadBody, ParsedBodyOfTheAccountsOwnImapMessagesOnly) {
    corvane::testing::TempDir home;
    samplestore::StoreBuilder store(home.path());
    auto mine = store.mailbox("imap://ACC/INBOX");
    auto theirs = store.mailbox("imap://OTHER/INBOX");
    auto local = store.mailbox("local://ACC/Notes");
    auto add = [&](int64_t mailbox) {
        samplestore::MessageRow row;
        row.mailbox = mailbox;
        return store.add(row);
    };
    // The body is quoted-printable, where =C3=A9 stands for the two UTF-8 bytes of é. Finding
    // "Café" below therefore proves that the file was decoded and not returned raw.
    const std::string message =
        "Subject: Hi\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "Caf=C3=A9 at noon?\r\n";
    int64_t id = add(mine);
    store.writeEmlx("imap://ACC/INBOX", id, message);
    // This message has a file with the same content as the first one, so the refusal below can
    // only come from its mailbox belonging to another account.
    int64_t other = add(theirs);
    store.writeEmlx("imap://OTHER/INBOX", other, message);
    int64_t notImap = add(local);
    // Listed in the store, but no message file is written for it.
    int64_t noFile = add(mine);
    store.close();

    MailIndex index(MailIndex::Location::forHome(home.path()));
    auto body = Triager::readBody("ACC", id, index);
    ASSERT_TRUE(body);
    EXPECT_TRUE(text::contains(*body, "Café at noon?")) << *body;
    EXPECT_FALSE(Triager::readBody("ACC", other, index));
    // The account is checked against the message's mailbox, so an id that exists gives nothing
    // under the wrong account.
    EXPECT_FALSE(Triager::readBody("OTHER", id, index));
    EXPECT_FALSE(Triager::readBody("ACC", notImap, index));
    EXPECT_FALSE(Triager::readBody("ACC", noFile, index));
    EXPECT_FALSE(Triager::readBody("ACC", 99999, index));

    // No store at all: nothing, and nothing thrown.
    corvane::testing::TempDir empty;
    MailIndex missing(MailIndex::Location::forHome(empty.path()));
    EXPECT_FALSE(Triager::readBody("ACC", id, missing));
}

TEST(TriagerBeforeDeadline, NothingStartsPastTheDeadlineOrWhenCancelled) {
    ManualClock clock;
    // Moves the clock on from its start, so that a deadline one second ago is still a time after
    // that start.
    clock.advance(10s);
    std::atomic<int> started{0};
    auto op = [&started]() -> std::optional<int> {
        ++started;
        return 1;
    };
    // A deadline equal to the present moment already counts as past.
    EXPECT_FALSE(Triager::beforeDeadline<int>(clock.uptime(), clock, op));
    EXPECT_FALSE(Triager::beforeDeadline<int>(clock.uptime() - 1s, clock, op));
    CancelToken cancelled;
    cancelled.cancel();
    // Five seconds remain here, so the cancelled token alone keeps the operation from starting.
    EXPECT_FALSE(Triager::beforeDeadline<int>(clock.uptime() + 5s, clock, op, &cancelled));
    EXPECT_EQ(started.load(), 0);
}

TEST(TriagerBeforeDeadline, ValueInTimeOtherwiseNothing) {
    ManualClock clock;
    // Nothing moves this manual clock, so the deadline never arrives and the three results below
    // depend only on what the operation does.
    auto deadline = clock.uptime() + 12s;
    EXPECT_EQ(Triager::beforeDeadline<std::string>(deadline, clock, [] { return std::optional<std::string>("body"); }),
              "body");
    // Giving nothing, or failing, looks like a time-out.
    EXPECT_FALSE(Triager::beforeDeadline<std::string>(deadline, clock, [] { return std::optional<std::string>(); }));
    // The exception does not reach the caller; it becomes an empty result like the one above.
    EXPECT_FALSE(Triager::beforeDeadline<std::string>(
        deadline, clock, []() -> std::optional<std::string> { throw Ollama::Failure::malformed("kind missing"); }));
    // An answer that comes after the deadline is dropped, even when it is there
    // by the time the caller looks.
    auto clockPtr = std::make_shared<ManualClock>();
    // The operation shares ownership of the clock because it may outlive the call. It moves the
    // clock by itself: 13 s against a deadline 12 s away is too late.
    auto late = clockPtr->uptime() + 12s;
    EXPECT_FALSE(Triager::beforeDeadline<int>(late, *clockPtr, [clockPtr]() -> std::optional<int> {
        clockPtr->sleepFor(13s);
        return 7;
    }));
    // One that took time but came before the deadline counts.
    auto later = clockPtr->uptime() + 12s;
    // The deadline was taken afresh from the moved clock, so 2 s of work leaves 10 s to spare.
    EXPECT_EQ(Triager::beforeDeadline<int>(later, *clockPtr,
                                           [clockPtr]() -> std::optional<int> {
                                               clockPtr->sleepFor(2s);
                                               return 8;
                                           }),
              8);
}

// A hanging operation: the caller returns at the deadline, and the operation
// finishes afterwards, touching only what it owns. Under AddressSanitizer a
// late finish that used the caller's frame would be reported here.
TEST(TriagerBeforeDeadline, HangingOperationIsLeftBehindSafely) {
    // State used by both the test and the worker, kept alive by a shared_ptr that the operation
    // holds as well. The mutex guards release.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
    };
    auto shared = std::make_shared<Shared>();
    auto clock = Clock::system();
    auto start = clock->uptime();
    {
        // Lives only in this block. The operation captures a copy, so it can still return the
        // strings after the block has ended.
        std::vector<std::string> callerOwned(100, "caller");
        auto result = Triager::beforeDeadline<std::vector<std::string>>(
            start + 150ms, *clock, [shared, copy = callerOwned]() -> std::optional<std::vector<std::string>> {
                std::unique_lock lock(shared->m);
                // The limit ends the worker even if the release never comes; otherwise its thread
                // would wait for good.
                if (!shared->cv.wait_for(lock, corvane::testing::waitLimit, [&] { return shared->release; }))
                    ADD_FAILURE() << "the abandoned operation was never released";
                return copy;
            });
        EXPECT_FALSE(result);
        auto waited = clock->uptime() - start;
        EXPECT_GE(waited, 150ms);
        // The operation still hangs, so returning at all shows the caller did not
        // wait for it; this bound is only a guard against a stuck test.
        EXPECT_LT(waited, 150ms + 5s);
    }
    // Let it finish now that the caller's frame is gone, and wait until the
    // worker has dropped what it owned.
    {
        // The flag is set under the mutex so that the worker cannot check it, miss the
        // notification and then go to sleep.
        std::lock_guard lock(shared->m);
        shared->release = true;
    }
    shared->cv.notify_all();
    // A count of 1 means that only the test's own pointer is left, so the operation with its
    // captures has been destroyed.
    corvane::testing::eventually(
        "the worker to let go of what it owned", [&] { return shared.use_count() == 1; }, 5s);
}

TEST(TriagerBeforeDeadline, CancellingTheCallerEndsTheWait) {
    auto clock = Clock::system();
    auto gate = std::make_shared<std::atomic<bool>>(false);
    CancelToken cancel;
    // The thread uses the local token by reference, so it has to be joined before this function
    // returns.
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel.cancel();
    });
    auto start = clock->uptime();
    // The operation never looks at the token and would spin until the gate opens. With 30 s to the
    // deadline, a return within 10 s can only be due to the cancellation after 50 ms.
    auto result = Triager::beforeDeadline<int>(
        start + 30s, *clock,
        [gate]() -> std::optional<int> {
            while (!gate->load()) std::this_thread::sleep_for(1ms);
            return 1;
        },
        &cancel);
    canceller.join();
    EXPECT_FALSE(result);
    EXPECT_LT(clock->uptime() - start, 10s);
    // Ends the worker's loop; without this it would go on spinning after the test.
    gate->store(true);
    // Give the abandoned worker a moment to let go of the gate.
    corvane::testing::eventually("the abandoned worker to let go of the gate", [&] { return gate.use_count() == 1; });
}

// Kestrel failures and the known transport codes get words of their own, and another transport
// code gives "the network failed". Other exceptions are described by their bare class name,
// without namespace or enclosing class and without their message: runtime_error("x") gives
// "runtime_error".
TEST(TriagerDescribe, ShortTexts) {
    struct Case {
        std::function<void()> raise;
        std::string text;
    };
    std::vector<Case> cases = {
        {[] { throw Kestrel::Failure::http(401); }, "HTTP 401"},
        {[] { throw Kestrel::Failure::http(503); }, "HTTP 503"},
        {[] { throw Kestrel::Failure::notConsented(); }, "not consented"},
        {[] { throw Kestrel::Failure::malformed(); }, "malformed reply"},
        {[] { throw http::TransportError(-1001, "timed out"); }, "the server did not answer in time"},
        {[] { throw http::TransportError(-1003, "no such host"); }, "the server's name was not found"},
        {[] { throw http::TransportError(-1004, "could not connect"); }, "could not connect to the server"},
        {[] { throw http::TransportError(7, "positive"); }, "the network failed"},
        {[] { throw Ollama::TransportError(Ollama::TransportError::Kind::timedOut, "slow"); },
         "the server did not answer in time"},
        {[] { throw Ollama::Failure::notRunning(); }, "Failure"},
        {[] { throw TriageStore::StoreError(TriageStore::StoreError::unavailable); }, "StoreError"},
        {[] { throw TriageStore::ClaimError(TriageStore::ClaimError::cleared); }, "ClaimError"},
        {[] { throw std::runtime_error("x"); }, "runtime_error"},
        {[] { throw std::system_error(std::make_error_code(std::errc::io_error)); }, "system_error"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(Triager::describe(e), c.text);
        }
    }
}

TEST(TriagerDescribe, SlowServiceIsANetworkTimeOut) {
    corvane::testing::KestrelStandIn standIn;
    // The answer is held back for 6 s, far beyond the client's limit of 0.3 s set below, so the
    // call has to give up first.
    standIn.enqueue({200, corvane::testing::KestrelStandIn::answer("person", 1, 1, 1, 1), 6s});
    Kestrel::Client client(Kestrel::Consent("key", {"ACC"}), Kestrel::Questions::defaults());
    client.url = standIn.url();
    client.timeLimit = 0.3;
    try {
        client.triage(subject(), "ACC");
        FAIL() << "expected a time-out";
    } catch (const std::exception& e) {
        // The same words as for code -1001 in the table above, this time from a real request that
        // ran out of time.
        EXPECT_EQ(Triager::describe(e), "the server did not answer in time");
    }
}

}  // namespace TriagerLocalTest_cpp
}  // namespace
