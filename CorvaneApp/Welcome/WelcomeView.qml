pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The welcome window's content: the header, the three steps with their
// badges and controls (step 3 with a Connect row per assistant it can
// connect), and the footer with "Done", which Return presses too. Every
// state and rule is the welcome model's (WelcomeModel).
KitSurface {
    id: view

    required property WelcomeModel welcome

    objectName: "welcome"
    padding: 24
    implicitWidth: 520
    implicitHeight: column.implicitHeight + 48
    focus: true

    Keys.onReturnPressed: welcome.done()
    Keys.onEnterPressed: welcome.done()

    ColumnLayout {
        id: column
        width: view.availableWidth
        spacing: 0

        // ----- Header -----
        RowLayout {
            spacing: 16
            Layout.fillWidth: true
            Layout.bottomMargin: 24

            Rectangle {
                objectName: "header.icon"
                Layout.preferredWidth: 64
                Layout.preferredHeight: 64
                radius: 15
                gradient: Gradient {
                    GradientStop { position: 0; color: "#4a90f0" }
                    GradientStop { position: 1; color: "#1d5fd8" }
                }
                Accessible.ignored: true
                PanelSymbol {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    name: "envelope.badge.shield.half.filled"
                    color: "white"
                }
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    objectName: "header.title"
                    text: "Welcome to Corvane"
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                }
                Label {
                    objectName: "header.subtitle"
                    text: "Three steps. Nothing is ever sent without your click."
                    textFormat: Text.PlainText
                    color: Look.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }

        // ----- Steps -----
        ColumnLayout {
            spacing: 20
            Layout.fillWidth: true
            Layout.bottomMargin: 24

            // One delegate a step for the window's life, bound to the step's
            // look by its place: the looks change as the checks end, and
            // steps made anew each time left Qt 6.4's layouts holding a
            // deleted step, which the next resize of the window then read.
            Repeater {
                model: view.welcome.steps.length
                WelcomeStep {
                    required property int index
                    look: view.welcome.steps[index]
                    Layout.fillWidth: true
                    onAction: view.welcome.stepAction(look.number)
                    more: look.number === 3 ? connectRows : null
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.bottomMargin: 16
            implicitHeight: 1
            color: Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.1)
        }

        // ----- Footer -----
        RowLayout {
            spacing: 16
            Layout.fillWidth: true

            RowLayout {
                spacing: 6
                Layout.fillWidth: true
                PanelSymbol {
                    objectName: "footer.glyph"
                    name: view.welcome.footerSymbol
                    color: Look.secondaryInk
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    Accessible.ignored: true
                }
                Label {
                    objectName: "footer.text"
                    text: view.welcome.footerText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Look.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            PanelButton {
                objectName: "footer.done"
                text: "Done"
                size: "large"
                prominent: true
                minimumWidth: 64
                onClicked: view.welcome.done()
            }
        }
    }

    Component {
        id: connectRows
        ColumnLayout {
            spacing: 6
            RepeatedColumn {
                spacing: 6
                Repeater {
                    model: view.welcome.connectable
                    RowLayout {
                        id: connectRow
                        required property string modelData
                        spacing: 8
                        // Without a parent as the Repeater lets it go.
                        width: parent ? parent.width || implicitWidth : implicitWidth
                        Label {
                            objectName: "step3." + connectRow.modelData + ".title"
                            text: connectRow.modelData
                            textFormat: Text.PlainText
                            Layout.alignment: Qt.AlignBaseline
                        }
                        Item {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 8
                        }
                        PanelButton {
                            objectName: "step3." + connectRow.modelData + ".action"
                            size: "regular"
                            minimumWidth: 88
                            text: "Connect"
                            onClicked: view.welcome.connectAssistant(connectRow.modelData)
                        }
                    }
                }
            }
        }
    }
}
