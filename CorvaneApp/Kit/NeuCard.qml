pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// A soft-relief card around its content: NeuCardItem paints the fill, the rim
// and both shadows from the card look, in the person's colour scheme and
// settings. The content sits `padding` inside the card; text inside that is
// secondary takes Look.secondaryInk.
Item {
    id: card

    default property alias content: holder.data
    property int radius: NeuCardItem.Medium
    property bool pressed: false
    property bool hovering: false
    property bool accentTint: false
    property bool halfDepth: false
    property real padding: 12

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    NeuCardItem {
        // The shadows fall outside the card.
        x: -margin
        y: -margin
        width: card.width + 2 * margin
        height: card.height + 2 * margin
        radius: card.radius
        pressed: card.pressed
        hovering: card.hovering
        accentTint: card.accentTint
        halfDepth: card.halfDepth
        dark: Look.dark
        reduceTransparency: Look.reduceTransparency
        reduceMotion: Look.reduceMotion
        accent: card.palette.highlight
    }

    Item {
        id: holder
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: card.height - 2 * card.padding
    }
}
