pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvane

// A one-line text field in a rounded border, whose placeholder and text are
// plain text; Return emits accepted.
Rectangle {
    id: field

    property alias text: input.text
    property alias echoMode: input.echoMode
    property alias inputMethodHints: input.inputMethodHints
    property string placeholder: ""
    readonly property int length: input.length
    signal textEdited()
    signal accepted()

    implicitHeight: 24
    implicitWidth: 120
    radius: 5
    color: Look.palette.base
    border.color: input.activeFocus ? Look.palette.highlight : Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.2)
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholder

    // The input fills the whole border, so a click anywhere in it lands.
    TextInput {
        id: input
        anchors.fill: parent
        leftPadding: 6
        rightPadding: 6
        activeFocusOnTab: true
        verticalAlignment: TextInput.AlignVCenter
        clip: true
        font.pixelSize: 13
        color: Look.primaryInk
        selectByMouse: true
        onTextEdited: field.textEdited()
        onAccepted: field.accepted()
    }
    Label {
        visible: input.length === 0 && !input.preeditText
        anchors.verticalCenter: parent.verticalCenter
        x: 6
        text: field.placeholder
        textFormat: Text.PlainText
        font: input.font
        color: Look.palette.placeholderText
    }
}
