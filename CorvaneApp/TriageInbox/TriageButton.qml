pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvane

// A push button of the Triage Inbox window whose label is plain text. With
// link set it is drawn as a link: no chrome, the accent colour.
Button {
    id: control

    property bool link: false

    flat: link
    contentItem: Label {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.link ? control.palette.highlight : control.palette.buttonText
        horizontalAlignment: control.link ? Text.AlignLeft : Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        visible: !control.link
        implicitWidth: 64
        implicitHeight: 24
        radius: 5
        color: control.down ? Qt.darker(control.palette.button, 1.08) : control.palette.button
        border.width: 1
        border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.35)
    }
    Accessible.name: text

    FocusRing {
        visible: control.visualFocus
        radius: control.link ? 3 : 7
    }
}
