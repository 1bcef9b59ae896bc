// How soon an answer starts to sound: from SpeechOutput::finish(text) with a
// one-sentence answer to the first PCM handed to the audio output, through
// the real espeak-ng engine and the app's Qt scheduler (synthesis on a
// worker, PCM handed back to the main thread). The output plays into nothing.
//
//   build/bin/bench_speech_output_latency

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "Speech/AudioStandIns.hpp"
#include "Speech/EspeakEngine.hpp"
#include "Speech/SpeechOutput.hpp"
#include "System/Scheduler.hpp"

using namespace corvane;
using namespace corvane::app;

namespace {
namespace speech_output_latency_cpp {

// Notes when the first PCM of a stream arrives.
class FirstPCM final : public AudioOutput {
public:
    explicit FirstPCM(std::shared_ptr<Scheduler> scheduler) : inner_(std::move(scheduler)) {}
    bool arrived = false;
    void begin(int rate) override {
        arrived = false;
        inner_.begin(rate);
    }
    void write(std::vector<int16_t> pcm) override {
        arrived = true;
        inner_.write(std::move(pcm));
    }
    void end(std::function<void()> drained) override { inner_.end(std::move(drained)); }
    void stop() override { inner_.stop(); }

private:
    NullAudioOutput inner_;
};

void BM_FinishToFirstPCM(benchmark::State& state) {
    auto scheduler = makeQtScheduler();
    auto output = std::make_shared<FirstPCM>(scheduler);
    SpeechOutput::Environment env;
    env.synthesizer = std::make_shared<EngineSynthesizer>(EspeakEngine::shared(), output, scheduler);
    env.loadConfig = [] {
        Config c;
        c.speakAnswers = true;
        return c;
    };
    env.updateConfig = [](const std::function<void(Config&)>&) {};
    env.locale = "en_US";
    SpeechOutput speech(env);
    const std::string answer =
        "Here we go. You have three unread messages, and the newest is from Ada about the quarterly report.";

    for (auto _ : state) {
        speech.stop();
        // Let the stopped synthesis let go of the engine first.
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        speech.finish(answer);
        while (!output->arrived) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    speech.stop();
}
BENCHMARK(BM_FinishToFirstPCM)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace speech_output_latency_cpp
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
