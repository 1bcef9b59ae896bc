#pragma once
// The triage inbox's sections, estimates, paging and summary lines.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "MailRecords.hpp"
#include "Platform/SystemServices.hpp"

namespace corvane::app {

class TriageBucket {
public:
    enum Value : unsigned char { priority, people, updates, bulk, spam, unsorted, all };

    constexpr TriageBucket(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // The raw value, which is the section title.
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    static std::optional<TriageBucket> fromRaw(std::string_view raw);
    static const std::array<TriageBucket, 7>& allCases();

    // The section of a row; never all.
    static TriageBucket of(const ThreadItem& item);
    static std::string urgencyWord(double urgency);
    static std::string senderGroupLabel(std::string_view sender);

private:
    Value value_;
};

namespace TriageEstimate {
inline constexpr double secondsPerMessage = 0.32;
inline constexpr double dollarsPerHundred = 0.0026;
inline constexpr int estimateThreshold = 100;

double seconds(long long count);
double cents(long long count);
std::string timeWord(double seconds);
std::string costWord(double cents);
// Without Kestrel it names this machine as the desktop does.
std::string line(long long count, bool kestrelOn, platform::Desktop desktop = platform::desktop());
}  // namespace TriageEstimate

namespace TriagePaging {
inline constexpr long long pageSize = 40;

long long visibleCount(long long total, long long pages);
std::optional<std::string> moreLabel(long long total, long long shown);
}  // namespace TriagePaging

namespace TriageSummary {
// "Kestrel and this Mac: 3 messages, sorted in 2s.", naming this machine as
// the desktop does.
std::string finishLine(long long count, bool usedKestrel, long long seconds,
                       platform::Desktop desktop = platform::desktop());
// The time of the last scan is formatted in the given locale and time zone (the
// user's own when empty): short time, with the short date before it when the scan
// was not on the same calendar day as now.
std::string emptyLine(std::optional<std::chrono::system_clock::time_point> lastScan,
                      std::chrono::system_clock::time_point now, const std::string& locale = {},
                      const std::string& timeZone = {});
}  // namespace TriageSummary

}  // namespace corvane::app
