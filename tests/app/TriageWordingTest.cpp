/*
 * Pins the exact English and the bucket choices of the triage inbox's wording functions, calling
 * them directly with no window, model or mailbox. Most checks compare whole strings, so rewording
 * a line means changing its literal here too. The inputs sit on both sides of each rounding or
 * cut-off point, or are negative, empty or malformed, to fix what the functions do there. Only the
 * bucket tests need a thread item, which two small helpers build; the tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "TriageInbox/TriageWording.hpp"

using namespace corvane;
using namespace corvane::app;
using Kind = Triage::Kind;

namespace {
namespace TriageWordingTest_cpp {

ThreadItem itemWith(std::optional<Triage> t) {
    ThreadItem item;
    item.triage = std::move(t);
    return item;
}
// Only the kind and the action score vary, so a row's bucket in the test can rest on nothing else
// in the verdict.
Triage verdict(Kind kind, double requiresAction) {
    return Triage(kind, 0, 0, 1, Triage::Source::kestrel, "m", Timestamp{}, requiresAction);
}

TEST(TriageBucket, SectionOfEachRow) {
    auto skipped = itemWith(std::nullopt);
    skipped.triageSkip = TriageSkipReason::noKey;
    // Junk stays in spam even at an action score of 0.9, so the kind is decided before the score.
    // For the other kinds the score can outrank the kind: transactional mail is priority at 0.65
    // and an update at 0.1.
    struct Case {
        ThreadItem item;
        TriageBucket bucket;
    } cases[] = {
        {skipped, TriageBucket::unsorted},
        {itemWith(verdict(Kind::junk, 0.9)), TriageBucket::spam},
        {itemWith(verdict(Kind::transactional, 0.65)), TriageBucket::priority},
        {itemWith(verdict(Kind::person, 0.1)), TriageBucket::people},
        {itemWith(verdict(Kind::transactional, 0.1)), TriageBucket::updates},
        {itemWith(verdict(Kind::newsletter, 0.1)), TriageBucket::bulk},
    };
    for (const auto& c : cases) EXPECT_EQ(TriageBucket::of(c.item), c.bucket);
    const char* titles[] = {"Needs action", "People", "Updates", "Bulk", "Spam", "Unsorted", "All"};
    // The titles follow the order of allCases, and fromRaw takes the title shown, not the
    // enumerator's name: "Needs action" is found and "priority" is not.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(TriageBucket::allCases()[i].rawValue(), titles[i]);
        EXPECT_EQ(TriageBucket::fromRaw(titles[i]), TriageBucket::allCases()[i]);
    }
    EXPECT_EQ(TriageBucket::fromRaw("priority"), std::nullopt);
}

TEST(TriageBucket, UrgencyWordsAndSenderGroupLabels) {
    EXPECT_EQ(TriageBucket::urgencyWord(0.7499), "Whenever");
    EXPECT_EQ(TriageBucket::urgencyWord(0.75), "This week");
    EXPECT_EQ(TriageBucket::urgencyWord(1.5), "Today");
    // A display name wins. Without one the label is the domain's first non-empty part, lowercased
    // and capitalised: news.example.com gives "News", and ".x.." gives "X". With no usable domain
    // the trimmed text itself stands, and blank text becomes "Unknown sender".
    struct Case {
        const char* sender;
        const char* label;
    } cases[] = {
        {"Ann Lee <ann@example.com>", "Ann Lee"},
        {"  <ann@news.example.com> ", "News"},
        {"ann@EXAMPLE.org", "Example"},
        {"bob@.x..", "X"},
        {"bob@", "bob@"},
        {"Plain Name", "Plain Name"},
        {"", "Unknown sender"},
        {" \t\n", "Unknown sender"},
        {"<<>>", "<<>>"},
        {" <> ", "<>"},
    };
    for (const auto& c : cases) EXPECT_EQ(TriageBucket::senderGroupLabel(c.sender), c.label) << c.sender;
}

TEST(TriageEstimate, WordsAndLines) {
    EXPECT_EQ(TriageEstimate::costWord(0.99), "under a cent");
    EXPECT_EQ(TriageEstimate::costWord(1.49), "about 1 cent");
    EXPECT_EQ(TriageEstimate::costWord(1.5), "about 2 cents");
    EXPECT_EQ(TriageEstimate::timeWord(89.4), "89 s");
    // The unit is chosen before rounding: 89.5 is under 90 and rounds to "90 s", while 90 is 1.5
    // minutes and rounds to 2.
    EXPECT_EQ(TriageEstimate::timeWord(89.5), "90 s");
    EXPECT_EQ(TriageEstimate::timeWord(90), "2 min");
    EXPECT_EQ(TriageEstimate::line(1000, true),
              "About 5 min with Kestrel (8 in flight), about 3 cents at Brightmoor's rate.");
    EXPECT_EQ(TriageEstimate::line(100, true),
              "About 32 s with Kestrel (8 in flight), under a cent at Brightmoor's rate.");
    // A negative count is estimated as zero messages, not as negative time.
    EXPECT_EQ(TriageEstimate::line(-5, true),
              "About 0 s with Kestrel (8 in flight), under a cent at Brightmoor's rate.");
    EXPECT_EQ(TriageEstimate::line(1000, false),
              "Kestrel is off, so at most 6 of these are sorted on this computer per scan. The rest stay unsorted.");
}

TEST(TriagePaging, VisibleCountAndMoreLabel) {
    EXPECT_EQ(TriagePaging::visibleCount(95, 2), 80);
    // A page is 40 rows and at least one page shows, so zero pages still gives 40.
    EXPECT_EQ(TriagePaging::visibleCount(95, 0), 40);
    EXPECT_EQ(TriagePaging::visibleCount(-1, 3), 0);
    EXPECT_EQ(TriagePaging::moreLabel(95, 80), "Show 15 more");
    // 55 rows are left, but the label offers no more than the next page.
    EXPECT_EQ(TriagePaging::moreLabel(95, 40), "Show 40 more");
    EXPECT_EQ(TriagePaging::moreLabel(40, 40), std::nullopt);
    // A negative shown count is taken as 0, so 5 are offered and not 8.
    EXPECT_EQ(TriagePaging::moreLabel(5, -3), "Show 5 more");
}

TEST(TriageSummary, FinishAndEmptyLines) {
    EXPECT_EQ(TriageSummary::finishLine(12, false, 9), "This computer alone: 12 messages, sorted in 9s.");
    EXPECT_EQ(TriageSummary::finishLine(1, true, -3), "Kestrel and this computer: 1 message, sorted in 0s.");
    EXPECT_EQ(TriageSummary::finishLine(0, true, 50), "Nothing to sort in the selected accounts.");
    using namespace std::chrono;
    auto now = system_clock::time_point(seconds(1'797'147'005));  // 2026-12-13 07:30:05 UTC
    EXPECT_EQ(TriageSummary::emptyLine(std::nullopt, now), "Inbox is clear for the selected accounts.");
    // Two hours earlier is 05:30 the same day, so only the time is given; ten hours earlier is
    // 21:30 the day before, so the date comes too. The zone is passed in because it decides where
    // the day changes.
    auto earlier = TriageSummary::emptyLine(now - hours(2), now, "en_US", "UTC");
    auto yesterday = TriageSummary::emptyLine(now - hours(10), now, "en_US", "UTC");
    EXPECT_EQ(earlier.substr(0, 52), "Inbox is clear for the selected accounts. Last scan ");
    // Searched for in pieces, which leaves the separators and the AM or PM mark open.
    EXPECT_NE(earlier.find("5:30"), std::string::npos) << earlier;
    EXPECT_EQ(earlier.find("12/"), std::string::npos) << earlier;
    EXPECT_NE(yesterday.find("12/12/26"), std::string::npos) << yesterday;
    EXPECT_NE(yesterday.find("9:30"), std::string::npos) << yesterday;
    EXPECT_EQ(yesterday.back(), '.');
}

}  // namespace TriageWordingTest_cpp
}  // namespace
