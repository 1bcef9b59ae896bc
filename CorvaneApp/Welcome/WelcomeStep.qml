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

            // Done: white on green. A check that comes while the window
            // shows grows from the badge's centre as it fades in, on the
            // spring the steps change with; at once with reduce motion.
            Item {
                id: check
                objectName: "step" + step.look.number + ".check"
                readonly property bool done: step.look.badge === "done"
                // A step that is done as the view is made shows its check
                // as it is: only a later change is brought in.
                property bool made: false
                Component.onCompleted: made = true
                anchors.fill: parent
                visible: done
                onDoneChanged: {
                    enter.stop()
                    if (done && made && !Look.reduceMotion) {
                        scale = 0.00001
                        opacity = 0
                        enter.start()
                    } else {
                        scale = 1
                        opacity = 1
                    }
                }
                ParallelAnimation {
                    id: enter
                    KitSpring {
                        target: check
                        property: "scale"
                        to: 1
                        response: 0.25
                        dampingFraction: 0.85
                        epsilon: 0.001
                    }
                    KitSpring {
                        target: check
                        property: "opacity"
                        to: 1
                        response: 0.25
                        dampingFraction: 0.85
                        epsilon: 0.001
                    }
                }

                Rectangle {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    radius: 9
                    color: "white"
                }
                PanelSymbol {
                    anchors.fill: parent
                    name: "checkmark.circle.fill"
                    color: step.tones.green
                }
            }
            Rectangle {
                objectName: "step" + step.look.number + ".disc"
                visible: step.look.badge !== "done"
                anchors.fill: parent
                radius: 12
                readonly property color ink: step.look.badge === "next" ? step.tones.orange : Look.secondaryInk
                color: Qt.rgba(ink.r, ink.g, ink.b, step.look.badge === "next" ? 0.18 : 0.14)
                // The next step's badge turns orange, and the one before
                // grey, on the steps' spring.
                Behavior on color {
                    enabled: !Look.reduceMotion
                    ColorAnimation { duration: 250; easing.type: Easing.OutCubic }
                }
                Label {
                    anchors.centerIn: parent
                    text: String(step.look.number)
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    font.family: Look.digitsFamily
                    color: parent.ink
                    Behavior on color {
                        enabled: !Look.reduceMotion
                        ColorAnimation { duration: 250; easing.type: Easing.OutCubic }
                    }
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
            // Why the step's control opened nothing, under its detail, in
            // the orange of what needs the person.
            Label {
                objectName: "step" + step.look.number + ".problem"
                visible: !step.look.done && step.look.problem !== ""
                text: step.look.problem
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: step.tones.orange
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
    // Held by a MadeHolder rather than a Loader, so that the caller's
    // component may be bound to its file.
    MadeHolder {
        id: moreHolder
        shown: !step.look.done && step.more !== null
        fitsWidth: true
        visible: shown
        component: step.more
        Layout.fillWidth: true
        Layout.leftMargin: 36
        Layout.preferredHeight: implicitHeight
    }
}
