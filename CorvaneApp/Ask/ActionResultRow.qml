pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// The result line of a mail action under an answer, with Undo while the
// offer lasts (the turn list ends the offer at its deadline). The line is as
// wide as its text where there is room and wraps where there is not, with
// Undo after it. Placed by hand: a row layout sizes its cells from the
// line's height before the line has its width, when it is wrapped at every
// word, and keeps that height.
Item {
    id: row

    property string line
    property bool undoOffered: false
    signal undo()

    objectName: "ask.action.row"
    implicitWidth: label.implicitWidth + (undo.visible ? spacing + undo.implicitWidth : 0)
    implicitHeight: Math.max(label.height, undo.visible ? undo.implicitHeight : 0)

    readonly property real spacing: 10

    AskIconLabel {
        id: label
        width: Math.min(implicitWidth, row.width - (undo.visible ? undo.width + row.spacing : 0))
        anchors.verticalCenter: parent.verticalCenter
        symbol: "checkmark.circle"
        text: row.line
        color: Look.secondaryInk
    }
    AskButton {
        id: undo
        objectName: "ask.action.undo"
        visible: row.undoOffered
        x: label.width + row.spacing
        anchors.verticalCenter: parent.verticalCenter
        text: "Undo"
        help: "Put it back as it was. Available for a minute."
        onClicked: row.undo()
    }
}
