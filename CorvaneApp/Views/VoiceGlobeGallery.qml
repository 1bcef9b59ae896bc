import QtQuick
import Corvane

// The gallery's voice globes side by side, each in the square its drawing
// fills (2.1 × its size), so that the glow shows whole.
Row {
    id: page

    required property var globes

    spacing: 0

    Repeater {
        model: page.globes

        Item {
            required property var modelData
            width: 2.1 * modelData.size
            height: 2.1 * modelData.size

            AskGlobe {
                objectName: modelData.probe
                anchors.centerIn: parent
                size: modelData.size
                activity: modelData.activity
                level: modelData.level
                fixedDate: modelData.date
            }
        }
    }
}
