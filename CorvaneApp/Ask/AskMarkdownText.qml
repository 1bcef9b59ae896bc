pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// An answer's text with its inline Markdown styles (MarkdownFormatter). The
// TextEdit stays in plain-text mode: it reads no markup, fetches nothing and
// follows no link; the text can be selected.
TextEdit {
    id: edit

    property string markdown: ""

    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    color: Look.primaryInk
    selectionColor: Look.palette.highlight
    selectedTextColor: Look.palette.highlightedText
    font.pixelSize: 13

    MarkdownFormatter {
        document: edit.textDocument
        markdown: edit.markdown
        linkColor: Look.palette.highlight
        codeBackground: Qt.rgba(Look.secondaryInk.r, Look.secondaryInk.g, Look.secondaryInk.b, 0.15)
    }
}
