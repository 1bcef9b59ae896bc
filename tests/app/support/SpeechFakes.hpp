#pragma once
// Stand-ins for what dictation reaches outside itself: the permissions, the
// microphone, the newer engine (a transcriber whose sessions say what the test
// scripts) and the older recognizer (whose reports the test sends). Everything
// runs on the test's thread through the manual scheduler.
//
//   SpeechHarness h;
//   auto input = h.make();
//   input->start(2s, h.receiver());
//   h.scheduler->runUntilIdle();                 // permissions, prepare, start
//   h.transcriber->script({{"hello", false}});   // what the next buffer yields
//   h.speak();                                   // one microphone buffer
//   h.scheduler->runUntilIdle();

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ManualScheduler.hpp"
#include "Speech/SpeechInput.hpp"

namespace corvane::app::test {

class FakePermissions final : public SpeechPermissions {
public:
    std::map<Which, Status> statuses{{Which::microphone, Status::authorized}, {Which::speech, Status::authorized}};
    // Questions not answered yet: a second start while the prompt is open
    // asks again, and the one prompt answers them all.
    std::map<Which, std::vector<std::function<void(bool)>>> waiting;
    std::vector<Which> resets;
    std::optional<std::string> resetFailure;
    int activations = 0;

    void activateApp() override { ++activations; }
    Status status(Which which) override { return statuses[which]; }
    void request(Which which, std::function<void(bool)> answer) override {
        waiting[which].push_back(std::move(answer));
    }
    void reset(Which which) override;
    // The person answers the prompt about which: every question waiting
    // for it gets the answer, in the order asked.
    void answer(Which which, bool granted);
};

struct MicrophoneLog {
    int made = 0;
    int started = 0;
    int stopped = 0;
    bool running = false;
    AudioInput::Sink sink;
    // Taps started and not stopped yet.
    int open() const { return started - stopped; }
};

class FakeMicrophone final : public AudioInput {
public:
    FakeMicrophone(std::shared_ptr<MicrophoneLog> log, AudioFormat format, std::optional<std::string> failure)
        : log_(std::move(log)), format_(format), failure_(std::move(failure)) {
        ++log_->made;
    }
    ~FakeMicrophone() override { stop(); }
    AudioFormat format() const override { return format_; }
    void start(Sink sink) override;
    void stop() override;

private:
    std::shared_ptr<MicrophoneLog> log_;
    AudioFormat format_;
    std::optional<std::string> failure_;
    bool running_ = false;
};

// A transcriber whose sessions emit what the test scripted: each fed buffer
// takes the next scripted batch (none when the script is empty), and
// finalize emits finalResults.
class FakeTranscriber final : public Transcriber {
public:
    std::vector<std::string> installed{"en-US"};
    std::optional<AudioFormat> analyzerFormat = AudioFormat{16000, 1};
    // Installation: none needed, a request, or asking fails.
    enum class Installation { none, request, askFails, installFails } installation = Installation::request;
    bool startFails = false;
    std::optional<std::string> feedFailure;
    bool finalizeFails = false;
    std::vector<TranscriptionResult> finalResults;

    std::vector<std::string> requestedFor;  // locales an installation was asked for
    int installs = 0;
    int sessionsStarted = 0;
    int sessionsEnded = 0;
    std::vector<AudioBuffer> fed;
    int finalizes = 0;

    void script(std::vector<TranscriptionResult> batch) { script_.push_back(std::move(batch)); }

    std::vector<std::string> installedLocales() override { return installed; }
    std::unique_ptr<AssetInstallation> installationRequest(const std::string& locale) override;
    std::optional<AudioFormat> bestAudioFormat(const std::string&) override { return analyzerFormat; }
    std::unique_ptr<TranscriberSession> startSession(const std::string& locale) override;

private:
    friend class FakeSession;
    std::deque<std::vector<TranscriptionResult>> script_;
};

class FakeRecognizer final : public Recognizer {
public:
    bool onDevice = true;
    bool available = true;
    struct Request final : RecognitionRequest {
        int appended = 0;
        bool ended = false;
        void append(const AudioBuffer&) override { ++appended; }
        void endAudio() override { ended = true; }
    };
    struct Task final : RecognitionTask {
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    std::shared_ptr<Request> request;
    std::shared_ptr<Task> task;
    Handler handler;

    bool supportsOnDeviceRecognition() const override { return onDevice; }
    bool isAvailable() const override { return available; }
    std::shared_ptr<RecognitionRequest> makeRequest() override;
    std::shared_ptr<RecognitionTask> startTask(std::shared_ptr<RecognitionRequest> request, Handler handler) override;
    // The recognizer reports, as from its own thread.
    void report(std::optional<std::string> text, bool isFinal = false, bool error = false);
};

struct SpeechHarness {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<MicrophoneLog> mic = std::make_shared<MicrophoneLog>();
    AudioFormat micFormat{16000, 1};
    std::optional<std::string> micFailure;
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>();
    bool withTranscriber = true;
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    bool withRecognizer = true;
    std::vector<std::string> delivered;

    ~SpeechHarness() { scheduler->runUntilIdle(); }

    SpeechInput::Environment environment();
    std::unique_ptr<SpeechInput> make();
    // A receiver that records what it gets.
    SpeechInput::Deliver receiver();
    // One microphone buffer of 1024 frames at this loudness (dBFS), if the
    // microphone runs.
    void speak(double dbfs = -20);
};

// ---------------------------------------------------------------------------
// Definitions

inline void FakePermissions::reset(Which which) {
    if (resetFailure) throw PermissionResetError(*resetFailure);
    resets.push_back(which);
}

inline void FakePermissions::answer(Which which, bool granted) {
    auto replies = std::move(waiting[which]);
    waiting.erase(which);
    for (auto& reply : replies)
        if (reply) reply(granted);
}

inline void FakeMicrophone::start(Sink sink) {
    ++log_->started;
    if (failure_) throw AudioError(*failure_);
    running_ = true;
    log_->running = true;
    log_->sink = std::move(sink);
}

inline void FakeMicrophone::stop() {
    if (!running_) return;
    running_ = false;
    ++log_->stopped;
    log_->running = false;
    log_->sink = nullptr;
}

namespace speechfakes {

class FakeInstallation final : public AssetInstallation {
public:
    FakeInstallation(FakeTranscriber& owner, bool fails) : owner_(owner), fails_(fails) {}
    void downloadAndInstall() override {
        if (fails_) throw TranscriberError("download failed");
        ++owner_.installs;
    }

private:
    FakeTranscriber& owner_;
    bool fails_;
};

}  // namespace speechfakes

class FakeSession final : public TranscriberSession {
public:
    explicit FakeSession(FakeTranscriber& owner) : owner_(owner) { ++owner_.sessionsStarted; }
    ~FakeSession() override { ++owner_.sessionsEnded; }
    void feed(const AudioBuffer& buffer, const Emit& out) override {
        owner_.fed.push_back(buffer);
        if (owner_.feedFailure) throw TranscriberError(*owner_.feedFailure);
        if (owner_.script_.empty()) return;
        auto batch = std::move(owner_.script_.front());
        owner_.script_.pop_front();
        for (const auto& result : batch) out(result);
    }
    void finalize(const Emit& out) override {
        ++owner_.finalizes;
        if (owner_.finalizeFails) throw TranscriberError("finalize failed");
        for (const auto& result : owner_.finalResults) out(result);
    }

private:
    FakeTranscriber& owner_;
};

inline std::unique_ptr<AssetInstallation> FakeTranscriber::installationRequest(const std::string& locale) {
    requestedFor.push_back(locale);
    switch (installation) {
        case Installation::none:
            return nullptr;
        case Installation::askFails:
            throw TranscriberError("no answer");
        case Installation::request:
            return std::make_unique<speechfakes::FakeInstallation>(*this, false);
        case Installation::installFails:
            return std::make_unique<speechfakes::FakeInstallation>(*this, true);
    }
    return nullptr;
}

inline std::unique_ptr<TranscriberSession> FakeTranscriber::startSession(const std::string&) {
    if (startFails) throw TranscriberError("no decoder");
    return std::make_unique<FakeSession>(*this);
}

inline std::shared_ptr<RecognitionRequest> FakeRecognizer::makeRequest() {
    request = std::make_shared<Request>();
    return request;
}

inline std::shared_ptr<RecognitionTask> FakeRecognizer::startTask(std::shared_ptr<RecognitionRequest>, Handler h) {
    task = std::make_shared<Task>();
    handler = std::move(h);
    return task;
}

inline void FakeRecognizer::report(std::optional<std::string> text, bool isFinal, bool error) {
    if (handler) handler(Report{std::move(text), isFinal, error});
}

inline SpeechInput::Environment SpeechHarness::environment() {
    SpeechInput::Environment env;
    env.scheduler = scheduler;
    env.permissions = permissions;
    env.makeMicrophone = [this] { return std::make_unique<FakeMicrophone>(mic, micFormat, micFailure); };
    if (withTranscriber) env.transcriber = transcriber;
    env.makeRecognizer = [this](const std::string&) {
        return withRecognizer ? std::static_pointer_cast<Recognizer>(recognizer) : nullptr;
    };
    env.locale = "en_US";
    return env;
}

inline std::unique_ptr<SpeechInput> SpeechHarness::make() { return std::make_unique<SpeechInput>(environment()); }

inline SpeechInput::Deliver SpeechHarness::receiver() {
    return [this](const std::string& text) { delivered.push_back(text); };
}

inline void SpeechHarness::speak(double dbfs) {
    if (!mic->sink) return;
    AudioBuffer buffer;
    buffer.format = micFormat;
    // A square wave of this level: its root mean square is its amplitude.
    const float amplitude = float(std::pow(10.0, dbfs / 20));
    buffer.samples.resize(1024 * size_t(micFormat.channels));
    for (size_t i = 0; i < buffer.samples.size(); ++i) buffer.samples[i] = (i / 8) % 2 ? amplitude : -amplitude;
    auto sink = mic->sink;
    sink(buffer);
}

}  // namespace corvane::app::test
