// The Triage Inbox window's sections: which section a message falls into, the
// order inside a section, the category filter, paging and sender groups.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxSections.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;

namespace {
namespace TriageInboxSectionsTest_cpp {

using Kind = Triage::Kind;

// The three shares come in the order reply, action, urgency, which is easy to mix up in the calls
// below. A larger secondsAgo makes an older message.
ThreadItem withVerdict(int64_t id, Kind kind, double reply, double action, double urgency, int64_t secondsAgo = 0,
                       std::string sender = "Ann Lee <ann@example.com>") {
    VerdictFields v;
    v.kind = kind;
    v.needsReply = reply;
    v.requiresAction = action;
    v.urgency = urgency;
    return message(id, verdict(v), std::nullopt, std::move(sender), secondsAgo);
}

// Groups hold pointers into the test's own items, so comparing ids shows both which messages came
// back and in what order.
std::vector<int64_t> ids(const std::vector<const ThreadItem*>& items) {
    std::vector<int64_t> out;
    for (const auto* i : items) out.push_back(i->messageID);
    return out;
}

std::vector<InboxSection> sections(const std::vector<InboxGroup>& groups) {
    std::vector<InboxSection> out;
    for (const auto& g : groups) out.push_back(g.section);
    return out;
}

constexpr double infinite = std::numeric_limits<double>::infinity();

TEST(TriageInboxSections, EachMessageFallsIntoOneSection) {
    struct Case {
        const char* name;
        ThreadItem item;
        InboxSection section;
    };
    // The cases fix the precedence. Junk wins over everything, even an action share of 0.9. Next
    // comes action, from a share of 0.65 inclusive, whatever the kind: a newsletter at 0.65 lands
    // in action, not bulk. Urgency from 1.5 inclusive then lifts it to immediate. Only below the
    // action floor does the kind decide. A value that is not a number reaches no threshold, so it
    // can neither make a message an action nor move one to today.
    const Case cases[] = {
        {"no verdict", message(1, std::nullopt, TriageSkipReason::noKey), InboxSection::unsorted},
        {"junk that asks for action is spam", withVerdict(1, Kind::junk, 0.9, 0.9, 2), InboxSection::spam},
        {"action with urgency 1.5 is today", withVerdict(1, Kind::person, 0, 0.65, 1.5), InboxSection::immediate},
        {"action with urgency 1.49 is not", withVerdict(1, Kind::newsletter, 0, 0.65, 1.49), InboxSection::action},
        {"action just below the floor", withVerdict(1, Kind::person, 0, 0.6499, 2), InboxSection::people},
        {"an update", withVerdict(1, Kind::transactional, 0.9, 0.1, 2), InboxSection::updates},
        {"bulk", withVerdict(1, Kind::newsletter, 0, 0, 0), InboxSection::bulk},
        {"action with an urgency that is not a number", withVerdict(1, Kind::person, 0, 0.9, notANumber),
         InboxSection::action},
        {"an action share that is not a number", withVerdict(1, Kind::person, 0, notANumber, 2), InboxSection::people},
    };
    for (const auto& c : cases) EXPECT_EQ(sectionOf(c.item), c.section) << c.name;
}

TEST(TriageInboxSections, TheSevenSectionsAndTheirLooks) {
    std::vector<std::string> titles;
    for (auto s : allInboxSections) {
        titles.emplace_back(sectionTitle(s));
        // The title must lead back to its section, so two sections can never share one.
        EXPECT_EQ(sectionFromTitle(sectionTitle(s)), s);
        // Checked in both directions: every action section is orange and no other section is.
        EXPECT_EQ(sectionTint(s) == SectionTint::orange, isAction(s));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Action today", "Needs action", "People", "Updates", "Bulk",
                                                "Suspected spam", "Unsorted"}));
    // The lookup is exact, letter case included.
    EXPECT_EQ(sectionFromTitle("action today"), std::nullopt);
    EXPECT_EQ(sectionFromTitle("Spam"), std::nullopt) << "the bucket's title is not the section's";
    EXPECT_EQ(sectionSymbol(InboxSection::immediate), "exclamationmark.circle.fill");
    EXPECT_EQ(sectionSymbol(InboxSection::spam), "hand.raised");
}

TEST(TriageInboxSections, SectionsComeInTheirFixedOrderEachRankedThenNewestFirst) {
    // In People, 4 leads with a reply share of 0.9. Then come 5, 2 and 6 at 0.1: 5 is newer at 50
    // s, while 2 and 6 tie at 100 s and keep their input order, which needs a stable sort. Last
    // are 8 and 9, both counting as 0, with 8 ahead because it is 10 s old against 20 s.
    const std::vector<ThreadItem> items = {
        message(1, std::nullopt, TriageSkipReason::failed, "a@x.com", 300),
        withVerdict(2, Kind::person, 0.1, 0.1, 0, 100),
        message(3, std::nullopt, std::nullopt, "b@x.com", 100),
        withVerdict(4, Kind::person, 0.9, 0.1, 0, 500),
        withVerdict(5, Kind::person, 0.1, 0.1, 0, 50),
        withVerdict(6, Kind::person, 0.1, 0.1, 0,
                    100),  // equal to 2 in key and date
        withVerdict(7, Kind::person, 0, 0.9, 1.6, 0),
        withVerdict(8, Kind::person, notANumber, 0.1, 0,
                    10),  // sorts as a reply share of 0
        withVerdict(9, Kind::person, 0.0, 0.1, 0, 20),
    };
    const auto groups = inboxGroups(items, TriageBucket::all);
    // Sections without messages give no group at all, so the indexes below are places in this
    // short list, not places among all the sections.
    EXPECT_EQ(sections(groups),
              (std::vector<InboxSection>{InboxSection::immediate, InboxSection::people, InboxSection::unsorted}));
    EXPECT_EQ(ids(groups[1].items), (std::vector<int64_t>{4, 5, 2, 6, 8, 9}))
        << "rank, then newer first, then the model's order";
    EXPECT_EQ(ids(groups[2].items), (std::vector<int64_t>{3, 1})) << "unsorted: newest first";
}

TEST(TriageInboxSections, NumbersThatAreNotFiniteNeverBreakTheOrder) {
    // Enough messages for the sort to take its long path; a comparator that is
    // not a strict weak order would misplace or lose some.
    std::vector<ThreadItem> items;
    // The two indexes, id % 4 and (id / 4) % 4, run through all 16 pairs of these values every 16
    // ids, so odd reply shares meet odd urgencies in every combination.
    const double odd[] = {notANumber, infinite, -infinite, 0.3};
    for (int64_t id = 0; id < 200; ++id) {
        VerdictFields v;
        v.needsReply = odd[id % 4];
        v.urgency = odd[(id / 4) % 4];
        v.requiresAction = id % 3 == 0 ? 0.9 : 0.1;
        // Only seven different ages for 200 messages, so equal dates are common and the tie rule
        // is exercised too.
        items.push_back(message(id, verdict(v), std::nullopt, "a@x.com", id % 7));
    }
    // Adding up the group sizes shows that no message was dropped on the way into the groups.
    size_t seen = 0;
    for (const auto& group : inboxGroups(items, TriageBucket::all)) {
        seen += group.items.size();
        for (size_t i = 1; i < group.items.size(); ++i) {
            const double a = sortKey(*group.items[i - 1]), b = sortKey(*group.items[i]);
            // A key that is not a number would make both a > b and a == b false, so the keys
            // themselves have to be finite before their order means anything.
            ASSERT_TRUE(std::isfinite(a) && std::isfinite(b));
            ASSERT_TRUE(a > b || (a == b && group.items[i - 1]->date >= group.items[i]->date));
        }
    }
    EXPECT_EQ(seen, items.size());
}

TEST(TriageInboxSections, TheCategoryKeepsItsBucketsOnly) {
    // In order, these fall into immediate, action, spam and bulk, one message each.
    const std::vector<ThreadItem> items = {withVerdict(1, Kind::person, 0, 0.9, 1.6),
                                           withVerdict(2, Kind::person, 0, 0.9, 0), withVerdict(3, Kind::junk, 0, 0, 0),
                                           withVerdict(4, Kind::newsletter, 0, 0, 0)};
    struct Case {
        TriageBucket category;
        std::vector<InboxSection> sections;
    };
    // Priority is the category that spans two sections. A category with no matching message gives
    // an empty list, not an empty section, and "all" likewise leaves out the sections that nothing
    // fell into.
    const Case cases[] = {
        {TriageBucket::priority, {InboxSection::immediate, InboxSection::action}},
        {TriageBucket::spam, {InboxSection::spam}},
        {TriageBucket::bulk, {InboxSection::bulk}},
        {TriageBucket::unsorted, {}},
        {TriageBucket::all, {InboxSection::immediate, InboxSection::action, InboxSection::bulk, InboxSection::spam}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sections(inboxGroups(items, c.category)), c.sections) << c.category.rawValue();
}

TEST(TriageInboxSections, PagesOfFortyWithTheirCountAndButton) {
    struct Case {
        int64_t total;
        std::optional<int64_t> pages;  // the stored entry
        int64_t shown;
        std::string count;
        std::optional<std::string> more;
    };
    // A page is 40 messages and the shown count is pages times 40, cut to the total: 2 pages of 85
    // show 80, 3 pages show 85 and not 120. The button offers the smaller of 40 and the rest, so
    // 85 - 80 gives "Show 5 more", and it goes away once nothing is left. A missing entry, 0 and
    // -4 all count as one page.
    const Case cases[] = {
        {40, std::nullopt, 40, "40", std::nullopt},
        {41, std::nullopt, 40, "40 of 41", "Show 1 more"},
        {85, std::nullopt, 40, "40 of 85", "Show 40 more"},
        {85, 2, 80, "80 of 85", "Show 5 more"},
        {85, 3, 85, "85", std::nullopt},
        {120, 2, 80, "80 of 120", "Show 40 more"},
        {120, 3, 120, "120", std::nullopt},
        {120, 0, 40, "40 of 120", "Show 40 more"},
        {120, -4, 40, "40 of 120", "Show 40 more"},
        {3, std::nullopt, 3, "3", std::nullopt},
    };
    for (const auto& c : cases) {
        SectionPages pages;
        // Without a value the map stays empty, which keeps "no entry" a different case from a
        // stored 0.
        if (c.pages) pages[InboxSection::bulk] = *c.pages;
        const int64_t shown = shownCount(pages, InboxSection::bulk, c.total);
        EXPECT_EQ(shown, c.shown) << c.total;
        EXPECT_EQ(sectionCountText(shown, c.total), c.count);
        EXPECT_EQ(showMoreLabel(c.total, shown), c.more);
    }
}

TEST(TriageInboxSections, ShowingMoreAddsAPageToThatSectionOnly) {
    SectionPages pages;
    addPage(pages, InboxSection::bulk);
    EXPECT_EQ(pages, (SectionPages{{InboxSection::bulk, 2}})) << "no entry counts as one page";
    addPage(pages, InboxSection::bulk);
    EXPECT_EQ(pages, (SectionPages{{InboxSection::bulk, 3}}));
    // Adding a page only does -2 + 1. The floor of one page is applied when the shown count is
    // worked out, as the cases with 0 and -4 pages above show.
    pages[InboxSection::people] = -2;
    addPage(pages, InboxSection::people);
    EXPECT_EQ(pages[InboxSection::people], -1) << "a stored value is not clamped";
}

TEST(TriageInboxSections, SenderGroupsGatherLabelsOfAnyLetterCaseInFirstSeenOrder) {
    // Messages 1 and 3 share a display name but not an address, so the grouping goes by label.
    // Message 2 has no display name and takes its label from the domain. An empty sender and one
    // of only white space both become the unknown sender. The last two differ in the case of Ö,
    // which folding ASCII letters alone would not bring together.
    const std::vector<ThreadItem> items = {
        message(1, std::nullopt, std::nullopt, "ACME Store <deals@acme.example>"),
        message(2, std::nullopt, std::nullopt, "news@paper.example.com"),
        message(3, std::nullopt, std::nullopt, "acme store <other@shop.example>"),
        message(4, std::nullopt, std::nullopt, ""),
        message(5, std::nullopt, std::nullopt, "  \n"),
        message(6, std::nullopt, std::nullopt, "Ölmühle <a@b.de>"),
        message(7, std::nullopt, std::nullopt, "ÖLMÜHLE <c@d.de>"),
    };
    // These pointers go into items, which therefore has to stay alive and unchanged while the
    // groups are compared.
    std::vector<const ThreadItem*> shown;
    for (const auto& i : items) shown.push_back(&i);
    const auto groups = senderGroups(shown, InboxSection::bulk);
    struct Expected {
        std::string id, label;
        std::vector<int64_t> ids;
    };
    // The id is the section's title, a colon and the label in lower case, while the visible label
    // keeps the spelling seen first.
    const std::vector<Expected> expected = {
        {"Bulk:acme store", "ACME Store", {1, 3}},
        {"Bulk:paper", "Paper", {2}},
        {"Bulk:unknown sender", "Unknown sender", {4, 5}},
        {"Bulk:ölmühle", "Ölmühle", {6, 7}},
    };
    // Fatal on purpose, because the loop below indexes expected by the number of groups.
    ASSERT_EQ(groups.size(), expected.size());
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].id, expected[i].id);
        EXPECT_EQ(groups[i].label, expected[i].label);
        EXPECT_EQ(ids(groups[i].items), expected[i].ids);
    }
    EXPECT_EQ(senderGroups(shown, InboxSection::people)[0].id, "People:acme store")
        << "the same sender in another section is another group";
}

// These phrases are set into longer sentences, such as "Not sorted: no Brightmoor key", so they
// carry no full stop, and only a name starts with a capital.
TEST(TriageInboxSections, SkipPhrasesAreTheCoresWords) {
    EXPECT_EQ(skipPhrase(TriageSkipReason::kestrelOff), "Kestrel is off");
    EXPECT_EQ(skipPhrase(TriageSkipReason::noKey), "no Brightmoor key");
    EXPECT_EQ(skipPhrase(TriageSkipReason::overLocalBudget), "over the on-device budget, run again");
}

}  // namespace TriageInboxSectionsTest_cpp
}  // namespace
