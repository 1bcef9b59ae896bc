pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls

// A tooltip of the Triage Inbox window, its text shown as plain text.
ToolTip {
    id: tip

    delay: 600
    contentItem: Label {
        text: tip.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: tip.font
        color: tip.palette.toolTipText
    }
}
