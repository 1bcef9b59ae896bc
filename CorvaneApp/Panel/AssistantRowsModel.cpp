/*
 * Feeds the list of assistants and the card under a connected one. AssistantRowsModel recomputes
 * its lines when AppState changes, hands them to the row list if they or the summary differ, and
 * finds a pressed button's action in those same lines. AssistantDetail works on a copy of the
 * shared services' parts; until setServices has supplied them, shown, copy and restart do nothing.
 * Its repeated reading is cancelled with the card, while a restart lives in an object of its own
 * that its timers hold.
 */
#include "AssistantRowsModel.hpp"

#include <algorithm>

#include "State/AppActions.hpp"
#include "System/AppWorkspace.hpp"
#include "System/RunningApplications.hpp"

namespace corvane::app {

namespace {
namespace AssistantRowsModel_cpp {

QString lineCaseName(assistants::LineCase c) {
    switch (c) {
        case assistants::LineCase::connected:
            return QStringLiteral("connected");
        case assistants::LineCase::needsCLI:
            return QStringLiteral("needsCLI");
        case assistants::LineCase::notInstalled:
            return QStringLiteral("notInstalled");
        case assistants::LineCase::connect:
            break;
    }
    return QStringLiteral("connect");
}

}  // namespace AssistantRowsModel_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The lines

AssistantRowsModel::AssistantRowsModel(AppState& state, AppActions& actions,
                                       std::shared_ptr<AssistantDetailServices> services, QObject* parent)
    : QObject(parent),
      state_(state),
      actions_(actions),
      services_(std::move(services)),
      lineRows_(new RowList<AssistantLineRow>(this)) {
    update();
    connect(&state_, &AppState::changed, this, &AssistantRowsModel::update);
}

void AssistantRowsModel::update() {
    const AppSnapshot& s = state_.snapshot();
    std::vector<assistants::Line> lines;
    for (auto a : assistants::lineOrder(s.installed))
        lines.push_back(assistants::line(a, s.connected, s.installed, s.codexNeedsCLI, s.desktop));
    std::string summary = assistants::summary(s.connected, s.installed, s.desktop);
    // Compares the plain lines before any Qt rows are built, so a state change that does not touch
    // the assistants costs no list update and no signal.
    if (lines == lines_ && summary == summary_) return;
    lines_ = std::move(lines);
    summary_ = std::move(summary);
    std::vector<AssistantLineRow> rows;
    for (const auto& l : lines_) {
        // The values follow the field order of AssistantLineRow. Status and button are both
        // strings, so swapping them would still compile.
        rows.push_back({QString::fromStdString(l.name), l.installed, AssistantRowsModel_cpp::lineCaseName(l.lineCase),
                        QString::fromStdString(l.status), QString::fromStdString(l.button), l.prominent});
    }
    lineRows_->set(std::move(rows));
    emit linesChanged();
}

// Acts on the kept line rather than on a fresh snapshot, so the press does what the displayed
// button says. An unknown name is ignored.
void AssistantRowsModel::press(const QString& name) {
    const auto assistant = Connectors::assistant(name.toStdString());
    if (!assistant) return;
    auto it = std::find_if(lines_.begin(), lines_.end(),
                           [&](const assistants::Line& l) { return l.assistant == *assistant; });
    if (it == lines_.end()) return;
    switch (it->action) {
        case assistants::LineAction::connect:
            actions_.connect(*assistant);
            break;
        case assistants::LineAction::openCodexInstallPage:
            actions_.openURL(std::string(Connectors::codexCLIInstallURL));
            break;
        case assistants::LineAction::getAssistant:
            actions_.getAssistant(*assistant);
            break;
    }
}

// ---------------------------------------------------------------------------
// A connected assistant's card

AssistantDetail::AssistantDetail(QObject* parent) : QObject(parent) {}

AssistantDetail::~AssistantDetail() {
    // The handle is null when the card was never shown or had no services.
    if (nextReading_) nextReading_->cancel();
}

void AssistantDetail::setServices(QObject* services) {
    // The cast gives null for an object of another type, which then clears the parts as a null
    // pointer would.
    auto* s = qobject_cast<AssistantDetailServices*>(services);
    if (s == services_) return;
    services_ = s;
    parts_ = s ? std::optional<Parts>(s->parts()) : std::nullopt;
    emit servicesChanged();
}

void AssistantDetail::setAssistant(const QString& name) {
    if (name == assistant_) return;
    assistant_ = name;
    emit assistantChanged();
}

bool AssistantDetail::restartable() const {
    // A name that matches no assistant gives an empty optional, which compares unequal, so such a
    // card offers no restart.
    return Connectors::assistant(assistant_.toStdString()) == Connectors::Assistant::claudeDesktop;
}

void AssistantDetail::shown() {
    // reading_ stays true once set, so a second call cannot start a second chain of timers. A call
    // without parts leaves it false, and a later one can still start the reading.
    if (reading_ || !parts_) return;
    reading_ = true;
    readLastUsed();
}

void AssistantDetail::readLastUsed() {
    const auto when = parts_->lastUsed ? parts_->lastUsed() : std::nullopt;
    // A stamp 5 minutes 40 seconds old gives "Last used 5 min ago"; no stamp, or no function to
    // read it, gives an empty line.
    setLastUsedLine(when ? "Last used " + assistants::relativeMinutes(*when, parts_->clock->now()) : "");
    // A timer rather than a waiting task: the card's going cancels it, and
    // nothing is left waiting behind a card that is gone.
    QPointer<AssistantDetail> self(this);
    // Each reading schedules one successor and replaces the handle that has just fired, so the
    // destructor has a single timer to cancel.
    nextReading_ = parts_->scheduler->schedule(assistants::lastUsedPeriod, [self] {
        if (self) self->readLastUsed();
    });
}

void AssistantDetail::copy() {
    if (!parts_) return;
    if (parts_->copyText) parts_->copyText(assistants::texts::question);
    // A further press copies the text again, but the flag is already set and no second signal
    // follows.
    if (copied_) return;
    copied_ = true;
    emit copiedChanged();
}

// A restart's own state, held by its timers: it runs to its end whether the
// card stays or not.
struct AssistantDetail::Restart {
    // Becomes null when the card is destroyed, which is how the run learns that it has no one to
    // report to.
    QPointer<AssistantDetail> card;
    // A copy, whose shared pointers keep the scheduler and the workspace alive for the run.
    Parts parts;
    std::vector<std::shared_ptr<RunningApplication>> apps;
    std::chrono::nanoseconds deadline{};
};

void AssistantDetail::restart() {
    if (!parts_) return;
    // Cleared first because setRestartMessage drops an equal text: a second refusal with the same
    // words then notifies the view again.
    setRestartMessage(std::nullopt);
    auto run = std::make_shared<Restart>();
    run->card = this;
    run->parts = *parts_;
    run->apps = parts_->running->withIdentifier(assistants::texts::claudeDesktopIdentifier);
    for (const auto& app : run->apps) app->terminate();
    // Measured on the scheduler's uptime, so setting the wall clock does not move it. Started at
    // uptime 100 s, the run gives up at the first look from 108 s on.
    run->deadline = parts_->scheduler->uptime() + assistants::quitWait;
    // The first look comes at once. With no Claude Desktop running the list is empty, nothing
    // counts as still running, and the program is opened without a wait.
    checkRestart(std::move(run));
}

void AssistantDetail::checkRestart(std::shared_ptr<Restart> run) {
    const bool stillRunning =
        std::any_of(run->apps.begin(), run->apps.end(), [](const auto& app) { return !app->isTerminated(); });
    Scheduler& scheduler = *run->parts.scheduler;
    if (stillRunning && scheduler.uptime() < run->deadline) {
        // The callback's copy of the pointer keeps the run alive between two looks.
        scheduler.schedule(assistants::quitPoll, [run] { checkRestart(run); });
        return;
    }
    if (stillRunning) {
        // The card may be gone by now; then there is no one to tell.
        if (run->card) run->card->setRestartMessage(assistants::texts::restartRefused);
        // Past the deadline the run ends without forcing the program to quit and without opening
        // it again.
        return;
    }
    // On a worker: the desktop's programs may take seconds. A failed open
    // shows nothing: Claude Desktop can be opened by hand.
    runOffMain(run->parts.workspace, run->parts.scheduler, [](Workspace& workspace) {
        if (auto application = workspace.applicationForIdentifier(assistants::texts::claudeDesktopIdentifier))
            (void)workspace.launchApplication(*application);
        return true;
    });
}

void AssistantDetail::setRestartMessage(std::optional<std::string> message) {
    if (message == restartMessage_) return;
    restartMessage_ = std::move(message);
    emit restartMessageChanged();
}

void AssistantDetail::setLastUsedLine(std::string line) {
    // Two readings within the same minute often give the same words, and then the view is not
    // notified.
    if (line == lastUsedLine_) return;
    lastUsedLine_ = std::move(line);
    emit lastUsedLineChanged();
}

}  // namespace corvane::app
