#pragma once
// The welcome window on screen.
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

#include <memory>

class QQmlEngine;
class QQuickWindow;
class QWindow;

namespace corvane::app {

class AppActions;
class AppState;
class UserDefaults;
class WelcomeModel;

class WelcomeWindowHost : public QObject {
    Q_OBJECT

public:
    // trayIcon: whether the app has a tray icon to come back to.
    WelcomeWindowHost(QQmlEngine& engine, AppState& state, AppActions& actions, std::shared_ptr<UserDefaults> defaults,
                      bool trayIcon, QObject* parent = nullptr);
    ~WelcomeWindowHost() override;

    // Shows the window in front, with the focus.
    void show();
    // Shows the window in front beside the tray's panel, which keeps the
    // focus: its loss would close the panel the person just opened. Until the
    // panel hides, the window cannot be given the focus, in whatever order
    // the window manager maps and focuses the two; a click in it gives it the
    // focus, as the person chose it.
    void showBeside(QWindow& panel);
    // The tray's panel is about to show: until it hides, the window (if it
    // is made) cannot be given the focus. Shown at launch, it may still be
    // on its way to the screen, its activation with it, when the person
    // clicks the icon; given the focus after the panel, it would close the
    // panel the click opened.
    void yieldFocusTo(QWindow& panel);
    QQuickWindow* window() const;
    WelcomeModel* model() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool make();
    void acceptFocus(bool take);
    void done();

    QQmlEngine& engine_;
    AppState& state_;
    AppActions& actions_;
    std::shared_ptr<UserDefaults> defaults_;
    bool trayIcon_;
    QPointer<WelcomeModel> model_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection panelHides_;
};

}  // namespace corvane::app
