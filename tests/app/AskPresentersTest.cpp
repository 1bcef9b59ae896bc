// What the Ask window's views show, from the presenters: the toolbar's
// buttons and picker, the composer's Ask, microphone and speech controls, the
// live dictation status, the end-of-question rules, the setup pane, its steps
// for every installer phase, the model suggestions, the help text and the
// confirmation sheet.

#include <gtest/gtest.h>

#include "Ask/AskPresenters.hpp"
#include "Speech/SpeechText.hpp"
#include "Text.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::askview;

using Kind = SpeechInput::State::Kind;
using Phase = OllamaInstaller::Phase;

namespace {
namespace AskPresentersTest_cpp {

// A binary gigabyte, as memory sizes are counted. The constant is 64 bits wide because 64 * GiB is
// 2 to the 36th and would not fit in 32.
constexpr uint64_t GiB = 1ull << 30;

// Builds text with an exact word count for the tests of the 40-word limit: 3 gives "word word
// word", and 0 gives an empty string.
std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " word" : "word");
    return out;
}

// ---------------------------------------------------------------------------
// Toolbar

TEST(AskToolbar, ReadAloudAndTalkButtonsByState) {
    struct Case {
        bool speaking, enabled;
        IconButton expected;
    } cases[] = {
        {false, false, {"speaker.slash", "Read answers aloud, with a voice on this Mac.", "Read answers aloud"}},
        {false,
         true,
         {"speaker.wave.2", "Answers are read aloud on this Mac. Click to turn off.",
          "Turn off reading answers aloud"}},
        {true, true, {"speaker.wave.2.fill", "Stop reading", "Turn off reading answers aloud"}},
        {true, false, {"speaker.wave.2.fill", "Stop reading", "Read answers aloud"}},
    };
    // Symbol and help follow speaking first and the setting second, while the accessibility label
    // follows the setting alone. With speaking on and the setting off, the button shows "Stop
    // reading" but is labelled "Read answers aloud".
    for (const auto& c : cases) EXPECT_EQ(readAloudButton(c.speaking, c.enabled), c.expected);
    EXPECT_EQ(talkButton(true).symbol, "person.wave.2.fill");
    EXPECT_EQ(talkButton(true).label, "Turn off Talk mode");
    EXPECT_EQ(talkButton(false).symbol, "person.wave.2");
    EXPECT_EQ(talkButton(false).label, "Turn on Talk mode");
    // The flag tells whether the conversation has a question; without one, the help explains when
    // the button will be of use.
    EXPECT_EQ(newConversationHelp(false), "Starts a new conversation once this one has a question in it.");
    EXPECT_EQ(newConversationHelp(true), "Start a new conversation");
}

TEST(AskToolbar, ThePickerListsToolModelsWithTheirSize) {
    const std::vector<Ollama::Model> models = {
        {"qwen3:8b", "8.2B", 5, true, true}, {"llama3:8b", "8B", 5, false, false}, {"tiny", "", 1, true, false}};
    // A row's title joins name and size with two spaces. "tiny" has no size and gets no trailing
    // blanks, and the llama3 row is missing because that model cannot call tools.
    EXPECT_EQ(pickerRows(models), (std::vector<PickerRow>{{"qwen3:8b  8.2B", "qwen3:8b"}, {"tiny", "tiny"}}));
    EXPECT_TRUE(pickerRows({{"llama3:8b", "8B", 5, false, false}}).empty());
    // The model controls need both a ready assistant and the second flag; each of the two lines
    // after this takes one of them away.
    EXPECT_TRUE(showsModelControls(Readiness::ready, true));
    EXPECT_FALSE(showsModelControls(Readiness::ready, false));
    EXPECT_FALSE(showsModelControls(Readiness::noModel, true));
    EXPECT_FALSE(showsVoiceControls(Readiness::ready, false));
}

}  // namespace AskPresentersTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Composer

namespace {
namespace AskPresentersTest_cpp {

TEST(AskComposer, AskIsEnabledByMoreThanSpacesAndTabs) {
    // Line breaks count as text here, so "\n\n" enables the button, although spaces and tabs do
    // not. The model applies a stricter rule when it sends and refuses a question that consists of
    // blanks and line breaks.
    const std::pair<std::string, bool> cases[] = {
        {"", false}, {"   ", false}, {" \t ", false}, {"\n\n", true}, {" a ", true}};
    for (const auto& [input, enabled] : cases) EXPECT_EQ(askEnabled(input), enabled) << "\"" << input << "\"";
}

TEST(AskComposer, TheMicrophoneByDictationAndTalkState) {
    // The part of the help text that does not depend on the engine; a known engine adds one more
    // sentence after it.
    const std::string lead = "Speak your question (Ctrl D). It is transcribed on this Mac.";
    struct Case {
        Kind state;
        TalkLoop::State talk;
        // Empty as long as the engine is not known, and then the help ends after the shared lead.
        std::optional<DictationEngine> engine;
        MicButton expected;
    } cases[] = {
        {Kind::idle, TalkLoop::State::idle, std::nullopt, {false, "mic.fill", lead, "Dictate your question", false}},
        {Kind::idle,
         TalkLoop::State::idle,
         DictationEngine::speechAnalyzer,
         {false, "mic.fill", lead + " Transcribed on this Mac with Apple's SpeechAnalyzer.", "Dictate your question",
          false}},
        {Kind::blocked,
         TalkLoop::State::idle,
         DictationEngine::sfSpeechRecognizer,
         {false, "mic.fill", lead + " Transcribed on this Mac with Apple's Speech recognizer.", "Dictate your question",
          false}},
        {Kind::starting,
         TalkLoop::State::idle,
         std::nullopt,
         {true, "waveform", "Stop listening (Escape)", "Stop listening", true}},
        {Kind::listening,
         TalkLoop::State::listening,
         std::nullopt,
         {true, "waveform", "Stop listening (Escape)", "Stop listening", false}},
    };
    // The blocked state shows the same button as idle, so the person can still click it. Starting
    // and listening differ in the last flag alone. The state is printed as a number because the
    // enum has no text form here.
    for (const auto& c : cases) EXPECT_EQ(micButton(c.state, c.talk, c.engine), c.expected) << int(c.state);
}

TEST(AskComposer, SpeechControlsAndTheirShortcuts) {
    // The second field says whether the keyboard shortcuts are active. They are when talk mode is
    // idle and the field is blank, and " \t" counts as blank.
    EXPECT_EQ(speechControls(TalkLoop::State::idle, ""), (SpeechControls{"Stop speaking", true}));
    EXPECT_EQ(speechControls(TalkLoop::State::idle, " \t"), (SpeechControls{"Stop speaking", true}));
    EXPECT_EQ(speechControls(TalkLoop::State::idle, "draft"), (SpeechControls{"Stop speaking", false}))
        << "the keys keep their meaning in the text";
    // Speaking within talk mode changes the title, since the button then ends the mode as well.
    // The shortcuts are off here in spite of the empty field.
    EXPECT_EQ(speechControls(TalkLoop::State::speaking, ""),
              (SpeechControls{"Stop speaking and turn off Talk mode", false}));
}

TEST(AskComposer, TheTranscriptLine) {
    EXPECT_EQ(transcriptLine(""), (TranscriptLine{"Listening", true, "Listening"}));
    // Markdown signs in the heard text are kept as they are, both in the line and in its
    // accessibility label, because a transcript is not formatted text.
    EXPECT_EQ(transcriptLine("**bold** `x`"), (TranscriptLine{"**bold** `x`", false, "Heard so far: **bold** `x`"}));
}

}  // namespace AskPresentersTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Live dictation status

namespace {
namespace AskPresentersTest_cpp {

TEST(AskDictationStatus, ByState) {
    using Status = DictationStatus;
    struct Case {
        const char* name;
        SpeechInput::State state;
        // What dictation has heard so far. While listening, this is the text whose length decides
        // about the handoff.
        std::string heard;
        // What stands in the field. When dictation is idle, this text is measured instead.
        std::string input;
        Status::Kind kind;
        std::string message;
        std::string settingsTitle;
        // The handoff hint within the listening status. It stays false when the hint is the status
        // itself, as in idleFortyOneWords.
        bool handoff;
    } cases[] = {
        {"blockedMicrophone", SpeechInput::State::makeBlocked(SpeechInput::Blocked::microphone), "", "",
         Status::Kind::blocked, "Corvane cannot use the microphone. Turn it on in System Settings, then try again.",
         "Open Microphone settings", false},
        {"blockedSpeech", SpeechInput::State::makeBlocked(SpeechInput::Blocked::speech), "", "", Status::Kind::blocked,
         "Corvane cannot use speech recognition. Turn it on in System Settings, then try again.",
         "Open Speech Recognition settings", false},
        {"unavailable", SpeechInput::State::unavailable("Could not reset the permission: denied"), "", "",
         Status::Kind::unavailable, "Could not reset the permission: denied", "", false},
        {"idleEmpty", SpeechInput::State::idle(), "", "", Status::Kind::none, "", "", false},
        {"idleFortyWords", SpeechInput::State::idle(), "", words(40), Status::Kind::none, "", "", false},
        {"idleFortyOneWords", SpeechInput::State::idle(), "", words(41), Status::Kind::handoff, "", "", false},
        {"listeningNothingYet", SpeechInput::State::listening(), "", words(50), Status::Kind::listening, "", "", false},
        {"listeningLong", SpeechInput::State::starting(), words(41), "", Status::Kind::listening, "", "", true},
    };
    for (const auto& c : cases) {
        // The limit lies between 40 and 41 words: 40 typed words give no status and 41 give the
        // handoff. While listening, 50 words in the field do not count because nothing has been
        // heard, but 41 heard words raise the flag. Starting is treated as listening, and a
        // blocked or unavailable state shows its own message.
        const auto status = dictationStatus(c.state, c.heard, c.input);
        EXPECT_EQ(status.kind, c.kind) << c.name;
        EXPECT_EQ(status.message, c.message) << c.name;
        EXPECT_EQ(status.settingsTitle, c.settingsTitle) << c.name;
        EXPECT_EQ(status.handoff, c.handoff) << c.name;
    }
    // With nothing heard yet, the status carries the placeholder of the transcript line and not an
    // empty text.
    EXPECT_EQ(dictationStatus(SpeechInput::State::listening(), "", "").transcript.text, "Listening");
    // The link has to match the permission that is missing, so it is compared with the one that
    // SpeechInput gives for the same reason.
    EXPECT_EQ(dictationStatus(SpeechInput::State::makeBlocked(SpeechInput::Blocked::speech), "", "").settingsURL,
              SpeechInput::settingsURL(SpeechInput::Blocked::speech));
}

}  // namespace AskPresentersTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The end of a question

namespace {
namespace AskPresentersTest_cpp {

TEST(AskTurns, WhatIsReadAndHowTalkModeHearsIt) {
    using Turn = LocalAssistant::Turn;
    // Makes an assistant turn, with an action line if one is given. Such a line is set on the turn
    // afterwards, since the constructor takes only role and text.
    auto answer = [](std::string text, std::optional<std::string> action = std::nullopt) {
        Turn t("assistant", std::move(text));
        t.actionLine = std::move(action);
        return t;
    };
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        TalkLoop::Event event;
        std::optional<std::string> speech;
    } cases[] = {
        {"noTurns", {}, TalkLoop::Event::answerSkipped(), std::nullopt},
        {"lastIsTheQuestion", {Turn("user", "Tell me a long story")}, TalkLoop::Event::answerSkipped(), std::nullopt},
        {"anAnswer", {answer("Two new messages.")}, TalkLoop::Event::answerReady(), "Here we go. Two new messages."},
        {"onlyCode",
         {answer("```\nls\n```")},
         TalkLoop::Event::answerSkipped(),
         SpokenSummary::make("```\nls\n```", 3)},
        {"anAction", {answer("", "Archived.")}, TalkLoop::Event::answerReady(), "Archived."},
    };
    for (const auto& c : cases) {
        // The two functions are checked on the same turns because they need not agree. An answer
        // made only of code is skipped by talk mode, yet it still has the speech that
        // SpokenSummary makes of it. An answer without text but with an action counts as ready,
        // and the action line is what gets read. A last turn by the user gives neither.
        EXPECT_EQ(answerEvent(c.turns), c.event) << c.name;
        EXPECT_EQ(finishedAnswerSpeech(c.turns), c.speech) << c.name;
    }
    EXPECT_EQ(turnReadAloud(false), (ReadAloud{"Read aloud", "speaker.wave.2"}));
    EXPECT_EQ(turnReadAloud(true), (ReadAloud{"Stop", "stop.fill"}));
    // The button needs both a voice and something in the text that can be read; the two lines
    // below take away one of them each.
    EXPECT_TRUE(showsTurnReadAloud(true, "Two new messages."));
    EXPECT_FALSE(showsTurnReadAloud(false, "Two new messages.")) << "no voice";
    EXPECT_FALSE(showsTurnReadAloud(true, "```\nls\n```"));
}

}  // namespace AskPresentersTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Setup pane

namespace {
namespace AskPresentersTest_cpp {

TEST(AskSetupPane, StepsFollowReadiness) {
    struct Case {
        Readiness readiness;
        StepState first, second;
    } cases[] = {
        {Readiness::notInstalled, StepState::active, StepState::pending},
        {Readiness::notRunning, StepState::active, StepState::pending},
        {Readiness::noModel, StepState::done, StepState::active},
    };
    for (const auto& c : cases) {
        // Steps are counted from 0. With the server missing or stopped the current step is 0, so
        // the second one is pending; once only a model is missing it is 1, and the first one is
        // done.
        const int current = currentStep(c.readiness);
        EXPECT_EQ(stepState(0, current), c.first);
        EXPECT_EQ(stepState(1, current), c.second);
    }
    // The spoken number is one higher than the index, so index 1 is read as "Step 2".
    EXPECT_EQ(stepAccessibility(1, StepState::pending), "Step 2, Download a model, not started");
    EXPECT_EQ(stepAccessibility(0, StepState::done), "Step 1, Set up local AI, done");
    // The second step puts the description of the machine in brackets, as the reason for the
    // suggested models.
    EXPECT_EQ(
        stepDetail(1, "Apple silicon, 16 GB memory"),
        "Picked for this Mac (Apple silicon, 16 GB memory). The first one is the best fit. It stays on this disk.");
    // The first step does not use the description of the machine, so an empty one leaves no gap in
    // its text.
    EXPECT_EQ(stepDetail(0, ""),
              "Ollama is the free program that runs AI models on a Mac. Corvane downloads it from ollama.com, checks "
              "that Ollama signed it, installs it, and starts it on this Mac only.");
}

TEST(AskSetupPane, TheAssistantsThatAlreadyReachTheMail) {
    using A = Connectors::Assistant;
    EXPECT_EQ(assistantList(), "Claude Desktop, Claude Code, Cursor, Codex and Gemini CLI");
    // With nothing connected the text names all the assistants that could be and says how to
    // connect one.
    EXPECT_EQ(fallbackText({}),
              "Claude Desktop, Claude Code, Cursor, Codex and Gemini CLI can read and sort your mail too. Click the "
              "Corvane icon in the menu bar, then Connect next to the one you use.");
    EXPECT_EQ(fallbackText({A::claudeCode}),
              "Claude Code is connected. Open it and ask about your mail in any new chat.");
    // Cursor is passed first but named second: the text keeps the app's own order of the
    // assistants, whatever order the caller gives.
    EXPECT_EQ(fallbackText({A::cursor, A::claudeCode}),
              "Claude Code, Cursor are connected. Open it and ask about your mail in any new chat.");
    EXPECT_FALSE(showsOpenClaude({A::claudeCode}));
    EXPECT_TRUE(showsOpenClaude({A::claudeDesktop}));
    // The first argument holds the connected assistants and the second the installed ones. Cursor
    // is missing from both here, so there is nothing to open.
    EXPECT_FALSE(showsOpenCursor({A::claudeCode}, {}));
    EXPECT_TRUE(showsOpenCursor({A::claudeCode}, {A::cursor})) << "installed is enough for Cursor";
    EXPECT_FALSE(showsOpenClaude({})) << "Claude Desktop only when connected, installed or not";
}

TEST(AskSetupSteps, EveryInstallerPhase) {
    using S = SubStepState;
    struct Case {
        const char* name;
        Phase phase;
        // The system's wish for less motion; it takes away the bar but leaves the text with the
        // byte counts.
        bool reduceMotion;
        std::vector<S> states;
        // The text beside the step in progress; empty when no step is running.
        std::optional<std::string> detail;
        bool working;
        std::string button;
        // Whether the progress bar shows, which takes a download with a known total and motion
        // allowed.
        bool bar;
        // clang-format off
    } cases[] = {
        {"notInstalled", Phase::notInstalled(), false, {S::waiting, S::waiting, S::waiting, S::waiting}, {}, false,
         "Set up local AI", false},
        {"downloadStarting", Phase::downloading(0, 0), false, {S::inProgress, S::waiting, S::waiting, S::waiting},
         "Starting", true, "Set up local AI", false},
        {"downloading", Phase::downloading(80'000'000, 200'000'000), false,
         {S::inProgress, S::waiting, S::waiting, S::waiting}, "80 MB of 200 MB", true, "Set up local AI", true},
        {"downloadingStill", Phase::downloading(80'000'000, 200'000'000), true,
         {S::inProgress, S::waiting, S::waiting, S::waiting}, "80 MB of 200 MB", true, "Set up local AI", false},
        {"verifying", Phase::verifying(), false, {S::done, S::inProgress, S::waiting, S::waiting}, "Checking", true,
         "Set up local AI", false},
        {"installing", Phase::installing(), false, {S::done, S::done, S::inProgress, S::waiting}, "Copying", true,
         "Set up local AI", false},
        {"starting", Phase::starting(), false, {S::done, S::done, S::done, S::inProgress}, "Starting", true,
         "Set up local AI", false},
        {"running", Phase::running(), false, {S::done, S::done, S::done, S::done}, {}, false, "Set up local AI", false},
        {"failed", Phase::failed("The download is not signed by Ollama."), false,
         {S::waiting, S::waiting, S::waiting, S::waiting}, {}, false, "Try again", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::vector<S> states;
        // Asks for all four steps in each phase, so a step that stays in progress after its phase
        // has ended would be noticed. A failed phase puts all four back to waiting, because "Try
        // again" starts from the beginning.
        for (int step = 0; step < 4; ++step) states.push_back(subStepState(step, c.phase));
        EXPECT_EQ(states, c.states) << c.name;
        EXPECT_EQ(activeDetail(c.phase), c.detail) << c.name;
        // Working is true from the start of the download to the start of the server and false
        // before, after and on failure. A total of 0 still counts as working, with "Starting" in
        // place of the byte counts.
        EXPECT_EQ(setupWorking(c.phase), c.working) << c.name;
        EXPECT_EQ(setupButtonTitle(c.phase), c.button) << c.name;
        EXPECT_EQ(showsDownloadBar(c.phase, c.reduceMotion), c.bar) << c.name;
    }
    EXPECT_EQ(subStepAccessibility(1, S::inProgress), "Check that Ollama signed it, in progress");
    EXPECT_EQ(subStepTitle(0), "Download Ollama from ollama.com");
    EXPECT_EQ(downloadLinkTitle(), "Open ollama.com instead");
}

// Where the person installs the server, the pane shows what Corvane does
// there: it finds the server and starts it; nothing is downloaded, checked
// or copied, so no row says so.
TEST(AskSetupSteps, WhereThePersonInstallsTheServerOnlyFindingAndStartingShow) {
    using S = SubStepState;
    const auto setup = ServerSetup::startsInstalled;
    // The two steps shown keep their numbers 0 and 3 from the full list. The same step functions
    // therefore serve both setups, and callers must go through this list and not count from 0 to
    // 1.
    EXPECT_EQ(subSteps(setup), (std::vector<int>{0, 3}));
    EXPECT_EQ(subSteps(ServerSetup::downloadsApp), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(subStepTitle(0, setup), "Find Ollama on this computer");
    EXPECT_EQ(subStepTitle(3, setup), "Start it on this computer");
    // Only phases that can occur without a download are listed. In the starting phase step 0 is
    // done, although nothing was downloaded: the phase means that the server was found.
    const std::pair<Phase, std::vector<S>> cases[] = {
        {Phase::notInstalled(), {S::waiting, S::waiting}},
        {Phase::failed("Ollama is not installed on this computer."), {S::waiting, S::waiting}},
        {Phase::starting(), {S::done, S::inProgress}},
        {Phase::running(), {S::done, S::done}},
    };
    for (const auto& [phase, expected] : cases) {
        std::vector<S> states;
        for (int step : subSteps(setup)) states.push_back(subStepState(step, phase));
        // The expected states match the shown steps by position, so the second entry belongs to
        // step 3. The button title, printed in quotes, helps to tell the cases apart in a failure
        // message.
        EXPECT_EQ(states, expected) << ::testing::PrintToString(setupButtonTitle(phase));
    }
    EXPECT_EQ(subStepAccessibility(3, S::inProgress, setup), "Start it on this computer, in progress");
    EXPECT_EQ(setupIntro(setup), "Two steps. Free, and your mail never leaves this computer.");
    EXPECT_EQ(setupIntro(ServerSetup::downloadsApp),
              "Two steps, and Corvane does both. Free, and your mail never leaves the Mac.");
    // The text must not promise what Corvane does not do in this setup, so it asks the person to
    // install the server and leaves out the download and the signature check.
    EXPECT_EQ(stepDetail(0, "", setup),
              "Ollama is the free program that runs AI models on this computer. Install it from ollama.com, and "
              "Corvane starts it on this computer only.");
    EXPECT_EQ(helpParagraphs("", setup).front(),
              "**1. Set up local AI.** Install Ollama from ollama.com, and Corvane starts it for you. Corvane only "
              "talks to it on this computer, at 127.0.0.1, never over the internet.");
}

// The units are decimal, with 1,000 bytes to the KB. KB are whole numbers, MB have up to one
// decimal and GB up to two, without trailing zeros: 18,400 gives "18 KB" and 5,200,000,000 gives
// "5.2 GB". Rounding can move a value to the next unit, as 999,600 becomes "1 MB" and not "1000
// KB". Zero and one have wordings of their own.
TEST(AskSetupSteps, ByteCountsInTheFileStyle) {
    // clang-format off
    const std::pair<int64_t, const char*> cases[] = {
        {0, "Zero KB"},           {1, "1 byte"},          {999, "999 bytes"},      {1'000, "1 KB"},
        {18'400, "18 KB"},        {999'600, "1 MB"},      {5'240'000, "5.2 MB"},   {80'000'000, "80 MB"},
        {2'080'000'000, "2.08 GB"}, {5'200'000'000, "5.2 GB"}, {23'600'000'000, "23.6 GB"},
    };
    // clang-format on
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCount(bytes), text) << bytes;
}

}  // namespace AskPresentersTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Model suggestions and help

namespace {
namespace AskPresentersTest_cpp {

TEST(AskSuggestions, MarksDownloadsAndProgress) {
    // The rows depend on the suggestions for this memory size, so their number and the first name
    // are pinned before any row is looked at.
    const auto suggestions = Ollama::suggestions(16 * GiB, true);
    ASSERT_EQ(suggestions.size(), 2u);
    EXPECT_EQ(suggestions[0].name, "qwen3:8b");
    // Returns the test for installed names that suggestionRows expects. The set is captured by
    // copy, so the function stays valid after the call that made it.
    auto installed = [](std::set<std::string> names) {
        return [names](const std::string& n) { return names.count(n) > 0; };
    };
    using T = SuggestionRow::Trailing;

    auto rows = suggestionRows(suggestions, installed({}), std::nullopt, std::nullopt);
    // The best fit is a matter of position: the first suggestion has the mark and the second does
    // not.
    EXPECT_TRUE(rows[0].bestFit);
    EXPECT_FALSE(rows[1].bestFit);
    EXPECT_EQ(rows[0].format, "GGUF");
    EXPECT_EQ(rows[0].size, "5.2 GB");
    EXPECT_EQ(rows[0].trailing, T::download);
    EXPECT_TRUE(rows[0].downloadEnabled);

    rows = suggestionRows(suggestions, installed({"qwen3:8b", "qwen3:4b"}), std::nullopt, std::nullopt);
    EXPECT_EQ(rows[0].trailing, T::installed);
    EXPECT_EQ(rows[1].trailing, T::installed);

    // The second model is being downloaded, with the same 0 of 1 that the model reports at the
    // start. Its own row swaps the button for a bar, while the other row keeps its button but
    // disabled.
    rows = suggestionRows(suggestions, installed({}), "qwen3:4b", std::make_pair<int64_t, int64_t>(0, 1));
    EXPECT_EQ(rows[0].trailing, T::download);
    EXPECT_FALSE(rows[0].downloadEnabled) << "one download at a time";
    EXPECT_EQ(rows[1].trailing, T::nothing);
    EXPECT_TRUE(rows[1].showsBar);
    EXPECT_EQ(rows[1].barValue, 0);
    EXPECT_EQ(rows[1].barTotal, 1);

    // A total of 0 would give the bar an empty range, so the bar uses 1 instead. The label is made
    // from the unchanged numbers and therefore says "Zero KB".
    rows = suggestionRows(suggestions, installed({}), "qwen3:8b", std::make_pair<int64_t, int64_t>(500, 0));
    EXPECT_EQ(rows[0].barTotal, 1) << "an unknown total counts as 1";
    EXPECT_EQ(rows[0].barLabel, "500 bytes of Zero KB") << "the label shows the total as reported";

    // With more memory the first suggestion is another model in another format, so the format
    // column has to come from the suggestion and cannot be fixed text.
    const auto big = suggestionRows(Ollama::suggestions(64 * GiB, true), installed({}), std::nullopt, std::nullopt);
    EXPECT_EQ(big[0].name, "qwen3.6:35b-mlx");
    EXPECT_EQ(big[0].format, "MLX");
}

TEST(AskHelp, ParagraphsNameThisMachine) {
    // The summary is made by the same function that describes a Mac elsewhere, so the test also
    // covers how its text fits into the brackets of the second paragraph.
    const auto paragraphs = helpParagraphs(Ollama::macSummary(16 * GiB, true));
    ASSERT_EQ(paragraphs.size(), 4u);
    EXPECT_NE(paragraphs[1].find("(Apple silicon, 16 GB memory)"), std::string::npos);
    EXPECT_EQ(paragraphs[2],
              "**Then ask.** \"What's waiting on me?\" or \"Draft a reply to Nora\". Nothing is ever sent without your "
              "click.");
    EXPECT_EQ(
        paragraphs[3],
        "**Don't want a local model?** Connect Claude Desktop, Claude Code, Cursor, Codex and Gemini CLI from the "
        "Corvane menu bar icon and ask there instead.");
}

}  // namespace AskPresentersTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Confirmation sheet

namespace {
namespace AskPresentersTest_cpp {

TEST(AskConfirmationSheet, TitleDetailAndCount) {
    struct Case {
        MailAction action;
        int targets;
        const char* title;
        const char* detail;
    } cases[] = {
        {MailAction::junk, 1, "Move 1 email to Junk?", "It goes to Junk in Mail. You can undo for a minute."},
        {MailAction::junk, 3, "Move 3 emails to Junk?", "They go to Junk in Mail. You can undo for a minute."},
        {MailAction::trash, 1, "Move 1 email to Trash?",
         "It goes to Trash in Mail, not deleted for good. You can undo for a minute."},
        {MailAction::trash, 3, "Move 3 emails to Trash?",
         "They go to Trash in Mail, not deleted for good. You can undo for a minute."},
        {MailAction::markRead, 1, "Mark 1 email read?", "Nothing changes until you click. You can undo for a minute."},
        {MailAction::markRead, 3, "Mark 3 emails read?", "Nothing changes until you click. You can undo for a minute."},
    };
    for (const auto& c : cases) {
        // The targets are left empty because title and detail depend on the action and on how many
        // there are, not on the messages.
        const ActionConfirmation confirmation(c.action, std::vector<ActionTarget>(size_t(c.targets)));
        // The number decides between "email" and "emails" in the title and between "It goes" and
        // "They go" in the detail. The detail for marking as read names no message, so it is the
        // same for 1 and for 3.
        EXPECT_EQ(confirmTitle(confirmation), c.title);
        EXPECT_EQ(confirmDetail(confirmation), c.detail);
    }
    EXPECT_EQ(confirmCount(1), "1 email");
    EXPECT_EQ(confirmCount(3), "3 emails");
    // Six rows fit without scrolling, and the seventh makes the list scroll.
    EXPECT_FALSE(confirmScrolls(6));
    EXPECT_TRUE(confirmScrolls(7));
    // Locale and time zone are passed in, so the result does not depend on the machine that runs
    // the test. 18:05 in UTC becomes 6:05 PM, and the character before PM is a narrow no-break
    // space, which an ordinary space would not match.
    EXPECT_EQ(targetDate(*text::parseISO8601("2026-12-13T18:05:00Z"), "en_US", "UTC"), "Dec 13, 6:05\u202FPM");
}

}  // namespace AskPresentersTest_cpp
}  // namespace
