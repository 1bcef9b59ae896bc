/*
 * Sorts triaged messages into the inbox's sections and works out how much of each section to show.
 * sectionOf() and sortKey() judge a single message from its verdict, and inboxGroups() uses both
 * to build ordered groups, which senderGroups() can split further by sender. The paging functions
 * then turn a section's page count into a number of rows and its labels. Nothing is kept between
 * calls. The groups hold pointers to the caller's messages, so the caller's list must outlive them
 * and must not be resized meanwhile.
 */
#include "TriageInboxSections.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "Text.hpp"

namespace corvane::app {

// The title is more than display text: sectionFromTitle() looks sections up by it and
// senderGroups() builds its ids from it, so rewording one changes both. The return after the
// switch covers a value outside the enumeration.
std::string_view sectionTitle(InboxSection section) {
    switch (section) {
        case InboxSection::immediate:
            return "Action today";
        case InboxSection::action:
            return "Needs action";
        case InboxSection::people:
            return "People";
        case InboxSection::updates:
            return "Updates";
        case InboxSection::bulk:
            return "Bulk";
        case InboxSection::spam:
            return "Suspected spam";
        case InboxSection::unsorted:
            return "Unsorted";
    }
    return "Unsorted";
}

// The match is exact, including case: "Updates" is found, "updates" gives none.
std::optional<InboxSection> sectionFromTitle(std::string_view title) {
    for (auto section : allInboxSections)
        if (sectionTitle(section) == title) return section;
    return std::nullopt;
}

bool isAction(InboxSection section) { return section == InboxSection::immediate || section == InboxSection::action; }

std::string_view sectionSymbol(InboxSection section) {
    switch (section) {
        case InboxSection::immediate:
            return "exclamationmark.circle.fill";
        case InboxSection::action:
            return "circle";
        case InboxSection::people:
            return "person";
        case InboxSection::updates:
            return "doc.text";
        case InboxSection::bulk:
            return "tray";
        case InboxSection::spam:
            return "hand.raised";
        case InboxSection::unsorted:
            return "questionmark.circle";
    }
    return "questionmark.circle";
}

SectionTint sectionTint(InboxSection section) {
    return isAction(section) ? SectionTint::orange : SectionTint::secondary;
}

// Works on a copy and replaces NaN and infinities with 0. NaN compares false with everything,
// which would defeat the urgency threshold and break the ordering that sorting relies on.
Triage finiteVerdict(const Triage& verdict) {
    Triage out = verdict;
    for (double* n : {&out.needsReply, &out.requiresAction, &out.urgency, &out.confidence})
        if (!std::isfinite(*n)) *n = 0;
    return out;
}

// The bucket is taken from a probe holding nothing but the cleaned verdict, so no other field of
// the message can influence it.
InboxSection sectionOf(const ThreadItem& item) {
    if (!item.triage) return InboxSection::unsorted;
    const Triage verdict = finiteVerdict(*item.triage);
    ThreadItem probe;
    probe.triage = verdict;
    switch (TriageBucket::of(probe)) {
        case TriageBucket::priority:
            // The priority bucket is split in two by urgency; a value exactly at the threshold
            // counts as immediate.
            return verdict.urgency >= Triage::immediateUrgency ? InboxSection::immediate : InboxSection::action;
        case TriageBucket::people:
            return InboxSection::people;
        case TriageBucket::updates:
            return InboxSection::updates;
        case TriageBucket::bulk:
            return InboxSection::bulk;
        case TriageBucket::spam:
            return InboxSection::spam;
        case TriageBucket::unsorted:
        case TriageBucket::all:
            return InboxSection::unsorted;
    }
    return InboxSection::unsorted;
}

// The rank is checked again after the cleaning, so a result that is not finite also becomes 0.
// Messages without a verdict share the key 0 and are therefore ordered by date.
double sortKey(const ThreadItem& item) {
    if (!item.triage) return 0;
    const double rank = finiteVerdict(*item.triage).rank();
    return std::isfinite(rank) ? rank : 0;
}

namespace {
namespace TriageInboxSections_cpp {

// Cleans the verdict in the same way as sectionOf(), so the category filter and the section agree
// about a message.
TriageBucket bucketOf(const ThreadItem& item) {
    if (!item.triage) return TriageBucket::unsorted;
    ThreadItem probe;
    probe.triage = finiteVerdict(*item.triage);
    return TriageBucket::of(probe);
}

}  // namespace TriageInboxSections_cpp
}  // namespace

std::vector<InboxGroup> inboxGroups(const std::vector<ThreadItem>& items, TriageBucket category) {
    struct Keyed {
        const ThreadItem* item;
        double key;
    };
    // Indexed by the section's enumeration value, so those values must run from 0 without gaps.
    // The order of the groups comes from allInboxSections instead.
    std::array<std::vector<Keyed>, allInboxSections.size()> bySection;
    for (const ThreadItem& item : items) {
        if (category != TriageBucket::all && TriageInboxSections_cpp::bucketOf(item) != category) continue;
        // The key is computed once per message here, not again in each comparison of the sort.
        bySection[static_cast<size_t>(sectionOf(item))].push_back({&item, sortKey(item)});
    }
    std::vector<InboxGroup> groups;
    for (auto section : allInboxSections) {
        auto& kept = bySection[static_cast<size_t>(section)];
        if (kept.empty()) continue;
        // Highest key first, then the newest date; full ties keep their input order. Keys 0.9
        // (Monday), 0.4 (Wednesday) and 0.9 (Tuesday) come out as Tuesday, Monday, Wednesday.
        std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
            if (a.key != b.key) return a.key > b.key;
            return a.item->date > b.item->date;
        });
        InboxGroup group{section, {}};
        group.items.reserve(kept.size());
        for (const Keyed& k : kept) group.items.push_back(k.item);
        groups.push_back(std::move(group));
    }
    return groups;
}

// Groups appear in the order their sender is first met, and messages keep the order they came in.
// Labels differing only in case share a group under the first spelling: "News Desk" and "news
// desk" in People become one group with the id "People:news desk".
std::vector<SenderGroup> senderGroups(std::span<const ThreadItem* const> items, InboxSection section) {
    std::vector<SenderGroup> groups;
    std::unordered_map<std::string, size_t> byKey;
    const std::string prefix = std::string(sectionTitle(section)) + ":";
    for (const ThreadItem* item : items) {
        std::string label = TriageBucket::senderGroupLabel(item->counterpart);
        std::string key = text::lowercased(label);
        // groups.size() is the position the new group will take if the key is new. An index is
        // stored because a pointer would dangle once the vector grows.
        auto [it, fresh] = byKey.try_emplace(key, groups.size());
        if (fresh) groups.push_back({prefix + key, std::move(label), {}});
        groups[it->second].items.push_back(item);
    }
    return groups;
}

// A section without an entry shows one page, and a stored 0 or negative number is raised to 1.
int64_t pagesOf(const SectionPages& pages, InboxSection section) {
    auto it = pages.find(section);
    return it == pages.end() ? 1 : std::max<int64_t>(it->second, 1);
}

int64_t shownCount(const SectionPages& pages, InboxSection section, int64_t total) {
    return TriagePaging::visibleCount(total, pagesOf(pages, section));
}

// With 20 of 57 shown the text is "20 of 57"; once shown reaches or exceeds the total it is just
// "57".
std::string sectionCountText(int64_t shown, int64_t total) {
    if (shown >= total) return std::to_string(total);
    return std::to_string(shown) + " of " + std::to_string(total);
}

std::optional<std::string> showMoreLabel(int64_t total, int64_t shown) { return TriagePaging::moreLabel(total, shown); }

// A missing entry already stands for one page, so the first call stores 2.
void addPage(SectionPages& pages, InboxSection section) {
    auto it = pages.find(section);
    const int64_t current = it == pages.end() ? 1 : it->second;
    pages[section] = current + 1;
}

std::string_view skipPhrase(TriageSkipReason reason) { return reason.text(); }

}  // namespace corvane::app
