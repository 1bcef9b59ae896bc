#pragma once
// Puts an assistant's answer into a plain-text TextEdit's document with the
// styles of its inline Markdown (InlineMarkdown): bold, italic, code, struck
// out, links in the link colour and underlined. The TextEdit itself stays in
// plain-text mode and never reads markup: every character of the answer
// lands in the document as text, images only by their description, and a
// link carries no address, so nothing is fetched and nothing opens by
// itself. The document is rebuilt whenever the answer changes.
//
//   TextEdit {
//       id: edit
//       textFormat: TextEdit.PlainText
//       MarkdownFormatter { document: edit.textDocument; markdown: answer }
//   }

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace corvane::app {

class MarkdownFormatter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)
    Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY codeBackgroundChanged)

public:
    using QObject::QObject;

    QQuickTextDocument* document() const { return document_; }
    void setDocument(QQuickTextDocument* document);
    QString markdown() const { return markdown_; }
    void setMarkdown(const QString& markdown);
    QColor linkColor() const { return linkColor_; }
    void setLinkColor(const QColor& colour);
    QColor codeBackground() const { return codeBackground_; }
    void setCodeBackground(const QColor& colour);

signals:
    void documentChanged();
    void markdownChanged();
    void linkColorChanged();
    void codeBackgroundChanged();

private:
    void rebuild();

    QPointer<QQuickTextDocument> document_;
    QString markdown_;
    QColor linkColor_ = QColor(0, 122, 255);
    QColor codeBackground_ = QColor(128, 128, 128, 40);
};

}  // namespace corvane::app
