/*
 * Turns the state behind the Ask screen into the words, symbol names and flags that a view can
 * show as they are. The functions keep no state between calls: what they show follows from their
 * arguments and from the helpers they ask, so they can be called again after any change. The setup
 * pane runs on two numberings: readiness picks the current of two steps, and the server's phase
 * picks a position among up to four sub-steps, from which done, current and waiting are worked out
 * by comparison. Desktop and ServerSetup choose wording for a Mac or another computer. Byte texts
 * for the server download and for model downloads share one formatter.
 */
#include "AskPresenters.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "BoundedText.hpp"
#include "Speech/SpeechText.hpp"
#include "Text.hpp"

namespace corvane::app::askview {

// The switch has no default, so a compiler can warn when an enumerator is added without a name.
// The return after it covers a value that matches no case.
std::string_view readinessName(Readiness readiness) {
    switch (readiness) {
        case Readiness::checking:
            return "checking";
        case Readiness::notInstalled:
            return "notInstalled";
        case Readiness::notRunning:
            return "notRunning";
        case Readiness::noModel:
            return "noModel";
        case Readiness::ready:
            return "ready";
    }
    return "checking";
}

// ---------------------------------------------------------------------------
// Toolbar

IconButton readAloudButton(bool speaking, bool enabled, Desktop desktop) {
    // The label depends on enabled alone and is shared by the three results below. Speaking is
    // tested before enabled, so symbol and help say "Stop reading" during playback whichever way
    // the setting stands.
    const std::string label = enabled ? "Turn off reading answers aloud" : "Read answers aloud";
    const std::string here = platform::thisMachine(desktop);
    if (speaking) return {"speaker.wave.2.fill", "Stop reading", label};
    if (enabled) return {"speaker.wave.2", "Answers are read aloud on " + here + ". Click to turn off.", label};
    return {"speaker.slash", "Read answers aloud, with a voice on " + here + ".", label};
}

IconButton talkButton(bool talkOn) {
    if (talkOn)
        return {"person.wave.2.fill",
                "Talk is on: speak, pause, and the answer is read aloud, then it listens again. Click to stop.",
                "Turn off Talk mode"};
    return {"person.wave.2",
            "Talk out loud: click, speak, pause, and the answer is read aloud. It keeps listening until you click "
            "again.",
            "Turn on Talk mode"};
}

std::string newConversationHelp(bool hasTurns) {
    return hasTurns ? "Start a new conversation" : "Starts a new conversation once this one has a question in it.";
}

// Keeps the order of the models and leaves out those that cannot call tools, so the result can be
// empty even when models exist. Each row pairs the bounded text to show with the full, unbounded
// name. A model "m" of size "8B" shows as "m  8B" but still carries "m".
std::vector<PickerRow> pickerRows(const std::vector<Ollama::Model>& models) {
    std::vector<PickerRow> rows;
    for (const auto& model : models) {
        if (!model.supportsTools) continue;
        // The names are the local model server's: the picker shows them bounded.
        rows.push_back({boundedText(model.parameterSize.empty() ? model.name : model.name + "  " + model.parameterSize),
                        model.name});
    }
    return rows;
}

bool showsModelControls(Readiness readiness, bool hasModels) { return readiness == Readiness::ready && hasModels; }
bool showsVoiceControls(Readiness readiness, bool hasVoice) { return readiness == Readiness::ready && hasVoice; }

// ---------------------------------------------------------------------------
// Composer

bool askEnabled(std::string_view input) { return !text::trimBlanks(input).empty(); }

std::string micHint(Desktop desktop) {
    return std::string("Speech is transcribed on ") + platform::thisMachine(desktop) +
           " and put in the question field.";
}

// Without an engine only the lead sentence is returned. Off the Mac just the presence of an engine
// matters: the sentence is fixed and smallPrint() is not asked.
std::string micHelp(const std::optional<DictationEngine>& engine, Desktop desktop) {
    const std::string lead =
        std::string("Speak your question (Ctrl D). It is transcribed on ") + platform::thisMachine(desktop) + ".";
    if (!engine) return lead;
    // The engines' names are the Mac's; elsewhere one engine does the work.
    if (desktop != Desktop::mac) return lead + " Transcribed with PocketSphinx.";
    return lead + " " + std::string(engine->smallPrint());
}

MicButton micButton(SpeechInput::State::Kind state, TalkLoop::State talk, const std::optional<DictationEngine>& engine,
                    Desktop desktop) {
    using Kind = SpeechInput::State::Kind;
    MicButton button;
    // Starting counts as active too, so the button already offers to stop before listening has
    // begun.
    button.active = state == Kind::starting || state == Kind::listening;
    if (button.active) {
        button.symbol = "waveform";
        button.help = "Stop listening (Escape)";
        button.accessibleLabel = "Stop listening";
        // Escape is tied to this button only while the talk loop is idle. In the inactive branch
        // the flag keeps the default that MicButton gives it.
        button.escapeStops = talk == TalkLoop::State::idle;
    } else {
        button.symbol = "mic.fill";
        button.help = micHelp(engine, desktop);
        button.accessibleLabel = "Dictate your question";
    }
    return button;
}

// The flag in the second place needs both an idle talk loop and a question field that is empty
// after trimming. Text made up of blanks counts as empty, by the same test as askEnabled.
SpeechControls speechControls(TalkLoop::State talk, std::string_view input) {
    const bool idle = talk == TalkLoop::State::idle;
    return {idle ? "Stop speaking" : "Stop speaking and turn off Talk mode", idle && text::trimBlanks(input).empty()};
}

// The middle value tells the placeholder apart from words actually heard, so a view need not
// compare the text with "Listening".
TranscriptLine transcriptLine(std::string_view heard) {
    if (heard.empty()) return {"Listening", true, "Listening"};
    return {std::string(heard), false, "Heard so far: " + std::string(heard)};
}

// ---------------------------------------------------------------------------
// Live dictation status

std::string permissionSentence(SpeechInput::Blocked which, Desktop desktop) {
    const std::string what = which == SpeechInput::Blocked::microphone ? "the microphone" : "speech recognition";
    const char* where = desktop == Desktop::mac ? "System Settings" : "the system's settings";
    return "Corvane cannot use " + what + ". Turn it on in " + where + ", then try again.";
}

// Each case fills only the fields that belong to its kind; the rest keep their defaults. A reader
// of the result should therefore look at kind first.
DictationStatus dictationStatus(const SpeechInput::State& state, std::string_view heard, std::string_view input,
                                Desktop desktop) {
    using Kind = SpeechInput::State::Kind;
    DictationStatus status;
    switch (state.kind) {
        case Kind::blocked:
            status.kind = DictationStatus::Kind::blocked;
            status.message = permissionSentence(state.blocked, desktop);
            status.settingsTitle = state.blocked == SpeechInput::Blocked::microphone
                                       ? "Open Microphone settings"
                                       : "Open Speech Recognition settings";
            status.settingsURL = std::string(SpeechInput::settingsURL(state.blocked));
            break;
        case Kind::unavailable:
            status.kind = DictationStatus::Kind::unavailable;
            status.message = state.text;
            break;
        case Kind::idle:
            // When idle, the text in the question field is tested, and a match becomes a kind of
            // its own. While listening, the words heard so far are tested instead and only set a
            // flag, so the transcript stays on show beside the hint.
            if (Dictation::suggestsVosker(input)) status.kind = DictationStatus::Kind::handoff;
            break;
        case Kind::starting:
        case Kind::listening:
            status.kind = DictationStatus::Kind::listening;
            status.transcript = transcriptLine(heard);
            status.handoff = Dictation::suggestsVosker(heard);
            break;
    }
    return status;
}

// ---------------------------------------------------------------------------
// Turns

ReadAloud turnReadAloud(bool speaking) {
    return speaking ? ReadAloud{"Stop", "stop.fill"} : ReadAloud{"Read aloud", "speaker.wave.2"};
}

bool showsTurnReadAloud(bool hasVoice, std::string_view text) {
    return hasVoice && !text.empty() && Readback::isWorthSpeaking(text);
}

// Tells the talk loop whether the last turn leaves something to read out. An action line is enough
// by itself, whatever the text, which matches finishedAnswerSpeech, where the action line is also
// what gets spoken. Keep the two in step, or the loop may wait for speech that has no words.
TalkLoop::Event answerEvent(const std::vector<Turn>& turns) {
    const Turn* last = turns.empty() ? nullptr : &turns.back();
    if (last && last->role() == "assistant" && last->actionLine) return TalkLoop::Event::answerReady();
    // With no turns, or a last turn that is not the assistant's, an empty text goes to
    // isWorthSpeaking, so that one test decides these cases as well.
    const std::string text = last && last->role() == "assistant" ? last->text : std::string();
    return Readback::isWorthSpeaking(text) ? TalkLoop::Event::answerReady() : TalkLoop::Event::answerSkipped();
}

// Nothing is returned unless the last turn is the assistant's. An action line is spoken word for
// word; otherwise the answer's text is cut down by SpokenSummary.
std::optional<std::string> finishedAnswerSpeech(const std::vector<Turn>& turns) {
    if (turns.empty() || turns.back().role() != "assistant") return std::nullopt;
    const Turn& last = turns.back();
    if (last.actionLine) return *last.actionLine;
    return SpokenSummary::make(last.text, 3);
}

// ---------------------------------------------------------------------------
// Local-AI setup pane

std::string runtimeHost() { return Ollama::downloadHost(); }

std::string setupIntro(ServerSetup setup) {
    if (setup == ServerSetup::downloadsApp)
        return "Two steps, and Corvane does both. Free, and your mail never leaves the Mac.";
    return "Two steps. Free, and your mail never leaves this computer.";
}

std::string machineSummary(uint64_t memoryBytes, bool appleSilicon, ServerSetup setup) {
    const std::string mac = Ollama::macSummary(memoryBytes, appleSilicon);
    if (setup == ServerSetup::downloadsApp) return mac;
    // The Mac's summary names the Mac's two kinds of chip, which mean nothing
    // elsewhere.
    return mac.substr(mac.find(", ") + 2);
}

MachineTexts machineTexts(ServerSetup setup) {
    const std::string here = setup == ServerSetup::startsInstalled ? "this computer" : "this Mac";
    return {"Ask your mail on " + here, "Any model on " + here + " that can call tools. Cloud models are never listed.",
            "Download a model picked for " + here, "Recommended for " + here};
}

// Steps count from 0. Having a model or not makes no difference here: noModel and ready both give
// 1, so stepState reports step 0 as done and step 1 as active. The other readiness values give 0.
int currentStep(Readiness readiness) {
    return readiness == Readiness::noModel || readiness == Readiness::ready ? 1 : 0;
}

StepState stepState(int index, int current) {
    if (index < current) return StepState::done;
    return index == current ? StepState::active : StepState::pending;
}

std::string stepTitle(int index) { return index == 0 ? "Set up local AI" : "Download a model"; }

// Only the model step uses macSummary; for step 0 the argument is ignored. An index other than 0
// is treated as the model step, as in stepTitle.
std::string stepDetail(int index, const std::string& macSummary, ServerSetup setup) {
    if (index == 0 && setup == ServerSetup::startsInstalled)
        return "Ollama is the free program that runs AI models on this computer. Install it from " + runtimeHost() +
               ", and Corvane starts it on this computer only.";
    if (index == 0)
        return "Ollama is the free program that runs AI models on a Mac. Corvane downloads it from " + runtimeHost() +
               ", checks that Ollama signed it, installs it, and starts it on this Mac only.";
    const char* here = setup == ServerSetup::startsInstalled ? "this computer" : "this Mac";
    return std::string("Picked for ") + here + " (" + macSummary +
           "). The first one is the best fit. It stays on this disk.";
}

// The index counts from 0 but is read out from 1: index 1 in the active state gives "Step 2,
// Download a model, current".
std::string stepAccessibility(int index, StepState state) {
    const char* word = state == StepState::done ? "done" : state == StepState::active ? "current" : "not started";
    return "Step " + std::to_string(index + 1) + ", " + stepTitle(index) + ", " + word;
}

std::string assistantList() {
    std::vector<std::string> names;
    for (auto assistant : Connectors::allAssistants) names.emplace_back(Connectors::displayName(assistant));
    if (names.empty()) return {};
    if (names.size() == 1) return names.front();
    std::string head;
    // The separator goes before each name except the first, and the last name is left for the
    // "and" below. Three names A, B and C give "A, B and C"; two give "A and B".
    for (size_t i = 0; i + 1 < names.size(); ++i) head += (i ? ", " : "") + names[i];
    return head + " and " + names.back();
}

std::string fallbackText(const std::set<Connectors::Assistant>& connected, ServerSetup setup) {
    if (connected.empty())
        return assistantList() + " can read and sort your mail too. Click the Corvane icon in the " +
               (setup == ServerSetup::startsInstalled ? "tray" : "menu bar") +
               ", then Connect next to the one you use.";
    std::vector<std::string> names;
    for (auto assistant : connected) names.emplace_back(Connectors::displayName(assistant));
    // The set is ordered by enumerator value, so the display names are sorted to give an order
    // that does not depend on how the enum is declared.
    std::sort(names.begin(), names.end());
    return text::join(names, ", ") + (names.size() == 1 ? " is" : " are") +
           " connected. Open it and ask about your mail in any new chat.";
}

bool showsOpenClaude(const std::set<Connectors::Assistant>& connected) {
    return connected.count(Connectors::Assistant::claudeDesktop) > 0;
}

// Being installed is enough here, whereas showsOpenClaude asks for a connection.
bool showsOpenCursor(const std::set<Connectors::Assistant>& connected,
                     const std::set<Connectors::Assistant>& installed) {
    return connected.count(Connectors::Assistant::cursor) > 0 || installed.count(Connectors::Assistant::cursor) > 0;
}

// ---------------------------------------------------------------------------
// Local-AI setup steps

int phasePosition(const Phase& phase) {
    // Positions 0 to 3 are the sub-step numbers that subSteps and subStepTitle use, so the three
    // must change together. Running gives 4, past the last step, which makes every step done;
    // notInstalled and failed give -1, before the first, which makes every step waiting.
    switch (phase.kind()) {
        case Phase::Kind::downloading:
            return 0;
        case Phase::Kind::verifying:
            return 1;
        case Phase::Kind::installing:
            return 2;
        case Phase::Kind::starting:
            return 3;
        case Phase::Kind::running:
            return 4;
        case Phase::Kind::notInstalled:
        case Phase::Kind::failed:
            return -1;
    }
    return -1;
}

// During installing the position is 2, so steps 0 and 1 are done, 2 is in progress and 3 is
// waiting. A failure sends all of them back to waiting, because the phase's position no longer
// tells how far it got.
SubStepState subStepState(int step, const Phase& phase) {
    const int position = phasePosition(phase);
    if (position > step) return SubStepState::done;
    return position == step ? SubStepState::inProgress : SubStepState::waiting;
}

std::vector<int> subSteps(ServerSetup setup) {
    // Where the person installs the server, Corvane only finds it and starts it.
    if (setup == ServerSetup::startsInstalled) return {0, 3};
    return {0, 1, 2, 3};
}

// Takes a number from subSteps for the same setup. With an installed server, each number other
// than 0 means the start step.
std::string subStepTitle(int step, ServerSetup setup) {
    if (setup == ServerSetup::startsInstalled)
        return step == 0 ? "Find Ollama on this computer" : "Start it on this computer";
    switch (step) {
        case 0:
            return "Download Ollama from " + runtimeHost();
        case 1:
            return "Check that Ollama signed it";
        case 2:
            return "Put it in Applications";
        default:
            return "Start it on this Mac";
    }
}

std::string subStepAccessibility(int step, SubStepState state, ServerSetup setup) {
    const char* word = state == SubStepState::done         ? "done"
                       : state == SubStepState::inProgress ? "in progress"
                                                           : "waiting";
    return subStepTitle(step, setup) + ", " + word;
}

std::optional<std::string> activeDetail(const Phase& phase) {
    switch (phase.kind()) {
        case Phase::Kind::downloading:
            // A total below 1 gives no size to count towards, so a plain word stands in for the
            // byte text. showsDownloadBar uses the same limit, which keeps a bar from appearing
            // beside "Starting".
            if (phase.total() < 1) return "Starting";
            return byteProgress(phase.received(), phase.total());
        case Phase::Kind::verifying:
            return "Checking";
        case Phase::Kind::installing:
            return "Copying";
        case Phase::Kind::starting:
            return "Starting";
        case Phase::Kind::notInstalled:
        case Phase::Kind::running:
        case Phase::Kind::failed:
            return std::nullopt;
    }
    return std::nullopt;
}

// Tests for the kinds that are at rest, so a newly added kind would count as working until it is
// listed here. For the present kinds this is true exactly where phasePosition gives 0 to 3.
bool setupWorking(const Phase& phase) {
    const auto kind = phase.kind();
    return kind != Phase::Kind::failed && kind != Phase::Kind::notInstalled && kind != Phase::Kind::running;
}

std::string setupButtonTitle(const Phase& phase) {
    return phase.kind() == Phase::Kind::failed ? "Try again" : "Set up local AI";
}

// With reduced motion the bar is left out, but activeDetail still gives the progress in words. The
// total must be at least 1 so that the bar has a range.
bool showsDownloadBar(const Phase& phase, bool reduceMotion) {
    return !reduceMotion && phase.kind() == Phase::Kind::downloading && phase.total() >= 1;
}

std::string downloadLinkTitle() { return "Open " + runtimeHost() + " instead"; }

// Writes a size in decimal units, where 1 KB is 1000 bytes, with more decimals for larger units
// and no trailing zeros. So 999 gives "999 bytes", 1234567 gives "1.2 MB" and 1500000000 gives
// "1.5 GB". Zero has its own wording, and a negative value is written as its magnitude behind a
// minus sign.
std::string byteCount(int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    // Converting to double before taking the absolute value avoids the overflow that negating the
    // smallest int64_t would cause.
    const double magnitude = std::fabs(double(bytes));
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) return sign + std::to_string(int64_t(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
    struct Unit {
        const char* name;
        double size;
        int decimals;
    };
    // The sizes must rise, since the loop below tries them in order. The last unit has nothing
    // after it, so very large values stay in PB even above 1000.
    static constexpr Unit units[] = {{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}};
    size_t unit = 0;
    // A value that rounds up to the next unit is written in that unit.
    while (unit + 1 < std::size(units)) {
        const double scaled = magnitude / units[unit].size;
        // Rounds to the decimals this unit will show. For 999600 bytes, 999.6 KB rounds to 1000,
        // so the loop moves on to MB, where 0.9996 is printed as "1.0" and trimmed to "1 MB"
        // instead of "1000 KB".
        const double rounded =
            std::round(scaled * std::pow(10, units[unit].decimals)) / std::pow(10, units[unit].decimals);
        if (rounded < 1000) break;
        ++unit;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", units[unit].decimals, magnitude / units[unit].size);
    std::string number = buffer;
    // Zeros are removed only behind a decimal point; without this test "100" for KB would shrink
    // to "1". "1.50" becomes "1.5", and "2.00" becomes "2." and then loses the point as well.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return sign + number + " " + units[unit].name;
}

std::string byteProgress(int64_t done, int64_t total) { return byteCount(done) + " of " + byteCount(total); }

// ---------------------------------------------------------------------------
// Model suggestions

std::vector<SuggestionRow> suggestionRows(const std::vector<Ollama::Suggestion>& suggestions,
                                          const std::function<bool(const std::string&)>& isInstalled,
                                          const std::optional<std::string>& pullingName,
                                          const std::optional<std::pair<int64_t, int64_t>>& pulling) {
    // Builds one row for each suggestion, in the order given. pullingName says which model is
    // being downloaded, if there is one, and pulling holds its bytes done and total once they are
    // known.
    std::vector<SuggestionRow> rows;
    for (size_t i = 0; i < suggestions.size(); ++i) {
        const auto& suggestion = suggestions[i];
        SuggestionRow row;
        row.name = suggestion.name;
        row.format = suggestion.format;
        row.size = suggestion.size;
        // The first suggestion is marked as the best fit by its place alone, so the list must
        // arrive best first.
        row.bestFit = i == 0;
        const bool downloading = pullingName && *pullingName == suggestion.name;
        // Installed is tested before downloading, so an installed model shows as installed even if
        // its name is also the one being pulled.
        if (isInstalled(suggestion.name)) {
            row.trailing = SuggestionRow::Trailing::installed;
        } else if (downloading) {
            row.trailing = SuggestionRow::Trailing::nothing;
        } else {
            row.trailing = SuggestionRow::Trailing::download;
            // One download at a time: while any name is being pulled, the other rows keep their
            // download control but it is disabled.
            row.downloadEnabled = !pullingName;
        }
        // The row being pulled shows a bar only once progress figures exist. Until then it has
        // neither a bar nor a download control.
        if (downloading && pulling) {
            row.showsBar = true;
            row.barValue = double(pulling->first);
            // A total of 0 is raised to 1 so that the bar never has an empty range. The label
            // below still uses the total as reported.
            row.barTotal = double(std::max<int64_t>(pulling->second, 1));
            row.barLabel = byteProgress(pulling->first, pulling->second);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Help sheet

std::vector<std::string> helpParagraphs(const std::string& macSummary, ServerSetup setup) {
    // The paragraphs carry ** marks around their opening words, so they need a view that renders
    // them as bold. Only the paragraph on asking is the same for both setups.
    return {
        setup == ServerSetup::startsInstalled
            ? "**1. Set up local AI.** Install Ollama from " + runtimeHost() +
                  ", and Corvane starts it for you. Corvane only talks to it on this computer, at 127.0.0.1, never "
                  "over the internet."
            : "**1. Set up local AI.** Corvane downloads Ollama's own signed installer for you and checks it before "
              "running it. Corvane only talks to it on this Mac, at 127.0.0.1, never over the internet.",
        // The models of the Mac's own chips run on a Mac alone.
        setup == ServerSetup::startsInstalled
            ? "**2. Download a model.** Two are suggested for this computer (" + macSummary +
                  "), best fit first. One download, then it works offline."
            : "**2. Download a model.** Two are suggested for this Mac (" + macSummary +
                  "), best fit first. MLX models run fastest on Apple silicon; GGUF models run on any Mac. One "
                  "download, then it works offline.",
        "**Then ask.** \"What's waiting on me?\" or \"Draft a reply to Nora\". Nothing is ever sent without your click.",
        "**Don't want a local model?** Connect " + assistantList() +
            (setup == ServerSetup::startsInstalled ? " from the Corvane icon in the tray and ask there instead."
                                                   : " from the Corvane menu bar icon and ask there instead."),
    };
}

// ---------------------------------------------------------------------------
// Confirmation sheet

std::string confirmTitle(const ActionConfirmation& confirmation) { return confirmation.buttonTitle() + "?"; }

std::string confirmDetail(const ActionConfirmation& confirmation) {
    // A count of zero takes the plural, as it does in confirmCount. The default case below does
    // not use this opening, since it names no destination.
    const std::string opening = confirmation.targets.size() == 1 ? "It goes" : "They go";
    switch (confirmation.action) {
        case MailAction::junk:
            return opening + " to Junk in Mail. You can undo for a minute.";
        case MailAction::trash:
            return opening + " to Trash in Mail, not deleted for good. You can undo for a minute.";
        default:
            return "Nothing changes until you click. You can undo for a minute.";
    }
}

std::string confirmCount(size_t targets) { return std::to_string(targets) + (targets == 1 ? " email" : " emails"); }

// Six targets are shown without scrolling; the seventh turns it on.
bool confirmScrolls(size_t targets) { return targets > 6; }

// Writes a date with month, day and time in the manner of the given locale. If ICU cannot supply a
// pattern or a formatter, the result is the ISO 8601 text, so the caller still gets a date. An
// empty zone leaves the formatter on the default time zone.
std::string targetDate(Timestamp date, const std::string& locale, const std::string& zone) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where(locale.c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    // This check has to come before the generator is used, because createInstance may give no
    // object when it fails.
    if (U_FAILURE(status)) return text::iso8601(date);
    // The letters are a skeleton, not a finished pattern: the generator picks order and
    // punctuation for the locale. The "j" asks for the locale's own hour style, so one locale gets
    // a 12-hour clock and another a 24-hour one.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMdjmm"), status);
    icu::SimpleDateFormat format(pattern, where, status);
    // ICU calls leave a failed status as it is, so this one check covers both getBestPattern and
    // the formatter's constructor.
    if (U_FAILURE(status)) return text::iso8601(date);
    // adoptTimeZone takes ownership of the zone, so it must not be deleted here. ICU answers an
    // unknown zone name with a zone that behaves as GMT rather than with null.
    if (!zone.empty()) format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
    icu::UnicodeString out;
    // UDate counts milliseconds since 1970 as a double, so the timestamp's count must be in
    // seconds: 1700000000 becomes 1700000000000.
    format.format(UDate(double(date.time_since_epoch().count()) * 1000), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace corvane::app::askview
