pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The Mail section: the Triage Inbox button with the live scan note, the two
// waiting lists (or three placeholder bars before the first digest), the
// bulk-senders row and the attachment search. Its model (DigestViewModel)
// holds every text; this file lays them out and forwards clicks.
ColumnLayout {
    id: view

    // Set when attachment hits arrive; the next frame scrolls the panel so
    // that they show.
    property bool revealHits: false
    Connections {
        target: view.Window.window
        enabled: view.revealHits
        function onFrameSwapped() {
            view.revealHits = false
            view.reveal(hitBlock)
        }
    }
    // Scrolls the nearest scrolling area above item so that item shows,
    // its top first when it is taller than the area.
    function reveal(item) {
        for (let area = item.parent; area; area = area.parent) {
            if (area.contentY === undefined || area.contentHeight === undefined)
                continue
            const box = item.mapToItem(area.contentItem, 0, 0, item.width, item.height)
            let y = area.contentY
            if (box.y + box.height > y + area.height)
                y = box.y + box.height - area.height
            if (box.y < y)
                y = box.y
            area.contentY = Math.max(0, Math.min(y, area.contentHeight - area.height))
            return
        }
    }

    required property DigestViewModel digest

    spacing: 14

    // ----- Triage block -----
    ColumnLayout {
        spacing: 4
        PanelButton {
            id: triageInbox
            objectName: "digest.triageInbox"
            text: "Triage Inbox"
            size: "regular"
            onClicked: view.digest.openTriageInbox()
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            contentItem: RowLayout {
                spacing: 5
                TriageSymbol {
                    name: "line.3.horizontal.decrease.circle"
                    color: triageInbox.enabled ? Look.palette.buttonText : Look.secondaryInk
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
                Label {
                    text: triageInbox.text
                    textFormat: Text.PlainText
                    font: triageInbox.font
                    color: triageInbox.enabled ? Look.palette.buttonText : Look.secondaryInk
                }
            }
        }
        Row {
            objectName: "digest.scanNote"
            visible: view.digest.scanNoteShown
            spacing: 5
            Accessible.role: Accessible.StaticText
            Accessible.name: view.digest.scanNote
            Rectangle {
                width: 5; height: 5; radius: 2.5
                anchors.verticalCenter: parent.verticalCenter
                color: Look.tint(view.digest.scanDotOrange ? "orange" : "blue")
                SequentialAnimation on opacity {
                    running: Look.stateChangeMs > 0 && view.digest.scanNoteShown
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.35; to: 1; duration: 900; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 1; to: 0.35; duration: 900; easing.type: Easing.InOutQuad }
                }
            }
            Label {
                text: view.digest.scanNote
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Look.secondaryInk
            }
        }
    }

    // ----- Lists block -----
    ColumnLayout {
        objectName: "digest.placeholder"
        visible: view.digest.placeholder
        spacing: 8
        Layout.fillWidth: true
        Repeater {
            model: 3
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 14
                radius: 6
                color: Qt.rgba(Look.primaryInk.r, Look.primaryInk.g, Look.primaryInk.b, 0.08)
            }
        }
    }
    // The two lists are made once, and only their rows change. Made by a
    // Repeater over the pair, both were destroyed and made again at every
    // change of either; the panel's first showing after such a change, its
    // views built ahead while hidden, then laid this layout out over a list
    // already deleted.
    component WaitingList: ColumnLayout {
        id: list
        // ThreadListLook and the list's ThreadRows.
        required property var look
        required property var rows
        required property int index
        required property DigestViewModel digest
        visible: !list.digest.placeholder
        spacing: 6
        Layout.fillWidth: true

        Label {
            objectName: list.look.identifier
            text: list.look.title
            textFormat: Text.PlainText
            font.pixelSize: 13
            font.weight: Font.DemiBold
            Accessible.name: list.look.accessibleName
        }
        Label {
            visible: list.rows.count === 0
            text: list.look.empty
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Look.secondaryInk
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RepeatedColumn {
            spacing: 6
            Repeater {
                model: list.rows
                ItemDelegate {
                    id: row
                    required property int index
                    required property string subject
                    required property string counterpart
                    required property string waiting
                    required property string note
                    required property string noteColor
                    required property string accessibleName
                    objectName: "digest.row." + list.index + "." + index
                    // Without a parent as the Repeater lets it go.
                    width: parent ? parent.width || implicitWidth : implicitWidth
                    padding: hovered ? 6 : 0
                    hoverEnabled: true
                    // Tab reaches each row; Space opens its thread.
                    focusPolicy: Qt.TabFocus
                    Accessible.name: accessibleName
                    onClicked: list.digest.openThread(list.index, row.index)
                    // Made only while hovered: a list's rows are made at once.
                    // A Repeater of one row, as Qt 6.4 lets only a view make
                    // a bound component.
                    background: Item {
                        Repeater {
                            model: row.hovered ? 1 : 0
                            NeuCard {
                                anchors.fill: parent
                                padding: 0
                                radius: NeuCardItem.Small
                                hovering: true
                                halfDepth: true
                            }
                        }
                    }
                    contentItem: RowLayout {
                        ColumnLayout {
                            spacing: 1
                            Layout.fillWidth: true
                            Label {
                                text: row.subject
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 13
                                Layout.fillWidth: true
                            }
                            Label {
                                text: row.counterpart
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 11
                                color: Look.secondaryInk
                                Layout.fillWidth: true
                            }
                        }
                        ColumnLayout {
                            spacing: 1
                            Layout.alignment: Qt.AlignTop
                            Label {
                                text: row.waiting
                                textFormat: Text.PlainText
                                font.pixelSize: 11
                                color: Look.secondaryInk
                                Layout.alignment: Qt.AlignRight
                            }
                            Label {
                                visible: row.note !== ""
                                text: row.note
                                textFormat: Text.PlainText
                                font.pixelSize: 10
                                color: Look.tint(row.noteColor)
                                Layout.alignment: Qt.AlignRight
                            }
                        }
                    }
                    FocusRing {
                        visible: row.visualFocus
                        gap: 0
                        radius: 8
                    }
                }
            }
        }
    }
    WaitingList { digest: view.digest; look: view.digest.waitingOnYou; rows: view.digest.waitingOnYouRows; index: 0 }
    WaitingList { digest: view.digest; look: view.digest.waitingOnThem; rows: view.digest.waitingOnThemRows; index: 1 }
    ItemDelegate {
        id: bulk
        objectName: "digest.bulkSenders"
        visible: view.digest.bulkRow && !view.digest.placeholder
        Layout.fillWidth: true
        padding: 8
        // Tab reaches it, and the keyboard is on it when its sheet closes:
        // the sheet gives the keyboard back to what had it before it opened.
        focusPolicy: Qt.TabFocus
        Accessible.name: view.digest.bulkText
        onClicked: {
            bulk.forceActiveFocus()
            view.digest.showBulkSenders()
        }
        background: NeuCard {
            padding: 0
            radius: NeuCardItem.Small
        }
        contentItem: RowLayout {
            PanelSymbol { name: "tray.full"; color: Look.primaryInk; Layout.preferredWidth: 14; Layout.preferredHeight: 14 }
            Label {
                text: view.digest.bulkText
                textFormat: Text.PlainText
                font.pixelSize: 13
                Layout.fillWidth: true
            }
            TriageSymbol { name: "chevron.right"; color: Look.secondaryInk; Layout.preferredWidth: 10; Layout.preferredHeight: 10 }
        }
        FocusRing {
            visible: bulk.visualFocus
            gap: 0
            radius: 8
        }
    }

    // ----- Attachment search -----
    ColumnLayout {
        id: hitBlock
        spacing: 6
        Layout.fillWidth: true
        RowLayout {
            Layout.fillWidth: true
            PanelSymbol { name: "paperclip"; color: Look.secondaryInk; width: 14; height: 14 }
            PlainField {
                objectName: "attachments.field"
                placeholder: "Find attachment"
                text: view.digest.query
                onTextEdited: view.digest.query = text
                onAccepted: view.digest.search()
                Layout.fillWidth: true
            }
            BusyIndicator {
                objectName: "attachments.progress"
                visible: view.digest.searching
                running: visible
                padding: 0
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
        }
        // Hits that take the places of others come into view too: the
        // Repeater below keeps their items.
        Connections {
            target: view.digest.hits
            function onDataChanged() { view.revealHits = true }
        }
        RepeatedColumn {
            spacing: 6
            Repeater {
                id: hitRows
                model: view.digest.hits
                // Hits that arrive below what the panel shows come into view
                // once they are laid out.
                onItemAdded: view.revealHits = true
                ItemDelegate {
                    id: hit
                    required property int index
                    required property string name
                    required property string caption
                    objectName: "attachments.hit." + index
                    // Without a parent as the Repeater lets it go.
                    width: parent ? parent.width || implicitWidth : implicitWidth
                    padding: 0
                    // Tab reaches each hit; Space or Return opens its message.
                    focusPolicy: Qt.TabFocus
                    Accessible.name: hit.name + ", " + hit.caption
                    onClicked: view.digest.openHit(index)
                    Keys.onReturnPressed: view.digest.openHit(hit.index)
                    Keys.onEnterPressed: view.digest.openHit(hit.index)
                    background: Item {}
                    contentItem: ColumnLayout {
                        spacing: 1
                        Label {
                            text: hit.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            Layout.fillWidth: true
                        }
                        Label {
                            text: hit.caption
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 11
                            color: Look.secondaryInk
                            Layout.fillWidth: true
                        }
                    }
                    FocusRing {
                        visible: hit.visualFocus
                        radius: 4
                    }
                }
            }
        }
    }
}
