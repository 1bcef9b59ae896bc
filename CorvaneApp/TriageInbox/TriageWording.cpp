/*
 * Turns rows and scan figures into the words of the triage inbox: the section a row falls in,
 * sender group labels, time and cost estimates, page sizes and closing lines. The functions keep
 * no state between calls, and counts below zero are treated as none. line() feeds seconds() and
 * cents() through timeWord() and costWord(), and emptyLine() takes its time from formatScanTime(),
 * which goes through ICU.
 */
#include "TriageWording.hpp"

#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Text.hpp"

namespace corvane::app {

std::string_view TriageBucket::rawValue() const {
    switch (value_) {
        case priority:
            return "Needs action";
        case people:
            return "People";
        case updates:
            return "Updates";
        case bulk:
            return "Bulk";
        case spam:
            return "Spam";
        case unsorted:
            return "Unsorted";
        case all:
            return "All";
    }
    return "All";
}

const std::array<TriageBucket, 7>& TriageBucket::allCases() {
    static const std::array<TriageBucket, 7> cases{priority, people, updates, bulk, spam, unsorted, all};
    return cases;
}

std::optional<TriageBucket> TriageBucket::fromRaw(std::string_view raw) {
    for (auto b : allCases())
        if (b.rawValue() == raw) return b;
    return std::nullopt;
}

TriageBucket TriageBucket::of(const ThreadItem& item) {
    if (!item.triage) return unsorted;
    const auto& t = *item.triage;
    // Junk is tested before needsAction(), so a junk message that asks for action still goes to
    // spam; for the other kinds an action outranks the kind.
    if (t.kind == Triage::Kind::junk) return spam;
    if (t.needsAction()) return priority;
    switch (t.kind) {
        case Triage::Kind::person:
            return people;
        case Triage::Kind::transactional:
            return updates;
        default:
            // Takes in each kind not named above, including one added to Triage::Kind later.
            return bulk;
    }
}

std::string TriageBucket::urgencyWord(double urgency) {
    if (urgency < 0.75) return "Whenever";
    if (urgency < Triage::immediateUrgency) return "This week";
    return "Today";
}

std::string TriageBucket::senderGroupLabel(std::string_view sender) {
    auto s = text::trimBlanksAndLineEnds(sender);
    if (auto lt = s.find('<'); lt != std::string::npos) {
        auto name = text::trimBlanksAndLineEnds(std::string_view(s).substr(0, lt));
        if (!name.empty()) return name;
    }
    // A view into s, so s must stay unchanged while t is in use.
    std::string_view t = s;
    while (!t.empty() && (t.front() == '<' || t.front() == '>')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '<' || t.back() == '>')) t.remove_suffix(1);
    if (auto at = t.rfind('@'); at != std::string_view::npos) {
        auto pieces = text::split(t.substr(at + 1), ".", /*dropEmpty=*/true);
        if (!pieces.empty()) return text::capitalized(pieces.front());
    }
    if (s.empty()) return "Unknown sender";
    return s;
}

namespace TriageEstimate {

double seconds(long long count) { return static_cast<double>(std::max(count, 0LL)) * secondsPerMessage; }

// 100 messages cost 0.0026 dollars, which is 0.26 cents; 1000 come to 2.6, which costWord() words
// as about 3 cents.
double cents(long long count) { return static_cast<double>(std::max(count, 0LL)) / 100 * dollarsPerHundred * 100; }

std::string timeWord(double secs) {
    // The limit is tested before rounding: 281 messages take 89.92 s and read as 90 s, while 282
    // take 90.24 s and read as 2 min.
    if (secs < 90) return text::formatNumber(std::round(secs)) + " s";
    return text::formatNumber(std::round(secs / 60)) + " min";
}

std::string costWord(double c) {
    if (c < 1) return "under a cent";
    double whole = std::round(c);
    if (whole == 1) return "about 1 cent";
    return "about " + text::formatNumber(whole) + " cents";
}

std::string line(long long count, bool kestrelOn, platform::Desktop desktop) {
    if (!kestrelOn)
        return "Kestrel is off, so at most " + std::to_string(6) + " of these are sorted on " +
               platform::thisMachine(desktop) + " per scan. The rest stay unsorted.";
    return "About " + timeWord(seconds(count)) + " with Kestrel (" + std::to_string(8) + " in flight), " +
           costWord(cents(count)) + " at Brightmoor's rate.";
}

}  // namespace TriageEstimate

namespace TriagePaging {

// At least one page is shown. With 95 rows, one page gives 40, two give 80 and three give 95
// rather than 120.
long long visibleCount(long long total, long long pages) {
    return std::min(std::max(pages, 1LL) * pageSize, std::max(total, 0LL));
}

std::optional<std::string> moreLabel(long long total, long long shown) {
    long long remaining = std::max(total, 0LL) - std::max(shown, 0LL);
    // 95 rows with 80 shown leave 15, so the label offers 15, not a whole page; with none left
    // there is no label.
    if (remaining < 1) return std::nullopt;
    return "Show " + std::to_string(std::min(remaining, pageSize)) + " more";
}

}  // namespace TriagePaging

namespace TriageSummary {

std::string finishLine(long long count, bool usedKestrel, long long seconds, platform::Desktop desktop) {
    if (count < 1) return "Nothing to sort in the selected accounts.";
    std::string out = usedKestrel ? std::string("Kestrel and ") + platform::thisMachine(desktop) + ": "
                                  : std::string(platform::thisMachineAtStart(desktop)) + " alone: ";
    out += count == 1 ? std::string("1 message") : std::to_string(count) + " messages";
    out += ", sorted in " + std::to_string(std::max(seconds, 0LL)) + "s.";
    return out;
}

namespace {
namespace TriageWording_cpp {

UDate toUDate(std::chrono::system_clock::time_point t) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

std::string formatScanTime(std::chrono::system_clock::time_point scan, std::chrono::system_clock::time_point now,
                           const std::string& localeName, const std::string& zoneName) {
    // No locale or zone named: the user's own.
    const char* locale = localeName.empty() ? nullptr : localeName.c_str();
    const std::u16string zone = text::toUTF16(zoneName);
    const UChar* zoneID = zoneName.empty() ? nullptr : zone.data();
    const auto zoneLength = static_cast<int32_t>(zone.size());
    UErrorCode status = U_ZERO_ERROR;
    bool sameDay = false;
    UCalendar* a = ucal_open(zoneID, zoneLength, locale, UCAL_DEFAULT, &status);
    UCalendar* b = ucal_open(zoneID, zoneLength, locale, UCAL_DEFAULT, &status);
    // ICU calls return at once when status already holds a failure, so this one check covers both
    // opens.
    if (U_SUCCESS(status)) {
        ucal_setMillis(a, toUDate(scan), &status);
        ucal_setMillis(b, toUDate(now), &status);
        // Day of year alone would match the same day of another year, so the era and year must
        // agree too.
        sameDay = U_SUCCESS(status) && ucal_get(a, UCAL_ERA, &status) == ucal_get(b, UCAL_ERA, &status) &&
                  ucal_get(a, UCAL_YEAR, &status) == ucal_get(b, UCAL_YEAR, &status) &&
                  ucal_get(a, UCAL_DAY_OF_YEAR, &status) == ucal_get(b, UCAL_DAY_OF_YEAR, &status);
    }
    if (a) ucal_close(a);
    if (b) ucal_close(b);
    // Cleared, or a calendar failure would make udat_open() fail as well; sameDay is then still
    // false, so the date is shown.
    status = U_ZERO_ERROR;
    UDateFormat* fmt =
        udat_open(UDAT_SHORT, sameDay ? UDAT_NONE : UDAT_SHORT, locale, zoneID, zoneLength, nullptr, 0, &status);
    if (U_FAILURE(status) || !fmt) {
        if (fmt) udat_close(fmt);
        return text::iso8601(std::chrono::floor<std::chrono::seconds>(scan));
    }
    std::u16string out(64, u'\0');
    status = U_ZERO_ERROR;
    int32_t length = udat_format(fmt, toUDate(scan), out.data(), static_cast<int32_t>(out.size()), nullptr, &status);
    // On overflow ICU returns the full length needed, so the second try gets a buffer of exactly
    // that size. The missing terminator is only a warning, which U_FAILURE does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = udat_format(fmt, toUDate(scan), out.data(), length, nullptr, &status);
    }
    // Closed before the status is looked at, so the failing return releases it too.
    udat_close(fmt);
    if (U_FAILURE(status)) return std::string();
    out.resize(static_cast<size_t>(length));
    return text::fromUTF16(out);
}

}  // namespace TriageWording_cpp
}  // namespace

std::string emptyLine(std::optional<std::chrono::system_clock::time_point> lastScan,
                      std::chrono::system_clock::time_point now, const std::string& locale,
                      const std::string& timeZone) {
    const std::string clear = "Inbox is clear for the selected accounts.";
    if (!lastScan) return clear;
    return clear + " Last scan " + TriageWording_cpp::formatScanTime(*lastScan, now, locale, timeZone) + ".";
}

}  // namespace TriageSummary

}  // namespace corvane::app
