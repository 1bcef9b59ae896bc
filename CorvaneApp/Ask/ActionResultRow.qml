pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The result line of a mail action under an answer, with Undo while the
// offer lasts (the turn list ends the offer at its deadline).
RowLayout {
    id: row

    property string line
    property bool undoOffered: false
    signal undo()

    objectName: "ask.action.row"
    spacing: 10

    AskIconLabel {
        symbol: "checkmark.circle"
        text: row.line
        color: Look.secondaryInk
        Layout.maximumWidth: row.width - (undo.visible ? undo.width + row.spacing : 0)
    }
    AskButton {
        id: undo
        objectName: "ask.action.undo"
        visible: row.undoOffered
        text: "Undo"
        help: "Put it back as it was. Available for a minute."
        onClicked: row.undo()
    }
    Item {
        Layout.fillWidth: true
    }
}
