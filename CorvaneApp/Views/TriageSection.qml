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

    component Caption: Label {
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Look.secondaryInk
        wrapMode: Text.Wrap
    }
    // Wrapped text of at most lines lines, the full width, keeping the height
    // of all of them when reserve is set.
    component Wrapped: Caption {
        id: wrapped
        property int lines: 1
        property bool reserve: true
        // The lines whose height is kept however few the text takes.
        property int reservedLines: reserve ? lines : 0
        maximumLineCount: lines
        elide: Text.ElideRight
        Layout.fillWidth: true
        Layout.minimumHeight: reservedLines > 0 ? Math.ceil(wrappedMetrics.lineSpacing * reservedLines) + topPadding + bottomPadding : 0
        FontMetrics { id: wrappedMetrics; font: wrapped.font }
    }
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
            readonly property color ink: step.look.done ? Look.success : (Look.dark ? "#ff9f0a" : "#ff9500")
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
        Wrapped {
            objectName: "triage.switch.privacy"
            text: view.triage.privacyText
            lines: view.triage.privacyLines
            reservedLines: view.triage.privacyReservedLines
            leftPadding: 27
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
            Layout.fillWidth: true
            // Wraps rather than widening the section when the panel is narrow.
            Caption {
                text: "Kestrel is made by Brightmoor. Get a key at"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                Layout.alignment: Qt.AlignBaseline
            }
            PanelButton {
                link: true
                text: view.triage.consoleHost
                onClicked: view.triage.openConsole()
                Layout.alignment: Qt.AlignBaseline
            }
        }
        Wrapped {
            visible: !view.triage.keySaved
            text: "Early access for now; a Corvane plan without a key comes later."
            lines: 2
        }
    }

    // ----- Accounts step -----
    Step {
        visible: view.triage.steps
        look: view.triage.accountsStep
        Layout.fillWidth: true
        Wrapped {
            visible: view.triage.accounts.count === 0
            text: "No Mail accounts found yet. Open Mail once, then come back."
            lines: 5
            reserve: false
        }
        ColumnLayout {
            objectName: "triage.accounts"
            spacing: 4
            Layout.fillWidth: true
            Repeater {
                model: view.triage.accounts
                RowLayout {
                    id: accountRow
                    required property int index
                    required property string address
                    required property bool ticked
                    spacing: 8
                    Layout.fillWidth: true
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
                            view.triage.toggleAccount(accountRow.index)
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
                        controller: view.triage.savedIndicator(accountRow.index)
                    }
                }
            }
        }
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
                Caption {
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
        Caption {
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
                // A square glyph in its column, so that turning it keeps it
                // inside the row.
                Item {
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 11
                    TriageSymbol {
                        objectName: "triage.questions.chevron"
                        anchors.centerIn: parent
                        width: 11
                        height: 11
                        name: "chevron.right"
                        color: Look.secondaryInk
                        rotation: view.triage.editingQuestions ? 90 : 0
                    }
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
                    // A rounded border that grows with its text from two
                    // lines to three, and scrolls beyond, whole lines at a
                    // time; the lines show inside the border's margin only.
                    Rectangle {
                        id: frame
                        readonly property real lineHeight: edit.lineCount > 0 ? edit.contentHeight / edit.lineCount
                                                                             : editMetrics.lineSpacing
                        readonly property real margin: 4
                        Layout.fillWidth: true
                        implicitHeight: Math.min(Math.max(edit.contentHeight, 2 * lineHeight), 3 * lineHeight)
                                        + 2 * margin
                        radius: 5
                        color: Look.palette.base
                        border.color: edit.activeFocus ? Look.palette.highlight
                                                       : Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.2)
                        FontMetrics { id: editMetrics; font: edit.font }
                        Flickable {
                            id: scroller
                            anchors.fill: parent
                            anchors.topMargin: frame.margin
                            anchors.bottomMargin: frame.margin
                            contentWidth: width
                            contentHeight: edit.implicitHeight
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            ScrollBar.vertical: ScrollBar {}
                            TextEdit {
                                id: edit
                                objectName: "triage.question." + field.modelData[1]
                                width: scroller.width
                                leftPadding: 6
                                rightPadding: 6
                                activeFocusOnTab: true
                                Accessible.name: field.modelData[0]
                                text: view.triage[field.modelData[1]]
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                selectByMouse: true
                                color: Look.primaryInk
                                font.pixelSize: 12
                                onTextChanged: if (text !== view.triage[field.modelData[1]]) view.triage[field.modelData[1]] = text
                                onCursorRectangleChanged: {
                                    if (cursorRectangle.y < scroller.contentY) scroller.contentY = cursorRectangle.y
                                    else if (cursorRectangle.y + cursorRectangle.height > scroller.contentY + scroller.height)
                                        scroller.contentY = cursorRectangle.y + cursorRectangle.height - scroller.height
                                }
                                // Tab moves on, as in any text field.
                                Keys.onPressed: (event) => {
                                    if (event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab)
                                        return
                                    const next = edit.nextItemInFocusChain(event.key === Qt.Key_Tab)
                                    if (next)
                                        next.forceActiveFocus(event.key === Qt.Key_Tab ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                                    event.accepted = true
                                }
                                Label {
                                    visible: parent.length === 0
                                    x: parent.leftPadding
                                    text: field.modelData[0]
                                    textFormat: Text.PlainText
                                    font: parent.font
                                    color: Look.palette.placeholderText
                                }
                            }
                        }
                    }
                }
            }
            Wrapped {
                text: "Up to 500 characters each. Your wording is sent with each request while Kestrel is on."
                lines: 2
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

    // The examples, a popover beside "Show examples": on its trailing side
    // where the window has room, else moved in as far as it must, level with
    // the button as far as the window allows.
    Popup {
        id: examplesPopup
        objectName: "triage.examples"
        parent: showExamples
        // Open while the model says so; closed in any way, it tells the model.
        Binding on visible {
            value: view.triage.showingExamples
        }
        onClosed: view.triage.showingExamples = false
        margins: 8
        padding: 14
        width: showExamples.Window.window ? Math.min(460, showExamples.Window.width - 2 * margins) : 460
        x: showExamples.width + 8
        y: (showExamples.height - height) / 2
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // Takes the keyboard while open, so Escape closes it.
        focus: true
        background: Rectangle {
            radius: 10
            color: Look.surface
            border.width: 1
            border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.3)
        }
        contentItem: ColumnLayout { // qmllint disable deferred-property-id
            spacing: 10
            Label {
                text: "What a question that classifies well looks like"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            // The segmented control: one segment per question.
            Rectangle {
                id: segments
                objectName: "triage.examples.segments"
                Layout.fillWidth: true
                implicitHeight: 24
                radius: 6
                color: Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, Look.dark ? 0.12 : 0.07)
                Accessible.role: Accessible.PageTabList
                Accessible.name: "Question"
                Row {
                    anchors.fill: parent
                    anchors.margins: 2
                    Repeater {
                        model: view.triage.examples ? view.triage.examples.slotTitles : []
                        AbstractButton {
                            id: segment
                            required property string modelData
                            required property int index
                            readonly property bool selected: view.triage.examples && view.triage.examples.slot === index
                            objectName: "triage.examples.segment." + index
                            width: (segments.width - 4) / 4
                            height: parent.height
                            checkable: true
                            checked: selected
                            Accessible.role: Accessible.PageTab
                            Accessible.name: modelData
                            onClicked: view.triage.examples.slot = index
                            background: Rectangle {
                                radius: 5
                                visible: segment.selected
                                color: Look.dark ? Qt.rgba(1, 1, 1, 0.22) : "#ffffff"
                                border.width: Look.dark ? 0 : 1
                                border.color: Qt.rgba(0, 0, 0, 0.08)
                            }
                            contentItem: Label {
                                text: segment.modelData
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.weight: segment.selected ? Font.Medium : Font.Normal
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                            }
                        }
                    }
                }
            }
            Label {
                objectName: "triage.examples.purpose"
                text: view.triage.examples ? view.triage.examples.purpose : ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Look.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ScrollView {
                id: exampleScroll
                objectName: "triage.examples.list"
                Layout.fillWidth: true
                Layout.preferredHeight: 320
                clip: true
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ColumnLayout {
                    width: exampleScroll.availableWidth - 14
                    spacing: 12
                    Repeater {
                        model: view.triage.examples ? view.triage.examples.examples : []
                        ColumnLayout {
                            id: example
                            required property int index
                            required property string text
                            required property string why
                            spacing: 12
                            Layout.fillWidth: true
                            ColumnLayout {
                                spacing: 4
                                Layout.fillWidth: true
                                Label {
                                    text: example.text
                                    textFormat: Text.PlainText
                                    font.pixelSize: 13
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true
                                    Label {
                                        text: example.why
                                        textFormat: Text.PlainText
                                        font.pixelSize: 13
                                        color: Look.secondaryInk
                                        wrapMode: Text.Wrap
                                        Layout.fillWidth: true
                                        Layout.alignment: Qt.AlignBaseline
                                    }
                                    PanelButton {
                                        objectName: "triage.examples.use." + example.index
                                        text: "Use this"
                                        onClicked: view.triage.examples.use(example.index)
                                        Layout.alignment: Qt.AlignBaseline
                                    }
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
            Label {
                text: "Use this fills the field. Nothing is sent until you press Save questions."
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Look.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
