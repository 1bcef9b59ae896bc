// How fast dictation transcribes: five seconds of speech, made by espeak-ng,
// go through the microphone path's converter (22,050 Hz to 16 kHz) and a
// PocketSphinx session in 1024-frame buffers, then the session is finalized.
// Loading the decoder is not timed (the app keeps it between dictations).
// real_time_factor is the time taken divided by the five seconds of audio.
//
//   build/bin/bench_speech_recognition

#include <benchmark/benchmark.h>

#include <stdexcept>

#include "Speech/AudioConverter.hpp"
#include "Speech/EspeakEngine.hpp"
#include "Speech/PocketSphinxTranscriber.hpp"

using namespace corvane::app;

namespace {
namespace speech_recognition_cpp {

constexpr double audioSeconds = 5.0;

// Five seconds of speech at the engine's rate, cut into microphone buffers.
std::vector<AudioBuffer> recording() {
    auto engine = EspeakEngine::shared();
    const int rate = engine->sampleRate();
    if (rate <= 0) throw std::runtime_error("espeak-ng cannot run here");
    std::vector<float> samples;
    const SpeechEngine::Chunk chunk = [&](const int16_t* pcm, size_t n) {
        for (size_t i = 0; i < n; ++i) samples.push_back(float(pcm[i]) / 32768.0f);
        return true;
    };
    engine->synthesize("gmw/en-US",
                       "Show me the latest messages from Ada about the quarterly report, and read the newest one "
                       "aloud.",
                       chunk);
    samples.resize(size_t(audioSeconds * rate), 0.0f);
    std::vector<AudioBuffer> buffers;
    for (size_t at = 0; at < samples.size(); at += 1024) {
        const size_t end = std::min(samples.size(), at + 1024);
        buffers.push_back(AudioBuffer{
            {double(rate), 1}, std::vector<float>(samples.begin() + ptrdiff_t(at), samples.begin() + ptrdiff_t(end))});
    }
    return buffers;
}

void transcribe(benchmark::State& state, const PocketSphinxTranscriber::Options& options) {
    const auto buffers = recording();
    std::string text;
    for (auto _ : state) {
        // A fresh decoder each time, loaded outside the timing: the decoder
        // adapts to the sound it has heard, and each run starts from the
        // same state, that of the first dictation after the app starts.
        state.PauseTiming();
        auto transcriber = PocketSphinxTranscriber::make(options);
        auto session = transcriber->startSession("en-US");
        auto converter = AudioConverter::make(buffers.front().format, PocketSphinxTranscriber::format);
        state.ResumeTiming();

        const TranscriberSession::Emit out = [&](const TranscriptionResult& r) {
            if (r.isFinal) text = r.text;
        };
        AudioBuffer converted;
        for (const auto& buffer : buffers) {
            if (converter->convert(buffer, converted) && converted.frames() > 0) session->feed(converted, out);
        }
        session->finalize(out);
        benchmark::DoNotOptimize(text);

        state.PauseTiming();
        session.reset();
        transcriber.reset();
        state.ResumeTiming();
    }
    state.counters["real_time_factor"] = benchmark::Counter(audioSeconds * double(state.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("heard: " + text);
}

void BM_RecognitionLanguageModel(benchmark::State& state) { transcribe(state, {}); }
BENCHMARK(BM_RecognitionLanguageModel)->Unit(benchmark::kMillisecond)->MinTime(10);

void BM_RecognitionGrammar(benchmark::State& state) {
    PocketSphinxTranscriber::Options options;
    options.grammar =
        "#JSGF V1.0;\ngrammar ask;\npublic <ask> = (show | read) me the latest messages from ada about the "
        "quarterly report and read the newest one aloud;\n";
    transcribe(state, options);
}
BENCHMARK(BM_RecognitionGrammar)->Unit(benchmark::kMillisecond)->MinTime(10);

}  // namespace speech_recognition_cpp
}  // namespace

BENCHMARK_MAIN();
