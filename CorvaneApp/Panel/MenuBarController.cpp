/*
 * Drives the tray icon and the panel from state changes, icon clicks and losses of focus. A state
 * change refreshes the icon and ends the wait for a send dialog; a click goes through toggle,
 * which consults the time panelDeactivated left behind. That time tells a click that closed the
 * popup from one meant to open it.
 */
#include "MenuBarController.hpp"

#include "System/Scheduler.hpp"
#include "TrayIcon.hpp"

namespace corvane::app {

MenuBarController::MenuBarController(AppState& state, TrayIcon* tray, PanelWindow& panel, bool popup,
                                     std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent), state_(state), tray_(tray), panel_(panel), popup_(popup), scheduler_(std::move(scheduler)) {
    // Taken before the signal is connected, so update compares against what the tray already
    // shows.
    item_ = panel::menuBarItem(state_.snapshot());
    if (tray_) {
        tray_->setAppearance({item_.symbol, item_.title, item_.accessibilityLabel});
        tray_->setOnClick([this] { iconClicked(); });
        tray_->show();
    }
    connect(&state_, &AppState::changed, this, &MenuBarController::update);
}

void MenuBarController::update() {
    if (keptForDialog_ && !state_.snapshot().sendDialogOpen) {
        keptForDialog_ = false;
        // The panel may have been hidden while the dialog was open; it is not brought back for
        // this.
        if (panel_.isVisible()) panel_.takeFocus();
    }
    auto item = panel::menuBarItem(state_.snapshot());
    if (item == item_) return;
    item_ = std::move(item);
    if (tray_) tray_->setAppearance({item_.symbol, item_.title, item_.accessibilityLabel});
}

void MenuBarController::setClickObserver(std::function<void()> arrived, std::function<void(bool)> handled) {
    clickArrived_ = std::move(arrived);
    clickHandled_ = std::move(handled);
}

void MenuBarController::iconClicked() {
    if (clickArrived_) clickArrived_();
    toggle();
    if (clickHandled_) clickHandled_(panel_.isVisible());
}

void MenuBarController::toggle() {
    keptForDialog_ = false;
    if (panel_.isVisible()) {
        panel_.hide();
        return;
    }
    // With a focus close at 10.000 s, a click at 10.120 s is 120 ms later and is used up here,
    // leaving the popup closed; one at 10.400 s opens it. The reset makes a close swallow one
    // click at most.
    if (popup_ && closedByFocus_ && scheduler_->uptime() - *closedByFocus_ < clickAfterClose) {
        closedByFocus_.reset();
        return;
    }
    closedByFocus_.reset();
    panel_.showUnder(tray_ ? tray_->geometry() : QRect());
}

void MenuBarController::showPanel() {
    closedByFocus_.reset();
    if (panel_.isVisible()) {
        panel_.takeFocus();
        return;
    }
    panel_.showUnder(tray_ ? tray_->geometry() : QRect());
}

void MenuBarController::panelDeactivated(bool ownWindowFocused) {
    if (!popup_ || ownWindowFocused || !panel_.isVisible()) return;
    if (state_.snapshot().sendDialogOpen) {
        // No closing time is noted, as the popup stays visible and the next click should hide it.
        keptForDialog_ = true;
        return;
    }
    panel_.hide();
    closedByFocus_ = scheduler_->uptime();
}

}  // namespace corvane::app
