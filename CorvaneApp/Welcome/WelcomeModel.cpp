/*
 * Holds the welcome window's current values and turns its clicks into app actions. Each AppState
 * change runs update(), which has the presenters work everything out afresh from the snapshot and
 * signals only if something differs; QML then reads the values back through the converting
 * getters. A click changes nothing held here: its effect shows once the state changes.
 */
#include "WelcomeModel.hpp"

#include "State/AppActions.hpp"
#include "State/WindowRouter.hpp"

namespace corvane::app {

WelcomeModel::WelcomeModel(AppState& state, AppActions& actions, std::function<void()> onDone, QObject* parent)
    : QObject(parent), state_(state), actions_(actions), onDone_(std::move(onDone)) {
    // Filled before a view can bind, so the first read already finds the steps. The state and the
    // actions are held by reference and must outlive the model.
    update();
    connect(&state_, &AppState::changed, this, &WelcomeModel::update);
}

void WelcomeModel::update() {
    const AppSnapshot& s = state_.snapshot();
    auto steps = welcome::steps(s);
    auto connectable = welcome::connectable(s.installed, s.connected, s.codexNeedsCLI);
    auto next = welcome::nextStep(s);
    auto symbol = s.permissionSymbol();
    auto footer = welcome::footer(s.desktop, trayIcon_);
    // One signal serves all the properties, so all five values are compared, and a new property
    // must join this test or its change goes unnoticed. The members are set before the signal
    // because bindings read them while it is being sent.
    if (steps == steps_ && connectable == connectable_ && next == next_ && symbol == footerSymbol_ &&
        footer == footerText_)
        return;
    steps_ = std::move(steps);
    connectable_ = std::move(connectable);
    next_ = next;
    footerSymbol_ = std::move(symbol);
    footerText_ = std::move(footer);
    emit stepsChanged();
}

void WelcomeModel::setTrayIcon(bool trayIcon) {
    trayIcon_ = trayIcon;
    // Only the footer depends on this. On a Mac its text stays the same, so nothing is signalled.
    update();
}

QList<WelcomeStepRow> WelcomeModel::stepsValue() const {
    QList<WelcomeStepRow> out;
    for (const auto& step : steps_) {
        const char* badge = step.badge == welcome::Badge::done   ? "done"
                            : step.badge == welcome::Badge::next ? "next"
                                                                 : "waiting";
        out << WelcomeStepRow{step.number,
                              QString::fromStdString(step.title),
                              QString::fromStdString(step.detail),
                              QString::fromStdString(step.problem),
                              step.done,
                              step.isNext,
                              QString::fromLatin1(badge),
                              QString::fromStdString(step.control),
                              step.controlEnabled,
                              QString::fromStdString(step.accessibilityLabel)};
    }
    return out;
}

QStringList WelcomeModel::connectableValue() const {
    QStringList out;
    for (auto a : connectable_)
        out << QString::fromUtf8(Connectors::displayName(a).data(), qsizetype(Connectors::displayName(a).size()));
    return out;
}

void WelcomeModel::appeared() { actions_.onAppear(); }

// Numbers start at 1, so step 2 is steps_[1]; one outside the list is ignored. The cases below
// follow the order in which welcome::steps builds the list, and the two must change together.
void WelcomeModel::stepAction(int number) {
    if (number < 1 || number > int(steps_.size())) return;
    const auto& step = steps_[size_t(number - 1)];
    // A done step shows no control, and a disabled one takes no click.
    if (step.done || !step.controlEnabled) return;
    switch (number) {
        case 1:
            actions_.openFullDiskAccess();
            break;
        case 2:
            actions_.allowMailAutomation();
            break;
        case 3:
            actions_.openWindow(windowIDs::ask);
            break;
    }
}

void WelcomeModel::connectAssistant(const QString& name) {
    const auto assistant = Connectors::assistant(name.toStdString());
    // A name that matches no assistant does nothing.
    if (!assistant) return;
    actions_.connect(*assistant);
}

void WelcomeModel::done() {
    if (onDone_) onDone_();
}

}  // namespace corvane::app
