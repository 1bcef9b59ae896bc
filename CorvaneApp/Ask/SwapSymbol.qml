pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// A symbol that, when it becomes another, fades the old one out as the new
// one fades in (the symbol replace transition), over 0.18 s with an ease-out,
// or at once with reduce motion. With variableColor set the symbol plays
// the variable-colour effect (SymbolImage), unless motion is reduced.
Item {
    id: swap

    property string name
    property color color
    property bool variableColor: false
    property string previous: ""

    implicitWidth: 16
    implicitHeight: 16

    SymbolImage {
        id: leaving
        objectName: "symbol.leaving"
        anchors.fill: parent
        color: swap.color
        opacity: 0
        visible: opacity > 0
    }
    SymbolImage {
        id: current
        objectName: "symbol.current"
        anchors.fill: parent
        name: swap.name
        color: swap.color
        variableColor: swap.variableColor
        still: Look.reduceMotion
    }

    onNameChanged: {
        if (previous.length > 0 && previous !== name && !Look.reduceMotion) {
            leaving.name = previous
            leaving.opacity = 1
            current.opacity = 0
            fade.restart()
        } else {
            fade.stop()
            leaving.opacity = 0
            current.opacity = 1
        }
        previous = name
    }
    Component.onCompleted: previous = name

    ParallelAnimation {
        id: fade
        NumberAnimation {
            target: leaving
            property: "opacity"
            to: 0
            duration: 180
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: current
            property: "opacity"
            to: 1
            duration: 180
            easing.type: Easing.OutCubic
        }
    }
}
