pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvane

// The small green "Saved" mark beside a setting that was just stored. Its
// controller (SavedIndicatorModel) is raised by the caller and lowers itself
// after a moment; while lowered the mark shows nothing and takes no room.
// A row of a Repeater may lose its controller as the row goes: the mark then
// shows nothing.
Row {
    id: indicator

    required property SavedIndicatorModel controller

    spacing: 4
    opacity: controller && controller.shown ? 1 : 0
    visible: opacity > 0
    Accessible.role: Accessible.StaticText
    Accessible.name: controller ? controller.text : ""

    Behavior on opacity {
        enabled: Look.stateChangeMs > 0
        NumberAnimation {
            duration: Look.stateChangeMs
            easing.type: Easing.Bezier
            easing.bezierCurve: Look.easeOut
        }
    }

    Component.onCompleted: controller.appeared()
    Component.onDestruction: if (controller) controller.disappeared()

    SymbolImage {
        objectName: "savedIndicator.symbol"
        name: indicator.controller ? indicator.controller.symbol : ""
        color: Look.success
        width: caption.font.pixelSize + 1
        height: width
        anchors.verticalCenter: parent.verticalCenter
    }
    Label {
        id: caption
        objectName: "savedIndicator.text"
        text: indicator.controller ? indicator.controller.text : ""
        textFormat: Text.PlainText
        color: Look.success
        font.pixelSize: 11
        anchors.verticalCenter: parent.verticalCenter
    }
}
