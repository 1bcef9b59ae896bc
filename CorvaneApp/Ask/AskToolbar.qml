pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The Ask window's top row: its title, the model picker and the download of a
// suggested model (once a model is ready), reading aloud and Talk mode (once
// a model is ready and a voice exists), and a new conversation. Every text,
// symbol and rule comes from the models.
RowLayout {
    id: bar

    required property AskModel ask
    required property AskTalkController talk
    required property AskSetupModel setup
    property bool showModelsAtStart: false

    spacing: 8

    // A small icon button: the symbol in the accent colour when active.
    component ToolbarIcon: AbstractButton {
        id: icon
        property string symbol
        property bool active: false
        // The symbol plays the variable-colour effect.
        property bool variableColor: false
        property string help
        property string label
        // A popover the button opened, which its tip would lie over.
        property bool popoverOpen: false
        implicitWidth: 28
        implicitHeight: 28
        hoverEnabled: true
        focusPolicy: Qt.TabFocus
        Accessible.role: Accessible.Button
        Accessible.name: label
        contentItem: Item {
            // The symbol swaps with the replace transition; turning on and
            // off springs (0.18 s, damping 0.85) into the new colour.
            SwapSymbol {
                anchors.centerIn: parent
                width: 16
                height: 16
                name: icon.symbol
                color: icon.active ? Look.palette.highlight : Look.secondaryInk
                variableColor: icon.variableColor
                Behavior on color {
                    enabled: !Look.reduceMotion
                    ColorAnimation {
                        duration: 180
                        easing.type: Easing.OutBack
                        easing.overshoot: 0.6
                    }
                }
            }
        }
        background: Item {}
        FocusRing {
            visible: icon.visualFocus
            gap: 0
            radius: 8
        }
        PlainToolTip {
            text: icon.help
            visible: icon.hovered && text.length > 0 && !icon.popoverOpen
        }
    }

    Item {
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        implicitHeight: Math.max(28, row.implicitHeight)

        RowLayout {
            id: row
            anchors.fill: parent
            spacing: 8

            SymbolImage {
                objectName: "ask.toolbar.icon"
                name: "sparkles"
                color: Look.secondaryInk
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                Accessible.ignored: true
            }
            Label {
                objectName: "ask.toolbar.title"
                text: "Ask Corvane"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Look.primaryInk
            }
            Item {
                Layout.fillWidth: true
            }
            KitPicker {
                id: picker
                objectName: "ask.toolbar.picker"
                visible: bar.talk.showsModelControls
                model: bar.ask.pickerRows
                textRole: "title"
                valueRole: "name"
                currentIndex: bar.ask.pickerIndex
                focusPolicy: Qt.TabFocus
                font.pixelSize: 13
                // At the window's narrowest the picker gives up room and cuts
                // the model's name, so that "New" stays inside the window.
                // Else it takes the whole pixels its name needs: the layout
                // gives whole pixels, and one part of a pixel short cuts it.
                Layout.fillWidth: true
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: Math.min(220, Math.ceil(implicitWidth))
                Layout.minimumWidth: Math.min(implicitWidth, 96)
                Accessible.name: "Model"
                onActivated: (index) => bar.ask.chooseModel(picker.valueAt(index))
                indicator: SymbolImage {
                    x: picker.width - width - 8
                    y: (picker.height - height) / 2
                    width: 9
                    height: 9
                    name: "chevron.down"
                    color: Look.secondaryInk
                }
                contentItem: Label {
                    leftPadding: 8
                    rightPadding: 24
                    text: picker.displayText
                    textFormat: Text.PlainText
                    font: picker.font
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                    color: Look.palette.buttonText
                }
                delegate: ItemDelegate {
                    id: pickerRow
                    required property int index
                    required property string title
                    width: picker.width
                    highlighted: picker.highlightedIndex === index
                    contentItem: Label {
                        text: pickerRow.title
                        textFormat: Text.PlainText
                        font: picker.font
                    }
                }
                PlainToolTip {
                    text: bar.setup.machineTexts.pickerHelp
                    visible: picker.hovered && !picker.popup.visible
                }
            }
            ToolbarIcon {
                id: download
                objectName: "ask.toolbar.download"
                visible: bar.talk.showsModelControls
                symbol: "arrow.down.circle"
                help: bar.setup.machineTexts.downloadHelp
                label: bar.setup.machineTexts.downloadHelp
                popoverOpen: models.visible
                onClicked: models.open()
                // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
                Component.onCompleted: if (bar.showModelsAtStart) Qt.callLater(models.open) // qmllint disable type

                Popup {
                    id: models
                    objectName: "ask.toolbar.models"
                    // Below the button, its trailing edge under the button's.
                    x: download.width - width
                    y: download.height + 6
                    width: 340
                    padding: 16
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                    // Takes the keyboard while open, so Escape closes it.
                    focus: true
                    background: Rectangle {
                        radius: 10
                        color: Look.surface
                        border.width: 1
                        border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.3)
                    }
                    contentItem: ColumnLayout {
                        spacing: 10

                        Label {
                            text: bar.setup.machineTexts.recommendedTitle
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: Look.primaryInk
                        }
                        Label {
                            text: bar.setup.macSummary
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            color: Look.secondaryInk
                        }
                        AskSuggestedModels {
                            setup: bar.setup
                            Layout.fillWidth: true
                        }
                    }
                }
            }
            ToolbarIcon {
                objectName: "ask.toolbar.voice"
                visible: bar.talk.showsVoiceControls
                symbol: bar.talk.readAloudButton.symbol
                active: bar.talk.readAloudOn
                variableColor: bar.talk.speaking
                help: bar.talk.readAloudButton.help
                label: bar.talk.readAloudButton.label
                onClicked: bar.talk.readAloudClicked()
            }
            ToolbarIcon {
                objectName: "ask.toolbar.talk"
                visible: bar.talk.showsVoiceControls
                symbol: bar.talk.talkButton.symbol
                active: bar.talk.talkOn
                help: bar.talk.talkButton.help
                label: bar.talk.talkButton.label
                onClicked: bar.talk.talkClicked()
            }
            AskButton {
                objectName: "ask.toolbar.new"
                text: "New"
                symbol: "square.and.pencil"
                size: "large"
                enabled: bar.ask.hasTurns
                help: bar.talk.newConversationHelp
                onClicked: bar.talk.newConversationClicked()
                // A disabled button still explains itself.
                HoverHandler {
                    id: newHover
                }
                PlainToolTip {
                    text: bar.talk.newConversationHelp
                    visible: !parent.enabled && newHover.hovered
                }
            }
        }
    }
}
