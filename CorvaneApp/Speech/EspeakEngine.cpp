#include "EspeakEngine.hpp"

#include <espeak-ng/speak_lib.h>

#include <cctype>
#include <mutex>
#include <optional>

namespace corvane::app {

namespace {
namespace EspeakEngine_cpp {

// The library's one synthesizer and what we learnt of it.
struct Library {
    std::mutex mutex;
    bool initialized = false;
    int sampleRate = 0;  // 0: the library could not start (no data found)
    std::string selectedVoice;
    // The installed voices, read from the library's data once: listing them
    // reads every voice file.
    std::optional<std::vector<Voice>> voices;
};

Library& library() {
    static Library lib;
    return lib;
}

// The library speaks through one callback for the whole process; each
// synthesis passes its chunk handler as the message's user data.
struct Synthesis {
    const SpeechEngine::Chunk* chunk;
};

int onSynth(short* wav, int count, espeak_EVENT* events) {
    if (!wav || count <= 0 || !events) return 0;
    auto* synthesis = static_cast<Synthesis*>(events->user_data);
    if (!synthesis) return 0;
    return (*synthesis->chunk)(reinterpret_cast<const int16_t*>(wav), size_t(count)) ? 0 : 1;
}

// Under the lock.
void initialize(Library& lib) {
    if (lib.initialized) return;
    lib.initialized = true;
    // Chunks of 50 ms: the first sound is ready soon after synthesis starts.
    // The library must not end the process when its data is missing.
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 50, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) return;
    lib.sampleRate = rate;
    espeak_SetSynthCallback(onSynth);
}

// Under the lock, after initialize.
bool select(Library& lib, const std::string& voice) {
    const std::string wanted = voice.empty() ? "en" : voice;
    if (wanted == lib.selectedVoice) return true;
    if (espeak_SetVoiceByName(wanted.c_str()) != EE_OK) return false;
    lib.selectedVoice = wanted;
    return true;
}

}  // namespace EspeakEngine_cpp
}  // namespace

std::shared_ptr<EspeakEngine> EspeakEngine::shared() {
    static const std::shared_ptr<EspeakEngine> engine(new EspeakEngine());
    return engine;
}

std::string EspeakEngine::localeOfLanguage(const std::string& language) {
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start <= language.size()) {
        size_t end = language.find('-', start);
        if (end == std::string::npos) end = language.size();
        std::string piece = language.substr(start, end - start);
        if (!piece.empty()) {
            if (first) {
                for (char& c : piece) c = char(std::tolower(static_cast<unsigned char>(c)));
            } else if (piece.size() == 2 && std::isalpha(static_cast<unsigned char>(piece[0])) &&
                       std::isalpha(static_cast<unsigned char>(piece[1]))) {
                for (char& c : piece) c = char(std::toupper(static_cast<unsigned char>(c)));
            }
            if (!out.empty()) out += '_';
            out += piece;
            first = false;
        }
        start = end + 1;
    }
    return out;
}

std::vector<Voice> EspeakEngine::voices() {
    EspeakEngine_cpp::Library& lib = EspeakEngine_cpp::library();
    std::lock_guard lock(lib.mutex);
    EspeakEngine_cpp::initialize(lib);
    if (lib.voices) return *lib.voices;
    std::vector<Voice> out;
    if (lib.sampleRate <= 0) return out;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (size_t i = 0; list && list[i]; ++i) {
        const espeak_VOICE* v = list[i];
        if (!v->identifier) continue;
        Voice voice;
        voice.identifier = v->identifier;
        voice.name = v->name && *v->name ? v->name : v->identifier;
        // The languages are a list of (priority byte, name) pairs; the first
        // is the voice's own.
        if (v->languages && v->languages[0] != 0) voice.locale = localeOfLanguage(v->languages + 1);
        out.push_back(std::move(voice));
    }
    lib.voices = out;
    return out;
}

std::optional<std::string> EspeakEngine::defaultVoice() {
    EspeakEngine_cpp::Library& lib = EspeakEngine_cpp::library();
    std::lock_guard lock(lib.mutex);
    EspeakEngine_cpp::initialize(lib);
    if (lib.sampleRate <= 0 || !EspeakEngine_cpp::select(lib, "")) return std::nullopt;
    const espeak_VOICE* current = espeak_GetCurrentVoice();
    if (!current || !current->identifier) return std::nullopt;
    return std::string(current->identifier);
}

int EspeakEngine::sampleRate() {
    EspeakEngine_cpp::Library& lib = EspeakEngine_cpp::library();
    std::lock_guard lock(lib.mutex);
    EspeakEngine_cpp::initialize(lib);
    return lib.sampleRate;
}

bool EspeakEngine::canUse(const std::string& voice) {
    EspeakEngine_cpp::Library& lib = EspeakEngine_cpp::library();
    std::lock_guard lock(lib.mutex);
    EspeakEngine_cpp::initialize(lib);
    return lib.sampleRate > 0 && EspeakEngine_cpp::select(lib, voice);
}

bool EspeakEngine::synthesize(const std::string& voice, const std::string& text, const Chunk& chunk) {
    EspeakEngine_cpp::Library& lib = EspeakEngine_cpp::library();
    std::lock_guard lock(lib.mutex);
    EspeakEngine_cpp::initialize(lib);
    if (lib.sampleRate <= 0 || !EspeakEngine_cpp::select(lib, voice)) return false;
    EspeakEngine_cpp::Synthesis synthesis{&chunk};
    // Plain UTF-8 only: no SSML, no phoneme input.
    const espeak_ERROR result =
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &synthesis);
    return result == EE_OK;
}

}  // namespace corvane::app
