import QtQuick
import Corvane

// This file's components are made by a Loader, a list's header or another
// view, which Qt 6.4 refuses for bound components (pragma ComponentBehavior:
// Bound); unbound, qmllint cannot follow this file's ids into them.
// qmllint disable unqualified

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
