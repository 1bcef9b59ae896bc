pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The orange banner that asks for a relaunch once the access to the mail
// came while the app was running.
Rectangle {
    id: banner
    readonly property StatusTones tones: StatusTones {}

    required property SetupChecklistModel setup

    objectName: "relaunchBanner"
    radius: 8
    color: Qt.rgba(tones.orange.r, tones.orange.g, tones.orange.b, 0.12)
    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth + 16

    RowLayout {
        id: row
        x: 8
        y: 8
        width: banner.width - 16
        PanelSymbol {
            name: "arrow.clockwise.circle.fill"
            color: banner.tones.orange
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Label {
            text: banner.setup.relaunchText
            textFormat: Text.PlainText
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        PanelButton {
            objectName: "relaunchBanner.button"
            text: "Relaunch Corvane"
            onClicked: banner.setup.relaunch()
        }
    }
}
