#pragma once
// Small pure helpers around speech in the Ask window: the progress line said
// aloud while the assistant starts on a question, the rules for dictated text
// and the hand-off of long dictations to the Vosker dictation app, and the
// choice between the two on-device transcription engines.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

namespace Announcement {
// The one sentence said while the assistant starts working on a question;
// accountCount is the number of mail accounts, none when unknown.
std::string line(std::string_view question, std::optional<int> accountCount);
}  // namespace Announcement

namespace Dictation {
// A dictation of more than this many words is offered to Vosker.
inline constexpr int voskerWordThreshold = 40;
inline constexpr std::string_view voskerBundleID = "com.ondrelworks.lexotune";
// Opened in the browser when the Vosker app is not installed.
inline constexpr std::string_view voskerSite = "https://ondrelworks.com/vosker/";

// The text trimmed of whitespace and line breaks at both ends.
std::string cleaned(std::string_view text);
// True when the cleaned text is not empty.
bool isUsable(std::string_view text);
// The number of words: pieces between runs of white space.
int wordCount(std::string_view text);
// True when the text is long enough to offer the hand-off to Vosker.
bool suggestsVosker(std::string_view text);
}  // namespace Dictation

class DictationEngine {
public:
    enum Value : unsigned char {
        speechAnalyzer,      // the newer on-device speech analyser
        sfSpeechRecognizer,  // the older on-device recogniser
    };

    constexpr DictationEngine(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    std::string_view rawValue() const;
    static std::optional<DictationEngine> fromRaw(std::string_view raw);
    static const std::array<DictationEngine, 2>& allCases();

    // The newer engine only when the system has it and its model is ready.
    static DictationEngine choose(bool osSupportsSpeechAnalyzer, bool speechAnalyzerModelReady);
    // The one-line note on how speech is transcribed.
    std::string_view smallPrint() const;

private:
    Value value_;
};

}  // namespace corvane::app
