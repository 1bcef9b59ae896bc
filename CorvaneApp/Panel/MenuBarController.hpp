#pragma once
// The tray icon and the panel it opens.
//
// MenuBarController keeps the tray icon in step with the app's state (its
// symbol follows the two permissions, the waiting-on-you count is its badge,
// the accessibility label its tooltip) and turns a click on it into the
// panel's opening or closing. The panel is either a popup under the icon,
// which closes when the person clicks elsewhere (not for its own sheets and
// popovers), or an ordinary window where there is no tray. A click on the
// icon while the popup is open closes it: the click itself takes the focus
// from the popup, which already closes it then, so a click that comes within
// a moment of such a close does not open it again.
//
// The send dialog the app puts up (another program's window) takes the focus
// too, but the person is answering what the panel asked: while it is open
// the popup stays, and once it has closed the popup takes the keyboard back,
// so that a click elsewhere closes it again as before.
//
// Main thread only.

#include <QObject>
#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "PanelPresenters.hpp"
#include "State/AppSnapshot.hpp"

namespace corvane::app {

class Scheduler;
class TrayIcon;

// The panel's window as the tray icon drives it.
class PanelWindow {
public:
    virtual ~PanelWindow() = default;
    virtual bool isVisible() const = 0;
    // Shows it under the icon at that place on the screen (an empty
    // rectangle where the tray does not say: then by the pointer), or, as an
    // ordinary window, where it was.
    virtual void showUnder(const QRect& icon) = 0;
    virtual void hide() = 0;
    // The shown window takes the keyboard (and comes to the front).
    virtual void takeFocus() = 0;
};

class MenuBarController : public QObject {
    Q_OBJECT

public:
    // How soon after the popup closed for losing the focus a click on the
    // icon counts as the click that closed it.
    static constexpr std::chrono::milliseconds clickAfterClose{300};

    // tray may be null (no tray host): the panel is then an ordinary window.
    MenuBarController(AppState& state, TrayIcon* tray, PanelWindow& panel, bool popup,
                      std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);

    const panel::MenuBarItem& item() const { return item_; }
    bool popup() const { return popup_; }

    // A click on the tray icon (and the driver's stand-in for one).
    void iconClicked();
    // Another start of the app on this home: the panel opens as a click on
    // the icon opens it, or, open already, comes forward with the keyboard.
    // It never closes it.
    void showPanel();
    // Told of each click as it arrives, and once it has been handled, with
    // whether the panel is shown then (the driver times the panel by these).
    void setClickObserver(std::function<void()> arrived, std::function<void(bool shown)> handled);
    // The panel lost the focus; ownWindowFocused when it went to one of the
    // panel's own sheets or popovers.
    void panelDeactivated(bool ownWindowFocused);

private:
    void update();
    void toggle();

    AppState& state_;
    TrayIcon* tray_;
    PanelWindow& panel_;
    bool popup_;
    std::shared_ptr<Scheduler> scheduler_;
    panel::MenuBarItem item_;
    std::optional<std::chrono::nanoseconds> closedByFocus_;
    // The popup lost the focus to the app's send dialog and stayed.
    bool keptForDialog_ = false;
    std::function<void()> clickArrived_;
    std::function<void(bool)> clickHandled_;
};

}  // namespace corvane::app
