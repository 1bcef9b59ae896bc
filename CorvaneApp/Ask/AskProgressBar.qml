pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// A determinate progress bar: a track and the share done in the accent colour.
Item {
    id: bar

    property real value: 0
    property real to: 1

    implicitWidth: 220
    implicitHeight: 6
    Accessible.role: Accessible.ProgressBar

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.2)
    }
    Rectangle {
        width: bar.to > 0 ? bar.width * Math.max(0, Math.min(1, bar.value / bar.to)) : 0
        height: parent.height
        radius: height / 2
        color: Look.palette.highlight
    }
}
