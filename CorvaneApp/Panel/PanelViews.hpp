#pragma once
// The status panel on screen.
//
// StatusPanelHost is the panel's window; it tells the panel each time it is
// shown, which starts the checks. As a popup it is frameless, stays
// above other windows, opens under the tray icon and reports when it loses
// the focus (and whether the focus went to one of its own windows, which
// keeps it open); as an ordinary window it is titled "Corvane" and closing it
// ends the app, as there is no tray icon to come back by. The window and the
// panel's content are made on the first show and kept.
//
// The popup is placed by its anchor (panel::panelAnchor: the icon's place, or
// the pointer where the tray does not say) when it opens, and again whenever
// its height changes (its first layout, sections the checks add), so that
// the edge nearest the icon stays where it is and the rest stays on screen.
// Its height is bounded by the screen's room on the side it opens to, the
// ordinary window's by the screen's height: the sections scroll in what is
// left, and the footer stays inside the window.
//
// Where the window system says where the keyboard is (X), the popup closes
// by its word: Qt can report a loss of the focus that the window system
// never made (a late notice that a window closed just before had lost it,
// arriving after the popup's own activation when the app was busy drawing
// the popup's first frame), and the popup would close without the person
// having clicked anywhere. So a loss counts only once the window system has
// taken the keyboard from the popup; while it has not yet given it to the
// popup, or still says the popup has it, the popup stays.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "MenuBarController.hpp"

class QAbstractNativeEventFilter;
class QQmlComponent;
class QQmlEngine;
class QQuickWindow;
class QWindow;

namespace corvane::app {

class AppState;
class StatusPanelModel;

class StatusPanelHost : public QObject, public PanelWindow {
    Q_OBJECT

public:
    // onDeactivated(ownWindowFocused) is called when the popup loses the
    // focus; onClosed when the ordinary window is closed by the person.
    StatusPanelHost(QQmlEngine& engine, StatusPanelModel& model, bool popup, QObject* parent = nullptr);
    ~StatusPanelHost() override;

    void setOnDeactivated(std::function<void(bool ownWindowFocused)> onDeactivated);
    void setOnClosed(std::function<void()> onClosed);
    // Told each time the window is about to show, once it is made and
    // before it asks for the focus.
    void setOnShowing(std::function<void(QWindow& window)> onShowing);

    bool isVisible() const override;
    void showUnder(const QRect& icon) override;
    void hide() override;
    void takeFocus() override;
    // Loads the window's content in the background (the engine's loader
    // thread), then makes the window, its content and its window-system
    // window without showing them, and calls ready (at once when the window
    // is made already): the app keeps answering while the content loads, and
    // the first click on the icon only has to show it. A show before then
    // makes the window there and then, as it always does.
    void prepare(std::function<void()> ready = {});

    // The window, once made.
    QQuickWindow* window() const;

    // From now on the popup closes by the window system's word on its
    // keyboard focus, told by windowSystemFocusChanged (on X the host
    // follows the server's focus events itself).
    void followWindowSystemFocus();
    // The window system gave the shown popup the keyboard (in) or took it.
    void windowSystemFocusChanged(bool in);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool make();
    // Moves the popup to its place by the anchor, for its height now.
    void place();
    // The ordinary window: bounds its height by the screen's, and moves it up
    // when it grew past the screen's bottom.
    void fitOnScreen();
    // Tells of a loss of the focus, and whether it went to one of the
    // panel's own windows.
    void deactivated();

    // The window system's word on the popup's keyboard since it last opened.
    enum class HeldFocus { notYet, held, lost };

    QQmlEngine& engine_;
    StatusPanelModel& model_;
    bool popup_;
    std::optional<QRect> anchor_;
    std::unique_ptr<QQmlComponent> loading_;
    QPointer<QQuickWindow> window_;
    std::function<void(bool)> onDeactivated_;
    std::function<void()> onClosed_;
    std::function<void(QWindow&)> onShowing_;
    // Empty while nothing follows the window system's word.
    std::optional<HeldFocus> heldFocus_;
    std::unique_ptr<QAbstractNativeEventFilter> xFocus_;
};

}  // namespace corvane::app
