pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Corvane

// A symbol before a text that wraps under itself: the symbol sits on the
// first line. Given no width it takes the text's own.
Item {
    id: root

    property string symbol
    property string text
    property color color: Look.primaryInk
    property real fontSize: 13
    property real symbolSize: fontSize
    property real spacing: 5
    property alias font: label.font

    implicitWidth: symbolSize + spacing + Math.ceil(measure.implicitWidth)
    implicitHeight: Math.max(label.implicitHeight, symbolSize)

    FontMetrics {
        id: metrics
        font: label.font
    }
    Label {
        id: measure
        visible: false
        text: root.text
        textFormat: Text.PlainText
        font: label.font
    }
    SymbolImage {
        width: root.symbolSize
        height: root.symbolSize
        y: Math.max(0, Math.round((metrics.height - height) / 2))
        name: root.symbol
        color: root.color
        Accessible.ignored: true
    }
    Label {
        id: label
        x: root.symbolSize + root.spacing
        width: Math.max(0, root.width - x)
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: root.fontSize
        color: root.color
    }
}
