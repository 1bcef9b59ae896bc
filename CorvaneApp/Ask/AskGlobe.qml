pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// The voice globe laid out as a size × size square; its glow reaches beyond.
// A tap or click runs tapped, and so do Space and Return once Tab has brought
// the keyboard to it (a click leaves the keyboard where it was).
Item {
    id: holder

    property real size: 28
    property int activity: VoiceGlobe.Idle
    property real level: 0
    property date fixedDate
    signal tapped()

    implicitWidth: size
    implicitHeight: size
    activeFocusOnTab: true
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            holder.tapped()
            event.accepted = true
        }
    }

    FocusRing {
        visible: holder.activeFocus
        radius: width / 2
    }

    VoiceGlobe {
        id: globe
        anchors.centerIn: parent
        width: implicitWidth
        height: implicitHeight
        size: holder.size
        activity: holder.activity
        level: holder.level
        fixedDate: holder.fixedDate
        dark: Look.dark
        reduceMotion: Look.reduceMotion
        Accessible.role: Accessible.Button
        Accessible.name: accessibleLabel
        Accessible.description: accessibleHint
        onTapped: holder.tapped()
    }
}
