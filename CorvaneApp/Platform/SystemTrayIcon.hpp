#pragma once
// The tray icon as a QSystemTrayIcon. It needs a QApplication and a tray host
// (a status notifier watcher or an XEmbed tray); trayHostAvailable() says
// whether one is there now. The picture of each appearance is drawn by the
// given painter, at the sizes trays ask for.

#include <QIcon>

#include <functional>
#include <memory>

#include "TrayIcon.hpp"

class QSystemTrayIcon;

namespace corvane::app {

class SystemTrayIcon final : public TrayIcon {
public:
    using Painter = std::function<QIcon(const TrayAppearance&)>;

    explicit SystemTrayIcon(Painter painter);
    ~SystemTrayIcon() override;

    static bool trayHostAvailable();

    void setAppearance(const TrayAppearance& appearance) override;
    void show() override;
    QRect geometry() const override;
    void setOnClick(std::function<void()> onClick) override;

private:
    Painter painter_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::function<void()> onClick_;
    TrayAppearance shown_;
    bool painted_ = false;
};

}  // namespace corvane::app
