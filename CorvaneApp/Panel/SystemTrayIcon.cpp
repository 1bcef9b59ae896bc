#include "SystemTrayIcon.hpp"

#include <QSystemTrayIcon>

namespace corvane::app {

namespace {
namespace SystemTrayIcon_cpp {

// How long after the icon is shown (or the scheme changed) the tray is read,
// and how often that is tried while the tray has not said where the icon is.
constexpr std::chrono::milliseconds trayReadingDelay{700};
constexpr int trayReadings = 5;

}  // namespace SystemTrayIcon_cpp
}  // namespace

SystemTrayIcon::SystemTrayIcon(Painter painter)
    : painter_(std::move(painter)), icon_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (isClick(reason) && onClick_) onClick_();
                     });
    QObject::connect(&side_, &TraySideWatcher::changed, icon_.get(), [this] {
        if (painted_) paint();
    });
    QObject::connect(&side_, &TraySideWatcher::trayReadingStale, icon_.get(), [this] { readTrayLater(); });
    trayReading_.setSingleShot(true);
    trayReading_.setInterval(SystemTrayIcon_cpp::trayReadingDelay);
    QObject::connect(&trayReading_, &QTimer::timeout, icon_.get(), [this] {
        if (side_.readTray(icon_->geometry())) return;
        if (--readingsLeft_ > 0) trayReading_.start();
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
    if (painted_ && appearance == shown_) return;
    shown_ = appearance;
    paint();
    icon_->setToolTip(QString::fromStdString(appearance.toolTip));
}

void SystemTrayIcon::paint() {
    painted_ = true;
    icon_->setIcon(painter_(shown_, side_.dark()));
}

void SystemTrayIcon::show() {
    icon_->show();
    readTrayLater();
}

void SystemTrayIcon::readTrayLater() {
    readingsLeft_ = SystemTrayIcon_cpp::trayReadings;
    trayReading_.start();
}

QRect SystemTrayIcon::geometry() const { return icon_->geometry(); }

void SystemTrayIcon::setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }

}  // namespace corvane::app
