pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The one layout every setup row shares: a tinted glyph, a one-line title
// with detail lines under it, a trailing control, and a footer under the
// whole row when asked for. The glyph and the control are centred on the
// title line however many detail lines follow. The control and the footer
// are made and held by MadeHolders rather than Loaders, so that the caller's
// components may be bound to its file.
Item {
    id: row

    property string icon
    property color tint: Look.secondaryInk
    property string title
    // Prefix of the parts' objectNames.
    property string probe
    property var detailLines: []
    property bool showsFooter: false
    property Component action
    property Component footer

    implicitHeight: body.implicitHeight + 16
    implicitWidth: 300

    ColumnLayout {
        id: body
        x: 8
        y: 8
        width: row.width - 16
        spacing: 6

        Item {
            id: line
            Layout.fillWidth: true
            // The title line's middle, from the top of the line.
            readonly property real middle: Math.max(glyph.height / 2, actionHolder.height / 2, titleLabel.height / 2)
            implicitHeight: Math.max(middle - titleLabel.height / 2 + texts.implicitHeight, middle + glyph.height / 2,
                                     middle + actionHolder.height / 2)

            PanelSymbol {
                id: glyph
                objectName: row.probe + ".icon"
                x: 0
                y: line.middle - height / 2
                width: 18
                height: 15
                name: row.icon
                color: row.tint
                Accessible.ignored: true
            }
            ColumnLayout {
                id: texts
                x: 27
                y: line.middle - titleLabel.height / 2
                width: line.width - 27 - (actionHolder.width > 0 ? actionHolder.width + 9 : 0)
                spacing: 2
                Label {
                    id: titleLabel
                    objectName: row.probe + ".title"
                    text: row.title
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                RepeatedColumn {
                    id: details
                    spacing: 2
                    Repeater {
                        model: row.detailLines
                        Label {
                            required property string modelData
                            text: modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: Look.secondaryInk
                            wrapMode: Text.Wrap
                            width: details.width || implicitWidth
                        }
                    }
                }
            }
            MadeHolder {
                id: actionHolder
                objectName: row.probe + ".action"
                x: line.width - width
                y: line.middle - height / 2
                component: row.action
            }
        }
        MadeHolder {
            id: footerHolder
            shown: row.showsFooter && row.footer !== null
            fitsWidth: true
            visible: shown
            component: row.footer
            Layout.fillWidth: true
            Layout.leftMargin: 27
            Layout.preferredHeight: implicitHeight
        }
    }
}
