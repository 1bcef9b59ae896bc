import QtQuick
import Corvane

// A row of one readiness check: its state's glyph and colour, the subtitle
// and, when blocked, the reason; while the check is not satisfied, the
// caller's control and footer, on a card.
Item {
    id: check
    readonly property StatusTones tones: StatusTones {}

    // SetupChecklistModel's row.
    required property var row
    property Component action
    property Component footer

    implicitWidth: layout.implicitWidth
    implicitHeight: layout.implicitHeight

    NeuCard {
        anchors.fill: parent
        visible: check.row.card
        radius: NeuCardItem.Small
        padding: 0
    }
    SetupRowLayout {
        id: layout
        width: check.width
        icon: check.row.glyph
        tint: check.tones.color(check.row.tone)
        title: check.row.title
        probe: check.row.title
        detailLines: check.row.detailLines
        action: check.row.showsActions ? check.action : null
        showsFooter: check.row.showsFooter
        footer: check.footer
    }
}
