#pragma once
// The app's icon in the desktop's tray, the counterpart of the Mac's menu-bar
// item: a symbol, the number of messages waiting on the person drawn on it as
// a badge (a tray item has no title), and the accessibility label as its
// tooltip. A click on it is handed to the app.
//
// SystemTrayIcon (SystemTrayIcon.hpp) is the desktop's; tests use a recording
// stand-in. Main thread only.

#include <QRect>

#include <functional>
#include <string>

namespace corvane::app {

struct TrayAppearance {
    std::string symbol;   // a system symbol's name
    std::string badge;    // drawn over the symbol; empty: none
    std::string toolTip;  // the accessibility label
    bool operator==(const TrayAppearance&) const = default;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void setAppearance(const TrayAppearance& appearance) = 0;
    virtual void show() = 0;
    // Where the icon is on the screen, or an empty rectangle where the tray
    // host does not say.
    virtual QRect geometry() const = 0;
    // Called on the main thread for each click on the icon.
    virtual void setOnClick(std::function<void()> onClick) = 0;
};

}  // namespace corvane::app
