#pragma once
// The tray icon as a QSystemTrayIcon. It needs a QApplication and a tray host
// (a status notifier watcher or an XEmbed tray); trayHostAvailable() says
// whether one is there now. The picture of each appearance is drawn by the
// given painter, at the sizes trays ask for, in an ink for the tray's side
// (TraySide.hpp): it is drawn again whenever the side changes. Once an XEmbed
// tray has put the icon in place, the tray's pixels around it are read.

#include <QIcon>
#include <QTimer>

#include <functional>
#include <memory>

#include "TrayIcon.hpp"
#include "TraySide.hpp"

class QSystemTrayIcon;

namespace corvane::app {

class SystemTrayIcon final : public TrayIcon {
public:
    using Painter = std::function<QIcon(const TrayAppearance&, bool darkTray)>;

    explicit SystemTrayIcon(Painter painter);
    ~SystemTrayIcon() override;

    static bool trayHostAvailable();
    // Whether the tray's report of the icon's activation is a click on it. A
    // second click soon after the first, on the same spot, comes as a double
    // click only (an XEmbed tray's icon has no click of it): it is a click as
    // well, and toggles the panel back. A context-menu request is a click too,
    // as the icon has no menu of its own.
    static bool isClick(int activationReason);

    void setAppearance(const TrayAppearance& appearance) override;
    void show() override;
    QRect geometry() const override;
    void setOnClick(std::function<void()> onClick) override;

private:
    void paint();
    // Reads the tray around the icon once the tray says where it is; tries
    // again a few times while it does not yet.
    void readTrayLater();

    Painter painter_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    TraySideWatcher side_;
    QTimer trayReading_;
    int readingsLeft_ = 0;
    std::function<void()> onClick_;
    TrayAppearance shown_;
    bool painted_ = false;
};

}  // namespace corvane::app
