/*
 * Turns each application snapshot into the rows, tones and banner that the setup views bind to.
 * AppState::changed drives update(), which asks the setup functions for fresh looks, keeps them
 * and emits one shared rowsChanged. The map getters then build their values from those kept
 * copies, not from the state. The button handlers pass straight on to AppActions.
 */
#include "SetupChecklistModel.hpp"

#include <QStringList>

#include "AppActions.hpp"
#include "Platform/WindowRouter.hpp"

namespace corvane::app {

QString toneName(panel::Tone tone) {
    switch (tone) {
        case panel::Tone::attention:
            return QStringLiteral("attention");
        case panel::Tone::good:
            return QStringLiteral("good");
        case panel::Tone::neutral:
            // Neutral shares the final return with a value outside the enumeration, so the
            // function returns a name on every path.
            break;
    }
    return QStringLiteral("neutral");
}

SetupChecklistModel::SetupChecklistModel(AppState& state, AppActions& actions, QObject* parent)
    : QObject(parent), state_(state), actions_(actions) {
    // Filled before connecting, so the getters show the first snapshot without waiting for a
    // change.
    update();
    connect(&state_, &AppState::changed, this, &SetupChecklistModel::update);
}

void SetupChecklistModel::update() {
    const AppSnapshot& s = state_.snapshot();
    auto rows = setup::checklistRows(s);
    auto test = setup::testRowLook(s.testState);
    // One signal serves all the properties, so all four kept values are compared. mailAccess
    // counts by itself because the relaunch text and the help are computed from it when read.
    if (rows == rows_ && test == test_ && s.needsRelaunch == relaunchBanner_ && s.mailAccess == mailAccess_) return;
    rows_ = std::move(rows);
    test_ = std::move(test);
    relaunchBanner_ = s.needsRelaunch;
    mailAccess_ = s.mailAccess;
    emit rowsChanged();
}

// The getters pass the fixed positions 0, 1 and 2, so the order of setup::checklistRows decides
// which row each property shows. With only two rows, position 2 gives an empty map.
QVariantMap SetupChecklistModel::rowValue(size_t index) const {
    if (index >= rows_.size()) return {};
    const auto& row = rows_[index];
    QStringList lines;
    for (const auto& line : row.look.detailLines) lines << QString::fromStdString(line);
    return {{"title", QString::fromStdString(row.title)},
            {"subtitle", QString::fromStdString(row.subtitle)},
            {"actionTitle", QString::fromStdString(row.actionTitle)},
            {"glyph", QString::fromStdString(row.look.glyph)},
            {"tone", toneName(row.look.tone)},
            {"detailLines", lines},
            {"showsActions", row.look.showsActions},
            {"showsFooter", row.look.showsFooter},
            {"card", row.look.card}};
}

QVariantMap SetupChecklistModel::testRow() const {
    return {{"glyph", QString::fromStdString(test_.glyph)},
            {"tone", toneName(test_.tone)},
            {"detail", QString::fromStdString(test_.detail)},
            {"buttonEnabled", test_.buttonEnabled}};
}

QVariantMap SetupChecklistModel::fullDiskAccessHelp() const {
    const auto help = setup::fullDiskAccessHelp(mailAccess_);
    return {{"text", QString::fromStdString(help.text)},
            {"findShown", help.findTitle.has_value()},
            {"findTitle", QString::fromStdString(help.findTitle.value_or(""))},
            {"findHelp", QString::fromStdString(help.findHelp)}};
}

void SetupChecklistModel::openFullDiskAccess() { actions_.openFullDiskAccess(); }

void SetupChecklistModel::revealInFinder() { actions_.revealInFinder(); }

void SetupChecklistModel::allowMailAutomation() { actions_.allowMailAutomation(); }

void SetupChecklistModel::setUpLocalAI() { actions_.openWindow(windowIDs::ask); }

void SetupChecklistModel::runTest() {
    // Checks the kept look, so a call that does not come from the button obeys the same rule.
    if (!test_.buttonEnabled) return;
    actions_.runTest();
}

void SetupChecklistModel::relaunch() { actions_.relaunch(); }

}  // namespace corvane::app
