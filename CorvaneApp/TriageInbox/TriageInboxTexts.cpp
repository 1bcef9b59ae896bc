/*
 * Words messages, verdicts and scan progress for display, working from plain arguments; the one
 * lasting state is the pair of ICU formatters that a DateWords builds in its constructor and the
 * receipt borrows for its decision time. A message with a verdict is worded from that verdict, and
 * its skip reason is consulted only when there is none. Where verdict numbers matter, the code
 * first takes a copy with the non-finite ones replaced by 0; where only the source matters, it
 * reads the stored verdict directly. The scan-size functions all compare against one threshold
 * from TriageEstimate, so the limit, the enabled sizes and the note change at the same point.
 */
#include "TriageInboxTexts.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "Text.hpp"

namespace corvane::app::triagetext {

namespace {
namespace TriageInboxTexts_cpp {

// ICU counts milliseconds since 1970 in a double, while the timestamp counts seconds. The cast
// comes before the multiplication, so the product is formed in floating point and cannot overflow
// an integer.
UDate toUDate(Timestamp t) { return static_cast<UDate>(t.time_since_epoch().count()) * 1000.0; }

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Works on a copy, so the message keeps its verdict as reported while the texts see only finite
// numbers. An empty result means the message has no verdict, which callers must handle before
// reading any field.
std::optional<Triage> verdictOf(const ThreadItem& item) {
    if (!item.triage) return std::nullopt;
    return finiteVerdict(*item.triage);
}

std::string kindWord(Triage::Kind kind) { return text::capitalized(rawValue(kind)); }

}  // namespace TriageInboxTexts_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Dates

struct DateWords::Formatters {
    // Either pointer may stay null when ICU cannot build its format; the two date methods test for
    // that on each call and fall back to ISO 8601 text.
    std::unique_ptr<icu::DateFormat> monthDay;
    std::unique_ptr<icu::DateFormat> dateAndTime;
};

// An empty locale or time zone means the system's default. An unknown zone name does not fail: ICU
// then hands back a zone that behaves like GMT.
DateWords::DateWords(const std::string& locale, const std::string& timeZone)
    : locale_(locale), timeZone_(timeZone), formatters_(std::make_unique<Formatters>()) {
    const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::TimeZone> zone(timeZone.empty() ? icu::TimeZone::createDefault()
                                                         : icu::TimeZone::createTimeZone(timeZone.c_str()));
    // ICU reports errors through this variable, and a call given a failed status does nothing.
    // Each step therefore runs only after the one before succeeded, and monthDay is stored only
    // once the whole chain has worked.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> patterns(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_SUCCESS(status)) {
        // "MMMd" names the wanted fields, not their layout; the generator arranges them as the
        // locale does, for example month first in US English and day first in British English.
        const icu::UnicodeString pattern = patterns->getBestPattern(icu::UnicodeString("MMMd"), status);
        if (U_SUCCESS(status)) {
            auto format = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
            if (U_SUCCESS(status)) formatters_->monthDay = std::move(format);
        }
    }
    // The factory returns a raw pointer that the caller owns, so reset takes it over at once.
    formatters_->dateAndTime.reset(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    // setTimeZone copies the zone, so the local zone object may be destroyed when the constructor
    // ends.
    for (auto* format : {formatters_->monthDay.get(), formatters_->dateAndTime.get()})
        if (format) format->setTimeZone(*zone);
}

// Defined here, after Formatters is complete, because the unique_ptr must know the full type to
// delete it; in the header the type is only declared.
DateWords::~DateWords() = default;

std::string DateWords::monthDay(Timestamp date) const {
    // The first ten characters of an ISO 8601 time are its date, as in "2024-12-03".
    if (!formatters_->monthDay) return text::iso8601(date).substr(0, 10);
    icu::UnicodeString out;
    formatters_->monthDay->format(TriageInboxTexts_cpp::toUDate(date), out);
    return TriageInboxTexts_cpp::utf8(out);
}

std::string DateWords::dateAndTime(Timestamp date) const {
    if (!formatters_->dateAndTime) return text::iso8601(date);
    icu::UnicodeString out;
    formatters_->dateAndTime->format(TriageInboxTexts_cpp::toUDate(date), out);
    return TriageInboxTexts_cpp::utf8(out);
}

// ---------------------------------------------------------------------------
// A row

std::string senderLabel(const ThreadItem& item) { return TriageBucket::senderGroupLabel(item.counterpart); }

std::optional<std::string> pill(InboxSection section, const ThreadItem& item) {
    if (section == InboxSection::immediate) return "Today";
    if (section != InboxSection::action) return std::nullopt;
    // A reply need that is not finite has become 0 by now and so gives "Action", as does a message
    // without a verdict. A need exactly at the floor gives "Reply".
    auto verdict = TriageInboxTexts_cpp::verdictOf(item);
    return verdict && verdict->needsReply >= Triage::actionFloor ? "Reply" : "Action";
}

std::string markText(const ThreadItem& item, platform::Desktop desktop) {
    if (!item.triage) return "Not sorted";
    switch (item.triage->source) {
        case Triage::Source::kestrel:
            return "Kestrel";
        case Triage::Source::local:
            return platform::thisMachineAtStart(desktop);
        case Triage::Source::rule:
            return "Rule";
    }
    // Reached only if the source holds a value outside the three enumerators. With no default
    // case, compilers can still warn when a new source is added and not handled above.
    return "Rule";
}

std::string markHelp(const ThreadItem& item) {
    // The verdict wins if a message carries both a verdict and a skip reason. The accessible label
    // reuses this text, so a change here is also heard by screen reader users.
    if (auto verdict = TriageInboxTexts_cpp::verdictOf(item))
        return verdict->verdictText() + ", confidence " + twoDecimals(verdict->confidence);
    if (item.triageSkip) return "Not sorted: " + std::string(skipPhrase(*item.triageSkip));
    return "Not sorted";
}

std::string markAccessibleLabel(const ThreadItem& item) { return "Decision receipt. " + markHelp(item); }

std::string rowAccessibleLabel(InboxSection section, const ThreadItem& item) {
    return std::string(sectionTitle(section)) + ": " + item.subject + ", " + item.counterpart;
}

std::optional<std::string> bannerText(const ThreadItem& item) {
    if (auto verdict = TriageInboxTexts_cpp::verdictOf(item)) return verdict->verdictText();
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// The receipt

std::string percent(double share) {
    // Filters NaN and both infinities before lround, whose result for them would be unspecified;
    // infinity therefore shows as "0%", not "100%". Above 0 the share is capped at 1 and halves
    // round up: 0.125 gives 12.5 and then "13%".
    if (!std::isfinite(share) || share <= 0) return "0%";
    return std::to_string(std::lround(std::min(share, 1.0) * 100)) + "%";
}

std::string twoDecimals(double value) {
    char out[64];
    // snprintf never writes past the buffer; a number too long for it would be cut short, not
    // overrun.
    std::snprintf(out, sizeof out, "%.2f", std::isfinite(value) ? value : 0.0);
    return out;
}

std::string receiptHeading(platform::Desktop desktop) {
    return std::string("What left ") + platform::thisMachine(desktop);
}

// Fills either the verdict lines or notSorted, never both. The sent lines are filled only for a
// Kestrel verdict, while sentNote is set on both paths.
Receipt receipt(const ThreadItem& item, const DateWords& dates, platform::Desktop desktop) {
    Receipt r;
    r.subject = item.subject;
    auto verdict = TriageInboxTexts_cpp::verdictOf(item);
    if (verdict) {
        // The order here is the order of the receipt's lines. Reply and action are shown as
        // percentages but confidence with two decimals, so 0.83 reads "83%" in one and "0.83" in
        // the other. The decision time is floored to whole seconds because DateWords takes a
        // Timestamp of that precision.
        r.verdict = {
            {"Verdict", verdict->verdictPhrase()},
            {"Kind", TriageInboxTexts_cpp::kindWord(verdict->kind)},
            {"Needs reply", percent(verdict->needsReply)},
            {"Action", percent(verdict->requiresAction)},
            {"Urgency", TriageBucket::urgencyWord(verdict->urgency)},
            {"Confidence", twoDecimals(verdict->confidence)},
            {"Decided by", verdict->sourceName()},
            {"Model", verdict->model},
            {"Decided", dates.dateAndTime(std::chrono::floor<std::chrono::seconds>(verdict->decidedAt))},
        };
    } else {
        // skipPhrase comes without a full stop, so it is added here; the tooltip shows the same
        // words without one.
        r.notSorted = item.triageSkip ? "Not sorted: " + std::string(skipPhrase(*item.triageSkip)) + "."
                                      : std::string("Not sorted.");
    }
    if (verdict && verdict->source == Triage::Source::kestrel) {
        // The placeholder stands in only when no snippet is stored; a stored but empty snippet is
        // shown as empty.
        r.sent = {{"From", item.counterpart},
                  {"Subject", item.subject},
                  {"Snippet", item.redactedSnippet.value_or("not kept for this row")}};
        r.sentNote = "Redacted before sending, no body, no recipients, no attachments.";
    } else {
        r.sentNote = std::string("Nothing left ") + platform::thisMachine(desktop) + " for this row.";
    }
    return r;
}

// ---------------------------------------------------------------------------
// The activity card

std::string cardHeader(const ScanState& scan) {
    const std::string counts = std::to_string(scan.processed) + " of " + std::to_string(scan.total);
    // The flags are tested in order of precedence: a running scan hides the other two, and
    // finished wins over stopped. The finished text counts the messages held, not the processed
    // number used by the other states.
    if (scan.scanning) return "Sorting " + counts;
    if (scan.finished) {
        return scan.itemCount == 1 ? std::string("Sorted 1 message")
                                   : "Sorted " + std::to_string(scan.itemCount) + " messages";
    }
    if (scan.stopped) return "Stopped at " + counts;
    return "Not running";
}

std::string cardSubtitle(bool triageActive, platform::Desktop desktop) {
    const std::string here = platform::thisMachine(desktop);
    return triageActive ? "by Kestrel and " + here : "on " + here + " only";
}

double elapsedSeconds(std::optional<WallTime> start, std::optional<WallTime> end, bool scanning, WallTime now) {
    if (!start) return 0;
    // While scanning, an end time is ignored and the clock runs on to now. The system clock can be
    // set back during a scan, which would make the difference negative, hence the floor at 0
    // below.
    const WallTime until = scanning ? now : end.value_or(now);
    return std::max(0.0, std::chrono::duration<double>(until - *start).count());
}

std::string elapsedText(double seconds) {
    // Converting NaN or infinity to an integer is undefined, so they become 0 first. Truncation
    // keeps a second from showing before it has passed: 12.9 gives "12s".
    const double whole = std::trunc(std::isfinite(seconds) ? seconds : 0.0);
    return std::to_string(static_cast<int64_t>(whole)) + "s";
}

std::string cardSourceLabel(const TriageDecision& decision, platform::Desktop desktop) {
    if (!decision.item.triage) return "Not sorted";
    switch (decision.item.triage->source) {
        case Triage::Source::kestrel:
            // Only Kestrel verdicts distinguish a fresh answer from a stored one; the flag has no
            // effect for the other sources. The trail words the same choice as "Kestrel decided"
            // and "Kestrel cache".
            return decision.newKestrelAnswer ? "Kestrel" : "Saved";
        case Triage::Source::local:
            return platform::thisMachineAtStart(desktop);
        case Triage::Source::rule:
            return "Rule";
    }
    return "Rule";
}

std::string latestAccessibleLabel(const TriageDecision& decision, platform::Desktop desktop) {
    return "Latest: " + decision.item.subject + ", " + std::string(sectionTitle(sectionOf(decision.item))) + ", " +
           cardSourceLabel(decision, desktop);
}

std::string localTallyLabel(platform::Desktop desktop) { return std::string("on ") + platform::thisMachine(desktop); }

int64_t localDecisions(const std::vector<TriageDecision>& decisions) {
    return std::count_if(decisions.begin(), decisions.end(), [](const TriageDecision& d) {
        // The first test guards the second: the source may be read only when the optional holds a
        // verdict.
        return d.item.triage && d.item.triage->source == Triage::Source::local;
    });
}

// ---------------------------------------------------------------------------
// The window

int64_t effectiveLimit(int64_t limit, bool triageActive) {
    // With Kestrel off, a limit above the threshold becomes the threshold and a smaller one is
    // kept.
    return triageActive ? limit : std::min<int64_t>(limit, TriageEstimate::estimateThreshold);
}

std::string scanSizeTitle(int64_t size) { return std::to_string(size) + " emails"; }

bool scanSizeEnabled(int64_t size, bool triageActive) {
    // Keeps the same boundary as effectiveLimit: an enabled size is exactly one that function
    // would pass on unchanged, the threshold itself included.
    return size <= TriageEstimate::estimateThreshold || triageActive;
}

std::string scanSizeToolTip(bool triageActive) {
    if (triageActive) return "How many recent inbox emails one scan covers";
    return "Turn Sort with Kestrel on to scan more than " + std::to_string(TriageEstimate::estimateThreshold);
}

std::optional<ScaleNote> scaleNote(int64_t limit, bool triageActive) {
    if (limit <= TriageEstimate::estimateThreshold) return std::nullopt;
    if (triageActive) return ScaleNote{"clock", TriageEstimate::line(limit, true)};
    const std::string threshold = std::to_string(TriageEstimate::estimateThreshold);
    // Past the first check the limit exceeds the threshold, so effectiveLimit with Kestrel off
    // yields the threshold, and the sentence names the same number twice.
    return ScaleNote{"info.circle", "Scanning " + std::to_string(effectiveLimit(limit, false)) + ": more than " +
                                        threshold +
                                        " needs Kestrel on for at least one account, because the on-device model "
                                        "takes about three seconds a message."};
}

std::string trailTitle(size_t count) { return "Last " + std::to_string(count) + " decisions"; }

std::string trailSourceLabel(const TriageDecision& decision) {
    if (!decision.item.triage) return "Not sorted";
    switch (decision.item.triage->source) {
        case Triage::Source::kestrel:
            return decision.newKestrelAnswer ? "Kestrel decided" : "Kestrel cache";
        case Triage::Source::local:
            return "On device";
        case Triage::Source::rule:
            return "Rule";
    }
    return "Rule";
}

std::string progressAccessibleLabel(int64_t processed, int64_t total) {
    return "Sorted " + std::to_string(processed) + " of " + std::to_string(total);
}

int64_t scanSeconds(std::optional<WallTime> start, std::optional<WallTime> end, WallTime now) {
    if (!start) return 0;
    // Rounds to the nearest second, unlike the card's running time, which cuts: 12.6 seconds is 13
    // here and "12s" there.
    return std::llround(std::chrono::duration<double>(end.value_or(now) - *start).count());
}

bool sortedNothing(const std::vector<ThreadItem>& items) {
    // none_of is true for an empty list, so emptiness is ruled out first; a finished scan without
    // messages then gets the ordinary finish line.
    return !items.empty() &&
           std::none_of(items.begin(), items.end(), [](const ThreadItem& i) { return i.triage.has_value(); });
}

std::string endLine(const ScanState& scan, const std::vector<ThreadItem>& items, bool usedKestrel, int64_t seconds) {
    // Must come before the plain finished case, which would otherwise report unsorted messages as
    // sorted. The scanning flag is not looked at, so a call during a scan that is neither finished
    // nor stopped would say "Scan interrupted."
    if (scan.finished && sortedNothing(items)) {
        return items.size() == 1 ? std::string("1 message, not sorted.")
                                 : std::to_string(items.size()) + " messages, none sorted.";
    }
    if (scan.finished) return TriageSummary::finishLine(static_cast<long long>(items.size()), usedKestrel, seconds);
    if (!scan.stopped) return "Scan interrupted.";
    // Counts only messages with a verdict: 50 messages of which 12 have one give "Scan stopped, 12
    // kept."
    const auto kept =
        std::count_if(items.begin(), items.end(), [](const ThreadItem& i) { return i.triage.has_value(); });
    return "Scan stopped, " + std::to_string(kept) + " kept.";
}

std::string scannedText(int64_t processed, int64_t total) {
    return std::to_string(processed) + " of " + std::to_string(total) + " scanned";
}

int64_t needActionCount(const std::vector<ThreadItem>& items) {
    return std::count_if(items.begin(), items.end(), [](const ThreadItem& item) {
        if (!item.triage) return false;
        const Triage verdict = finiteVerdict(*item.triage);
        // Junk is left out even when its numbers would call for action. The finite copy matters
        // here too, since needsAction then judges no NaN.
        return verdict.kind != Triage::Kind::junk && verdict.needsAction();
    });
}

std::string needActionText(int64_t count) {
    return count == 1 ? std::string("1 needs action") : std::to_string(count) + " need action";
}

std::string sortedByText(bool triageActive, bool sortedNone, platform::Desktop desktop) {
    // Tested before the Kestrel setting, since naming who sorted would be untrue when nothing was.
    if (sortedNone) return "Not sorted";
    const std::string here = platform::thisMachine(desktop);
    return triageActive ? "Sorted by Kestrel and " + here : "Sorted on " + here;
}

std::optional<std::string> unsortedNote(const std::vector<ThreadItem>& items, bool scanning, int64_t total,
                                        const std::optional<std::string>& notKept) {
    if (scanning || total <= 0) return std::nullopt;
    int64_t unsorted = 0;
    // The set names each reason once, however many messages share it, and keeps the order stable
    // between scans. Capitals sort before small letters, so "Kestrel is off" precedes "no
    // Brightmoor key".
    std::set<std::string> phrases;  // ordered by character code
    for (const ThreadItem& item : items) {
        if (item.triage) continue;
        ++unsorted;
        // A message without a reason still counts in the total but adds no phrase, so the number
        // can exceed what the listed reasons explain.
        if (item.triageSkip) phrases.insert(std::string(skipPhrase(*item.triageSkip)));
    }
    // notKept only extends a note about unsorted messages; it does not produce a note by itself.
    if (unsorted == 0) return std::nullopt;
    std::string note = phrases.empty()
                           ? std::to_string(unsorted) + " not sorted."
                           : std::to_string(unsorted) + " not sorted: " +
                                 text::join(std::vector<std::string>(phrases.begin(), phrases.end()), ", ") + ".";
    // Running again cannot help until the file is started anew.
    if (notKept) note += " " + *notKept + " " + notKeptWayOut;
    return note;
}

std::string settingsChangedNote() {
    return "This scan started before Kestrel's settings changed. Scan again to use them.";
}

}  // namespace corvane::app::triagetext
