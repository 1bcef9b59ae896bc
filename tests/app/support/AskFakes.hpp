#pragma once
// Stand-ins for what the Ask window's models reach: a scripted assistant, the
// local model server and settings as plain values, an installer whose phases
// the test reports, a synthesizer that speaks until the test ends an
// utterance, and a scheduler whose background steps run on real threads (for
// the questions whose worker waits for the person) while the main thread's
// jobs and the timers run when the test says.
//
//   AskHarness h;                                   // server up, one tool model
//   h.assistant->script([](AskCall& call) {         // the next question
//       call.report(LocalAssistant::Event::textPiece("Two new messages."));
//       call.report(LocalAssistant::Event::done());
//   });
//   auto model = h.makeModel();
//   h.ready(*model);                                // check() until ready
//   model->send("What is new?");
//   h.scheduler->runUntilIdle();

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Ask/AskModel.hpp"
#include "Ask/AskTalkController.hpp"
#include "ManualScheduler.hpp"
#include "Speech/SpeechOutput.hpp"
#include "SpeechFakes.hpp"
#include "TestSupport.hpp"

namespace corvane::app::test {

// One question as the scripted assistant receives it.
struct AskCall {
    std::string question;
    Ollama::Model model;
    std::function<void(const LocalAssistant::Event&)> report;
    LocalAssistant::Confirm confirm;  // declines until the model wired its own
    CancelToken* cancel = nullptr;
};

class ScriptedAssistant final : public AskAssistant {
public:
    using Answer = std::function<void(AskCall&)>;
    // The result of one undoLast: the line, or the error thrown.
    using UndoResult = std::variant<std::string, std::exception_ptr>;

    // The answers of the next questions, in order; a question past the script
    // answers with done alone.
    void script(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    void scriptUndo(UndoResult result) {
        std::lock_guard lock(mutex_);
        undos_.push_back(std::move(result));
    }

    void ask(const std::string& question, const Ollama::Model& model, const std::function<void(const Event&)>& onEvent,
             CancelToken* cancel) override {
        Answer answer;
        AskCall call{question, model, onEvent, {}, cancel};
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(question);
            ++inside_;
            peakInside_ = std::max(peakInside_, inside_);
            if (!answers_.empty()) {
                answer = std::move(answers_.front());
                answers_.pop_front();
            }
            call.confirm = confirm_ ? confirm_ : [](const ActionConfirmation&) { return false; };
        }
        struct Leave {
            ScriptedAssistant* self;
            ~Leave() {
                std::lock_guard lock(self->mutex_);
                --self->inside_;
            }
        } leave{this};
        if (answer) {
            answer(call);
        } else {
            onEvent(Event::done());
        }
    }
    void reset() override {
        std::lock_guard lock(mutex_);
        ++resets_;
    }
    std::string undoLast() override {
        UndoResult result = std::make_exception_ptr(LocalAssistant::ActionFailure::nothingToUndo());
        {
            std::lock_guard lock(mutex_);
            ++undos;
            if (!undos_.empty()) {
                result = std::move(undos_.front());
                undos_.pop_front();
            }
        }
        if (beforeUndo) beforeUndo();
        if (auto* error = std::get_if<std::exception_ptr>(&result)) std::rethrow_exception(*error);
        return std::get<std::string>(result);
    }
    // The callback the model wired, for a test that asks from threads of its own.
    LocalAssistant::Confirm confirmation() const {
        std::lock_guard lock(mutex_);
        return confirm_;
    }
    void setConfirmation(LocalAssistant::Confirm confirm) override {
        std::lock_guard lock(mutex_);
        confirm_ = std::move(confirm);
        ++wirings_;
    }

    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    int resets() const {
        std::lock_guard lock(mutex_);
        return resets_;
    }
    int wirings() const {
        std::lock_guard lock(mutex_);
        return wirings_;
    }
    // The most questions inside ask at once.
    int peakInside() const {
        std::lock_guard lock(mutex_);
        return peakInside_;
    }
    int inside() const {
        std::lock_guard lock(mutex_);
        return inside_;
    }

    std::atomic<int> undos{0};
    // Runs inside undoLast, on its worker (a test holds an undo there).
    std::function<void()> beforeUndo;

private:
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::deque<UndoResult> undos_;
    LocalAssistant::Confirm confirm_;
    std::vector<std::string> asked_;
    int resets_ = 0;
    int wirings_ = 0;
    int inside_ = 0;
    int peakInside_ = 0;
};

// A gate a worker waits at until the test opens it or the token is cancelled.
using corvane::testing::Latch;

class FakeAskServices final : public AskServices {
public:
    std::atomic<bool> running{true};
    bool installed = false;
    std::vector<Ollama::Model> models{{"qwen3:8b", "8.2B", 5'200'000'000, true, true}};
    std::optional<std::string> modelsError;
    // After a successful pull, this model is listed too.
    std::optional<Ollama::Model> pulledModel;
    std::vector<std::pair<int64_t, int64_t>> pullProgress{{0, 100}, {40, 100}, {100, 100}};
    std::optional<std::string> pullError;
    std::optional<int> accounts = 2;
    Config stored;
    std::optional<std::string> saveError;

    std::atomic<int> probes{0};
    std::atomic<int> listings{0};
    std::atomic<int> pulls{0};
    std::atomic<int> countings{0};
    int saves = 0;

    bool isServerRunning() override {
        ++probes;
        return running;
    }
    std::vector<Ollama::Model> localModels() override {
        ++listings;
        if (modelsError) throw Ollama::Failure::http(500, *modelsError);
        return models;
    }
    void pull(const std::string&, const std::function<void(int64_t, int64_t)>& progress) override {
        ++pulls;
        for (auto [done, total] : pullProgress) progress(done, total);
        if (pullError) throw Ollama::Failure::http(200, *pullError);
        if (pulledModel) models.push_back(*pulledModel);
    }
    bool serverInstalled() override { return installed; }
    int countAccounts() override {
        ++countings;
        if (!accounts) throw MailScriptingError::notAuthorized();
        return *accounts;
    }
    Config loadConfig() override { return stored; }
    void updateConfig(const std::function<void(Config&)>& change) override {
        ++saves;
        if (saveError) throw std::runtime_error(*saveError);
        change(stored);
    }
};

class FakeInstaller final : public ServerInstaller {
public:
    Phase current = Phase::notInstalled();
    std::function<void(const Phase&)> onPhase;
    std::vector<std::function<void()>> waiting;  // setUpAndWait callers not yet told
    int setUps = 0;
    int cancels = 0;

    Phase phase() const override { return current; }
    void setOnPhase(std::function<void(const Phase&)> callback) override { onPhase = std::move(callback); }
    void setUpAndWait(std::function<void()> done) override {
        ++setUps;
        waiting.push_back(std::move(done));
    }
    void cancel() override {
        ++cancels;
        report(Phase::notInstalled());
    }
    // The installer moves to a phase, and says so when it changed.
    void report(Phase phase) {
        if (phase == current) return;
        current = phase;
        if (onPhase) onPhase(current);
    }
    // The set-up task ends.
    void finish() {
        for (auto& done : std::exchange(waiting, {})) done();
    }
};

// A synthesizer that plays nothing: an utterance lasts until the test ends it.
class SilentSynthesizer final : public SpeechSynthesizer {
public:
    bool withVoice = true;
    std::vector<std::string> spoken;  // every text started, in order
    std::optional<UtteranceID> playing;
    int stops = 0;

    std::vector<Voice> availableVoices() override {
        if (!withVoice) return {};
        return {Voice{"en-us", "English", "en_US"}};
    }
    std::optional<std::string> defaultVoice() override {
        return withVoice ? std::optional<std::string>("en-us") : std::nullopt;
    }
    bool useVoice(const std::string&) override { return true; }
    std::optional<UtteranceID> startSpeaking(const std::string& text) override {
        playing = next_++;
        spoken.push_back(text);
        return playing;
    }
    void stopSpeaking() override {
        ++stops;
        playing.reset();
    }
    bool isSpeaking() const override { return playing.has_value(); }
    void setFinishedHandler(Finished handler) override { finished_ = std::move(handler); }
    // The utterance playing now ends.
    void endCurrent() {
        if (!playing) return;
        const auto id = *playing;
        playing.reset();
        if (finished_) finished_(id, true);
    }
    // Every queued part is said to its end.
    void speakAll() {
        for (int i = 0; i < 100 && playing; ++i) endCurrent();
    }

private:
    Finished finished_;
    UtteranceID next_ = 1;
};

// Background steps on threads of their own; the main thread's jobs when the
// test pumps, and the timers when it moves time (main thread only).
class ThreadedScheduler final : public Scheduler {
public:
    ~ThreadedScheduler() override {
        // Workers end on their own once the model that waits for them is
        // gone; what they hand back then still runs, so every task ends.
        for (;;) {
            std::vector<std::thread> workers;
            std::deque<std::function<void()>> jobs;
            {
                std::lock_guard lock(mutex_);
                workers.swap(workers_);
            }
            for (auto& worker : workers) worker.join();
            {
                std::lock_guard lock(mutex_);
                jobs.swap(jobs_);
            }
            if (workers.empty() && jobs.empty()) return;
            for (auto& job : jobs) job();
        }
    }
    void post(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }
    void runInBackground(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        ++running_;
        workers_.emplace_back([this, job = std::move(job)]() mutable {
            job();
            job = nullptr;
            {
                std::lock_guard ended(mutex_);
                --running_;
            }
            changed_.notify_all();
        });
    }
    // A timer fires only when the test moves time past it (advance).
    std::shared_ptr<TimerHandle> schedule(std::chrono::nanoseconds d, std::function<void()> fire) override {
        auto timer = std::make_shared<Timer>();
        timer->fire = std::move(fire);
        std::lock_guard lock(mutex_);
        timers_.emplace(now_ + d, timer);
        return timer;
    }
    std::chrono::nanoseconds uptime() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Moves time forward by d on the main thread, firing each timer due on
    // the way at its own time and running the jobs queued after it.
    void advance(std::chrono::nanoseconds d) {
        std::chrono::nanoseconds end;
        {
            std::lock_guard lock(mutex_);
            end = now_ + d;
        }
        for (;;) {
            std::shared_ptr<Timer> due;
            {
                std::lock_guard lock(mutex_);
                if (timers_.empty() || timers_.begin()->first > end) {
                    now_ = end;
                    break;
                }
                now_ = timers_.begin()->first;
                due = timers_.begin()->second;
                timers_.erase(timers_.begin());
            }
            if (!due->cancelled) due->fire();
            runQueued();
        }
        runQueued();
    }

    // Runs the main thread's jobs until done() holds. done() is looked at
    // after every job and every few milliseconds. When the limit passes
    // first, the test fails naming what it waited for, and the call gives
    // false.
    bool runUntil(std::string_view what, const std::function<bool()>& done,
                  std::chrono::milliseconds limit = corvane::testing::waitLimit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "waited " << limit.count() << " ms for " << what;
                return false;
            }
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !jobs_.empty(); })) continue;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
        return true;
    }
    // Runs the main thread's jobs queued now, and those they queue, without
    // waiting for a background step (one may be held by the test).
    void runQueued() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    // Runs the main thread's jobs until every background step has ended and
    // no job is left: what a step hands back when it ends still runs, so no
    // task is left half done (one holds the scheduler it waits on, and would
    // keep it alive). A step that never ends fails the test after the limit.
    void settle(std::chrono::milliseconds limit = corvane::testing::waitLimit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait_until(lock, end, [&] { return !jobs_.empty() || running_ == 0; });
                if (jobs_.empty()) {
                    if (running_ != 0) {
                        ADD_FAILURE() << "waited " << limit.count() << " ms for the background steps to end";
                        return;
                    }
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

private:
    struct Timer final : TimerHandle {
        std::function<void()> fire;
        bool cancelled = false;
        void cancel() override { cancelled = true; }
    };
    mutable std::mutex mutex_;
    std::multimap<std::chrono::nanoseconds, std::shared_ptr<Timer>> timers_;
    std::chrono::nanoseconds now_{0};
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    int running_ = 0;
};

// A model with stand-ins, on a manual scheduler and clock unless a test picks
// real threads.
struct AskHarness {
    std::shared_ptr<ScriptedAssistant> assistant = std::make_shared<ScriptedAssistant>();
    std::shared_ptr<FakeAskServices> services = std::make_shared<FakeAskServices>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

    ~AskHarness() { scheduler->runUntilIdle(); }

    AskModel::Environment environment(std::shared_ptr<Scheduler> on = nullptr) {
        AskModel::Environment env;
        env.assistant = assistant;
        env.services = services;
        env.installer = installer;
        env.scheduler = on ? on : scheduler;
        env.clock = clock;
        env.locale = "en_US";
        env.timeZone = "UTC";
        return env;
    }
    std::unique_ptr<AskModel> makeModel(std::shared_ptr<Scheduler> on = nullptr) {
        return std::make_unique<AskModel>(environment(std::move(on)));
    }
    // Runs check() on the manual scheduler until it has ended.
    void ready(AskModel& model) {
        auto task = model.check();
        scheduler->runUntilIdle();
    }
};

}  // namespace corvane::app::test
