#include "PanelViews.hpp"

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>

#include <xcb/xproto.h>

#include <algorithm>
#include <mutex>

#include "AssistantRowsModel.hpp"
#include "Kit/ViewKit.hpp"
#include "MailSectionsModel.hpp"
#include "PanelSymbols.hpp"
#include "SetupChecklistModel.hpp"
#include "StatusPanelModel.hpp"
#include "System/UserDefaults.hpp"
#include "TriageInbox/TriageViews.hpp"

namespace corvane::app {

namespace {
namespace PanelViews_cpp {

// Whether the focus went to a window that belongs to the panel: one of its
// sheets or popovers, whose transient parent it is.
bool ownsFocusWindow(QWindow* panel) {
    for (QWindow* w = QGuiApplication::focusWindow(); w; w = w->transientParent()) {
        if (w == panel) return true;
    }
    return false;
}

// The screen the panel opens on: the one under its anchor.
QScreen* panelScreenAt(const QPoint& point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen ? screen : QGuiApplication::primaryScreen();
}

// The X server's focus events for one window, as they reach the app: the
// window system's own word on where the keyboard is, ahead of Qt's.
class XFocusEvents : public QAbstractNativeEventFilter {
public:
    XFocusEvents(std::function<QWindow*()> window, std::function<void(bool)> changed)
        : window_(std::move(window)), changed_(std::move(changed)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const int kind = event->response_type & ~0x80;
        if (kind != XCB_FOCUS_IN && kind != XCB_FOCUS_OUT) return false;
        const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
        // Sent only because the pointer is over the window: the keyboard is
        // elsewhere, and stays there.
        if (focus->detail == XCB_NOTIFY_DETAIL_POINTER) return false;
        QWindow* window = window_();
        if (!window || !window->handle() || xcb_window_t(window->winId()) != focus->event) return false;
        changed_(kind == XCB_FOCUS_IN);
        return false;
    }

private:
    std::function<QWindow*()> window_;
    std::function<void(bool)> changed_;
};

}  // namespace PanelViews_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The panel

StatusPanelHost::StatusPanelHost(QQmlEngine& engine, StatusPanelModel& model, bool popup, QObject* parent)
    : QObject(parent), engine_(engine), model_(model), popup_(popup) {}

StatusPanelHost::~StatusPanelHost() {
    if (xFocus_) QCoreApplication::instance()->removeNativeEventFilter(xFocus_.get());
    if (window_) {
        // A window being destroyed sends its last events as a plain QWindow:
        // stop watching it first.
        window_->removeEventFilter(this);
        window_->disconnect(this);
        delete window_.data();
    }
}

void StatusPanelHost::setOnDeactivated(std::function<void(bool)> onDeactivated) {
    onDeactivated_ = std::move(onDeactivated);
}

void StatusPanelHost::setOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

void StatusPanelHost::setOnShowing(std::function<void(QWindow&)> onShowing) { onShowing_ = std::move(onShowing); }

bool StatusPanelHost::make() {
    if (window_) return true;
    auto* window = makeAppWindow(engine_, QStringLiteral("StatusPanelWindow.qml"),
                                 {{"panel", QVariant::fromValue<QObject*>(&model_)}, {"popup", popup_}});
    if (!window) return false;
    window_ = window;
    // Each time the content is shown the panel starts the checks, once the
    // frame that shows it is drawn: what the checks bring on screen (the busy
    // indicator) then goes into rows that were laid out, as nested layouts do
    // not take in what turned visible before they first laid out.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible || !window_) return;
        connect(
            window_, &QQuickWindow::frameSwapped, this,
            [this] {
                if (window_ && window_->isVisible()) model_.appeared();
            },
            Qt::SingleShotConnection);
    });
    if (popup_) {
        window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        connect(window, &QWindow::heightChanged, this, [this] { place(); });
        connect(window, &QWindow::activeChanged, this, [this] {
            if (!window_ || window_->isActive() || !window_->isVisible()) return;
            // Where the window system speaks, a loss Qt reports while it says
            // the popup still has the keyboard (or has not given it yet) is
            // not the person's: the loss it reports comes in its own time.
            if (heldFocus_ && *heldFocus_ != HeldFocus::lost) return;
            deactivated();
        });
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            followWindowSystemFocus();
            xFocus_ = std::make_unique<PanelViews_cpp::XFocusEvents>([this]() -> QWindow* { return window_; },
                                                                     [this](bool in) { windowSystemFocusChanged(in); });
            QCoreApplication::instance()->installNativeEventFilter(xFocus_.get());
        }
    } else {
        window->installEventFilter(this);
        connect(window, &QWindow::heightChanged, this, [this] { fitOnScreen(); });
        connect(window, &QWindow::screenChanged, this, [this] { fitOnScreen(); });
    }
    return true;
}

QQuickWindow* StatusPanelHost::window() const { return window_; }

void StatusPanelHost::followWindowSystemFocus() {
    if (!heldFocus_) heldFocus_ = HeldFocus::notYet;
}

void StatusPanelHost::windowSystemFocusChanged(bool in) {
    if (!heldFocus_ || !window_ || !window_->isVisible()) return;
    heldFocus_ = in ? HeldFocus::held : HeldFocus::lost;
    // Qt may have reported the loss already (a click in a window of the app,
    // which Qt activates at once): it counts now.
    if (!in && !window_->isActive()) deactivated();
}

void StatusPanelHost::deactivated() {
    if (onDeactivated_) onDeactivated_(PanelViews_cpp::ownsFocusWindow(window_));
}

bool StatusPanelHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Expose) fitOnScreen();
    if (watched == window_ && event->type() == QEvent::Close && onClosed_) onClosed_();
    return QObject::eventFilter(watched, event);
}

bool StatusPanelHost::isVisible() const { return window_ && window_->isVisible(); }

void StatusPanelHost::showUnder(const QRect& icon) {
    if (!make()) return;
    if (popup_) {
        // Each opening waits for the window system to hand it the keyboard.
        if (heldFocus_) heldFocus_ = HeldFocus::notYet;
        // The pointer is still where the click on the icon was.
        anchor_ = panel::panelAnchor(icon, QCursor::pos());
        if (QScreen* screen = PanelViews_cpp::panelScreenAt(anchor_->center()))
            window_->setProperty("heightLimit", panel::panelHeightLimit(*anchor_, screen->availableGeometry()));
        place();
    } else {
        fitOnScreen();
    }
    if (onShowing_) onShowing_(*window_);
    bringToFront(*window_);
}

void StatusPanelHost::place() {
    if (!window_ || !anchor_) return;
    QScreen* screen = PanelViews_cpp::panelScreenAt(anchor_->center());
    if (!screen) return;
    window_->setPosition(panel::panelOrigin(*anchor_, window_->size(), screen->availableGeometry()));
}

void StatusPanelHost::fitOnScreen() {
    if (!window_) return;
    QScreen* screen = window_->screen();
    if (!screen) return;
    // The frame (the title bar) is known once the window manager framed the
    // window; the content has what the screen leaves under it.
    const QRect area = screen->availableGeometry();
    const QMargins frame = window_->frameMargins();
    window_->setProperty("heightLimit", area.height() - frame.top() - frame.bottom());
    if (!window_->isVisible()) return;
    // Grown past the screen's bottom: up, so the footer shows.
    const QRect outer = window_->frameGeometry();
    const int over = outer.y() + outer.height() - (area.y() + area.height());
    if (over > 0) window_->setY(std::max(area.y() + frame.top(), window_->y() - over));
}

void StatusPanelHost::prepare(std::function<void()> ready) {
    auto finish = [this, ready = std::move(ready)] {
        if (!make()) return;
        // The window system's window too (with the app's icon, which is
        // large): making it is a good part of a first show's time.
        window_->create();
        if (ready) ready();
    };
    if (window_) {
        finish();
        return;
    }
    if (!loading_) loading_ = loadAppWindowAhead(engine_, QStringLiteral("StatusPanelWindow.qml"));
    if (!loading_->isLoading()) {
        finish();
        return;
    }
    connect(loading_.get(), &QQmlComponent::statusChanged, this, std::move(finish), Qt::SingleShotConnection);
}

void StatusPanelHost::hide() {
    if (window_) window_->hide();
}

void StatusPanelHost::takeFocus() {
    if (window_ && window_->isVisible()) bringToFront(*window_);
}

}  // namespace corvane::app
