/*
 * Carries a dictation from the permission questions through listening to the delivery of its
 * cleaned text. The analyzer runner is tried first; with no transcriber, or when the runner cannot
 * be prepared or started, listenLegacy() tries a recognizer instead. Both ways share
 * startAudioTap(), the silence watchdog and finish(). Each dictation takes a new number from
 * generation_, and its callbacks and coroutines carry that number, so late ones see a mismatch and
 * leave the current dictation alone. Audio and recognizer callbacks post to the main thread before
 * they touch the object's fields.
 */
#include "SpeechInput.hpp"

#include <cmath>
#include <mutex>

#include "Speech/PocketSphinxTranscriber.hpp"
#include "Speech/QtAudio.hpp"
#include "Speech/SpeechAnalyzerRunner.hpp"

namespace corvane::app {

namespace {
namespace SpeechInput_cpp {

// co_await of an answer that comes through a callback, on any thread: the
// waiting coroutine resumes on the main thread, once, whatever the callback
// does after the first call.
template <typename T>
class ReplyAwaiter {
public:
    using Ask = std::function<void(std::function<void(T)>)>;
    ReplyAwaiter(Scheduler& scheduler, Ask ask) : scheduler_(scheduler), ask_(std::move(ask)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // Shared with the callback, so that a repeated call after the awaiter is gone still finds
        // the mutex and the answered flag, and returns before it uses the scheduler or the handle.
        auto state = state_;
        Scheduler* scheduler = &scheduler_;
        ask_([state, scheduler, handle](T value) {
            {
                std::lock_guard lock(state->mutex);
                if (state->answered) return;
                state->answered = true;
                state->value = std::move(value);
            }
            // Posted rather than resumed here, because the callback may run on another thread or
            // even before ask_ has returned.
            scheduler->post([handle] { handle.resume(); });
        });
    }
    // No lock is needed: the value was written before the resume was posted, and answered keeps
    // later calls from writing it again.
    T await_resume() { return std::move(state_->value); }

private:
    struct State {
        std::mutex mutex;
        bool answered = false;
        T value{};
    };
    Scheduler& scheduler_;
    Ask ask_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace SpeechInput_cpp
}  // namespace

SpeechInput::Environment SpeechInput::Environment::live(std::shared_ptr<Scheduler> scheduler) {
    Environment env;
    env.scheduler = std::move(scheduler);
    env.permissions = std::make_shared<OpenSpeechPermissions>();
    env.makeMicrophone = [] { return app::makeMicrophone(); };
    env.transcriber = PocketSphinxTranscriber::shared();
    // Gives a null recognizer every time, so in this environment listenLegacy() ends in the
    // unavailable state.
    env.makeRecognizer = [](const std::string&) { return std::shared_ptr<Recognizer>(); };
    env.locale = personLocale();
    env.desktop = platform::desktop();
    return env;
}

std::string_view SpeechInput::settingsURL(Blocked which) {
    switch (which) {
        case Blocked::microphone:
            return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Microphone";
        case Blocked::speech:
            return "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_SpeechRecognition";
    }
    return {};
}

SpeechInput::SpeechInput(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {
    lastHeardAt_ = env_.scheduler->uptime();
}

SpeechInput::~SpeechInput() {
    // Whatever is still on its way finds another generation, or no object.
    ++generation_;
    // Not teardown(), whose setLevel() could emit levelChanged from a destructor.
    releaseAll();
}

// ---------------------------------------------------------------------------
// Starting

void SpeechInput::start(std::chrono::nanoseconds silenceTimeout, Deliver deliver) {
    // A start during a dictation changes nothing, not even the receiver or the timeout.
    if (state_.kind == State::Kind::listening || state_.kind == State::Kind::starting) return;
    deliver_ = std::move(deliver);
    silenceTimeout_ = silenceTimeout;
    setHeard({});
    setState(State::starting());
    const uint64_t generation = ++generation_;
    // The coroutine runs on its own and holds the object only through a QPointer, so the object
    // may be destroyed while it waits.
    detach(beginAfterPermission(QPointer<SpeechInput>(this), generation));
}

// To be asked after each co_await before self is used: meanwhile the object may have been
// destroyed, or the dictation stopped or replaced by another. The null test comes first because
// the others read through the pointer.
bool SpeechInput::current(const QPointer<SpeechInput>& self, uint64_t generation) {
    return self && self->generation_ == generation && self->state_.kind == State::Kind::starting;
}

// Takes its shared pointers by value and uses no member, so the wait does not depend on the
// SpeechInput still being there.
Task<bool> SpeechInput::askPermission(std::shared_ptr<Scheduler> scheduler,
                                      std::shared_ptr<SpeechPermissions> permissions, Blocked which) {
    SpeechInput_cpp::ReplyAwaiter<bool> answer(*scheduler, [permissions, which](std::function<void(bool)> reply) {
        permissions->request(which, std::move(reply));
    });
    co_return co_await answer;
}

Task<> SpeechInput::beginAfterPermission(QPointer<SpeechInput> self, uint64_t generation) {
    static constexpr Blocked order[] = {Blocked::microphone, Blocked::speech};
    // Copied out of env_ before the first wait, since self may be null afterwards.
    auto scheduler = self->env_.scheduler;
    auto permissions = self->env_.permissions;
    permissions->activateApp();
    for (Blocked which : order) {
        const auto status = permissions->status(which);
        bool granted = status == SpeechPermissions::Status::authorized;
        // Only an undecided permission is asked for. One already refused goes straight to the
        // blocked state, and the first that is not granted ends the attempt, so speech is not
        // asked about when the microphone is refused.
        if (status == SpeechPermissions::Status::notDetermined) {
            granted = co_await askPermission(scheduler, permissions, which);
            if (!current(self, generation)) co_return;
        }
        if (!granted) {
            self->setState(State::makeBlocked(which));
            co_return;
        }
    }
    co_await listen(self, generation);
}

Task<> SpeechInput::listen(QPointer<SpeechInput> self, uint64_t generation) {
    auto transcriber = self->env_.transcriber;
    if (!transcriber) {
        self->listenLegacy(generation);
        co_return;
    }
    // prepare() takes its locale by reference. This copy lives in the coroutine's frame and
    // outlasts the wait, which env_ might not.
    const std::string locale = self->env_.locale;
    auto runner = SpeechAnalyzerRunner::make(transcriber, self->env_.scheduler);
    const bool prepared = co_await runner->prepare(locale);
    if (!current(self, generation)) {
        runner->cancel();
        co_return;
    }
    if (!prepared) {
        runner->cancel();
        self->listenLegacy(generation);
        co_return;
    }

    // Weak, so the microphone's callback does not keep the runner and its session alive.
    std::weak_ptr<SpeechAnalyzerRunner> weakRunner = runner;
    AudioInput::Sink sink = [weakRunner](const AudioBuffer& buffer) {
        if (auto r = weakRunner.lock()) r->append(buffer);
    };
    // A microphone that is missing or does not start ends the attempt with
    // its own text: the older recognizer would need the same microphone.
    if (!self->startAudioTap(sink, generation)) {
        // startAudioTap() has already set the state and released the rest; the runner is not in
        // analyzerRunner_ yet, so it has to be cancelled here.
        runner->cancel();
        co_return;
    }

    // The microphone is already open. Buffers whose jobs run ahead of the start job find no
    // session and are dropped by the runner.
    const bool started = co_await runner->start();
    if (!current(self, generation)) {
        // Whoever ended the dictation released the microphone through releaseAll(), but could not
        // reach this local runner.
        runner->cancel();
        co_return;
    }
    if (!started) {
        runner->cancel();
        // listenLegacy() opens a microphone of its own through startAudioTap(), so this one is
        // stopped first. The state is still starting and the generation is unchanged.
        self->stopMicrophone();
        self->listenLegacy(generation);
        co_return;
    }

    // The runner and the listening state must both be in place before read() below:
    // analyzerUpdate() drops updates that come without them. Updates made earlier wait in the
    // runner until the reader is set.
    self->analyzerRunner_ = runner;
    self->setEngineInUse(DictationEngine::speechAnalyzer);
    self->lastHeardAt_ = self->env_.scheduler->uptime();
    self->setState(State::listening());
    self->startSilenceWatchdog();
    QPointer<SpeechInput> model = self;
    runner->read([model, generation](const SpeechAnalyzerRunner::Update& update) {
        if (!model) return;
        model->analyzerUpdate(generation, update.kind == SpeechAnalyzerRunner::Update::Kind::finished, update.text,
                              update.failed);
    });
}

// Expects the starting state and a closed microphone. Each refusal sets an unavailable state with
// its own text, before any microphone is opened.
void SpeechInput::listenLegacy(uint64_t generation) {
    auto recognizer = env_.makeRecognizer ? env_.makeRecognizer(env_.locale) : nullptr;
    if (!recognizer) {
        setState(State::unavailable(
            std::string(env_.desktop == platform::Desktop::mac ? noRecognizerText : noRecognizerHereText)));
        return;
    }
    if (!recognizer->supportsOnDeviceRecognition()) {
        setState(State::unavailable(std::string(notOnDeviceText)));
        return;
    }
    if (!recognizer->isAvailable()) {
        setState(State::unavailable(std::string(busyText)));
        return;
    }
    request_ = recognizer->makeRequest();
    // The sink holds the request itself instead of reading request_, which releaseAll() may clear
    // on the main thread while a buffer is being handed over.
    auto request = request_;
    AudioInput::Sink sink = [request](const AudioBuffer& buffer) { request->append(buffer); };
    // On failure the teardown in startAudioTap() has also cleared request_.
    if (!startAudioTap(sink, generation)) return;

    lastHeardAt_ = env_.scheduler->uptime();
    setEngineInUse(DictationEngine::sfSpeechRecognizer);
    setState(State::listening());
    startSilenceWatchdog();
    QPointer<SpeechInput> model(this);
    auto scheduler = env_.scheduler;
    // Started last, because recognizerReport() takes text only while listening. The report is
    // copied into the posted job, since it is read after this callback has returned.
    task_ = recognizer->startTask(request_, [model, scheduler, generation](const Recognizer::Report& report) {
        scheduler->post([model, generation, report] {
            if (model) model->recognizerReport(generation, report);
        });
    });
}

// On false the unavailable state is set and everything the object holds is released, so a caller
// has only its own locals to clean up.
bool SpeechInput::startAudioTap(AudioInput::Sink sink, uint64_t generation) {
    microphone_ = env_.makeMicrophone ? env_.makeMicrophone() : nullptr;
    const AudioFormat format = microphone_ ? microphone_->format() : AudioFormat{};
    // A null test alone would not do: a machine without an input device can give a microphone
    // whose format has no rate.
    if (!(format.sampleRate > 0) || format.channels < 1) {
        setState(State::unavailable(
            std::string(env_.desktop == platform::Desktop::mac ? noMicrophoneText : noMicrophoneHereText)));
        teardown();
        return false;
    }
    auto scheduler = env_.scheduler;
    QPointer<SpeechInput> model(this);
    // Runs on whatever thread the microphone calls it from. The loudness is worked out there, so
    // only one number, not the samples, goes to the main thread.
    AudioInput::Sink tap = [sink, scheduler, model, generation](const AudioBuffer& buffer) {
        sink(buffer);
        const double value = loudness(buffer);
        scheduler->post([model, generation, value] {
            // A reading of a dictation that has ended is dropped.
            if (model && model->generation_ == generation) model->absorb(value);
        });
    };
    try {
        microphone_->start(tap);
    } catch (const std::exception& e) {
        setState(State::unavailable(std::string(microphoneFailedPrefix) + describe(e)));
        teardown();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Listening

void SpeechInput::analyzerUpdate(uint64_t generation, bool finished, const std::string& text, bool failed) {
    if (generation != generation_ || state_.kind != State::Kind::listening || !analyzerRunner_) return;
    // The text is the whole running text, not an addition, so it replaces heard_. It must be set
    // before finish(), which delivers what heard_ holds.
    setHeard(text);
    if (finished) {
        finish(failed);
        return;
    }
    // Each partial update counts as a sign of speech and puts off the silence watchdog.
    lastHeardAt_ = env_.scheduler->uptime();
}

void SpeechInput::recognizerReport(uint64_t generation, const Recognizer::Report& report) {
    // A late report of an earlier dictation must not touch this one.
    if (generation != generation_) return;
    if (report.text && state_.kind == State::Kind::listening) {
        setHeard(*report.text);
        lastHeardAt_ = env_.scheduler->uptime();
    }
    // Comes after the text is taken, so the words of a final report are delivered too. A report
    // with an error ends the dictation without delivery.
    if (report.isFinal || report.error) finish(report.error);
}

// Each schedule is good for one tick, and watchdogTick() arms the next. The earlier one is
// cancelled so that two chains never run side by side.
void SpeechInput::startSilenceWatchdog() {
    if (silenceWatchdog_) silenceWatchdog_->cancel();
    QPointer<SpeechInput> model(this);
    const uint64_t generation = generation_;
    silenceWatchdog_ = env_.scheduler->schedule(watchdogInterval, [model, generation] {
        if (model) model->watchdogTick(generation);
    });
}

void SpeechInput::watchdogTick(uint64_t generation) {
    // This timer has fired, so its handle is dropped before stop() or a new round.
    silenceWatchdog_.reset();
    if (generation != generation_ || state_.kind != State::Kind::listening) return;
    // A dictation that has heard nothing is never ended by silence.
    if (env_.scheduler->uptime() - lastHeardAt_ > silenceTimeout_ && !heard_.empty()) {
        // stop() and not finish(), so that the analyzer can still transcribe the audio it holds.
        // As silence is looked at only once per watchdogInterval, the end may come up to about one
        // interval after the timeout.
        stop();
        return;
    }
    startSilenceWatchdog();
}

// Maps the root mean square of the first channel to 0...1 on a decibel scale: -50 dB and below
// give 0, -10 dB and above give 1. An RMS of 0.1 is -20 dB, so (-20 + 50) / 40 = 0.75.
double SpeechInput::loudness(const AudioBuffer& buffer) {
    const size_t frames = buffer.frames();
    if (frames == 0) return 0;
    const size_t channels = size_t(buffer.format.channels);
    float sum = 0;
    for (size_t f = 0; f < frames; ++f) {
        // Samples are interleaved, so stepping by the channel count stays on the first channel.
        const float s = buffer.samples[f * channels];
        sum += s * s;
    }
    const float meanSquare = sum / float(frames);
    // The logarithm of zero would be minus infinity; NaN from bad samples ends here as well.
    if (!(meanSquare > 0)) return 0;
    const double level = (20 * std::log10(std::sqrt(double(meanSquare))) + 50) / 40;
    return std::clamp(level, 0.0, 1.0);
}

// From a level of 0.5, readings of 0 give 0.41 and then 0.3362, while a reading of 0.9 is taken
// over at once.
void SpeechInput::absorb(double value) {
    // Rises at once, falls smoothly.
    setLevel(value > level_ ? value : 0.18 * value + 0.82 * level_);
}

// ---------------------------------------------------------------------------
// Stopping

void SpeechInput::stop() {
    // Also ends an attempt that is still starting: there is no runner in analyzerRunner_ yet, so
    // it goes to finish() below, and with nothing heard nothing is delivered.
    if (state_.kind != State::Kind::listening && state_.kind != State::Kind::starting) return;
    if (analyzerRunner_) {
        // The state stays listening during the wait, so this flag is what keeps a second stop()
        // from finishing the runner again.
        if (analyzerStopping_) return;
        analyzerStopping_ = true;
        if (silenceWatchdog_) silenceWatchdog_->cancel();
        silenceWatchdog_.reset();
        // The microphone is let go at once; the state stays listening until
        // the analyzer has transcribed what it has.
        stopMicrophone();
        analyzerRunner_->finish();
        QPointer<SpeechInput> model(this);
        const uint64_t generation = generation_;
        // When the analyzer fails to finalize, no finished update comes. This timer then ends the
        // dictation with the text heard so far.
        stopSafety_ = env_.scheduler->schedule(stopSafety, [model, generation] {
            if (model && model->generation_ == generation && model->state_.kind == State::Kind::listening) {
                model->finish(false);
            }
        });
        return;
    }
    // The recognizer's way does not wait for a final report: the text heard so far is delivered,
    // and later reports meet a new generation.
    if (request_) request_->endAudio();
    finish(false);
}

// The state check lets a dictation end only once, though a finished update, the safety timer and a
// recognizer's report may all lead here.
void SpeechInput::finish(bool failed) {
    if (state_.kind != State::Kind::listening && state_.kind != State::Kind::starting) return;
    // Copied because heard_ is cleared below, before the delivery.
    const std::string kept = heard_;
    teardown();
    ++generation_;
    // Idle must be set before deliver is called, as start() ignores a call made while listening.
    setState(State::idle());
    setHeard({});
    // A failed dictation ends without delivery, even if some text was heard.
    if (failed) return;
    const std::string text = Dictation::cleaned(kept);
    if (text.empty() || !deliver_) return;
    // The receiver may start the next dictation at once, which replaces it.
    const Deliver deliver = deliver_;
    deliver(text);
}

void SpeechInput::teardown() {
    setLevel(0);
    releaseAll();
}

// Skips what is not there and emits none of this object's signals, so it suits the destructor and
// may be called twice. It leaves state_, heard_ and generation_ to the caller.
void SpeechInput::releaseAll() {
    if (silenceWatchdog_) silenceWatchdog_->cancel();
    silenceWatchdog_.reset();
    if (stopSafety_) stopSafety_->cancel();
    stopSafety_.reset();
    if (task_) task_->cancel();
    task_.reset();
    stopMicrophone();
    request_.reset();
    if (analyzerRunner_) analyzerRunner_->cancel();
    analyzerRunner_.reset();
    analyzerStopping_ = false;
}

void SpeechInput::stopMicrophone() {
    if (microphone_) microphone_->stop();
    microphone_.reset();
}

void SpeechInput::resetPermission(Blocked which) {
    // A dictation under way ends first, undelivered: its microphone must not
    // stay open behind an idle state.
    if (state_.kind == State::Kind::listening || state_.kind == State::Kind::starting) {
        teardown();
        // Callbacks of the dictation just ended now miss, although the state still reads as before
        // until it is set below.
        ++generation_;
        setHeard({});
    }
    try {
        env_.permissions->reset(which);
    } catch (const std::exception& e) {
        setState(State::unavailable(std::string(resetFailedPrefix) + describe(e)));
        return;
    }
    // This also clears a blocked state. The next start() reads the permission's status afresh.
    setState(State::idle());
}

// ---------------------------------------------------------------------------
// Fields

void SpeechInput::setState(State state) {
    if (state_ == state) return;
    // The field changes before the signal, so a handler that reads it gets the new value; the
    // other setters keep the same order.
    state_ = std::move(state);
    emit stateChanged();
}

void SpeechInput::setHeard(std::string text) {
    if (heard_ == text) return;
    heard_ = std::move(text);
    emit heardChanged();
}

void SpeechInput::setLevel(double level) {
    // Without this test, repeated readings of silence at level 0 would each emit a signal.
    if (level_ == level) return;
    level_ = level;
    emit levelChanged();
}

// finish() and releaseAll() leave engineInUse_ set, so the small print goes on describing the last
// engine used after a dictation ends.
void SpeechInput::setEngineInUse(DictationEngine engine) {
    if (engineInUse_ && *engineInUse_ == engine) return;
    engineInUse_ = engine;
    emit engineInUseChanged();
}

QString SpeechInput::stateName() const {
    switch (state_.kind) {
        case State::Kind::blocked:
            return QStringLiteral("blocked");
        case State::Kind::unavailable:
            return QStringLiteral("unavailable");
        case State::Kind::idle:
            return QStringLiteral("idle");
        case State::Kind::starting:
            return QStringLiteral("starting");
        case State::Kind::listening:
            return QStringLiteral("listening");
    }
    return {};
}

// Its meaning depends on the state: the message when unavailable, which permission is lacking when
// blocked, and otherwise empty.
QString SpeechInput::stateDetail() const {
    if (state_.kind == State::Kind::unavailable) return QString::fromStdString(state_.text);
    if (state_.kind == State::Kind::blocked) {
        return state_.blocked == Blocked::microphone ? QStringLiteral("microphone") : QStringLiteral("speech");
    }
    return {};
}

QString SpeechInput::engineSmallPrint() const {
    if (!engineInUse_) return {};
    const auto text = engineInUse_->smallPrint();
    // Given the length explicitly, so the text needs no terminating zero.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace corvane::app
