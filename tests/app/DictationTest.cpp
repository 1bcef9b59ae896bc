/*
 * Fixed inputs are checked against exact results for three pieces: the line announced for a
 * question, the tidying and counting of dictated text, and the choice of speech engine. The two
 * larger tests walk a table of cases and put the input in the failure trace, so a new rule or
 * limit is mostly a new row. The expected wording is compared letter for letter, so a change to a
 * sentence people read has to be made here too.
 */
#include "Speech/Dictation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::app {
namespace {
namespace DictationTest_cpp {

// A count of 1 gives "your account" with no number, and a larger one gives "your 3 accounts".
// Where rules overlap, both waiting rules come before draft and reply: "Reply to whatever is
// waiting on me" is answered as waiting on you.
TEST(Announcement, LineNamesTheAccountsAndWhatIsLookedFor) {
    struct Case {
        std::string question;
        std::optional<int> accounts;
        std::string line;
    };
    const Case cases[] = {
        // Account counts: unknown, none or nonsense say nothing of the question.
        {"What's waiting on me?", std::nullopt, "Checking your mail."},
        {"What's waiting on me?", 0, "Checking your mail."},
        {"What's waiting on me?", -2, "Checking your mail."},
        {"What's waiting on me?", 1, "Checking your account for what's waiting on you."},
        {"What's waiting on me?", 3, "Checking your 3 accounts for what's waiting on you."},
        {"anything new", 12, "Checking your 12 accounts for what matters most."},
        // The rules, each on its own, ignoring case.
        {"Who is WAITING ON YOU", 1, "Checking your account for what's waiting on you."},
        {"Is anyone WAITING ON THEM", 1, "Checking your account for what you're still waiting on."},
        {"am I waiting on people?", 1, "Checking your account for what you're still waiting on."},
        {"Write a Draft for Ana", 1, "Checking your account for the message to reply to."},
        {"reply to the bank", 1, "Checking your account for the message to reply to."},
        {"", 1, "Checking your account for what matters most."},
        // Plain substring search: "replying" holds "reply".
        {"Replying later", 2, "Checking your 2 accounts for the message to reply to."},
        // Two rules match: the earlier one wins.
        {"Reply to whatever is waiting on me", 2, "Checking your 2 accounts for what's waiting on you."},
        {"draft replies for what's waiting on them", 2, "Checking your 2 accounts for what you're still waiting on."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(Announcement::line(c.question, c.accounts), c.line);
    }
}

// Builds "word0 word1 word2" for n = 3. The gap goes between words and not at the ends, so callers
// add outer white space themselves; for n = 0 the result is empty.
std::string words(int n, const std::string& gap = " ") {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += gap;
        out += "word" + std::to_string(i);
    }
    return out;
}

TEST(Dictation, WordsAreCountedAcrossEveryKindOfWhiteSpace) {
    struct Case {
        std::string text;
        int words;
        // The limit lies between 40 and 41 words: 40 still gives false, 41 gives true.
        bool handOff;
    };
    const Case cases[] = {
        {"", 0, false},
        {" \n\t\r\n ", 0, false},
        {"one", 1, false},
        {"  one\ttwo\n\nthree   four \u00a0five\u2028six ", 6, false},
        {words(40), 40, false},
        {words(41), 41, true},
        {"\n\n" + words(40, "  \t ") + "\n", 40, false},
        {"\t" + words(41, " \n\n ") + "  ", 41, true},
        {words(200, "\r\n"), 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Dictation::wordCount(c.text), c.words);
        EXPECT_EQ(Dictation::suggestsVosker(c.text), c.handOff);
    }
}

// The line break and the space before "to junk" survive, since white space inside the text is
// kept. Text made up of white space alone, the paragraph separator U+2029 included, counts as
// unusable just as empty text does.
TEST(Dictation, CleanedTextTrimsOnlyTheEnds) {
    EXPECT_EQ(Dictation::cleaned(" \t\nmove it\n to junk \r\n"), "move it\n to junk");
    EXPECT_TRUE(Dictation::isUsable("\n ok \n"));
    EXPECT_FALSE(Dictation::isUsable(" \n\t\r\n\u2029 "));
    EXPECT_FALSE(Dictation::isUsable(""));
}

TEST(DictationEngine, NewerEngineOnlyWhenSupportedAndReady) {
    EXPECT_EQ(DictationEngine::choose(true, true), DictationEngine::speechAnalyzer);
    EXPECT_EQ(DictationEngine::choose(true, false), DictationEngine::sfSpeechRecognizer);
    EXPECT_EQ(DictationEngine::choose(false, true), DictationEngine::sfSpeechRecognizer);
    EXPECT_EQ(DictationEngine::choose(false, false), DictationEngine::sfSpeechRecognizer);

    EXPECT_EQ(DictationEngine(DictationEngine::speechAnalyzer).smallPrint(),
              "Transcribed on this Mac with Apple's SpeechAnalyzer.");
    EXPECT_EQ(DictationEngine(DictationEngine::sfSpeechRecognizer).smallPrint(),
              "Transcribed on this Mac with Apple's Speech recognizer.");
}

TEST(DictationEngine, RawValuesReadBackAndNothingElseDoes) {
    for (DictationEngine engine : DictationEngine::allCases())
        EXPECT_EQ(DictationEngine::fromRaw(engine.rawValue()), engine);
    // The loop above would still pass if a raw value were respelled in both directions; this
    // literal pins the spelling itself. Reading is case-sensitive, and an unknown or empty string
    // gives no engine rather than a default.
    EXPECT_EQ(DictationEngine::fromRaw("speechAnalyzer"), DictationEngine::speechAnalyzer);
    EXPECT_EQ(DictationEngine::fromRaw("SpeechAnalyzer"), std::nullopt);
    EXPECT_EQ(DictationEngine::fromRaw(""), std::nullopt);
}

}  // namespace DictationTest_cpp
}  // namespace
}  // namespace corvane::app
