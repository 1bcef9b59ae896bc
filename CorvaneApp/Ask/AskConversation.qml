import QtQuick
import QtQuick.Controls
import Corvane

// The list's header, rows and footer reach the conversation through the view
// they are made by (ListView.view): Qt 6.4 does not make a bound header.

// The conversation: the start screen while there are no turns, then one turn
// view per turn, and the model's problem line under them. The newest text
// stays in view while an answer streams in. Page Up, Page Down, Ctrl+Home and
// Ctrl+End scroll it from any control of the window (AskView names it).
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
    // Every turn stays made while the conversation lasts: Tab goes by each
    // Undo still offered, in the turns' order, wherever the list stands.
    cacheBuffer: 1000000
    // The arrows move no current row: the turns are no rows to pick, and
    // the keyboard stays on the control it is on.
    keyNavigationEnabled: false
    model: ask.turnList
    ScrollBar.vertical: ScrollBar {
        policy: ScrollBar.AsNeeded
    }

    header: Item {
        id: top
        readonly property AskConversation conversation: ListView.view as AskConversation
        width: top.conversation.innerWidth
        implicitHeight: empty.visible ? empty.implicitHeight + top.conversation.spacing : 0

        AskEmptyConversation {
            id: empty
            visible: !top.conversation.ask.hasTurns
            width: parent.width
            ask: top.conversation.ask
            talk: top.conversation.talk
        }
    }

    delegate: AskTurnView {
        readonly property AskConversation conversation: ListView.view as AskConversation
        width: conversation.innerWidth
        ask: conversation.ask
        talk: conversation.talk
        onReadingStarted: (button) => conversation.held = button
    }

    footer: Item {
        id: bottom
        readonly property AskConversation conversation: ListView.view as AskConversation
        width: bottom.conversation.innerWidth
        implicitHeight: problem.visible ? problem.implicitHeight + bottom.conversation.spacing : 0

        AskIconLabel {
            id: problem
            objectName: "ask.problem"
            visible: bottom.conversation.ask.problem.length > 0
            y: bottom.conversation.spacing
            width: parent.width
            symbol: "exclamationmark.triangle.fill"
            text: bottom.conversation.ask.problem
            fontSize: 12
            color: Look.orange
        }
    }

    // Every change of the last turn's text, and each new activity line under
    // it, keeps its end in view: once now, and again as the rows it changed
    // are laid out (a new question's rows come a frame later, and one frame
    // can bring several streamed pieces). The first tool's line comes after
    // the question's rows were drawn, often with Stop and Skip, as its
    // announcement is read aloud.
    property bool following: false
    function follow() {
        list.held = null
        if (list.count === 0)
            return
        list.following = true
        // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
        Qt.callLater(list.positionViewAtEnd) // qmllint disable type
    }
    Connections {
        target: list.ask.turnList
        function onLastTextChanged() {
            list.follow()
        }
        function onLastActivityChanged() {
            list.follow()
        }
    }
    // Qt 6.4's qmllint takes the function given to Qt.callLater for a property
    // (here and below).
    onContentHeightChanged: if (following) Qt.callLater(positionViewAtEnd) // qmllint disable type
    // A list that showed its end before it grew shorter from below (Stop and
    // Skip come above the question field as an answer is read) shows it after.
    // But while the person reads an answer from its own button, the list
    // stands still, so that the button, now Stop, stays under the pointer for
    // a second click (Stop and Skip wait while the pointer rests on it); once
    // they come, the list moves only as far as it takes to keep the button
    // in sight.
    property real heightBefore: 0
    property Item held: null
    onHeightChanged: {
        const showedEnd = contentY + heightBefore >= originY + contentHeight - 1
        heightBefore = height
        if (held !== null)
            Qt.callLater(keepHeldInSight) // qmllint disable type
        else if (following || showedEnd)
            Qt.callLater(positionViewAtEnd) // qmllint disable type
    }
    function keepHeldInSight() {
        if (list.held === null)
            return
        const box = list.held.mapToItem(list, 0, 0, list.held.width, list.held.height)
        if (box.y + box.height > list.height)
            list.contentY += box.y + box.height - list.height
    }
    Connections {
        target: list.talk
        function onChanged() {
            if (!list.talk.speaking)
                list.held = null
        }
    }
    // The rows are laid out once a frame has been drawn.
    Connections {
        target: list.Window.window
        enabled: list.following
        function onFrameSwapped() {
            list.following = false
        }
    }
}
