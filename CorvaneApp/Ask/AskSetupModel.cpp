/*
 * Turns the Ask model's readiness, installer phase and download progress into values that QML can
 * read, and runs the pane's two asynchronous jobs. The source signals all end in one changed
 * signal, which makes QML read the step, bar and text getters again and refills the suggestion
 * list; those getters keep no cache and compute from the current state on each read. The set-up
 * job suspends until the installer has ended and reports through the button, while the polling job
 * lives between shown and hidden, tied to one cancel token. Both jobs test their guarded pointers
 * again before using them after a wait, as the objects may be gone by then.
 */
#include "AskSetupModel.hpp"

#include <coroutine>
#include <mutex>

#include "Kit/QtText.hpp"
#include "OllamaModels.hpp"
#include "Platform/Machine.hpp"

namespace corvane::app {

namespace {
namespace AskSetupModel_cpp {

// The strings are the values the row's state property documents, so a change here must be matched
// in the QML that compares them. The switch has no default, which lets a compiler warn about a new
// enumerator; the last return covers a value outside the enumeration.
const char* stepStateName(askview::StepState state) {
    switch (state) {
        case askview::StepState::done:
            return "done";
        case askview::StepState::active:
            return "active";
        case askview::StepState::pending:
            return "pending";
    }
    return "pending";
}

const char* subStepStateName(askview::SubStepState state) {
    switch (state) {
        case askview::SubStepState::done:
            return "done";
        case askview::SubStepState::inProgress:
            return "inProgress";
        case askview::SubStepState::waiting:
            return "waiting";
    }
    return "waiting";
}

// co_await: until the installer's set-up has ended; resumed from a job of its own.
class SetUpEnded {
public:
    // Holds plain references, so the awaiting coroutine must keep the scheduler alive until it
    // resumes; setUp does so with its own shared pointer.
    SetUpEnded(ServerInstaller& installer, Scheduler& scheduler) : installer_(installer), scheduler_(scheduler) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // A coroutine handle may be resumed only once per suspension. The flag is shared by all
        // copies of the callback, so a repeated call does nothing.
        auto once = std::make_shared<std::once_flag>();
        Scheduler* scheduler = &scheduler_;
        installer_.setUpAndWait([once, scheduler, handle] {
            // Posting, rather than resuming here, lets the installer's callback return before the
            // rest of the coroutine runs.
            std::call_once(*once, [&] { scheduler->post([handle] { handle.resume(); }); });
        });
    }
    void await_resume() const noexcept {}

private:
    ServerInstaller& installer_;
    Scheduler& scheduler_;
};

}  // namespace AskSetupModel_cpp
}  // namespace

AskSetupModel::Environment AskSetupModel::Environment::live(AskModel* model, std::shared_ptr<Workspace> workspace,
                                                            std::shared_ptr<Scheduler> scheduler) {
    Environment env;
    env.model = model;
    env.workspace = std::move(workspace);
    env.scheduler = std::move(scheduler);
    env.memoryBytes = platform::physicalMemoryBytes();
    env.appleSilicon = platform::isAppleSilicon();
    env.serverSetup = platform::serverSetup();
    return env;
}

// env_ is declared before model_, so model_ is initialised from the environment already moved into
// place, not from the emptied parameter.
AskSetupModel::AskSetupModel(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), model_(env_.model) {
    ActionButton::Fields fields;
    fields.title = askview::setupButtonTitle(model_->setupPhase());
    fields.style = ActionButton::Style::Prominent;
    // The button's action captures a guarded pointer instead of this, so an action that runs late
    // finds null rather than a destroyed model.
    QPointer<AskSetupModel> self(this);
    setupButton_ = new ActionButton(
        fields, [self]() { return setUp(self); }, env_.scheduler, this);
    // These signals need nothing but a re-read. The phase has its own slot because the button's
    // title must follow it.
    for (auto signal :
         {&AskModel::readinessChanged, &AskModel::problemChanged, &AskModel::pullingChanged, &AskModel::modelsChanged})
        connect(model_, signal, this, &AskSetupModel::changed);
    connect(model_, &AskModel::setupPhaseChanged, this, &AskSetupModel::phaseChanged);
    // reasonLine depends on the button's state as well as on the phase, so a change of the
    // button's label has to refresh the pane too.
    connect(setupButton_, &ActionButton::labelChanged, this, &AskSetupModel::changed);
    suggestions_ = new RowList<ModelSuggestionRow>(this);
    // Filled once by hand, since changed has not been emitted yet; from then on each changed
    // recomputes the rows.
    suggestions_->set(suggestionRows());
    connect(this, &AskSetupModel::changed, this, [this] { suggestions_->set(suggestionRows()); });
}

// Cancels the token, so a polling loop still asleep ends instead of running on without its model.
AskSetupModel::~AskSetupModel() { hidden(); }

void AskSetupModel::setAssistants(std::set<Assistant> connected, std::set<Assistant> installed) {
    if (connected == connected_ && installed == installed_) return;
    connected_ = std::move(connected);
    installed_ = std::move(installed);
    emit changed();
}

void AskSetupModel::setReduceMotion(bool value) {
    if (reduceMotion_ == value) return;
    reduceMotion_ = value;
    emit changed();
}

// Copies the current fields and replaces just the title, which keeps the prominent style. The
// button is updated before changed goes out, so whoever reads it in response sees the new title.
void AskSetupModel::phaseChanged() {
    ActionButton::Fields fields = setupButton_->fields();
    fields.title = askview::setupButtonTitle(model_->setupPhase());
    setupButton_->setFields(fields);
    emit changed();
}

// ---------------------------------------------------------------------------
// Operations

void AskSetupModel::shown() {
    // A held token means a loop is already running, so a second call while shown starts no second
    // one.
    if (pollToken_ || !env_.polls) return;
    pollToken_ = std::make_shared<CancelToken>();
    detach(pollLoop(QPointer<AskSetupModel>(this), env_.scheduler, pollToken_));
}

// Dropping the token lets shown start afresh at once. The old loop keeps its own cancelled token,
// so it cannot be revived by the new one.
void AskSetupModel::hidden() {
    if (!pollToken_) return;
    pollToken_->cancel();
    pollToken_.reset();
}

// Static, with everything it needs passed by value, so the coroutine never relies on a raw this
// across a wait. It sleeps first: the earliest check comes 3 s after shown, not immediately.
Task<> AskSetupModel::pollLoop(QPointer<AskSetupModel> self, std::shared_ptr<Scheduler> scheduler,
                               std::shared_ptr<CancelToken> token) {
    while (!token->isCancelled()) {
        const bool slept = co_await sleepFor(*scheduler, pollInterval, token);
        if (!slept) co_return;
        // Time has passed during the sleep, so the token and both objects are tested again before
        // the model is touched.
        if (token->isCancelled() || !self || !self->model_) co_return;
        AskModel& model = *self->model_;
        // Never over an answer in progress or a model download.
        if (model.busy() || model.pulling()) continue;
        co_await model.check();
    }
}

// Runs when the set-up button is pressed. A thrown SetupFailure carries the installer's reason to
// the button, "Ready" is the success text, and an empty result means the model has gone and there
// is nothing to report.
Task<std::optional<std::string>> AskSetupModel::setUp(QPointer<AskSetupModel> self) {
    if (!self || !self->model_) co_return std::nullopt;
    QPointer<AskModel> model = self->model_;
    // An own reference, because the awaiter uses the scheduler after this object may have been
    // destroyed.
    auto scheduler = self->env_.scheduler;
    model->clearProblem();
    AskSetupModel_cpp::SetUpEnded ended(model->installer(), *scheduler);
    co_await ended;
    if (!model) co_return std::nullopt;
    // The installer's own phase: the model's copy may lag behind it.
    const auto phase = model->installer().phase();
    if (auto reason = phase.failureReason()) throw SetupFailure(*reason);
    // Refreshes readiness right after a successful set-up, so the steps need not wait for the next
    // poll.
    co_await model->check();
    co_return std::string("Ready");
}

void AskSetupModel::cancelSetup() {
    if (model_) model_->installer().cancel();
}

void AskSetupModel::openDownloadPage() {
    if (model_) model_->openLink(env_.workspace, Ollama::downloadPage());
}

void AskSetupModel::download(const QString& name) {
    if (model_) model_->startDownload(name);
}

void AskSetupModel::openClaude() { openApplication(askview::claudeBundleID); }
void AskSetupModel::openCursor() { openApplication(askview::cursorBundleID); }

void AskSetupModel::openApplication(const char* bundleID) {
    // Not installed: nothing to open, and nothing to say; nor when it does
    // not start, as it can be opened by hand.
    const std::string identifier = bundleID;
    // The job captures only the copied identifier, not this, so it does not depend on the pane's
    // lifetime. Its result is true whether or not an application was found.
    runOffMain(env_.workspace, env_.scheduler, [identifier](Workspace& w) {
        if (auto app = w.applicationForIdentifier(identifier)) w.launchApplication(*app);
        return true;
    });
}

// ---------------------------------------------------------------------------
// What the pane shows

QList<AskSetupStepRow> AskSetupModel::steps() const {
    const int current = askview::currentStep(model_->readiness());
    const std::string summary = askview::machineSummary(env_.memoryBytes, env_.appleSilicon, env_.serverSetup);
    QList<AskSetupStepRow> out;
    // The index counts from 0 and the number shown from 1, so the rows read "1" and "2".
    for (int index = 0; index < 2; ++index) {
        const auto state = askview::stepState(index, current);
        out << AskSetupStepRow{index,
                               QString::number(index + 1),
                               q(askview::stepTitle(index)),
                               q(askview::stepDetail(index, summary, env_.serverSetup)),
                               QString::fromLatin1(AskSetupModel_cpp::stepStateName(state)),
                               q(askview::stepAccessibility(index, state))};
    }
    return out;
}

QString AskSetupModel::intro() const { return q(askview::setupIntro(env_.serverSetup)); }

MachineTextValues AskSetupModel::machineTexts() const {
    const askview::MachineTexts t = askview::machineTexts(env_.serverSetup);
    return {q(t.paneTitle), q(t.pickerHelp), q(t.downloadHelp), q(t.recommendedTitle)};
}

QString AskSetupModel::diskLine() const {
    return q(OllamaInstaller::diskNeeded(env_.memoryBytes, env_.appleSilicon) + ", downloaded once.");
}

QString AskSetupModel::macSummary() const {
    return q(askview::machineSummary(env_.memoryBytes, env_.appleSilicon, env_.serverSetup));
}

QList<AskSubStepRow> AskSetupModel::subSteps() const {
    const auto& phase = model_->setupPhase();
    const auto detail = askview::activeDetail(phase);
    QList<AskSubStepRow> out;
    for (int step : askview::subSteps(env_.serverSetup)) {
        const auto state = askview::subStepState(step, phase);
        // The phase has a single live detail, so just the row in progress gets it; other rows, or
        // a phase without a detail, get an empty string.
        const bool shown = state == askview::SubStepState::inProgress && detail;
        out << AskSubStepRow{q(askview::subStepTitle(step, env_.serverSetup)),
                             QString::fromLatin1(AskSetupModel_cpp::subStepStateName(state)),
                             shown ? q(*detail) : QString(),
                             q(askview::subStepAccessibility(step, state, env_.serverSetup))};
    }
    return out;
}

bool AskSetupModel::working() const { return askview::setupWorking(model_->setupPhase()); }
bool AskSetupModel::showsBar() const { return askview::showsDownloadBar(model_->setupPhase(), reduceMotion_); }
double AskSetupModel::barValue() const { return double(model_->setupPhase().received()); }
// At least 1, so the bar's range is never empty: a total of 0 gives 1, while 5200000000 is passed
// on unchanged.
double AskSetupModel::barTotal() const { return double(std::max<int64_t>(model_->setupPhase().total(), 1)); }
QString AskSetupModel::failureReason() const { return q(model_->setupPhase().failureReason().value_or("")); }

QString AskSetupModel::reasonLine() const {
    const auto reason = model_->setupPhase().failureReason();
    // The reason is left out when the button holds the same one. If the button holds a different
    // reason or none, the installer's is shown here.
    if (!reason || setupButton_->state().failedReason() == reason) return {};
    return q(*reason);
}
QString AskSetupModel::downloadLinkTitle() const { return q(askview::downloadLinkTitle()); }

std::vector<ModelSuggestionRow> AskSetupModel::suggestionRows() const {
    const AskModel& model = *model_;
    const auto rows = askview::suggestionRows(
        Ollama::suggestions(env_.memoryBytes, env_.appleSilicon),
        [&model](const std::string& name) { return model.isInstalled(name); }, model.pullingName(), model.pulling());
    std::vector<ModelSuggestionRow> out;
    for (const auto& row : rows) {
        // Maps the enumeration to the strings the row's trailing property documents; a value other
        // than the first two becomes "download".
        const char* trailing = row.trailing == askview::SuggestionRow::Trailing::installed ? "installed"
                               : row.trailing == askview::SuggestionRow::Trailing::nothing ? "nothing"
                                                                                           : "download";
        out.push_back(ModelSuggestionRow{q(row.name), q(row.format), q(row.size), row.bestFit,
                                         QString::fromLatin1(trailing), row.downloadEnabled, row.showsBar,
                                         double(row.barValue), double(row.barTotal), q(row.barLabel)});
    }
    return out;
}

QString AskSetupModel::problem() const { return q(model_->problem().value_or("")); }
QString AskSetupModel::fallbackText() const { return q(askview::fallbackText(connected_, env_.serverSetup)); }
bool AskSetupModel::showsOpenClaude() const { return askview::showsOpenClaude(connected_); }
bool AskSetupModel::showsOpenCursor() const { return askview::showsOpenCursor(connected_, installed_); }
QString AskSetupModel::helpTitle() const { return QString::fromUtf8(askview::helpTitle); }

QStringList AskSetupModel::helpParagraphs() const {
    QStringList out;
    for (const auto& p : askview::helpParagraphs(
             askview::machineSummary(env_.memoryBytes, env_.appleSilicon, env_.serverSetup), env_.serverSetup))
        out << q(p);
    return out;
}

}  // namespace corvane::app
