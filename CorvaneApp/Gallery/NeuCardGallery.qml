pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The gallery's cards, one per look, wrapping across the page's width.
Flow {
    id: page

    required property var cards

    spacing: 24

    Repeater {
        model: page.cards

        NeuCard {
            id: galleryCard
            required property var modelData
            objectName: modelData.probe
            radius: modelData.radius
            pressed: modelData.pressed
            hovering: modelData.hovering
            accentTint: modelData.accentTint
            halfDepth: modelData.halfDepth

            ColumnLayout {
                spacing: 2
                Label {
                    text: galleryCard.modelData.title
                    textFormat: Text.PlainText
                    font.weight: Font.DemiBold
                    Layout.preferredWidth: 150
                    elide: Text.ElideRight
                }
                Label {
                    text: galleryCard.modelData.detail
                    textFormat: Text.PlainText
                    color: Look.secondaryInk
                    wrapMode: Text.Wrap
                    Layout.preferredWidth: 150
                }
            }
        }
    }
}
