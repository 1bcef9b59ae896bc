pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The bulk-senders sheet, modal inside the panel: one ticked row per sender,
// each with its result line or its "Open in browser" button, then Close and
// "Stop these". Its model (UnsubscribeSheetModel) runs the senders.
Rectangle {
    id: sheet

    required property UnsubscribeSheetModel model

    color: Qt.rgba(0, 0, 0, 0.25)
    // Modal: nothing under the sheet takes a click, and the keyboard stays in
    // it: Tab goes round its own controls, Escape closes it as Close does.
    MouseArea { anchors.fill: parent; hoverEnabled: true }
    // Once it stands in the window.
    // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
    Component.onCompleted: Qt.callLater(forceActiveFocus) // qmllint disable type
    Keys.onEscapePressed: sheet.model.close()
    // Before any control of the window takes Tab for the window's own round.
    Shortcut {
        sequence: "Tab"
        onActivated: sheet.moveFocus(true)
    }
    // One sequence: X reads Shift+Tab both as "Shift+Tab" and as "Backtab",
    // and a key that matches two sequences is ambiguous and moves nothing.
    // Qt reads a Backtab with Shift held as Shift+Tab on every platform.
    Shortcut {
        sequence: "Shift+Tab"
        onActivated: sheet.moveFocus(false)
    }

    function inside(item) {
        for (let i = item; i; i = i.parent) {
            if (i === surface)
                return true
        }
        return false
    }
    function moveFocus(forward) {
        let item = Window.activeFocusItem || sheet
        for (let step = 0; step < 200; ++step) {
            item = item.nextItemInFocusChain(forward)
            if (!item)
                return
            if (inside(item) && item.visible && item.enabled) {
                item.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                return
            }
        }
    }

    KitSurface {
        id: surface
        objectName: "unsubscribe.sheet"
        anchors.centerIn: parent
        width: parent.width - 24
        padding: 20
        ColumnLayout {
            width: parent.width
            spacing: 14
            Label {
                text: "Bulk senders"
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            ScrollView {
                id: list
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(200, Math.min(360, rows.implicitHeight))
                clip: true
                // The bar shows whenever there are more rows than fit.
                ScrollBar.vertical.policy: rows.implicitHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ColumnLayout {
                    id: rows
                    // Clear of the scroll bar, which takes clicks on its side.
                    width: list.availableWidth - list.ScrollBar.vertical.width - 4
                    spacing: 8
                    RepeatedColumn {
                        id: sheetRows
                        spacing: 8
                        Repeater {
                            model: sheet.model.rows
                            RowLayout {
                                id: row
                                required property int index
                                required property string title
                                required property string caption
                                required property bool ticked
                                required property string result
                                required property bool browser
                                spacing: 10
                                width: sheetRows.width || implicitWidth
                                CheckBox {
                                    id: tick
                                    objectName: "unsubscribe.tick." + row.index
                                    // The box is the whole control: every point of it takes a click.
                                    padding: 0
                                    spacing: 0
                                    implicitWidth: 14
                                    implicitHeight: 14
                                    indicator: Rectangle {
                                        implicitWidth: 14
                                        implicitHeight: 14
                                        radius: 3
                                        color: tick.checked ? Look.palette.highlight : Look.palette.base
                                        border.width: tick.checked ? 0 : (tick.visualFocus ? 2 : 1)
                                        border.color: tick.visualFocus ? Look.palette.highlight
                                            : Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.5)
                                        // Ticked too, where no border shows.
                                        FocusRing {
                                            visible: tick.visualFocus && tick.checked
                                            gap: 1
                                            radius: 5
                                        }
                                        SymbolImage {
                                            visible: tick.checked
                                            anchors.centerIn: parent
                                            width: 10
                                            height: 10
                                            name: "checkmark"
                                            color: Look.palette.highlightedText
                                        }
                                    }
                                    checked: row.ticked
                                    Accessible.name: row.title
                                    // A box with no label of its own: the name beside it is the row's.
                                    contentItem: Item {}
                                    onToggled: {
                                        checked = Qt.binding(() => row.ticked)
                                        sheet.model.toggle(row.index)
                                    }
                                    Layout.alignment: Qt.AlignTop
                                    Layout.topMargin: 1
                                }
                                ColumnLayout {
                                    spacing: 2
                                    Layout.fillWidth: true
                                    // The sender's name and caption tick the box too.
                                    Label {
                                        text: row.title
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font.pixelSize: 13
                                        Layout.fillWidth: true
                                        TapHandler { onTapped: sheet.model.toggle(row.index) }
                                    }
                                    // Wrapped, never cut: the date at its end is what
                                    // a person weighs.
                                    Label {
                                        objectName: "unsubscribe.caption." + row.index
                                        text: row.caption
                                        textFormat: Text.PlainText
                                        wrapMode: Text.Wrap
                                        font.pixelSize: 11
                                        color: Look.secondaryInk
                                        Layout.fillWidth: true
                                        TapHandler { onTapped: sheet.model.toggle(row.index) }
                                    }
                                    PanelButton {
                                        objectName: "unsubscribe.browser." + row.index
                                        visible: row.browser
                                        text: "Open in browser"
                                        onClicked: sheet.model.openInBrowser(row.index)
                                    }
                                    Label {
                                        objectName: "unsubscribe.result." + row.index
                                        visible: row.result !== "" && !row.browser
                                        text: row.result
                                        textFormat: Text.PlainText
                                        font.pixelSize: 11
                                        color: Look.secondaryInk
                                    }
                                }
                            }
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                PanelButton {
                    objectName: "unsubscribe.close"
                    text: "Close"
                    size: "regular"
                    onClicked: sheet.model.close()
                }
                PanelButton {
                    objectName: "unsubscribe.stop"
                    text: "Stop these"
                    size: "regular"
                    prominent: true
                    enabled: sheet.model.canStop
                    onClicked: sheet.model.stop()
                }
            }
        }
    }
}
