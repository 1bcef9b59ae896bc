import QtQuick
import Corvane

// The ring a control shows around itself while the keyboard is on it, so
// that a person moving with Tab sees where the next key goes. The control
// shows it while its visualFocus (or, for a plain item, its activeFocus)
// holds; the ring takes no clicks.
Rectangle {
    property real gap: 2

    anchors.fill: parent
    anchors.margins: -gap - border.width
    color: "transparent"
    border.width: 2
    border.color: Look.palette.highlight
    Accessible.ignored: true
}
