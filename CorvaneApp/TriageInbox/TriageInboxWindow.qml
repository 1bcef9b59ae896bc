pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Corvane

// The app's "Triage Inbox" window around its content; made when it opens and
// dropped when it closes (TriageInboxWindowHost).
Window {
    id: window

    required property TriageInboxWindowModel inbox

    objectName: "triage-inbox"
    title: "Triage Inbox"
    // 840 by 680, or what the screen has room for.
    ScreenRoom.wantedWidth: 840
    ScreenRoom.wantedHeight: 680
    width: ScreenRoom.width
    height: ScreenRoom.height
    minimumWidth: content.minimumWidth
    minimumHeight: content.minimumHeight
    color: Look.surface

    // Ctrl+W closes it, as a window of a Linux desktop closes.
    Shortcut {
        sequence: "Ctrl+W"
        context: Qt.WindowShortcut
        onActivated: window.close()
    }

    TriageInboxView {
        id: content
        anchors.fill: parent
        inbox: window.inbox
    }
}
