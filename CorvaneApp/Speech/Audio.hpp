#pragma once
// Sound as the speech objects pass it around, and the two audio seams: the
// microphone that dictation listens to and the output that speech plays on.
//
// Captured sound travels as AudioBuffer: 32-bit float samples in [-1, 1],
// channels interleaved, in the format the capture produced. Synthesized speech
// is 16-bit signed mono PCM at the engine's sample rate.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Error.hpp"

namespace corvane::app {

struct AudioFormat {
    double sampleRate = 0;  // frames a second; 0 means no format
    int channels = 0;

    bool operator==(const AudioFormat&) const = default;
};

struct AudioBuffer {
    AudioFormat format;
    std::vector<float> samples;  // interleaved

    size_t frames() const { return format.channels > 0 ? samples.size() / size_t(format.channels) : 0; }
};

// A microphone or another device that failed to start or to run. The
// description is the device layer's own sentence.
class AudioError : public Error {
public:
    explicit AudioError(std::string reason) : reason_(std::move(reason)) {}
    std::string description() const override { return reason_; }

private:
    std::string reason_;
};

// Where dictation's sound comes from: the person's microphone, or a stand-in
// that plays a recording. One capture at a time.
class AudioInput {
public:
    using Sink = std::function<void(const AudioBuffer&)>;
    virtual ~AudioInput() = default;
    // The format of the buffers start() delivers. A sample rate that is not
    // above 0, or no channel, means there is no microphone.
    virtual AudioFormat format() const = 0;
    // Starts capture. The sink gets the sound in buffers of about 1024
    // frames, in order, on a thread of the input's choosing (never inside
    // start). Throws AudioError when the device does not start.
    virtual void start(Sink sink) = 0;
    // Ends capture and releases the device. Once it returns the sink is never
    // called again. Safe to call when not started, and more than once.
    virtual void stop() = 0;
};

// Where synthesized speech plays. Main thread only; every callback comes on
// the main thread, never inside the call that arms it.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Starts a new stream of 16-bit mono PCM at this rate, dropping whatever
    // of an earlier stream has not played yet.
    virtual void begin(int sampleRate) = 0;
    // Queues samples behind those already written; playback starts with the
    // first ones.
    virtual void write(std::vector<int16_t> pcm) = 0;
    // Nothing more comes for this stream: drained is called once everything
    // written has played.
    virtual void end(std::function<void()> drained) = 0;
    // Silences the stream at once; its drained callback is never called.
    virtual void stop() = 0;
};

}  // namespace corvane::app
