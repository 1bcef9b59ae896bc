pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvane

// The gallery's saved indicators, each beside the name of a setting.
Column {
    id: page

    required property var rows

    spacing: 10

    Repeater {
        model: page.rows

        Row {
            id: indicatorRow
            required property var modelData
            objectName: modelData.probe
            spacing: 8

            Label {
                text: indicatorRow.modelData.setting
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
            }
            InlineSavedIndicator {
                controller: indicatorRow.modelData.indicator
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
