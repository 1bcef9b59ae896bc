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

QRect SystemTrayIcon::geometry() const { return icon_->geometry(); }

void SystemTrayIcon::setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }

}  // namespace corvane::app
