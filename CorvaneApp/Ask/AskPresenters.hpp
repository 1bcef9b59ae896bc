#pragma once
// What the Ask window's views show, as pure functions of plain values: the
// toolbar's buttons, the composer's microphone, Ask and speech controls, the
// live dictation status, the turn's read-aloud button, the end-of-answer
// rules of Talk mode, the local-AI setup pane with its steps, model
// suggestions and help text, and the confirmation sheet. The models call
// them and publish their results; the QML files only lay those out.
//
// Every text here is the system's own wording, except what is passed in;
// the views' fixed labels are in the QML files.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Connectors.hpp"
#include "LocalAssistant.hpp"
#include "MailActions.hpp"
#include "OllamaInstaller.hpp"
#include "OllamaModels.hpp"
#include "Platform/SystemServices.hpp"
#include "Speech/Dictation.hpp"
#include "Speech/SpeechInput.hpp"
#include "Speech/VoiceGlobeMotion.hpp"
#include "TalkLoop.hpp"

namespace corvane::app::askview {

// Whether the local language model can be used.
enum class Readiness { checking, notInstalled, notRunning, noModel, ready };
// "checking", "notInstalled", ... as the views compare them.
std::string_view readinessName(Readiness readiness);

using Turn = LocalAssistant::Turn;

// ----- Toolbar -----

struct IconButton {
    std::string symbol;
    std::string help;
    std::string label;  // for accessibility
    bool operator==(const IconButton&) const = default;
};
// Desktop: whether the texts say "this Mac" (the default) or "this computer".
using Desktop = platform::Desktop;

IconButton readAloudButton(bool speaking, bool enabled, Desktop desktop = Desktop::mac);
IconButton talkButton(bool talkOn);
// The new-conversation button's tooltip; it is disabled without turns.
std::string newConversationHelp(bool hasTurns);

struct PickerRow {
    std::string title;
    std::string name;
    bool operator==(const PickerRow&) const = default;
};
// The models that can call tools, in order: the name, and two spaces and the
// parameter size when there is one.
std::vector<PickerRow> pickerRows(const std::vector<Ollama::Model>& models);
bool showsModelControls(Readiness readiness, bool hasModels);
bool showsVoiceControls(Readiness readiness, bool hasVoice);

// ----- Composer -----

// Ask is enabled when the field holds more than spaces and tabs (a field of
// line breaks alone enables it; the model then refuses to send).
bool askEnabled(std::string_view input);

struct MicButton {
    bool active = false;  // dictation starting or listening
    std::string symbol;   // "waveform" or "mic.fill"
    std::string help;
    std::string accessibleLabel;
    // The hidden Escape that stops the dictation: active, with Talk mode idle.
    bool escapeStops = false;
    bool operator==(const MicButton&) const = default;
};
// "Speech is transcribed on this Mac and put in the question field."
std::string micHint(Desktop desktop = Desktop::mac);
// The engine's small print on a Mac; elsewhere the one engine's own line.
std::string micHelp(const std::optional<DictationEngine>& engine, Desktop desktop = Desktop::mac);
MicButton micButton(SpeechInput::State::Kind state, TalkLoop::State talk, const std::optional<DictationEngine>& engine,
                    Desktop desktop = Desktop::mac);

struct SpeechControls {
    std::string stopLabel;  // the Stop button's accessibility label
    // Escape, Right Arrow and Ctrl+] stop or skip speech: Talk mode idle and
    // nothing typed (spaces and tabs aside), so the keys keep their meaning
    // in the text.
    bool shortcuts = false;
    bool operator==(const SpeechControls&) const = default;
};
SpeechControls speechControls(TalkLoop::State talk, std::string_view input);

struct TranscriptLine {
    std::string text;
    bool secondary = false;
    std::string accessibleLabel;
    bool operator==(const TranscriptLine&) const = default;
};
TranscriptLine transcriptLine(std::string_view heard);

// ----- Live dictation status -----

// "Corvane cannot use the microphone. Turn it on in System Settings, then try again."
std::string permissionSentence(SpeechInput::Blocked which, Desktop desktop = Desktop::mac);

struct DictationStatus {
    enum class Kind { none, blocked, unavailable, handoff, listening };
    Kind kind = Kind::none;
    std::string message;        // blocked: the permission sentence; unavailable: its text
    std::string settingsTitle;  // blocked
    std::string settingsURL;    // blocked
    TranscriptLine transcript;  // listening
    bool handoff = false;       // listening: the hand-off shows under the transcript
    bool operator==(const DictationStatus&) const = default;
};
DictationStatus dictationStatus(const SpeechInput::State& state, std::string_view heard, std::string_view input,
                                Desktop desktop = Desktop::mac);

// ----- Turns -----

struct ReadAloud {
    std::string label;
    std::string symbol;
    bool operator==(const ReadAloud&) const = default;
};
ReadAloud turnReadAloud(bool speaking);
bool showsTurnReadAloud(bool hasVoice, std::string_view text);
inline constexpr const char* returnedNothing = "The model returned nothing. Try again, or pick a different model.";

// Talk mode, once a question ends while it waits: answerReady when the last
// turn is the assistant's and has an action line or an answer worth reading,
// else answerSkipped.
TalkLoop::Event answerEvent(const std::vector<Turn>& turns);
// What is read once a question ends: the last assistant turn's action line,
// else the spoken summary of its text; none when the last turn is not the
// assistant's.
std::optional<std::string> finishedAnswerSpeech(const std::vector<Turn>& turns);

// ----- Local-AI setup pane -----

// How this system gets the local model server: the Mac's download of its app
// (the default), or a server the person installed, which Corvane only starts.
using ServerSetup = platform::ServerSetup;

// The host of the local model server's website, from its download page.
std::string runtimeHost();
// The pane's line under its title.
std::string setupIntro(ServerSetup setup);
// "Apple silicon, 16 GB memory" on a Mac; elsewhere the memory alone.
std::string machineSummary(uint64_t memoryBytes, bool appleSilicon, ServerSetup setup);

// The texts of the setup pane and the toolbar that name this machine.
struct MachineTexts {
    std::string paneTitle;         // "Ask your mail on this Mac"
    std::string pickerHelp;        // the model picker's tooltip
    std::string downloadHelp;      // the download button's tooltip and label
    std::string recommendedTitle;  // the heading of its list
    bool operator==(const MachineTexts&) const = default;
};
MachineTexts machineTexts(ServerSetup setup);
// 1 (the model step) once the server answers, else 0 (the set-up step).
int currentStep(Readiness readiness);
enum class StepState { done, active, pending };
StepState stepState(int index, int current);
std::string stepTitle(int index);
std::string stepDetail(int index, const std::string& macSummary, ServerSetup setup = ServerSetup::downloadsApp);
// "Step 2, Download a model, not started"
std::string stepAccessibility(int index, StepState state);
// "Claude Desktop, Claude Code, Cursor, Codex and Gemini CLI"
std::string assistantList();
std::string fallbackText(const std::set<Connectors::Assistant>& connected,
                         ServerSetup setup = ServerSetup::downloadsApp);
bool showsOpenClaude(const std::set<Connectors::Assistant>& connected);
bool showsOpenCursor(const std::set<Connectors::Assistant>& connected,
                     const std::set<Connectors::Assistant>& installed);
inline constexpr const char* claudeBundleID = "com.anthropic.claudefordesktop";
inline constexpr const char* cursorBundleID = "com.todesktop.230313mzl4w4u92";

// ----- Local-AI setup steps -----

using Phase = OllamaInstaller::Phase;
// 0 downloading, 1 verifying, 2 installing, 3 starting, 4 running; -1 otherwise.
int phasePosition(const Phase& phase);
enum class SubStepState { done, inProgress, waiting };
SubStepState subStepState(int step, const Phase& phase);
// The sub-steps shown, by their place on the scale above: the download, the
// signature check, the copy and the start on a Mac; where the person
// installs the server, finding it (in the download's place) and the start.
std::vector<int> subSteps(ServerSetup setup);
std::string subStepTitle(int step, ServerSetup setup = ServerSetup::downloadsApp);
// "Check that Ollama signed it, in progress"
std::string subStepAccessibility(int step, SubStepState state, ServerSetup setup = ServerSetup::downloadsApp);
// The live detail of the sub-step in progress.
std::optional<std::string> activeDetail(const Phase& phase);
// The installer is at work: a progress indicator and Cancel instead of the button.
bool setupWorking(const Phase& phase);
std::string setupButtonTitle(const Phase& phase);
// A determinate bar while downloading a known size, unless motion is reduced.
bool showsDownloadBar(const Phase& phase, bool reduceMotion);
std::string downloadLinkTitle();

// A byte count as the file count style writes it: "Zero KB", "512 bytes",
// "18 KB", "5.2 MB", "5.2 GB" (units of 1000).
std::string byteCount(int64_t bytes);
// "1.2 GB of 5.2 GB"
std::string byteProgress(int64_t done, int64_t total);

// ----- Model suggestions -----

struct SuggestionRow {
    enum class Trailing { installed, nothing, download };
    std::string name;
    std::string format;
    std::string size;
    bool bestFit = false;
    Trailing trailing = Trailing::download;
    bool downloadEnabled = true;
    bool showsBar = false;
    double barValue = 0;
    double barTotal = 1;
    std::string barLabel;
    bool operator==(const SuggestionRow&) const = default;
};
std::vector<SuggestionRow> suggestionRows(const std::vector<Ollama::Suggestion>& suggestions,
                                          const std::function<bool(const std::string&)>& isInstalled,
                                          const std::optional<std::string>& pullingName,
                                          const std::optional<std::pair<int64_t, int64_t>>& pulling);

// ----- Help sheet -----

inline constexpr const char* helpTitle = "How the built-in assistant works";
// Four paragraphs; "**...**" marks bold text.
std::vector<std::string> helpParagraphs(const std::string& macSummary, ServerSetup setup = ServerSetup::downloadsApp);

// ----- Confirmation sheet -----

// "Move 3 emails to Trash?"
std::string confirmTitle(const ActionConfirmation& confirmation);
std::string confirmDetail(const ActionConfirmation& confirmation);
// "1 email", "9 emails"
std::string confirmCount(size_t targets);
// More than 6 targets scroll in a list of bounded height.
bool confirmScrolls(size_t targets);
// The target's date: abbreviated month, day, hour and minute as the locale
// orders them ("Dec 13, 6:00 PM" in en_US), in the time zone given (the
// system's when empty).
std::string targetDate(Timestamp date, const std::string& locale, const std::string& zone = {});

}  // namespace corvane::app::askview
