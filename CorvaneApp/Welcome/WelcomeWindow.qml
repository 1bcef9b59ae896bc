pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Corvane

// The welcome window around its content: titled and closable, its size the
// content's (520 points wide, as high as the content is). Made once and kept
// for the life of the app (WelcomeWindowHost), which tells the welcome model
// each time it is shown.
Window {
    id: window

    required property WelcomeModel welcome

    objectName: "welcome.window"
    title: "Welcome to Corvane"
    width: 520
    height: content.implicitHeight
    minimumWidth: 520
    maximumWidth: 520
    minimumHeight: content.implicitHeight
    maximumHeight: content.implicitHeight
    color: Look.surface

    // Ctrl+W closes it, as a window of a Linux desktop closes.
    Shortcut {
        sequence: "Ctrl+W"
        context: Qt.WindowShortcut
        onActivated: window.close()
    }

    WelcomeView {
        id: content
        anchors.fill: parent
        welcome: window.welcome
    }
}
