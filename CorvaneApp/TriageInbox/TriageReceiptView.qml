pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The decision receipt of one message: every value of its verdict, or why it
// has none, and exactly what of the message left this Mac to get it. The
// receipt's lines come from the list model (TriageInboxListModel::receipt).
NeuCard {
    id: view

    required property var receipt

    radius: NeuCardItem.Medium
    padding: 14
    implicitWidth: 340

    // One labelled value, the value selectable for copying.
    component Line: RowLayout {
        id: line
        property string label
        property string value
        spacing: 8

        Label {
            Layout.preferredWidth: 92
            Layout.alignment: Qt.AlignTop
            text: line.label
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Look.secondaryInk
        }
        TextEdit {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: line.value
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pixelSize: 13
            color: Look.primaryInk
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 10

        Label {
            objectName: "receipt.subject"
            Layout.fillWidth: true
            text: view.receipt.subject || ""
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            visible: (view.receipt.verdict || []).length > 0

            RepeatedColumn {
                id: verdictRows
                spacing: 4
                Repeater {
                    model: view.receipt.verdict || []
                    Line {
                        required property var modelData
                        width: verdictRows.width || implicitWidth
                        label: modelData.label
                        value: modelData.value
                    }
                }
            }
        }
        Label {
            Layout.fillWidth: true
            visible: text.length > 0
            text: view.receipt.notSorted || ""
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Look.secondaryInk
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.3)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Label {
                text: view.receipt.heading || ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            RepeatedColumn {
                id: sentRows
                spacing: 4
                Repeater {
                    model: view.receipt.sent || []
                    Line {
                        required property var modelData
                        width: sentRows.width || implicitWidth
                        label: modelData.label
                        value: modelData.value
                    }
                }
            }
            Label {
                Layout.fillWidth: true
                text: view.receipt.sentNote || ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Look.secondaryInk
                wrapMode: Text.Wrap
            }
        }
    }
}
