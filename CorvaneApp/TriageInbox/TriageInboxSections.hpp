#pragma once
// The Triage Inbox window's vocabulary and rules, as pure functions of plain
// values: the seven fixed sections a scanned message falls into, the order of
// messages inside a section, sender groups, paging, and the phrases for why a
// message stayed unsorted. Nothing here keeps state; the window recomputes it
// from the scan model's items and its own choices (category, pages) whenever
// either changes.
//
// The words come from the core where it has them (bucket titles, skip-reason
// phrases, urgency words, the paging label); this file adds only what the
// window alone says (the section titles, symbols and tints).
//
// Verdict numbers that are not finite count as 0, both for the order inside a
// section and for every text shown: a NaN would otherwise break the sort's
// ordering, which the standard library does not survive.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MailRecords.hpp"
#include "Triage.hpp"
#include "TriageWording.hpp"

namespace corvane::app {

enum class InboxSection { immediate, action, people, updates, bulk, spam, unsorted };

// The sections in the order the window shows them.
inline constexpr std::array<InboxSection, 7> allInboxSections{
    InboxSection::immediate, InboxSection::action, InboxSection::people,  InboxSection::updates,
    InboxSection::bulk,      InboxSection::spam,   InboxSection::unsorted};

// The tints a section's icon and title take: the system orange or the
// secondary (dimmed) foreground.
enum class SectionTint { orange, secondary };

// "Action today", "Needs action", "People", "Updates", "Bulk", "Suspected
// spam", "Unsorted".
std::string_view sectionTitle(InboxSection section);
// Exactly one of the seven titles (case and spacing included), or none.
std::optional<InboxSection> sectionFromTitle(std::string_view title);
// The two action sections list their messages flat; the others group them by sender.
bool isAction(InboxSection section);
// The system symbol's name.
std::string_view sectionSymbol(InboxSection section);
SectionTint sectionTint(InboxSection section);

// One decided message of a scan, as the decision trail and the activity card
// show it: the message with its verdict as reported, and whether that verdict
// is a Kestrel answer given during this scan (rather than one stored before).
struct TriageDecision {
    ThreadItem item;
    bool newKestrelAnswer = false;

    int64_t id() const { return item.messageID; }
    bool operator==(const TriageDecision&) const = default;
};

// The verdict with every non-finite number replaced by 0.
Triage finiteVerdict(const Triage& verdict);

// The section a message belongs in; every message gets exactly one.
InboxSection sectionOf(const ThreadItem& item);
// The order key inside a section, larger first: the verdict's rank (over its
// finite numbers), 0 without a verdict.
double sortKey(const ThreadItem& item);

// One visible section: its messages after the category filter, in display
// order. The pointers point into the list the groups were made from and are
// valid as long as that list is unchanged.
struct InboxGroup {
    InboxSection section;
    std::vector<const ThreadItem*> items;
};

// The visible sections in order, each ranked (larger key first, then newer
// first, then the order of items); sections left empty by the category are
// left out. Category all keeps every message; priority keeps both action
// sections.
std::vector<InboxGroup> inboxGroups(const std::vector<ThreadItem>& items, TriageBucket category);

// One sender inside a non-action section.
struct SenderGroup {
    std::string id;     // the section title, ":" and the label in lower case
    std::string label;  // as first met, in its own letter case
    std::vector<const ThreadItem*> items;
};

// The sender groups of a section's shown messages, in the order their first
// message comes; the messages keep their order.
std::vector<SenderGroup> senderGroups(std::span<const ThreadItem* const> items, InboxSection section);

// ----- Paging (40 messages a page) -----

using SectionPages = std::map<InboxSection, int64_t>;

// The pages shown of a section: its entry, no entry and anything below 1 count as 1.
int64_t pagesOf(const SectionPages& pages, InboxSection section);
// How many of a section's total messages are shown.
int64_t shownCount(const SectionPages& pages, InboxSection section, int64_t total);
// The header's count: "120" when all are shown, else "40 of 120".
std::string sectionCountText(int64_t shown, int64_t total);
// "Show 40 more" and the like, or none when nothing is left.
std::optional<std::string> showMoreLabel(int64_t total, int64_t shown);
// The show-more button's effect: the section's entry plus one (no entry counts as 1).
void addPage(SectionPages& pages, InboxSection section);

// ----- Why messages stayed unsorted -----

// The phrase for a skip reason ("no Brightmoor key", ...), without a full stop.
std::string_view skipPhrase(TriageSkipReason reason);

}  // namespace corvane::app
