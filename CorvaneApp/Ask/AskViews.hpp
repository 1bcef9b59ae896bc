#pragma once
// The Ask window on screen.
//
// AskWindowHost is the app's "Ask Corvane" window: open() makes it, 560 by
// 640 points and never smaller than 480 by 540, with a fresh Ask model, its
// own dictation and speech output, the talk wiring and the setup pane's
// model, or raises the one that is open. Closing it declines a waiting
// confirmation, silences speech, ends talk mode and drops all of these; the
// next open() starts afresh. The setup pane follows the app model's
// connected and installed assistants. prepare() loads the window's views in
// the background, and starts the speech synthesizer on a background thread,
// so that the first open() only makes the window. Main thread only.

#include <QObject>
#include <QPointer>

#include <memory>

class QQmlComponent;
class QQmlEngine;
class QQuickWindow;

namespace corvane::app {

class AppModel;
class Scheduler;
class UserDefaults;
class Workspace;

class AskWindowHost : public QObject {
    Q_OBJECT

public:
    // The app's own preferences and desktop, which the app model uses too.
    // engine: the app's view engine (set up by setUpViewKit), shared with its
    // other windows so that the views' types are loaded once; it outlives
    // this host.
    AskWindowHost(AppModel& app, std::shared_ptr<UserDefaults> defaults, std::shared_ptr<Workspace> workspace,
                  std::shared_ptr<Scheduler> scheduler, QQmlEngine& engine, QObject* parent = nullptr);
    ~AskWindowHost() override;

    void prepare();
    void open();
    // The app's end: the question under way, if any, is stopped and the setup
    // pane stops looking at the local model server.
    void end();
    // The open window, or none.
    QQuickWindow* window() const;

private:
    struct Open;
    void drop();

    AppModel& app_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<Workspace> workspace_;
    std::shared_ptr<Scheduler> scheduler_;
    QQmlEngine& engine_;
    std::unique_ptr<QQmlComponent> loaded_;
    std::unique_ptr<Open> open_;
};

}  // namespace corvane::app
