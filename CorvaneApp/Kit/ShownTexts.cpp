/*
 * Reads texts out of a Qt Quick item tree in two ways. visibleTexts() walks the items that show,
 * places their texts in scene coordinates, groups them into lines and returns them escaped.
 * styledTexts() also walks hidden items and popups, and keeps the text elements whose format is
 * not plain text. Both know a text element by its class name and read it through its properties.
 */
#include "ShownTexts.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

#include <algorithm>
#include <vector>

namespace corvane::app {

namespace {
namespace ShownTexts_cpp {

// inherits() compares names along the class chain, so elements derived from these three count too.
bool isTextElement(const QObject* object) {
    return object->inherits("QQuickText") || object->inherits("QQuickTextEdit") || object->inherits("QQuickTextInput");
}

QString shownText(const QQuickItem* item) {
    // A text field shows its display text (masked when it is a password).
    const QVariant display = item->property("displayText");
    return display.isValid() ? display.toString() : item->property("text").toString();
}

struct Placed {
    QRectF frame;
    QString text;
};

void gatherVisible(QQuickItem* item, const QRectF& window, std::vector<Placed>& out) {
    // Leaves the whole subtree unread, as a hidden or fully transparent parent hides its children
    // too.
    if (!item->isVisible() || item->opacity() <= 0) return;
    if (isTextElement(item)) {
        const QString text = shownText(item);
        const QRectF frame = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // With no window the rectangle is empty, and texts count wherever they lie.
        if (!text.isEmpty() && (window.isEmpty() || frame.intersects(window))) out.push_back({frame, text});
    }
    for (QQuickItem* child : item->childItems()) gatherVisible(child, window, out);
}

// Every item under item, also those of popups (tooltips, menus) that are not
// shown and so hang under no item.
void gatherAll(QQuickItem* item, QSet<QQuickItem*>& seen, std::vector<QQuickItem*>& out) {
    // An item can be reached both as a child and through a popup's property; seen keeps it from
    // being listed twice and ends any cycle.
    if (!item || seen.contains(item)) return;
    seen.insert(item);
    out.push_back(item);
    for (QQuickItem* child : item->childItems()) gatherAll(child, seen, out);
    for (QObject* child : item->children()) {
        // Items were walked through childItems() above; what is left are plain objects, such as
        // popups, that only hold items in properties.
        if (qobject_cast<QQuickItem*>(child)) continue;
        for (const char* part : {"contentItem", "background", "popupItem"}) {
            const QVariant v = child->property(part);
            if (v.isValid()) gatherAll(v.value<QQuickItem*>(), seen, out);
        }
    }
}

// The order matters: backslashes first, or those added for line breaks would be doubled, and the
// CR LF pair before its single characters, so that it gives one break and not two.
QString escaped(QString text) {
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    text.replace(QChar(0x2028), QLatin1String("\\n"));
    text.replace(QChar(0x2029), QLatin1String("\\n"));
    return text;
}

}  // namespace ShownTexts_cpp
}  // namespace

QStringList visibleTexts(QQuickItem* root) {
    std::vector<ShownTexts_cpp::Placed> placed;
    if (!root) return {};
    QRectF window;
    if (root->window()) window = QRectF(0, 0, root->window()->width(), root->window()->height());
    ShownTexts_cpp::gatherVisible(root, window, placed);
    std::stable_sort(
        placed.begin(), placed.end(),
        [](const ShownTexts_cpp::Placed& a, const ShownTexts_cpp::Placed& b) { return a.frame.top() < b.frame.top(); });
    // Lines: a text joins the line above when its middle lies within that
    // line's height.
    std::vector<std::vector<ShownTexts_cpp::Placed>> lines;
    double top = 0, bottom = 0;
    for (const ShownTexts_cpp::Placed& p : placed) {
        const double middle = p.frame.center().y();
        if (lines.empty() || middle < top || middle > bottom) {
            lines.push_back({});
            top = p.frame.top();
            bottom = p.frame.bottom();
        } else {
            // Only the bottom can grow, as the texts come sorted by top. After a text from 10 to
            // 30, one from 14 to 40 (middle 27) joins and moves the bottom to 40; one from 36 to
            // 56 (middle 46) starts a new line.
            bottom = std::max(bottom, p.frame.bottom());
        }
        lines.back().push_back(p);
    }
    QStringList out;
    for (auto& line : lines) {
        std::stable_sort(line.begin(), line.end(),
                         [](const ShownTexts_cpp::Placed& a, const ShownTexts_cpp::Placed& b) {
                             return a.frame.left() < b.frame.left();
                         });
        for (const ShownTexts_cpp::Placed& p : line) out << ShownTexts_cpp::escaped(p.text);
    }
    return out;
}

std::vector<StyledText> styledTexts(QQuickItem* root, const QSet<QString>& allowed) {
    QSet<QQuickItem*> seen;
    std::vector<QQuickItem*> items;
    ShownTexts_cpp::gatherAll(root, seen, items);
    std::vector<StyledText> out;
    for (QQuickItem* item : items) {
        if (!ShownTexts_cpp::isTextElement(item)) continue;
        const QVariant format = item->property("textFormat");
        // A text input has no format: it never reads markup.
        if (!format.isValid() || format.toInt() == Qt::PlainText) continue;
        if (allowed.contains(item->objectName())) continue;
        out.push_back({QString::fromLatin1(item->metaObject()->className()), item->objectName(),
                       item->property("text").toString(), format.toInt()});
    }
    return out;
}

}  // namespace corvane::app
