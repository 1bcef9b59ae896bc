pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// The panel footer's Update button: disabled whenever the updater may not
// check now; a click asks it to check.
Item {
    id: view

    required property CheckForUpdatesViewModel viewModel
    required property ActionButtonModel button

    objectName: "panel.footer.update"
    implicitWidth: updateButton.implicitWidth
    implicitHeight: updateButton.implicitHeight
    enabled: viewModel.canCheckForUpdates

    ActionButton {
        id: updateButton
        anchors.fill: parent
        controller: view.button
        helpText: view.viewModel.helpText
        accessibleLabel: view.viewModel.accessibilityLabel
    }
}
