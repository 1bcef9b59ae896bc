#pragma once
// The seam between the app and its sound-device module. Qt Multimedia brings a
// sound server's client and a dozen codec libraries with it, which the first
// frame never needs, so the microphone and the speech output that use it are
// built into a module of their own (corvane-audio.so, beside the program) that
// the app loads when voice is first used (QtAudio.cpp loads it; the module is
// QtAudioDevices.cpp).
//
//   auto* make = reinterpret_cast<corvane::app::qtAudioModule::MakeMicrophone>(
//       dlsym(module, corvane::app::qtAudioModule::makeMicrophoneName));
//   std::unique_ptr<AudioInput> microphone(make());

#include "Speech/Audio.hpp"

namespace corvane::app::qtAudioModule {

// The module's file, looked for in the folder of the running program.
inline constexpr const char* fileName = "corvane-audio.so";

// The default microphone, which the caller owns; never null (a machine without
// an input device gives one whose format has no rate).
using MakeMicrophone = AudioInput* (*)();
inline constexpr const char* makeMicrophoneName = "corvane_audio_make_microphone";

// The default output device, which the caller owns; null when the machine has
// none.
using MakeOutput = AudioOutput* (*)();
inline constexpr const char* makeOutputName = "corvane_audio_make_output";

}  // namespace corvane::app::qtAudioModule
