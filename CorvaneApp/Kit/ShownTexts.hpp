#pragma once
// What a person reads in a window, walked from its item tree: the gallery's
// text lists, the app driver's "texts" answer and the views' plain-text
// check all read it so.

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class QQuickItem;

namespace corvane::app {

// The texts shown under root, in reading order: top to bottom, and left to
// right within a line (texts whose vertical middles fall within one another's
// height share a line). A text counts when its item and every item above it
// are visible and not fully transparent, it is not empty and it lies at least
// partly inside the window. Line breaks inside a text are written as "\n".
QStringList visibleTexts(QQuickItem* root);

// A text element that would read markup in its text.
struct StyledText {
    QString type;
    QString objectName;
    QString text;
    int format = 0;
};

// Every text element under root (Text, Label, TextEdit, the texts inside
// controls, tooltips and other popups, shown or not) whose format is not
// plain text, leaving out those whose objectName is in allowed: the system's
// own constant styled strings.
std::vector<StyledText> styledTexts(QQuickItem* root, const QSet<QString>& allowed);

}  // namespace corvane::app
