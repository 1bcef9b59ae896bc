#pragma once
// AskTalkController: the Ask window's own state and wiring, everything of
// the window that is not the Ask model. It owns Talk mode's state (the talk
// loop's model and the note left when a blocked permission ended it), feeds
// every talk event through sendTalk(), which runs the loop's reducer, stores
// talk mode on and off in the preferences, holds speech output on while talk
// mode is on and performs the loop's effects on dictation, speech output and
// the Ask model. It installs the model's five callbacks when the window is
// shown, follows the model's busy flag, the end of speech, what dictation
// hears and its state, and carries every click of the toolbar's voice
// buttons, the microphone, the composer and the speech controls.
//
// It also publishes what those controls show (each from the presenters), so
// the views only lay them out: all of it notifies through changed(), which is
// emitted only when one of the published values differs.
//
// When a question ends:
//   1. while the loop thinks: answerReady, or answerSkipped for an answer
//      with nothing worth reading;
//   2. the last answer (its action line, else its spoken summary) goes to
//      speech output, which reads it when reading aloud is on or forced;
//   3. should the loop now be speaking while nothing is spoken (no voice, or
//      nothing new to read), it gets readingFinished at once, so talk mode
//      never sticks in speaking.
//
// Escape, one key for three hidden buttons: it ends talk mode while the loop
// is not idle, else stops a dictation that runs, else stops speech while the
// speech shortcuts apply.
//
// Main thread only. The speech objects, the model, the preferences and the
// workspace outlive the controller.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "AskModel.hpp"
#include "AskPresenters.hpp"
#include "Speech/SpeechInput.hpp"
#include "Speech/SpeechOutput.hpp"
#include "Speech/VoiceGlobeMotion.hpp"
#include "System/AppWorkspace.hpp"
#include "System/UserDefaults.hpp"
#include "TalkLoop.hpp"

namespace corvane::app {

// A button drawn as a symbol, with its tooltip and spoken label.
struct IconButtonValues {
    Q_GADGET
    Q_PROPERTY(QString symbol MEMBER symbol)
    Q_PROPERTY(QString help MEMBER help)
    Q_PROPERTY(QString label MEMBER label)

public:
    QString symbol;
    QString help;
    QString label;
    bool operator==(const IconButtonValues&) const = default;
};

// The composer's microphone button.
struct MicValues {
    Q_GADGET
    Q_PROPERTY(bool active MEMBER active)
    Q_PROPERTY(QString symbol MEMBER symbol)
    Q_PROPERTY(QString help MEMBER help)
    Q_PROPERTY(QString accessibleLabel MEMBER accessibleLabel)
    Q_PROPERTY(QString accessibleHint MEMBER accessibleHint)
    Q_PROPERTY(bool enabled MEMBER enabled)

public:
    bool active = false;
    QString symbol;
    QString help;
    QString accessibleLabel;
    QString accessibleHint;
    bool enabled = false;
    bool operator==(const MicValues&) const = default;
};

// The line under the composer while dictation is blocked, hands off or
// listens.
struct DictationStatusValues {
    Q_GADGET
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString message MEMBER message)
    Q_PROPERTY(QString settingsTitle MEMBER settingsTitle)
    Q_PROPERTY(QString transcript MEMBER transcript)
    Q_PROPERTY(bool transcriptSecondary MEMBER transcriptSecondary)
    Q_PROPERTY(QString transcriptLabel MEMBER transcriptLabel)
    Q_PROPERTY(bool handoff MEMBER handoff)

public:
    QString kind;  // "none", "blocked", "unavailable", "handoff" or "listening"
    QString message;
    QString settingsTitle;
    QString transcript;
    bool transcriptSecondary = false;
    QString transcriptLabel;
    bool handoff = false;
    bool operator==(const DictationStatusValues&) const = default;
};

class AskTalkController : public QObject {
    Q_OBJECT
    // Toolbar
    Q_PROPERTY(bool showsModelControls READ showsModelControls NOTIFY changed)
    Q_PROPERTY(bool showsVoiceControls READ showsVoiceControls NOTIFY changed)
    Q_PROPERTY(corvane::app::IconButtonValues readAloudButton READ readAloudButtonValue NOTIFY changed)
    Q_PROPERTY(corvane::app::IconButtonValues talkButton READ talkButtonValue NOTIFY changed)
    Q_PROPERTY(bool talkOn READ talkOn NOTIFY changed)
    Q_PROPERTY(bool readAloudOn READ readAloudOn NOTIFY changed)
    Q_PROPERTY(bool speaking READ speaking NOTIFY changed)
    Q_PROPERTY(QString newConversationHelp READ newConversationHelp NOTIFY changed)
    // The globe (0 idle, 1 listening, 2 speaking, as VoiceGlobe counts) and
    // the microphone's level.
    Q_PROPERTY(int globeActivity READ globeActivity NOTIFY changed)
    Q_PROPERTY(double globeLevel READ globeLevel NOTIFY changed)
    // A fixed moment for the globes of previews; invalid in the app.
    Q_PROPERTY(QDateTime globeDate READ globeDate CONSTANT)
    // Composer
    Q_PROPERTY(bool askEnabled READ askEnabled NOTIFY changed)
    Q_PROPERTY(bool fieldEnabled READ fieldEnabled NOTIFY changed)
    Q_PROPERTY(corvane::app::MicValues mic READ micValue NOTIFY changed)
    Q_PROPERTY(QString talkNote READ talkNoteValue NOTIFY changed)
    Q_PROPERTY(QString stopSpeakingLabel READ stopSpeakingLabel NOTIFY changed)
    Q_PROPERTY(bool speechShortcuts READ speechShortcuts NOTIFY changed)
    // Stop and Skip above the question field: while an answer is read, but
    // not while the pointer still rests on the answer's own button that
    // started the reading (now its Stop): coming in, they would move it from
    // under the pointer before a second click.
    Q_PROPERTY(bool speechControlsShown READ speechControlsShown NOTIFY changed)
    Q_PROPERTY(bool escapeActive READ escapeActive NOTIFY changed)
    Q_PROPERTY(corvane::app::DictationStatusValues dictationStatus READ dictationStatusValue NOTIFY changed)
    // Turns
    Q_PROPERTY(bool hasVoice READ hasVoice CONSTANT)
    // The empty conversation's title.
    Q_PROPERTY(QString emptyTitle READ emptyTitle CONSTANT)
    Q_PROPERTY(corvane::app::IconButtonValues turnReadAloud READ turnReadAloudValue NOTIFY changed)

public:
    // Fixed voice values for design previews, in place of dictation's.
    struct VoicePreview {
        VoiceGlobeMotion::Activity activity = VoiceGlobeMotion::Activity::idle;
        double level = 0;
        std::string heard;
    };

    struct Environment {
        AskModel* model = nullptr;
        SpeechInput* speech = nullptr;
        SpeechOutput* voice = nullptr;
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Workspace> workspace;
        // Run the model's readiness check whenever the window is shown.
        bool checksOnAppear = true;
        std::optional<VoicePreview> voicePreview;
        QDateTime globeDate;
        // Whether the texts say "this Mac" (the default) or "this computer".
        platform::Desktop desktop = platform::Desktop::mac;
    };

    static constexpr std::chrono::milliseconds talkSilence{1200};
    static constexpr std::chrono::seconds dictationSilence{2};

    explicit AskTalkController(Environment environment, QObject* parent = nullptr);
    ~AskTalkController() override;

    const TalkLoop::Model& talk() const { return talk_; }
    const std::optional<std::string>& talkNote() const { return talkNote_; }
    VoiceGlobeMotion::Activity activity() const;

    // The only way a talk event reaches the loop.
    void sendTalk(const TalkLoop::Event& event);

    // ----- The window -----
    // Shown: the readiness check starts (when the window checks on appear)
    // and the model's callbacks are installed again.
    Q_INVOKABLE void shown();
    // Closed: a waiting confirmation is declined, speech stops and talk mode
    // ends (and is stored as off).
    Q_INVOKABLE void closed();
    Q_INVOKABLE void escapePressed();

    // ----- Toolbar -----
    Q_INVOKABLE void readAloudClicked();
    Q_INVOKABLE void talkClicked();
    Q_INVOKABLE void newConversationClicked();

    // ----- Microphone, globe and composer -----
    // Talk mode: the globe tap. Otherwise push-to-talk dictation into the
    // question field with a 2 s silence; a second click stops it.
    Q_INVOKABLE void toggleMic();
    // Return in the field: sends without stopping speech.
    Q_INVOKABLE void submitField();
    // The Ask button (Ctrl+Return): stops speech, then sends the field.
    Q_INVOKABLE void askClicked();
    // The Stop button while a question runs (Ctrl+.).
    Q_INVOKABLE void stopQuestionClicked();
    Q_INVOKABLE void stopSpeakingClicked();
    Q_INVOKABLE void skipClicked();
    Q_INVOKABLE void clearTalkNote();

    // ----- Dictation status -----
    Q_INVOKABLE void openPermissionSettings();
    Q_INVOKABLE void askPermissionAgain();
    Q_INVOKABLE void openVosker();

    // ----- Turns -----
    // A turn's read-aloud button: stops speech while speaking, else reads
    // the answer from its beginning; pointerOnIt: the click was the
    // pointer's, which rests on the button.
    Q_INVOKABLE void turnReadAloudClicked(const QString& text, bool pointerOnIt = false);
    // The pointer left a turn's read-aloud button.
    Q_INVOKABLE void pointerLeftTurnReadAloud();
    Q_INVOKABLE bool showsTurnReadAloud(const QString& text) const;

    // For the gallery: the talk loop as given, with no effect performed.
    void showTalkForPreview(TalkLoop::Model talk, std::optional<std::string> note);

signals:
    void changed();
    // Dictated text reached the question field, which takes the focus.
    void focusQuestionField();

private:
    struct Shown {
        bool showsModelControls = false;
        bool showsVoiceControls = false;
        askview::IconButton readAloud;
        askview::IconButton talk;
        bool talkOn = false;
        bool readAloudOn = false;
        bool speaking = false;
        std::string newConversationHelp;
        int globeActivity = 0;
        double globeLevel = 0;
        bool askEnabled = false;
        bool fieldEnabled = true;
        askview::MicButton mic;
        std::optional<std::string> talkNote;
        askview::SpeechControls speechControls;
        bool speechControlsShown = false;
        bool escapeActive = false;
        askview::DictationStatus dictation;
        askview::ReadAloud turnReadAloud;
        bool operator==(const Shown&) const = default;
    };

    void installCallbacks();
    void busyChanged();
    void speakingChanged();
    void heardChanged();
    void speechStateChanged();
    bool announcing() const;
    bool dictationActive() const;
    void refresh();
    Shown compute() const;

    bool showsModelControls() const { return shown_.showsModelControls; }
    bool showsVoiceControls() const { return shown_.showsVoiceControls; }
    IconButtonValues readAloudButtonValue() const;
    IconButtonValues talkButtonValue() const;
    bool talkOn() const { return shown_.talkOn; }
    bool readAloudOn() const { return shown_.readAloudOn; }
    bool speaking() const { return shown_.speaking; }
    QString newConversationHelp() const { return QString::fromStdString(shown_.newConversationHelp); }
    int globeActivity() const { return shown_.globeActivity; }
    double globeLevel() const { return shown_.globeLevel; }
    QDateTime globeDate() const { return env_.globeDate; }
    bool askEnabled() const { return shown_.askEnabled; }
    bool fieldEnabled() const { return shown_.fieldEnabled; }
    MicValues micValue() const;
    QString talkNoteValue() const { return QString::fromStdString(shown_.talkNote.value_or("")); }
    QString stopSpeakingLabel() const { return QString::fromStdString(shown_.speechControls.stopLabel); }
    bool speechShortcuts() const { return shown_.speechControls.shortcuts; }
    bool speechControlsShown() const { return shown_.speechControlsShown; }
    bool escapeActive() const { return shown_.escapeActive; }
    DictationStatusValues dictationStatusValue() const;
    bool hasVoice() const;
    QString emptyTitle() const;
    IconButtonValues turnReadAloudValue() const;

    Environment env_;
    QPointer<AskModel> model_;
    TalkLoop::Model talk_;
    std::optional<std::string> talkNote_;
    bool lastBusy_ = false;
    bool lastSpeaking_ = false;
    // A reading started from a turn's button with the pointer on it, which
    // has not left it since.
    bool readingUnderPointer_ = false;
    Shown shown_;
};

}  // namespace corvane::app
