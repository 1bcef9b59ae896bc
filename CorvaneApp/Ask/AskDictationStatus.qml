pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One line or small block about dictation: what is heard while the person
// speaks, why dictation cannot run and how to fix it, the offer to hand long
// dictation to Vosker, or nothing.
ColumnLayout {
    id: status

    required property AskTalkController talk
    readonly property bool shown: talk.dictationStatus.kind !== "none"
    // What it shows: the status now, or while it fades out the one before.
    property var shownStatus: talk.dictationStatus
    readonly property string kind: shownStatus.kind

    objectName: "ask.dictation.status"
    spacing: 6
    // A change of the dictation state fades the status in and out, over
    // 0.18 s with an ease-out, or at once with reduce motion.
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity {
        enabled: !Look.reduceMotion
        NumberAnimation {
            duration: 180
            easing.type: Easing.OutCubic
        }
    }
    Connections {
        target: status.talk
        function onChanged() {
            if (status.talk.dictationStatus.kind !== "none")
                status.shownStatus = status.talk.dictationStatus
        }
    }
    onVisibleChanged: if (!visible) shownStatus = talk.dictationStatus

    component HandOff: RowLayout {
        spacing: 6
        Label {
            text: "Writing something longer?"
            textFormat: Text.PlainText
            font.pixelSize: 10
            color: Look.secondaryInk
        }
        AskButton {
            objectName: "ask.dictation.vosker"
            text: "Dictate with Vosker"
            style: "link"
            fontSize: 10
            onClicked: status.talk.openVosker()
        }
    }

    // Blocked: the permission, the note and the two buttons.
    ColumnLayout {
        objectName: "ask.dictation.blocked"
        visible: status.kind === "blocked"
        spacing: 6
        Layout.fillWidth: true

        AskIconLabel {
            symbol: "mic.slash"
            text: status.shownStatus.message
            fontSize: 12
            color: Look.orange
            Layout.fillWidth: true
        }
        Label {
            text: "If Corvane is not in the list, use Ask again below: that puts the system prompt back."
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 10
            color: Look.secondaryInk
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            AskButton {
                objectName: "ask.dictation.settings"
                text: status.shownStatus.settingsTitle
                size: "small"
                onClicked: status.talk.openPermissionSettings()
            }
            AskButton {
                objectName: "ask.dictation.askAgain"
                text: "Ask again"
                size: "small"
                help: "Puts the system permission prompt back, then click the mic button again."
                onClicked: status.talk.askPermissionAgain()
            }
        }
    }
    Label {
        visible: status.kind === "unavailable"
        text: status.shownStatus.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Look.orange
        Layout.fillWidth: true
    }
    HandOff {
        visible: status.kind === "handoff"
    }
    ColumnLayout {
        visible: status.kind === "listening"
        spacing: 6
        Layout.fillWidth: true

        Label {
            objectName: "ask.composer.transcript"
            text: status.shownStatus.transcript
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: status.shownStatus.transcriptSecondary ? Look.secondaryInk : Look.primaryInk
            Accessible.name: status.shownStatus.transcriptLabel
            Layout.fillWidth: true
        }
        HandOff {
            visible: status.shownStatus.handoff
        }
    }
}
