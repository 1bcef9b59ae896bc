#pragma once
// Drives one dictation through a Transcriber (the newer engine): makes sure
// the model for the person's language is there, learns the audio format the
// analyzer wants, converts the microphone's buffers to it and feeds them in,
// and turns the results into one running text, reported as updates: partial
// texts while the person speaks, then one finished text when the analysis
// ends. One runner serves one dictation.
//
// The engine's work runs on the runner's own serial queue, off the main
// thread; prepare() and start() resume on the main thread with their answer.
// append() may be called from any thread. Updates reach the one reader on the
// main thread, in order; they are kept until a reader is set.
//
// Lifetime: the runner is shared. Queued work holds it only weakly, so the
// last owner's release ends it, and the engine session with it, once no job
// is using it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Speech/Audio.hpp"
#include "Speech/Transcriber.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

class AudioConverter;
class SerialQueue;

class SpeechAnalyzerRunner : public std::enable_shared_from_this<SpeechAnalyzerRunner> {
public:
    struct Update {
        enum class Kind { partial, finished };
        Kind kind = Kind::partial;
        std::string text;
        bool failed = false;  // finished only: the analysis ended in an error

        static Update partial(std::string text) { return {Kind::partial, std::move(text), false}; }
        static Update finished(std::string text, bool failed) { return {Kind::finished, std::move(text), failed}; }
        bool operator==(const Update&) const = default;
    };
    using Reader = std::function<void(const Update&)>;

    static std::shared_ptr<SpeechAnalyzerRunner> make(std::shared_ptr<Transcriber> transcriber,
                                                      std::shared_ptr<Scheduler> scheduler);
    ~SpeechAnalyzerRunner();

    // True when the runner can start: the locale's model is installed (or was
    // just installed) and the analyzer named its format. Never throws.
    Task<bool> prepare(const std::string& locale);
    // Starts the analysis; false when prepare() did not succeed or the engine
    // did not start. Never throws.
    Task<bool> start();
    // Hands a buffer, in any format, to the queue to be converted and fed in.
    // Buffers that arrive before start() or after finish() or cancel() are
    // dropped; so are buffers that cannot be converted.
    void append(AudioBuffer buffer);
    // Ends the audio: the analyzer transcribes what it has, then the finished
    // update follows. A failure to finalize is ignored (no finished update).
    void finish();
    // Stops everything without waiting: no update is made after it (those
    // already made still reach the reader), and the engine session is let go.
    void cancel();

    // Sets the one reader of the updates; those that came before are
    // delivered first. Nothing follows a finished update.
    void read(Reader reader);

    // The running text: the final pieces joined with single spaces, then the
    // newest text that is not final yet. Queue only (tests read it after the
    // queue has run).
    std::string composedText() const;

private:
    SpeechAnalyzerRunner(std::shared_ptr<Transcriber> transcriber, std::shared_ptr<Scheduler> scheduler);

    // On the queue.
    bool prepareOnQueue(const std::string& locale);
    bool startOnQueue();
    void convertAndEnqueue(const AudioBuffer& buffer);
    void finishOnQueue();
    void record(const TranscriptionResult& result);
    void endResults(bool failed);

    // The updates stream: guarded by streamMutex_, written from the queue and
    // ended from the main thread.
    void yield(Update update);
    void deliver(Update update);
    void endStream();

    std::shared_ptr<Transcriber> transcriber_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<SerialQueue> queue_;

    // Queue state.
    std::string locale_;
    std::optional<AudioFormat> analyzerFormat_;
    std::unique_ptr<TranscriberSession> session_;
    std::unique_ptr<AudioConverter> converter_;
    bool acceptingInput_ = false;
    std::string latestText_;
    std::string settledText_;

    // Set by cancel() on the main thread; read by queued jobs and delivery.
    std::atomic<bool> cancelled_{false};

    mutable std::mutex streamMutex_;
    Reader reader_;
    std::vector<Update> pending_;
    bool streamEnded_ = false;
};

}  // namespace corvane::app
