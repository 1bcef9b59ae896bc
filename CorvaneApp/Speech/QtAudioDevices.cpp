// The sound-device module (QtAudioModule.hpp): the machine's default
// microphone and output through Qt Multimedia, on the main thread. The module
// is loaded by the app, which owns what it makes.

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <type_traits>

#include "Speech/QtAudioModule.hpp"

namespace corvane::app {

namespace {
namespace QtAudioDevices_cpp {

// Frames in each buffer handed to the sink: 64 ms at 16 kHz.
constexpr int tapFrames = 1024;

// ---------------------------------------------------------------------------
// The microphone

class QtMicrophone final : public AudioInput {
public:
    explicit QtMicrophone(QAudioDevice device) : device_(std::move(device)) {
        // The format then stays invalid, which format() reports as an empty one and start()
        // refuses.
        if (device_.isNull()) return;
        QAudioFormat wanted;
        wanted.setSampleRate(16000);
        wanted.setChannelCount(1);
        wanted.setSampleFormat(QAudioFormat::Float);
        // Nothing here resamples. When the preferred format is taken, the buffers carry its rate
        // and channel count, and the receiver has to go by those.
        format_ = device_.isFormatSupported(wanted) ? wanted : device_.preferredFormat();
    }
    ~QtMicrophone() override { stop(); }

    AudioFormat format() const override {
        if (device_.isNull() || !format_.isValid()) return {};
        return {double(format_.sampleRate()), format_.channelCount()};
    }

    void start(Sink sink) override {
        // Starting again replaces the running capture and drops its unsent samples.
        stop();
        const AudioFormat shape = format();
        if (!(shape.sampleRate > 0) || shape.channels < 1) throw AudioError("There is no input device.");
        sink_ = std::move(sink);
        source_ = std::make_unique<QAudioSource>(device_, format_);
        QIODevice* io = source_->start();
        if (!io || source_->error() != QAudio::NoError) {
            source_.reset();
            throw AudioError("The input device did not start.");
        }
        // The io object belongs to the source and is also the connection's context, so resetting
        // the source ends the deliveries as well.
        QObject::connect(io, &QIODevice::readyRead, io, [this, io] { take(io); });
    }

    void stop() override {
        if (source_) {
            source_->stop();
            source_.reset();
        }
        sink_ = nullptr;
        pending_.clear();
    }

private:
    // Cuts what the device delivered into buffers of 1024 frames as floats.
    void take(QIODevice* io) {
        const QByteArray bytes = io->readAll();
        const int channels = format_.channelCount();
        const int bytesPerSample = format_.bytesPerSample();
        if (channels < 1 || bytesPerSample < 1) return;
        const qsizetype samples = bytes.size() / bytesPerSample;
        for (qsizetype i = 0; i < samples; ++i) {
            // Whatever sample format the device uses, the value becomes a float on the same
            // normalized scale.
            pending_.push_back(format_.normalizedSampleValue(bytes.constData() + i * bytesPerSample));
        }
        // Samples are interleaved, so a stereo block holds 2048 floats. A shorter rest waits in
        // pending_ for the next delivery.
        const size_t block = size_t(tapFrames) * size_t(channels);
        while (pending_.size() >= block && sink_) {
            AudioBuffer buffer;
            buffer.format = format();
            buffer.samples.assign(pending_.begin(), pending_.begin() + ptrdiff_t(block));
            pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(block));
            // The sink may call stop(), which clears sink_; the copy keeps the function alive
            // until it returns, and the loop condition then ends the loop.
            Sink sink = sink_;
            sink(buffer);
        }
    }

    QAudioDevice device_;
    QAudioFormat format_;
    std::unique_ptr<QAudioSource> source_;
    Sink sink_;
    std::deque<float> pending_;
};

// ---------------------------------------------------------------------------
// The output

// Pushes the stream into the device as it makes room, and reports the stream
// drained once the device has played all of it.
class QtAudioOutput final : public AudioOutput {
public:
    explicit QtAudioOutput(QAudioDevice device) : device_(std::move(device)) {
        pump_.setInterval(10);
        // The timer drives feed() whenever no write() or end() does, both to refill the device and
        // to notice that it has finished.
        QObject::connect(&pump_, &QTimer::timeout, [this] { feed(); });
    }
    ~QtAudioOutput() override { stop(); }

    void begin(int sampleRate) override {
        stop();
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        sink_ = std::make_unique<QAudioSink>(device_, format);
        // Started without a source of its own, the sink returns a device to push bytes into.
        io_ = sink_->start();
        rate_ = sampleRate;
        written_ = 0;
        pump_.start();
    }

    void write(std::vector<int16_t> pcm) override {
        // Sound written before begin() or after stop() is dropped.
        if (!sink_) return;
        const auto* bytes = reinterpret_cast<const char*>(pcm.data());
        // The bytes are copied, since the device may take them only over several later ticks.
        pending_.append(bytes, qsizetype(pcm.size() * sizeof(int16_t)));
        feed();
    }

    void end(std::function<void()> drained) override {
        drained_ = std::move(drained);
        ended_ = true;
        feed();
    }

    void stop() override {
        // A new number makes a drained report that is already queued for the old stream void.
        ++stream_;
        pump_.stop();
        if (sink_) {
            sink_->stop();
            sink_.reset();
        }
        // The sink owned this device, so the pointer must not outlive it.
        io_ = nullptr;
        pending_.clear();
        drained_ = nullptr;
        ended_ = false;
    }

private:
    void feed() {
        if (!sink_ || !io_) return;
        while (!pending_.isEmpty()) {
            const qsizetype room = sink_->bytesFree();
            if (room <= 0) break;
            // Never offers more than the device has room for; the rest waits for the next timer
            // tick.
            const qint64 n = io_->write(pending_.constData(), std::min(room, pending_.size()));
            if (n <= 0) break;
            written_ += n;
            // The device may accept fewer bytes than offered, so only those it took are removed.
            pending_.remove(0, qsizetype(n));
        }
        // An empty queue alone does not finish the stream, because more sound may follow until
        // end() is called.
        if (!ended_ || !pending_.isEmpty()) return;
        // Played out: the device has processed every byte written, or has
        // run dry; a device that makes no progress at all still ends the
        // stream a second after its sound would have.
        const qint64 total = written_ / qint64(sizeof(int16_t)) * 1000000 / std::max(rate_, 1);
        const bool done = sink_->processedUSecs() >= total || sink_->state() == QAudio::IdleState ||
                          sink_->state() == QAudio::StoppedState;
        if (!done) {
            if (!deadline_.isValid()) deadline_.start();
            if (deadline_.elapsed() < total / 1000 + 1000) return;
        }
        deadline_.invalidate();
        pump_.stop();
        // Cleared before the report is queued, so that a later feed() cannot report the same
        // stream again.
        ended_ = false;
        auto drained = std::move(drained_);
        drained_ = nullptr;
        // Reported from the event loop, never inside write() or end().
        const uint64_t stream = stream_;
        QTimer::singleShot(0, &pump_, [this, stream, drained] {
            if (stream == stream_ && drained) drained();
        });
    }

    QAudioDevice device_;
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* io_ = nullptr;
    QByteArray pending_;
    QTimer pump_;
    QElapsedTimer deadline_;
    int rate_ = 0;
    qint64 written_ = 0;
    bool ended_ = false;
    uint64_t stream_ = 0;
    std::function<void()> drained_;
};

}  // namespace QtAudioDevices_cpp
}  // namespace

}  // namespace corvane::app

// The entry points, the module's only exported names. Their types are
// checked against the seam's.
extern "C" __attribute__((visibility("default"))) corvane::app::AudioInput* corvane_audio_make_microphone() {
    // The caller takes ownership. A microphone is made even without an input device, and its
    // start() then throws.
    return new corvane::app::QtAudioDevices_cpp::QtMicrophone(QMediaDevices::defaultAudioInput());
}

extern "C" __attribute__((visibility("default"))) corvane::app::AudioOutput* corvane_audio_make_output() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // Null makes the app fall back to its silent output, which still ends speech on time.
    if (device.isNull()) return nullptr;
    return new corvane::app::QtAudioDevices_cpp::QtAudioOutput(device);
}

// The app finds these functions by name and casts the pointers, so a wrong signature would not be
// noticed there; here it stops the build.
static_assert(std::is_same_v<decltype(&corvane_audio_make_microphone), corvane::app::qtAudioModule::MakeMicrophone>);
static_assert(std::is_same_v<decltype(&corvane_audio_make_output), corvane::app::qtAudioModule::MakeOutput>);
