/*
 * Joins blocking synthesis to an audio output: a background job makes the PCM, and the scheduler
 * posts each chunk and the final result back. Each start takes a fresh id, and each later step
 * compares its id with current_, so late work of a replaced utterance is dropped. An undisturbed
 * run goes through pcmArrived(), synthesisEnded() and played(), which reports a normal end; cut()
 * leaves that path at once and posts its own report.
 */
#include "SpeechSynthesizer.hpp"

namespace corvane::app {

EngineSynthesizer::EngineSynthesizer(std::shared_ptr<SpeechEngine> engine, std::shared_ptr<AudioOutput> output,
                                     std::shared_ptr<Scheduler> scheduler)
    : engine_(std::move(engine)),
      output_(std::move(output)),
      scheduler_(std::move(scheduler)),
      self_(std::make_shared<EngineSynthesizer*>(this)) {}

EngineSynthesizer::~EngineSynthesizer() {
    // Jobs still waiting lock a weak pointer to this, so once it is reset they find nothing and
    // never touch a destroyed object.
    self_.reset();
    if (current_) {
        *current_->cancelled = true;
        output_->stop();
    }
}

std::vector<Voice> EngineSynthesizer::availableVoices() { return engine_->voices(); }

std::optional<std::string> EngineSynthesizer::defaultVoice() { return engine_->defaultVoice(); }

bool EngineSynthesizer::useVoice(const std::string& identifier) {
    if (!engine_->canUse(identifier)) return false;
    voice_ = identifier;
    return true;
}

std::optional<SpeechSynthesizer::UtteranceID> EngineSynthesizer::startSpeaking(const std::string& text) {
    const int rate = engine_->sampleRate();
    // Checked before the cut, so a refused start leaves the utterance in progress playing.
    if (rate <= 0) return std::nullopt;
    if (current_) cut();
    const UtteranceID id = nextID_++;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    current_ = Current{id, cancelled};
    output_->begin(rate);

    std::weak_ptr<EngineSynthesizer*> weak = self_;
    auto scheduler = scheduler_;
    auto engine = engine_;
    scheduler_->runInBackground([engine, scheduler, weak, id, cancelled, voice = voice_, text] {
        const SpeechEngine::Chunk chunk = [&](const int16_t* samples, size_t count) {
            if (*cancelled) return false;
            if (count == 0) return true;
            // The samples are copied because the posted job may run after the engine has reused
            // its buffer.
            std::vector<int16_t> pcm(samples, samples + count);
            scheduler->post([weak, id, pcm = std::move(pcm)]() mutable {
                if (auto self = weak.lock()) (*self)->pcmArrived(id, std::move(pcm));
            });
            return true;
        };
        const bool ok = engine->synthesize(voice, text, chunk);
        scheduler->post([weak, id, ok] {
            if (auto self = weak.lock()) (*self)->synthesisEnded(id, ok);
        });
    });
    return id;
}

void EngineSynthesizer::stopSpeaking() {
    if (current_) cut();
}

void EngineSynthesizer::pcmArrived(UtteranceID id, std::vector<int16_t> pcm) {
    if (current_ && current_->id == id) output_->write(std::move(pcm));
}

void EngineSynthesizer::synthesisEnded(UtteranceID id, bool ok) {
    // A synthesis stopped early also ends up here; the id check keeps it from closing the output
    // on its successor.
    if (!current_ || current_->id != id) return;
    if (!ok) {
        cut();
        return;
    }
    std::weak_ptr<EngineSynthesizer*> weak = self_;
    output_->end([weak, id] {
        if (auto self = weak.lock()) (*self)->played(id);
    });
}

void EngineSynthesizer::played(UtteranceID id) {
    if (!current_ || current_->id != id) return;
    // Cleared before the report, so a handler that starts the next text at once has nothing left
    // to cut.
    current_.reset();
    report(id, true);
}

void EngineSynthesizer::cut() {
    const UtteranceID id = current_->id;
    *current_->cancelled = true;
    current_.reset();
    output_->stop();
    // The end of a cut utterance is reported later, like any other, so that
    // the caller is never re-entered from inside its own call.
    std::weak_ptr<EngineSynthesizer*> weak = self_;
    scheduler_->post([weak, id] {
        if (auto self = weak.lock()) (*self)->report(id, false);
    });
}

void EngineSynthesizer::report(UtteranceID id, bool normally) {
    if (finished_) finished_(id, normally);
}

}  // namespace corvane::app
