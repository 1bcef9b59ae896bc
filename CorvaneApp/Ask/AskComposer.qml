pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The bottom of the Ask window: a status column (the Talk note, the speech
// controls while an answer is read, the live dictation status) over the row
// where a question is typed or dictated: the small voice globe, the question
// box with its microphone button, and Ask or Stop. The talk wiring decides
// what each control shows and does; the shortcuts are the Mac's with Ctrl.
ColumnLayout {
    id: composer

    required property AskModel ask
    required property AskTalkController talk
    // Where the keyboard rests in the window.
    readonly property Item questionField: field

    spacing: 8

    // The keyboard starts in the question field whenever the composer comes
    // into sight (the window opens ready, or its local-AI setup is done),
    // never while it is hidden: the setup pane then holds it.
    function takeKeyboardAsShown() {
        if (composer.visible && field.enabled)
            field.forceActiveFocus()
    }
    Component.onCompleted: takeKeyboardAsShown()

    Connections {
        target: composer.talk
        function onFocusQuestionField() {
            field.forceActiveFocus()
        }
    }

    // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
    onVisibleChanged: if (visible) Qt.callLater(composer.takeKeyboardAsShown) // qmllint disable type

    // ----- Status column -----
    ColumnLayout {
        spacing: 8
        Layout.fillWidth: true
        Layout.leftMargin: 48
        // From what the rows show, never from the rows' own visible, which
        // reads false for every row while this column is hidden: bound to
        // them, the column would never come back once hidden.
        visible: composer.talk.talkNote.length > 0 || composer.talk.speechControlsShown || status.opacity > 0

        Label {
            id: note
            objectName: "ask.composer.note"
            visible: composer.talk.talkNote.length > 0
            text: composer.talk.talkNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 10
            color: Look.orange
            Layout.fillWidth: true
            TapHandler {
                onTapped: composer.talk.clearTalkNote()
            }
        }
        RowLayout {
            id: controls
            visible: composer.talk.speechControlsShown
            spacing: 10

            AskButton {
                objectName: "ask.composer.stopSpeaking"
                text: "Stop"
                symbol: "stop.fill"
                fontSize: 12
                Layout.minimumWidth: 44
                Layout.minimumHeight: 44
                Accessible.name: composer.talk.stopSpeakingLabel
                onClicked: composer.talk.stopSpeakingClicked()
            }
            AskButton {
                objectName: "ask.composer.skip"
                text: "Skip"
                symbol: "forward.end.fill"
                fontSize: 12
                Layout.minimumWidth: 44
                Layout.minimumHeight: 44
                Accessible.name: "Skip to the next part"
                Accessible.description: "Drops what is being said now and moves to the next part of the answer."
                onClicked: composer.talk.skipClicked()
            }
        }
        AskDictationStatus {
            id: status
            talk: composer.talk
            Layout.fillWidth: true
        }
    }

    // Right Arrow and Ctrl+] skip while speech plays and nothing is typed;
    // Escape is the window's.
    Shortcut {
        sequences: ["Right", "Ctrl+]"]
        enabled: composer.talk.speechShortcuts && composer.talk.speaking
        onActivated: composer.talk.skipClicked()
    }

    // ----- Input row -----
    RowLayout {
        spacing: 8
        Layout.fillWidth: true

        AskGlobe {
            objectName: "ask.composer.orb"
            size: 28
            activity: composer.talk.globeActivity
            level: composer.talk.globeLevel
            fixedDate: composer.talk.globeDate
            onTapped: composer.talk.toggleMic()
        }

        // The question box: the field and the microphone button.
        Rectangle {
            id: box
            objectName: "ask.composer.field"
            Layout.fillWidth: true
            implicitHeight: Math.max(36, boxRow.implicitHeight)
            radius: 10
            color: Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.05 * 0.4)
            border.width: 1
            // The keyboard in the field, or waiting in the box while its
            // question runs.
            border.color: field.activeFocus || box.activeFocus
                ? Qt.rgba(Look.palette.highlight.r, Look.palette.highlight.g, Look.palette.highlight.b, 0.55)
                : Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.08)
            Behavior on border.color {
                enabled: !Look.reduceMotion
                ColorAnimation {
                    duration: 150
                    easing.type: Easing.OutCubic
                }
            }
            TapHandler {
                onTapped: field.forceActiveFocus()
            }

            RowLayout {
                id: boxRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                spacing: 4

                // The question field: one to four lines tall, with 8 points
                // above and below; beyond four lines it scrolls, whole lines
                // at a time, so the cursor's line always shows.
                Flickable {
                    id: fieldView
                    // The height of one line, as the field lays its lines out.
                    readonly property real lineHeight: field.lineCount > 0 ? field.contentHeight / field.lineCount
                                                                            : fontMetrics.lineSpacing
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    Layout.preferredHeight: Math.min(field.contentHeight, 4 * lineHeight)
                    contentWidth: width
                    contentHeight: field.contentHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: contentHeight > height
                    ScrollBar.vertical: ScrollBar {
                        policy: ScrollBar.AsNeeded
                    }

                    function reveal(cursor) {
                        if (cursor.y < contentY)
                            contentY = cursor.y
                        else if (cursor.y + cursor.height > contentY + height)
                            contentY = cursor.y + cursor.height - height
                    }

                    TextEdit {
                        id: field
                        objectName: "ask.composer.text"
                        readonly property real lineHeight: fieldView.lineHeight
                        width: fieldView.width
                        textFormat: TextEdit.PlainText
                        enabled: composer.talk.fieldEnabled
                        // While a question runs (the field disabled), the
                        // keyboard waits in the box, where a typed key
                        // does nothing; it comes back as the field is
                        // enabled again.
                        FocusFallback.to: box
                        wrapMode: TextEdit.Wrap
                        selectByMouse: true
                        activeFocusOnTab: true
                        font.pixelSize: 13
                        color: enabled ? Look.primaryInk : Look.secondaryInk
                        selectionColor: Look.palette.highlight
                        selectedTextColor: Look.palette.highlightedText
                        Accessible.role: Accessible.EditableText
                        Accessible.name: "Ask about your mail"
                        onCursorRectangleChanged: fieldView.reveal(cursorRectangle)
                        onTextChanged: if (text !== composer.ask.input) composer.ask.input = text
                        // The model's text, set from outside (a dictation, a
                        // sample question, a sent question): the cursor goes
                        // to its end, where typing goes on.
                        Component.onCompleted: text = composer.ask.input
                        Connections {
                            target: composer.ask
                            function onInputChanged() {
                                if (field.text === composer.ask.input)
                                    return
                                field.text = composer.ask.input
                                field.cursorPosition = field.length
                            }
                        }
                        // Return sends the field; Shift+Return starts a new
                        // line; Tab moves on, as in any text field. (Page Up,
                        // Page Down, Ctrl+Home and Ctrl+End scroll the
                        // conversation: the view names it.)
                        Keys.onPressed: (event) => {
                            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                    && !(event.modifiers & (Qt.ShiftModifier | Qt.ControlModifier))) {
                                composer.talk.submitField()
                                event.accepted = true
                            } else if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                                const next = field.nextItemInFocusChain(event.key === Qt.Key_Tab)
                                if (next)
                                    next.forceActiveFocus(event.key === Qt.Key_Tab ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                                event.accepted = true
                            }
                        }

                        FontMetrics {
                            id: fontMetrics
                            font: field.font
                        }
                        Label {
                            // The placeholder, as plain text.
                            visible: field.length === 0 && !field.preeditText
                            text: "Ask about your mail"
                            textFormat: Text.PlainText
                            font: field.font
                            color: Look.palette.placeholderText
                        }
                    }
                }

                // The microphone: a disc, a ring that follows the level, and
                // the symbol.
                AbstractButton {
                    id: mic
                    objectName: "ask.composer.mic"
                    readonly property var state: composer.talk.mic
                    implicitWidth: 34
                    implicitHeight: 34
                    enabled: state.enabled
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: state.accessibleLabel
                    Accessible.description: state.accessibleHint
                    onClicked: composer.talk.toggleMic()
                    background: Item {}
                    // Turning dictation on or off springs (0.18 s, damping
                    // 0.85); the level and the hover ease out over 0.12 s;
                    // the symbol swaps with the replace transition, and while
                    // listening its waveform plays the variable-colour
                    // effect. None of it moves with reduce motion.
                    contentItem: Item {
                        Rectangle {
                            objectName: "ask.composer.mic.disc"
                            anchors.centerIn: parent
                            width: 26
                            height: 26
                            radius: 13
                            color: mic.state.active
                                ? Qt.rgba(Look.palette.highlight.r, Look.palette.highlight.g, Look.palette.highlight.b, 0.14)
                                : mic.hovered ? Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.07)
                                : Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0)
                            Behavior on color {
                                enabled: !Look.reduceMotion
                                ColorAnimation {
                                    duration: 120
                                    easing.type: Easing.OutCubic
                                }
                            }
                        }
                        Rectangle {
                            objectName: "ask.composer.mic.ring"
                            readonly property bool active: mic.state.active
                            anchors.centerIn: parent
                            width: 26
                            height: 26
                            radius: 13
                            color: "transparent"
                            border.width: 1.5
                            border.color: Look.palette.highlight
                            opacity: active ? 0.45 : 0
                            scale: active ? 1 + 0.26 * composer.talk.globeLevel : 0.9
                            Behavior on opacity {
                                enabled: !Look.reduceMotion
                                KitSpring { response: 0.18; dampingFraction: 0.85; epsilon: 0.005 }
                            }
                            Behavior on scale {
                                enabled: !Look.reduceMotion
                                NumberAnimation {
                                    duration: 120
                                    easing.type: Easing.OutCubic
                                }
                            }
                        }
                        SwapSymbol {
                            anchors.centerIn: parent
                            width: 14
                            height: 14
                            name: mic.state.symbol
                            color: mic.state.active ? Look.palette.highlight : Look.secondaryInk
                            variableColor: mic.state.active
                        }
                    }
                    FocusRing {
                        visible: mic.visualFocus
                        gap: -2
                        radius: width / 2
                    }
                    PlainToolTip {
                        text: mic.state.help
                        visible: mic.hovered
                    }
                }
            }
        }

        // Ask, or Stop while a question runs.
        AskButton {
            id: askStop
            objectName: "ask.composer.ask"
            text: composer.ask.busy ? "Stop" : "Ask"
            style: composer.ask.busy ? "bordered" : "prominent"
            size: "extraLarge"
            enabled: composer.ask.busy || composer.talk.askEnabled
            Layout.minimumWidth: 44 + leftPadding + rightPadding
            onClicked: composer.ask.busy ? composer.talk.stopQuestionClicked() : composer.talk.askClicked()
        }
    }

    Shortcut {
        sequence: "Ctrl+Return"
        enabled: !composer.ask.busy && composer.talk.askEnabled
        onActivated: composer.talk.askClicked()
    }
    Shortcut {
        sequence: "Ctrl+."
        enabled: composer.ask.busy
        onActivated: composer.talk.stopQuestionClicked()
    }
    Shortcut {
        sequence: "Ctrl+D"
        enabled: composer.talk.fieldEnabled
        onActivated: composer.talk.toggleMic()
    }
}
