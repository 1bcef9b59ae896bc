/*
 * Turns a question, a stretch of dictated text or an engine choice into the words and decisions
 * the app needs. Every function works from its arguments, or from the engine's own value, and
 * keeps no state between calls, so they may be called in any order. The text checks all rest on
 * the same trimming, and the engine's stored name is written and read back through one table of
 * cases.
 */
#include "Dictation.hpp"

#include "Text.hpp"

namespace corvane::app {

namespace Announcement {

namespace {
namespace Dictation_cpp {

// What the line says the app is looking for: the first rule whose words occur
// in the question, ignoring case.
std::string focusPhrase(std::string_view question) {
    struct Rule {
        std::string_view words;
        std::string_view phrase;
    };
    // Order decides when several rules match: "Draft what's waiting on me" gets the waiting
    // phrase, not the draft one. The words must be lower case, because they are sought in a
    // lowercased question.
    static constexpr Rule rules[] = {
        {"waiting on you", "what's waiting on you"},
        {"waiting on me", "what's waiting on you"},
        {"waiting on them", "what you're still waiting on"},
        {"waiting on people", "what you're still waiting on"},
        {"draft", "the message to reply to"},
        {"reply", "the message to reply to"},
    };
    const std::string lower = text::lowercased(question);
    for (const auto& rule : rules)
        if (text::contains(lower, rule.words)) return std::string(rule.phrase);
    return "what matters most";
}

}  // namespace Dictation_cpp
}  // namespace

std::string line(std::string_view question, std::optional<int> accountCount) {
    // An unknown, zero or negative count gives the plain sentence, and the question is not looked
    // at.
    if (!accountCount || *accountCount <= 0) return "Checking your mail.";
    if (*accountCount == 1) return "Checking your account for " + Dictation_cpp::focusPhrase(question) + ".";
    return "Checking your " + std::to_string(*accountCount) + " accounts for " + Dictation_cpp::focusPhrase(question) +
           ".";
}

}  // namespace Announcement

namespace Dictation {

std::string cleaned(std::string_view text) { return text::trimBlanksAndLineEnds(text); }

bool isUsable(std::string_view text) { return !cleaned(text).empty(); }

int wordCount(std::string_view text) {
    const std::string trimmed = cleaned(text);
    int count = 0;
    bool inWord = false;
    size_t i = 0;
    while (i < trimmed.size()) {
        // This call moves i forward; the loop has no other step.
        char32_t c = text::nextCodePoint(trimmed, i);
        if (text::isWhiteSpace(c)) {
            inWord = false;
        } else if (!inWord) {
            // A word counts once, at its first character, so "one  two" gives 2 despite the double
            // space.
            inWord = true;
            ++count;
        }
    }
    return count;
}

// The limit itself does not count: 40 words give false, 41 give true.
bool suggestsVosker(std::string_view text) { return wordCount(text) > voskerWordThreshold; }

}  // namespace Dictation

std::string_view DictationEngine::rawValue() const {
    switch (value_) {
        case speechAnalyzer:
            return "speechAnalyzer";
        case sfSpeechRecognizer:
            return "sfSpeechRecognizer";
    }
    return "sfSpeechRecognizer";
}

const std::array<DictationEngine, 2>& DictationEngine::allCases() {
    static const std::array<DictationEngine, 2> cases{speechAnalyzer, sfSpeechRecognizer};
    return cases;
}

std::optional<DictationEngine> DictationEngine::fromRaw(std::string_view raw) {
    // Comparing with rawValue keeps reading and writing in step; the match is exact, including
    // case.
    for (DictationEngine engine : allCases())
        if (engine.rawValue() == raw) return engine;
    return std::nullopt;
}

DictationEngine DictationEngine::choose(bool osSupportsSpeechAnalyzer, bool speechAnalyzerModelReady) {
    return osSupportsSpeechAnalyzer && speechAnalyzerModelReady ? speechAnalyzer : sfSpeechRecognizer;
}

std::string_view DictationEngine::smallPrint() const {
    switch (value_) {
        case speechAnalyzer:
            return "Transcribed on this Mac with Apple's SpeechAnalyzer.";
        case sfSpeechRecognizer:
            return "Transcribed on this Mac with Apple's Speech recognizer.";
    }
    return "Transcribed on this Mac with Apple's Speech recognizer.";
}

}  // namespace corvane::app
