/*
 * Turns snapshots of the app's state into the values the Setup views bind to, and hands their
 * clicks on to AppActions. AppState::changed runs update(), which keeps the presenters' results in
 * members; the getters convert those std::string values to Qt types whenever a view reads them.
 * One signal, rowsChanged, stands for all the properties, so a change in one row makes bound views
 * read the others again too.
 */
#include "SetupChecklistModel.hpp"

#include <QStringList>

#include "State/AppActions.hpp"
#include "State/WindowRouter.hpp"

namespace corvane::app {

QString toneName(panel::Tone tone) {
    switch (tone) {
        case panel::Tone::attention:
            return QStringLiteral("attention");
        case panel::Tone::good:
            return QStringLiteral("good");
        // Leaves the switch for the shared return, which also gives "neutral" for a value outside
        // the enum.
        case panel::Tone::neutral:
            break;
    }
    return QStringLiteral("neutral");
}

SetupChecklistModel::SetupChecklistModel(AppState& state, AppActions& actions, QObject* parent)
    : QObject(parent), state_(state), actions_(actions) {
    // Run once by hand, so the three rows exist before a view can read them.
    update();
    connect(&state_, &AppState::changed, this, &SetupChecklistModel::update);
}

void SetupChecklistModel::update() {
    const AppSnapshot& s = state_.snapshot();
    auto rows = setup::checklistRows(s);
    auto test = setup::testRowLook(s.testState);
    // mailAccess_ is compared as well because relaunchText() and fullDiskAccessHelp() are worked
    // out from it, not from the rows.
    if (rows == rows_ && test == test_ && s.needsRelaunch == relaunchBanner_ && s.mailAccess == mailAccess_) return;
    rows_ = std::move(rows);
    test_ = std::move(test);
    relaunchBanner_ = s.needsRelaunch;
    mailAccess_ = s.mailAccess;
    // Emitted after all four members are stored, since slots read them back through the getters.
    emit rowsChanged();
}

SetupCheckRow SetupChecklistModel::rowValue(size_t index) const {
    // An index past the end gives a default row, whose tone is an empty string, not "neutral".
    if (index >= rows_.size()) return {};
    const auto& row = rows_[index];
    QStringList lines;
    for (const auto& line : row.look.detailLines) lines << QString::fromStdString(line);
    return {QString::fromStdString(row.title),
            QString::fromStdString(row.subtitle),
            QString::fromStdString(row.actionTitle),
            QString::fromStdString(row.look.glyph),
            toneName(row.look.tone),
            lines,
            row.look.showsActions,
            row.look.showsFooter,
            row.look.card};
}

SetupTestRow SetupChecklistModel::testRow() const {
    return {QString::fromStdString(test_.glyph), toneName(test_.tone), QString::fromStdString(test_.detail),
            test_.buttonEnabled};
}

FullDiskAccessHelpValues SetupChecklistModel::fullDiskAccessHelp() const {
    const auto help = setup::fullDiskAccessHelp(mailAccess_);
    return {QString::fromStdString(help.text), help.findTitle.has_value(),
            QString::fromStdString(help.findTitle.value_or("")), QString::fromStdString(help.findHelp)};
}

void SetupChecklistModel::openFullDiskAccess() { actions_.openFullDiskAccess(); }

void SetupChecklistModel::revealInFinder() { actions_.revealInFinder(); }

void SetupChecklistModel::allowMailAutomation() { actions_.allowMailAutomation(); }

void SetupChecklistModel::setUpLocalAI() { actions_.openWindow(windowIDs::ask); }

void SetupChecklistModel::runTest() {
    // False only while the snapshot's test is running, so a call that bypasses the disabled button
    // starts nothing.
    if (!test_.buttonEnabled) return;
    actions_.runTest();
}

void SetupChecklistModel::relaunch() { actions_.relaunch(); }

}  // namespace corvane::app
