/*
 * Turns Markdown text into styled runs inside a QTextDocument. Each setter ignores an unchanged
 * value; otherwise it stores the new one, emits its signal and calls rebuild, which replaces the
 * whole content. The properties can therefore arrive in any order: without a document rebuild does
 * nothing, and setDocument later applies what was stored.
 */
#include "MarkdownText.hpp"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "InlineMarkdown.hpp"

namespace corvane::app {

void MarkdownFormatter::setDocument(QQuickTextDocument* document) {
    if (document_ == document) return;
    document_ = document;
    emit documentChanged();
    rebuild();
}

void MarkdownFormatter::setMarkdown(const QString& markdown) {
    if (markdown_ == markdown) return;
    markdown_ = markdown;
    emit markdownChanged();
    rebuild();
}

void MarkdownFormatter::setLinkColor(const QColor& colour) {
    if (linkColor_ == colour) return;
    linkColor_ = colour;
    emit linkColorChanged();
    rebuild();
}

void MarkdownFormatter::setCodeBackground(const QColor& colour) {
    if (codeBackground_ == colour) return;
    codeBackground_ = colour;
    emit codeBackgroundChanged();
    rebuild();
}

void MarkdownFormatter::rebuild() {
    // The QPointer reads as null once the document object is destroyed, so a later property change
    // ends here.
    if (!document_) return;
    QTextDocument* document = document_->textDocument();
    if (!document) return;
    QTextCursor cursor(document);
    // Groups the removal and all insertions into a single undo step.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    for (const auto& run : markdown::parseInline(markdown_.toStdString())) {
        // A new format for each run keeps one run's styles from carrying over into the next.
        QTextCharFormat format;
        if (run.strong) format.setFontWeight(QFont::Bold);
        if (run.emphasis) format.setFontItalic(true);
        if (run.strikethrough) format.setFontStrikeOut(true);
        if (run.code) {
            format.setFontFamilies({QStringLiteral("monospace")});
            format.setFontFixedPitch(true);
            format.setBackground(codeBackground_);
        }
        if (run.link) {
            // Styled as a link, but without its address: nothing can follow it.
            format.setForeground(linkColor_);
            format.setFontUnderline(true);
        }
        cursor.insertText(QString::fromStdString(run.text), format);
    }
    cursor.endEditBlock();
}

}  // namespace corvane::app
