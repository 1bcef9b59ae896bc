pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One message of the Triage Inbox window's section list: subject and sender,
// the action pill, the received date and, at the right end, the mark of who
// decided, whose tooltip gives the verdict and whose click opens the decision
// receipt. A click anywhere else on the line opens the message in Mail. The
// first time a scan decides the message, a banner with the verdict flashes
// over the row (TriageRowFlash holds the rule).
//
// The keyboard reaches the row as a row of the window's list (which moves it
// from row to row): Right takes it on to the mark and Left back, Space or
// Return opens the message, or on the mark the receipt.
Item {
    id: row

    required property TriageInboxWindowModel inbox
    // Whether a key opens what the keyboard is on (the list's rule).
    required property var opens
    // The row's place in the list and its roles (TriageInboxListModel).
    required property int index
    // Qt 6.4's qmllint knows no 64-bit integer, which the message's id is.
    required property var messageID
    required property string subject
    required property bool semibold
    required property string sender
    required property string pill
    required property string dateText
    required property string mark
    required property string markHelp
    required property string markAccessibleLabel
    required property string rowAccessibleLabel
    required property bool hasVerdict
    required property string banner
    required property string symbol
    required property bool orange
    required property bool grouped
    readonly property color tint: orange ? Look.orange : Look.secondaryInk
    // Rows inside an open sender group stand one step further in.
    readonly property real inset: 35.5 + (grouped ? 35.5 : 0)

    objectName: "inbox.row." + messageID
    implicitHeight: line.implicitHeight + 12
    activeFocusOnTab: ListView.isCurrentItem || activeFocus
    Accessible.role: Accessible.Button
    Accessible.name: rowAccessibleLabel
    Accessible.onPressAction: row.inbox.open(row.index)
    Keys.onPressed: (event) => {
        if (row.opens(event)) {
            event.accepted = true
            row.inbox.open(row.index)
        } else if (event.key === Qt.Key_Right && event.modifiers === Qt.NoModifier) {
            event.accepted = true
            row.keyboardToMark()
        }
    }
    FocusRing {
        visible: row.activeFocus
        gap: -2
        radius: 6
    }
    function keyboardToMark() { markBox.forceActiveFocus() }

    TriageRowFlash {
        id: flash
        scan: row.inbox.scanModel
        // Qt 6.4's qmllint knows no 64-bit integer, which this property is.
        messageID: row.messageID // qmllint disable type
        hasVerdict: row.hasVerdict
        reduceMotion: Look.reduceMotion
    }
    Component.onCompleted: {
        flash.appeared()
        // Qt 6.4's qmllint knows no 64-bit integer, which these values are,
        // and takes the function given to Qt.callLater for a property.
        if (row.inbox.previewReceiptFor === row.messageID) // qmllint disable type
            Qt.callLater(receiptPopover.open) // qmllint disable type
    }
    Component.onDestruction: flash.disappeared()

    // The line: a click opens the message.
    MouseArea {
        anchors.fill: parent
        anchors.rightMargin: markBox.width + 4
        cursorShape: Qt.PointingHandCursor
        onClicked: row.inbox.open(row.index)
    }

    RowLayout {
        id: line
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: row.inset
        anchors.rightMargin: 4
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: row.objectName + ".subject"
                    Layout.fillWidth: true
                    text: row.subject
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: row.semibold ? Font.DemiBold : Font.Normal
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    text: row.sender
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Look.secondaryInk
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            Label {
                visible: text.length > 0
                text: row.pill
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Look.orange
            }
            Label {
                objectName: row.objectName + ".date"
                Layout.preferredWidth: 52
                horizontalAlignment: Text.AlignRight
                text: row.dateText
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.family: Look.digitsFamily
                color: Look.secondaryInk
            }
        }

        // Who decided; its click opens the receipt.
        Item {
            id: markBox
            objectName: row.objectName + ".mark"
            // Wide enough for the longest mark ("This computer") in every row.
            Layout.preferredWidth: Math.max(72, Math.ceil(widestMark.advanceWidth))
            Layout.fillHeight: true
            Accessible.role: Accessible.Button
            Accessible.name: row.markAccessibleLabel
            Accessible.onPressAction: receiptPopover.open()
            Keys.onPressed: (event) => {
                if (row.opens(event)) {
                    event.accepted = true
                    receiptPopover.open()
                } else if (event.key === Qt.Key_Left && event.modifiers === Qt.NoModifier) {
                    event.accepted = true
                    row.forceActiveFocus()
                }
            }

            TextMetrics {
                id: widestMark
                font: mark.font
                text: row.inbox.localMark
            }
            Label {
                id: mark
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: row.mark
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Look.secondaryInk
                FocusRing {
                    visible: markBox.activeFocus
                    radius: 3
                }
            }
            // A dotted underline.
            Row {
                anchors.right: mark.right
                anchors.top: mark.baseline
                anchors.topMargin: 2
                spacing: 2
                Repeater {
                    model: Math.floor(mark.contentWidth / 3)
                    Rectangle {
                        width: 1
                        height: 1
                        color: Look.secondaryInk
                    }
                }
            }
            MouseArea {
                id: markArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: receiptPopover.open()
            }
            // The receipt, closed by Escape or a click beside it, gives the
            // keyboard back to the mark (FocusFallback on the popover), and
            // the mark's row becomes the list's current one. A click that
            // gave the keyboard to another control leaves it there.
            function followKeyboard() {
                if (!markBox.activeFocus)
                    return
                // The list gives the keyboard to its new current row: it
                // goes on to the mark.
                row.ListView.view.currentIndex = row.index
                markBox.forceActiveFocus(LastInput.focusReason())
            }
            Connections {
                target: receiptPopover
                function onClosed() {
                    // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
                    Qt.callLater(markBox.followKeyboard) // qmllint disable type
                }
            }
            PlainToolTip {
                text: row.markHelp
                visible: markArea.containsMouse && !receiptPopover.visible
            }
            Popup {
                id: receiptPopover
                objectName: "inbox.receipt"
                FocusFallback.to: markBox
                y: (markBox.height - height) / 2
                width: 340
                margins: 8
                padding: 0
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                // Takes the keyboard while open, so Escape closes it.
                focus: true
                background: Item {}
                // On the mark's trailing side, or its leading side when the
                // window has no room there.
                onAboutToShow: {
                    const right = markBox.mapToItem(null, markBox.width, 0).x
                    x = right + 6 + width <= markBox.Window.width - margins ? markBox.width + 6 : -width - 6
                }
                contentItem: TriageReceiptView {
                    // Read again whenever the row's message changes.
                    receipt: {
                        row.markHelp
                        row.subject
                        return row.inbox.receipt(row.index)
                    }
                }
            }
        }
    }

    // The first-decision banner, a tint laid over the row, which shows
    // through it; clicks go through it.
    Rectangle {
        objectName: row.objectName + ".banner"
        anchors.fill: parent
        visible: row.hasVerdict && opacity > 0
        opacity: flash.overlayOpacity
        radius: 6
        color: Qt.rgba(row.tint.r, row.tint.g, row.tint.b, 0.18)
        Accessible.ignored: true
        Behavior on opacity {
            enabled: flash.fading
            NumberAnimation { duration: 350; easing.type: Easing.OutQuad }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 35.5
            anchors.topMargin: 6
            anchors.bottomMargin: 6
            spacing: 7

            TriageSymbol {
                implicitWidth: 16
                implicitHeight: 16
                name: row.symbol
                color: row.tint
            }
            Label {
                text: row.banner
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Look.primaryInk
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
