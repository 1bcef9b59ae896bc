import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The bulk-senders sheet, modal inside the panel: one ticked row per sender,
// each with its result line or its "Open in browser" button, then Close and
// "Stop these". Its model (UnsubscribeSheetModel) runs the senders.
Rectangle {
    id: sheet

    required property UnsubscribeSheetModel model

    color: Qt.rgba(0, 0, 0, 0.25)
    // Modal: nothing under the sheet takes a click.
    MouseArea { anchors.fill: parent; hoverEnabled: true }

    KitSurface {
        objectName: "unsubscribe.sheet"
        anchors.centerIn: parent
        width: parent.width - 24
        padding: 20
        ColumnLayout {
            width: parent.width
            spacing: 14
            Label {
                text: "Bulk senders"
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(200, Math.min(360, rows.implicitHeight))
                clip: true
                ColumnLayout {
                    id: rows
                    width: sheet.width - 64
                    spacing: 8
                    Repeater {
                        model: sheet.model.rows
                        RowLayout {
                            id: row
                            required property var modelData
                            required property int index
                            spacing: 10
                            Layout.fillWidth: true
                            CheckBox {
                                id: tick
                                objectName: "unsubscribe.tick." + row.index
                                indicator: Rectangle {
                                    implicitWidth: 14
                                    implicitHeight: 14
                                    x: tick.leftPadding
                                    y: (tick.height - height) / 2
                                    radius: 3
                                    color: tick.checked ? Look.palette.highlight : Look.palette.base
                                    border.width: tick.checked ? 0 : 1
                                    border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.5)
                                    SymbolImage {
                                        visible: tick.checked
                                        anchors.centerIn: parent
                                        width: 10
                                        height: 10
                                        name: "checkmark"
                                        color: Look.palette.highlightedText
                                    }
                                }
                                checked: row.modelData.on
                                Accessible.name: row.modelData.title
                                // A box with no label of its own.
                                contentItem: Item {}
                                onToggled: {
                                    checked = Qt.binding(() => row.modelData.on)
                                    sheet.model.toggle(row.index)
                                }
                                Layout.alignment: Qt.AlignTop
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                Label {
                                    text: row.modelData.title
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 13
                                    Layout.fillWidth: true
                                }
                                Label {
                                    text: row.modelData.caption
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.pixelSize: 11
                                    color: Look.secondaryInk
                                    Layout.fillWidth: true
                                }
                                PanelButton {
                                    objectName: "unsubscribe.browser." + row.index
                                    visible: row.modelData.browser
                                    text: "Open in browser"
                                    onClicked: sheet.model.openInBrowser(row.index)
                                }
                                Label {
                                    objectName: "unsubscribe.result." + row.index
                                    visible: row.modelData.result !== "" && !row.modelData.browser
                                    text: row.modelData.result
                                    textFormat: Text.PlainText
                                    font.pixelSize: 11
                                    color: Look.secondaryInk
                                }
                            }
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                PanelButton {
                    objectName: "unsubscribe.close"
                    text: "Close"
                    size: "regular"
                    onClicked: sheet.model.close()
                }
                PanelButton {
                    objectName: "unsubscribe.stop"
                    text: "Stop these"
                    size: "regular"
                    prominent: true
                    enabled: sheet.model.canStop
                    onClicked: sheet.model.stop()
                }
            }
        }
    }
}
