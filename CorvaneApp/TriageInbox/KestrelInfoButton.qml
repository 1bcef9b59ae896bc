pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvane

// A small button that explains Kestrel in a popover: the core's paragraphs
// under the title "About Kestrel". The whole 22-point square takes clicks; the
// popover opens to the button's trailing side and closes the usual ways. Each
// button has its own popover.
AbstractButton {
    id: button

    // For the gallery: open the popover once the button is shown.
    property bool openAtStart: false

    objectName: "kestrel.info"
    implicitWidth: 22
    implicitHeight: 22
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: "About Kestrel"
    contentItem: Item {
        TriageSymbol {
            anchors.centerIn: parent
            width: 13
            height: 13
            name: "info.circle"
            color: Look.secondaryInk
        }
    }
    background: Item {}
    FocusRing {
        visible: button.visualFocus
        gap: -2
        radius: width / 2
    }
    onClicked: popover.open()
    // Qt 6.4's qmllint takes the function given to Qt.callLater for a property.
    Component.onCompleted: if (openAtStart) Qt.callLater(popover.open) // qmllint disable type

    PlainToolTip {
        text: "About Kestrel"
        visible: button.hovered && !popover.visible
    }

    Popup {
        id: popover
        objectName: "kestrel.info.popover"
        // Escape or a click beside it closes it: the keyboard comes back to
        // the button, not to the start of the window.
        FocusFallback.to: button
        y: (button.height - height) / 2
        width: 300
        // On the button's trailing side, or its leading side when the window
        // has no room there.
        onAboutToShow: {
            const right = button.mapToItem(null, button.width, 0).x
            x = right + 6 + width <= button.Window.width - margins ? button.width + 6 : -width - 6
        }
        margins: 8
        padding: 14
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // Takes the keyboard while open, so Escape closes it.
        focus: true
        background: Rectangle {
            radius: 10
            color: Look.surface
            border.width: 1
            border.color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.3)
        }
        contentItem: Column {
            spacing: 10

            Label {
                width: parent.width
                text: "About Kestrel"
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Look.primaryInk
            }
            Repeater {
                model: KestrelIntro.paragraphs

                Label {
                    required property string modelData
                    // Without a parent as the Repeater lets it go.
                    width: parent ? parent.width : 0
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: Look.secondaryInk
                }
            }
        }
    }
}
