#pragma once
// SpeechInput turns what the person says into text, on this machine. It serves
// the Ask window's microphone button (dictation into the question field) and
// the listening phase of Talk mode.
//
// It checks the two permissions dictation needs (reporting a missing one as
// blocked), transcribes with the newer engine through the analyzer runner when
// that engine has a model for the person's language and otherwise with the
// older recognizer, publishes the live transcript (heard), the input level for
// the voice globe (level) and the engine in use, ends a dictation by itself
// after a stretch of silence once something was heard, and hands the final
// trimmed text to its caller at most once per dictation, never when it is
// blank.
//
// Main thread only; every field notifies only when its value changes. Waits
// (permission answers, preparing and starting the engine) and timers (the
// 0.25 s silence poll, the 4 s safety after a stop) go through the Scheduler.
//
// Every dictation has a generation, drawn at start and again when it ends.
// Whatever arrives late for an older generation is dropped: a start that was
// stopped while it waited tears down what it made and never opens the
// microphone; a level reading or a recognizer report that comes after the
// end changes nothing. Destroying the object tears its capture and engines
// down, and no callback reaches it afterwards.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Dictation.hpp"
#include "Platform/SystemServices.hpp"
#include "Speech/Audio.hpp"
#include "Speech/SpeechPlatform.hpp"
#include "Speech/Transcriber.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

class SpeechAnalyzerRunner;

class SpeechInput : public QObject {
    Q_OBJECT
    // "blocked", "unavailable", "idle", "starting" or "listening".
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    // The unavailable text, or the blocked permission ("microphone", "speech").
    Q_PROPERTY(QString stateDetail READ stateDetail NOTIFY stateChanged)
    Q_PROPERTY(QString heard READ heardText NOTIFY heardChanged)
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    // The small print of the engine of the last dictation, or empty.
    Q_PROPERTY(QString engineSmallPrint READ engineSmallPrint NOTIFY engineInUseChanged)

public:
    using Blocked = SpeechPermissions::Which;
    using Deliver = std::function<void(const std::string&)>;

    struct State {
        enum class Kind { blocked, unavailable, idle, starting, listening };
        Kind kind = Kind::idle;
        Blocked blocked = Blocked::microphone;  // blocked only
        std::string text;                       // unavailable only

        static State makeBlocked(Blocked which) { return {Kind::blocked, which, {}}; }
        static State unavailable(std::string text) { return {Kind::unavailable, Blocked::microphone, std::move(text)}; }
        static State idle() { return {}; }
        static State starting() { return {Kind::starting, Blocked::microphone, {}}; }
        static State listening() { return {Kind::listening, Blocked::microphone, {}}; }
        bool operator==(const State&) const = default;
    };

    struct Environment {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<SpeechPermissions> permissions;
        // A new capture of the default microphone.
        std::function<std::unique_ptr<AudioInput>()> makeMicrophone;
        // The newer engine; null where the system has none.
        std::shared_ptr<Transcriber> transcriber;
        // The older recognizer for a locale, else for the system's default
        // language; null when there is neither.
        std::function<std::shared_ptr<Recognizer>(const std::string& locale)> makeRecognizer;
        // The person's locale, "en_US".
        std::string locale;
        // Whether the texts say "this Mac" (the default) or "this computer".
        platform::Desktop desktop = platform::Desktop::mac;

        // Linux: no permissions to ask, Qt Multimedia's default microphone,
        // PocketSphinx as the newer engine and no older recognizer.
        static Environment live(std::shared_ptr<Scheduler> scheduler);
    };

    static constexpr std::chrono::milliseconds watchdogInterval{250};
    static constexpr std::chrono::seconds stopSafety{4};

    // The texts shown with unavailable.
    static constexpr std::string_view noRecognizerText = "This Mac has no speech recognition for your language.";
    static constexpr std::string_view notOnDeviceText =
        "This Mac cannot transcribe speech without sending audio to Apple, so dictation is off. Type the question "
        "instead.";
    static constexpr std::string_view busyText = "Speech recognition is busy. Try again in a moment.";
    static constexpr std::string_view noMicrophoneText = "No microphone is available on this Mac.";
    // The same where the texts say "this computer".
    static constexpr std::string_view noRecognizerHereText =
        "This computer has no speech recognition for your language.";
    static constexpr std::string_view noMicrophoneHereText = "No microphone is available on this computer.";
    static constexpr std::string_view microphoneFailedPrefix = "The microphone could not start: ";
    static constexpr std::string_view resetFailedPrefix = "Could not reset the permission: ";

    // The System Settings page of a missing permission.
    static std::string_view settingsURL(Blocked which);

    explicit SpeechInput(Environment environment, QObject* parent = nullptr);
    ~SpeechInput() override;

    const State& state() const { return state_; }
    const std::string& heard() const { return heard_; }
    double level() const { return level_; }
    const std::optional<DictationEngine>& engineInUse() const { return engineInUse_; }

    // Starts a dictation unless one is starting or listening (then nothing
    // changes, neither the time-out nor the receiver). deliver gets the final
    // text, trimmed and never empty, on the main thread, after the state is
    // idle again.
    void start(std::chrono::nanoseconds silenceTimeout, Deliver deliver);
    // Ends the dictation now, delivering what was heard: at once on the older
    // recognizer or while starting; on the newer engine once it has
    // transcribed the rest, or 4 s after the stop at the latest.
    Q_INVOKABLE void stop();
    // Resets the permission so the system asks again; then idle, or
    // unavailable when the reset could not be started.
    void resetPermission(Blocked which);

    // Loudness of a buffer for the level meter: channel 0 in dBFS, -50 dB
    // and below as 0, -10 dB and above as 1.
    static double loudness(const AudioBuffer& buffer);

signals:
    void stateChanged();
    void heardChanged();
    void levelChanged();
    void engineInUseChanged();

private:
    static Task<> beginAfterPermission(QPointer<SpeechInput> self, uint64_t generation);
    static Task<> listen(QPointer<SpeechInput> self, uint64_t generation);
    static Task<bool> askPermission(std::shared_ptr<Scheduler> scheduler,
                                    std::shared_ptr<SpeechPermissions> permissions, Blocked which);
    static bool current(const QPointer<SpeechInput>& self, uint64_t generation);

    void listenLegacy(uint64_t generation);
    bool startAudioTap(AudioInput::Sink sink, uint64_t generation);
    void startSilenceWatchdog();
    void watchdogTick(uint64_t generation);
    void analyzerUpdate(uint64_t generation, bool finished, const std::string& text, bool failed);
    void recognizerReport(uint64_t generation, const Recognizer::Report& report);
    void absorb(double level);
    void finish(bool failed);
    void teardown();
    void releaseAll();
    void stopMicrophone();

    void setState(State state);
    void setHeard(std::string text);
    void setLevel(double level);
    void setEngineInUse(DictationEngine engine);
    QString stateName() const;
    QString stateDetail() const;
    QString heardText() const { return QString::fromStdString(heard_); }
    QString engineSmallPrint() const;

    Environment env_;
    State state_;
    std::string heard_;
    std::optional<DictationEngine> engineInUse_;
    double level_ = 0;
    std::chrono::nanoseconds silenceTimeout_ = std::chrono::seconds(2);
    std::unique_ptr<AudioInput> microphone_;
    std::shared_ptr<RecognitionRequest> request_;
    std::shared_ptr<RecognitionTask> task_;
    std::shared_ptr<SpeechAnalyzerRunner> analyzerRunner_;
    bool analyzerStopping_ = false;
    std::shared_ptr<TimerHandle> silenceWatchdog_;
    std::shared_ptr<TimerHandle> stopSafety_;
    std::chrono::nanoseconds lastHeardAt_{0};
    Deliver deliver_;
    // The dictation now under way; drawn anew at every start and every end.
    uint64_t generation_ = 0;
};

}  // namespace corvane::app
