#pragma once
// The system symbols the app's views name, drawn by hand in one colour so that
// no platform's image files are needed: one table of named drawings, each in
// the unit square (0...1 on both axes, y downwards), and the pen they share.
//
// A few names are drawn in more than one way: the Ask window's circles,
// dotted circle, info circle and chevron are lighter than the Triage Inbox
// window's and the panel's. So every drawing belongs to a set, and whoever
// draws a name looks it up in its sets in turn (the items: SymbolImage.hpp).

#include <QColor>
#include <QPointF>
#include <QString>

#include <initializer_list>
#include <span>

class QPainter;
class QPainterPath;

namespace corvane::app::symbols {

enum class Set {
    kit,     // the few every view uses: the check, the warning, the refresh arrows
    ask,     // the Ask window's
    triage,  // the Triage Inbox window's
    panel,   // the panel's, the welcome window's and the tray's, with the app's own two
};

// Whether one of sets has a drawing of name.
bool has(const QString& name, std::span<const Set> sets);
// Draws name in the unit square as the first of sets that has it draws it;
// false, drawing nothing, when none has.
bool paint(QPainter& painter, const QString& name, const QColor& colour, std::span<const Set> sets);
inline bool paint(QPainter& painter, const QString& name, const QColor& colour, std::initializer_list<Set> sets) {
    return paint(painter, name, colour, std::span<const Set>(sets.begin(), sets.size()));
}

// A drawing's pen: strokes and fills in one colour on the unit square, or
// cuts them out of what is drawn already (the knocked-out parts of filled
// symbols, where whatever lies behind shows through).
class Ink {
public:
    Ink(QPainter& painter, const QColor& colour);

    // From here on, strokes width wide with the given ends and corners, and
    // no fill.
    Ink& stroke(double width, Qt::PenCapStyle cap = Qt::RoundCap, Qt::PenJoinStyle join = Qt::RoundJoin);
    // From here on, fills with no outline.
    Ink& fill();
    // From here on, both: a round-joined outline over the fill rounds a
    // shape's corners.
    Ink& strokeAndFill(double width);
    // From here on, what is drawn is cleared from what lies beneath.
    Ink& cutOut();
    // Back to drawing in the colour.
    Ink& drawOver();

    void line(QPointF from, QPointF to);
    // Straight lines through the points, closed back to the first one when
    // closed is set.
    void polyline(std::initializer_list<QPointF> points, bool closed = false);
    void circle(QPointF centre, double radius);
    void path(const QPainterPath& path);

    QPainter& painter;

private:
    QColor colour_;
    QColor current_;
};

}  // namespace corvane::app::symbols
