#pragma once
// The Setup section's model: the relaunch banner, the three check rows (Full
// Disk Access, Mail automation, local AI) and the self-test row, as the
// checklist's views bind to them (setup::checklistRows, setup::testRowLook),
// and the one action each control starts. Properties notify only when their
// value changes. Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

#include "SetupPresenters.hpp"
#include "State/AppSnapshot.hpp"

namespace corvane::app {

class AppActions;

// A check row (Full Disk Access, Mail automation, local AI).
struct SetupCheckRow {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString subtitle MEMBER subtitle)
    Q_PROPERTY(QString actionTitle MEMBER actionTitle)
    Q_PROPERTY(QString glyph MEMBER glyph)
    Q_PROPERTY(QString tone MEMBER tone)
    Q_PROPERTY(QStringList detailLines MEMBER detailLines)
    Q_PROPERTY(bool showsActions MEMBER showsActions)
    Q_PROPERTY(bool showsFooter MEMBER showsFooter)
    Q_PROPERTY(bool card MEMBER card)

public:
    QString title;
    QString subtitle;
    QString actionTitle;
    QString glyph;
    QString tone;  // "attention", "good" or "neutral"
    QStringList detailLines;
    bool showsActions = false;
    bool showsFooter = false;
    bool card = false;
    bool operator==(const SetupCheckRow&) const = default;
};

// The self-test row.
struct SetupTestRow {
    Q_GADGET
    Q_PROPERTY(QString glyph MEMBER glyph)
    Q_PROPERTY(QString tone MEMBER tone)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(bool buttonEnabled MEMBER buttonEnabled)

public:
    QString glyph;
    QString tone;  // as a check row's
    QString detail;
    bool buttonEnabled = false;
    bool operator==(const SetupTestRow&) const = default;
};

// The help under the Full Disk Access row.
struct FullDiskAccessHelpValues {
    Q_GADGET
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(bool findShown MEMBER findShown)
    Q_PROPERTY(QString findTitle MEMBER findTitle)
    Q_PROPERTY(QString findHelp MEMBER findHelp)

public:
    QString text;
    bool findShown = false;
    QString findTitle;
    QString findHelp;
    bool operator==(const FullDiskAccessHelpValues&) const = default;
};

class SetupChecklistModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool relaunchBanner READ relaunchBanner NOTIFY rowsChanged)
    Q_PROPERTY(QString relaunchText READ relaunchText NOTIFY rowsChanged)
    Q_PROPERTY(corvane::app::SetupCheckRow fullDiskAccessRow READ fullDiskAccessRow NOTIFY rowsChanged)
    Q_PROPERTY(corvane::app::SetupCheckRow mailAutomationRow READ mailAutomationRow NOTIFY rowsChanged)
    Q_PROPERTY(corvane::app::SetupCheckRow localAIRow READ localAIRow NOTIFY rowsChanged)
    Q_PROPERTY(corvane::app::SetupTestRow testRow READ testRow NOTIFY rowsChanged)
    Q_PROPERTY(corvane::app::FullDiskAccessHelpValues fullDiskAccessHelp READ fullDiskAccessHelp NOTIFY rowsChanged)

public:
    SetupChecklistModel(AppState& state, AppActions& actions, QObject* parent = nullptr);

    bool relaunchBanner() const { return relaunchBanner_; }
    QString relaunchText() const { return QString::fromStdString(setup::relaunchText(mailAccess_)); }
    SetupCheckRow fullDiskAccessRow() const { return rowValue(0); }
    SetupCheckRow mailAutomationRow() const { return rowValue(1); }
    SetupCheckRow localAIRow() const { return rowValue(2); }
    SetupTestRow testRow() const;
    FullDiskAccessHelpValues fullDiskAccessHelp() const;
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
    SetupCheckRow rowValue(size_t index) const;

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
