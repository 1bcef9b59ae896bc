#pragma once
// The speech libraries are loaded when speech is first used, not when the app
// starts: espeak-ng (speaking), PocketSphinx with its sphinxbase (dictation)
// and libsamplerate (the microphone's rate to the recognizer's). The first
// frame needs none of them, and binding them at start-up would cost every
// start a good part of its time and memory.
//
// SpeechOnDemand.cpp defines the functions of those libraries that the speech
// objects call, as the core's forwarders do (OnDemand.hpp): each looks the
// library's own function up once, in that library and the libraries it brings
// alone, and hands it its arguments. When a library cannot be loaded its
// functions fail as the library's own fail (espeak-ng cannot start, no
// converter is made, no decoder is made), so the speech objects report their
// ordinary sentences (the recognizer gives the reason as its own), and the
// reason is written once as a diagnostic line.
//
//   speechOnDemand::loadSynthesizer();  // true once espeak-ng is there

#include <string>

namespace corvane::app::speechOnDemand {

// The shared libraries, under Debian's sonames. PocketSphinx brings sphinxbase
// itself, and its functions are found through it.
inline constexpr const char* synthesizerLibrary = "libespeak-ng.so.1";
inline constexpr const char* recognizerLibrary = "libpocketsphinx.so.3";
inline constexpr const char* resamplerLibrary = "libsamplerate.so.0";

// Each loads its library from the file named unless the process has done so
// already: the first call decides, and later calls, whatever they name, report
// its outcome. They return whether the library is there.
bool loadSynthesizer(const char* file = synthesizerLibrary);
bool loadRecognizer(const char* file = recognizerLibrary);
bool loadResampler(const char* file = resamplerLibrary);

// Why PocketSphinx could not be loaded, as one sentence; empty when it was.
const std::string& recognizerFailure();

}  // namespace corvane::app::speechOnDemand
