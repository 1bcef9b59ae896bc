#pragma once
// Converts captured sound from one format to another: channels first (mixed
// down to mono, or picked in turn), then the sample rate, through
// libsamplerate. One converter serves one stream: it keeps the filter's state
// between buffers, so a stream cut into buffers converts as it would whole.
// Not thread-safe; one thread at a time.

#include <memory>

#include "Speech/Audio.hpp"

struct SRC_STATE_tag;

namespace corvane::app {

class AudioConverter {
public:
    // None when either format has no rate or no channel, or the filter cannot
    // be made.
    static std::unique_ptr<AudioConverter> make(AudioFormat from, AudioFormat to);
    ~AudioConverter();

    // The room an output buffer gets for an input of this many frames: the
    // frames at the new rate, truncated, and 1024 frames to spare.
    static size_t capacity(size_t frames, double fromRate, double toRate);

    // Converts one buffer of the stream, which must be in the from format;
    // false when the filter failed. The output may hold fewer frames than the
    // rate ratio gives (the filter keeps a few back), or none.
    bool convert(const AudioBuffer& in, AudioBuffer& out);

private:
    AudioConverter(AudioFormat from, AudioFormat to, SRC_STATE_tag* state);
    AudioFormat from_;
    AudioFormat to_;
    SRC_STATE_tag* state_;
};

}  // namespace corvane::app
