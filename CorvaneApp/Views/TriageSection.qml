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

    component Caption: Label {
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Look.secondaryInk
        wrapMode: Text.Wrap
    }
    component Step: RowLayout {
        id: step
        property var look
        default property alias content: holder.data
        spacing: 9
        Accessible.name: look.accessibleName
        SymbolImage {
            objectName: "triage.step" + step.look.number + ".icon"
            name: step.look.badge
            color: step.look.done ? Look.success : (Look.dark ? "#ff9f0a" : "#ff9500")
            Layout.preferredWidth: 18
            Layout.preferredHeight: 14
            Layout.alignment: Qt.AlignTop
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

    // ----- Switch row -----
    ColumnLayout {
        spacing: 4
        Layout.fillWidth: true
        RowLayout {
            spacing: 9
            SymbolImage {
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
                objectName: "triage.switch.toggle"
                checked: view.triage.switchOn
                Accessible.name: "Sort with Kestrel"
                Accessible.description: view.triage.privacyText
                onToggled: {
                    const wanted = checked
                    checked = Qt.binding(() => view.triage.switchOn)
                    view.triage.setEnabled(wanted)
                }
            }
        }
        Caption {
            objectName: "triage.switch.privacy"
            text: view.triage.privacyText
            maximumLineCount: view.triage.privacyLines
            elide: Text.ElideRight
            leftPadding: 27
            Layout.fillWidth: true
        }
    }

    // ----- Key step -----
    Step {
        visible: view.triage.steps
        look: view.triage.keyStep
        Layout.fillWidth: true
        PanelButton {
            objectName: "triage.key.forget"
            visible: view.triage.keySaved
            link: true
            text: "Forget key"
            onClicked: view.triage.forgetKey()
        }
        RowLayout {
            visible: !view.triage.keySaved
            spacing: 8
            Layout.fillWidth: true
            PlainField {
                objectName: "triage.key.field"
                placeholder: "Brightmoor key"
                echoMode: TextInput.Password
                // Keep input methods from learning or suggesting the key.
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhHiddenText
                Accessible.name: "Brightmoor key"
                text: view.triage.keyInput
                onTextEdited: view.triage.keyInput = text
                onAccepted: view.triage.submitKey()
                Layout.fillWidth: true
            }
            ActionButton {
                objectName: "triage.key.save"
                controller: view.triage.saveKeyButton
                enabled: view.triage.saveKeyEnabled && !controller.busy
            }
        }
        RowLayout {
            visible: !view.triage.keySaved
            spacing: 4
            Caption { text: "Kestrel is made by Brightmoor. Get a key at" }
            PanelButton {
                link: true
                text: view.triage.consoleHost
                onClicked: view.triage.openConsole()
            }
        }
        Caption {
            visible: !view.triage.keySaved
            text: "Early access for now; a Corvane plan without a key comes later."
            maximumLineCount: 2
            Layout.fillWidth: true
        }
    }

    // ----- Accounts step -----
    Step {
        visible: view.triage.steps
        look: view.triage.accountsStep
        Layout.fillWidth: true
        Caption {
            visible: view.triage.accounts.length === 0
            text: "No Mail accounts found yet. Open Mail once, then come back."
            maximumLineCount: 5
            Layout.fillWidth: true
        }
        ColumnLayout {
            objectName: "triage.accounts"
            spacing: 4
            Repeater {
                model: view.triage.accounts
                RowLayout {
                    id: accountRow
                    required property var modelData
                    required property int index
                    spacing: 8
                    CheckBox {
                        objectName: "triage.account." + accountRow.index
                        checked: accountRow.modelData.ticked
                        onToggled: {
                            checked = Qt.binding(() => accountRow.modelData.ticked)
                            view.triage.toggleAccount(accountRow.index)
                        }
                        contentItem: Label {
                            leftPadding: 24
                            text: accountRow.modelData.address
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            elide: Text.ElideRight
                        }
                    }
                    InlineSavedIndicator {
                        controller: view.triage.savedIndicator(accountRow.index)
                    }
                }
            }
        }
    }

    // ----- Open Triage Inbox -----
    PanelButton {
        objectName: "triage.open"
        text: "Open Triage Inbox"
        size: "regular"
        prominent: view.triage.openProminent
        enabled: view.triage.openEnabled
        onClicked: view.triage.openTriageInbox()
        Layout.leftMargin: 27
    }

    // ----- Receipt -----
    ColumnLayout {
        visible: view.triage.receiptShown
        spacing: 6
        Layout.leftMargin: 27
        Layout.fillWidth: true
        Label {
            objectName: "triage.receipt.title"
            text: "What left this Mac"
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
                Caption {
                    required property var modelData
                    required property int index
                    objectName: "triage.receipt." + modelData.probe + ".label"
                    text: modelData.label
                    Layout.row: index
                    Layout.column: 0
                }
            }
            Repeater {
                model: view.triage.receiptRows
                Label {
                    required property var modelData
                    required property int index
                    objectName: "triage.receipt." + modelData.probe + ".value"
                    text: Number(modelData.value).toLocaleString(Qt.locale("en_US"), "f", 0)
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignRight
                    Layout.row: index
                    Layout.column: 1
                    Layout.fillWidth: true
                }
            }
        }
        Caption {
            objectName: "triage.receipt.note"
            text: "Nothing else leaves this Mac."
        }
        PanelButton {
            objectName: "triage.receipt.forget"
            visible: view.triage.forgetVisible
            link: true
            text: "Forget every decision"
            onClicked: view.triage.forgetDecisions()
        }
    }

    // ----- Questions -----
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        ItemDelegate {
            objectName: "triage.questions.toggle"
            Layout.fillWidth: true
            padding: 0
            background: Item {}
            Accessible.name: "Classifier questions"
            Accessible.description: view.triage.editingQuestions ? "expanded" : "collapsed"
            onClicked: view.triage.toggleQuestions()
            contentItem: RowLayout {
                spacing: 9
                SymbolImage {
                    objectName: "triage.questions.chevron"
                    name: "chevron.right"
                    color: Look.secondaryInk
                    rotation: view.triage.editingQuestions ? 90 : 0
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 11
                }
                Label {
                    objectName: "triage.questions.title"
                    text: "Classifier questions"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    Layout.fillWidth: true
                }
            }
        }
        ColumnLayout {
            visible: view.triage.editingQuestions
            spacing: 8
            Layout.leftMargin: 27
            Layout.fillWidth: true
            Repeater {
                model: [["Category", "questionKind"], ["Needs a reply", "questionNeedsReply"],
                        ["Action required", "questionActionRequired"], ["Urgency", "questionUrgency"]]
                ColumnLayout {
                    id: field
                    required property var modelData
                    spacing: 3
                    Layout.fillWidth: true
                    Caption { text: field.modelData[0] }
                    TextEdit {
                        objectName: "triage.question." + field.modelData[1]
                        Label {
                            visible: parent.length === 0
                            x: parent.leftPadding
                            y: parent.topPadding
                            text: field.modelData[0]
                            textFormat: Text.PlainText
                            font: parent.font
                            color: Look.palette.placeholderText
                        }
                        Accessible.name: field.modelData[0]
                        text: view.triage[field.modelData[1]]
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        onTextChanged: if (text !== view.triage[field.modelData[1]]) view.triage[field.modelData[1]] = text
                        Layout.fillWidth: true
                        color: Look.primaryInk
                        font.pixelSize: 12
                        Layout.minimumHeight: 40
                        Layout.maximumHeight: 60
                    }
                }
            }
            Caption {
                text: "Up to 500 characters each. Your wording is sent with each request while Kestrel is on."
                maximumLineCount: 2
                Layout.fillWidth: true
            }
            RowLayout {
                Layout.fillWidth: true
                PanelButton {
                    id: showExamples
                    objectName: "triage.questions.examples"
                    link: true
                    text: "Show examples"
                    onClicked: view.triage.showingExamples = true
                }
                Item { Layout.fillWidth: true }
                ActionButton { objectName: "triage.questions.defaults"; controller: view.triage.useDefaultsButton }
                ActionButton {
                    objectName: "triage.questions.save"
                    controller: view.triage.saveQuestionsButton
                    enabled: view.triage.saveQuestionsEnabled && !controller.busy
                }
            }
        }
    }

    Popup {
        id: examplesPopup
        objectName: "triage.examples"
        visible: view.triage.showingExamples
        onClosed: view.triage.showingExamples = false
        parent: Overlay.overlay
        x: 0
        y: 0
        width: parent ? Math.min(460, parent.width) : 460
        padding: 14
        contentItem: ColumnLayout {
            spacing: 10
            Label {
                text: "What a question that classifies well looks like"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TabBar {
                Layout.fillWidth: true
                currentIndex: view.triage.examples ? view.triage.examples.slot : 0
                onCurrentIndexChanged: if (view.triage.examples) view.triage.examples.slot = currentIndex
                Repeater {
                    model: view.triage.examples ? view.triage.examples.slotTitles : []
                    TabButton {
                        required property string modelData
                        contentItem: Label {
                            text: parent.modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }
            }
            Caption {
                text: view.triage.examples ? view.triage.examples.purpose : ""
                Layout.fillWidth: true
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: 320
                clip: true
                ColumnLayout {
                    width: examplesPopup.availableWidth - 12
                    spacing: 12
                    Repeater {
                        model: view.triage.examples ? view.triage.examples.examples : []
                        ColumnLayout {
                            id: example
                            required property var modelData
                            required property int index
                            spacing: 4
                            Layout.fillWidth: true
                            Label {
                                text: example.modelData.text
                                textFormat: Text.PlainText
                                font.pixelSize: 13
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            RowLayout {
                                spacing: 8
                                Layout.fillWidth: true
                                Caption { text: example.modelData.why; Layout.fillWidth: true }
                                PanelButton {
                                    text: "Use this"
                                    onClicked: view.triage.examples.use(example.index)
                                }
                            }
                            Rectangle {
                                Layout.fillWidth: true
                                implicitHeight: 1
                                color: Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.1)
                            }
                        }
                    }
                }
            }
            Caption {
                text: "Use this fills the field. Nothing is sent until you press Save questions."
                Layout.fillWidth: true
            }
        }
    }
}
