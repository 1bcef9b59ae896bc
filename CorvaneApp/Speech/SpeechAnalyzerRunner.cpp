/*
 * Feeds one dictation's audio to an engine session and turns its results into a stream of text
 * updates. Jobs on one serial queue own the session, the converter and the texts, so those fields
 * need no lock; the stream fields are shared between threads and sit under streamMutex_. Preparing
 * must store a format before starting can open a session, and buffers are fed only once a session
 * is open. Results come back through the callback given to feed() and finalize(), pass through
 * record() and yield(), and are posted to the reader. endResults() or cancel() closes the stream,
 * and later updates are dropped.
 */
#include "SpeechAnalyzerRunner.hpp"

#include <algorithm>
#include <cctype>

#include "Speech/AudioConverter.hpp"
#include "Speech/SerialQueue.hpp"

namespace corvane::app {

namespace {
namespace SpeechAnalyzerRunner_cpp {

// BCP 47 identifiers compare without regard to case, and a stray underscore
// counts as the hyphen it stands for.
std::string normalizedLocale(std::string_view locale) {
    std::string out(locale);
    // "en_US" and "en-us" both come out as "en-us". The cast is needed because std::tolower is
    // undefined for negative char values.
    for (char& c : out) c = c == '_' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace SpeechAnalyzerRunner_cpp
}  // namespace

// shared_from_this() and weak_from_this() work only on an object held by a shared_ptr, so the
// constructor is private and this is the way in. std::make_shared could not reach that
// constructor.
std::shared_ptr<SpeechAnalyzerRunner> SpeechAnalyzerRunner::make(std::shared_ptr<Transcriber> transcriber,
                                                                 std::shared_ptr<Scheduler> scheduler) {
    return std::shared_ptr<SpeechAnalyzerRunner>(
        new SpeechAnalyzerRunner(std::move(transcriber), std::move(scheduler)));
}

// queue_ is built from the member scheduler_, which is declared before it and so already set.
SpeechAnalyzerRunner::SpeechAnalyzerRunner(std::shared_ptr<Transcriber> transcriber,
                                           std::shared_ptr<Scheduler> scheduler)
    : transcriber_(std::move(transcriber)), scheduler_(std::move(scheduler)), queue_(SerialQueue::make(scheduler_)) {}

// Defined here, where AudioConverter is complete; the header only declares it, and its unique_ptr
// needs the full type to delete it.
SpeechAnalyzerRunner::~SpeechAnalyzerRunner() = default;

// ---------------------------------------------------------------------------
// Operations awaited from the main thread

Task<bool> SpeechAnalyzerRunner::prepare(const std::string& locale) {
    // This job holds the runner strongly, unlike those of append() and finish(), so the runner
    // outlives the awaited answer.
    auto self = shared_from_this();
    auto work = [self, locale] { return self->prepareOnQueue(locale); };
    co_return co_await onQueue(*queue_, work);
}

Task<bool> SpeechAnalyzerRunner::start() {
    auto self = shared_from_this();
    auto work = [self] { return self->startOnQueue(); };
    co_return co_await onQueue(*queue_, work);
}

bool SpeechAnalyzerRunner::prepareOnQueue(const std::string& locale) {
    try {
        // Kept as spelled for startOnQueue(); the normalized form serves only the comparison.
        locale_ = locale;
        const std::string wanted = SpeechAnalyzerRunner_cpp::normalizedLocale(locale);
        const auto installed = transcriber_->installedLocales();
        const bool present = std::any_of(installed.begin(), installed.end(), [&](const std::string& l) {
            return SpeechAnalyzerRunner_cpp::normalizedLocale(l) == wanted;
        });
        if (!present) {
            // No request means nothing has to be installed.
            if (auto request = transcriber_->installationRequest(locale)) request->downloadAndInstall();
        }
        auto format = transcriber_->bestAudioFormat(locale);
        // Written as !(rate > 0) so that NaN is refused along with zero and negative rates.
        // Without a stored format startOnQueue() refuses to start.
        if (!format || !(format->sampleRate > 0) || format->channels < 1) return false;
        analyzerFormat_ = *format;
        return true;
    } catch (...) {
        return false;
    }
}

bool SpeechAnalyzerRunner::startOnQueue() {
    // A cancel() may have come while this job waited. One that comes later queues its own job
    // behind this one, which drops the session made here.
    if (!analyzerFormat_ || cancelled_) return false;
    try {
        session_ = transcriber_->startSession(locale_);
    } catch (...) {
        return false;
    }
    if (!session_) return false;
    acceptingInput_ = true;
    return true;
}

// ---------------------------------------------------------------------------
// Audio in

void SpeechAnalyzerRunner::append(AudioBuffer buffer) {
    if (cancelled_) return;
    std::weak_ptr<SpeechAnalyzerRunner> weak = weak_from_this();
    queue_->enqueue([weak, buffer = std::move(buffer)] {
        if (auto self = weak.lock()) self->convertAndEnqueue(buffer);
    });
}

void SpeechAnalyzerRunner::convertAndEnqueue(const AudioBuffer& buffer) {
    // Checked again although append() looked at cancelled_: the state may have changed while the
    // buffer waited, and the other fields may be read only on the queue.
    if (cancelled_ || !analyzerFormat_ || !acceptingInput_ || !session_) return;
    // Capturing a bare this is enough, since the job that called this method holds the runner
    // until it returns.
    const TranscriberSession::Emit out = [this](const TranscriptionResult& result) { record(result); };
    try {
        if (buffer.format == *analyzerFormat_) {
            session_->feed(buffer, out);
            return;
        }
        // One converter, made from the first buffer that needs one, serves
        // the rest of the dictation.
        if (!converter_) converter_ = AudioConverter::make(buffer.format, *analyzerFormat_);
        if (!converter_) return;
        AudioBuffer converted;
        // A conversion may succeed and still give no frames; nothing is fed then.
        if (!converter_->convert(buffer, converted) || converted.frames() == 0) return;
        session_->feed(converted, out);
    } catch (...) {
        // The analysis failed: the results end in an error.
        endResults(true);
    }
}

// ---------------------------------------------------------------------------
// Ending

void SpeechAnalyzerRunner::finish() {
    std::weak_ptr<SpeechAnalyzerRunner> weak = weak_from_this();
    queue_->enqueue([weak] {
        if (auto self = weak.lock()) self->finishOnQueue();
    });
}

// Runs behind the buffers appended before finish(), so their audio is fed first. Without a session
// no finished update is made.
void SpeechAnalyzerRunner::finishOnQueue() {
    acceptingInput_ = false;
    if (cancelled_ || !session_) return;
    const TranscriberSession::Emit out = [this](const TranscriptionResult& result) { record(result); };
    try {
        session_->finalize(out);
    } catch (...) {
        // Ignored: the dictation has a safety of its own for an analysis that
        // never finishes.
        session_.reset();
        return;
    }
    endResults(false);
}

void SpeechAnalyzerRunner::cancel() {
    // Set before anything is queued, so that buffers already waiting are skipped. If a feed is
    // running now, its results still reach record(), but the closed stream drops them.
    cancelled_ = true;
    endStream();
    // The session goes on the queue, where it may be in use right now.
    std::weak_ptr<SpeechAnalyzerRunner> weak = weak_from_this();
    queue_->enqueue([weak] {
        if (auto self = weak.lock()) {
            self->acceptingInput_ = false;
            self->session_.reset();
        }
    });
}

// The finished update must be yielded before endStream(), which would otherwise drop it. Its text
// includes the newest piece even if that never became final.
void SpeechAnalyzerRunner::endResults(bool failed) {
    acceptingInput_ = false;
    session_.reset();
    yield(Update::finished(composedText(), failed));
    endStream();
}

// ---------------------------------------------------------------------------
// Results

void SpeechAnalyzerRunner::record(const TranscriptionResult& result) {
    // A final result replaces the provisional text. After a final "hello", a partial "wor" reports
    // "hello wor"; a final "world" then settles "hello world" and clears latestText_.
    if (result.isFinal) {
        settledText_ = settledText_.empty() ? result.text : settledText_ + " " + result.text;
        latestText_.clear();
    } else {
        latestText_ = result.text;
    }
    yield(Update::partial(composedText()));
}

std::string SpeechAnalyzerRunner::composedText() const {
    if (latestText_.empty()) return settledText_;
    if (settledText_.empty()) return latestText_;
    return settledText_ + " " + latestText_;
}

void SpeechAnalyzerRunner::yield(Update update) {
    // The lock makes the choice between posting and keeping one step with read(), so no update
    // falls between the two.
    std::lock_guard lock(streamMutex_);
    if (streamEnded_) return;
    if (reader_) {
        deliver(std::move(update));
    } else {
        pending_.push_back(std::move(update));
    }
}

// Under the stream's lock. An update made before a cancel still reaches the
// reader, as long as someone holds the runner.
void SpeechAnalyzerRunner::deliver(Update update) {
    std::weak_ptr<SpeechAnalyzerRunner> weak = weak_from_this();
    // The reader is copied and called later from the scheduler, outside the lock, so it may call
    // back into the runner.
    scheduler_->post([weak, reader = reader_, update = std::move(update)] {
        if (weak.lock()) reader(update);
    });
}

void SpeechAnalyzerRunner::endStream() {
    std::lock_guard lock(streamMutex_);
    streamEnded_ = true;
}

void SpeechAnalyzerRunner::read(Reader reader) {
    // Held while the kept updates are posted, so a new one from the queue cannot overtake them.
    // streamEnded_ is not consulted: what was kept before the end is still delivered.
    std::lock_guard lock(streamMutex_);
    reader_ = std::move(reader);
    for (auto& update : pending_) deliver(std::move(update));
    pending_.clear();
}

}  // namespace corvane::app
