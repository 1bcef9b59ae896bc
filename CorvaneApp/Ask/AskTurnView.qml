pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One turn of the conversation. The person's question: exactly as typed, in
// an accent-tinted card at the trailing edge. The assistant's answer: its
// activity lines, a spinner while it is still empty, the answer with its
// inline Markdown styles, a read-aloud button, and the result of a mail
// action with its Undo.
Item {
    id: turn

    required property AskModel ask
    required property AskTalkController talk
    required property string turnId
    required property bool isUser
    required property string text
    required property var activity
    required property string actionLine
    required property bool hasAction
    required property bool undoOffered
    required property bool streaming

    implicitHeight: isUser ? question.implicitHeight : answer.implicitHeight

    // The person started reading this answer aloud from its button: the
    // button, now Stop, is what the list keeps where it is.
    signal readingStarted(Item button)

    HoverHandler {
        id: hover
    }

    NeuCard {
        id: question
        visible: turn.isUser
        objectName: "ask.turn.question"
        anchors.right: parent.right
        radius: NeuCardItem.Small
        accentTint: true
        padding: 0

        Item {
            implicitWidth: questionText.width + 24
            implicitHeight: questionText.height + 16

            // The question's own width, unwrapped, which the card takes up
            // to the turn's width.
            Label {
                id: measure
                visible: false
                text: turn.text
                textFormat: Text.PlainText
                font: questionText.font
            }
            Label {
                id: questionText
                x: 12
                y: 8
                width: Math.min(Math.ceil(measure.implicitWidth), turn.width - 24)
                text: turn.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Look.primaryInk
            }
        }
    }

    ColumnLayout {
        id: answer
        visible: !turn.isUser
        width: parent.width
        spacing: 6

        RepeatedColumn {
            spacing: 6
            Repeater {
                model: turn.isUser ? [] : turn.activity

                AskIconLabel {
                    required property string modelData
                    symbol: "circle.dotted"
                    text: modelData
                    fontSize: 10
                    symbolSize: 10
                    color: Look.secondaryInk
                    // Without a parent as the Repeater lets it go.
                    width: parent ? parent.width || implicitWidth : implicitWidth
                }
            }
        }
        BusyIndicator {
            objectName: "ask.turn.spinner"
            visible: turn.text.length === 0 && turn.streaming
            running: visible
            // The style's padding would leave a dot of a small indicator.
            padding: 0
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        AskMarkdownText {
            objectName: "ask.turn.answer"
            visible: turn.text.length > 0
            markdown: turn.text
            Layout.fillWidth: true
        }
        AskButton {
            id: readAloud
            objectName: "ask.turn.readAloud"
            // Shown while the pointer is over the turn or an answer is read,
            // and while it has the keyboard: Space on its Stop ends the
            // reading, and the keyboard stays on a button it can see.
            readonly property bool shown: hover.hovered || turn.talk.speaking || activeFocus
            visible: turn.text.length > 0 && turn.talk.showsTurnReadAloud(turn.text)
            style: "link"
            size: "small"
            fontSize: 10
            text: turn.talk.turnReadAloud.label
            symbol: turn.talk.turnReadAloud.symbol
            opacity: shown ? 1 : 0
            // As wide as the wider of its two labels once it has shown both,
            // so that wherever a click on "Read aloud" landed, "Stop" is there.
            property real widest: 0
            onImplicitWidthChanged: widest = Math.max(widest, implicitWidth)
            Layout.preferredWidth: Math.max(widest, implicitWidth)
            // Hidden, it is out of reach of the keyboard too.
            Accessible.ignored: !shown
            focusPolicy: shown ? Qt.TabFocus : Qt.NoFocus
            onHoveredChanged: if (!hovered) turn.talk.pointerLeftTurnReadAloud()
            onClicked: {
                const starts = !turn.talk.speaking
                turn.talk.turnReadAloudClicked(turn.text, hovered)
                if (starts && turn.talk.speaking)
                    turn.readingStarted(readAloud)
            }
            Behavior on opacity {
                enabled: !Look.reduceMotion
                NumberAnimation {
                    duration: 150
                    easing.type: Easing.OutCubic
                }
            }
        }
        ActionResultRow {
            visible: turn.hasAction
            Layout.fillWidth: true
            line: turn.actionLine
            undoOffered: turn.undoOffered
            onUndo: turn.ask.undoTurn(turn.turnId)
        }
    }
}
