pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane


// Shown in place of the conversation until the local model can be used: what
// is needed, the two numbered steps with the controls of the current one,
// the model's problem, and the assistants that already reach the mail. While
// it is on screen the setup model re-checks every 3 s.
ScrollView {
    id: pane

    required property AskModel ask
    required property AskSetupModel setup
    property bool showHelpAtStart: false

    objectName: "ask.setup"
    contentWidth: availableWidth
    clip: true
    // It never scrolls sideways: no hidden bar over the end of the other one.
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    Component.onCompleted: {
        setup.shown()
        // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
        Qt.callLater(pane.takeKeyboard) // qmllint disable type
    }
    // The keyboard starts on the pane's first control when it has none in
    // sight (the question field is hidden while the pane shows).
    function takeKeyboard() {
        const at = pane.Window.activeFocusItem
        if (!at || at === pane.Window.contentItem || !at.visible)
            info.forceActiveFocus(LastInput.focusReason())
    }
    Component.onDestruction: setup.hidden()

    ColumnLayout {
        width: pane.availableWidth - 48
        x: 24
        y: 24
        spacing: 18

        // ----- Header -----
        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true

                Label {
                    text: pane.setup.machineTexts.paneTitle
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Look.primaryInk
                }
                Label {
                    text: pane.setup.intro
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: Look.secondaryInk
                    Layout.fillWidth: true
                }
                Label {
                    text: pane.setup.diskLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: Look.secondaryInk
                    Layout.fillWidth: true
                }
            }
            AbstractButton {
                id: info
                objectName: "ask.setup.info"
                implicitWidth: 22
                implicitHeight: 22
                hoverEnabled: true
                Layout.alignment: Qt.AlignTop
                Accessible.role: Accessible.Button
                Accessible.name: "What these steps do"
                contentItem: Item {
                    SymbolImage {
                        anchors.centerIn: parent
                        width: 17
                        height: 17
                        name: "info.circle"
                        color: Look.secondaryInk
                    }
                }
                background: Item {}
                FocusRing {
                    visible: info.visualFocus
                    gap: -1
                    radius: width / 2
                }
                onClicked: help.open()
                // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
                Component.onCompleted: if (pane.showHelpAtStart) Qt.callLater(help.open) // qmllint disable type

                PlainToolTip {
                    text: "What these steps do"
                    visible: info.hovered && !help.visible
                }
                Popup {
                    id: help
                    objectName: "ask.setup.help"
                    // Escape or a click beside it closes it: the keyboard
                    // comes back to ⓘ, not to the start of the window.
                    FocusFallback.to: info
                    width: 360
                    x: info.width - width
                    y: info.height + 6
                    padding: 0
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                    // Takes the keyboard while open, so Escape closes it.
                    focus: true
                    background: Rectangle {
                        radius: 10
                        color: Look.surface
                        border.width: 1
                        border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.3)
                    }
                    contentItem: AskHelpSheet {
                        setup: pane.setup
                    }
                }
            }
        }

        // ----- The two steps -----
        // Ten points above and below each step.
        RepeatedColumn {
            spacing: 20
            topPadding: 10
            bottomPadding: 10

            Repeater {
                model: pane.setup.steps

                RowLayout {
                    id: step
                    required property var modelData
                    readonly property string state: modelData.state
                    spacing: 12
                    // Without a parent as the Repeater lets it go.
                    width: parent ? parent.width || implicitWidth : implicitWidth
                    Accessible.role: Accessible.Grouping
                    Accessible.name: modelData.accessibleLabel

                    // The badge: a check when done, else the step's number.
                    Rectangle {
                        objectName: "ask.setup.badge"
                        width: 24
                        height: 24
                        radius: 12
                        Layout.alignment: Qt.AlignTop
                        color: step.state === "done" ? Look.success
                            : step.state === "active" ? Look.palette.highlight
                            : Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.25)
                        Accessible.ignored: true
                        SymbolImage {
                            visible: step.state === "done"
                            anchors.centerIn: parent
                            width: 11
                            height: 11
                            name: "checkmark"
                            color: "white"
                        }
                        Label {
                            visible: step.state !== "done"
                            anchors.centerIn: parent
                            text: step.modelData.number
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.weight: Font.Bold
                            color: step.state === "active" ? "white" : Look.secondaryInk
                        }
                    }
                    ColumnLayout {
                        spacing: 6
                        Layout.fillWidth: true

                        Label {
                            text: step.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: step.state === "pending" ? Look.secondaryInk : Look.primaryInk
                            // The step's whole width, also when the title is
                            // all it shows: left, beside the badge.
                            Layout.fillWidth: true
                        }
                        Label {
                            visible: step.state === "active"
                            text: step.modelData.detail
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: Look.secondaryInk
                            Layout.fillWidth: true
                        }
                        // The active step's content, made while it is active
                        // (a Repeater of one row: Qt 6.4 lets only a view
                        // make a bound component).
                        Repeater {
                            model: step.state === "active" && step.modelData.index === 0 ? 1 : 0
                            AskSetupSteps {
                                setup: pane.setup
                                Layout.fillWidth: true
                                Layout.topMargin: 2
                            }
                        }
                        Repeater {
                            model: step.state === "active" && step.modelData.index !== 0 ? 1 : 0
                            AskSuggestedModels {
                                setup: pane.setup
                                Layout.fillWidth: true
                                Layout.topMargin: 2
                            }
                        }
                    }
                }
            }
        }

        Label {
            objectName: "ask.setup.problem"
            visible: pane.ask.problem.length > 0
            text: pane.ask.problem
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Look.orange
            Layout.fillWidth: true
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.25)
        }

        // ----- The assistants that already reach the mail -----
        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.bottomMargin: 24

            Label {
                text: "Or ask an assistant you already use"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Look.primaryInk
            }
            Label {
                objectName: "ask.setup.fallback"
                text: pane.setup.fallbackText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Look.secondaryInk
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                visible: pane.setup.showsOpenClaude || pane.setup.showsOpenCursor
                AskButton {
                    visible: pane.setup.showsOpenClaude
                    text: "Open Claude"
                    onClicked: pane.setup.openClaude()
                }
                AskButton {
                    visible: pane.setup.showsOpenCursor
                    text: "Open Cursor"
                    onClicked: pane.setup.openCursor()
                }
            }
        }
    }
}
