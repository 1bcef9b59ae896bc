/*
 * Draws a set of named one-colour symbols from a table that maps each name to a drawing function.
 * paint() looks the item's name up, fits a centred unit square into the item and runs the function
 * found; a name not in the table goes to SymbolImage. The functions share small helpers and freely
 * change pen, brush and composition mode, relying on paint() to save and restore the painter
 * around them. A new symbol needs only a table entry drawn within 0...1.
 */
#include "TriageSymbol.hpp"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace corvane::app {

namespace {

// Every symbol is drawn in a unit square (0...1 on both axes, y downwards),
// scaled to the item, with strokes of the same weight as the kit's symbols.
// Knocked-out parts of filled symbols are cleared, so what lies behind shows
// through.

constexpr double stroke = 0.085;

// Round caps reach half the pen's width beyond a line's ends, which the coordinates below have to
// allow for.
QPen pen(const QColor& colour, double width = stroke) { return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Leaves its pen and an empty brush set, and callers such as the tick and the clock draw on with
// them. With half the stroke added the ring reaches 0.4625 from the centre, just inside the unit
// square.
void ring(QPainter& p, const QColor& c) {
    p.setPen(pen(c));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
}

void decreasingLines(QPainter& p, const QColor& c, double scale) {
    p.setPen(pen(c, stroke * (scale < 1 ? 0.9 : 1)));
    const double centre = 0.5, half[] = {0.34, 0.23, 0.11};
    for (int i = 0; i < 3; ++i) {
        const double y = 0.5 + (i - 1) * 0.2 * scale;
        p.drawLine(QPointF(centre - half[i] * scale, y), QPointF(centre + half[i] * scale, y));
    }
}

void questionMark(QPainter& p, const QColor& c) {
    p.setPen(pen(c, 0.08));
    // The hook is an open path, and a brush would fill the area between its ends.
    p.setBrush(Qt::NoBrush);
    QPainterPath hook;
    hook.moveTo(0.38, 0.4);
    hook.cubicTo(0.38, 0.25, 0.62, 0.25, 0.62, 0.39);
    hook.cubicTo(0.62, 0.48, 0.5, 0.5, 0.5, 0.58);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0.5, 0.71), 0.05, 0.05);
}

using Draw = std::function<void(QPainter&, const QColor&)>;

// The table is built on the first call and shared by all items afterwards. Returning a reference
// to the one map matters: paint() compares iterators from separate calls, which is valid only
// within the same container. Names must match exactly, including case.
const std::map<QString, Draw>& drawings() {
    static const std::map<QString, Draw> table = {
        {"line.3.horizontal.decrease.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             decreasingLines(p, c, 0.75);
         }},
        {"line.3.horizontal.decrease", [](QPainter& p, const QColor& c) { decreasingLines(p, c, 1.2); }},
        {"exclamationmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
             // From here on the shapes cut the mark out of the disc, so the disc has to come
             // first. The mode stays set until paint() restores the painter.
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             // Black stands only for full coverage. With its caps the bar ends at 0.61 and the dot
             // begins at 0.66, leaving a thin bridge of the disc between them.
             p.setPen(pen(Qt::black, 0.1));
             p.drawLine(QPointF(0.5, 0.27), QPointF(0.5, 0.56));
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QPointF(0.5, 0.72), 0.06, 0.06);
         }},
        {"circle", [](QPainter& p, const QColor& c) { ring(p, c); }},
        {"person",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(0.5, 0.32), 0.17, 0.17);
             QPainterPath body;
             body.moveTo(0.16, 0.88);
             // The curve pulls towards y 0.62 but peaks at 0.685, halfway along, which keeps the
             // shoulders clear of the head's lower edge at 0.49.
             body.cubicTo(0.16, 0.62, 0.84, 0.62, 0.84, 0.88);
             body.closeSubpath();
             p.drawPath(body);
         }},
        {"doc.text",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c));
             p.setBrush(Qt::NoBrush);
             QPainterPath page;
             page.moveTo(0.22, 0.08);
             page.lineTo(0.58, 0.08);
             page.lineTo(0.8, 0.3);
             page.lineTo(0.8, 0.92);
             page.lineTo(0.22, 0.92);
             page.closeSubpath();
             p.drawPath(page);
             // The two fold lines meet the ends of the page's slanted corner, so changing that
             // corner means moving them as well.
             p.drawLine(QPointF(0.58, 0.08), QPointF(0.58, 0.3));
             p.drawLine(QPointF(0.58, 0.3), QPointF(0.8, 0.3));
             // The text lines are thinner than the outline, so they stay apart at a spacing of
             // 0.13.
             p.setPen(pen(c, 0.06));
             for (double y : {0.5, 0.63, 0.76}) p.drawLine(QPointF(0.34, y), QPointF(0.68, y));
         }},
        {"tray",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c));
             p.setBrush(Qt::NoBrush);
             QPainterPath tray;
             tray.moveTo(0.1, 0.55);
             tray.lineTo(0.24, 0.2);
             tray.lineTo(0.76, 0.2);
             tray.lineTo(0.9, 0.55);
             tray.lineTo(0.9, 0.82);
             tray.lineTo(0.1, 0.82);
             tray.closeSubpath();
             p.drawPath(tray);
             QPainterPath lip;
             // The lip starts and ends on the tray's side corners at y 0.55 and dips to about 0.63
             // in the middle.
             lip.moveTo(0.1, 0.55);
             lip.lineTo(0.36, 0.55);
             lip.cubicTo(0.38, 0.66, 0.62, 0.66, 0.64, 0.55);
             lip.lineTo(0.9, 0.55);
             p.drawPath(lip);
         }},
        {"hand.raised",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c, 0.075));
             p.setBrush(Qt::NoBrush);
             // Four fingers, then the thumb and the palm in one outline.
             const double tops[] = {0.2, 0.1, 0.12, 0.22};
             const double xs[] = {0.3, 0.43, 0.56, 0.69};
             // The fingers end at 0.5 while the palm's sides start at 0.45 on the same x as the
             // outer two, so the strokes overlap and the joins don't show.
             for (int i = 0; i < 4; ++i) p.drawLine(QPointF(xs[i], tops[i]), QPointF(xs[i], 0.5));
             QPainterPath palm;
             palm.moveTo(0.3, 0.45);
             palm.lineTo(0.3, 0.66);
             palm.lineTo(0.18, 0.52);
             // Going back to the thumb's root starts a second subpath; drawing on from the thumb's
             // tip would add a stray line across the palm.
             palm.moveTo(0.3, 0.66);
             palm.cubicTo(0.34, 0.86, 0.44, 0.92, 0.55, 0.92);
             palm.cubicTo(0.66, 0.92, 0.69, 0.8, 0.69, 0.68);
             palm.lineTo(0.69, 0.45);
             p.drawPath(palm);
         }},
        {"questionmark.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             questionMark(p, c);
         }},
        {"pause.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             // Replaces the pen ring() left with a slightly heavier one for the two bars.
             p.setPen(pen(c, 0.09));
             p.drawLine(QPointF(0.41, 0.35), QPointF(0.41, 0.65));
             p.drawLine(QPointF(0.59, 0.35), QPointF(0.59, 0.65));
         }},
        {"checkmark.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             QPainterPath tick;
             tick.moveTo(0.31, 0.52);
             tick.lineTo(0.45, 0.65);
             tick.lineTo(0.69, 0.37);
             // Uses the pen and the empty brush that ring() left; with a brush set, the open tick
             // would be filled as a triangle.
             p.drawPath(tick);
         }},
        {"clock",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             // The upright hand is 0.23 long and the other about 0.19, which tells them apart
             // inside the ring.
             p.drawLine(QPointF(0.5, 0.5), QPointF(0.5, 0.27));
             p.drawLine(QPointF(0.5, 0.5), QPointF(0.66, 0.6));
         }},
        {"info.circle",
         [](QPainter& p, const QColor& c) {
             ring(p, c);
             p.setPen(pen(c, 0.09));
             p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.7));
             p.setPen(Qt::NoPen);
             // The dot is filled without a pen, as an outline would enlarge it and close the gap
             // of 0.05 above the stem's round cap.
             p.setBrush(c);
             p.drawEllipse(QPointF(0.5, 0.31), 0.055, 0.055);
         }},
        {"chevron.right",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c, 0.11));
             // As with the tick, an empty brush keeps the open angle from being filled.
             p.setBrush(Qt::NoBrush);
             QPainterPath chevron;
             chevron.moveTo(0.38, 0.22);
             chevron.lineTo(0.66, 0.5);
             chevron.lineTo(0.38, 0.78);
             p.drawPath(chevron);
         }},
    };
    return table;
}

}  // namespace

TriageSymbol::TriageSymbol(QQuickItem* parent) : SymbolImage(parent) {}

// Asks the same table paint() uses, so the two can't disagree. False covers names SymbolImage
// draws as well as unknown ones.
bool TriageSymbol::drawsItself(const QString& name) { return drawings().count(name) > 0; }

void TriageSymbol::paint(QPainter* painter) {
    auto it = drawings().find(name());
    if (it == drawings().end()) {
        // The painter is handed on untouched, because SymbolImage does its own centring and
        // scaling; doing it here too would apply both twice.
        SymbolImage::paint(painter);
        return;
    }
    const double side = std::min(width(), height());
    if (side <= 0) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the scale and the rest is split evenly: an item 30 by 20 gets a square
    // of 20, moved 5 to the right. The move comes before the scaling, so it is in item units.
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side, side);
    it->second(*painter, color());
    painter->restore();
}

}  // namespace corvane::app
