pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvane

// A backdrop for the kit's controls: the surface colour, the controls' palette
// and the base font of the person's colour scheme, all from Look. Controls
// and labels inside inherit them.
Pane {
    palette.window: Look.palette.window
    palette.windowText: Look.palette.windowText
    palette.base: Look.palette.base
    palette.text: Look.palette.text
    palette.button: Look.palette.button
    palette.buttonText: Look.palette.buttonText
    palette.highlight: Look.palette.highlight
    palette.highlightedText: Look.palette.highlightedText
    palette.toolTipBase: Look.palette.toolTipBase
    palette.toolTipText: Look.palette.toolTipText
    palette.placeholderText: Look.palette.placeholderText
    font.pixelSize: 13
    background: Rectangle {
        color: Look.surface
    }
}
