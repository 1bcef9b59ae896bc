pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The start screen of an empty conversation: the large voice globe, where the
// mail is read, and five sample questions sent with one click.
ColumnLayout {
    id: empty

    required property AskModel ask
    required property AskTalkController talk

    spacing: 16

    AskGlobe {
        objectName: "ask.empty.globe"
        size: 120
        activity: empty.talk.globeActivity
        level: empty.talk.globeLevel
        fixedDate: empty.talk.globeDate
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 16
        onTapped: empty.talk.toggleMic()
    }
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true

        Label {
            objectName: "ask.empty.title"
            text: empty.talk.emptyTitle
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Look.primaryInk
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "ask.empty.body"
            text: "Nothing leaves the computer. If it drafts a reply, you see the exact text in a dialog before anything is sent."
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Look.secondaryInk
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.maximumWidth: 400
            Layout.preferredWidth: 400
            Layout.alignment: Qt.AlignHCenter
        }
    }
    FlowLayout {
        objectName: "ask.empty.questions"
        spacing: 8
        centered: true
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        implicitWidth: 0

        Repeater {
            model: [
                "What's waiting on me?",
                "Summarize today's inbox",
                "Who am I still waiting on?",
                "Draft a reply to the newest message from a real person",
                "Find the last invoice I received"
            ]

            AskButton {
                required property string modelData
                objectName: "ask.empty.question"
                text: modelData
                onClicked: empty.ask.sendText(modelData)
            }
        }
    }
}
