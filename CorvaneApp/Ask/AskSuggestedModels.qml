pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The two models suggested for this machine, best fit first: each with its
// format and size, "Installed" or a Download button, and a progress bar while
// it downloads.
ColumnLayout {
    id: list

    required property AskSetupModel setup

    RepeatedColumn {
        spacing: 10
        Repeater {
            model: list.setup.suggestions

            ColumnLayout {
                id: entry
                required property var modelData
                spacing: 4
                // Without a parent as the Repeater lets it go.
                width: parent ? parent.width || implicitWidth : implicitWidth

                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true

                    ColumnLayout {
                        spacing: 1

                        RowLayout {
                            spacing: 6
                            Label {
                                objectName: "ask.models.name"
                                text: entry.modelData.name
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.family: "monospace"
                                color: Look.primaryInk
                            }
                            Label {
                                text: entry.modelData.format
                                textFormat: Text.PlainText
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                                color: Look.primaryInk
                                leftPadding: 5
                                rightPadding: 5
                                topPadding: 1
                                bottomPadding: 1
                                background: Rectangle {
                                    radius: height / 2
                                    color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.15)
                                }
                            }
                            Label {
                                visible: entry.modelData.bestFit
                                text: "Best fit"
                                textFormat: Text.PlainText
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                                color: Look.success
                            }
                        }
                        Label {
                            text: entry.modelData.size
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            color: Look.secondaryInk
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        visible: entry.modelData.trailing === "installed"
                        spacing: 4
                        SymbolImage {
                            name: "checkmark.circle.fill"
                            color: Look.success
                            Layout.preferredWidth: 11
                            Layout.preferredHeight: 11
                        }
                        Label {
                            text: "Installed"
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            color: Look.success
                        }
                    }
                    AskButton {
                        objectName: "ask.models.download"
                        visible: entry.modelData.trailing === "download"
                        enabled: entry.modelData.downloadEnabled
                        text: "Download"
                        style: "prominent"
                        size: "small"
                        onClicked: list.setup.download(entry.modelData.name)
                    }
                }
                ColumnLayout {
                    visible: entry.modelData.showsBar
                    spacing: 2
                    Layout.fillWidth: true
                    AskProgressBar {
                        to: entry.modelData.barTotal
                        value: entry.modelData.barValue
                        Layout.fillWidth: true
                    }
                    Label {
                        text: entry.modelData.barLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: Look.secondaryInk
                    }
                }
            }
        }
    }
}
