pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Window
import Corvane

// The app's "Triage Inbox" window around its content; made when it opens and
// dropped when it closes (TriageInboxWindowHost).
Window {
    id: window

    required property TriageInboxWindowModel inbox

    objectName: "triage-inbox"
    title: "Triage Inbox"
    width: 840
    height: 680
    minimumWidth: content.minimumWidth
    minimumHeight: content.minimumHeight
    color: Look.surface

    TriageInboxView {
        id: content
        anchors.fill: parent
        inbox: window.inbox
    }
}
