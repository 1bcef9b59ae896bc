import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// This file's components are made by a Loader, a list's header or another
// view, which Qt 6.4 refuses for bound components (pragma ComponentBehavior:
// Bound); unbound, qmllint cannot follow this file's ids into them.
// qmllint disable unqualified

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
                width: parent.width || implicitWidth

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
                Loader {
                    active: entry.lineCase === "connected"
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
                    sourceComponent: ConnectedAssistantDetail {
                        assistant: entry.name
                        services: rows.assistants.detailServices
                    }
                }
            }
        }
    }
}
