pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The Assistants section's content: where the person stands, then one line
// per assistant with the one button that moves it on, and a card under each
// connected one.
ColumnLayout {
    id: rows
    readonly property StatusTones tones: StatusTones {}

    required property AssistantRowsModel assistants

    spacing: 8

    Label {
        objectName: "assistants.summary"
        text: rows.assistants.summary
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Look.secondaryInk
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    RepeatedColumn {
        spacing: 8
        Repeater {
            model: rows.assistants.lines
            ColumnLayout {
                id: entry
                required property string name
                required property bool installed
                required property string lineCase
                required property string status
                required property string button
                required property bool prominent
                spacing: 6
                // Without a parent as the Repeater lets it go.
                width: parent ? parent.width || implicitWidth : implicitWidth

                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Label {
                        objectName: "assistant." + entry.name + ".name"
                        text: entry.name
                        textFormat: Text.PlainText
                        color: entry.installed ? Look.primaryInk : Look.secondaryInk
                        Layout.alignment: Qt.AlignBaseline
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    PanelSymbol {
                        visible: entry.lineCase === "connected"
                        name: "checkmark.circle.fill"
                        color: rows.tones.green
                        Layout.preferredWidth: 12
                        Layout.preferredHeight: 12
                    }
                    Label {
                        visible: text.length > 0
                        text: entry.status
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: entry.lineCase === "connected" ? rows.tones.green : Look.secondaryInk
                        Layout.alignment: Qt.AlignBaseline
                    }
                    PanelButton {
                        objectName: "assistant." + entry.name + ".button"
                        text: entry.button
                        prominent: entry.prominent
                        onClicked: rows.assistants.press(entry.name)
                    }
                }
                // Made while connected, by a Repeater of one row: Qt 6.4 lets
                // only a view make a bound component.
                Repeater {
                    model: entry.lineCase === "connected" ? 1 : 0
                    ConnectedAssistantDetail {
                        Layout.fillWidth: true
                        assistant: entry.name
                        services: rows.assistants.detailServices
                    }
                }
            }
        }
    }
}
