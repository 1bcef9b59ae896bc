#pragma once
// The tray icon as a QSystemTrayIcon. It needs a QApplication and a tray host
// (a status notifier watcher or an XEmbed tray); trayHostAvailable() says
// whether one is there now. The picture of each appearance is drawn by the
// given painter, at the sizes trays ask for, in an ink for the tray's side
// (TraySide.hpp): it is drawn again whenever the side changes. Once an XEmbed
// tray has put the icon in place, the tray's pixels around it are read.

#include <QIcon>
#include <QRect>

#include <functional>
#include <memory>

#include "System/Scheduler.hpp"
#include "TrayIcon.hpp"
#include "TraySide.hpp"

class QSystemTrayIcon;

namespace corvane::app {

// The icon's picture and the readings of the tray, apart from the icon
// itself: show(picture) puts a picture in the tray, place() says where the
// tray put the icon (empty while it has not). After start(), and again each
// time the desktop's scheme changes, the tray is read a little later, tried
// a few times while it has no place for the icon. Main thread only.
class TrayPicture {
public:
    using Painter = std::function<QIcon(const TrayAppearance&, bool darkTray)>;

    TrayPicture(Painter painter, std::shared_ptr<Scheduler> scheduler, std::function<void(const QIcon&)> show,
                std::function<QRect()> place);
    ~TrayPicture();
    TrayPicture(const TrayPicture&) = delete;
    TrayPicture& operator=(const TrayPicture&) = delete;

    // Draws the appearance, unless it is the one shown.
    void setAppearance(const TrayAppearance& appearance);
    // The icon is in the tray: its surroundings are read.
    void start();
    TraySideWatcher& side() { return side_; }

private:
    void paint();
    void readLater();
    void read();

    Painter painter_;
    std::shared_ptr<Scheduler> scheduler_;
    std::function<void(const QIcon&)> show_;
    std::function<QRect()> place_;
    TraySideWatcher side_;
    std::shared_ptr<TimerHandle> reading_;
    int readingsLeft_ = 0;
    TrayAppearance shown_;
    bool painted_ = false;
};

class SystemTrayIcon final : public TrayIcon {
public:
    using Painter = TrayPicture::Painter;

    // The tray is read through the scheduler's timers.
    SystemTrayIcon(Painter painter, std::shared_ptr<Scheduler> scheduler);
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
    // On X, where the X server shows the icon (empty until a tray has taken
    // it in and shows it), not Qt's record of it, which may be stale;
    // elsewhere what the tray host says.
    QRect geometry() const override;
    void setOnClick(std::function<void()> onClick) override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<TrayPicture> picture_;
    std::function<void()> onClick_;
};

}  // namespace corvane::app
