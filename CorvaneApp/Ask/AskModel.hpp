#pragma once
// AskModel: the state behind one Ask window. Whether the local language model
// can be used (readiness), the installed models and the one in use, the
// conversation, the question field, the busy flag of a running question, a
// model download's progress, the one-line problem, and the action
// confirmation that waits for the person. It runs each question on the
// on-device assistant and turns the assistant's streamed events into changes
// of the last turn, bridges the assistant's confirmation requests to the
// window's sheet, undoes the assistant's last action, takes dictated text and
// starts new conversations. The window installs five callbacks through which
// Talk mode and speech follow the conversation.
//
// Threads. The model lives on the main thread; the assistant and the local
// model server are called on workers (through the Scheduler). A question's
// events come back one at a time and in order: the worker waits until the
// main thread has applied each, unless the question was stopped, after which
// it waits no more. A confirmation request waits on its worker for the
// person's one answer, which the sheet, stop(), a newer request, closing the
// window or the model's end gives; a request made on the main thread itself
// (where nothing could answer it) is declined at once.
//
// Questions never overlap in the assistant: a question sent after a stopped
// one starts only once the stopped one has left the assistant, so two asks
// never interleave on one conversation. Only the question that is still the
// current one applies its events to the turns and lowers busy when it ends;
// the events of a stopped question that a newer one replaced still reach
// onEvent and onFirstTool but change no turn.
//
// Observation: each field notifies through its own signal, only when its
// value changes; editing a turn notifies turnsChanged and the row in the list.
//
// Lifetime: the model outlives nothing it started: its tasks hold it weakly
// and drop their results once it is gone; destroying it stops a running
// question and declines a waiting confirmation.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AskPresenters.hpp"
#include "AskTurnList.hpp"
#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Config.hpp"
#include "Kit/RowListModel.hpp"
#include "LocalAssistant.hpp"
#include "OllamaInstaller.hpp"
#include "OllamaModels.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

class Workspace;

// The on-device assistant as the model calls it. Every call blocks and is
// made on a worker; ask reports each event through onEvent and waits for it.
class AskAssistant {
public:
    using Event = LocalAssistant::Event;
    virtual ~AskAssistant() = default;
    virtual void ask(const std::string& question, const Ollama::Model& model,
                     const std::function<void(const Event&)>& onEvent, CancelToken* cancel) = 0;
    virtual void reset() = 0;
    // The undone line; throws LocalAssistant::ActionFailure and Mail's errors.
    virtual std::string undoLast() = 0;
    virtual void setConfirmation(LocalAssistant::Confirm confirm) = 0;
};

// The local model server and the rest of what the model reads.
class AskServices {
public:
    virtual ~AskServices() = default;
    // Blocking; never fails.
    virtual bool isServerRunning() = 0;
    // Blocking; throws the client's failures.
    virtual std::vector<Ollama::Model> localModels() = 0;
    // Blocking; reports (done, total) bytes on the worker; throws.
    virtual void pull(const std::string& name, const std::function<void(int64_t, int64_t)>& progress) = 0;
    // Short: the server's application or its command-line tool is installed.
    virtual bool serverInstalled() = 0;
    // Blocking: the number of visible Mail accounts; throws.
    virtual int countAccounts() = 0;
    // Short; loading never fails, updating (Config::update) throws the file
    // system's error.
    virtual Config loadConfig() = 0;
    virtual void updateConfig(const std::function<void(Config&)>& change) = 0;
};

// The app's one installer of the local model server, as the window sees it.
// Main thread only; it has one phase callback, which the last caller takes.
class ServerInstaller {
public:
    using Phase = OllamaInstaller::Phase;
    virtual ~ServerInstaller() = default;
    virtual Phase phase() const = 0;
    virtual void setOnPhase(std::function<void(const Phase&)> onPhase) = 0;
    // Starts the set-up unless one runs; done is called on the main thread
    // once it has ended.
    virtual void setUpAndWait(std::function<void()> done) = 0;
    virtual void cancel() = 0;
};

// The window's view of an installer of the core (the app's own is
// OllamaInstaller::shared()).
std::shared_ptr<ServerInstaller> makeServerInstaller(std::shared_ptr<OllamaInstaller> installer);

// The person's own services: the local model server at serverURL, found
// installed by the default file manager; the accounts and settings of the
// HOME the app was started with.
std::shared_ptr<AskServices> makeLiveAskServices(std::string serverURL = Ollama::defaultBaseURL);

// A model the picker offers.
struct ModelPickerRow {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString name MEMBER name)

public:
    QString title;
    QString name;
    bool operator==(const ModelPickerRow&) const = default;
};

// A message a waiting confirmation would change.
struct ConfirmTargetRow {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString from MEMBER from)
    Q_PROPERTY(QString subject MEMBER subject)
    Q_PROPERTY(QString date MEMBER date)

public:
    QString id;
    QString from;
    QString subject;
    QString date;
    bool operator==(const ConfirmTargetRow&) const = default;
};

// The confirmation sheet's texts and rows; all empty while none waits.
struct ConfirmationValues {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(QString count MEMBER count)
    Q_PROPERTY(QString primary MEMBER primary)
    Q_PROPERTY(bool scrolls MEMBER scrolls)
    Q_PROPERTY(QList<corvane::app::ConfirmTargetRow> rows MEMBER rows)

public:
    QString title;
    QString detail;
    QString count;
    QString primary;  // the button's title
    bool scrolls = false;
    QList<ConfirmTargetRow> rows;
    bool operator==(const ConfirmationValues&) const = default;
};

class AskModel : public QObject {
    Q_OBJECT
    // "checking", "notInstalled", "notRunning", "noModel" or "ready".
    Q_PROPERTY(QString readiness READ readinessValue NOTIFY readinessChanged)
    // ModelPickerRows.
    Q_PROPERTY(corvane::app::RowListModel* pickerRows READ pickerRows CONSTANT)
    // The picker's row of the selected model, or -1.
    Q_PROPERTY(int pickerIndex READ pickerIndex NOTIFY pickerChanged)
    Q_PROPERTY(bool hasModels READ hasModels NOTIFY modelsChanged)
    Q_PROPERTY(corvane::app::AskTurnList* turnList READ turnList CONSTANT)
    Q_PROPERTY(bool hasTurns READ hasTurns NOTIFY turnsChanged)
    Q_PROPERTY(QString input READ inputValue WRITE setInputValue NOTIFY inputChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString problem READ problemValue NOTIFY problemChanged)
    // The sheet's texts and rows while a confirmation waits, else empty.
    Q_PROPERTY(corvane::app::ConfirmationValues confirmation READ confirmationValue NOTIFY pendingConfirmationChanged)
    Q_PROPERTY(bool hasConfirmation READ hasConfirmation NOTIFY pendingConfirmationChanged)

public:
    using Readiness = askview::Readiness;
    using Turn = LocalAssistant::Turn;
    using Event = LocalAssistant::Event;
    using Phase = OllamaInstaller::Phase;
    using Pulling = std::pair<int64_t, int64_t>;  // done, total

    struct Environment {
        std::shared_ptr<AskAssistant> assistant;
        std::shared_ptr<AskServices> services;
        std::shared_ptr<ServerInstaller> installer;
        std::shared_ptr<Scheduler> scheduler;
        // The wall clock the Undo offers run out on.
        std::shared_ptr<Clock> clock = Clock::system();
        // How the confirmation sheet writes dates.
        std::string locale = "en_US";
        std::string timeZone;

        // The person's own: an assistant over a mailbox of its own, the local
        // model server, a second mailbox that only counts accounts, the
        // settings file and the app's installer.
        static Environment live(std::shared_ptr<Scheduler> scheduler);
    };

    explicit AskModel(Environment environment, QObject* parent = nullptr);
    ~AskModel() override;

    // ----- Fields -----
    Readiness readiness() const { return readiness_; }
    const std::vector<Ollama::Model>& models() const { return models_; }
    const std::optional<Ollama::Model>& selected() const { return selected_; }
    const std::vector<Turn>& turns() const { return turns_->turns(); }
    AskTurnList* turnList() const { return turns_; }
    RowList<ModelPickerRow>* pickerRows() const { return pickerRows_; }
    ConfirmationValues confirmationValue() const;
    const std::string& input() const { return input_; }
    void setInput(std::string text);
    bool busy() const { return busy_; }
    const std::optional<Pulling>& pulling() const { return pulling_; }
    const std::optional<std::string>& pullingName() const { return pullingName_; }
    const std::optional<std::string>& problem() const { return problem_; }
    const std::optional<ActionConfirmation>& pendingConfirmation() const { return pendingConfirmation_; }
    const std::optional<int>& accountCount() const { return accountCount_; }
    const Phase& setupPhase() const { return setupPhase_; }
    ServerInstaller& installer() const { return *env_.installer; }
    const std::shared_ptr<Scheduler>& scheduler() const { return env_.scheduler; }

    // ----- The window's callbacks -----
    std::function<void(const Event&)> onEvent;
    std::function<void(const std::string& question)> onFirstTool;
    std::function<void(const ActionConfirmation&)> onConfirmationOpened;
    std::function<void()> onConfirmationClosed;
    std::function<void(const std::string& line)> onUndone;

    // ----- Operations -----
    // Probes the local model server and chooses the model. Never fails. A
    // problem on the window's line stays until the person acts; the check
    // clears only its own (the models could not be listed) and a failed
    // question's whose server answered no more, once it finds that they no
    // longer hold.
    Task<> check();
    // Downloads a model with progress, then selects it and stores it as the
    // preferred model. One download at a time; never fails.
    Task<> download(std::string name);
    bool isInstalled(const std::string& name) const;
    // Starts one question: the text given, or the field's. Refused (nothing
    // changes) when the question is blank, a question runs or no model is
    // selected.
    void send(std::optional<std::string> text = std::nullopt);
    void stop();
    // Answers the waiting confirmation once; nothing when none waits.
    void resolveConfirmation(bool confirmed);
    // Undoes the assistant's last action and reports on the turn with that
    // id. A click while an undo runs is ignored.
    void undo(const std::string& turnID);
    void insertDictated(const std::string& text);
    void newConversation();
    // The toolbar's picker: selects the installed model of that name and
    // stores it as the preferred one; nothing for a name not installed.
    void choose(const std::string& name);
    // A sentence for the window's problem line from another part of the
    // window (a link that did not open).
    void reportProblem(std::string sentence) { setProblem(std::move(sentence)); }
    // The person acted (a click that starts something anew): the problem
    // line, which spoke of what came before, is cleared.
    void clearProblem() { setProblem(std::nullopt); }
    // Opens a link off the main thread; one that did not open says so in the
    // problem line.
    void openLink(std::shared_ptr<Workspace> workspace, const std::string& url);

    // For QML.
    Q_INVOKABLE void sendField() { send(); }
    Q_INVOKABLE void sendText(const QString& text) { send(text.toStdString()); }
    Q_INVOKABLE void stopQuestion() { stop(); }
    Q_INVOKABLE void confirm() { resolveConfirmation(true); }
    Q_INVOKABLE void decline() { resolveConfirmation(false); }
    Q_INVOKABLE void undoTurn(const QString& turnID) { undo(turnID.toStdString()); }
    Q_INVOKABLE void startDownload(const QString& name);
    Q_INVOKABLE void startNewConversation() { newConversation(); }
    Q_INVOKABLE void chooseModel(const QString& name) { choose(name.toStdString()); }

    // For the gallery: every field at once; no assistant, server or timer is
    // touched.
    struct PreviewState {
        Readiness readiness = Readiness::ready;
        std::vector<Ollama::Model> models;
        std::optional<std::string> selected;
        std::vector<Turn> turns;
        std::string input;
        bool busy = false;
        std::optional<Pulling> pulling;
        std::optional<std::string> pullingName;
        std::optional<std::string> problem;
        std::optional<ActionConfirmation> pendingConfirmation;
        std::optional<Phase> setupPhase;
    };
    void showStateForPreview(PreviewState state);

signals:
    void readinessChanged();
    void modelsChanged();
    void selectedChanged();
    // The models or the selection changed.
    void pickerChanged();
    void turnsChanged();
    void inputChanged();
    void busyChanged();
    void pullingChanged();
    void problemChanged();
    void pendingConfirmationChanged();
    void accountCountChanged();
    void setupPhaseChanged();

private:
    struct Run;
    class ConfirmationReply;
    class Link;

    static Task<> runQuestion(QPointer<AskModel> self, Environment env, std::shared_ptr<Run> run,
                              std::shared_ptr<Run> previous, Ollama::Model model, bool wire,
                              std::shared_ptr<Link> link);
    static Task<> countAccounts(QPointer<AskModel> self, std::shared_ptr<AskServices> services,
                                std::shared_ptr<Scheduler> scheduler);
    static Task<> runUndo(QPointer<AskModel> self, std::shared_ptr<AskAssistant> assistant,
                          std::shared_ptr<Scheduler> scheduler, std::string turnID);
    static Task<> runReset(std::shared_ptr<AskAssistant> assistant, std::shared_ptr<Scheduler> scheduler,
                           std::shared_ptr<Run> run, std::shared_ptr<Run> previous);
    LocalAssistant::Confirm confirmationCallback(std::shared_ptr<Link> link);
    void askToConfirm(const ActionConfirmation& confirmation, std::shared_ptr<ConfirmationReply> reply);
    void apply(Run& run, const Event& event);
    void endRun(const std::shared_ptr<Run>& run);

    void setReadiness(Readiness value);
    void setModels(std::vector<Ollama::Model> value);
    void setSelected(std::optional<Ollama::Model> value);
    void setBusy(bool value);
    void setPulling(std::optional<Pulling> value);
    void setPullingName(std::optional<std::string> value);
    void setProblem(std::optional<std::string> value);
    void setPendingConfirmation(std::optional<ActionConfirmation> value);
    void setAccountCount(std::optional<int> value);
    void setSetupPhase(Phase value);
    void turnsEdited();

    QString readinessValue() const { return QString::fromUtf8(askview::readinessName(readiness_).data()); }
    int pickerIndex() const;
    bool hasModels() const { return !models_.empty(); }
    bool hasTurns() const { return !turns().empty(); }
    QString inputValue() const { return QString::fromStdString(input_); }
    void setInputValue(const QString& text) { setInput(text.toStdString()); }
    QString problemValue() const { return QString::fromStdString(problem_.value_or("")); }
    bool hasConfirmation() const { return pendingConfirmation_.has_value(); }

    Environment env_;
    std::shared_ptr<Link> link_;

    Readiness readiness_ = Readiness::checking;
    std::vector<Ollama::Model> models_;
    std::optional<Ollama::Model> selected_;
    AskTurnList* turns_;
    RowList<ModelPickerRow>* pickerRows_;
    std::string input_;
    bool busy_ = false;
    std::optional<Pulling> pulling_;
    std::optional<std::string> problem_;
    // How long the problem line holds: until the person acts, or until a
    // check finds that what it says no longer holds.
    enum class ProblemHolds {
        untilThePersonActs,
        // The check's own: the models could not be listed.
        whileTheModelsCannotBeListed,
        // A question failed and the server then answered no more.
        whileTheServerIsAway,
    };
    ProblemHolds problemHolds_ = ProblemHolds::untilThePersonActs;
    // Counts the lines put, so that a line put while a question's failure
    // waited for the server's probe is not taken for the failure's.
    uint64_t problemsPut_ = 0;
    std::shared_ptr<Run> running_;
    // The latest question sent, which the next one waits behind.
    std::shared_ptr<Run> last_;
    std::optional<ActionConfirmation> pendingConfirmation_;
    std::shared_ptr<ConfirmationReply> confirmationReply_;
    bool confirmationWired_ = false;
    std::optional<int> accountCount_;
    bool counting_ = false;
    Phase setupPhase_ = Phase::notInstalled();
    std::optional<std::string> pullingName_;
    bool undoing_ = false;
    uint64_t nextRun_ = 0;
};

}  // namespace corvane::app
