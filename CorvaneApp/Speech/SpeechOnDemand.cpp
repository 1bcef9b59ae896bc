// The espeak-ng, PocketSphinx, sphinxbase and libsamplerate functions the
// speech objects call, each loading its library on first use
// (SpeechOnDemand.hpp, OnDemand.hpp).

#include "SpeechOnDemand.hpp"

#include <espeak-ng/speak_lib.h>
#include <jsgf.h>
#include <pocketsphinx.h>
#include <samplerate.h>

#include <array>
#include <cstdarg>

#include "OnDemand.hpp"

namespace corvane::app::speechOnDemand {

namespace {
namespace SpeechOnDemand_cpp {

// A local static is built on the first call, and C++ makes that safe when several threads arrive
// at once. The load functions and the forwarders below go through this one object, so a file named
// in loadSynthesizer also serves the espeak-ng forwarders.
onDemand::Library& synthesizer() {
    static onDemand::Library shared(synthesizerLibrary, "the speech library");
    return shared;
}

onDemand::Library& recognizer() {
    static onDemand::Library shared(recognizerLibrary, "the speech recognition library");
    return shared;
}

onDemand::Library& resampler() {
    static onDemand::Library shared(resamplerLibrary, "the sample rate converter");
    return shared;
}

}  // namespace SpeechOnDemand_cpp
}  // namespace

// To load from another file, call this before the first espeak-ng forwarder runs, because the
// first load decides for the whole process.
bool loadSynthesizer(const char* file) { return SpeechOnDemand_cpp::synthesizer().load(file); }
bool loadRecognizer(const char* file) { return SpeechOnDemand_cpp::recognizer().load(file); }
bool loadResampler(const char* file) { return SpeechOnDemand_cpp::resampler().load(file); }

const std::string& recognizerFailure() { return SpeechOnDemand_cpp::recognizer().failure(); }

}  // namespace corvane::app::speechOnDemand

// The names are spelled out from corvane down because the forwarders stand outside that namespace.
// The result is a function pointer that is null when the library cannot supply the function, so
// each forwarder tests it before calling.
#define CORVANE_ESPEAK(name) CORVANE_ON_DEMAND(corvane::app::speechOnDemand::SpeechOnDemand_cpp::synthesizer(), name)
#define CORVANE_SPHINX(name) CORVANE_ON_DEMAND(corvane::app::speechOnDemand::SpeechOnDemand_cpp::recognizer(), name)
#define CORVANE_SAMPLERATE(name) CORVANE_ON_DEMAND(corvane::app::speechOnDemand::SpeechOnDemand_cpp::resampler(), name)

extern "C" {

// espeak-ng

int espeak_Initialize(espeak_AUDIO_OUTPUT output, int buflength, const char* path, int options) {
    if (auto* f = CORVANE_ESPEAK(espeak_Initialize)) return f(output, buflength, path, options);
    // The library's own function returns a sample rate in Hz on success, so this negative code
    // cannot be mistaken for a rate.
    return EE_INTERNAL_ERROR;
}

void espeak_SetSynthCallback(t_espeak_callback* callback) {
    // There is no result to report a failure with; a caller learns of a missing library from
    // espeak_Initialize.
    if (auto* f = CORVANE_ESPEAK(espeak_SetSynthCallback)) f(callback);
}

espeak_ERROR espeak_SetVoiceByName(const char* name) {
    if (auto* f = CORVANE_ESPEAK(espeak_SetVoiceByName)) return f(name);
    return EE_INTERNAL_ERROR;
}

const espeak_VOICE** espeak_ListVoices(espeak_VOICE* spec) {
    if (auto* f = CORVANE_ESPEAK(espeak_ListVoices)) return f(spec);
    // The library returns an array that ends in a null pointer. Here the array itself is null, so
    // a caller must test it before walking it.
    return nullptr;
}

espeak_VOICE* espeak_GetCurrentVoice(void) {
    if (auto* f = CORVANE_ESPEAK(espeak_GetCurrentVoice)) return f();
    return nullptr;
}

espeak_ERROR espeak_Synth(const void* text, size_t size, unsigned int position, espeak_POSITION_TYPE positionType,
                          unsigned int endPosition, unsigned int flags, unsigned int* uniqueIdentifier,
                          void* userData) {
    if (auto* f = CORVANE_ESPEAK(espeak_Synth)) {
        return f(text, size, position, positionType, endPosition, flags, uniqueIdentifier, userData);
    }
    // Nothing has been written to uniqueIdentifier on this path, so it must not be read after an
    // error.
    return EE_INTERNAL_ERROR;
}

// PocketSphinx and its sphinxbase

arg_t const* ps_args(void) {
    if (auto* f = CORVANE_SPHINX(ps_args)) return f();
    return nullptr;
}

// The arguments are name and value strings up to a null; the library's own
// function takes them the same way, so they are passed on as they came, with
// nulls after them.
cmd_ln_t* cmd_ln_init(cmd_ln_t* inout, arg_t const* definitions, int32 strict, ...) {
    // C++ cannot hand a variable argument list on to another variadic function, so the strings are
    // copied into a fixed array first. It has 33 places, all null at the start, for at most 32
    // strings (16 name and value pairs), so the last place stays null as the end mark.
    constexpr size_t most = 32;
    std::array<const char*, most + 1> strings{};
    va_list args;
    va_start(args, strict);
    size_t count = 0;
    // Reading stops at the first null pointer. A caller that leaves it out makes va_arg read past
    // the arguments, which is undefined.
    while (const char* s = va_arg(args, const char*)) {
        // A 33rd string makes the call fail instead of being cut off, which could split a pair or
        // lose a setting. Exactly 32 strings pass, since the null after them ends the loop before
        // this test.
        if (count == most) {
            va_end(args);
            return nullptr;
        }
        strings[count++] = s;
    }
    va_end(args);
    auto* f = CORVANE_SPHINX(cmd_ln_init);
    if (!f) return nullptr;
    const auto& s = strings;
    // All 33 places are passed whatever the count; the library stops at the first null. With two
    // pairs, s[0] to s[3] carry them and s[4] onwards are null. The list must grow together with
    // most, or the end mark would not be passed.
    return f(inout, definitions, strict, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
             s[12], s[13], s[14], s[15], s[16], s[17], s[18], s[19], s[20], s[21], s[22], s[23], s[24], s[25], s[26],
             s[27], s[28], s[29], s[30], s[31], s[32]);
}

int cmd_ln_free_r(cmd_ln_t* config) {
    if (auto* f = CORVANE_SPHINX(cmd_ln_free_r)) return f(config);
    // The library returns the references left. Without the library no configuration was ever made,
    // so none are left.
    return 0;
}

double cmd_ln_float_r(cmd_ln_t* config, char const* name) {
    if (auto* f = CORVANE_SPHINX(cmd_ln_float_r)) return f(config, name);
    return 0;
}

ps_decoder_t* ps_init(cmd_ln_t* config) {
    if (auto* f = CORVANE_SPHINX(ps_init)) return f(config);
    // Null is also what the library gives when a decoder cannot be made, so one test in the caller
    // covers both cases.
    return nullptr;
}

int ps_free(ps_decoder_t* ps) {
    if (auto* f = CORVANE_SPHINX(ps_free)) return f(ps);
    return 0;
}

cmd_ln_t* ps_get_config(ps_decoder_t* ps) {
    if (auto* f = CORVANE_SPHINX(ps_get_config)) return f(ps);
    return nullptr;
}

logmath_t* ps_get_logmath(ps_decoder_t* ps) {
    if (auto* f = CORVANE_SPHINX(ps_get_logmath)) return f(ps);
    return nullptr;
}

int ps_set_fsg(ps_decoder_t* ps, const char* name, fsg_model_t* fsg) {
    if (auto* f = CORVANE_SPHINX(ps_set_fsg)) return f(ps, name, fsg);
    // Zero would mean success here, so the missing library has to answer with a negative number.
    return -1;
}

int ps_set_search(ps_decoder_t* ps, const char* name) {
    if (auto* f = CORVANE_SPHINX(ps_set_search)) return f(ps, name);
    return -1;
}

int ps_start_utt(ps_decoder_t* ps) {
    if (auto* f = CORVANE_SPHINX(ps_start_utt)) return f(ps);
    return -1;
}

int ps_process_raw(ps_decoder_t* ps, int16 const* data, size_t samples, int noSearch, int fullUtterance) {
    if (auto* f = CORVANE_SPHINX(ps_process_raw)) return f(ps, data, samples, noSearch, fullUtterance);
    // The library returns the number of frames searched, where 0 is an ordinary answer for a short
    // block; only a negative number says failure.
    return -1;
}

int ps_end_utt(ps_decoder_t* ps) {
    if (auto* f = CORVANE_SPHINX(ps_end_utt)) return f(ps);
    return -1;
}

char const* ps_get_hyp(ps_decoder_t* ps, int32* bestScore) {
    if (auto* f = CORVANE_SPHINX(ps_get_hyp)) return f(ps, bestScore);
    // A null hypothesis also means that nothing was recognized. bestScore is left untouched.
    return nullptr;
}

uint8 ps_get_in_speech(ps_decoder_t* ps) {
    if (auto* f = CORVANE_SPHINX(ps_get_in_speech)) return f(ps);
    return 0;
}

jsgf_t* jsgf_parse_string(const char* text, jsgf_t* parent) {
    if (auto* f = CORVANE_SPHINX(jsgf_parse_string)) return f(text, parent);
    return nullptr;
}

jsgf_rule_t* jsgf_get_public_rule(jsgf_t* grammar) {
    if (auto* f = CORVANE_SPHINX(jsgf_get_public_rule)) return f(grammar);
    return nullptr;
}

fsg_model_t* jsgf_build_fsg(jsgf_t* grammar, jsgf_rule_t* rule, logmath_t* logmath, float32 weight) {
    if (auto* f = CORVANE_SPHINX(jsgf_build_fsg)) return f(grammar, rule, logmath, weight);
    return nullptr;
}

void jsgf_grammar_free(jsgf_t* grammar) {
    // A grammar can come only from the loaded library, so when that is absent there is nothing to
    // free.
    if (auto* f = CORVANE_SPHINX(jsgf_grammar_free)) f(grammar);
}

int fsg_model_free(fsg_model_t* fsg) {
    if (auto* f = CORVANE_SPHINX(fsg_model_free)) return f(fsg);
    return 0;
}

// libsamplerate. Its error codes are not in its header: 1 is a failed
// allocation, 2 a converter in a bad state.

SRC_STATE* src_new(int converterType, int channels, int* error) {
    if (auto* f = CORVANE_SAMPLERATE(src_new)) return f(converterType, channels, error);
    // error may be null, so the code is stored only when the caller gave a place for it; the null
    // converter tells of the failure either way.
    if (error) *error = 1;
    return nullptr;
}

SRC_STATE* src_delete(SRC_STATE* state) {
    if (auto* f = CORVANE_SAMPLERATE(src_delete)) return f(state);
    // The library's function returns null too, so callers can assign the result to their pointer
    // and clear it.
    return nullptr;
}

int src_process(SRC_STATE* state, SRC_DATA* data) {
    if (auto* f = CORVANE_SAMPLERATE(src_process)) return f(state, data);
    // Any code but 0 is an error. The counts in data are not filled in on this path, so they must
    // not be used.
    return 2;
}

}  // extern "C"
