#pragma once
// The Setup section's model: the relaunch banner, the three check rows (Full
// Disk Access, Mail automation, local AI) and the self-test row, as the
// checklist's views bind to them (setup::checklistRows, setup::testRowLook),
// and the one action each control starts. Properties notify only when their
// value changes. Main thread only.

#include <QObject>
#include <QVariantMap>

#include <vector>

#include "AppSnapshot.hpp"
#include "SetupPresenters.hpp"

namespace corvane::app {

class AppActions;

class SetupChecklistModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool relaunchBanner READ relaunchBanner NOTIFY rowsChanged)
    Q_PROPERTY(QString relaunchText READ relaunchText NOTIFY rowsChanged)
    // Each {"title", "subtitle", "actionTitle", "glyph", "tone" ("attention",
    // "good" or "neutral"), "detailLines", "showsActions", "showsFooter",
    // "card"}.
    Q_PROPERTY(QVariantMap fullDiskAccessRow READ fullDiskAccessRow NOTIFY rowsChanged)
    Q_PROPERTY(QVariantMap mailAutomationRow READ mailAutomationRow NOTIFY rowsChanged)
    Q_PROPERTY(QVariantMap localAIRow READ localAIRow NOTIFY rowsChanged)
    // {"glyph", "tone", "detail", "buttonEnabled"}.
    Q_PROPERTY(QVariantMap testRow READ testRow NOTIFY rowsChanged)
    // The help under the Full Disk Access row: {"text", "findShown",
    // "findTitle", "findHelp"}.
    Q_PROPERTY(QVariantMap fullDiskAccessHelp READ fullDiskAccessHelp NOTIFY rowsChanged)

public:
    SetupChecklistModel(AppState& state, AppActions& actions, QObject* parent = nullptr);

    bool relaunchBanner() const { return relaunchBanner_; }
    QString relaunchText() const { return QString::fromStdString(setup::relaunchText(mailAccess_)); }
    QVariantMap fullDiskAccessRow() const { return rowValue(0); }
    QVariantMap mailAutomationRow() const { return rowValue(1); }
    QVariantMap localAIRow() const { return rowValue(2); }
    QVariantMap testRow() const;
    QVariantMap fullDiskAccessHelp() const;
    const std::vector<setup::ChecklistRow>& rows() const { return rows_; }
    const setup::TestRowLook& test() const { return test_; }

    // The Full Disk Access row's button: "Open Settings" (the list in
    // System Settings), or "Show Folder" (the folder that cannot be read).
    Q_INVOKABLE void openFullDiskAccess();
    // "Can't find Corvane in the list?"
    Q_INVOKABLE void revealInFinder();
    Q_INVOKABLE void allowMailAutomation();
    // "Set it up": the Ask window, where the local AI is set up.
    Q_INVOKABLE void setUpLocalAI();
    // "Test it"; ignored while a test runs, as the button is disabled then.
    Q_INVOKABLE void runTest();
    Q_INVOKABLE void relaunch();

signals:
    void rowsChanged();

private:
    void update();
    QVariantMap rowValue(size_t index) const;

    AppState& state_;
    AppActions& actions_;
    bool relaunchBanner_ = false;
    platform::MailAccess mailAccess_ = platform::MailAccess::fullDiskAccess;
    std::vector<setup::ChecklistRow> rows_;
    setup::TestRowLook test_;
};

// "attention", "good" or "neutral", as the views name the tones.
QString toneName(panel::Tone tone);

}  // namespace corvane::app
