// The speech libraries and the sound-device module are loaded when voice is
// first used: a program that has not spoken has none of them mapped, and when
// one cannot be loaded the speech objects fail as they do without it (no
// voice, no converter, no microphone, speech into the null output, the
// recognizer's error giving the reason) after one diagnostic line. A process
// loads a library once and for good, so each case runs in a fresh process of
// its own (a death test that starts the program anew) and exits 0 when every
// check held; what failed is written to standard error, which the failed test
// shows.

#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>

#include "ManualScheduler.hpp"
#include "Speech/AudioConverter.hpp"
#include "Speech/AudioStandIns.hpp"
#include "Speech/EspeakEngine.hpp"
#include "Speech/PocketSphinxTranscriber.hpp"
#include "Speech/QtAudio.hpp"
#include "Speech/SpeechOnDemand.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;

namespace {
namespace SpeechOnDemandTest_cpp {

// The file names (without folders) of the shared objects mapped now.
std::set<std::string> mappedObjects() {
    std::set<std::string> names;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            static_cast<std::set<std::string>*>(data)->insert(path.substr(path.rfind('/') + 1));
            return 0;
        },
        &names);
    return names;
}

// Runs check in a fresh process; check adds a line to its problems for each
// thing that did not hold.
void inNewProcess(const std::function<void(std::string& problems)>& check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string problems;
            check(problems);
            std::cerr << problems;
            std::exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

void expect(std::string& problems, bool holds, const std::string& what) {
    if (!holds) problems += what + "\n";
}

// Loads a file that is not there through load, and checks the one line said.
void expectMissing(std::string& problems, bool (*load)(const char*), const std::string& what, const std::string& file) {
    const std::string said = corvane::testing::captureStderr([&] { expect(problems, !load(file.c_str()), "load"); });
    const std::string line = "corvane: " + what + " could not be loaded: " + file +
                             ": cannot open shared object file: No such file or directory\n";
    expect(problems, said == line, "diagnostic: " + said);
}

constexpr const char* speechLibraries[] = {"libespeak-ng.so.1", "libpocketsphinx.so.3", "libsphinxbase.so.3",
                                           "libsamplerate.so.0", "libQt6Multimedia.so.6"};

TEST(SpeechOnDemand, NothingOfSpeechIsMappedUntilVoiceIsUsed) {
    inNewProcess([](std::string& problems) {
        const auto before = mappedObjects();
        for (const char* library : speechLibraries) {
            expect(problems, !before.count(library), std::string(library) + " is mapped at start");
        }
        // Speaking and converting load their libraries, and the sound devices
        // the module with Qt Multimedia.
        expect(problems, EspeakEngine::shared()->sampleRate() > 0, "espeak-ng did not start");
        expect(problems, AudioConverter::make({48000, 1}, {16000, 1}) != nullptr, "no converter");
        expect(problems, loadAudioModule(), "no sound device module");
        const auto after = mappedObjects();
        for (const char* library : {"libespeak-ng.so.1", "libsamplerate.so.0", "libQt6Multimedia.so.6"}) {
            expect(problems, after.count(library) == 1, std::string(library) + " is not mapped after use");
        }
    });
}

TEST(SpeechOnDemand, WithoutTheSpeechLibrariesSpeechIsUnavailableAndTheRecognizerSaysWhy) {
    inNewProcess([](std::string& problems) {
        expectMissing(problems, &speechOnDemand::loadSynthesizer, "the speech library",
                      "libcorvane-test-no-such-espeak.so.1");
        expectMissing(problems, &speechOnDemand::loadResampler, "the sample rate converter",
                      "libcorvane-test-no-such-samplerate.so.0");
        expectMissing(problems, &speechOnDemand::loadRecognizer, "the speech recognition library",
                      "libcorvane-test-no-such-pocketsphinx.so.3");

        const std::string later = corvane::testing::captureStderr([&] {
            auto engine = EspeakEngine::shared();
            expect(problems, engine->sampleRate() == 0, "a sample rate without espeak-ng");
            expect(problems, engine->voices().empty(), "voices without espeak-ng");
            expect(problems, !engine->synthesize("en", "Hello.", [](const int16_t*, size_t) { return true; }),
                   "synthesis without espeak-ng");
            expect(problems, AudioConverter::make({48000, 1}, {16000, 1}) == nullptr, "a converter");

            auto transcriber = PocketSphinxTranscriber::make({});
            if (transcriber->bestAudioFormat("en_US")) {
                try {
                    transcriber->startSession("en_US");
                    expect(problems, false, "a session without PocketSphinx");
                } catch (const TranscriberError& e) {
                    expect(problems, e.description() == speechOnDemand::recognizerFailure(),
                           "the recognizer's error: " + e.description());
                }
            }
        });
        // Each reason was told once, when its library was first asked for.
        expect(problems, later.empty(), "said again: " + later);
        expect(problems,
               speechOnDemand::recognizerFailure() ==
                   "the speech recognition library could not be loaded: libcorvane-test-no-such-pocketsphinx.so.3: "
                   "cannot open shared object file: No such file or directory",
               "recognizerFailure: " + speechOnDemand::recognizerFailure());
    });
}

TEST(SpeechOnDemand, WithoutTheSoundDeviceModuleThereIsNoMicrophoneAndSpeechPlaysIntoNothing) {
    inNewProcess([](std::string& problems) {
        expectMissing(problems, &loadAudioModule, "the sound device module",
                      "/nonexistent/corvane-test-no-such-audio.so");
        const std::string later = corvane::testing::captureStderr([&] {
            expect(problems, makeMicrophone() == nullptr, "a microphone without the module");
            auto scheduler = std::make_shared<test::ManualScheduler>();
            auto output = makeAudioOutput(scheduler);
            expect(problems, dynamic_cast<NullAudioOutput*>(output.get()) != nullptr, "not the null output");
        });
        expect(problems, later.empty(), "said again: " + later);
    });
}

}  // namespace SpeechOnDemandTest_cpp
}  // namespace
