#pragma once
// The machine's own sound devices through Qt Multimedia: the default
// microphone for dictation and the default output for speech.
//
// Both are used on the main thread (Qt's audio objects need its event loop).
// The microphone asks for 16 kHz mono, what recognition wants, and takes the
// device's preferred format when the device cannot give that.

#include <memory>

#include "Platform/Scheduler.hpp"
#include "Speech/Audio.hpp"

namespace corvane::app {

// The default microphone; none is there when the machine has no input
// device, and format() then has no rate.
std::unique_ptr<AudioInput> makeMicrophone();

// The default output device, or a NullAudioOutput when the machine has none,
// so that speech still ends on time.
std::shared_ptr<AudioOutput> makeAudioOutput(std::shared_ptr<Scheduler> scheduler);

}  // namespace corvane::app
