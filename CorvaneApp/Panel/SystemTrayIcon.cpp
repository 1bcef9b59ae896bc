#include "SystemTrayIcon.hpp"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace corvane::app {

namespace {
namespace SystemTrayIcon_cpp {

// The window Qt's X11 tray icon draws in (an XEmbed tray takes it in).
QWindow* iconWindow() {
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->objectName() == QLatin1String("QSystemTrayIconSysWindow") && window->handle()) return window;
    }
    return nullptr;
}

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// Where the X server shows the icon's window: an empty rectangle while no
// tray has taken it in or it is not shown, none off X. Qt asks the X server
// only once it has handled the tray's word that it took the icon in; until
// then it gives the place where the window was made, (0, 0). At launch the
// app is busy for a while and handles that word late, while the icon already
// shows in the tray's corner: a click where the app said its icon was found
// nothing.
std::optional<QRect> placeOnX(QWindow& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const auto id = xcb_window_t(window.winId());
    ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr));
    if (!tree || tree->parent == tree->root) return QRect();
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return QRect();
    ReplyPtr<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    ReplyPtr<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, tree->root, 0, 0), nullptr));
    if (!geometry || !origin) return QRect();
    const qreal ratio = window.devicePixelRatio() > 0 ? window.devicePixelRatio() : 1;
    return QRect(qRound(origin->dst_x / ratio), qRound(origin->dst_y / ratio), qRound(geometry->width / ratio),
                 qRound(geometry->height / ratio));
}

// How long after the icon is shown (or the scheme changed) the tray is read,
// and how often that is tried while the tray has not said where the icon is.
constexpr std::chrono::milliseconds trayReadingDelay{700};
constexpr int trayReadings = 5;

}  // namespace SystemTrayIcon_cpp
}  // namespace

TrayPicture::TrayPicture(Painter painter, std::shared_ptr<Scheduler> scheduler, std::function<void(const QIcon&)> show,
                         std::function<QRect()> place)
    : painter_(std::move(painter)), scheduler_(std::move(scheduler)), show_(std::move(show)), place_(std::move(place)) {
    QObject::connect(&side_, &TraySideWatcher::changed, &side_, [this] {
        if (painted_) paint();
    });
    QObject::connect(&side_, &TraySideWatcher::trayReadingStale, &side_, [this] { readLater(); });
}

TrayPicture::~TrayPicture() {
    if (reading_) reading_->cancel();
}

void TrayPicture::setAppearance(const TrayAppearance& appearance) {
    if (painted_ && appearance == shown_) return;
    shown_ = appearance;
    paint();
}

void TrayPicture::start() { readLater(); }

void TrayPicture::paint() {
    painted_ = true;
    show_(painter_(shown_, side_.dark()));
}

void TrayPicture::readLater() {
    readingsLeft_ = SystemTrayIcon_cpp::trayReadings;
    if (reading_) reading_->cancel();
    reading_ = scheduler_->schedule(SystemTrayIcon_cpp::trayReadingDelay, [this] { read(); });
}

void TrayPicture::read() {
    reading_.reset();
    if (side_.readTray(place_())) return;
    if (--readingsLeft_ > 0) reading_ = scheduler_->schedule(SystemTrayIcon_cpp::trayReadingDelay, [this] { read(); });
}

SystemTrayIcon::SystemTrayIcon(Painter painter, std::shared_ptr<Scheduler> scheduler)
    : icon_(std::make_unique<QSystemTrayIcon>()) {
    picture_ = std::make_unique<TrayPicture>(
        std::move(painter), std::move(scheduler), [this](const QIcon& picture) { icon_->setIcon(picture); },
        [this] { return icon_->geometry(); });
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (isClick(reason) && onClick_) onClick_();
                     });
}

SystemTrayIcon::~SystemTrayIcon() = default;

bool SystemTrayIcon::trayHostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool SystemTrayIcon::isClick(int activationReason) {
    switch (activationReason) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::DoubleClick:
        case QSystemTrayIcon::Context:
            return true;
        default:
            return false;
    }
}

void SystemTrayIcon::setAppearance(const TrayAppearance& appearance) {
    picture_->setAppearance(appearance);
    icon_->setToolTip(QString::fromStdString(appearance.toolTip));
}

void SystemTrayIcon::show() {
    icon_->show();
    picture_->start();
}

QRect SystemTrayIcon::geometry() const {
    if (QWindow* window = SystemTrayIcon_cpp::iconWindow()) {
        if (auto place = SystemTrayIcon_cpp::placeOnX(*window)) return *place;
    }
    return icon_->geometry();
}

void SystemTrayIcon::setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }

}  // namespace corvane::app
