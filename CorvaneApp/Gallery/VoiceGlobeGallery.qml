pragma ComponentBehavior: Bound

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
            id: globeCell
            required property var modelData
            width: 2.1 * modelData.size
            height: 2.1 * modelData.size

            AskGlobe {
                objectName: globeCell.modelData.probe
                anchors.centerIn: parent
                size: globeCell.modelData.size
                activity: globeCell.modelData.activity
                level: globeCell.modelData.level
                fixedDate: globeCell.modelData.date
            }
        }
    }
}
