pragma ComponentBehavior: Bound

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
                objectName: "fullDiskAccess.open"
                text: checklist.setup.fullDiskAccessRow.actionTitle
                prominent: true
                onClicked: checklist.setup.openFullDiskAccess()
            }
        }
        footer: Component {
            ColumnLayout {
                spacing: 4
                Label {
                    objectName: "fullDiskAccess.help"
                    text: checklist.setup.fullDiskAccessHelp.text
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Look.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                PanelButton {
                    objectName: "fullDiskAccess.find"
                    visible: checklist.setup.fullDiskAccessHelp.findShown
                    link: true
                    text: checklist.setup.fullDiskAccessHelp.findTitle
                    font.pixelSize: 12
                    helpText: checklist.setup.fullDiskAccessHelp.findHelp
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
