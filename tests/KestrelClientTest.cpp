#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "Clock.hpp"
#include "HttpClient.hpp"
#include "Kestrel.hpp"
#include "KestrelStandIn.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"

using namespace corvane;
using corvane::testing::KestrelStandIn;
using Failure = Kestrel::Failure;

namespace {
namespace KestrelClientTest_cpp {

// A fixed moment handed to parse, so that decidedAt can be compared exactly.
const Timestamp kNow{std::chrono::seconds(1'797'147'005)};

// The snippet carries a seven-digit number and a phone number, so that the body sent shows whether
// redaction took place: they must arrive as [number] and [phone].
TriageSubject subject() {
    return TriageSubject{
        "Ann <ann@example.com>", "Invoice 2291", "Pay 1234567 by Friday, call +44 20 7946 0958", true, false, true};
}

// Gives a client whose consent covers ACC unless the test says otherwise. Only the address is
// replaced, so time limit and clock keep the client's own defaults until a test sets them.
Kestrel::Client client(const KestrelStandIn& standIn, std::string key = "key",
                       std::set<std::string> accounts = {"ACC"}) {
    Kestrel::Client c(Kestrel::Consent(std::move(key), std::move(accounts)), Kestrel::Questions::defaults());
    c.url = standIn.url();
    return c;
}

// Runs f and returns the Failure it threw, or nullopt if it ended normally, so an unexpected
// success shows up as a failed comparison. Other exceptions, a TransportError among them, pass
// through and fail the test.
template <class F>
std::optional<Failure> failureOf(F&& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e;
    }
    return std::nullopt;
}

TEST(KestrelClient, SendsTheHeadersAndBodyExactly) {
    KestrelStandIn standIn;
    standIn.enqueue({200, KestrelStandIn::answer("transactional", 0.8, 0.1, 0.9, 1.2)});
    // The key ends in a blank, and the header check below requires it to be sent untrimmed.
    auto c = client(standIn, "sk-live trailing ");
    auto verdict = c.triage(subject(), "ACC");
    EXPECT_EQ(verdict.kind, Triage::Kind::transactional);
    EXPECT_EQ(verdict.source, Triage::Source::kestrel);
    EXPECT_EQ(verdict.model, "kestrel-1.13.0");

    auto requests = standIn.requests();
    // A fatal check, because requests[0] must not be read from an empty list.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/verdictor");
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-live trailing ");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Zero-Data-Retention"), "true");
    // Both sides are compared as parsed values, so the order of keys does not matter, but a
    // missing or additional member does, and so does the order of the urgency criteria. The
    // wording of the default questions is part of the comparison: changing one means changing it
    // here too.
    auto expected = *json::parse(R"({
      "model": "kestrel-1.13.0",
      "state": {"from": "Ann <ann@example.com>", "subject": "Invoice 2291",
                "snippet": "Pay [number] by Friday, call [phone]",
                "has_list_unsubscribe": true, "from_known_contact": false, "is_reply_to_you": true},
      "questions": {
        "kind": {"type": "choice", "instructions": "Classify this email for someone clearing their inbox.",
                 "criteria": {
                   "person": "A person writing to this mailbox, or a thread they are part of.",
                   "transactional": "A receipt, invoice, confirmation, password reset, shipping or account notice. Real, but not a person writing.",
                   "newsletter": "Marketing, a digest, a newsletter, or a social network notification.",
                   "junk": "Unsolicited spam, phishing, or a scam. An ordinary subscribed newsletter is not junk."}},
        "needs_reply": {"type": "noul", "instructions": "Does this message want a reply written by the person who received it?"},
        "action_required": {"type": "noul", "instructions": "Does the recipient need to take a concrete action, such as replying, paying, approving, signing, or fixing something? An informational receipt or market notification alone requires no action."},
        "urgency": {"type": "score", "instructions": "How soon does this need attention?",
                    "criteria": ["Whenever, or never.", "This week.", "Today: a deadline, a payment, or someone waiting."]}}})");
    auto sent = json::parse(r.body);
    ASSERT_TRUE(sent) << r.body;
    EXPECT_EQ(*sent, expected);
    // The parsed comparison cannot see layout. A line break inside a JSON string is written as an
    // escape, so a raw one could only come from indented output.
    EXPECT_EQ(r.body.find('\n'), std::string::npos);  // compact
}

// A fresh answer is dated to the millisecond of the client's clock: a scan
// tells the answers it asked for from those stored before it began by that
// date, and an answer that came in the scan's first second, dated to the
// whole second, would look older than the scan.
TEST(KestrelClient, AFreshAnswerIsDatedToTheMillisecond) {
    KestrelStandIn standIn;
    standIn.enqueue({200, KestrelStandIn::answer("person", 0.8, 0.1, 0.9, 1.2)});
    auto c = client(standIn);
    const auto scanStart =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) + std::chrono::milliseconds(250);
    // The clock stands 250 + 500 = 750 ms and 700 µs into the second. The date must keep the 750
    // ms and drop the 700 µs. Cut to the whole second it would fall before the scan's start at 250
    // ms.
    auto clock =
        std::make_shared<ManualClock>(scanStart + std::chrono::milliseconds(500) + std::chrono::microseconds(700));
    c.clock = clock;
    const auto verdict = c.triage(subject(), "ACC");
    EXPECT_EQ(verdict.decidedAt,
              DecisionTime(std::chrono::floor<std::chrono::milliseconds>(scanStart) + std::chrono::milliseconds(500)));
    EXPECT_GE(verdict.decidedAt, std::chrono::floor<std::chrono::milliseconds>(scanStart))
        << "after the scan began, not before";
}

TEST(KestrelClient, WithoutConsentNothingIsSent) {
    KestrelStandIn standIn;
    // The last three keys hold control characters, which do not belong in a header value: a line
    // feed would end the Authorization line and begin another header. The NUL case states its
    // length of 4, since a plain literal would stop at the NUL and leave the acceptable key "ke".
    struct Case {
        const char* name;
        std::string key;
        std::set<std::string> accounts;
    } cases[] = {
        {"key but account not ticked", "key", {"OTHER"}},
        {"account ticked but no key", "", {"ACC"}},
        {"key with a line feed", "key\r\nX-Injected: 1", {"ACC"}},
        {"key with a NUL", std::string("ke\0y", 4), {"ACC"}},
        {"key with DEL", "key\x7f", {"ACC"}},
    };
    for (const auto& c : cases) {
        auto k = client(standIn, c.key, c.accounts);
        EXPECT_EQ(failureOf([&] { k.triage(subject(), "ACC"); }), Failure::notConsented()) << c.name;
    }
    // The key never travels in the clear to another machine.
    auto remote = client(standIn);
    // Key and account are both in order here, so the address alone brings the refusal, and it is
    // reported as the same failure as missing consent.
    remote.url = "http://192.0.2.1/v1/verdictor";
    EXPECT_EQ(failureOf([&] { remote.triage(subject(), "ACC"); }), Failure::notConsented());
    // The count runs over the whole test, so this one check covers all six refused calls: the
    // refusal must come before a request goes out.
    EXPECT_EQ(standIn.requestCount(), 0u);
}

TEST(KestrelClient, StatusOtherThan200FailsWhateverTheBody) {
    KestrelStandIn standIn;
    // This body would give a verdict under status 200, so only the status can be the reason for
    // the failures in the loop.
    auto valid = KestrelStandIn::answer("person", 1, 1, 1, 1);
    // 201 and 204 count as success in HTTP but not here, and the failure carries the status it
    // met. The 204 reply is left empty because HTTP allows it no body.
    for (int status : {201, 204, 429, 503}) {
        standIn.enqueue({status, status == 204 ? "" : valid});
        auto c = client(standIn);
        EXPECT_EQ(failureOf([&] { c.triage(subject(), "ACC"); }), Failure::http(status)) << status;
    }
    standIn.enqueue({200, "not json"});
    // Blanks before a JSON value are legal, so it is the size that is refused: 70,000 bytes are
    // more than the 65,536 of 64 KiB. The second of the two calls below receives this reply.
    standIn.enqueue({200, std::string(70'000, ' ') + KestrelStandIn::answer("person", 1, 1, 1, 1)});
    auto c = client(standIn);
    EXPECT_EQ(failureOf([&] { c.triage(subject(), "ACC"); }), Failure::malformed());
    EXPECT_EQ(failureOf([&] { c.triage(subject(), "ACC"); }),
              Failure::malformed());  // over 64 KiB
}

TEST(KestrelClient, ParseReadsClampsAndTakesTheLeastConfidence) {
    // The verdict's confidence is the smallest numeric confidence among the answers, then clamped
    // to 0..1: 0.9, 0.4 and 0.7 give 0.4, with the string "0.1" ignored, and 1.3 on its own gives
    // 1. The two yes-or-no answers are clamped to 0..1 as well and urgency to 0..2, so 2.4 becomes
    // 2 and -1 becomes 0.
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        // These expected values count only when ok is true. The refused cases leave them at their
        // defaults.
        Triage::Kind kind = Triage::Kind::person;
        double needsReply = 0, requiresAction = 0, urgency = 0, confidence = 0;
        // clang-format off
    } cases[] = {
        {"plain", R"({"answers":{"kind":{"choice":"newsletter","confidence":0.9},"needs_reply":{"noul":0.2},
           "action_required":{"noul":0.3},"urgency":{"score":1.5}},"extra":1})",
         true, Triage::Kind::newsletter, 0.2, 0.3, 1.5, 0.9},
        {"clamped", R"({"answers":{"kind":{"choice":"person","confidence":1.3},"needs_reply":{"noul":1.7},
           "action_required":{"noul":-0.2},"urgency":{"score":2.4}}})",
         true, Triage::Kind::person, 1, 0, 2, 1},
        {"urgency below zero", R"({"answers":{"kind":{"choice":"junk","confidence":0.5},"needs_reply":{"noul":0},
           "action_required":{"noul":0},"urgency":{"score":-1}}})",
         true, Triage::Kind::junk, 0, 0, 0, 0.5},
        {"least confidence, wrong type passed over",
         R"({"answers":{"kind":{"choice":"person","confidence":0.9},"needs_reply":{"noul":0.5,"confidence":"0.1"},
           "action_required":{"noul":0.5,"confidence":0.4},"urgency":{"score":1,"confidence":0.7}}})",
         true, Triage::Kind::person, 0.5, 0.5, 1, 0.4},
        {"minimum then clamp", R"({"answers":{"kind":{"choice":"person","confidence":-3},"needs_reply":{"noul":0.5},
           "action_required":{"noul":0.5},"urgency":{"score":1,"confidence":-1}}})",
         true, Triage::Kind::person, 0.5, 0.5, 1, 0},
        {"kind in other case", R"({"answers":{"kind":{"choice":"Person","confidence":0.9},"needs_reply":{"noul":0.5},
           "action_required":{"noul":0.5},"urgency":{"score":1}}})", false},
        {"kind confidence missing", R"({"answers":{"kind":{"choice":"person"},"needs_reply":{"noul":0.5},
           "action_required":{"noul":0.5},"urgency":{"score":1}}})", false},
        {"urgency missing", R"({"answers":{"kind":{"choice":"person","confidence":1},"needs_reply":{"noul":0.5},
           "action_required":{"noul":0.5}}})", false},
        {"boolean for a number", R"({"answers":{"kind":{"choice":"person","confidence":1},"needs_reply":{"noul":true},
           "action_required":{"noul":0.5},"urgency":{"score":1}}})", false},
        {"too large to be finite", R"({"answers":{"kind":{"choice":"person","confidence":1},"needs_reply":{"noul":1e999},
           "action_required":{"noul":0.5},"urgency":{"score":1}}})", false},
        {"present confidence not finite", R"({"answers":{"kind":{"choice":"person","confidence":1},"needs_reply":{"noul":0.5},
           "action_required":{"noul":0.5,"confidence":-1e999},"urgency":{"score":1}}})", false},
        {"top level array", R"([{"answers":{}}])", false},
        {"empty", "", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        // There is no partial verdict. A missing answer, a missing confidence for kind, a boolean
        // in place of a number, a number beyond the range of a double or "Person" with a capital
        // letter each refuse the whole body. A confidence of the wrong type is passed over, but
        // one that is not finite is not.
        if (!c.ok) {
            EXPECT_EQ(failureOf([&] { Kestrel::parse(c.body, kNow); }), Failure::malformed()) << c.name;
            continue;
        }
        auto t = Kestrel::parse(c.body, kNow);
        EXPECT_EQ(t.kind, c.kind) << c.name;
        // Comparing doubles exactly works because the JSON text and the C++ literal round to the
        // same value, and clamping yields the bound itself.
        EXPECT_EQ(t.needsReply, c.needsReply) << c.name;
        EXPECT_EQ(t.requiresAction, c.requiresAction) << c.name;
        EXPECT_EQ(t.urgency, c.urgency) << c.name;
        EXPECT_EQ(t.confidence, c.confidence) << c.name;
        // The date is the one passed in, not a reading of the clock.
        EXPECT_EQ(t.decidedAt, kNow) << c.name;
    }
}

TEST(KestrelClient, RequestBodyRedactsAndCleansQuestions) {
    auto s = subject();
    // One long word without blanks or digits: neither redaction nor collapsing can shorten it, so
    // the 300 checked below comes from the cut alone.
    s.snippet = std::string(1000, 'w');
    // The kind question is blank and must fall back to its default, while the other three are kept
    // as given.
    Kestrel::Questions q("   ", "n", "a", "u");
    auto body = Kestrel::requestBody(s, q);
    EXPECT_EQ(body["state"]["snippet"].get<std::string>().size(), 300u);
    EXPECT_EQ(body["questions"]["kind"]["instructions"], Kestrel::Questions::defaults().kind);
    EXPECT_EQ(body["questions"]["urgency"]["instructions"], "u");
    // The three members are model, state and questions. A further one at the top level would fail
    // here.
    EXPECT_EQ(body.size(), 3u);
}

TEST(KestrelClient, SlowServiceFailsAtTheFiveSecondLimit) {
    KestrelStandIn standIn;
    standIn.enqueue({200, KestrelStandIn::answer("person", 1, 1, 1, 1), std::chrono::seconds(6)});
    auto c = client(standIn);
    // Checks the real default before the test shortens it, since the test does not wait that long.
    EXPECT_EQ(c.timeLimit, 5.0);
    c.timeLimit = 0.3;  // the same failure, in a fraction of the time
    // A time-out is thrown as a TransportError, which failureOf does not catch, hence the try
    // block.
    try {
        c.triage(subject(), "ACC");
        FAIL() << "expected a time-out";
    } catch (const http::TransportError& e) {
        EXPECT_TRUE(e.isTimeout()) << e.code();
        EXPECT_EQ(e.code(), -1001);
    }
}

TEST(KestrelClient, TricklingServiceCannotStretchTheLimit) {
    KestrelStandIn standIn;
    // Every byte comes in time for an idle limit, but the whole answer would take 20 s.
    standIn.enqueue({200, KestrelStandIn::answer("person", 1, 1, 1, 1), {}, std::chrono::milliseconds(200)});
    auto c = client(standIn);
    // At 200 ms a byte about five bytes arrive within this second. A limit that started afresh
    // with each byte would not run out before the answer was complete, so the limit has to cover
    // the request as a whole.
    c.timeLimit = 1;  // several bytes in time, the whole answer not
    try {
        c.triage(subject(), "ACC");
        FAIL() << "expected a time-out";
    } catch (const http::TransportError& e) {
        EXPECT_EQ(e.code(), -1001);
    }
}

TEST(KestrelClient, CancellationEndsTheRequest) {
    KestrelStandIn standIn;
    standIn.enqueue({200, KestrelStandIn::answer("person", 1, 1, 1, 1), std::chrono::seconds(4)});
    auto c = client(standIn);
    CancelToken cancel;
    // Cancels only once the service has counted the request, so that an exchange under way is
    // ended and not one still to begin. The reply is held back for four seconds to leave time for
    // this. The result of the wait is not examined: cancel is called even if the wait gives up.
    std::thread canceller([&] {
        corvane::testing::eventually("the request to reach the service", [&] { return standIn.requestCount() > 0; });
        cancel.cancel();
    });
    try {
        c.triage(subject(), "ACC", &cancel);
        // ADD_FAILURE and not FAIL, because FAIL returns from the function. That would skip the
        // join below, and destroying a thread that is still joinable terminates the program.
        ADD_FAILURE() << "expected cancellation";
    } catch (const http::TransportError& e) {
        EXPECT_TRUE(e.isCancelled()) << e.code();
    }
    canceller.join();
}

TEST(KestrelIntro, FourParagraphs) {
    // Fatal, because paragraphs 0 and 3 are read next.
    ASSERT_EQ(KestrelIntro::paragraphs().size(), 4u);
    EXPECT_TRUE(text::startsWith(KestrelIntro::paragraphs()[0], "Kestrel is a decision model made by Brightmoor."));
    EXPECT_EQ(KestrelIntro::paragraphs()[3],
              "Read more any time in this app's receipt, which lists every request Kestrel has made.");
}

TEST(HttpClient, LoopbackAddresses) {
    for (const char* yes : {"http://127.0.0.1:8080/x", "http://localhost/", "http://[::1]:1/", "https://127.1.2.3"})
        EXPECT_TRUE(http::isLoopbackURL(yes)) << yes;
    for (const char* no : {"http://127.0.0.1.evil.com/", "http://user@127.0.0.1/", "http://localhost:1@example.com/",
                           "http://127.0.0.1@example.com/", "http://10.0.0.1/", "ftp://127.0.0.1/",
                           "http://localhost.example/", "127.0.0.1"})
        EXPECT_FALSE(http::isLoopbackURL(no)) << no;
}

}  // namespace KestrelClientTest_cpp
}  // namespace
