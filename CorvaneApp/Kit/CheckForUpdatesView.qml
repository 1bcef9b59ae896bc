pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// The panel footer's Update button: disabled whenever the updater may not
// check now, and while its check runs; a click asks it to check. A disabled
// button hears no pointer, so its tooltip (why it is off, where the updater
// never checks) is shown from here.
Item {
    id: view

    required property CheckForUpdatesViewModel viewModel
    required property ActionButtonModel button

    objectName: "panel.footer.update"
    implicitWidth: updateButton.implicitWidth
    implicitHeight: updateButton.implicitHeight

    ActionButton {
        id: updateButton
        anchors.fill: parent
        enabled: view.viewModel.canCheckForUpdates && !view.button.busy
        controller: view.button
        helpText: view.viewModel.helpText
        accessibleLabel: view.viewModel.accessibilityLabel
    }

    HoverHandler {
        id: pointer
        enabled: !updateButton.enabled
    }

    PlainToolTip {
        text: view.viewModel.helpText
        visible: pointer.hovered && !updateButton.enabled
    }
}
