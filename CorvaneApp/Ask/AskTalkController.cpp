/*
 * Turns the window's clicks and the signals of the model, dictation and speech output into
 * talk-loop events, and carries out on those same objects what the loop answers. Effects can raise
 * further signals, which may come back as new events before the first one is finished, so state is
 * stored before anything is performed. What the views read is one snapshot, recomputed after each
 * event or signal and published when it differs. The model's callbacks work only once the window
 * has been shown; the signal connections work from construction.
 */
#include "AskTalkController.hpp"

#include "Kit/QtText.hpp"
#include "Speech/Dictation.hpp"
#include "Speech/SpeechPlatform.hpp"
#include "Text.hpp"

namespace corvane::app {

namespace {
namespace AskTalkController_cpp {

IconButtonValues iconButton(const askview::IconButton& b) { return {q(b.symbol), q(b.help), q(b.label)}; }

}  // namespace AskTalkController_cpp
}  // namespace

// model_ is initialised from env_.model because the parameter has been moved from by then; this
// relies on env_ being declared before model_.
AskTalkController::AskTalkController(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), model_(env_.model) {
    // Only the flag is restored, without going through the reducer, so no effect runs and the
    // microphone is not started by opening the window.
    talk_.talkOn = env_.defaults->boolForKey(defaultsKeys::talkModeOn);
    // Talk mode stored as on holds speech on from the start, as every talk
    // event would.
    env_.voice->setForced(talk_.talkOn);
    // Start from the real values, since the hooks react to changes. With lastBusy_ left false
    // during a running question, its end would compare false with false and be dropped.
    lastBusy_ = env_.model->busy();
    lastSpeaking_ = env_.voice->speaking();

    // The change hooks, in this order: the end of a question, the end of
    // speech, what dictation hears, the dictation's state.
    connect(env_.model, &AskModel::busyChanged, this, &AskTalkController::busyChanged);
    connect(env_.voice, &SpeechOutput::speakingChanged, this, &AskTalkController::speakingChanged);
    connect(env_.speech, &SpeechInput::heardChanged, this, &AskTalkController::heardChanged);
    connect(env_.speech, &SpeechInput::stateChanged, this, &AskTalkController::speechStateChanged);

    // Connected after the hooks because Qt calls slots in connection order: by the time refresh()
    // runs for a signal, the hook has already updated talk_ and the flags that compute() reads.
    for (auto signal : {&AskModel::readinessChanged, &AskModel::modelsChanged, &AskModel::turnsChanged,
                        &AskModel::inputChanged, &AskModel::busyChanged})
        connect(env_.model, signal, this, &AskTalkController::refresh);
    for (auto signal : {&SpeechInput::stateChanged, &SpeechInput::heardChanged, &SpeechInput::levelChanged,
                        &SpeechInput::engineInUseChanged})
        connect(env_.speech, signal, this, &AskTalkController::refresh);
    for (auto signal : {&SpeechOutput::speakingChanged, &SpeechOutput::enabledChanged})
        connect(env_.voice, signal, this, &AskTalkController::refresh);
    // Filled without emitting changed(), so the getters have real values from the first read and
    // the first refresh() has something to compare with.
    shown_ = compute();
}

AskTalkController::~AskTalkController() {
    if (model_) {
        model_->onEvent = nullptr;
        model_->onFirstTool = nullptr;
        model_->onConfirmationOpened = nullptr;
        model_->onConfirmationClosed = nullptr;
        model_->onUndone = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Talk mode

void AskTalkController::sendTalk(const TalkLoop::Event& event) {
    // The result is a local copy and talk_ is replaced before any effect runs. An effect that
    // leads to a nested sendTalk() therefore starts from the new state and cannot alter the list
    // being walked here.
    auto [next, effects] = TalkLoop::reduce(talk_, event);
    talk_ = next;
    // Only these two events write the preference; the other events leave the stored choice alone.
    if (event.kind == TalkLoop::Event::Kind::talkOn || event.kind == TalkLoop::Event::Kind::talkOff)
        env_.defaults->setBool(defaultsKeys::talkModeOn, event.kind == TalkLoop::Event::Kind::talkOn);
    env_.voice->setForced(talk_.talkOn);
    // Effects call out to objects whose signals may end in this controller's deletion, so it is
    // checked again before each effect and before the final refresh.
    QPointer<AskTalkController> self(this);
    for (const auto& effect : effects) {
        if (!self) return;
        switch (effect.kind) {
            case TalkLoop::Effect::Kind::startListening:
                // The transcript comes back later, after 1.2 s of silence, as an event of its own;
                // the callback does nothing if the controller is gone by then.
                env_.speech->start(talkSilence, [self](const std::string& transcript) {
                    if (self) self->sendTalk(TalkLoop::Event::silenceDetected(transcript));
                });
                break;
            case TalkLoop::Effect::Kind::stopListening:
                env_.speech->stop();
                break;
            case TalkLoop::Effect::Kind::startReading:
                // The answer is read by the end-of-question rule.
                break;
            case TalkLoop::Effect::Kind::stopReading:
                env_.voice->stop();
                break;
            case TalkLoop::Effect::Kind::submit:
                // Speech stops before the question goes out, so that an earlier answer is not
                // still being read over it. The heard text is sent directly and does not pass
                // through the question field.
                env_.voice->stop();
                if (model_) model_->send(effect.text);
                break;
        }
    }
    // Talk state has no change signal of its own, so this call is what brings it to the views.
    if (self) refresh();
}

bool AskTalkController::announcing() const { return env_.voice->enabled() || talk_.talkOn; }

bool AskTalkController::dictationActive() const {
    const auto kind = env_.speech->state().kind;
    return kind == SpeechInput::State::Kind::starting || kind == SpeechInput::State::Kind::listening;
}

// Preview values win over live ones, and listening wins over speaking: while an answer is read and
// dictation is open for an interruption, the globe shows listening.
VoiceGlobeMotion::Activity AskTalkController::activity() const {
    if (env_.voicePreview) return env_.voicePreview->activity;
    if (dictationActive()) return VoiceGlobeMotion::Activity::listening;
    if (env_.voice->speaking()) return VoiceGlobeMotion::Activity::speaking;
    return VoiceGlobeMotion::Activity::idle;
}

// Each assignment replaces the handler before it, so calling this at every showing does not stack
// handlers. The lambdas hold a QPointer because the model can outlive the controller.
void AskTalkController::installCallbacks() {
    if (!model_) return;
    QPointer<AskTalkController> self(this);
    model_->onEvent = [self](const AskModel::Event& event) {
        if (!self) return;
        // The request_send tool counts as an approval from its call to its result, and is reported
        // to the loop with the same two events as a confirmation.
        if (event.kind == AskModel::Event::Kind::tool && event.name == "request_send")
            self->sendTalk(TalkLoop::Event::approvalOpened());
        else if (event.kind == AskModel::Event::Kind::toolResult && event.name == "request_send")
            self->sendTalk(TalkLoop::Event::approvalClosed());
    };
    model_->onConfirmationOpened = [self](const ActionConfirmation& confirmation) {
        if (!self) return;
        // The event goes first because its effects may stop speech, which would cut off a prompt
        // announced before it.
        self->sendTalk(TalkLoop::Event::approvalOpened());
        if (self && self->announcing()) self->env_.voice->announce(confirmation.spokenPrompt());
    };
    model_->onConfirmationClosed = [self] {
        if (self) self->sendTalk(TalkLoop::Event::approvalClosed());
    };
    model_->onUndone = [self](const std::string& line) {
        if (self && self->announcing()) self->env_.voice->announce(line);
    };
    model_->onFirstTool = [self](const std::string& question) {
        if (self && self->announcing() && self->model_)
            self->env_.voice->announce(Announcement::line(question, self->model_->accountCount()));
    };
}

// Acts on the change from busy to not busy. A start is only remembered, and a repeated
// notification with the same value is ignored, so one question is not finished twice.
void AskTalkController::busyChanged() {
    if (!model_) return;
    const bool busy = model_->busy();
    if (busy == lastBusy_) return;
    lastBusy_ = busy;
    if (busy) return;
    QPointer<AskTalkController> self(this);
    // The loop hears of the answer before speech output does, so effects that stop speech run
    // before the new reading begins and cannot silence it.
    if (talk_.state == TalkLoop::State::thinking) sendTalk(askview::answerEvent(model_->turns()));
    if (!self || !model_) return;
    if (auto speech = askview::finishedAnswerSpeech(model_->turns())) env_.voice->finish(*speech);
    if (!self) return;
    // Nothing reads, so nothing would ever end the reading.
    if (talk_.state == TalkLoop::State::speaking && !env_.voice->speaking())
        sendTalk(TalkLoop::Event::readingFinished());
}

// Reports the end of a reading only on a change from speaking to silent while the loop is
// speaking. An announcement that ends while the loop is thinking therefore does not count as the
// answer's end.
void AskTalkController::speakingChanged() {
    const bool speaking = env_.voice->speaking();
    const bool was = std::exchange(lastSpeaking_, speaking);
    if (!speaking) readingUnderPointer_ = false;
    if (was && !speaking && talk_.state == TalkLoop::State::speaking) sendTalk(TalkLoop::Event::readingFinished());
}

void AskTalkController::heardChanged() {
    if (talk_.state != TalkLoop::State::speaking) return;
    // Dictation can report text that is only blanks or line ends; that must not interrupt the
    // reading.
    if (text::trimBlanksAndLineEnds(env_.speech->heard()).empty()) return;
    sendTalk(TalkLoop::Event::bargeIn());
}

void AskTalkController::speechStateChanged() {
    const auto& state = env_.speech->state();
    if (!talk_.talkOn || state.kind != SpeechInput::State::Kind::blocked) return;
    // The sentence is built before talkOff because state refers to the live dictation state, which
    // the event's effects may change. Setting the note first also lets the refresh in sendTalk()
    // publish it together with the new talk state.
    talkNote_ = "Talk turned off: " + askview::permissionSentence(state.blocked, env_.desktop);
    sendTalk(TalkLoop::Event::talkOff());
}

// ---------------------------------------------------------------------------
// The window

void AskTalkController::shown() {
    if (env_.checksOnAppear && model_) detach(model_->check());
    installCallbacks();
}

// talkOff comes last so that it has the final word over talk events raised by the two calls before
// it, such as approvalClosed from the declined confirmation.
void AskTalkController::closed() {
    if (model_) model_->resolveConfirmation(false);
    env_.voice->stop();
    sendTalk(TalkLoop::Event::talkOff());
}

void AskTalkController::escapePressed() {
    if (talk_.state != TalkLoop::State::idle) {
        sendTalk(TalkLoop::Event::talkOff());
    } else if (dictationActive()) {
        env_.speech->stop();
    } else if (shown_.speechControls.shortcuts && env_.voice->speaking()) {
        env_.voice->stop();
    }
}

// ---------------------------------------------------------------------------
// Toolbar

void AskTalkController::readAloudClicked() {
    // A click during speech only silences it and keeps the setting. With reading aloud on and an
    // answer being read, the first click stops the reading and the second turns the setting off.
    if (env_.voice->speaking()) {
        env_.voice->stop();
    } else {
        env_.voice->setEnabled(!env_.voice->enabled());
    }
}

void AskTalkController::talkClicked() {
    if (talk_.talkOn) {
        sendTalk(TalkLoop::Event::talkOff());
        return;
    }
    sendTalk(TalkLoop::Event::talkOn());
    // The tap follows at once, so one click both turns talk mode on and acts as the microphone
    // button does in talk mode.
    sendTalk(TalkLoop::Event::globeTapped());
}

void AskTalkController::newConversationClicked() {
    if (model_) model_->newConversation();
    env_.voice->stop();
    sendTalk(TalkLoop::Event::talkOff());
}

// ---------------------------------------------------------------------------
// Microphone and composer

void AskTalkController::toggleMic() {
    if (talk_.talkOn) {
        sendTalk(TalkLoop::Event::globeTapped());
        return;
    }
    if (dictationActive()) {
        env_.speech->stop();
        return;
    }
    QPointer<AskTalkController> self(this);
    // Dictated text is inserted, not sent, so it can be corrected in the field before asking.
    env_.speech->start(dictationSilence, [self](const std::string& text) {
        if (!self || !self->model_) return;
        self->model_->insertDictated(text);
        emit self->focusQuestionField();
    });
}

void AskTalkController::submitField() {
    if (model_) model_->send();
}

void AskTalkController::askClicked() {
    // Checked before speech is stopped, so a click that cannot send leaves a running reading
    // alone.
    if (!model_ || model_->busy() || !askview::askEnabled(model_->input())) return;
    env_.voice->stop();
    model_->send();
}

void AskTalkController::stopQuestionClicked() {
    if (model_) model_->stop();
}

void AskTalkController::stopSpeakingClicked() {
    // With the loop idle only the speech ends; in any other state talk mode itself ends and is
    // stored as off.
    if (talk_.state == TalkLoop::State::idle) {
        env_.voice->stop();
    } else {
        sendTalk(TalkLoop::Event::talkOff());
    }
}

void AskTalkController::skipClicked() {
    if (env_.voice->speaking()) env_.voice->skipCurrent();
}

// No talk event clears the note, so it stays until this runs. The note has no signal, hence the
// explicit refresh.
void AskTalkController::clearTalkNote() {
    talkNote_.reset();
    refresh();
}

// ---------------------------------------------------------------------------
// Dictation status

void AskTalkController::openPermissionSettings() {
    const auto& state = env_.speech->state();
    // The state may have moved on since the button was drawn, and state.blocked is used only while
    // the kind is blocked.
    if (state.kind != SpeechInput::State::Kind::blocked) return;
    env_.model->openLink(env_.workspace, std::string(SpeechInput::settingsURL(state.blocked)));
}

void AskTalkController::askPermissionAgain() {
    const auto& state = env_.speech->state();
    if (state.kind != SpeechInput::State::Kind::blocked) return;
    env_.speech->resetPermission(state.blocked);
}

void AskTalkController::openVosker() {
    // The lambda captures nothing and works on the workspace it is handed, so it does not depend
    // on this controller staying alive.
    runOffMain(env_.workspace, env_.model->scheduler(), [](Workspace& w) {
        VoskerHandoff::open(w);
        return true;
    });
}

// ---------------------------------------------------------------------------
// Turns

void AskTalkController::turnReadAloudClicked(const QString& text, bool pointerOnIt) {
    if (env_.voice->speaking()) {
        env_.voice->stop();
    } else if (env_.voice->hasVoice()) {
        env_.voice->readAloud(text.toStdString());
        // speaking() is asked after the start, so a reading that did not begin leaves the flag
        // false and cannot hide the controls of a later one. The refresh below is needed because
        // speakingChanged may have refreshed before the flag was set.
        readingUnderPointer_ = pointerOnIt && env_.voice->speaking();
    }
    refresh();
}

void AskTalkController::pointerLeftTurnReadAloud() {
    // Only the leave that ends the hold refreshes; pointer movement at other times costs nothing.
    if (std::exchange(readingUnderPointer_, false)) refresh();
}

bool AskTalkController::showsTurnReadAloud(const QString& text) const {
    return askview::showsTurnReadAloud(env_.voice->hasVoice(), text.toStdString());
}

bool AskTalkController::hasVoice() const { return env_.voice->hasVoice(); }

QString AskTalkController::emptyTitle() const {
    return QString::fromStdString(std::string("Your mail, read by a model that runs on ") +
                                  platform::thisMachine(env_.desktop) + ".");
}

// ---------------------------------------------------------------------------
// What the views show

void AskTalkController::showTalkForPreview(TalkLoop::Model talk, std::optional<std::string> note) {
    // Set directly, past the reducer, so neither the stored preference nor forced speech changes.
    talk_ = talk;
    talkNote_ = std::move(note);
    refresh();
}

// Reads the model through the plain pointer in env_, so callers must know that it still exists;
// refresh() checks model_ for this.
AskTalkController::Shown AskTalkController::compute() const {
    Shown s;
    const AskModel& model = *env_.model;
    const SpeechInput& speech = *env_.speech;
    const SpeechOutput& voice = *env_.voice;
    s.showsModelControls = askview::showsModelControls(model.readiness(), !model.models().empty());
    s.showsVoiceControls = askview::showsVoiceControls(model.readiness(), voice.hasVoice());
    s.readAloud = askview::readAloudButton(voice.speaking(), voice.enabled(), env_.desktop);
    s.talk = askview::talkButton(talk_.talkOn);
    s.talkOn = talk_.talkOn;
    s.readAloudOn = voice.enabled();
    s.speaking = voice.speaking();
    s.newConversationHelp = askview::newConversationHelp(!model.turns().empty());
    // The views receive the enum's number, so reordering Activity would change what the globe
    // shows.
    s.globeActivity = int(activity());
    s.globeLevel = env_.voicePreview ? env_.voicePreview->level : speech.level();
    s.askEnabled = askview::askEnabled(model.input());
    s.fieldEnabled = !model.busy();
    s.mic = askview::micButton(speech.state().kind, talk_.state, speech.engineInUse(), env_.desktop);
    s.talkNote = talkNote_;
    s.speechControls = askview::speechControls(talk_.state, model.input());
    // After a pointer click on a turn's button this is true && !true, so false; once the pointer
    // leaves, true && !false shows the controls.
    s.speechControlsShown = voice.speaking() && !readingUnderPointer_;
    // Follows the branches of escapePressed(). A case added there needs its condition here too, or
    // the key would not be offered for it.
    s.escapeActive =
        talk_.state != TalkLoop::State::idle || s.mic.escapeStops || (s.speechControls.shortcuts && voice.speaking());
    // Only a listening preview replaces the status line; with other preview activities it still
    // comes from live dictation.
    if (env_.voicePreview && env_.voicePreview->activity == VoiceGlobeMotion::Activity::listening) {
        s.dictation.kind = askview::DictationStatus::Kind::listening;
        s.dictation.transcript = askview::transcriptLine(env_.voicePreview->heard);
    } else {
        s.dictation = askview::dictationStatus(speech.state(), speech.heard(), model.input(), env_.desktop);
    }
    s.turnReadAloud = askview::turnReadAloud(voice.speaking());
    return s;
}

// The comparison covers the members of Shown, so a value the views read from elsewhere can change
// without changed() being emitted.
void AskTalkController::refresh() {
    if (!model_) return;
    Shown next = compute();
    if (next == shown_) return;
    // Stored before the signal, because slots read the getters while it is being emitted.
    shown_ = std::move(next);
    emit changed();
}

IconButtonValues AskTalkController::readAloudButtonValue() const {
    return AskTalkController_cpp::iconButton(shown_.readAloud);
}
IconButtonValues AskTalkController::talkButtonValue() const { return AskTalkController_cpp::iconButton(shown_.talk); }

MicValues AskTalkController::micValue() const {
    const auto& m = shown_.mic;
    // Filled by position, so the order must match the members of MicValues. The last value ties
    // the microphone to the question field: both are off while a question runs.
    return {m.active,
            q(m.symbol),
            q(m.help),
            q(m.accessibleLabel),
            QString::fromStdString(askview::micHint(env_.desktop)),
            shown_.fieldEnabled};
}

DictationStatusValues AskTalkController::dictationStatusValue() const {
    const auto& d = shown_.dictation;
    // The views receive these words as the status kind, so renaming one means changing the views
    // as well.
    const char* kind = "none";
    switch (d.kind) {
        case askview::DictationStatus::Kind::none:
            kind = "none";
            break;
        case askview::DictationStatus::Kind::blocked:
            kind = "blocked";
            break;
        case askview::DictationStatus::Kind::unavailable:
            kind = "unavailable";
            break;
        case askview::DictationStatus::Kind::handoff:
            kind = "handoff";
            break;
        case askview::DictationStatus::Kind::listening:
            kind = "listening";
            break;
    }
    return {
        QString::fromLatin1(kind),       q(d.message), q(d.settingsTitle), q(d.transcript.text), d.transcript.secondary,
        q(d.transcript.accessibleLabel), d.handoff};
}

IconButtonValues AskTalkController::turnReadAloudValue() const {
    return {q(shown_.turnReadAloud.symbol), QString(), q(shown_.turnReadAloud.label)};
}

}  // namespace corvane::app
