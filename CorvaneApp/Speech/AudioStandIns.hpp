#pragma once
// Audio without a sound card: an output that plays into nothing at the pace
// the sound would take, and an input that plays a WAV recording as if it came
// from a microphone. Both keep time through the Scheduler, so under a manual
// scheduler they move only when the test advances time.
//
//   auto output = std::make_shared<NullAudioOutput>(scheduler);   // speech still ends on time
//   auto input = std::make_unique<WavFileInput>(scheduler, readWav(path));

#include <filesystem>
#include <memory>
#include <vector>

#include "Speech/Audio.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

// Plays into nothing: written sound "plays" from when it is written, at its
// own rate, one buffer after another, and drained comes when the last of it
// would have finished.
class NullAudioOutput final : public AudioOutput {
public:
    explicit NullAudioOutput(std::shared_ptr<Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}
    ~NullAudioOutput() override;

    void begin(int sampleRate) override;
    void write(std::vector<int16_t> pcm) override;
    void end(std::function<void()> drained) override;
    void stop() override;

private:
    std::shared_ptr<Scheduler> scheduler_;
    int sampleRate_ = 0;
    // When the written sound will have played, on the scheduler's clock.
    std::chrono::nanoseconds playedUntil_{0};
    std::shared_ptr<TimerHandle> timer_;
};

// A recording: 16-bit PCM WAV, as float samples.
struct WavRecording {
    AudioFormat format;
    std::vector<float> samples;  // interleaved
};

// Reads a 16-bit PCM WAV file; throws AudioError when it is not one.
WavRecording readWav(const std::filesystem::path& path);
// Writes 16-bit mono PCM as a WAV file; throws AudioError.
void writeWav(const std::filesystem::path& path, int sampleRate, const std::vector<int16_t>& pcm);

// Plays a recording as a microphone would deliver it: buffers of 1024 frames
// on the main thread, one every 1024 frames' time divided by speed; after the
// recording, silence, as from a quiet room, until stopped.
class WavFileInput final : public AudioInput {
public:
    WavFileInput(std::shared_ptr<Scheduler> scheduler, WavRecording recording, double speed = 1.0);
    ~WavFileInput() override;

    AudioFormat format() const override { return recording_.format; }
    void start(Sink sink) override;
    void stop() override;

    // Frames delivered so far, silence included.
    size_t framesDelivered() const { return position_; }

private:
    void deliverNext();

    std::shared_ptr<Scheduler> scheduler_;
    WavRecording recording_;
    double speed_;
    Sink sink_;
    size_t position_ = 0;
    std::shared_ptr<TimerHandle> timer_;
};

}  // namespace corvane::app
