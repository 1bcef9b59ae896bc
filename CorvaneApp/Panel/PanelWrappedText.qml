import QtQuick
import QtQuick.Layouts
import Corvane

// A secondary text of at most lines lines, the full width, keeping the
// height of all of them when reserve is set.
PanelCaption {
    id: wrapped
    property int lines: 1
    property bool reserve: true
    // The lines whose height is kept however few the text takes.
    property int reservedLines: reserve ? lines : 0
    maximumLineCount: lines
    elide: Text.ElideRight
    Layout.fillWidth: true
    Layout.minimumHeight: reservedLines > 0 ? Math.ceil(wrappedMetrics.lineSpacing * reservedLines) + topPadding + bottomPadding : 0
    FontMetrics { id: wrappedMetrics; font: wrapped.font }
}
