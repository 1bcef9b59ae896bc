#pragma once
// Speaking text aloud, as two seams and the piece that joins them.
//
// SpeechEngine turns text into sound: it lists its voices and synthesizes
// 16-bit mono PCM, blocking, on the caller's thread. SpeechSynthesizer is
// what SpeechOutput talks to: it speaks one utterance at a time, can be
// stopped, and reports the end of every utterance it started, each with its
// own id, so that the report of an utterance cut short can be told from the
// report of the one playing now. EngineSynthesizer is the synthesizer made of
// an engine and an audio output: synthesis runs on a worker and its PCM is
// played as it comes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Speech/Audio.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

struct Voice {
    std::string identifier;
    std::string name;    // the identifier when the voice has no name
    std::string locale;  // language and region joined by "_" ("en_US"); empty when unknown

    bool operator==(const Voice&) const = default;
};

class SpeechEngine {
public:
    // Takes each chunk of PCM as it is made; returns false to stop early.
    using Chunk = std::function<bool(const int16_t* samples, size_t count)>;
    virtual ~SpeechEngine() = default;
    // The installed voices, in the engine's own order.
    virtual std::vector<Voice> voices() = 0;
    // The engine's default voice; none when it has none.
    virtual std::optional<std::string> defaultVoice() = 0;
    // The rate of the PCM it makes; 0 when the engine cannot run.
    virtual int sampleRate() = 0;
    // Blocking. Speaks the text, as plain text, in the voice (the default
    // voice when empty), handing the PCM over in order. False when the
    // engine failed or the voice cannot be used; stopping early through the
    // chunk callback is not a failure. Safe from any thread.
    virtual bool synthesize(const std::string& voice, const std::string& text, const Chunk& chunk) = 0;
    // Whether the voice can be used for synthesis.
    virtual bool canUse(const std::string& voice) = 0;
};

class SpeechSynthesizer {
public:
    using UtteranceID = uint64_t;
    // (utterance, finished normally). Called on the main thread from a job
    // of its own, never inside a call of this interface.
    using Finished = std::function<void(UtteranceID, bool)>;

    virtual ~SpeechSynthesizer() = default;
    virtual std::vector<Voice> availableVoices() = 0;
    virtual std::optional<std::string> defaultVoice() = 0;
    // Speaks with this voice from now on; false (and the default voice kept)
    // when it cannot be used.
    virtual bool useVoice(const std::string& identifier) = 0;
    // Starts speaking the text at once, cutting whatever plays. None when the
    // synthesizer refuses it. Every started utterance is reported finished
    // exactly once: normally, or cut short by stopSpeaking, another
    // startSpeaking or an engine failure.
    virtual std::optional<UtteranceID> startSpeaking(const std::string& text) = 0;
    // Stops the utterance in progress, if any; it is reported later as cut.
    virtual void stopSpeaking() = 0;
    virtual bool isSpeaking() const = 0;
    virtual void setFinishedHandler(Finished handler) = 0;
};

// Main thread only. Each utterance is synthesized on a worker; its PCM goes to
// the audio output as it comes, and the utterance ends when the output has
// played it all.
class EngineSynthesizer final : public SpeechSynthesizer {
public:
    EngineSynthesizer(std::shared_ptr<SpeechEngine> engine, std::shared_ptr<AudioOutput> output,
                      std::shared_ptr<Scheduler> scheduler);
    ~EngineSynthesizer() override;

    std::vector<Voice> availableVoices() override;
    std::optional<std::string> defaultVoice() override;
    bool useVoice(const std::string& identifier) override;
    std::optional<UtteranceID> startSpeaking(const std::string& text) override;
    void stopSpeaking() override;
    bool isSpeaking() const override { return current_.has_value(); }
    void setFinishedHandler(Finished handler) override { finished_ = std::move(handler); }

private:
    struct Current {
        UtteranceID id;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // Reports from workers land here, on the main thread.
    void pcmArrived(UtteranceID id, std::vector<int16_t> pcm);
    void synthesisEnded(UtteranceID id, bool ok);
    void played(UtteranceID id);
    void cut();
    void report(UtteranceID id, bool normally);

    std::shared_ptr<SpeechEngine> engine_;
    std::shared_ptr<AudioOutput> output_;
    std::shared_ptr<Scheduler> scheduler_;
    std::string voice_;
    std::optional<Current> current_;
    UtteranceID nextID_ = 1;
    Finished finished_;
    // Jobs posted back from workers find the synthesizer through this; it is
    // reset when the synthesizer goes.
    std::shared_ptr<EngineSynthesizer*> self_;
};

}  // namespace corvane::app
