// The synthesizer made of an engine and an audio output: PCM goes out as it
// is made, an utterance ends when its sound has played (on the null output,
// after the sound's own duration), and every utterance is reported exactly
// once, a cut one as cut and only after the call that cut it.

#include <gtest/gtest.h>

#include "ManualScheduler.hpp"
#include "Speech/AudioStandIns.hpp"
#include "Speech/SpeechSynthesizer.hpp"

using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace SpeechSynthesizerTest_cpp {

// An engine at 1000 frames a second that makes one chunk of 100 frames per
// letter of the text.
class FakeEngine final : public SpeechEngine {
public:
    int rate = 1000;
    bool fails = false;
    std::vector<std::pair<std::string, std::string>> spoken;  // (voice, text)

    std::vector<Voice> voices() override { return {{"v1", "Voice One", "en_US"}}; }
    std::optional<std::string> defaultVoice() override { return "v1"; }
    int sampleRate() override { return rate; }
    bool canUse(const std::string& voice) override { return voice == "v1"; }
    bool synthesize(const std::string& voice, const std::string& text, const Chunk& chunk) override {
        spoken.emplace_back(voice, text);
        if (fails) return false;
        std::vector<int16_t> pcm(100, 7);
        for (char c : text) {
            if (c == ' ') continue;
            if (!chunk(pcm.data(), pcm.size())) break;
        }
        return true;
    }
};

// Records what reaches the output, and plays it like the null output.
class RecordingOutput final : public AudioOutput {
public:
    explicit RecordingOutput(std::shared_ptr<Scheduler> scheduler) : inner(std::move(scheduler)) {}
    size_t written = 0;
    int stops = 0;
    void begin(int rate) override { inner.begin(rate); }
    void write(std::vector<int16_t> pcm) override {
        written += pcm.size();
        inner.write(std::move(pcm));
    }
    void end(std::function<void()> drained) override { inner.end(std::move(drained)); }
    void stop() override {
        ++stops;
        inner.stop();
    }
    NullAudioOutput inner;
};

struct Report {
    SpeechSynthesizer::UtteranceID id;
    bool normally;
    bool operator==(const Report&) const = default;
};

void PrintTo(const Report& r, std::ostream* os) { *os << r.id << (r.normally ? " ended" : " cut"); }

class EngineSynthesizerTest : public ::testing::Test {
protected:
    EngineSynthesizerTest() {
        synth.setFinishedHandler([this](SpeechSynthesizer::UtteranceID id, bool normally) {
            EXPECT_FALSE(inCall) << "never reported inside a call";
            reports.push_back({id, normally});
        });
    }
    ~EngineSynthesizerTest() override { scheduler->runUntilIdle(); }

    std::optional<SpeechSynthesizer::UtteranceID> speak(const std::string& text) {
        inCall = true;
        auto id = synth.startSpeaking(text);
        inCall = false;
        return id;
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>(scheduler);
    EngineSynthesizer synth{engine, output, scheduler};
    std::vector<Report> reports;
    bool inCall = false;
};

TEST_F(EngineSynthesizerTest, AnUtteranceEndsWhenItsSoundHasPlayedOnTheNullOutput) {
    ASSERT_TRUE(synth.useVoice("v1"));
    EXPECT_FALSE(synth.useVoice("missing"));
    auto id = speak("hello");  // 5 letters: 500 frames, half a second
    ASSERT_TRUE(id);
    EXPECT_TRUE(synth.isSpeaking());
    scheduler->runUntilIdle();
    EXPECT_EQ(output->written, 500u);
    EXPECT_EQ(engine->spoken, (std::vector<std::pair<std::string, std::string>>{{"v1", "hello"}}));

    scheduler->advance(499ms);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(synth.isSpeaking());
    scheduler->advance(1ms);
    EXPECT_EQ(reports, (std::vector<Report>{{*id, true}}));
    EXPECT_FALSE(synth.isSpeaking());
}

TEST_F(EngineSynthesizerTest, ACutUtteranceIsReportedOnceAsCutAndItsSoundStops) {
    auto first = speak("first words");
    scheduler->runUntilIdle();
    inCall = true;
    synth.stopSpeaking();
    inCall = false;
    EXPECT_FALSE(synth.isSpeaking());
    EXPECT_TRUE(reports.empty()) << "reported later";
    scheduler->advance(10s);
    EXPECT_EQ(reports, (std::vector<Report>{{*first, false}}));

    // A new utterance cuts the one playing, mid-synthesis: the rest of the
    // old text never reaches the output.
    reports.clear();
    auto second = speak("second");
    const size_t before = output->written;
    auto third = speak("abc");
    scheduler->runUntilIdle();
    EXPECT_EQ(output->written, before + 300u);
    scheduler->advance(300ms);
    EXPECT_EQ(reports, (std::vector<Report>{{*second, false}, {*third, true}}));
}

TEST_F(EngineSynthesizerTest, AnEngineThatFailsOrCannotRunEndsOrRefusesTheUtterance) {
    engine->fails = true;
    auto id = speak("hello");
    scheduler->advance(1s);
    EXPECT_EQ(reports, (std::vector<Report>{{*id, false}}));
    EXPECT_FALSE(synth.isSpeaking());

    engine->rate = 0;
    EXPECT_FALSE(speak("hello")) << "refused";
    EXPECT_FALSE(synth.isSpeaking());
}

}  // namespace SpeechSynthesizerTest_cpp
}  // namespace
