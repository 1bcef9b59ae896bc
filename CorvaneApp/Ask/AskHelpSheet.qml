pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The help behind the setup pane's info button: how the two steps work, what
// can be asked, and the assistants that can be used instead. Its bold
// lead-ins are drawn by MarkdownFormatter; the text itself stays plain.
ColumnLayout {
    id: sheet

    required property AskSetupModel setup

    objectName: "ask.help"
    spacing: 12

    Label {
        text: sheet.setup.helpTitle
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Look.primaryInk
        Layout.topMargin: 18
        Layout.leftMargin: 18
        Layout.rightMargin: 18
    }
    RepeatedColumn {
        spacing: 12
        Layout.leftMargin: 18
        Layout.rightMargin: 18
        Repeater {
            model: sheet.setup.helpParagraphs

            AskMarkdownText {
                required property string modelData
                markdown: modelData
                // Without a parent as the Repeater lets it go.
                width: parent ? parent.width || implicitWidth : implicitWidth
            }
        }
    }
    Item {
        implicitHeight: 18 - sheet.spacing
    }
}
