pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

// A tooltip, its text shown as plain text, after the usual delay.
ToolTip {
    id: tip

    // A list lets go of a row that leaves it, or that its model drops, at
    // once, while the row's tooltip may still be waiting out its delay: the
    // tooltip would then open with no window to open in. It closes instead,
    // which ends the wait.
    readonly property bool placed: tip.parent !== null && tip.parent.Window.window !== null

    delay: 600
    onPlacedChanged: if (!placed) close()
    contentItem: Label {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: tip.font
        color: tip.palette.toolTipText
    }
}
