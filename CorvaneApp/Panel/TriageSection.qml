pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The Triage section: the Kestrel switch, the key and account steps while it
// is on, Open Triage Inbox, the receipt and the classifier questions. Its
// model (TriageSectionModel) is made for as long as this view is on screen.
ColumnLayout {
    id: view

    required property MailSectionsModel sections
    readonly property TriageSectionModel triage: sections.newTriageSection(view)

    spacing: 14
    Component.onCompleted: triage.appeared()

    // ----- Switch row -----
    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true
        RowLayout {
            spacing: 9
            Layout.fillWidth: true
            PanelSymbol {
                objectName: "triage.switch.icon"
                name: view.triage.switchSymbol
                color: Look.secondaryInk
                Layout.preferredWidth: 18
                Layout.preferredHeight: 13
            }
            Label {
                objectName: "triage.switch.title"
                text: "Sort with Kestrel"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            KestrelInfoButton {}
            Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
            Switch {
                id: toggle
                objectName: "triage.switch.toggle"
                checked: view.triage.switchOn
                Accessible.name: "Sort with Kestrel"
                Accessible.description: view.triage.privacyText
                // The title stays its accessible name; no label shows.
                contentItem: Label {
                    leftPadding: toggle.indicator.width + toggle.spacing
                    textFormat: Text.PlainText
                }
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => view.triage.switchOn)
                    view.triage.setEnabled(wanted)
                }
            }
        }
        PanelWrappedText {
            objectName: "triage.switch.privacy"
            text: view.triage.privacyText
            lines: view.triage.privacyLines
            reservedLines: view.triage.privacyReservedLines
            leftPadding: 27
        }
    }

    TriageSetupSteps {
        visible: view.triage.steps
        triage: view.triage
        Layout.fillWidth: true
    }

    // ----- Open Triage Inbox -----
    PanelButton {
        id: openInbox
        objectName: "triage.open"
        text: "Open Triage Inbox"
        size: "regular"
        prominent: view.triage.openProminent
        enabled: view.triage.openEnabled
        onClicked: view.triage.openTriageInbox()
        Layout.leftMargin: 27
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        contentItem: RowLayout {
            readonly property color ink: !openInbox.enabled ? Look.secondaryInk
                : openInbox.prominent ? Look.palette.highlightedText : Look.palette.buttonText
            spacing: 5
            PanelSymbol {
                name: "tray.2"
                color: parent.ink
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
            Label {
                text: openInbox.text
                textFormat: Text.PlainText
                font: openInbox.font
                color: parent.ink
            }
        }
    }

    // ----- Receipt -----
    ColumnLayout {
        visible: view.triage.receiptShown
        spacing: 6
        Layout.leftMargin: 27
        Layout.fillWidth: true
        Label {
            objectName: "triage.receipt.title"
            text: view.triage.receiptTitle
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.Medium
        }
        GridLayout {
            objectName: "triage.receipt.grid"
            columns: 2
            columnSpacing: 12
            rowSpacing: 3
            Layout.fillWidth: true
            Repeater {
                model: view.triage.receiptRows
                PanelCaption {
                    required property int index
                    required property string label
                    required property string probe
                    objectName: "triage.receipt." + probe + ".label"
                    text: label
                    Layout.row: index
                    Layout.column: 0
                }
            }
            Repeater {
                model: view.triage.receiptRows
                Label {
                    required property int index
                    required property double value
                    required property string probe
                    objectName: "triage.receipt." + probe + ".value"
                    text: Number(value).toLocaleString(Qt.locale("en_US"), "f", 0)
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    // Digits of even width, so that the figures line up on
                    // the right whatever the person's font.
                    font.family: "monospace"
                    horizontalAlignment: Text.AlignRight
                    Layout.row: index
                    Layout.column: 1
                    Layout.fillWidth: true
                }
            }
        }
        PanelCaption {
            objectName: "triage.receipt.note"
            text: view.triage.receiptNote
        }
        PanelButton {
            objectName: "triage.receipt.forget"
            visible: view.triage.forgetVisible
            link: true
            text: "Forget every decision"
            onClicked: view.triage.forgetDecisions()
        }
    }

    TriageQuestions {
        triage: view.triage
        Layout.fillWidth: true
    }
}
