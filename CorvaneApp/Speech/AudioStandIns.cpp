/*
 * Replaces sound devices with arithmetic on the scheduler's clock. The output adds up how long the
 * written samples would last and arms one timer for the moment they end. The input hands out a
 * recording in fixed blocks, each delivery arming the timer for the next. The WAV reader and
 * writer between them turn files into samples and back, byte by byte, so the host's byte order
 * doesn't matter.
 */
#include "AudioStandIns.hpp"

#include <cstring>
#include <fstream>

namespace corvane::app {

using std::chrono::nanoseconds;

namespace {
namespace AudioStandIns_cpp {

// 1024 frames at 16000 Hz last 64 ms. A rate that isn't above 0 gives no duration, so nothing
// divides by zero.
nanoseconds durationOf(size_t frames, double rate) {
    if (!(rate > 0)) return nanoseconds(0);
    return nanoseconds(int64_t(double(frames) * 1e9 / rate));
}

}  // namespace AudioStandIns_cpp
}  // namespace

// ---------------------------------------------------------------------------
// NullAudioOutput

NullAudioOutput::~NullAudioOutput() { stop(); }

// stop() first, so that a drained callback still pending from the earlier stream is cancelled.
void NullAudioOutput::begin(int sampleRate) {
    stop();
    sampleRate_ = sampleRate;
    playedUntil_ = scheduler_->uptime();
}

void NullAudioOutput::write(std::vector<int16_t> pcm) {
    // Sound that comes after the earlier sound has played starts now, as on a
    // device that ran dry in between.
    playedUntil_ =
        std::max(playedUntil_, scheduler_->uptime()) + AudioStandIns_cpp::durationOf(pcm.size(), sampleRate_);
}

// With 16000 samples written at 16000 Hz and end called 250 ms later, the timer is set for the
// remaining 750 ms. When everything has already played the delay is 0, and the callback still goes
// through the scheduler. A second call replaces the first one's timer.
void NullAudioOutput::end(std::function<void()> drained) {
    if (timer_) timer_->cancel();
    const nanoseconds left = std::max(playedUntil_ - scheduler_->uptime(), nanoseconds(0));
    timer_ = scheduler_->schedule(left, std::move(drained));
}

// Moving playedUntil_ back to now discards the unplayed time, so later sound doesn't queue behind
// it.
void NullAudioOutput::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    playedUntil_ = scheduler_->uptime();
}

// ---------------------------------------------------------------------------
// WAV files

namespace {
namespace AudioStandIns_cpp {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}
void put16(std::string& out, uint16_t v) {
    out += char(v & 0xff);
    out += char(v >> 8);
}

}  // namespace AudioStandIns_cpp
}  // namespace

// Walks the chunks from byte 12, skipping unknown ones, and returns at the first data chunk. A
// file that ends without one is refused.
WavRecording readWav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AudioError("The recording " + path.string() + " could not be opened.");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    const AudioError notWav("The recording " + path.string() + " is not a 16-bit PCM WAV file.");
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) throw notWav;

    WavRecording recording;
    bool haveFormat = false;
    size_t at = 12;
    while (at + 8 <= size) {
        const uint32_t length = AudioStandIns_cpp::le32(p + at + 4);
        const size_t body = at + 8;
        // A chunk claiming more bytes than the file has is refused before its body is read.
        if (body + length > size) throw notWav;
        if (std::memcmp(p + at, "fmt ", 4) == 0 && length >= 16) {
            // The body starts with the format tag, where 1 is PCM, and holds the bits per sample
            // at offset 14.
            if (AudioStandIns_cpp::le16(p + body) != 1 || AudioStandIns_cpp::le16(p + body + 14) != 16) throw notWav;
            recording.format.channels = AudioStandIns_cpp::le16(p + body + 2);
            recording.format.sampleRate = AudioStandIns_cpp::le32(p + body + 4);
            haveFormat = true;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            // Samples can't be interpreted without a format, so fmt must come before data.
            if (!haveFormat) throw notWav;
            recording.samples.reserve(length / 2);
            // An odd last byte is left out, as it is half a sample.
            for (size_t i = 0; i + 1 < length; i += 2) {
                // The cast to int16_t restores the sign. Dividing by 32768 maps -32768 to -1.0 and
                // 16384 to 0.5; 32767 stays just below 1.
                recording.samples.push_back(float(int16_t(AudioStandIns_cpp::le16(p + body + i))) / 32768.0f);
            }
            return recording;
        }
        // Chunks are padded to even length: a 5-byte body at 20 puts the next chunk at 26.
        at = body + length + (length & 1);
    }
    throw notWav;
}

void writeWav(const std::filesystem::path& path, int sampleRate, const std::vector<int16_t>& pcm) {
    std::string out;
    const uint32_t data = uint32_t(pcm.size() * 2);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    AudioStandIns_cpp::put32(out, 36 + data);
    out += "WAVEfmt ";
    AudioStandIns_cpp::put32(out, 16);
    AudioStandIns_cpp::put16(out, 1);  // PCM
    AudioStandIns_cpp::put16(out, 1);  // mono
    AudioStandIns_cpp::put32(out, uint32_t(sampleRate));
    // Bytes a second, then bytes a frame below: one channel of 2 bytes.
    AudioStandIns_cpp::put32(out, uint32_t(sampleRate) * 2);
    AudioStandIns_cpp::put16(out, 2);
    AudioStandIns_cpp::put16(out, 16);
    out += "data";
    AudioStandIns_cpp::put32(out, data);
    for (int16_t s : pcm) AudioStandIns_cpp::put16(out, uint16_t(s));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), std::streamsize(out.size()));
    if (!file) throw AudioError("The recording " + path.string() + " could not be written.");
}

// ---------------------------------------------------------------------------
// WavFileInput

WavFileInput::WavFileInput(std::shared_ptr<Scheduler> scheduler, WavRecording recording, double speed)
    : scheduler_(std::move(scheduler)), recording_(std::move(recording)), speed_(speed > 0 ? speed : 1.0) {}

// The timer's callback holds a bare this, so it must be cancelled before the object goes.
WavFileInput::~WavFileInput() { stop(); }

void WavFileInput::start(Sink sink) {
    // readWav accepts whatever rate and channel count the file states, so zeros are caught here,
    // before deliverNext divides by the channels.
    if (!(recording_.format.sampleRate > 0) || recording_.format.channels < 1) {
        throw AudioError("The recording has no sound format.");
    }
    // A restart drops the earlier timer; otherwise two delivery chains would run side by side.
    stop();
    sink_ = std::move(sink);
    position_ = 0;
    // At 16000 Hz a block lasts 64 ms, or 32 ms at speed 2. The first one comes after a full
    // period, as a device needs that time to fill it.
    const nanoseconds period = nanoseconds(
        int64_t(double(AudioStandIns_cpp::durationOf(1024, recording_.format.sampleRate).count()) / speed_));
    timer_ = scheduler_->schedule(period, [this] { deliverNext(); });
}

void WavFileInput::deliverNext() {
    const size_t channels = size_t(recording_.format.channels);
    const size_t total = recording_.samples.size() / channels;
    AudioBuffer buffer;
    buffer.format = recording_.format;
    // Starting from zeros pads the last block. A recording of 2500 frames gives 1024, 1024, then
    // 452 with 572 of silence, and pure silence after that.
    buffer.samples.assign(1024 * channels, 0.0f);
    if (position_ < total) {
        const size_t frames = std::min<size_t>(1024, total - position_);
        std::copy_n(recording_.samples.begin() + ptrdiff_t(position_ * channels), frames * channels,
                    buffer.samples.begin());
    }
    position_ += 1024;
    const nanoseconds period = nanoseconds(
        int64_t(double(AudioStandIns_cpp::durationOf(1024, recording_.format.sampleRate).count()) / speed_));
    // Armed before the sink runs, so that a stop() from inside the sink cancels this timer too.
    timer_ = scheduler_->schedule(period, [this] { deliverNext(); });
    // The sink may stop this input; nothing of it is touched afterwards.
    Sink sink = sink_;
    // The local copy is called because stop() clears sink_, which would destroy the function while
    // it runs.
    sink(buffer);
}

// position_ is kept, so framesDelivered() still answers after the stop; start() resets it.
void WavFileInput::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    sink_ = nullptr;
}

}  // namespace corvane::app
