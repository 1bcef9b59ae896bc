pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The sheet in which the person approves or declines the assistant's mail
// action: what will happen, every message it touches, Cancel and the action
// itself. It is open exactly while the model waits for the answer; Escape,
// Cancel or any other way of closing it declines, and Return confirms
// nothing: the person must click.
Popup {
    id: sheet

    required property AskModel ask
    readonly property var shown: ask.confirmation

    objectName: "confirm.sheet"
    parent: Overlay.overlay
    modal: true
    // 520 wide, or the window's width less a margin each side where that is
    // narrower (its minimum is 480).
    width: parent ? Math.min(520, parent.width - 24) : 520
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(0, (parent.height - height) / 3) : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape
    // The sheet takes the keyboard while it is open, so Escape reaches it.
    focus: true
    // Open exactly while the model waits for the answer; closing it does not
    // undo this, so the next confirmation opens it again.
    Binding on visible {
        value: sheet.ask.hasConfirmation
    }
    // Closed by any other way than the model: a refusal (nothing once answered).
    onClosed: if (ask.hasConfirmation) ask.decline()

    background: Rectangle {
        radius: 12
        color: Look.surface
        border.width: 1
        border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.3)
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.25)
    }

    component TargetRow: ColumnLayout {
        id: target
        required property var modelData
        required property int index
        readonly property bool last: index === sheet.shown.rows.length - 1
        spacing: 0
        width: sheet.width

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: target.modelData.from + ", " + target.modelData.subject + ", " + target.modelData.date

            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    text: target.modelData.from
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: Look.primaryInk
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    text: target.modelData.subject
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    color: Look.secondaryInk
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Label {
                text: target.modelData.date
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Look.secondaryInk
                Layout.leftMargin: 8
                Layout.alignment: Qt.AlignTop
            }
        }
        Divider {
            visible: !target.last
            Layout.leftMargin: 20
        }
    }

    // Qt 6.4's qmllint warns of any id inside a control's deferred contentItem.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 0

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.margins: 20

            Label {
                objectName: "confirm.title"
                text: sheet.shown.title || ""
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Look.primaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: sheet.shown.detail || ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Look.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Divider {}

        // Up to 6 messages stand in the sheet; more scroll in 340 points.
        Item {
            objectName: "confirm.list"
            Layout.fillWidth: true
            implicitHeight: sheet.shown.scrolls ? 340 : rows.implicitHeight + 8

            Column {
                id: rows
                visible: !sheet.shown.scrolls
                y: 4
                width: parent.width
                Repeater {
                    model: sheet.shown.scrolls ? [] : sheet.shown.rows
                    delegate: TargetRow {}
                }
            }
            ListView {
                visible: sheet.shown.scrolls === true
                anchors.fill: parent
                topMargin: 4
                bottomMargin: 4
                clip: true
                model: sheet.shown.scrolls ? sheet.shown.rows : []
                delegate: TargetRow {}
                ScrollBar.vertical: ScrollBar {
                    policy: ScrollBar.AlwaysOn
                }
            }
        }
        Divider {}

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.margins: 16

            Label {
                text: sheet.shown.count || ""
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: Look.secondaryInk
            }
            Item {
                Layout.fillWidth: true
            }
            AskButton {
                objectName: "confirm.cancel"
                text: "Cancel"
                size: "large"
                onClicked: sheet.ask.decline()
            }
            AskButton {
                objectName: "confirm.primary"
                text: sheet.shown.primary || ""
                style: "prominent"
                size: "large"
                onClicked: sheet.ask.confirm()
            }
        }
    }
}
