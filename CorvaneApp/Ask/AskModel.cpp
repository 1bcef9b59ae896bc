/*
 * Runs the Ask window's questions, downloads, checks and undo as coroutines that hand blocking
 * calls to workers and, once back, look whether the model still exists before touching it. send()
 * and newConversation() each put a Run in last_ and wait behind the one before it, while running_
 * names the question whose events may edit the turns. The worker side reaches the model through
 * Link: it posts an event or a confirmation request and blocks until that is applied, answered or
 * released. The setters at the end hold the window's fields and signal when a value differs.
 */
#include "AskModel.hpp"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <coroutine>
#include <mutex>

#include "BoundedText.hpp"
#include "Error.hpp"
#include "System/AppWorkspace.hpp"
#include "Text.hpp"

namespace corvane::app {

namespace {
namespace AskModel_cpp {

constexpr const char* unknownFailure = "The question stopped because of an unexpected error.";

// Rethrows the stored exception to get its type back. The pointer must not be null, which holds
// for the callers here: each passes std::current_exception() from inside a catch block.
std::string failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return unknownFailure;
    }
}

// An event as the window shows it: the lines that reach a label (a tool's
// activity line, which carries what the model asked for; a failure's reason;
// an action's line, which names the messages) come bounded. The answer's own
// text streams in pieces and is not cut.
LocalAssistant::Event shownEvent(LocalAssistant::Event event) {
    event.detail = boundedText(std::move(event.detail));
    if (event.reason) event.reason = boundedText(std::move(*event.reason));
    if (event.kind == LocalAssistant::Event::Kind::actionDone) event.text = boundedText(std::move(event.text));
    return event;
}

}  // namespace AskModel_cpp
}  // namespace

// ---------------------------------------------------------------------------
// What workers hold of the model

// Workers never touch the model: they hold this, and whatever they hand over
// runs on the main thread, where the model is looked up. It also keeps the
// confirmation requests that wait on workers, so that the model's end
// declines every one of them.
class AskModel::Link {
public:
    // Takes the constructing thread as the main thread, so the model has to be created there.
    explicit Link(AskModel* model) : model(model), mainThread(QThread::currentThread()) {}

    bool onMainThread() const { return QThread::currentThread() == mainThread; }

    // False (and the reply declined) once the model is gone.
    bool enlist(const std::shared_ptr<ConfirmationReply>& reply);
    void close();

    QPointer<AskModel> model;  // read on the main thread only
    QThread* const mainThread;

private:
    // Guards closed_ and replies_: enlist() runs on workers, close() on the main thread.
    std::mutex mutex_;
    bool closed_ = false;
    // Weak, so the list does not keep a finished request alive; the waiting worker and the posted
    // job hold the strong references.
    std::vector<std::weak_ptr<ConfirmationReply>> replies_;
};

// The person's one answer to one request; the first answer counts.
class AskModel::ConfirmationReply {
public:
    // Later answers are dropped without a sign. The destructor relies on this: close() declines
    // the enlisted reply and the model then declines the same one again.
    void answer(bool confirmed) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = confirmed;
        }
        answered_.notify_all();
    }
    // Blocks without a time limit, so each path that takes a reply must answer it or its worker
    // stays stuck. An answer given before the wait begins is not missed, because the predicate is
    // tested first.
    bool wait() {
        std::unique_lock lock(mutex_);
        answered_.wait(lock, [this] { return value_.has_value(); });
        return *value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<bool> value_;
};

// Called on the worker before the request is posted, so that from then on close() can reach it.
bool AskModel::Link::enlist(const std::shared_ptr<ConfirmationReply>& reply) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            // Requests already dealt with are swept out on each addition, which keeps the list
            // from growing over a long conversation.
            std::erase_if(replies_, [](const auto& weak) { return weak.expired(); });
            replies_.push_back(reply);
            return true;
        }
    }
    reply->answer(false);
    return false;
}

// Raising closed_ and taking the list under one lock leaves no gap: a request enlisting at the
// same moment is either in the taken list and declined below, or sees closed_ and is declined by
// enlist().
void AskModel::Link::close() {
    std::vector<std::weak_ptr<ConfirmationReply>> replies;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        replies.swap(replies_);
    }
    for (auto& weak : replies)
        if (auto reply = weak.lock()) reply->answer(false);
}

// One question on its way through the assistant.
struct AskModel::Run {
    uint64_t id = 0;
    std::string question;
    // Set at the first tool event, so that onFirstTool is called once per question however many
    // tools it uses.
    bool announced = false;  // main thread
    std::shared_ptr<CancelToken> token = std::make_shared<CancelToken>();

    // Events handed to the main thread: the worker waits for each until the
    // question is stopped.
    std::mutex mutex;
    std::condition_variable applied;
    // Numbers the events from 1, while done holds the highest number applied. The worker that
    // posted event 3 sleeps until done reaches 3 or released is set.
    uint64_t posted = 0;
    uint64_t done = 0;
    bool released = false;

    // Main thread: whether it has left the assistant, and who waits for that.
    bool ended = false;
    // Touched without a lock, as is ended, so both belong to the main thread alone.
    std::vector<std::coroutine_handle<>> waiters;

    // The flag changes under the mutex so that a worker between testing its condition and falling
    // asleep cannot miss the wake-up.
    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        applied.notify_all();
    }

    // Marks the run as out of the assistant; the questions waiting behind it
    // go on from jobs of their own.
    void end(Scheduler& scheduler) {
        // Set before the waiters are woken; a coroutine that arrives later sees it in
        // await_ready() and does not suspend.
        ended = true;
        // The list is emptied first, so no handle can be resumed twice. Posting instead of
        // resuming here keeps the next question's code from running inside this call.
        for (auto handle : std::exchange(waiters, {})) scheduler.post([handle] { handle.resume(); });
    }
};

namespace {
namespace AskModel_cpp {

// co_await: until the run has left the assistant (at once when it has).
class RunEnded {
public:
    RunEnded(std::shared_ptr<void> keep, bool& ended, std::vector<std::coroutine_handle<>>& waiters)
        : keep_(std::move(keep)), ended_(ended), waiters_(waiters) {}
    // Test and registration both happen on the main thread, where end() also runs, so a run cannot
    // end between the two.
    bool await_ready() const noexcept { return ended_; }
    void await_suspend(std::coroutine_handle<> handle) { waiters_.push_back(handle); }
    void await_resume() const noexcept {}

private:
    // Owns the Run that the two references below point into. It is untyped because Run is a
    // private type of AskModel.
    std::shared_ptr<void> keep_;
    bool& ended_;
    std::vector<std::coroutine_handle<>>& waiters_;
};

}  // namespace AskModel_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Construction

AskModel::AskModel(Environment environment, QObject* parent)
    : QObject(parent),
      env_(std::move(environment)),
      link_(std::make_shared<Link>(this)),
      turns_(new AskTurnList(env_.scheduler, env_.clock, this)),
      pickerRows_(new RowList<ModelPickerRow>(this)) {
    // The callback captures the link and not this, because the installer can outlive the model and
    // the destructor leaves the callback in place. After that the lookup gives null and the
    // callback does nothing.
    std::shared_ptr<Link> link = link_;
    // The installer has one callback; this model takes it from earlier ones.
    env_.installer->setOnPhase([link](const Phase& phase) {
        AskModel* model = link->model.data();
        if (!model) return;
        model->setSetupPhase(phase);
        // A server that has just come up changes what the window can do, so readiness and models
        // are probed again.
        if (phase.kind() == Phase::Kind::running) detach(model->check());
    });
    // The installer may have been at work before this model existed, and the callback tells of
    // phases from now on, so the present one is read here.
    setupPhase_ = env_.installer->phase();
}

// The order matters. The window's callbacks go first so that nothing below calls into it, then
// jobs already posted lose their model, then waiting confirmations are declined, and last the
// tokens are cancelled, which frees a worker waiting for its event.
AskModel::~AskModel() {
    onEvent = nullptr;
    onFirstTool = nullptr;
    onConfirmationOpened = nullptr;
    onConfirmationClosed = nullptr;
    onUndone = nullptr;
    // Cleared by hand because QPointer resets itself only in the QObject destructor, which runs
    // after this body.
    link_->model = nullptr;
    link_->close();
    if (confirmationReply_) confirmationReply_->answer(false);
    for (const auto& run : {running_, last_})
        if (run) run->token->cancel();
}

// ---------------------------------------------------------------------------
// Readiness and models

Task<> AskModel::check() {
    // The model can be destroyed during any co_await below. Hence the weak pointer, tested after
    // each one, and the copies of services and scheduler, which do not depend on the model.
    QPointer<AskModel> self(this);
    auto services = env_.services;
    auto scheduler = env_.scheduler;
    // One count at a time, and none after a success. A failed count leaves accountCount_ empty, so
    // the next check tries again.
    if (!accountCount_ && !counting_) {
        counting_ = true;
        detach(countAccounts(self, services, scheduler));
    }
    bool running = false;
    try {
        auto probe = [services] { return services->isServerRunning(); };
        running = co_await inBackground(*scheduler, probe);
    } catch (...) {
        running = false;
    }
    if (!self) co_return;
    if (!running) {
        // A complaint about listing says nothing useful once the server is away; readiness tells
        // that instead. A failed question's line stays.
        if (problemHolds_ == ProblemHolds::whileTheModelsCannotBeListed) setProblem(std::nullopt);
        setReadiness(services->serverInstalled() ? Readiness::notRunning : Readiness::notInstalled);
        co_return;
    }
    std::vector<Ollama::Model> models;
    std::optional<std::string> failure;
    try {
        auto listing = [services] { return services->localModels(); };
        models = co_await inBackground(*scheduler, listing);
    } catch (...) {
        failure = AskModel_cpp::failureText(std::current_exception());
    }
    if (!self) co_return;
    if (failure) {
        setProblem(failure);
        // Has to follow setProblem(), which sets the hold back to untilThePersonActs.
        problemHolds_ = ProblemHolds::whileTheModelsCannotBeListed;
    } else if (problemHolds_ != ProblemHolds::untilThePersonActs) {
        // The models were listed: the server answers.
        setProblem(std::nullopt);
    }
    // After a failed listing this list is empty, so the picker loses its rows as well.
    setModels(std::move(models));
    // The stored preference is read anew at each check, so a model chosen or downloaded since the
    // last one is taken into account.
    setSelected(Ollama::pick(models_, services->loadConfig().assistantModel));
    setReadiness(selected_ ? Readiness::ready : Readiness::noModel);
}

Task<> AskModel::countAccounts(QPointer<AskModel> self, std::shared_ptr<AskServices> services,
                               std::shared_ptr<Scheduler> scheduler) {
    std::optional<int> count;
    try {
        auto counting = [services] { return services->countAccounts(); };
        count = co_await inBackground(*scheduler, counting);
    } catch (...) {
        // The spoken progress line then goes without a count.
    }
    if (!self) co_return;
    // Lowered after a failure too; otherwise no later check could start another count.
    self->counting_ = false;
    if (count) self->setAccountCount(count);
}

Task<> AskModel::download(std::string name) {
    // The name doubles as the lock: it is set before the first co_await and cleared at the very
    // end, so a second download started in between returns here.
    if (pullingName_) co_return;
    QPointer<AskModel> self(this);
    auto services = env_.services;
    auto scheduler = env_.scheduler;
    std::shared_ptr<Link> link = link_;
    setProblem(std::nullopt);
    setPullingName(name);
    // A total of 1 stands in until the first report, so that done over total gives 0 and not a
    // division by zero.
    setPulling(Pulling{0, 1});

    auto progress = [link, scheduler, name](int64_t done, int64_t total) {
        scheduler->post([link, name, done, total] {
            AskModel* model = link->model.data();
            // Reports are posted and can arrive late. One for a download that has ended finds no
            // name or another name in pullingName_ and is dropped.
            if (model && model->pullingName_ == name) model->setPulling(Pulling{done, total});
        });
    };
    std::optional<std::string> failure;
    try {
        auto pull = [services, name, progress] { services->pull(name, progress); };
        co_await inBackground(*scheduler, pull);
    } catch (...) {
        failure = AskModel_cpp::failureText(std::current_exception());
    }
    if (!self) co_return;

    if (failure) {
        // The check comes before the failure's line because it may clear the problem or put its
        // own. Set afterwards, the download's sentence is the one that stays.
        co_await check();
        if (!self) co_return;
        setProblem("Download of " + name + " failed: " + *failure);
    } else {
        try {
            auto listing = [services] { return services->localModels(); };
            auto listed = co_await inBackground(*scheduler, listing);
            if (!self) co_return;
            // Looks for exactly the name asked for. If the server lists the model under another
            // name, nothing is selected or stored here and the check below chooses.
            auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& m) { return m.name == name; });
            if (found != listed.end()) {
                setSelected(*found);
                try {
                    services->updateConfig([&name](Config& c) { c.assistantModel = name; });
                } catch (...) {
                    // The choice holds for this window.
                }
            }
        } catch (...) {
            // The check below decides the state.
        }
        if (!self) co_return;
        co_await check();
        if (!self) co_return;
    }
    // Cleared after the check, so the download still shows as running until the new model's
    // readiness is known.
    setPullingName(std::nullopt);
    setPulling(std::nullopt);
}

void AskModel::startDownload(const QString& name) { detach(download(name.toStdString())); }

bool AskModel::isInstalled(const std::string& name) const {
    return std::any_of(models_.begin(), models_.end(), [&](const auto& m) { return m.name == name; });
}

void AskModel::choose(const std::string& name) {
    auto found = std::find_if(models_.begin(), models_.end(), [&](const auto& m) { return m.name == name; });
    // A name that has gone from the list since the picker was drawn changes nothing, not even the
    // problem line.
    if (found == models_.end()) return;
    setProblem(std::nullopt);
    setSelected(*found);
    try {
        env_.services->updateConfig([&name](Config& c) { c.assistantModel = name; });
    } catch (...) {
        // The choice holds for this window; the stored one stays.
    }
}

// ---------------------------------------------------------------------------
// Questions

void AskModel::send(std::optional<std::string> text) {
    const std::string question = text::trimBlanksAndLineEnds(text ? *text : input_);
    // Tested before anything is touched, so a refused question leaves the field, the turns and the
    // problem line as they were.
    if (question.empty() || busy_ || !selected_) return;
    setInput({});
    setProblem(std::nullopt);
    turns_->append(Turn("user", question));
    // The empty turn that the answer streams into; apply() edits the last turn and only if its
    // role is assistant.
    turns_->append(Turn("assistant", ""));
    turnsEdited();

    auto run = std::make_shared<Run>();
    run->id = ++nextRun_;
    run->question = question;
    // Weak because the run owns its token and the token keeps this callback: a strong pointer
    // would make a cycle and the run would never be freed.
    std::weak_ptr<Run> weak = run;
    run->token->onCancel([weak] {
        if (auto r = weak.lock()) r->release();
    });
    // The run to wait behind may be a finished question, a stopped one still in the assistant, or
    // a reset.
    std::shared_ptr<Run> previous = std::exchange(last_, run);
    running_ = run;
    // After the two appends, since setBusy() marks the last row as the one that streams.
    setBusy(true);
    // Only the first question carries the confirmation callback to the assistant; the flag is
    // raised at once, so later ones do not set it again.
    const bool wire = !confirmationWired_;
    confirmationWired_ = true;
    detach(runQuestion(QPointer<AskModel>(this), env_, run, previous, *selected_, wire, link_));
}

// Called on the main thread, but the function it returns runs on the assistant's worker. It
// therefore captures the link and scheduler and never the model itself.
LocalAssistant::Confirm AskModel::confirmationCallback(std::shared_ptr<Link> link) {
    std::shared_ptr<Scheduler> scheduler = env_.scheduler;
    return [link, scheduler](const ActionConfirmation& asked) -> bool {
        // Nothing could answer while the main thread itself waits.
        if (link->onMainThread()) return false;
        // The sheet lists what senders chose: bounded, cut here on the worker.
        ActionConfirmation confirmation = asked;
        for (auto& target : confirmation.targets) {
            target.from = boundedText(std::move(target.from));
            target.subject = boundedText(std::move(target.subject));
        }
        auto reply = std::make_shared<ConfirmationReply>();
        // Enlisted before the job is posted: if the model ends in between, close() declines the
        // reply and the wait below returns.
        if (!link->enlist(reply)) return false;
        scheduler->post([link, confirmation, reply] {
            if (AskModel* model = link->model.data()) {
                model->askToConfirm(confirmation, reply);
            } else {
                reply->answer(false);
            }
        });
        return reply->wait();
    };
}

// Static, with everything it needs passed by value, because the coroutine can outlive the model.
// It waits its turn, asks on a worker, and then reports a failure and lowers busy if its run is
// still the current one.
Task<> AskModel::runQuestion(QPointer<AskModel> self, Environment env, std::shared_ptr<Run> run,
                             std::shared_ptr<Run> previous, Ollama::Model model, bool wire,
                             std::shared_ptr<Link> link) {
    if (previous) {
        AskModel_cpp::RunEnded behind(previous, previous->ended, previous->waiters);
        co_await behind;
        // Lets go of the finished run now; this frame lives as long as the whole question.
        previous.reset();
    }
    LocalAssistant::Confirm confirm;
    if (wire && self) confirm = self->confirmationCallback(link);
    auto scheduler = env.scheduler;
    auto handler = [run, link, scheduler](const Event& reported) {
        const Event event = AskModel_cpp::shownEvent(reported);
        // An event reported on the main thread is applied in place. Waiting there for a posted job
        // would block the very thread that has to run it.
        if (link->onMainThread()) {
            if (AskModel* m = link->model.data()) m->apply(*run, event);
            return;
        }
        uint64_t seq = 0;
        {
            std::lock_guard lock(run->mutex);
            seq = ++run->posted;
        }
        scheduler->post([run, link, event, seq] {
            if (AskModel* m = link->model.data()) m->apply(*run, event);
            {
                std::lock_guard lock(run->mutex);
                // Advanced even when the model is gone and nothing was applied, or the worker
                // would go on waiting. The maximum keeps the number from going back.
                run->done = std::max(run->done, seq);
            }
            run->applied.notify_all();
        });
        std::unique_lock lock(run->mutex);
        run->applied.wait(lock, [&] { return run->done >= seq || run->released; });
    };

    std::optional<std::string> failure;
    try {
        auto assistant = env.assistant;
        auto work = [assistant, confirm, wire, run, model, handler] {
            // Done even for a question stopped while it queued, because confirmationWired_ is
            // already set and no later question would bring the callback.
            if (wire) assistant->setConfirmation(confirm);
            if (!run->token->isCancelled()) assistant->ask(run->question, model, handler, run->token.get());
        };
        co_await inBackground(*scheduler, work);
    } catch (...) {
        // An exception after a stop is taken as the result of stopping and is not shown.
        if (!run->token->isCancelled()) failure = AskModel_cpp::failureText(std::current_exception());
    }
    // Before the test for the model: runs queued behind this one must go on even when the window
    // has closed.
    run->end(*scheduler);
    if (!self) co_return;

    if (failure && self->running_ == run) {
        self->setProblem(failure);
        // Remembers which line was put. If the failure was put number 5 and the person clears it
        // during the probe, the count is 6 and the hold below is left alone.
        const uint64_t put = self->problemsPut_;
        if (self->readiness_ == Readiness::ready) {
            auto services = env.services;
            auto probe = [services] { return services->isServerRunning(); };
            bool answering = true;
            try {
                answering = co_await inBackground(*scheduler, probe);
            } catch (...) {
                answering = false;
            }
            if (!self) co_return;
            // The failure came with the server going away: its line goes
            // when the server answers again.
            if (!answering && self->problemsPut_ == put) self->problemHolds_ = ProblemHolds::whileTheServerIsAway;
            // Readiness is tested again because a check may have changed it while the probe was
            // out.
            if (!answering && self->readiness_ == Readiness::ready) self->setReadiness(Readiness::notRunning);
        }
    }
    // Compared anew after the probe: the person may have stopped this question and sent another,
    // whose busy state must stand.
    if (self->running_ == run) self->setBusy(false);
}

// Runs on the main thread for each event. The callbacks come first and see events of replaced
// questions too; the tests after them decide whether the turns change.
void AskModel::apply(Run& run, const Event& event) {
    if (onEvent) onEvent(event);
    if (event.kind == Event::Kind::tool && !run.announced) {
        run.announced = true;
        if (onFirstTool) onFirstTool(run.question);
    }
    // A stopped question that a newer one replaced changes no turn.
    if (running_.get() != &run) return;
    const auto& all = turns();
    // After newConversation() the stopped question is still running_, but the list is empty, so
    // its late events end here.
    if (all.empty() || all.back().role() != "assistant") return;
    const size_t last = all.size() - 1;
    bool edited = true;
    switch (event.kind) {
        case Event::Kind::text:
            edited = !event.text.empty();
            turns_->appendToLastText(event.text);
            break;
        case Event::Kind::tool:
            turns_->appendLastActivity(event.detail);
            break;
        case Event::Kind::toolResult:
            // A tool that succeeded leaves no line of its own; a failed one adds its reason, if it
            // gave one.
            edited = !event.ok && event.reason;
            if (edited) turns_->appendLastActivity(*event.reason);
            break;
        case Event::Kind::retract: {
            const std::string& text = all.back().text;
            // Takes back text already streamed, and only if the turn still ends with it. With "Hi.
            // Wait" and a retracted "Wait", 8 - 4 = 4 characters stay: "Hi. ".
            edited = !event.text.empty() && text::endsWith(text, event.text);
            if (edited) turns_->setLastText(text.substr(0, text.size() - event.text.size()));
            break;
        }
        case Event::Kind::actionDone:
            turns_->setAction(last, event.text, event.undoUntil);
            // Only the newest action can be undone.
            for (size_t i = 0; i < last; ++i) turns_->clearUndoDeadline(i);
            break;
        case Event::Kind::done:
            // An answer that ended with neither text nor activity gets a fixed sentence, so the
            // turn does not stay blank.
            edited = all.back().text.empty() && all.back().activity.empty();
            if (edited) turns_->setLastText(askview::returnedNothing);
            break;
    }
    if (edited) turnsEdited();
}

// Does not wait for the assistant. Cancelling frees a worker waiting for an event, declining frees
// one waiting for the sheet, and busy drops at once so a new question can be sent, which then
// queues behind this run.
void AskModel::stop() {
    if (running_) running_->token->cancel();
    resolveConfirmation(false);
    setBusy(false);
}

// ---------------------------------------------------------------------------
// Confirmation

void AskModel::askToConfirm(const ActionConfirmation& confirmation, std::shared_ptr<ConfirmationReply> reply) {
    // An older request still waiting is declined first; overwriting its reply would leave that
    // worker without an answer. The window also hears the close before the new opening.
    resolveConfirmation(false);
    confirmationReply_ = std::move(reply);
    setPendingConfirmation(confirmation);
    if (onConfirmationOpened) onConfirmationOpened(confirmation);
}

void AskModel::resolveConfirmation(bool confirmed) {
    if (!confirmationReply_) return;
    // Taken out of the field before anything is signalled, so a handler that calls back in finds
    // no confirmation waiting and returns.
    auto reply = std::exchange(confirmationReply_, nullptr);
    setPendingConfirmation(std::nullopt);
    reply->answer(confirmed);
    if (onConfirmationClosed) onConfirmationClosed();
}

// ---------------------------------------------------------------------------
// Undo, dictation, new conversation

void AskModel::undo(const std::string& turnID) {
    // The first click's result stands: a second undo would find nothing left
    // to undo and put its error over the first one's line.
    if (undoing_) return;
    // Stays set until runUndo() is back on the main thread, whether the undo worked or failed.
    undoing_ = true;
    detach(runUndo(QPointer<AskModel>(this), env_.assistant, env_.scheduler, turnID));
}

Task<> AskModel::runUndo(QPointer<AskModel> self, std::shared_ptr<AskAssistant> assistant,
                         std::shared_ptr<Scheduler> scheduler, std::string turnID) {
    std::string line;
    try {
        // The undone line names the messages: bounded, cut here on the worker.
        auto work = [assistant] { return boundedText(assistant->undoLast()); };
        line = co_await inBackground(*scheduler, work);
    } catch (const std::exception& e) {
        // A failed undo gives a line as well, and it takes the same way below: onto the turn, with
        // the undo offer withdrawn, and to onUndone.
        line = boundedText(LocalAssistant::errorText(e));
    } catch (...) {
        line = "The tool failed (unknown).";
    }
    if (!self) co_return;
    self->undoing_ = false;
    // The turn is looked up by id after the wait because the list may have been cleared meanwhile.
    // Then no turn changes, but onUndone is still told.
    if (auto index = self->turns_->indexOf(turnID)) {
        self->turns_->setAction(*index, line, std::nullopt);
        self->turnsEdited();
    }
    if (self->onUndone) self->onUndone(line);
}

void AskModel::insertDictated(const std::string& text) {
    const std::string t = text::trimBlanksAndLineEnds(text);
    if (t.empty()) return;
    // Dictation adds to what is typed, with one space between: "Find mail" and "from today" become
    // "Find mail from today".
    setInput(input_.empty() ? t : input_ + " " + t);
}

void AskModel::newConversation() {
    // First, so that a running question is cancelled and a waiting sheet declined before the turns
    // go.
    stop();
    if (!turns().empty()) {
        turns_->clear();
        turnsEdited();
    }
    setProblem(std::nullopt);
    // The reset joins the line of questions: the next question starts on the
    // new conversation, after the stopped one has left.
    auto run = std::make_shared<Run>();
    run->id = ++nextRun_;
    std::shared_ptr<Run> previous = std::exchange(last_, run);
    detach(runReset(env_.assistant, env_.scheduler, run, previous));
}

// Takes no pointer to the model, since the result touches none of its fields; the reset is carried
// out even if the window closes meanwhile.
Task<> AskModel::runReset(std::shared_ptr<AskAssistant> assistant, std::shared_ptr<Scheduler> scheduler,
                          std::shared_ptr<Run> run, std::shared_ptr<Run> previous) {
    if (previous) {
        AskModel_cpp::RunEnded behind(previous, previous->ended, previous->waiters);
        co_await behind;
        previous.reset();
    }
    try {
        auto work = [assistant] { assistant->reset(); };
        co_await inBackground(*scheduler, work);
    } catch (...) {
        // A reset cannot fail in a way the window could help with.
    }
    // Reached after a failed reset too. Without it, the next question would wait behind this run
    // for ever.
    run->end(*scheduler);
}

// ---------------------------------------------------------------------------
// Preview

void AskModel::showStateForPreview(PreviewState state) {
    setReadiness(state.readiness);
    setModels(std::move(state.models));
    std::optional<Ollama::Model> selected;
    // A name that is not among the models leaves nothing selected.
    if (state.selected)
        for (const auto& m : models_)
            if (m.name == *state.selected) selected = m;
    setSelected(selected);
    turns_->clear();
    for (auto& turn : state.turns) turns_->append(std::move(turn));
    turnsEdited();
    setInput(std::move(state.input));
    // After the turns are in place, because the streaming mark goes on the last of them.
    setBusy(state.busy);
    setPulling(state.pulling);
    setPullingName(state.pullingName);
    setProblem(state.problem);
    // Shows the sheet without a reply behind it, so resolveConfirmation() finds nothing to answer
    // and the sheet stays.
    setPendingConfirmation(state.pendingConfirmation);
    if (state.setupPhase) setSetupPhase(*state.setupPhase);
}

// ---------------------------------------------------------------------------
// Fields

void AskModel::setReadiness(Readiness value) {
    if (readiness_ == value) return;
    readiness_ = value;
    emit readinessChanged();
}

void AskModel::setModels(std::vector<Ollama::Model> value) {
    if (models_ == value) return;
    models_ = std::move(value);
    std::vector<ModelPickerRow> rows;
    for (const auto& row : askview::pickerRows(models_))
        rows.push_back({QString::fromStdString(row.title), QString::fromStdString(row.name)});
    // The rows are replaced before the signals, so a handler that reads pickerIndex finds rows
    // that match it.
    pickerRows_->set(std::move(rows));
    emit modelsChanged();
    emit pickerChanged();
}

void AskModel::setSelected(std::optional<Ollama::Model> value) {
    if (selected_ == value) return;
    selected_ = std::move(value);
    emit selectedChanged();
    emit pickerChanged();
}

void AskModel::setInput(std::string text) {
    if (input_ == text) return;
    input_ = std::move(text);
    emit inputChanged();
}

void AskModel::setBusy(bool value) {
    // Done before the comparison, because the last row can change while busy does not. With four
    // turns and busy true, row 3 is marked; with no turns, none is.
    turns_->setStreamingRow(value && !turns().empty() ? std::optional<size_t>(turns().size() - 1) : std::nullopt);
    if (busy_ == value) return;
    busy_ = value;
    emit busyChanged();
}

void AskModel::setPulling(std::optional<Pulling> value) {
    if (pulling_ == value) return;
    pulling_ = value;
    emit pullingChanged();
}

void AskModel::setPullingName(std::optional<std::string> value) {
    if (pullingName_ == value) return;
    pullingName_ = std::move(value);
    emit pullingChanged();
}

void AskModel::openLink(std::shared_ptr<Workspace> workspace, const std::string& url) {
    // The link may fail to open after the window has closed, so the callback tests the model
    // first.
    QPointer<AskModel> self(this);
    setProblem(std::nullopt);
    openOffMain(std::move(workspace), env_.scheduler, url, [self](const std::string& sentence) {
        if (self) self->reportProblem(sentence);
    });
}

void AskModel::setProblem(std::optional<std::string> value) {
    // A failure's sentence may quote the local model server or a file name.
    if (value) value = boundedText(std::move(*value));
    // Hold and count change before the comparison: the same sentence put again counts as a new
    // line and holds until the person acts, though no signal is sent.
    problemHolds_ = ProblemHolds::untilThePersonActs;
    ++problemsPut_;
    if (problem_ == value) return;
    problem_ = std::move(value);
    emit problemChanged();
}

void AskModel::setPendingConfirmation(std::optional<ActionConfirmation> value) {
    if (pendingConfirmation_ == value) return;
    pendingConfirmation_ = std::move(value);
    emit pendingConfirmationChanged();
}

void AskModel::setAccountCount(std::optional<int> value) {
    if (accountCount_ == value) return;
    accountCount_ = value;
    emit accountCountChanged();
}

void AskModel::setSetupPhase(Phase value) {
    if (setupPhase_ == value) return;
    setupPhase_ = std::move(value);
    emit setupPhaseChanged();
}

void AskModel::turnsEdited() { emit turnsChanged(); }

int AskModel::pickerIndex() const {
    if (!selected_) return -1;
    // Built by the same function as the rows in setModels(), so the index fits the list the picker
    // shows.
    const auto rows = askview::pickerRows(models_);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == selected_->name) return int(i);
    return -1;
}

// Built afresh on each read, from texts that confirmationCallback() has already cut to length.
ConfirmationValues AskModel::confirmationValue() const {
    if (!pendingConfirmation_) return {};
    const ActionConfirmation& c = *pendingConfirmation_;
    QList<ConfirmTargetRow> rows;
    for (const auto& target : c.targets) {
        rows << ConfirmTargetRow{QString::number(target.id), QString::fromStdString(target.from),
                                 QString::fromStdString(target.subject),
                                 QString::fromStdString(askview::targetDate(target.date, env_.locale, env_.timeZone))};
    }
    return {QString::fromStdString(askview::confirmTitle(c)),
            QString::fromStdString(askview::confirmDetail(c)),
            QString::fromStdString(askview::confirmCount(c.targets.size())),
            QString::fromStdString(c.buttonTitle()),
            askview::confirmScrolls(c.targets.size()),
            rows};
}

}  // namespace corvane::app
