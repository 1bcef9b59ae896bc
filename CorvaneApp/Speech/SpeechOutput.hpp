#pragma once
// SpeechOutput reads the Ask window's answers and short status lines aloud.
//
// It keeps the read-aloud switch (saved as the settings' speakAnswers), lets
// Talk mode force speech on while it runs, reads each finished answer from
// where the last reading of it ended (a text read twice adds nothing, a text
// that grows is read on, a different text starts over), queues status lines
// behind what is playing, and says whether it is speaking. The voice is chosen
// once, when the object is made: the best installed voice of the person's
// language.
//
// Main thread only. Every field notifies only when its value changes.
//
// Each utterance handed to the synthesizer has an id; only the end report of
// the utterance playing now moves the queue on. The late report of an
// utterance cut by stop(), a restart or skipCurrent() is ignored, so a cut
// never hands on a text queued meanwhile and never ends `speaking` while the
// new text still plays.

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Config.hpp"
#include "Platform/SystemServices.hpp"
#include "Speech/SpeechSynthesizer.hpp"

namespace corvane::app {

class Scheduler;

class SpeechOutput : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool speaking READ speaking NOTIFY speakingChanged)
    Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
    Q_PROPERTY(bool hasVoice READ hasVoice CONSTANT)

public:
    struct Environment {
        std::shared_ptr<SpeechSynthesizer> synthesizer;
        // The settings file (Config::load and Config::update); updating may
        // throw.
        std::function<Config()> loadConfig;
        std::function<void(const std::function<void(Config&)>&)> updateConfig;
        // The person's locale as language and region joined by "_" ("en_US").
        std::string locale;
        // Whether the texts say "this Mac" (the default) or "this computer".
        platform::Desktop desktop = platform::Desktop::mac;

        // espeak-ng playing through the default output (or none), the
        // settings file and the system's locale.
        static Environment live(std::shared_ptr<Scheduler> scheduler);
    };

    static constexpr std::string_view noVoiceProblem =
        "This Mac has no speech voice installed. Add one in System Settings, Accessibility, Spoken Content.";
    // Elsewhere the voices come with espeak-ng.
    static constexpr std::string_view noVoiceHereProblem =
        "This computer has no speech voice installed. Install espeak-ng, then open the Ask window again.";

    explicit SpeechOutput(Environment environment, QObject* parent = nullptr);
    ~SpeechOutput() override;

    bool enabled() const { return enabled_; }
    bool speaking() const { return speaking_; }
    const std::optional<std::string>& problem() const { return problem_; }
    // The voice chosen when the object was made; none when there is none.
    const std::optional<Voice>& voice() const { return voice_; }
    bool hasVoice() const { return voice_.has_value(); }

    // Queues a short status line behind what is playing, while speech is
    // allowed (the switch on or forced on) and a voice exists.
    void announce(const std::string& text);
    // Reads a finished answer by the prefix rule, while speech is allowed and
    // a voice exists.
    void finish(const std::string& text);
    // Reads a whole answer again from its beginning, whatever the switches
    // say, when a voice exists.
    void readAloud(const std::string& text);
    // Empties the queue, silences the synthesizer, ends speaking and forgets
    // what was spoken.
    Q_INVOKABLE void stop();
    // Drops the part being said now and goes on with the next queued one (or
    // ends speaking when none is left). Nothing while not speaking.
    Q_INVOKABLE void skipCurrent();
    // The read-aloud switch, saved to the settings on every call (a failure
    // to save is ignored). Off stops speech unless Talk mode forces it on.
    Q_INVOKABLE void setEnabled(bool on);
    // Talk mode's hold on speech. Off stops speech unless the switch is on.
    Q_INVOKABLE void setForced(bool on);

    // The rank of a voice for the preferred locale, by the table of points.
    static int rank(const Voice& voice, const std::string& preferred);
    // The best voice of the person's language among those listed, in their
    // order (the earlier of equal ranks); the default voice when none is of
    // that language; none when there is no default either.
    static std::optional<Voice> bestVoice(const std::vector<Voice>& voices, const std::string& locale,
                                          const std::optional<std::string>& defaultVoice);

    // The spoken form last taken by finish() or a restart (tests look at it).
    const std::string& spokenPrefix() const { return spokenPrefix_; }
    const std::deque<std::string>& pendingSpeech() const { return pendingSpeech_; }

signals:
    void enabledChanged();
    void speakingChanged();
    void problemChanged();

private:
    bool allowed() const { return enabled_ || forcedOn_; }
    void restart(const std::string& text);
    void enqueue(const std::string& text);
    void speakNext();
    void utteranceEnded(SpeechSynthesizer::UtteranceID id);
    // Cuts the utterance playing now, if any; true when one was cut.
    bool cutCurrent();
    void setSpeaking(bool value);
    QString problemText() const { return problem_ ? QString::fromStdString(*problem_) : QString(); }

    Environment env_;
    bool enabled_ = false;
    bool speaking_ = false;
    std::optional<std::string> problem_;
    std::optional<Voice> voice_;
    std::deque<std::string> pendingSpeech_;
    std::string spokenPrefix_;
    bool forcedOn_ = false;
    // The utterance playing now, whose end moves the queue on.
    std::optional<SpeechSynthesizer::UtteranceID> current_;
};

}  // namespace corvane::app
