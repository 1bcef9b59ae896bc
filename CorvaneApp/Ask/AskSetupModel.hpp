#pragma once
// AskSetupModel: what the Ask window's local-AI setup pane shows while the
// local model cannot be used yet, and what its controls do. Two numbered
// steps (set up the local model server, download a model) of which the
// readiness decides the current one; under the first, the installer's four
// sub-steps with the live detail of the one in progress, the set-up button
// (an ActionButton whose failure shows the installer's reason) or a progress
// indicator with Cancel, and after a failure the reason with a link to the
// download page; under the second, the two models suggested for this
// machine; the Ask model's problem; the assistants that can already reach the
// mail; the help text. The model suggestions serve the toolbar's download
// popover too.
//
// While the pane is on screen it re-checks readiness every 3 s, skipping the
// check while a question runs or a model downloads, so a server or model that
// appears meanwhile is picked up without a click.
//
// Where the person installs the server by the system's own means (Linux),
// nothing is downloaded: the sub-steps are finding the server and starting
// it, and a server that is not installed fails the set-up with a reason that
// says so, under which the link to the download page shows. The 3 s re-check
// picks up a server the person starts by hand.
//
// Main thread only. The Ask model outlives this model.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "AskModel.hpp"
#include "Connectors.hpp"
#include "Error.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/RowListModel.hpp"
#include "System/AppWorkspace.hpp"

namespace corvane::app {

// The set-up button's failure: the installer's own reason.
class SetupFailure final : public Error {
public:
    explicit SetupFailure(std::string reason) : reason_(std::move(reason)) {}
    std::string description() const override { return reason_; }

private:
    std::string reason_;
};

// One of the two numbered steps.
struct AskSetupStepRow {
    Q_GADGET
    Q_PROPERTY(int index MEMBER index)
    Q_PROPERTY(QString number MEMBER number)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(QString state MEMBER state)
    Q_PROPERTY(QString accessibleLabel MEMBER accessibleLabel)

public:
    int index = 0;
    QString number;
    QString title;
    QString detail;
    QString state;  // "done", "active" or "pending"
    QString accessibleLabel;
    bool operator==(const AskSetupStepRow&) const = default;
};

// The pane's title and the toolbar's texts that name this machine.
struct MachineTextValues {
    Q_GADGET
    Q_PROPERTY(QString paneTitle MEMBER paneTitle)
    Q_PROPERTY(QString pickerHelp MEMBER pickerHelp)
    Q_PROPERTY(QString downloadHelp MEMBER downloadHelp)
    Q_PROPERTY(QString recommendedTitle MEMBER recommendedTitle)

public:
    QString paneTitle;
    QString pickerHelp;
    QString downloadHelp;
    QString recommendedTitle;
    bool operator==(const MachineTextValues&) const = default;
};

// One of the installer's sub-steps.
struct AskSubStepRow {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString state MEMBER state)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(QString accessibleLabel MEMBER accessibleLabel)

public:
    QString title;
    QString state;   // "done", "inProgress" or "waiting"
    QString detail;  // the running step's, or ""
    QString accessibleLabel;
    bool operator==(const AskSubStepRow&) const = default;
};

// A suggested model.
struct ModelSuggestionRow {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString format MEMBER format)
    Q_PROPERTY(QString size MEMBER size)
    Q_PROPERTY(bool bestFit MEMBER bestFit)
    Q_PROPERTY(QString trailing MEMBER trailing)
    Q_PROPERTY(bool downloadEnabled MEMBER downloadEnabled)
    Q_PROPERTY(bool showsBar MEMBER showsBar)
    Q_PROPERTY(double barValue MEMBER barValue)
    Q_PROPERTY(double barTotal MEMBER barTotal)
    Q_PROPERTY(QString barLabel MEMBER barLabel)

public:
    QString name;
    QString format;
    QString size;
    bool bestFit = false;
    QString trailing;  // "installed", "nothing" or "download"
    bool downloadEnabled = false;
    bool showsBar = false;
    double barValue = 0;
    double barTotal = 0;
    QString barLabel;
    bool operator==(const ModelSuggestionRow&) const = default;
};

class AskSetupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<corvane::app::AskSetupStepRow> steps READ steps NOTIFY changed)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(corvane::app::MachineTextValues machineTexts READ machineTexts CONSTANT)
    Q_PROPERTY(QString diskLine READ diskLine CONSTANT)
    Q_PROPERTY(QString macSummary READ macSummary CONSTANT)
    Q_PROPERTY(QList<corvane::app::AskSubStepRow> subSteps READ subSteps NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool showsBar READ showsBar NOTIFY changed)
    Q_PROPERTY(double barValue READ barValue NOTIFY changed)
    Q_PROPERTY(double barTotal READ barTotal NOTIFY changed)
    Q_PROPERTY(corvane::app::ActionButton* setupButton READ setupButton CONSTANT)
    Q_PROPERTY(QString failureReason READ failureReason NOTIFY changed)
    // The reason under the controls: the installer's, unless the set-up
    // button already says it (cut to its width there, whole in its tooltip).
    Q_PROPERTY(QString reasonLine READ reasonLine NOTIFY changed)
    Q_PROPERTY(QString downloadLinkTitle READ downloadLinkTitle CONSTANT)
    // The suggested models' rows (ModelSuggestionRow), changed in place: a
    // row's Download button stays the same control while its download runs
    // and after it fails.
    Q_PROPERTY(corvane::app::RowListModel* suggestions READ suggestions CONSTANT)
    Q_PROPERTY(QString problem READ problem NOTIFY changed)
    Q_PROPERTY(QString fallbackText READ fallbackText NOTIFY changed)
    Q_PROPERTY(bool showsOpenClaude READ showsOpenClaude NOTIFY changed)
    Q_PROPERTY(bool showsOpenCursor READ showsOpenCursor NOTIFY changed)
    Q_PROPERTY(QString helpTitle READ helpTitle CONSTANT)
    Q_PROPERTY(QStringList helpParagraphs READ helpParagraphs CONSTANT)
    // The person's reduce-motion setting, which the view passes in.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)

public:
    using Assistant = Connectors::Assistant;

    static constexpr std::chrono::seconds pollInterval{3};

    struct Environment {
        AskModel* model = nullptr;
        std::shared_ptr<Workspace> workspace;
        std::shared_ptr<Scheduler> scheduler;
        // This machine, for the suggestions, the summary and the disk line.
        uint64_t memoryBytes = 0;
        bool appleSilicon = false;
        // Whether the pane re-checks while shown (the gallery's never does).
        bool polls = true;
        // How this system gets the server; the Mac's download by default.
        platform::ServerSetup serverSetup = platform::ServerSetup::downloadsApp;

        static Environment live(AskModel* model, std::shared_ptr<Workspace> workspace,
                                std::shared_ptr<Scheduler> scheduler);
    };

    explicit AskSetupModel(Environment environment, QObject* parent = nullptr);
    ~AskSetupModel() override;

    // The assistants that already reach the mail, and those installed (the
    // app model's).
    void setAssistants(std::set<Assistant> connected, std::set<Assistant> installed);

    // The pane came on screen, or left it: the 3 s re-check runs in between.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void cancelSetup();
    Q_INVOKABLE void openDownloadPage();
    Q_INVOKABLE void download(const QString& name);
    Q_INVOKABLE void openClaude();
    Q_INVOKABLE void openCursor();

    ActionButton* setupButton() const { return setupButton_; }
    bool polling() const { return static_cast<bool>(pollToken_); }

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool value);

signals:
    void changed();

private:
    static Task<> pollLoop(QPointer<AskSetupModel> self, std::shared_ptr<Scheduler> scheduler,
                           std::shared_ptr<CancelToken> token);
    static Task<std::optional<std::string>> setUp(QPointer<AskSetupModel> self);
    void openApplication(const char* bundleID);

    QList<AskSetupStepRow> steps() const;
    QString intro() const;
    MachineTextValues machineTexts() const;
    QString diskLine() const;
    QString macSummary() const;
    QList<AskSubStepRow> subSteps() const;
    bool working() const;
    bool showsBar() const;
    double barValue() const;
    double barTotal() const;
    QString failureReason() const;
    QString reasonLine() const;
    QString downloadLinkTitle() const;
    RowList<ModelSuggestionRow>* suggestions() const { return suggestions_; }
    std::vector<ModelSuggestionRow> suggestionRows() const;
    QString problem() const;
    QString fallbackText() const;
    bool showsOpenClaude() const;
    bool showsOpenCursor() const;
    QString helpTitle() const;
    QStringList helpParagraphs() const;
    void phaseChanged();

    Environment env_;
    QPointer<AskModel> model_;
    ActionButton* setupButton_;
    RowList<ModelSuggestionRow>* suggestions_;
    std::set<Assistant> connected_;
    std::set<Assistant> installed_;
    bool reduceMotion_ = false;
    std::shared_ptr<CancelToken> pollToken_;
};

}  // namespace corvane::app
