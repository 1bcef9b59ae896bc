#pragma once
// Every text the Triage Inbox window shows about a scan and its messages, as
// pure functions of plain values: a row's pill, mark, tooltip and labels; the
// decision receipt; the activity card's header, latest decision and tally;
// the window's status lines, summary, unsorted note and scale note.
//
// The core's wording is used wherever it has the words (verdict phrases and
// source names, urgency words, skip-reason phrases, the estimate, the finish
// and inbox-clear lines); the rest are the window's own fixed texts. Verdict
// numbers that are not finite show as 0. The texts that name this machine
// ("this Mac", or "this computer") name it as the desktop does.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MailRecords.hpp"
#include "Platform/SystemServices.hpp"
#include "Timestamp.hpp"
#include "TriageInboxSections.hpp"

namespace corvane::app::triagetext {

using WallTime = std::chrono::system_clock::time_point;

// Dates in the person's locale and time zone (or those given, for tests).
// Main thread only: the formatters are made once and reused.
class DateWords {
public:
    explicit DateWords(const std::string& locale = {}, const std::string& timeZone = {});
    ~DateWords();
    DateWords(const DateWords&) = delete;
    DateWords& operator=(const DateWords&) = delete;

    // A row's received date: the abbreviated month and the day ("Dec 3").
    std::string monthDay(Timestamp date) const;
    // The receipt's decision time: an abbreviated date and a short time.
    std::string dateAndTime(Timestamp date) const;

    const std::string& locale() const { return locale_; }
    const std::string& timeZone() const { return timeZone_; }

private:
    struct Formatters;
    std::string locale_;
    std::string timeZone_;
    std::unique_ptr<Formatters> formatters_;
};

// ----- A row -----

// The sender's short name: the display name, else the mail domain's first part.
std::string senderLabel(const ThreadItem& item);
// "Today" in Action today; in Needs action "Reply" when the verdict's need of a
// reply is at least 0.65, else "Action"; none in the other sections.
std::optional<std::string> pill(InboxSection section, const ThreadItem& item);
// Who decided: "Kestrel", "This Mac", "Rule" or "Not sorted".
std::string markText(const ThreadItem& item, platform::Desktop desktop = platform::desktop());
// The mark's tooltip: the verdict in one line with its confidence, or why
// there is none.
std::string markHelp(const ThreadItem& item);
std::string markAccessibleLabel(const ThreadItem& item);
// The section's title, the subject and the full sender.
std::string rowAccessibleLabel(InboxSection section, const ThreadItem& item);
// The first-decision banner's line; none without a verdict.
std::optional<std::string> bannerText(const ThreadItem& item);

// ----- The decision receipt -----

// A share as a whole percentage: "13%" for 0.125, "100%" for 1.2, "0%" for
// anything at or below 0 and for a number that is not finite.
std::string percent(double share);
// Two decimals ("0.83"); 0.00 for a number that is not finite.
std::string twoDecimals(double value);

struct ReceiptLine {
    std::string label;
    std::string value;
    bool operator==(const ReceiptLine&) const = default;
};

struct Receipt {
    std::string subject;
    // The nine lines of a verdict, or empty with notSorted set.
    std::vector<ReceiptLine> verdict;
    std::optional<std::string> notSorted;
    // What left this Mac: the From, Subject and Snippet lines of a Kestrel
    // verdict, then the note; only the note otherwise.
    std::vector<ReceiptLine> sent;
    std::string sentNote;
    bool operator==(const Receipt&) const = default;
};

Receipt receipt(const ThreadItem& item, const DateWords& dates, platform::Desktop desktop = platform::desktop());

// "What left this Mac"
std::string receiptHeading(platform::Desktop desktop = platform::desktop());

// ----- The activity card -----

struct ScanState {
    bool scanning = false;
    bool stopped = false;
    bool finished = false;
    int64_t processed = 0;
    int64_t total = 0;
    int64_t itemCount = 0;
};

// "Sorting 3 of 50", "Sorted 1 message", "Stopped at 3 of 50", "Not running".
std::string cardHeader(const ScanState& scan);
std::string cardSubtitle(bool triageActive, platform::Desktop desktop = platform::desktop());
// Seconds since the start, to now while scanning, else to the end (or now
// without one); never below 0; 0 without a start.
double elapsedSeconds(std::optional<WallTime> start, std::optional<WallTime> end, bool scanning, WallTime now);
// The whole seconds, cut toward zero, and "s".
std::string elapsedText(double seconds);
// "Kestrel", "Saved", "This Mac", "Rule" or "Not sorted".
std::string cardSourceLabel(const TriageDecision& decision, platform::Desktop desktop = platform::desktop());
std::string latestAccessibleLabel(const TriageDecision& decision, platform::Desktop desktop = platform::desktop());
// The tally's label of the local model's decisions: "on this Mac".
std::string localTallyLabel(platform::Desktop desktop = platform::desktop());
// Decisions of the trail made by the local model.
int64_t localDecisions(const std::vector<TriageDecision>& decisions);

// ----- The window -----

inline constexpr std::array<int64_t, 5> scanSizes{50, 100, 250, 500, 1000};
// The scan size the window passes: the chosen one, cut to the threshold
// unless remote triage is set up.
int64_t effectiveLimit(int64_t limit, bool triageActive);
std::string scanSizeTitle(int64_t size);
bool scanSizeEnabled(int64_t size, bool triageActive);
std::string scanSizeToolTip(bool triageActive);

struct ScaleNote {
    std::string symbol;
    std::string text;
    bool operator==(const ScaleNote&) const = default;
};
// Only for a scan size above the threshold.
std::optional<ScaleNote> scaleNote(int64_t limit, bool triageActive);

// "Last 10 decisions".
std::string trailTitle(size_t count);
// "Kestrel decided", "Kestrel cache", "On device", "Rule" or "Not sorted".
std::string trailSourceLabel(const TriageDecision& decision);
std::string progressAccessibleLabel(int64_t processed, int64_t total);

// The whole seconds from start to end (or now), halves away from zero.
int64_t scanSeconds(std::optional<WallTime> start, std::optional<WallTime> end, WallTime now);
// The line under the progress when no scan runs: the finish line, or why it
// stopped. A finished scan that sorted none of its messages says so, not
// that it sorted them.
std::string endLine(const ScanState& scan, const std::vector<ThreadItem>& items, bool usedKestrel, int64_t seconds);
// There are messages and none of them has a verdict.
bool sortedNothing(const std::vector<ThreadItem>& items);
// "3 of 50 scanned".
std::string scannedText(int64_t processed, int64_t total);

// Messages of any section that need action.
int64_t needActionCount(const std::vector<ThreadItem>& items);
// "1 needs action", else the count and " need action".
std::string needActionText(int64_t count);
// Who sorts the scan's messages: "Sorted by Kestrel and this Mac" or "Sorted
// on this Mac"; "Not sorted" once a scan that is not running left every
// message it holds without a verdict (sortedNone), as its end line says.
std::string sortedByText(bool triageActive, bool sortedNone, platform::Desktop desktop = platform::desktop());
// Where the decisions of a store that cannot keep them are started anew.
inline constexpr const char* notKeptWayOut = "Forget every decision in the panel's Triage section to start them anew.";
// "3 not sorted: Kestrel is off, no Brightmoor key." after a scan that left
// messages without a verdict; none otherwise. notKept: the decision store's
// sentence of why the scan's decisions could not be kept, said after the
// reasons with the way to start them anew.
std::optional<std::string> unsortedNote(const std::vector<ThreadItem>& items, bool scanning, int64_t total,
                                        const std::optional<std::string>& notKept = std::nullopt);
// Under the summary while the scan shown started before the remote-triage
// settings changed.
std::string settingsChangedNote();

}  // namespace corvane::app::triagetext
