pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// A push button of the Ask window whose label is plain text, with an optional
// symbol before it. Styles: "bordered", "prominent" (filled with the accent
// colour) and "link" (no chrome, the accent colour); sizes "small",
// "regular", "large" and "extraLarge". help shows as a tooltip.
Button {
    id: control

    property string symbol: ""
    property string style: "bordered"
    property string size: "regular"
    property string help: ""
    property real fontSize: size === "small" ? 11 : size === "large" ? 14 : size === "extraLarge" ? 15 : 13
    readonly property bool prominent: style === "prominent"
    readonly property bool link: style === "link"
    readonly property color ink: !enabled ? Look.secondaryInk
        : link ? Look.palette.highlight
        : prominent ? Look.palette.highlightedText : Look.palette.buttonText

    font.pixelSize: fontSize
    flat: link
    // Tab reaches it; a click leaves the keyboard where it was (in the
    // question field), as a Mac's buttons do.
    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    topPadding: link ? 1 : size === "small" ? 3 : size === "large" ? 7 : size === "extraLarge" ? 9 : 5
    bottomPadding: topPadding
    leftPadding: link ? 0 : size === "small" ? 8 : size === "large" || size === "extraLarge" ? 14 : 10
    rightPadding: leftPadding
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 5

        SymbolImage {
            visible: control.symbol.length > 0
            name: control.symbol
            color: control.ink
            Layout.preferredWidth: control.fontSize
            Layout.preferredHeight: control.fontSize
            Layout.alignment: Qt.AlignVCenter
        }
        Label {
            text: control.text
            textFormat: Text.PlainText
            font: control.font
            color: control.ink
            horizontalAlignment: control.link ? Text.AlignLeft : Text.AlignHCenter
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
    }
    background: Rectangle {
        visible: !control.link
        implicitWidth: 24
        implicitHeight: control.size === "small" ? 20 : control.size === "large" ? 28 : control.size === "extraLarge" ? 32 : 24
        radius: 6
        opacity: control.enabled ? 1 : 0.55
        color: control.prominent
            ? (control.down ? Qt.darker(Look.palette.highlight, 1.15) : Look.palette.highlight)
            : (control.down ? Qt.darker(Look.palette.button, 1.08) : Look.palette.button)
        border.width: control.prominent ? 0 : 1
        border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.35)
    }

    FocusRing {
        visible: control.visualFocus
        radius: control.link ? 3 : 8
    }

    PlainToolTip {
        text: control.help
        visible: control.hovered && control.help.length > 0
    }
}
