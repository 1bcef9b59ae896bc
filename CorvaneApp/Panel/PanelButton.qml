pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvane

// A push button of the panel and the welcome window, its label plain text:
// small, regular or large; prominent ones are filled with the accent colour;
// a link has no chrome and the accent colour.
Button {
    id: control

    property bool prominent: false
    property bool link: false
    // "small", "regular" or "large".
    property string size: "small"
    property real minimumWidth: 0
    property string helpText: ""

    flat: link
    font.pixelSize: size === "small" ? 11 : size === "large" ? 15 : 13
    topPadding: link ? 0 : size === "small" ? 3 : size === "large" ? 8 : 5
    bottomPadding: topPadding
    leftPadding: link ? 0 : size === "small" ? 8 : size === "large" ? 16 : 12
    rightPadding: leftPadding
    implicitWidth: Math.max(minimumWidth, implicitContentWidth + leftPadding + rightPadding)
    hoverEnabled: true

    contentItem: Label {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: !control.enabled ? Look.secondaryInk
            : control.link ? Look.palette.highlight
            : control.prominent ? Look.palette.highlightedText : Look.palette.buttonText
        horizontalAlignment: control.link ? Text.AlignLeft : Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        visible: !control.link
        implicitHeight: control.size === "small" ? 20 : control.size === "large" ? 32 : 24
        radius: 5
        opacity: control.enabled ? 1 : 0.6
        readonly property color fill: control.prominent ? Look.palette.highlight : Look.palette.button
        color: control.down ? Qt.darker(fill, 1.1) : fill
        border.width: control.prominent ? 0 : 1
        border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.35)
    }
    Accessible.name: text

    FocusRing {
        visible: control.visualFocus
        radius: control.link ? 3 : 7
    }

    // Made only for a button with help: a list's rows, each with a button,
    // are made at once.
    // An Instantiator, not a Loader: Qt 6.4 lets only a view make a bound
    // component.
    Instantiator {
        active: control.helpText.length > 0
        delegate: PlainToolTip {
            parent: control
            text: control.helpText
            visible: control.hovered
        }
    }
}
