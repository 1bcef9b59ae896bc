pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// The end-to-end test's row: what the last test said, and "Test it", which
// is disabled while a test runs.
SetupRowLayout {
    id: testRow
    readonly property StatusTones tones: StatusTones {}

    required property SetupChecklistModel setup

    icon: setup.testRow.glyph
    tint: tones.color(setup.testRow.tone)
    title: "End-to-end test"
    probe: "test"
    detailLines: [setup.testRow.detail]
    action: Component {
        PanelButton {
            objectName: "test.button"
            text: "Test it"
            enabled: testRow.setup.testRow.buttonEnabled
            onClicked: testRow.setup.runTest()
        }
    }
}
