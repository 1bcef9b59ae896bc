#include "SystemTrayIcon.hpp"

#include <QSystemTrayIcon>

namespace corvane::app {

SystemTrayIcon::SystemTrayIcon(Painter painter)
    : painter_(std::move(painter)), icon_(std::make_unique<QSystemTrayIcon>()) {
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // A click, and a context-menu request too, as the icon
                         // has no menu of its own. A double click has already
                         // come as a click.
                         if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context) return;
                         if (onClick_) onClick_();
                     });
}

SystemTrayIcon::~SystemTrayIcon() = default;

bool SystemTrayIcon::trayHostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTrayIcon::setAppearance(const TrayAppearance& appearance) {
    if (painted_ && appearance == shown_) return;
    shown_ = appearance;
    painted_ = true;
    icon_->setIcon(painter_(appearance));
    icon_->setToolTip(QString::fromStdString(appearance.toolTip));
}

void SystemTrayIcon::show() { icon_->show(); }

QRect SystemTrayIcon::geometry() const { return icon_->geometry(); }

void SystemTrayIcon::setOnClick(std::function<void()> onClick) { onClick_ = std::move(onClick); }

}  // namespace corvane::app
