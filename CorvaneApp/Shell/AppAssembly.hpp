#pragma once
// The running app put together: the tray icon and the panel, the welcome
// window, the Ask and Triage Inbox windows behind the window router, the
// launch duties and the quit duty, all over the app's one central model.
//
// start() runs the launch duties once the event loop runs: the "launched"
// line, the move offer, the welcome window when needed; where the panel is an
// ordinary window (no tray host, or asked for), the panel shows too, and
// where it is a popup it is made, hidden, for the first click to show.
// willTerminate() is the quit duty; the app calls it as it ends.
//
// Main thread only; made after the application object and dropped before it.

#include <QObject>
#include <QRect>

#include <memory>

#include "MoveToApplications.hpp"

class QQmlEngine;

namespace corvane::app {

class AccessibilitySettings;
class AppDelegate;
class AppModel;
class AppState;
class AskWindowHost;
class LiveAppActions;
class MenuBarController;
class RoutedWindows;
class StatusPanelHost;
class StatusPanelModel;
class SystemTrayIcon;
class TriageInboxWindowHost;
class WelcomeWindowHost;

class AppAssembly : public QObject {
    Q_OBJECT

public:
    struct Options {
        // The panel as an ordinary window even where a tray host exists.
        bool panelAsWindow = false;
    };

    AppAssembly(AppModel& model, Options options, QObject* parent = nullptr);
    ~AppAssembly() override;

    void start();
    // Another start of the app on this home handed over to this one: the
    // panel shows, with the keyboard.
    void showPanel();
    void willTerminate();
    // Once the event loop has ended, before the work still under way is run
    // out: everything the app started is told to stop (the checks and their
    // loops, the digest, Mail's scripts, the send dialog, a Triage scan, the
    // Ask window's question, the self-test), so that it winds down at once.
    void endWork();

    // For the driver.
    AppModel& model() { return model_; }
    MenuBarController& menuBar() { return *menuBar_; }
    // Where the tray says its icon is; empty without a tray or a place.
    QRect trayGeometry() const;
    StatusPanelHost& panel() { return *panel_; }
    RoutedWindows& router() { return *router_; }
    WelcomeWindowHost& welcome() { return *welcome_; }

private:
    MoveOutcome offerMove();

    AppModel& model_;
    bool popup_ = false;
    bool moved_ = false;
    std::unique_ptr<AccessibilitySettings> settings_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<RoutedWindows> router_;
    std::unique_ptr<LiveAppActions> actions_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<TriageInboxWindowHost> triage_;
    std::unique_ptr<AskWindowHost> ask_;
    std::unique_ptr<StatusPanelModel> panelModel_;
    std::unique_ptr<StatusPanelHost> panel_;
    std::unique_ptr<WelcomeWindowHost> welcome_;
    std::unique_ptr<SystemTrayIcon> tray_;
    std::unique_ptr<MenuBarController> menuBar_;
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace corvane::app
