pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The live card of a triage scan: a header (status light, how far the scan
// has come, who decides, elapsed seconds), the latest decision as the pacer
// lets it change, and the tally of where the answers came from. Every text
// and rule is the card model's; with reduce motion nothing here moves.
NeuCard {
    id: card

    required property KestrelActivityModel activity
    readonly property bool still: Look.reduceMotion

    radius: NeuCardItem.Medium
    padding: 12
    Accessible.role: Accessible.Grouping
    Accessible.name: "Sorting progress"

    // One number of the tally; it counts up to a new value unless motion is reduced.
    component Stat: RowLayout {
        id: stat
        property int value
        property string label
        property real shown: value
        spacing: 4
        Behavior on shown {
            enabled: !card.still
            NumberAnimation { duration: 250; easing.type: Easing.OutQuad }
        }

        Label {
            objectName: "kestrel.stat." + stat.label
            text: Math.round(stat.shown).toString()
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.family: Look.digitsFamily
            font.weight: Font.DemiBold
        }
        Label {
            text: stat.label
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Look.secondaryInk
        }
    }

    ColumnLayout {
        width: parent.width
        spacing: 10

        // Header
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: card.activity.headerText + ", " + card.activity.subtitle + ", " + card.activity.elapsedText

            Item {
                objectName: "kestrel.header.icon"
                implicitWidth: 16
                implicitHeight: 16

                // The breathing dot of a running scan.
                Rectangle {
                    id: dot
                    anchors.centerIn: parent
                    visible: card.activity.light === "dot"
                    width: 8
                    height: 8
                    radius: 4
                    color: Look.orange
                    opacity: card.still ? 1.0 : 0.4
                    Accessible.ignored: true

                    SequentialAnimation on opacity {
                        running: dot.visible && !card.still
                        loops: Animation.Infinite
                        NumberAnimation { from: 0.4; to: 1.0; duration: 1200; easing.type: Easing.InOutQuad }
                        NumberAnimation { from: 1.0; to: 0.4; duration: 1200; easing.type: Easing.InOutQuad }
                    }
                }
                TriageSymbol {
                    anchors.fill: parent
                    visible: card.activity.light !== "dot"
                    name: card.activity.light === "check" ? "checkmark.circle.fill" : "pause.circle"
                    color: card.activity.light === "check" ? Look.success : Look.secondaryInk
                }
            }
            Label {
                objectName: "kestrel.header.title"
                text: card.activity.headerText
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.family: Look.digitsFamily
                font.weight: Font.DemiBold
            }
            Label {
                text: card.activity.subtitle
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Look.secondaryInk
            }
            KestrelInfoButton {
                visible: card.activity.showInfoButton
                Layout.preferredHeight: 16
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 8
            }
            Label {
                objectName: "kestrel.header.elapsed"
                text: card.activity.elapsedText
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.family: Look.digitsFamily
                color: Look.secondaryInk
            }
        }

        // The latest decision; each new one fades in.
        RowLayout {
            id: latest
            Layout.fillWidth: true
            visible: card.activity.hasLatest
            spacing: 8
            Accessible.role: Accessible.StaticText
            Accessible.name: card.activity.latestAccessibleLabel

            NumberAnimation {
                id: fadeIn
                target: latest
                property: "opacity"
                from: 0
                to: 1
                duration: 200
                easing.type: Easing.OutQuad
            }
            Connections {
                target: card.activity
                function onLatestChanged() {
                    if (!card.still)
                        fadeIn.restart()
                }
            }

            Item {
                objectName: "kestrel.latest.icon"
                implicitWidth: 16
                implicitHeight: 16
                Layout.alignment: Qt.AlignTop

                TriageSymbol {
                    anchors.fill: parent
                    name: card.activity.latestSymbol
                    color: card.activity.latestOrange ? Look.orange : Look.secondaryInk
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true

                Label {
                    objectName: "kestrel.latest.subject"
                    Layout.fillWidth: true
                    text: card.activity.latestSubject
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    text: card.activity.latestSender
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Look.secondaryInk
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
            }
            Label {
                Layout.alignment: Qt.AlignTop
                text: card.activity.latestSection
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: card.activity.latestOrange ? Look.orange : Look.primaryInk
            }
            Label {
                objectName: "kestrel.latest.source"
                Layout.alignment: Qt.AlignTop
                // Wider for a longer label ("This computer") than fits.
                Layout.preferredWidth: Math.max(72, implicitWidth)
                horizontalAlignment: Text.AlignRight
                text: card.activity.latestSource
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Look.secondaryInk
            }
        }

        // Where the answers came from: fresh answers of Kestrel, not the
        // requests made, which the panel's receipt counts.
        RowLayout {
            objectName: "kestrel.tally"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            spacing: 16
            Accessible.role: Accessible.StaticText
            // Qt 6.4's qmllint knows no 64-bit integer, which this value is.
            Accessible.name: card.activity.askedKestrel + " answered by Kestrel, " + card.activity.savedAnswers // qmllint disable type
                             + " saved answers, " + card.activity.onThisMac + " " + card.activity.onThisMacLabel

            // Qt 6.4's qmllint knows no 64-bit integer, which this value is.
            Stat { value: card.activity.askedKestrel; label: "answered by Kestrel" } // qmllint disable type
            Stat { value: card.activity.savedAnswers; label: "saved answers" } // qmllint disable type
            Stat { value: card.activity.onThisMac; label: card.activity.onThisMacLabel } // qmllint disable type
            Item { Layout.fillWidth: true }
        }
    }
}
