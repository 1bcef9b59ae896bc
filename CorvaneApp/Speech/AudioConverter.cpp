/*
 * Remixes each buffer to the output's channel count and then feeds it to a libsamplerate state
 * that lives as long as the converter. The state is created for the output's channels, which is
 * why the remix has to come before the filter. Buffers must be passed in stream order, since each
 * result depends on what the filter kept from earlier ones.
 */
#include "AudioConverter.hpp"

#include <samplerate.h>

#include <vector>

namespace corvane::app {

std::unique_ptr<AudioConverter> AudioConverter::make(AudioFormat from, AudioFormat to) {
    // Written as a negated comparison so that a NaN rate is refused as well.
    if (!(from.sampleRate > 0) || !(to.sampleRate > 0) || from.channels < 1 || to.channels < 1) return nullptr;
    int error = 0;
    // The fastest of the band-limited filters: plenty for speech on its way
    // to a recognizer, and cheap enough for the audio path.
    SRC_STATE* state = src_new(SRC_SINC_FASTEST, to.channels, &error);
    if (!state) return nullptr;
    return std::unique_ptr<AudioConverter>(new AudioConverter(from, to, state));
}

AudioConverter::AudioConverter(AudioFormat from, AudioFormat to, SRC_STATE_tag* state)
    : from_(from), to_(to), state_(state) {}

AudioConverter::~AudioConverter() { src_delete(state_); }

size_t AudioConverter::capacity(size_t frames, double fromRate, double toRate) {
    // For example, 1024 frames from 48000 to 16000 Hz give 341 + 1024 = 1365.
    return size_t(double(frames) * toRate / fromRate) + 1024;
}

bool AudioConverter::convert(const AudioBuffer& in, AudioBuffer& out) {
    if (in.format != from_) return false;
    const size_t frames = in.frames();
    const size_t inChannels = size_t(from_.channels);
    const size_t outChannels = size_t(to_.channels);

    // Channels first, at the input's rate.
    std::vector<float> remixed;
    const float* source = in.samples.data();
    if (inChannels != outChannels) {
        remixed.resize(frames * outChannels);
        for (size_t f = 0; f < frames; ++f) {
            const float* frame = in.samples.data() + f * inChannels;
            if (outChannels == 1) {
                float sum = 0;
                for (size_t c = 0; c < inChannels; ++c) sum += frame[c];
                // Averaging rather than summing keeps the mix within [-1, 1].
                remixed[f] = sum / float(inChannels);
            } else {
                // Input channels repeat when the output has more: mono to stereo puts channel 0 on
                // both sides. Surplus input channels are dropped.
                for (size_t c = 0; c < outChannels; ++c) remixed[f * outChannels + c] = frame[c % inChannels];
            }
        }
        source = remixed.data();
    }

    const size_t room = capacity(frames, from_.sampleRate, to_.sampleRate);
    out.format = to_;
    out.samples.assign(room * outChannels, 0.0f);
    SRC_DATA data{};
    data.data_in = source;
    data.input_frames = long(frames);
    data.data_out = out.samples.data();
    data.output_frames = long(room);
    data.src_ratio = to_.sampleRate / from_.sampleRate;
    // Marking the end here would flush the filter and break the join with the next buffer.
    data.end_of_input = 0;
    if (src_process(state_, &data) != 0) {
        out.samples.clear();
        return false;
    }
    // Cuts the spare room down to the frames the filter really produced.
    out.samples.resize(size_t(data.output_frames_gen) * outChannels);
    return true;
}

}  // namespace corvane::app
