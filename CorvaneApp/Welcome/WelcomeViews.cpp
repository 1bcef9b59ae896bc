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
    // The window (and the view in it) goes before the model it binds to. A
    // window being destroyed sends its last events as a plain QWindow: stop
    // watching it first.
    if (window_) window_->removeEventFilter(this);
    delete window_.data();
    delete model_.data();
}

QQuickWindow* WelcomeWindowHost::window() const { return window_; }

WelcomeModel* WelcomeWindowHost::model() const { return model_; }

bool WelcomeWindowHost::make() {
    if (window_) return true;
    auto* model = new WelcomeModel(
        state_, actions_, [this] { done(); }, this);
    model->setTrayIcon(trayIcon_);
    auto* window = makeAppWindow(engine_, QStringLiteral("WelcomeWindow.qml"),
                                 {{"welcome", QVariant::fromValue<QObject*>(model)}});
    if (!window) {
        delete model;
        return false;
    }
    model_ = model;
    window_ = window;
    connect(window, &QWindow::visibleChanged, model, [model](bool visible) {
        if (visible) model->appeared();
    });
    window->installEventFilter(this);
    // Titled and closable; no resizing, no minimising.
    window->setFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    return true;
}

void WelcomeWindowHost::show() {
    if (!make()) return;
    acceptFocus(false);
    window_->setProperty("_q_showWithoutActivating", false);
    bringToFront(*window_);
}

void WelcomeWindowHost::showBeside(QWindow& panel) {
    if (!make()) return;
    // A window shown without activating is only a wish the window manager
    // may pass over, now or at any later moment (a focus it hands round, an
    // activation it grants): a window that takes no focus leaves it no
    // choice while the panel shows.
    if (panel.isVisible()) yieldFocusTo(panel);
    // Asks the window manager, too, not to give the window the focus as it
    // maps it.
    window_->setProperty("_q_showWithoutActivating", true);
    window_->show();
    window_->raise();
}

void WelcomeWindowHost::yieldFocusTo(QWindow& panel) {
    if (!window_ || panelHides_) return;
    window_->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    panelHides_ = connect(&panel, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) acceptFocus(false);
    });
}

void WelcomeWindowHost::acceptFocus(bool take) {
    disconnect(panelHides_);
    panelHides_ = {};
    if (!window_) return;
    window_->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    if (take) window_->requestActivate();
}

bool WelcomeWindowHost::eventFilter(QObject* watched, QEvent* event) {
    // The person clicked in the window beside the panel: it takes the focus,
    // and the panel closes as it does after any click outside it.
    if (watched == window_ && event->type() == QEvent::MouseButtonPress &&
        window_->flags().testFlag(Qt::WindowDoesNotAcceptFocus))
        acceptFocus(true);
    return QObject::eventFilter(watched, event);
}

void WelcomeWindowHost::done() {
    // The flag is on disk before the window goes, so that quitting right
    // after "Done" cannot bring the window back at the next launch.
    defaults_->setBool(defaultsKeys::welcomeDismissed, true);
    if (window_) window_->close();
}

}  // namespace corvane::app
