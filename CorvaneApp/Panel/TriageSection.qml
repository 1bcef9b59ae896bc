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
        // Each probe's label and figure side by side, the labels as wide
        // as the widest of them, so that the figures line up.
        RepeatedColumn {
            id: receiptLines
            objectName: "triage.receipt.grid"
            readonly property real labelWidth: receiptLines.widestOf("labelWidth")
            spacing: 3
            Repeater {
                model: view.triage.receiptRows
                RowLayout {
                    id: receiptLine
                    required property string label
                    required property double value
                    required property string probe
                    readonly property real labelWidth: receiptLabel.implicitWidth
                    // Without a parent as the Repeater lets it go.
                    width: parent ? parent.width || implicitWidth : implicitWidth
                    spacing: 12
                    PanelCaption {
                        id: receiptLabel
                        objectName: "triage.receipt." + receiptLine.probe + ".label"
                        text: receiptLine.label
                        Layout.preferredWidth: receiptLines.labelWidth
                    }
                    Label {
                        objectName: "triage.receipt." + receiptLine.probe + ".value"
                        text: Number(receiptLine.value).toLocaleString(Qt.locale("en_US"), "f", 0)
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        // Digits of even width, so that the figures line up on
                        // the right whatever the person's font.
                        font.family: "monospace"
                        horizontalAlignment: Text.AlignRight
                        Layout.fillWidth: true
                    }
                }
            }
        }
        PanelCaption {
            objectName: "triage.receipt.note"
            text: view.triage.receiptNote
        }
        // The decisions cannot be read: why, above the way to start anew.
        PanelCaption {
            objectName: "triage.receipt.problem"
            visible: text.length > 0
            text: view.triage.receiptProblem
            color: Look.orange
            Layout.fillWidth: true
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
