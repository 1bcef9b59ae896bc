import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One step of the welcome window: its badge (a check once done, the number in
// orange when it is the next step, else in grey), its title and detail, and
// while not done its control and its extra rows. The badge and the control
// are centred on the title line.
ColumnLayout {
    id: step
    readonly property StatusTones tones: StatusTones {}

    // WelcomeModel's step.
    required property var look
    property Component more
    signal action()

    spacing: 8

    Item {
        id: line
        Layout.fillWidth: true
        readonly property real middle: Math.max(12, control.visible ? control.height / 2 : 0, title.height / 2)
        implicitHeight: Math.max(middle - title.height / 2 + texts.implicitHeight, middle + 12,
                                 control.visible ? middle + control.height / 2 : 0)

        Item {
            id: badge
            objectName: "step" + step.look.number + ".badge"
            x: 0
            y: line.middle - 12
            width: 24
            height: 24
            Accessible.ignored: true

            // Done: white on green.
            Rectangle {
                visible: step.look.badge === "done"
                anchors.centerIn: parent
                width: 18
                height: 18
                radius: 9
                color: "white"
            }
            PanelSymbol {
                visible: step.look.badge === "done"
                anchors.fill: parent
                name: "checkmark.circle.fill"
                color: step.tones.green
            }
            Rectangle {
                visible: step.look.badge !== "done"
                anchors.fill: parent
                radius: 12
                readonly property color ink: step.look.badge === "next" ? step.tones.orange : Look.secondaryInk
                color: Qt.rgba(ink.r, ink.g, ink.b, step.look.badge === "next" ? 0.18 : 0.14)
                Label {
                    anchors.centerIn: parent
                    text: String(step.look.number)
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    
                    color: parent.ink
                }
            }
        }
        ColumnLayout {
            id: texts
            x: 36
            y: line.middle - title.height / 2
            width: line.width - 36 - (control.visible ? control.width + 16 : 0)
            spacing: 2
            Accessible.role: Accessible.StaticText
            Accessible.name: step.look.accessibleName

            Label {
                id: title
                objectName: "step" + step.look.number + ".title"
                text: step.look.title
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                objectName: "step" + step.look.number + ".detail"
                text: step.look.detail
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Look.secondaryInk
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        PanelButton {
            id: control
            objectName: "step" + step.look.number + ".action"
            visible: !step.look.done
            x: line.width - width
            y: line.middle - height / 2
            size: "regular"
            minimumWidth: 88
            text: step.look.control
            enabled: step.look.controlEnabled
            onClicked: step.action()
        }
    }
    Loader {
        active: !step.look.done && step.more !== null
        visible: active
        sourceComponent: step.more
        Layout.fillWidth: true
        Layout.leftMargin: 36
        Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
    }
}
