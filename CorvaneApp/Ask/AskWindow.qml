pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Corvane

// The app's "Ask Corvane" window around its content; made when it opens and
// dropped when it closes (AskWindowHost).
Window {
    id: window

    required property AskModel ask
    required property AskTalkController talk
    required property AskSetupModel setup

    objectName: "ask-window"
    title: "Ask Corvane"
    // 560 by 640, or what the screen has room for.
    ScreenRoom.wantedWidth: 560
    ScreenRoom.wantedHeight: 640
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

    AskView {
        id: content
        anchors.fill: parent
        ask: window.ask
        talk: window.talk
        setup: window.setup
    }
}
