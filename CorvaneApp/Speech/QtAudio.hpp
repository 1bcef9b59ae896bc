#pragma once
// The machine's own sound devices through Qt Multimedia: the default
// microphone for dictation and the default output for speech.
//
// Both are used on the main thread (Qt's audio objects need its event loop).
// The microphone asks for 16 kHz mono, what recognition wants, and takes the
// device's preferred format when the device cannot give that.
//
// Qt Multimedia is used from a module of the app's own (QtAudioModule.hpp),
// loaded when either is first made. When the module cannot be loaded, the
// reason is written once as a diagnostic line, there is no microphone, and
// speech plays into a NullAudioOutput.

#include <memory>

#include "Speech/Audio.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

// The default microphone; null without the module, and one whose format()
// has no rate when the machine has no input device.
std::unique_ptr<AudioInput> makeMicrophone();

// The default output device, or a NullAudioOutput when the machine has none
// (or the module is not there), so that speech still ends on time.
std::shared_ptr<AudioOutput> makeAudioOutput(std::shared_ptr<Scheduler> scheduler);

// Loads the module from the file named (the one beside the program when null)
// unless the process has done so already: the first call decides, and later
// calls, whatever they name, report its outcome. Returns whether it is there.
bool loadAudioModule(const char* file = nullptr);

}  // namespace corvane::app
