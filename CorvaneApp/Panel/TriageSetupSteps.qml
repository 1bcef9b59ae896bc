pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The Triage section's numbered steps while Kestrel is on: the key (a
// masked field and "Save key", or "Forget key" once a key is saved) and the
// Mail accounts to sort, each with a "Saved" mark.
ColumnLayout {
    id: steps

    required property TriageSectionModel triage

    spacing: 14

    component Step: RowLayout {
        id: step
        property var look
        default property alias content: holder.data
        spacing: 9
        Accessible.name: look.accessibleName
        // The badge: the check mark once done, else the step's number in a
        // ring.
        Item {
            objectName: "triage.step" + step.look.number + ".icon"
            readonly property color ink: step.look.done ? Look.success : Look.orange
            Layout.preferredWidth: 18
            Layout.preferredHeight: 14
            Layout.alignment: Qt.AlignTop
            SymbolImage {
                visible: step.look.done
                anchors.fill: parent
                name: step.look.badge
                color: parent.ink
            }
            Rectangle {
                visible: !step.look.done
                anchors.centerIn: parent
                width: 13
                height: 13
                radius: 6.5
                color: "transparent"
                border.width: 1.2
                border.color: parent.ink
                Label {
                    anchors.centerIn: parent
                    text: String(step.look.number)
                    textFormat: Text.PlainText
                    font.pixelSize: 9
                    font.weight: Font.DemiBold
                    color: parent.border.color
                    Accessible.ignored: true
                }
            }
        }
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Label {
                objectName: "triage.step" + step.look.number + ".title"
                text: step.look.title
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            ColumnLayout {
                id: holder
                Layout.fillWidth: true
            }
        }
    }

    // ----- Key step -----
    Step {
        look: steps.triage.keyStep
        Layout.fillWidth: true
        PanelButton {
            objectName: "triage.key.forget"
            visible: steps.triage.keySaved
            link: true
            text: "Forget key"
            onClicked: steps.triage.forgetKey()
        }
        RowLayout {
            visible: !steps.triage.keySaved
            spacing: 8
            Layout.fillWidth: true
            PlainField {
                objectName: "triage.key.field"
                placeholder: "Brightmoor key"
                echoMode: TextInput.Password
                // Keep input methods from learning or suggesting the key.
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhHiddenText
                Accessible.name: "Brightmoor key"
                text: steps.triage.keyInput
                onTextEdited: steps.triage.keyInput = text
                onAccepted: steps.triage.submitKey()
                Layout.fillWidth: true
            }
            ActionButton {
                objectName: "triage.key.save"
                controller: steps.triage.saveKeyButton
                enabled: steps.triage.saveKeyEnabled && !controller.busy
            }
        }
        RowLayout {
            visible: !steps.triage.keySaved
            spacing: 4
            Layout.fillWidth: true
            // Wraps rather than widening the section when the panel is narrow.
            PanelCaption {
                text: "Kestrel is made by Brightmoor. Get a key at"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                Layout.alignment: Qt.AlignBaseline
            }
            PanelButton {
                link: true
                text: steps.triage.consoleHost
                onClicked: steps.triage.openConsole()
                Layout.alignment: Qt.AlignBaseline
            }
        }
        PanelWrappedText {
            visible: !steps.triage.keySaved
            text: "Early access for now; a Corvane plan without a key comes later."
            lines: 2
        }
    }

    // ----- Accounts step -----
    Step {
        look: steps.triage.accountsStep
        Layout.fillWidth: true
        PanelWrappedText {
            visible: steps.triage.accounts.count === 0
            text: steps.triage.noAccountsHint
            lines: 5
            reserve: false
        }
        ColumnLayout {
            objectName: "triage.accounts"
            spacing: 4
            Layout.fillWidth: true
            RepeatedColumn {
                spacing: 4
                Repeater {
                    model: steps.triage.accounts
                    RowLayout {
                        id: accountRow
                        required property int index
                        required property string address
                        required property bool ticked
                        spacing: 8
                        // Without a parent as the Repeater lets it go.
                        width: parent ? parent.width || implicitWidth : implicitWidth
                        CheckBox {
                            id: tick
                            objectName: "triage.account." + accountRow.index
                            Layout.fillWidth: true
                            // The address's own width; it elides only when the
                            // panel is too narrow for it.
                            Layout.maximumWidth: implicitWidth + 8
                            indicator: Rectangle {
                                implicitWidth: 14
                                implicitHeight: 14
                                x: tick.leftPadding
                                y: (tick.height - height) / 2
                                radius: 3
                                color: tick.checked ? Look.palette.highlight : Look.palette.base
                                border.width: tick.checked ? 0 : 1
                                border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.5)
                                FocusRing {
                                    visible: tick.visualFocus
                                    gap: 1
                                    radius: 5
                                }
                                SymbolImage {
                                    visible: tick.checked
                                    anchors.centerIn: parent
                                    width: 10
                                    height: 10
                                    name: "checkmark"
                                    color: Look.palette.highlightedText
                                }
                            }
                            checked: accountRow.ticked
                            onToggled: {
                                checked = Qt.binding(() => accountRow.ticked)
                                steps.triage.toggleAccount(accountRow.index)
                            }
                            contentItem: Label {
                                leftPadding: tick.indicator.width + tick.spacing
                                text: accountRow.address
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                elide: Text.ElideRight
                            }
                        }
                        InlineSavedIndicator {
                            controller: steps.triage.savedIndicator(accountRow.index)
                        }
                    }
                }
            }
        }
    }
}
