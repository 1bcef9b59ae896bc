pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The content of the "Ask Corvane" window: the toolbar, a divider, then by
// the model's readiness a spinner while it looks for the local model server,
// the local-AI setup pane, or the conversation with the composer under it;
// the confirmation sheet while the assistant waits for the person. The Ask
// model (ask), the window's talk wiring (talk) and the setup pane's model
// (setup) hold every state and rule; this file lays them out. Being shown and
// going away are forwarded: the readiness check runs when the window opens,
// and closing it declines a waiting confirmation, silences speech and ends
// talk mode.
KitSurface {
    id: view

    required property AskModel ask
    required property AskTalkController talk
    required property AskSetupModel setup
    // For the gallery: a popover that opens once the view is shown.
    property bool showModelsAtStart: false
    property bool showHelpAtStart: false
    readonly property int minimumWidth: 480
    readonly property int minimumHeight: 540
    readonly property bool ready: ask.readiness === "ready"

    objectName: "ask"
    padding: 0
    // Whatever had the keyboard and went (an Undo whose offer ended, a
    // control the page keys scrolled out of sight), the keyboard comes to
    // the question field.
    FocusFallback.to: composer.questionField
    // Page Up, Page Down, Ctrl+Home and Ctrl+End scroll the conversation from
    // every control of the window, the question field's among them.
    PageKeys.area: conversations.count > 0 ? conversations.itemAt(0) : null
    implicitWidth: 560
    implicitHeight: 640

    Component.onCompleted: talk.shown()
    Component.onDestruction: talk.closed()

    Binding {
        target: view.setup
        property: "reduceMotion"
        value: Look.reduceMotion
    }

    // Escape ends talk mode, stops a dictation or stops speech, as the talk
    // wiring decides.
    Shortcut {
        sequence: "Escape"
        enabled: view.talk.escapeActive && !sheet.visible
        onActivated: view.talk.escapePressed()
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.25)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        AskToolbar {
            Layout.fillWidth: true
            ask: view.ask
            talk: view.talk
            setup: view.setup
            showModelsAtStart: view.showModelsAtStart
        }
        Divider {}

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "ask.checking"
                visible: view.ask.readiness === "checking"
                anchors.centerIn: parent
                spacing: 8

                BusyIndicator {
                    running: parent.visible
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                }
                Label {
                    text: "Looking for Ollama"
                    textFormat: Text.PlainText
                    font.pixelSize: 10
                    color: Look.secondaryInk
                    Layout.alignment: Qt.AlignHCenter
                }
            }
            // Made while shown, by a Repeater rather than a Loader: Qt 6.4
            // lets only a view make a bound component.
            Repeater {
                model: !view.ready && view.ask.readiness !== "checking" ? 1 : 0
                AskSetupPane {
                    anchors.fill: parent
                    ask: view.ask
                    setup: view.setup
                    showHelpAtStart: view.showHelpAtStart
                }
            }
            Repeater {
                id: conversations
                model: view.ready ? 1 : 0
                AskConversation {
                    anchors.fill: parent
                    ask: view.ask
                    talk: view.talk
                }
            }
        }

        Divider {
            visible: view.ready
        }
        AskComposer {
            id: composer
            visible: view.ready
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            ask: view.ask
            talk: view.talk
        }
    }

    ConfirmActionSheet {
        id: sheet
        ask: view.ask
        // Answered, the keyboard goes back to the question field, or waits
        // for it while the question runs on.
        FocusFallback.to: composer.questionField
    }
}
