/*
 * Pins down how a triage verdict is ranked, worded and stored, and how a mail thread carrying one
 * is written to JSON. The ranking tests build verdicts through one helper with fixed confidence,
 * model and time, so a case differs only in the scores it names. The storage tests send a value
 * out through the tree form or the direct text form and read it back, comparing whole objects.
 * Expected phrases, raw values and key counts are spelled out literally, so a change to wording or
 * stored form has to be made here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "MailRecords.hpp"
#include "Triage.hpp"

using namespace corvane;
using Kind = Triage::Kind;
using Source = Triage::Source;

namespace {
namespace TriageTest_cpp {

// 2026-12-13T07:30:05Z, the text the JSON test expects. It has no fraction because the stored form
// keeps whole seconds; a fraction here would break the round-trip comparisons.
const Timestamp kAt{std::chrono::seconds(1'797'147'005)};

// requiresAction comes last in the Triage constructor because it may be left out there; here it
// must be given, since it decides between the two ranking branches.
Triage verdict(Kind kind, double needsReply, double urgency, double requiresAction, Source source = Source::kestrel) {
    return Triage(kind, needsReply, urgency, 0.9, source, "m", kAt, requiresAction);
}

// From an action score of 0.65 up, the rank is 2 plus urgency clamped to 0..2, plus 1 when urgency
// reaches 1.5. Below that floor the base depends on kind: 0.5 for a person, 0.2 for transactional,
// 0 for a newsletter. Both branches add a tenth of needsReply, clamped to 0..1. Junk gets -1 even
// with high scores.
TEST(Triage, RankAndPhraseFollowKindActionAndUrgency) {
    struct Case {
        const char* name;
        Triage t;
        // With action needed, kind is only a tie-breaker: 0.005 for a person, 0.002 for
        // transactional. The person acting today gets 2 + 1.6 + 1 + 0.08 + 0.005 = 4.685.
        double rank;
        // Once action is needed, urgency picks the ending: "today" from 1.5, "this week" from
        // 0.75, "whenever" below. Both bounds are inclusive.
        const char* phrase;
    } cases[] = {
        {"junk needing action", verdict(Kind::junk, 1, 2, 0.9), -1, "suspected spam"},
        {"person acting today", verdict(Kind::person, 0.8, 1.6, 0.7), 2 + 1.6 + 1 + 0.08 + 0.005,
         "needs action, today"},
        {"newsletter", verdict(Kind::newsletter, 0.3, 0, 0.2), 0.03, "bulk mail"},
        {"action floor itself", verdict(Kind::transactional, 0, 0, 0.65), 2 + 0.002, "needs action, whenever"},
        {"just under the floor", verdict(Kind::transactional, 0, 0, 0.6499), 0.2, "an update"},
        {"urgency exactly 1.5", verdict(Kind::newsletter, 0, 1.5, 1), 2 + 1.5 + 1, "needs action, today"},
        {"urgency 0.75", verdict(Kind::newsletter, 0, 0.75, 1), 2.75, "needs action, this week"},
        {"urgency 0.7499", verdict(Kind::newsletter, 0, 0.7499, 1), 2.7499, "needs action, whenever"},
        {"urgency above range", verdict(Kind::person, 0.5, 3, 1), 5 + 0.05 + 0.005, "needs action, today"},
        {"urgency below range", verdict(Kind::person, 0.5, -1, 1), 2 + 0.05 + 0.005, "needs action, whenever"},
        {"reply above range", verdict(Kind::person, 1.7, 0, 0), 0.5 + 0.1, "from a person"},
        {"reply below range", verdict(Kind::person, -0.2, 0, 0), 0.5, "from a person"},
    };
    for (const auto& c : cases) {
        // The tolerance absorbs rounding from adding the terms in another order, yet is far
        // smaller than the 0.0001 steps used around the thresholds.
        EXPECT_NEAR(c.t.rank(), c.rank, 1e-12) << c.name;
        EXPECT_EQ(c.t.verdictPhrase(), c.phrase) << c.name;
    }
    // Clamping happens while ranking, so an out-of-range score is still stored and written as it
    // was given.
    EXPECT_EQ(verdict(Kind::person, 1.7, 0, 0).needsReply, 1.7);  // the field keeps its value
}

TEST(Triage, SourcesNameAndMarkTheVerdict) {
    EXPECT_EQ(verdict(Kind::person, 0, 0, 0, Source::local).verdictText(), "On device: from a person");
    EXPECT_EQ(verdict(Kind::person, 0, 2, 1).verdictText(), "Kestrel: needs action, today");
    // A label passed in replaces the source name before the colon.
    EXPECT_EQ(verdict(Kind::person, 0, 0, 0).verdictText("Label"), "Label: from a person");
    struct Case {
        Source source;
        const char* name;
        const char* mark;
    } cases[] = {
        {Source::kestrel, "Kestrel", "Kestrel"}, {Source::local, "On device", "Mac"}, {Source::rule, "Rule", "Rule"}};
    for (const auto& c : cases) {
        auto t = verdict(Kind::person, 0, 0, 0, c.source);
        EXPECT_EQ(t.sourceName(), c.name);
        EXPECT_EQ(t.sourceMark(), c.mark);
    }
    auto rule = Triage::fromRule(Kind::newsletter, 0.2, 0.1);
    // A rule gives no separate action score: the first number passed, 0.2, is used for it.
    EXPECT_EQ(rule.requiresAction, 0.2);
    EXPECT_EQ(rule.confidence, 1);
    EXPECT_EQ(rule.model, "rule");
    EXPECT_EQ(rule.source, Source::rule);
    EXPECT_TRUE(rule.isConfident());
    EXPECT_FALSE(Triage(Kind::junk, 0, 0, 0.49, Source::local, "m", kAt).isConfident());
}

TEST(Triage, JsonFormRoundTripsAndDefaultsRequiresAction) {
    auto t = verdict(Kind::transactional, 0.25, 1.25, 0.75, Source::local);
    auto j = t.toJson();
    EXPECT_EQ(j.size(), 8u);
    EXPECT_EQ(j["decidedAt"], "2026-12-13T07:30:05Z");
    EXPECT_EQ(Triage::fromJson(j), t);

    // A stored verdict with seven keys, lacking requiresAction. Reading it takes needsReply, 0.4,
    // instead, and writing it again produces all eight keys.
    auto old = *json::parse(
        R"({"kind":"person","needsReply":0.4,"urgency":1,"confidence":0.8,"source":"rule","model":"rule","decidedAt":"2026-12-13T07:30:05Z"})");
    auto read = Triage::fromJson(old);
    EXPECT_EQ(read.requiresAction, 0.4);
    EXPECT_EQ(read.toJson().size(), 8u);

    // Each patch spoils one key of a fresh copy, so a single bad value must be enough to throw.
    // The null entry only names a key to remove, which makes the model case test a missing key.
    for (const char* bad : {R"("kind":"spam")", R"("source":"remote")", R"("model":null)", R"("confidence":"high")",
                            R"("decidedAt":"yesterday")"}) {
        auto broken = old;
        auto patch = *json::parse(std::string("{") + bad + "}");
        broken.update(patch);
        if (patch.begin().value().is_null()) broken.erase(patch.begin().key());
        EXPECT_THROW(Triage::fromJson(broken), json::DecodeError) << bad;
    }
    auto later = t;
    later.decidedAt += std::chrono::seconds(1);
    EXPECT_NE(later, t);
}

// The text a file of thousands of verdicts is written with, without a tree:
// the same JSON as the tree, and the same verdict read back, whatever its
// numbers and texts.
TEST(Triage, TheWrittenTextIsTheJsonFormAndReadsBackTheSameVerdict) {
    struct Case {
        const char* name;
        double needsReply, urgency, requiresAction;
        std::string model;
    };
    // Numbers are compared after parsing, so 1 and 1.0 count as equal; the texts need not match
    // byte for byte here.
    const Case cases[] = {
        {"plain numbers", 0.25, 1.25, 0.75, "m"},
        {"whole numbers", 1, 2, 0, "llama3.2:3b"},
        {"numbers that print long", 0.1 + 0.2, 1.0 / 3, 2.0 / 3, "m"},
        {"tiny and huge", 1e-7, 1.2345678901234568e20, -0.0, "m"},
        {"a model with quotes, a backslash and a control", 0.5, 0.5, 0.5, "a\"b\\c\nd\x01"},
        {"a model in another script", 0.5, 0.5, 0.5, "Модель ✓"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Triage t(Kind::newsletter, c.needsReply, c.urgency, 0.55, Source::local, c.model,
                       kAt + std::chrono::milliseconds(700), c.requiresAction);
        std::string text;
        t.appendJson(text);
        const auto read = json::parse(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, t.toJson()) << text;
        auto back = t;
        // The 700 ms added above are cut off, not rounded up: 07:30:05.7 is read back as 07:30:05.
        back.decidedAt = kAt;  // the file keeps whole seconds
        EXPECT_EQ(Triage::fromJson(*read), back) << text;
    }
    // Text that is not UTF-8 is written repaired, as the tree's writer does.
    const Triage broken(Kind::person, 0.5, 0.5, 0.9, Source::kestrel,
                        "a\xff\xfe"
                        "b",
                        kAt);
    // The model literal above is in two pieces because a hex escape takes every hex digit that
    // follows, and "b" would otherwise join \xfe.
    std::string text;
    broken.appendJson(text);
    EXPECT_EQ(text, json::write(broken.toJson()));
}

TEST(Triage, SkipReasonsHaveRawValuesAndTexts) {
    ASSERT_EQ(TriageSkipReason::allCases().size(), 8u);
    const char* texts[] = {"Kestrel is off",
                           "no Brightmoor key",
                           "account not ticked for Kestrel",
                           "over the on-device budget, run again",
                           "no on-device model running",
                           "the attempt did not come back",
                           "Kestrel could not be reached",
                           "the decisions cannot be kept"};
    const char* raws[] = {"kestrelOff",   "noKey",  "accountNotSelected", "overLocalBudget",
                          "noLocalModel", "failed", "kestrelUnreachable", "notKept"};
    // Both arrays follow the order of allCases(), so a reordered or inserted reason must be moved
    // in them as well. The size is asserted first because this loop indexes up to 7.
    for (size_t i = 0; i < 8; ++i) {
        auto r = TriageSkipReason::allCases()[i];
        EXPECT_EQ(r.text(), texts[i]);
        EXPECT_EQ(r.rawValue(), raws[i]);
        EXPECT_EQ(TriageSkipReason::fromRaw(raws[i]), r);
    }
    // Lookup by raw value is case-sensitive and gives an empty optional for an unknown name
    // instead of throwing.
    EXPECT_EQ(TriageSkipReason::fromRaw("Failed"), std::nullopt);
    EXPECT_EQ(triageKind("Person"), std::nullopt);
    EXPECT_EQ(triageKind("junk"), Kind::junk);
}

TEST(ThreadItem, JsonCarriesSevenKeysAndDropsInMemoryFields) {
    ThreadItem item;
    // This is 2^53 + 1; passing through a double would turn it into 9007199254740992.
    item.messageID = 9'007'199'254'740'993;  // beyond a double's exact range
    item.accountID = "ACC";
    item.subject = "Hi";
    item.counterpart = "Ann <ann@example.com>";
    item.date = kAt;
    item.daysWaiting = 3;
    item.triageSkip = TriageSkipReason::failed;
    item.redactedSnippet = "x";
    auto j = item.toJson();
    EXPECT_EQ(j.size(), 6u);  // no verdict: "triage" omitted
    auto back = ThreadItem::fromJson(j);
    EXPECT_EQ(back.messageID, item.messageID);
    EXPECT_FALSE(back.triageSkip);
    EXPECT_FALSE(back.redactedSnippet);
    item.triage = verdict(Kind::person, 0.5, 0.5, 0.5);
    // Reading leaves these two fields empty, so they are cleared before the whole item is compared
    // with its copy.
    item.triageSkip.reset();
    item.redactedSnippet.reset();
    EXPECT_EQ(ThreadItem::fromJson(item.toJson()), item);
    // A missing counterpart is an error, whereas the same JSON without "triage" was read without
    // one above.
    j.erase("counterpart");
    EXPECT_THROW(ThreadItem::fromJson(j), json::DecodeError);
}

}  // namespace TriageTest_cpp
}  // namespace
