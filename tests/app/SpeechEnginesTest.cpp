// The real engines, with no sound card: espeak-ng speaking through the null
// output, and a recording made by espeak-ng going through PocketSphinx as if
// from a microphone. Real time passes here.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <filesystem>
#include <unistd.h>

#include "QtPump.hpp"
#include "Speech/AudioStandIns.hpp"
#include "Speech/EspeakEngine.hpp"
#include "Speech/PocketSphinxTranscriber.hpp"
#include "Speech/QtAudio.hpp"
#include "Speech/SpeechInput.hpp"
#include "Speech/SpeechOutput.hpp"
#include "System/Scheduler.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;

namespace {

namespace SpeechEnginesTest_cpp {

// Synthetic speech fools the general language model, so recognition here
// listens for these sentences only.
constexpr const char* grammar =
    "#JSGF V1.0;\n"
    "grammar ask;\n"
    "public <ask> = (show | read | open) me (my | the) (latest | unread) (mail | messages | invoices);\n";

}  // namespace SpeechEnginesTest_cpp

using corvane::testing::pumpUntil;

namespace SpeechEnginesTest_cpp {

// Lets real time pass with the event loop running.
void pause(std::chrono::milliseconds d) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < d.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The PCM espeak-ng makes for the text in the voice.
std::vector<int16_t> synthesize(const std::string& voice, const std::string& text) {
    std::vector<int16_t> pcm;
    const SpeechEngine::Chunk chunk = [&](const int16_t* samples, size_t count) {
        pcm.insert(pcm.end(), samples, samples + count);
        return true;
    };
    EXPECT_TRUE(EspeakEngine::shared()->synthesize(voice, text, chunk));
    return pcm;
}

double seconds(const std::vector<int16_t>& pcm) { return double(pcm.size()) / EspeakEngine::shared()->sampleRate(); }

class SpeechEngines : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("corvane-speech-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::unique_ptr<SpeechInput> dictation(WavRecording recording, std::string locale = "en_US") {
        SpeechInput::Environment env;
        env.scheduler = scheduler;
        env.permissions = std::make_shared<OpenSpeechPermissions>();
        auto shared = std::make_shared<WavRecording>(std::move(recording));
        env.makeMicrophone = [this, shared] { return std::make_unique<WavFileInput>(scheduler, *shared, 4.0); };
        env.transcriber = PocketSphinxTranscriber::make({.grammar = grammar});
        env.makeRecognizer = [](const std::string&) { return std::shared_ptr<Recognizer>(); };
        env.locale = std::move(locale);
        return std::make_unique<SpeechInput>(env);
    }

    std::shared_ptr<Scheduler> scheduler = makeQtScheduler();
    std::filesystem::path folder;
};

TEST_F(SpeechEngines, EspeakSpeaksASentenceAndSpeakingEndsWithinItsDurationAndHalfASecond) {
    SpeechOutput::Environment env;
    env.synthesizer = std::make_shared<EngineSynthesizer>(EspeakEngine::shared(),
                                                          std::make_shared<NullAudioOutput>(scheduler), scheduler);
    env.loadConfig = [] {
        Config c;
        c.speakAnswers = true;
        return c;
    };
    env.updateConfig = [](const std::function<void(Config&)>&) {};
    env.locale = "en_US";
    SpeechOutput out(env);
    ASSERT_TRUE(out.voice());
    EXPECT_EQ(out.voice()->locale, "en_US") << "a voice of the person's own region";

    const std::string sentence = "You have three unread messages from Ada.";
    const double duration = seconds(synthesize(out.voice()->identifier, sentence));
    ASSERT_GT(duration, 1.0);

    QElapsedTimer clock;
    clock.start();
    out.finish(sentence);
    EXPECT_TRUE(out.speaking());
    ASSERT_TRUE(pumpUntil(
        "the sentence's end", [&] { return !out.speaking(); }, 20s));
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    EXPECT_GE(elapsed, duration - 0.02) << "not before its sound has played";
    EXPECT_LE(elapsed, duration + 0.5);
}

TEST_F(SpeechEngines, MarkupInTheTextIsReadAsWords) {
    // Taken as markup, the break alone would last 20 seconds.
    const auto pcm = synthesize("gmw/en-US", "Wait <break time=\"20s\"/> done.");
    EXPECT_GT(seconds(pcm), 0.5);
    EXPECT_LT(seconds(pcm), 10.0);
}

TEST_F(SpeechEngines, ASpokenSentenceFromARecordingIsDeliveredOnce) {
    const std::string sentence = "read me the latest invoices";
    const int rate = EspeakEngine::shared()->sampleRate();
    std::vector<int16_t> pcm(size_t(rate) / 2, 0);
    const auto speech = synthesize("gmw/en-US", sentence);
    pcm.insert(pcm.end(), speech.begin(), speech.end());
    writeWav(folder / "question.wav", rate, pcm);

    auto input = dictation(readWav(folder / "question.wav"));
    std::vector<std::string> delivered;
    bool listened = false;
    QObject::connect(input.get(), &SpeechInput::stateChanged,
                     [&] { listened = listened || input->state().kind == SpeechInput::State::Kind::listening; });
    input->start(1200ms, [&](const std::string& text) { delivered.push_back(text); });

    ASSERT_TRUE(pumpUntil(
        "the silence after the sentence to end the dictation",
        [&] { return listened && input->state() == SpeechInput::State::idle(); }, 60s));
    pause(300ms);  // room for a second delivery, which must not come
    EXPECT_EQ(delivered, std::vector<std::string>{sentence});
    EXPECT_EQ(input->engineInUse(), DictationEngine::speechAnalyzer);
}

// Only the American English model is installed: any English locale uses it,
// and a language without a model says so.
TEST_F(SpeechEngines, EveryEnglishLocaleDictatesWithTheInstalledEnglishModel) {
    const std::string sentence = "read me the latest invoices";
    const int rate = EspeakEngine::shared()->sampleRate();
    std::vector<int16_t> pcm(size_t(rate) / 2, 0);
    const auto speech = synthesize("gmw/en-US", sentence);
    pcm.insert(pcm.end(), speech.begin(), speech.end());
    writeWav(folder / "question.wav", rate, pcm);

    for (const char* locale : {"en_GB", "en_AU"}) {
        SCOPED_TRACE(locale);
        auto input = dictation(readWav(folder / "question.wav"), locale);
        std::vector<std::string> delivered;
        bool listened = false;
        QObject::connect(input.get(), &SpeechInput::stateChanged,
                         [&] { listened = listened || input->state().kind == SpeechInput::State::Kind::listening; });
        input->start(1200ms, [&](const std::string& text) { delivered.push_back(text); });
        ASSERT_TRUE(pumpUntil(
            "a dictation that listens and ends",
            [&] { return listened && input->state() == SpeechInput::State::idle(); }, 60s))
            << "it is " << input->state().text;
        EXPECT_EQ(delivered, std::vector<std::string>{sentence});
    }

    auto german = dictation(readWav(folder / "question.wav"), "de_DE");
    german->start(1200ms, [](const std::string&) {});
    ASSERT_TRUE(pumpUntil(
        "the German dictation's end", [&] { return german->state().kind == SpeechInput::State::Kind::unavailable; },
        30s));
    EXPECT_EQ(german->state().text, "This Mac has no speech recognition for your language.");
}

TEST_F(SpeechEngines, ASilentRecordingDeliversNothing) {
    writeWav(folder / "silence.wav", 16000, std::vector<int16_t>(16000 * 2, 0));
    auto input = dictation(readWav(folder / "silence.wav"));
    std::vector<std::string> delivered;
    input->start(1200ms, [&](const std::string& text) { delivered.push_back(text); });
    ASSERT_TRUE(pumpUntil(
        "the dictation to listen", [&] { return input->state() == SpeechInput::State::listening(); }, 30s));

    // Two seconds of recording at four times real speed, and some more.
    pause(1500ms);
    EXPECT_EQ(input->state(), SpeechInput::State::listening()) << "nothing heard: silence never ends it";
    EXPECT_EQ(input->heard(), "");
    input->stop();
    ASSERT_TRUE(pumpUntil("the stopped dictation's end", [&] { return input->state() == SpeechInput::State::idle(); }));
    pause(300ms);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(SpeechEngines, WithoutAMicrophoneTheLiveDictationSaysSo) {
    if (makeMicrophone()->format().sampleRate > 0) GTEST_SKIP() << "this machine has a microphone";
    auto env = SpeechInput::Environment::live(scheduler);
    env.locale = "en_US";
    SpeechInput input(env);
    input.start(2s, [](const std::string&) {});
    ASSERT_TRUE(pumpUntil(
        "the dictation to find no microphone",
        [&] { return input.state().kind == SpeechInput::State::Kind::unavailable; }, 30s));
    EXPECT_EQ(input.state().text, "No microphone is available on this computer.");
}

}  // namespace SpeechEnginesTest_cpp
}  // namespace
