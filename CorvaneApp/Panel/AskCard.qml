pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The panel's one large button into the Ask window: fixed content, the whole
// card takes the click, and Ctrl+K does the same while the panel has the
// focus. Only the pointer over it changes anything: the background's opacity.
AbstractButton {
    id: card

    signal activatedAsk()
    // The line under the title, which names this machine.
    property string detail

    readonly property color accent: Look.palette.highlight

    objectName: "askCard"
    hoverEnabled: true
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 24
    onClicked: activatedAsk()
    Accessible.role: Accessible.Button
    Accessible.name: "Ask your mail"
    Accessible.description: "Opens the Ask window, Control K."

    Shortcut {
        sequence: "Ctrl+K"
        context: Qt.WindowShortcut
        onActivated: card.activatedAsk()
    }

    background: Rectangle {
        radius: 12
        color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, card.hovered ? 0.16 : 0.11)
        border.width: 1
        border.color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.35)
        Behavior on color {
            enabled: !Look.reduceMotion
            ColorAnimation { duration: 140; easing.type: Easing.OutQuad }
        }
    }

    FocusRing {
        visible: card.visualFocus
        radius: 14
    }

    // Qt 6.4's qmllint warns of any id inside a control's deferred contentItem.
    contentItem: Item { // qmllint disable deferred-property-id
        RowLayout {
            id: row
            x: 12
            y: 12
            width: card.width - 24
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                Layout.alignment: Qt.AlignVCenter
                radius: 17
                color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.18)
                PanelSymbol {
                    anchors.centerIn: parent
                    width: 15
                    height: 15
                    name: "sparkle"
                    color: card.accent
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                Label {
                    text: "Ask your mail"
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Label {
                    text: card.detail
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    color: Look.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Item {
                Layout.minimumWidth: 8
            }
            Rectangle {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: openLabel.implicitWidth + 28
                implicitHeight: openLabel.implicitHeight + 14
                radius: 8
                color: card.accent
                Label {
                    id: openLabel
                    anchors.centerIn: parent
                    text: "Open"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: "white"
                }
            }
        }
    }
}
