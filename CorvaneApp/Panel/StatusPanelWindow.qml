pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Corvane

// The panel's window: a frameless popup under the tray icon, or an ordinary
// window where there is no tray (the host sets its kind, and tells the panel
// each time it is shown). Its height follows the panel's content.
Window {
    id: window

    required property StatusPanelModel panel
    // The most the window may be tall, set by the host from its place on the
    // screen; the content keeps within it.
    property real heightLimit: Infinity
    // Opened from the tray's icon, as a popup: Escape closes it too.
    property bool popup: false

    objectName: "panel.window"
    title: "Corvane"
    width: 420
    height: content.implicitHeight
    minimumWidth: 420
    maximumWidth: 420
    minimumHeight: content.implicitHeight
    maximumHeight: content.implicitHeight
    color: Look.surface

    // Ctrl+W closes it, as a window of a Linux desktop closes.
    Shortcut {
        sequence: "Ctrl+W"
        context: Qt.WindowShortcut
        onActivated: window.close()
    }

    StatusView {
        id: content
        anchors.fill: parent
        panel: window.panel
        heightLimit: window.heightLimit
        // Escape closes the popup when nothing in it took the key (a
        // popover, the unsubscribe sheet and a field take it first).
        focus: true
        Keys.onEscapePressed: (event) => {
            if (window.popup)
                window.close()
            else
                event.accepted = false
        }
    }
}
