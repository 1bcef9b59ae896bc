pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// A push button that runs its controller's action and shows in place that it
// works, has succeeded or has failed. The controller (ActionButtonModel)
// holds the state and every text and symbol; this file lays them out. The
// caller sets objectName (the probe) and may give its own help text, shown
// while no failure reason is, and its own accessibility label.
Button {
    id: control

    required property ActionButtonModel controller
    property string helpText: ""
    property string accessibleLabel: ""

    readonly property int size: controller.controlSize
    readonly property bool prominent: controller.style === ActionButtonModel.Prominent
    readonly property color ink: controller.tone === ActionButtonModel.Success ? Look.success
        : controller.tone === ActionButtonModel.Failure ? Look.failure
        : filled ? Look.palette.highlightedText
        : !enabled ? Look.secondaryInk : Look.palette.buttonText

    enabled: !controller.busy
    // Its tooltip comes on hover, where the platform's hint for hover effects
    // is off too (offscreen, some Linux desktops).
    hoverEnabled: true
    // In a layout, as wide as its label where there is room and cut where
    // there is not: fixed at its label's width, a long failure reason would
    // widen its row, and the window, past the screen.
    Layout.fillWidth: true
    Layout.maximumWidth: implicitWidth
    // A prominent button is filled with the accent colour, except while it
    // shows a success or a failure: its green or red label then stands on the
    // plain face, where it can be read.
    readonly property bool filled: prominent && controller.tone === ActionButtonModel.Normal
    palette.button: Look.palette.button

    // The accent face of a prominent button, over the style's own (which
    // lightens its colour into a gradient that white text does not read on).
    // Darker while pressed; faded while it works, as its label is.
    Rectangle {
        z: -0.5
        anchors.fill: parent
        visible: control.filled
        radius: 3
        color: control.down ? Qt.darker(Look.palette.accentFill, 1.15) : Look.palette.accentFill
        border.width: 1
        border.color: Qt.darker(Look.palette.accentFill, 1.25)
        opacity: control.enabled ? 1 : 0.6
    }
    font.pixelSize: size === ActionButtonModel.Small ? 11 : size === ActionButtonModel.Large ? 15 : 13
    topPadding: size === ActionButtonModel.Small ? 3 : size === ActionButtonModel.Large ? 8 : 5
    bottomPadding: topPadding
    leftPadding: size === ActionButtonModel.Small ? 8 : size === ActionButtonModel.Large ? 16 : 12
    rightPadding: leftPadding

    Accessible.name: accessibleLabel.length > 0 ? accessibleLabel : controller.accessibleName
    onClicked: controller.run()
    // The controller counts the views that show it: a view made anew while
    // its success holds, over the same controller, counts from the start, and
    // one that goes counts out once.
    property bool countedOnScreen: false
    function followScreen() {
        if (visible === countedOnScreen || !controller)
            return
        countedOnScreen = visible
        if (visible)
            controller.cameOnScreen()
        else
            controller.leftScreen()
    }
    onVisibleChanged: followScreen()
    Component.onCompleted: followScreen()
    Component.onDestruction: if (countedOnScreen && controller) controller.leftScreen()

    // The label: centred, and cut to the button's width when it is narrower.
    // Qt 6.4's qmllint warns of any id inside a control's deferred contentItem.
    contentItem: Item { // qmllint disable deferred-property-id
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        RowLayout {
            id: row
            spacing: 5
            width: Math.min(implicitWidth, parent.width)
            x: (parent.width - width) / 2
            anchors.verticalCenter: parent.verticalCenter

            BusyIndicator {
                objectName: "actionButton.spinner"
                visible: control.controller.spinner
                running: visible
                padding: 0
                Layout.preferredWidth: control.font.pixelSize + 3
                Layout.preferredHeight: control.font.pixelSize + 3
            }
            SymbolImage {
                objectName: "actionButton.symbol"
                visible: control.controller.symbol.length > 0
                name: control.controller.symbol
                color: control.ink
                Layout.preferredWidth: control.font.pixelSize + 2
                Layout.preferredHeight: control.font.pixelSize + 2
            }
            Label {
                id: reasonLabel
                objectName: "actionButton.text"
                visible: text.length > 0
                text: control.controller.text
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: control.font
                color: control.ink
                // Whole points: a width a fraction short of the text's would cut it.
                Layout.fillWidth: true
                Layout.preferredWidth: Math.ceil(implicitWidth)
                Layout.maximumWidth: Math.ceil(implicitWidth)

                Behavior on color {
                    enabled: Look.stateChangeMs > 0
                    ColorAnimation {
                        duration: Look.stateChangeMs
                        easing.type: Easing.Bezier
                        easing.bezierCurve: Look.easeOut
                    }
                }
            }
        }

        // Each new state fades in.
        NumberAnimation {
            id: fadeIn
            target: row
            property: "opacity"
            from: 0.3
            to: 1
            duration: Look.stateChangeMs
            easing.type: Easing.Bezier
            easing.bezierCurve: Look.easeOut
        }
        Connections {
            target: control.controller
            function onLabelChanged() {
                if (Look.stateChangeMs > 0)
                    fadeIn.restart()
            }
        }
    }

    FocusRing {
        visible: control.visualFocus
        radius: 6
    }

    // The failure reason shows in full as the tooltip when the label has to
    // cut it; a reason the label shows whole is not said again.
    PlainToolTip {
        id: tip
        text: control.controller.toolTip.length > 0 && reasonLabel.truncated ? control.controller.toolTip
            : control.controller.toolTip.length > 0 ? "" : control.helpText
        visible: control.hovered && tip.text.length > 0
    }
}
