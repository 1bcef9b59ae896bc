pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The two models suggested for this machine, best fit first: each with its
// format and size, "Installed" or a Download button, and a progress bar while
// it downloads. The keyboard stays with the row: a download started from the
// keyboard leaves it on the progress bar, and one that fails gives it back to
// the Download button; in the toolbar's popover, where a Download shown again
// is no place the keyboard goes by itself, to the popover.
ColumnLayout {
    id: list

    required property AskSetupModel setup

    RepeatedColumn {
        spacing: 10
        Repeater {
            model: list.setup.suggestions

            ColumnLayout {
                id: entry
                required property string name
                required property string format
                required property string size
                required property bool bestFit
                required property string trailing
                required property bool downloadEnabled
                required property bool showsBar
                required property double barValue
                required property double barTotal
                required property string barLabel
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
                                text: entry.name
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.family: "monospace"
                                color: Look.primaryInk
                            }
                            Label {
                                text: entry.format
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
                                visible: entry.bestFit
                                text: "Best fit"
                                textFormat: Text.PlainText
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                                color: Look.success
                            }
                        }
                        Label {
                            text: entry.size
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            color: Look.secondaryInk
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        visible: entry.trailing === "installed"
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
                        id: download
                        objectName: "ask.models.download"
                        visible: entry.trailing === "download"
                        enabled: entry.downloadEnabled
                        text: "Download"
                        style: "prominent"
                        size: "small"
                        onClicked: list.setup.download(entry.name)
                        FocusFallback.to: bar
                    }
                }
                ColumnLayout {
                    visible: entry.showsBar
                    spacing: 2
                    Layout.fillWidth: true
                    AskProgressBar {
                        id: bar
                        objectName: "ask.models.progress"
                        to: entry.barTotal
                        value: entry.barValue
                        // A stop of Tab's round while it shows, as the
                        // Download button it stands in for was.
                        activeFocusOnTab: true
                        Accessible.name: "Downloading " + entry.name + ", " + entry.barLabel
                        FocusFallback.to: download
                        Layout.fillWidth: true
                        FocusRing {
                            visible: bar.activeFocus
                            radius: 4
                        }
                    }
                    Label {
                        text: entry.barLabel
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        color: Look.secondaryInk
                    }
                }
            }
        }
    }
}
