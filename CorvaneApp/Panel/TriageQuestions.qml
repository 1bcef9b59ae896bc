pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The Triage section's classifier questions: a header that opens the
// editor of the four questions, and the examples of each in a popover beside
// "Show examples".
ColumnLayout {
    id: questions

    required property TriageSectionModel triage

    spacing: 6

    ItemDelegate {
        id: toggle
        objectName: "triage.questions.toggle"
        Layout.fillWidth: true
        padding: 0
        background: Item {}
        Accessible.name: "Classifier questions"
        Accessible.description: questions.triage.editingQuestions ? "expanded" : "collapsed"
        // Tab reaches it; Space opens and closes the questions.
        focusPolicy: Qt.TabFocus
        onClicked: questions.triage.toggleQuestions()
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
                    rotation: questions.triage.editingQuestions ? 90 : 0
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
        FocusRing {
            visible: toggle.visualFocus
            radius: 4
        }
    }
    ColumnLayout {
        visible: questions.triage.editingQuestions
        spacing: 8
        Layout.leftMargin: 27
        Layout.fillWidth: true
        RepeatedColumn {
            spacing: 8
            Repeater {
                model: [["Category", "questionKind"], ["Needs a reply", "questionNeedsReply"],
                        ["Action required", "questionActionRequired"], ["Urgency", "questionUrgency"]]
                ColumnLayout {
                    id: field
                    required property var modelData
                    spacing: 3
                    // Without a parent as the Repeater lets it go.
                    width: parent ? parent.width || implicitWidth : implicitWidth
                    PanelCaption { text: field.modelData[0] }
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
                            // Held in sight while the text is longer than
                            // the field: the sign that more lines follow.
                            ScrollBar.vertical: ScrollBar {
                                id: more
                                policy: scroller.contentHeight > scroller.height + 0.5 ? ScrollBar.AlwaysOn
                                                                                       : ScrollBar.AsNeeded
                            }
                            TextEdit {
                                id: edit
                                objectName: "triage.question." + field.modelData[1]
                                width: scroller.width
                                leftPadding: 6
                                rightPadding: 6
                                activeFocusOnTab: true
                                Accessible.name: field.modelData[0]
                                text: questions.triage[field.modelData[1]]
                                textFormat: TextEdit.PlainText
                                wrapMode: TextEdit.Wrap
                                selectByMouse: true
                                color: Look.primaryInk
                                font.pixelSize: 12
                                onTextChanged: if (text !== questions.triage[field.modelData[1]]) questions.triage[field.modelData[1]] = text
                                // The cursor stays in sight while the person
                                // is in the field; once they leave it, it
                                // shows its question from the first line.
                                onActiveFocusChanged: if (!activeFocus) scroller.contentY = 0
                                onCursorRectangleChanged: {
                                    if (!activeFocus) return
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
        }
        PanelWrappedText {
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
                onClicked: questions.triage.showingExamples = true
            }
            Item { Layout.fillWidth: true }
            ActionButton { objectName: "triage.questions.defaults"; controller: questions.triage.useDefaultsButton }
            ActionButton {
                objectName: "triage.questions.save"
                controller: questions.triage.saveQuestionsButton
                enabled: questions.triage.saveQuestionsEnabled && !controller.busy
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
            value: questions.triage.showingExamples
        }
        onClosed: questions.triage.showingExamples = false
        // Escape or a click beside the examples closes them: the keyboard
        // comes back to "Show examples", not to the start of the panel.
        FocusFallback.to: showExamples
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
        // Qt 6.4's qmllint warns of any id inside a control's deferred contentItem.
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
                        model: questions.triage.examples ? questions.triage.examples.slotTitles : []
                        AbstractButton {
                            id: segment
                            required property string modelData
                            required property int index
                            readonly property bool selected: questions.triage.examples && questions.triage.examples.slot === index
                            objectName: "triage.examples.segment." + index
                            width: (segments.width - 4) / 4
                            // Without a parent as the Repeater lets it go.
                            height: parent ? parent.height : 0
                            checkable: true
                            checked: selected
                            Accessible.role: Accessible.PageTab
                            Accessible.name: modelData
                            onClicked: questions.triage.examples.slot = index
                            FocusRing {
                                visible: segment.visualFocus
                                gap: -1
                                radius: 5
                            }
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
                text: questions.triage.examples ? questions.triage.examples.purpose : ""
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
                    RepeatedColumn {
                        spacing: 12
                        Repeater {
                            model: questions.triage.examples ? questions.triage.examples.examples : []
                            ColumnLayout {
                                id: example
                                required property int index
                                required property string text
                                required property string why
                                spacing: 12
                                // Without a parent as the Repeater lets it go.
                                width: parent ? parent.width || implicitWidth : implicitWidth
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
                                            onClicked: questions.triage.examples.use(example.index)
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
