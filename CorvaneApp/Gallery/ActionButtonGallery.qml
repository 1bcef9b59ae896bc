pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// The gallery's action buttons, one under the other, each as wide as it needs
// up to the page's width.
Column {
    id: page

    required property var buttons

    spacing: 12

    Repeater {
        model: page.buttons

        ActionButton {
            required property var modelData
            controller: modelData
            objectName: modelData.objectName
            width: page.width > 0 ? Math.min(implicitWidth, page.width) : implicitWidth
        }
    }
}
