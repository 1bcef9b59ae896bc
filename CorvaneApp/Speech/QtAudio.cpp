// The app's side of the sound devices: the module that holds them
// (QtAudioModule.hpp) is loaded on first use, from the folder of the running
// program.

#include "QtAudio.hpp"

#include <filesystem>
#include <system_error>

#include "OnDemand.hpp"
#include "Speech/AudioStandIns.hpp"
#include "Speech/QtAudioModule.hpp"

namespace corvane::app {

namespace {
namespace QtAudio_cpp {

onDemand::Library& audioModule() {
    static const std::string file = [] {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        return (error ? std::filesystem::path(qtAudioModule::fileName)
                      : program.parent_path() / qtAudioModule::fileName)
            .string();
    }();
    static onDemand::Library shared(file.c_str(), "the sound device module");
    return shared;
}

}  // namespace QtAudio_cpp
}  // namespace

bool loadAudioModule(const char* file) { return QtAudio_cpp::audioModule().load(file); }

std::unique_ptr<AudioInput> makeMicrophone() {
    auto* make = reinterpret_cast<qtAudioModule::MakeMicrophone>(
        QtAudio_cpp::audioModule().find(qtAudioModule::makeMicrophoneName));
    // Without the module there is no microphone to listen to.
    if (!make) return nullptr;
    return std::unique_ptr<AudioInput>(make());
}

std::shared_ptr<AudioOutput> makeAudioOutput(std::shared_ptr<Scheduler> scheduler) {
    auto* make =
        reinterpret_cast<qtAudioModule::MakeOutput>(QtAudio_cpp::audioModule().find(qtAudioModule::makeOutputName));
    if (AudioOutput* output = make ? make() : nullptr) return std::shared_ptr<AudioOutput>(output);
    return std::make_shared<NullAudioOutput>(std::move(scheduler));
}

}  // namespace corvane::app
