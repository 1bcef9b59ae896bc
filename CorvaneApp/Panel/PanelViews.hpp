#pragma once
// The status panel and the welcome window on screen.
//
// StatusPanelHost is the panel's window; it tells the panel each time it is
// shown, which starts the checks. As a popup it is frameless, stays
// above other windows, opens under the tray icon and reports when it loses
// the focus (and whether the focus went to one of its own windows, which
// keeps it open); as an ordinary window it is titled "Corvane" and closing it
// ends the app, as there is no tray icon to come back by. The window and the
// panel's content are made on the first show and kept.
//
// The popup is placed by its anchor (panel::panelAnchor: the icon's place, or
// the pointer where the tray does not say) when it opens, and again whenever
// its height changes (its first layout, sections the checks add), so that
// the edge nearest the icon stays where it is and the rest stays on screen.
// Its height is bounded by the screen's room on the side it opens to, the
// ordinary window's by the screen's height: the sections scroll in what is
// left, and the footer stays inside the window.
//
// WelcomeWindowHost is the welcome window: made on the first show() and kept
// for the life of the process; a later show() brings the same window, with
// its state, to the front. Each time it shows, its model starts the checks.
// "Done" records the dismissal in the preferences and only then closes the
// window; its close button closes it and records nothing.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "Shell/AppLaunch.hpp"

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace corvane::app {

class AppActions;
class AppState;
class StatusPanelModel;
class UserDefaults;
class WelcomeModel;

class StatusPanelHost : public QObject, public PanelWindow {
    Q_OBJECT

public:
    // onDeactivated(ownWindowFocused) is called when the popup loses the
    // focus; onClosed when the ordinary window is closed by the person.
    StatusPanelHost(QQmlEngine& engine, StatusPanelModel& model, bool popup, QObject* parent = nullptr);
    ~StatusPanelHost() override;

    void setOnDeactivated(std::function<void(bool ownWindowFocused)> onDeactivated);
    void setOnClosed(std::function<void()> onClosed);

    bool isVisible() const override;
    void showUnder(const QRect& icon) override;
    void hide() override;
    // Loads the window's content in the background (the engine's loader
    // thread), then makes the window, its content and its window-system
    // window without showing them, and calls ready (at once when the window
    // is made already): the app keeps answering while the content loads, and
    // the first click on the icon only has to show it. A show before then
    // makes the window there and then, as it always does.
    void prepare(std::function<void()> ready = {});

    // The window, once made.
    QQuickWindow* window() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool make();
    // Moves the popup to its place by the anchor, for its height now.
    void place();
    // The ordinary window: bounds its height by the screen's, and moves it up
    // when it grew past the screen's bottom.
    void fitOnScreen();

    QQmlEngine& engine_;
    StatusPanelModel& model_;
    bool popup_;
    std::optional<QRect> anchor_;
    std::unique_ptr<QQmlComponent> loading_;
    QPointer<QQuickWindow> window_;
    std::function<void(bool)> onDeactivated_;
    std::function<void()> onClosed_;
};

class WelcomeWindowHost : public QObject {
    Q_OBJECT

public:
    // trayIcon: whether the app has a tray icon to come back to.
    WelcomeWindowHost(QQmlEngine& engine, AppState& state, AppActions& actions, std::shared_ptr<UserDefaults> defaults,
                      bool trayIcon, QObject* parent = nullptr);
    ~WelcomeWindowHost() override;

    // Shows the window in front, with the focus unless takeFocus is false:
    // shown as the tray's panel opens, it leaves the panel the focus, whose
    // loss would close the panel the person just opened.
    void show(bool takeFocus = true);
    QQuickWindow* window() const;
    WelcomeModel* model() const;

private:
    void done();

    QQmlEngine& engine_;
    AppState& state_;
    AppActions& actions_;
    std::shared_ptr<UserDefaults> defaults_;
    bool trayIcon_;
    QPointer<WelcomeModel> model_;
    QPointer<QQuickWindow> window_;
};

}  // namespace corvane::app
