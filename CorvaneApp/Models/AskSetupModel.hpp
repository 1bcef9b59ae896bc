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

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "AskModel.hpp"
#include "Connectors.hpp"
#include "Error.hpp"
#include "Models/ActionButton.hpp"
#include "Platform/AppWorkspace.hpp"

namespace corvane::app {

// The set-up button's failure: the installer's own reason.
class SetupFailure final : public Error {
public:
    explicit SetupFailure(std::string reason) : reason_(std::move(reason)) {}
    std::string description() const override { return reason_; }

private:
    std::string reason_;
};

class AskSetupModel : public QObject {
    Q_OBJECT
    // The two steps: index, number, title, detail, state ("done", "active",
    // "pending") and the row's accessibility label.
    Q_PROPERTY(QVariantList steps READ steps NOTIFY changed)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    // The pane's title and the toolbar's texts that name this machine.
    Q_PROPERTY(QVariantMap machineTexts READ machineTexts CONSTANT)
    Q_PROPERTY(QString diskLine READ diskLine CONSTANT)
    Q_PROPERTY(QString macSummary READ macSummary CONSTANT)
    // The installer's sub-steps: title, state ("done", "inProgress",
    // "waiting"), detail, accessibility label.
    Q_PROPERTY(QVariantList subSteps READ subSteps NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool showsBar READ showsBar NOTIFY changed)
    Q_PROPERTY(double barValue READ barValue NOTIFY changed)
    Q_PROPERTY(double barTotal READ barTotal NOTIFY changed)
    Q_PROPERTY(ActionButton* setupButton READ setupButton CONSTANT)
    Q_PROPERTY(QString failureReason READ failureReason NOTIFY changed)
    Q_PROPERTY(QString downloadLinkTitle READ downloadLinkTitle CONSTANT)
    // name, format, size, bestFit, trailing ("installed", "nothing",
    // "download"), downloadEnabled, showsBar, barValue, barTotal, barLabel.
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY changed)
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

    QVariantList steps() const;
    QString intro() const;
    QVariantMap machineTexts() const;
    QString diskLine() const;
    QString macSummary() const;
    QVariantList subSteps() const;
    bool working() const;
    bool showsBar() const;
    double barValue() const;
    double barTotal() const;
    QString failureReason() const;
    QString downloadLinkTitle() const;
    QVariantList suggestions() const;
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
    std::set<Assistant> connected_;
    std::set<Assistant> installed_;
    bool reduceMotion_ = false;
    std::shared_ptr<CancelToken> pollToken_;
};

}  // namespace corvane::app
