pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The card under a connected assistant: the question to ask it and a Copy
// button, Claude Desktop's restart, and when the server was last used. Its
// state (AssistantDetail) lives exactly as long as the card.
Rectangle {
    id: card
    readonly property StatusTones tones: StatusTones {}

    property string assistant
    property QtObject services

    objectName: "assistant." + assistant + ".detail"
    radius: 8
    color: Qt.rgba(tones.green.r, tones.green.g, tones.green.b, 0.06)
    implicitHeight: column.implicitHeight + 16
    implicitWidth: column.implicitWidth + 16

    AssistantDetail {
        id: detail
        services: card.services
        assistant: card.assistant
    }
    Component.onCompleted: detail.shown()

    ColumnLayout {
        id: column
        x: 8
        y: 8
        width: card.width - 16
        spacing: 4

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            // The system's own sentence, with its one word in bold.
            Label {
                objectName: "assistant.detail.hint"
                text: "In a <b>new</b> chat, type: \u201cWhat's waiting on me in my mail?\u201d"
                textFormat: Text.StyledText
                font.pixelSize: 12
                color: Look.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignBaseline
            }
            PanelButton {
                objectName: "assistant." + card.assistant + ".copy"
                text: detail.copied ? "Copied" : "Copy"
                onClicked: detail.copy()
            }
        }
        PanelButton {
            objectName: "assistant." + card.assistant + ".restart"
            visible: detail.restartable
            text: "Restart Claude"
            onClicked: detail.restart()
        }
        Label {
            visible: detail.restartable && text.length > 0
            text: detail.restartMessage
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: card.tones.orange
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            visible: text.length > 0
            text: detail.lastUsedLine
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Look.secondaryInk
            Layout.fillWidth: true
        }
    }
}
