/*
 * Rewrites Markdown with ordered lists of regex replacements, then splits the result into trimmed
 * lines and joins them as speech. spoken() keeps the whole answer and puts words in place of
 * blocks and addresses, while make() drops those, keeps the list markers and uses them to tell
 * items from prose. The order of the replacements matters in both, since later patterns work on
 * what earlier ones left.
 */
#include "SpeechText.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "Text.hpp"

namespace corvane::app {

namespace {
namespace SpeechText_cpp {

// A pattern and what replaces each of its matches; "$1" refers to the first group
// where the replacement is a template.
struct Replacement {
    text::Regex pattern;
    std::string with;
    bool isTemplate = false;
};

std::string applyAll(std::string s, const std::vector<Replacement>& steps) {
    for (const auto& step : steps)
        s = step.isTemplate ? step.pattern.replaceAllTemplate(s, step.with) : step.pattern.replaceAll(s, step.with);
    return s;
}

bool isBlankOrComma(char32_t c) { return c == U',' || text::isBlank(c); }

// Lines of s with blanks trimmed at both ends, empty ones left out.
std::vector<std::string> trimmedLines(std::string_view s, bool (*strip)(char32_t)) {
    std::vector<std::string> lines;
    for (const auto& piece : text::split(s, "\n", true)) {
        std::string line = text::trimIf(piece, strip);
        if (!line.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace SpeechText_cpp
}  // namespace

namespace Readback {

std::string spoken(std::string_view answer) {
    // Built once, on the first call. Fences come before the mark step, which would otherwise
    // remove their backticks and leave the code to be read out.
    static const std::vector<SpeechText_cpp::Replacement> steps = [] {
        std::vector<SpeechText_cpp::Replacement> v;
        v.push_back({text::Regex("(?s)```.*?```"), " Code block on screen. "});
        // A fence that is never closed runs to the end.
        v.push_back({text::Regex("(?s)```.*"), " Code block on screen. "});
        // Has to run before the bare address step, whose \S+ would swallow the closing bracket and
        // leave this pattern nothing to match.
        v.push_back({text::Regex(R"(\[([^\]]+)\]\([^)]*\))"), "$1", true});
        v.push_back({text::Regex(R"(https?://\S+)"), "a link"});
        // Emphasis, code, heading and quote marks.
        v.push_back({text::Regex("[*_`#>]"), ""});
        // Bullet and numbered-list markers at line starts.
        v.push_back({text::Regex("(?m)^[ \\t]*[-\u2022+][ \\t]+"), ""});
        v.push_back({text::Regex(R"((?m)^[ \t]*\d+\.[ \t]+)"), ""});
        // Table separator rows go; cell borders become pauses.
        v.push_back({text::Regex(R"((?m)^[ \t]*\|?[-: |]{4,}\|?[ \t]*$)"), ""});
        // With the next two steps and the comma trimming below, "| a | b |" ends as "a, b".
        v.push_back({text::Regex(R"(\|)"), ", "});
        v.push_back({text::Regex(R"([ \t]+,)"), ","});
        v.push_back({text::Regex(R"([ \t]+)"), " "});
        v.push_back({text::Regex(R"(\n{2,})"), "\n"});
        return v;
    }();
    // A line that already ends in a stop gets another from the join: "Done." and "Next" give
    // "Done.. Next", which this turns into "Done. Next". An ellipsis shrinks to one stop too.
    static const text::Regex repeatedStops(R"(\.{2,})");

    const std::string shaped = SpeechText_cpp::applyAll(std::string(answer), steps);
    const std::string joined = text::join(SpeechText_cpp::trimmedLines(shaped, SpeechText_cpp::isBlankOrComma), ". ");
    return text::trimBlanksAndLineEnds(repeatedStops.replaceAll(joined, "."));
}

bool isWorthSpeaking(std::string_view answer) {
    static const text::Regex letter(R"(\p{L})");
    const std::string s = spoken(answer);
    // The phrase that stands for a code block has letters of its own, so the letter test alone
    // would let it through.
    return letter.find(s) && s != codeBlockOnly;
}

}  // namespace Readback

namespace SpokenSummary {

namespace {
namespace SpeechText_cpp {

constexpr size_t maxWords = 20;

std::string strip(std::string_view answer) {
    static const std::vector<corvane::app::SpeechText_cpp::Replacement> steps = [] {
        std::vector<corvane::app::SpeechText_cpp::Replacement> v;
        v.push_back({text::Regex("(?s)```.*?```"), " "});
        v.push_back({text::Regex("(?s)```.*"), " "});
        v.push_back({text::Regex(R"(\[([^\]]+)\]\([^)]*\))"), "$1", true});
        v.push_back({text::Regex(R"(https?://\S+)"), ""});
        // E-mail addresses and message ids are not read out, nor numbered references.
        v.push_back({text::Regex(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"), ""});
        v.push_back({text::Regex(R"((?i)\bid[:=]\s*\S+)"), ""});
        // The \B spares a number attached to a word: "see #12" loses its reference, "build#12"
        // keeps it.
        v.push_back({text::Regex(R"(\B#\d+\b)"), ""});
        // Here # is left alone, so "C#" survives; the next step takes it only from the start of a
        // line. List markers stay because isListItem() needs them.
        v.push_back({text::Regex("[*_`>]"), ""});
        v.push_back({text::Regex(R"((?m)^#{1,6}\s*)"), ""});
        v.push_back({text::Regex(R"([ \t]+)"), " "});
        return v;
    }();
    return corvane::app::SpeechText_cpp::applyAll(std::string(answer), steps);
}

const text::Regex& bulletMarker() {
    static const text::Regex r("^[-\u2022+]\\s+");
    return r;
}

const text::Regex& numberMarker() {
    static const text::Regex r(R"(^\d+\.\s+)");
    return r;
}

bool isListItem(std::string_view line) { return bulletMarker().find(line) || numberMarker().find(line); }

std::vector<std::string> sentences(std::string_view s) {
    // Breaks only where blanks follow the stop, so "3.5" stays whole while "Done. Next" becomes
    // two sentences.
    static const text::Regex afterStop(R"((?<=[.!?])\s+)");
    return corvane::app::SpeechText_cpp::trimmedLines(afterStop.replaceAll(s, "\n"), text::isBlank);
}

// The first 20 words when there are more, else the text as it is.
std::string shorten(const std::string& s) {
    auto words = text::split(s, " ", true);
    if (words.size() <= maxWords) return s;
    words.resize(maxWords);
    return text::join(words, " ");
}

}  // namespace SpeechText_cpp
}  // namespace

std::string make(std::string_view answer, int maxItems) {
    std::vector<std::string> lines =
        corvane::app::SpeechText_cpp::trimmedLines(SpeechText_cpp::strip(answer), text::isBlank);
    if (lines.empty()) return "";

    std::string lead;
    // An answer that opens with a list has no lead. Otherwise the first sentence is taken out of
    // the lines, so that it cannot come back as an item below.
    if (!SpeechText_cpp::isListItem(lines.front())) {
        auto first = SpeechText_cpp::sentences(lines.front());
        if (!first.empty()) {
            lead = SpeechText_cpp::shorten(first.front());
            first.erase(first.begin());
            if (first.empty())
                lines.erase(lines.begin());
            else
                lines.front() = text::join(first, " ");
        }
    }

    std::vector<std::string> items;
    for (const auto& line : lines) {
        if (!SpeechText_cpp::isListItem(line)) continue;
        // Both markers are taken off in turn, so "- 1. Milk" becomes "Milk".
        std::string item =
            SpeechText_cpp::numberMarker().replaceAll(SpeechText_cpp::bulletMarker().replaceAll(line, ""), "");
        items.push_back(text::trimBlanks(item));
    }
    // Plain prose is handled by sentence: "A. B. C." with maxItems 1 has the lead "A.", the item
    // "B.", and "C." is left for the closing remark.
    if (items.empty()) items = SpeechText_cpp::sentences(text::join(lines, " "));

    // Clamped before the cast, since a negative number would turn into a huge size_t and let all
    // items through.
    const size_t limit = static_cast<size_t>(std::max(maxItems, 0));
    bool leftOut = items.size() > limit;
    if (items.size() > limit) items.resize(limit);

    std::vector<std::string> parts{"Here we go."};
    if (!lead.empty()) parts.push_back(lead);
    for (const auto& item : items) {
        std::string cut = SpeechText_cpp::shorten(item);
        if (cut != item) leftOut = true;
        if (!cut.empty()) parts.push_back(std::move(cut));
    }
    std::string result = text::join(parts, " ");
    if (leftOut) result += " The rest is on screen.";
    return result;
}

}  // namespace SpokenSummary

}  // namespace corvane::app
