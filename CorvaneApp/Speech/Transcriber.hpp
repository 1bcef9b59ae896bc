#pragma once
// The speech-to-text engines dictation can use, as seams.
//
// Transcriber is the newer kind: an analyzer with a transcription model per
// language, fed audio in a format of its choosing, which reports a running
// text (not yet final, then final pieces). The analyzer runner drives it.
//
// Recognizer is the older kind: made for one language, it takes audio in the
// microphone's own format through a request and reports the best text so far
// with a final flag. SpeechInput falls back to it when the newer kind cannot
// run.
//
// Both keep audio on this machine.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Error.hpp"
#include "Speech/Audio.hpp"

namespace corvane::app {

// A transcription engine that failed: no model, a model that cannot be
// installed, a decoder that does not start or stops working.
class TranscriberError : public Error {
public:
    explicit TranscriberError(std::string reason) : reason_(std::move(reason)) {}
    std::string description() const override { return reason_; }

private:
    std::string reason_;
};

// One piece of transcription: the text of the current stretch of speech, and
// whether it is final (it will not change any more).
struct TranscriptionResult {
    std::string text;
    bool isFinal = false;

    bool operator==(const TranscriptionResult&) const = default;
};

// A download and installation of a language's model.
class AssetInstallation {
public:
    virtual ~AssetInstallation() = default;
    // Blocking; throws TranscriberError.
    virtual void downloadAndInstall() = 0;
};

// One analysis: audio in, results out. Its calls are made one at a time, from
// one thread at a time (the runner's queue), never concurrently.
class TranscriberSession {
public:
    using Emit = std::function<void(const TranscriptionResult&)>;
    virtual ~TranscriberSession() = default;
    // Transcribes a buffer in the analyzer's format, reporting any new
    // results through out before it returns. Throws TranscriberError when
    // the analysis fails.
    virtual void feed(const AudioBuffer& buffer, const Emit& out) = 0;
    // The audio has ended: reports the final results of what is left.
    // Throws TranscriberError.
    virtual void finalize(const Emit& out) = 0;
};

// Locales are BCP 47 identifiers ("en-US"), compared without regard to case.
// Every call may block and is made off the main thread, one at a time per
// runner; an engine shared by several runners guards itself.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    // The locales whose model is on this machine.
    virtual std::vector<std::string> installedLocales() = 0;
    // What has to be installed for the locale: none when nothing has.
    // Throws TranscriberError when the answer cannot be had.
    virtual std::unique_ptr<AssetInstallation> installationRequest(const std::string& locale) = 0;
    // The audio format the analyzer wants for this locale; none when no
    // format suits it.
    virtual std::optional<AudioFormat> bestAudioFormat(const std::string& locale) = 0;
    // Starts an analysis for the locale; throws TranscriberError.
    virtual std::unique_ptr<TranscriberSession> startSession(const std::string& locale) = 0;
};

// The older recognizer's audio request: the microphone's buffers go in
// unchanged, from any thread.
class RecognitionRequest {
public:
    virtual ~RecognitionRequest() = default;
    virtual void append(const AudioBuffer& buffer) = 0;
    // No more audio comes.
    virtual void endAudio() = 0;
};

// A running recognition of one request.
class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    // Stops recognising; no result is reported after it returns.
    virtual void cancel() = 0;
};

class Recognizer {
public:
    // One report: the best text so far (none when only an error came), whether
    // it is final, and whether an error came. Called on any thread.
    struct Report {
        std::optional<std::string> text;
        bool isFinal = false;
        bool error = false;
    };
    using Handler = std::function<void(const Report&)>;

    virtual ~Recognizer() = default;
    virtual bool supportsOnDeviceRecognition() const = 0;
    // False while the recognizer is busy.
    virtual bool isAvailable() const = 0;
    // A request with partial results on, recognition kept on this machine and
    // the dictation hint.
    virtual std::shared_ptr<RecognitionRequest> makeRequest() = 0;
    virtual std::shared_ptr<RecognitionTask> startTask(std::shared_ptr<RecognitionRequest> request,
                                                       Handler handler) = 0;
};

}  // namespace corvane::app
