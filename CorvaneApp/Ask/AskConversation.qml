import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// This file's components are made by a Loader, a list's header or another
// view, which Qt 6.4 refuses for bound components (pragma ComponentBehavior:
// Bound); unbound, qmllint cannot follow this file's ids into them.
// qmllint disable unqualified

// The conversation: the start screen while there are no turns, then one turn
// view per turn, and the model's problem line under them. The newest text
// stays in view while an answer streams in.
ListView {
    id: list

    required property AskModel ask
    required property AskTalkController talk
    readonly property real innerWidth: width - leftMargin - rightMargin

    objectName: "ask.conversation"
    clip: true
    spacing: 18
    leftMargin: 20
    rightMargin: 20
    topMargin: 20
    bottomMargin: 20
    boundsBehavior: Flickable.StopAtBounds
    model: ask.turnList
    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AsNeeded
    }

    header: Item {
        width: list.innerWidth
        implicitHeight: empty.visible ? empty.implicitHeight + list.spacing : 0

        AskEmptyConversation {
            id: empty
            visible: !list.ask.hasTurns
            width: parent.width
            ask: list.ask
            talk: list.talk
        }
    }

    delegate: AskTurnView {
        width: list.innerWidth
        ask: list.ask
        talk: list.talk
    }

    footer: Item {
        width: list.innerWidth
        implicitHeight: problem.visible ? problem.implicitHeight + list.spacing : 0

        AskIconLabel {
            id: problem
            objectName: "ask.problem"
            visible: list.ask.problem.length > 0
            y: list.spacing
            width: parent.width
            symbol: "exclamationmark.triangle.fill"
            text: list.ask.problem
            fontSize: 12
            color: Look.orange
        }
    }

    // Every change of the last turn's text keeps its end in view: once now,
    // and again as the rows it changed are laid out (a new question's rows
    // come a frame later, and one frame can bring several streamed pieces).
    property bool following: false
    Connections {
        target: list.ask.turnList
        function onLastTextChanged() {
            if (list.count === 0)
                return
            list.following = true
            Qt.callLater(list.positionViewAtEnd) // qmllint disable type
        }
    }
    onContentHeightChanged: if (following) Qt.callLater(positionViewAtEnd) // qmllint disable type
    onHeightChanged: if (following) Qt.callLater(positionViewAtEnd) // qmllint disable type
    // The rows are laid out once a frame has been drawn.
    Connections {
        target: list.Window.window
        enabled: list.following
        function onFrameSwapped() {
            list.following = false
        }
    }
}
