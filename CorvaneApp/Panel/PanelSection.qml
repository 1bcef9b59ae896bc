import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One collapsible section of the panel: a header (status icon, title,
// summary, chevron) that opens and closes it, and below it, only while open,
// the content. Its own state (PanelSectionState) decides whether it is open,
// from the flags given, until the header is clicked; then the person's
// choice holds for as long as the section is on screen. It decides the
// colours, the icon and the spoken label too.
Item {
    id: section
    readonly property StatusTones tones: StatusTones {}

    property string title
    property string systemImage
    property string summary
    property bool attention: false
    property bool good: false
    property bool openByDefault: false
    property int autoOpen: PanelSectionState.Unset
    property int preset: PanelSectionState.Unset
    property real contentInset: 16
    property Component content
    readonly property alias state: sectionState

    readonly property color tone: sectionState.tone === PanelSectionState.Attention ? tones.orange
        : sectionState.tone === PanelSectionState.Good ? tones.green : Look.secondaryInk
    readonly property color borderColor: sectionState.tone === PanelSectionState.Neutral ? Look.primaryInk : tone

    objectName: "section." + title
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    // Set once the section has been drawn.
    property bool drawn: false
    Connections {
        target: section.Window.window
        enabled: !section.drawn
        function onFrameSwapped() {
            section.drawn = true
        }
    }

    PanelSectionState {
        id: sectionState
        title: section.title
        systemImage: section.systemImage
        summary: section.summary
        attention: section.attention
        good: section.good
        openByDefault: section.openByDefault
        autoOpen: section.autoOpen
        preset: section.preset
    }

    NeuCard {
        anchors.fill: parent
        radius: NeuCardItem.Medium
        padding: 0
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(section.borderColor.r, section.borderColor.g, section.borderColor.b,
                              sectionState.borderOpacity)
        Behavior on border.color {
            enabled: !Look.reduceMotion
            ColorAnimation { duration: 250; easing.type: Easing.OutCubic }
        }
    }

    ColumnLayout {
        id: column
        width: section.width
        spacing: 0

        AbstractButton {
            id: header
            objectName: "section." + section.title + ".header"
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 18
            implicitWidth: headerRow.implicitWidth + 32
            background: Item {}
            onClicked: sectionState.toggle()
            // Inside the card, whose own rim lies at the header's edge.
            FocusRing {
                visible: header.visualFocus
                gap: -4
                radius: 9
            }
            Accessible.role: Accessible.Button
            Accessible.name: sectionState.accessibleName
            Accessible.description: sectionState.accessibleHint

            RowLayout {
                id: headerRow
                x: 16
                y: 9
                width: header.width - 32
                spacing: 9

                // As the section turns good or back, the icon is replaced
                // and the colours spring to the new tone, at once with
                // reduce motion.
                PanelSymbol {
                    objectName: "section." + section.title + ".icon"
                    name: sectionState.icon
                    replaces: true
                    still: Look.reduceMotion
                    color: section.tone
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 14
                    Behavior on color {
                        enabled: !Look.reduceMotion && section.drawn
                        ColorAnimation { duration: 250; easing.type: Easing.OutCubic }
                    }
                }
                Label {
                    objectName: "section." + section.title + ".title"
                    text: section.title
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 8
                }
                Label {
                    objectName: "section." + section.title + ".summary"
                    text: section.summary
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    font.weight: sectionState.summaryMedium ? Font.Medium : Font.Normal
                    color: section.tone
                    Behavior on color {
                        enabled: !Look.reduceMotion && section.drawn
                        ColorAnimation { duration: 250; easing.type: Easing.OutCubic }
                    }
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.maximumWidth: headerRow.width * 0.6
                }
                PanelSymbol {
                    name: "chevron.down"
                    color: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.7)
                    rotation: sectionState.chevronRotation
                    Layout.preferredWidth: 9
                    Layout.preferredHeight: 9
                    Behavior on rotation {
                        enabled: !Look.reduceMotion
                        KitSpring { response: 0.2; dampingFraction: 0.85 }
                    }
                }
            }
        }

        // The content comes and goes with a spring as the section opens and
        // closes, at once with reduce motion; changes of the content's own
        // height, while it stays open, follow without one.
        Item {
            id: reveal
            readonly property bool open: sectionState.open
            readonly property real fullHeight: content.made ? content.made.implicitHeight + 10 : 0
            property bool toggling: false
            property real shownHeight: open ? fullHeight : 0
            objectName: "section." + section.title + ".reveal"
            visible: shownHeight > 0.5
            // Closed under the keyboard (by itself, as a setting changes),
            // the content gives the keyboard to the header.
            FocusFallback.to: header
            clip: toggling
            Layout.fillWidth: true
            Layout.preferredHeight: shownHeight
            // Not while the section first settles: only once it is on screen.
            onOpenChanged: toggling = section.drawn && !Look.reduceMotion
            Behavior on shownHeight {
                enabled: reveal.toggling
                KitSpring {
                    response: 0.2
                    dampingFraction: 0.85
                    onRunningChanged: if (!running) reveal.toggling = false
                }
            }

            // Held by a MadeHolder rather than a Loader, so that the
            // caller's component may be bound to its file.
            MadeHolder {
                id: content
                objectName: "section." + section.title + ".content"
                shown: reveal.open || reveal.visible
                component: section.content
                fitsWidth: true
                x: section.contentInset
                width: parent.width - 2 * section.contentInset
            }
        }
    }
}
