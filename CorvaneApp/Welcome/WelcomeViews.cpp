#include "WelcomeViews.hpp"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include "Kit/ViewKit.hpp"
#include "System/UserDefaults.hpp"
#include "WelcomeModel.hpp"

namespace corvane::app {

WelcomeWindowHost::WelcomeWindowHost(QQmlEngine& engine, AppState& state, AppActions& actions,
                                     std::shared_ptr<UserDefaults> defaults, bool trayIcon, QObject* parent)
    : QObject(parent),
      engine_(engine),
      state_(state),
      actions_(actions),
      defaults_(std::move(defaults)),
      trayIcon_(trayIcon) {}

WelcomeWindowHost::~WelcomeWindowHost() {
    // The window (and the view in it) goes before the model it binds to.
    delete window_.data();
    delete model_.data();
}

QQuickWindow* WelcomeWindowHost::window() const { return window_; }

WelcomeModel* WelcomeWindowHost::model() const { return model_; }

void WelcomeWindowHost::show(bool takeFocus) {
    if (!window_) {
        auto* model = new WelcomeModel(
            state_, actions_, [this] { done(); }, this);
        model->setTrayIcon(trayIcon_);
        auto* window = makeAppWindow(engine_, QStringLiteral("WelcomeWindow.qml"),
                                     {{"welcome", QVariant::fromValue<QObject*>(model)}});
        if (!window) {
            delete model;
            return;
        }
        model_ = model;
        window_ = window;
        connect(window, &QWindow::visibleChanged, model, [model](bool visible) {
            if (visible) model->appeared();
        });
        // Titled and closable; no resizing, no minimising.
        window->setFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
    }
    if (takeFocus) {
        window_->setProperty("_q_showWithoutActivating", false);
        bringToFront(*window_);
    } else {
        // Asks the window manager, too, not to give a window it maps the
        // focus.
        window_->setProperty("_q_showWithoutActivating", true);
        window_->show();
        window_->raise();
    }
}

void WelcomeWindowHost::done() {
    // The flag is on disk before the window goes, so that quitting right
    // after "Done" cannot bring the window back at the next launch.
    defaults_->setBool(defaultsKeys::welcomeDismissed, true);
    if (window_) window_->close();
}

}  // namespace corvane::app
