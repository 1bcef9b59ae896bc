#pragma once
// The Linux speech engine: espeak-ng through its library, synthesizing in
// memory (nothing is played by the library itself, and no program is run).
//
// Text goes to the engine as plain UTF-8 text only: markup and phoneme input
// are off, so whatever the text holds is read as words.
//
// espeak-ng keeps one synthesizer for the whole process, so every call takes
// one process-wide lock; a second synthesis waits for the first to end (a
// stopped one ends at its next chunk).

#include <memory>

#include "Speech/SpeechSynthesizer.hpp"

namespace corvane::app {

class EspeakEngine final : public SpeechEngine {
public:
    // The process's engine.
    static std::shared_ptr<EspeakEngine> shared();

    std::vector<Voice> voices() override;
    std::optional<std::string> defaultVoice() override;
    int sampleRate() override;
    bool synthesize(const std::string& voice, const std::string& text, const Chunk& chunk) override;
    bool canUse(const std::string& voice) override;

    // "en-us" as a locale: "en_US". Pieces after the language keep their
    // case unless they are a two-letter region.
    static std::string localeOfLanguage(const std::string& language);

private:
    EspeakEngine() = default;
};

}  // namespace corvane::app
