pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// Under "Set up local AI": the installer's four sub-steps, the set-up button
// or the progress with Cancel while it works, and after a failure a link to
// the download page, under the reason when the button does not say it (a
// failure the button's click did not bring, as in a window opened afresh).
ColumnLayout {
    id: steps

    required property AskSetupModel setup

    spacing: 10

    RepeatedColumn {
        spacing: 6

        Repeater {
            model: steps.setup.subSteps

            RowLayout {
                id: row
                required property var modelData
                readonly property string state: modelData.state
                spacing: 8
                // Without a parent as the Repeater lets it go.
                width: parent ? parent.width || implicitWidth : implicitWidth
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.accessibleLabel

                SymbolImage {
                    name: row.state === "done" ? "checkmark.circle.fill" : row.state === "inProgress" ? "circle.dotted" : "circle"
                    color: row.state === "done" ? Look.success : Look.secondaryInk
                    Layout.preferredWidth: 13
                    Layout.preferredHeight: 13
                    Accessible.ignored: true
                }
                Label {
                    text: row.modelData.title
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: row.state === "waiting" ? Look.secondaryInk : Look.primaryInk
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                }
                Label {
                    visible: text.length > 0
                    text: row.modelData.detail
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Look.secondaryInk
                }
            }
        }
    }

    // As wide as the pane lets it be: a failure's long reason on the button is
    // cut there, and shows whole in the button's tooltip.
    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth

        ActionButton {
            objectName: "ask.setup.button"
            visible: !steps.setup.working
            controller: steps.setup.setupButton
        }
        AskProgressBar {
            visible: steps.setup.working && steps.setup.showsBar
            to: steps.setup.barTotal
            value: steps.setup.barValue
            Layout.preferredWidth: 220
        }
        BusyIndicator {
            visible: steps.setup.working && !steps.setup.showsBar
            running: visible
            // The style's padding would leave nothing of a small indicator.
            padding: 0
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        AskButton {
            objectName: "ask.setup.cancel"
            visible: steps.setup.working
            text: "Cancel"
            onClicked: steps.setup.cancelSetup()
        }
    }

    ColumnLayout {
        visible: steps.setup.failureReason.length > 0
        spacing: 4
        Layout.fillWidth: true

        Label {
            objectName: "ask.setup.reason"
            visible: text.length > 0
            text: steps.setup.reasonLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Look.failure
            Layout.fillWidth: true
        }
        AskButton {
            objectName: "ask.setup.link"
            text: steps.setup.downloadLinkTitle
            style: "link"
            onClicked: steps.setup.openDownloadPage()
        }
    }
}
