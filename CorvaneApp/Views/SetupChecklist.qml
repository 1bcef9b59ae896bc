import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The Setup section's content: the relaunch banner while one is needed, the
// Full Disk Access, Mail automation and local AI rows, and the end-to-end
// test.
ColumnLayout {
    id: checklist

    required property SetupChecklistModel setup

    spacing: 12

    RelaunchBanner {
        visible: checklist.setup.relaunchBanner
        setup: checklist.setup
        Layout.fillWidth: true
    }
    CheckRow {
        row: checklist.setup.fullDiskAccessRow
        Layout.fillWidth: true
        action: Component {
            PanelButton {
                text: "Open Settings"
                prominent: true
                onClicked: checklist.setup.openFullDiskAccessSettings()
            }
        }
        footer: Component {
            ColumnLayout {
                spacing: 4
                Label {
                    text: "Turn on Corvane in the list. macOS asks for your password."
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Look.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                PanelButton {
                    objectName: "fullDiskAccess.find"
                    link: true
                    text: "Can't find Corvane in the list?"
                    font.pixelSize: 12
                    helpText: "Reveals Corvane in Finder. Drag it into the list."
                    onClicked: checklist.setup.revealInFinder()
                }
            }
        }
    }
    CheckRow {
        row: checklist.setup.mailAutomationRow
        Layout.fillWidth: true
        action: Component {
            PanelButton {
                text: "Allow"
                prominent: true
                onClicked: checklist.setup.allowMailAutomation()
            }
        }
    }
    CheckRow {
        row: checklist.setup.localAIRow
        Layout.fillWidth: true
        action: Component {
            PanelButton {
                text: "Set it up"
                prominent: true
                onClicked: checklist.setup.setUpLocalAI()
            }
        }
    }
    TestRow {
        setup: checklist.setup
        Layout.fillWidth: true
    }
}
