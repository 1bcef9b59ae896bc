pragma ComponentBehavior: Bound

import QtQuick
import Corvane

// An answer's text with its inline Markdown styles (MarkdownFormatter). The
// TextEdit stays in plain-text mode: it reads no markup, fetches nothing and
// follows no link; the text can be selected. A click leaves the keyboard
// where it was (the question field): the text takes it only once some of it
// is selected, for Ctrl+C, and gives it back when nothing is.
TextEdit {
    id: edit

    property string markdown: ""

    textFormat: TextEdit.PlainText
    readOnly: true
    selectByMouse: true
    activeFocusOnPress: false
    onSelectedTextChanged: {
        if (selectedText.length > 0)
            forceActiveFocus(Qt.MouseFocusReason)
        else if (activeFocus)
            focus = false
    }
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
