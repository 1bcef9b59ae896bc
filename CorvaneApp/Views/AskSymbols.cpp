/*
 * Draws the Ask window's symbols as strokes and fills in the unit square, one routine per name in
 * table(). has() and paint() look in the same table, so has() is true for exactly the names
 * paint() can draw. The routines set the pen and brush they need and leave them set. Sizes are
 * fractions of the square, so the caller scales the painter beforehand, and saves its state if
 * that matters.
 */
#include "AskSymbols.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace corvane::app::asksymbols {

namespace {

using Draw = std::function<void(QPainter&, const QColor&)>;

// The width is in units of the square and scales with the painter: 0.08 comes to 1.6 pixels on a
// square of 20.
QPen stroke(const QColor& colour, double width = 0.08) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void outline(QPainter& p, const QColor& colour, double width = 0.08) {
    p.setPen(stroke(colour, width));
    // Without this a brush left by filled() would fill the shape.
    p.setBrush(Qt::NoBrush);
}

void filled(QPainter& p, const QColor& colour) {
    // No pen, as a stroke would make the shape larger by half its width on each side.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
}

void speakerBody(QPainter& p, const QColor& colour, bool solid) {
    QPainterPath body;
    body.moveTo(0.1, 0.38);
    body.lineTo(0.24, 0.38);
    body.lineTo(0.42, 0.2);
    body.lineTo(0.42, 0.8);
    body.lineTo(0.24, 0.62);
    body.lineTo(0.1, 0.62);
    body.closeSubpath();
    if (solid) {
        filled(p, colour);
    } else {
        outline(p, colour, 0.07);
    }
    p.drawPath(body);
}

void waves(QPainter& p, const QColor& colour, int count) {
    outline(p, colour, 0.07);
    for (int i = 0; i < count; ++i) {
        // The first two radii are 0.14 and 0.28, round the speaker's mouth at (0.42, 0.5). Qt
        // counts arcs in sixteenths of a degree, counterclockwise from three o'clock, so each runs
        // from -50 to 50 degrees and bulges to the right.
        const double r = 0.14 + 0.14 * i;
        p.drawArc(QRectF(0.42 - r, 0.5 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
    }
}

void person(QPainter& p, const QColor& colour, bool solid) {
    if (solid) {
        filled(p, colour);
    } else {
        outline(p, colour, 0.07);
    }
    p.drawEllipse(QPointF(0.5, 0.34), 0.11, 0.11);
    QPainterPath body;
    body.moveTo(0.3, 0.8);
    body.cubicTo(0.3, 0.5, 0.7, 0.5, 0.7, 0.8);
    body.closeSubpath();
    p.drawPath(body);
    // The arcs are stroked in both forms; only the head and shoulders follow solid.
    outline(p, colour, 0.06);
    for (int side : {-1, 1}) {
        for (int i = 0; i < 2; ++i) {
            const double r = 0.2 + 0.12 * i;
            const QRectF box(0.5 - r, 0.42 - r, 2 * r, 2 * r);
            if (side < 0) {
                // From 140 to 220 degrees, the mirror image of the right side's -40 to 40.
                p.drawArc(box, 140 * 16, 80 * 16);
            } else {
                p.drawArc(box, -40 * 16, 80 * 16);
            }
        }
    }
}

void micBody(QPainter& p, const QColor& colour) {
    filled(p, colour);
    // The corner radius is half the width, so the ends are half circles.
    p.drawRoundedRect(QRectF(0.38, 0.1, 0.24, 0.46), 0.12, 0.12);
    outline(p, colour, 0.07);
    // Half a turn from 180 degrees runs through the bottom, giving a cup whose lowest point, y
    // 0.68, is where the stem starts.
    p.drawArc(QRectF(0.27, 0.26, 0.46, 0.42), 180 * 16, 180 * 16);
    p.drawLine(QPointF(0.5, 0.68), QPointF(0.5, 0.86));
    p.drawLine(QPointF(0.38, 0.88), QPointF(0.62, 0.88));
}

// Built at the first call and kept for the program's life. Names match exactly, case included.
const std::map<QString, Draw>& table() {
    static const std::map<QString, Draw> symbols = {
        {"sparkles",
         [](QPainter& p, const QColor& c) {
             filled(p, c);
             auto star = [&](QPointF centre, double r) {
                 QPainterPath s;
                 s.moveTo(centre.x(), centre.y() - r);
                 // With the centre as control point each side curves inwards: its middle lies a
                 // quarter of r from the centre on both axes, 0.09 for the large star.
                 s.quadTo(centre, QPointF(centre.x() + r, centre.y()));
                 s.quadTo(centre, QPointF(centre.x(), centre.y() + r));
                 s.quadTo(centre, QPointF(centre.x() - r, centre.y()));
                 s.quadTo(centre, QPointF(centre.x(), centre.y() - r));
                 p.drawPath(s);
             };
             star(QPointF(0.42, 0.56), 0.36);
             star(QPointF(0.8, 0.2), 0.16);
             star(QPointF(0.82, 0.8), 0.12);
         }},
        {"arrow.down.circle",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
             p.drawLine(QPointF(0.5, 0.27), QPointF(0.5, 0.7));
             QPainterPath head;
             head.moveTo(0.33, 0.55);
             head.lineTo(0.5, 0.72);
             head.lineTo(0.67, 0.55);
             p.drawPath(head);
         }},
        {"speaker.wave.2", [](QPainter& p, const QColor& c) { speakerBody(p, c, false); waves(p, c, 2); }},
        {"speaker.wave.2.fill", [](QPainter& p, const QColor& c) { speakerBody(p, c, true); waves(p, c, 2); }},
        {"speaker.slash",
         [](QPainter& p, const QColor& c) {
             speakerBody(p, c, false);
             outline(p, c, 0.07);
             p.drawLine(QPointF(0.1, 0.1), QPointF(0.9, 0.9));
         }},
        {"person.wave.2", [](QPainter& p, const QColor& c) { person(p, c, false); }},
        {"person.wave.2.fill", [](QPainter& p, const QColor& c) { person(p, c, true); }},
        {"square.and.pencil",
         [](QPainter& p, const QColor& c) {
             outline(p, c, 0.07);
             QPainterPath box;
             // Left open at the upper right, where the pencil's line passes through the gap.
             box.moveTo(0.5, 0.18);
             box.lineTo(0.18, 0.18);
             box.lineTo(0.18, 0.82);
             box.lineTo(0.82, 0.82);
             box.lineTo(0.82, 0.5);
             p.drawPath(box);
             p.drawLine(QPointF(0.45, 0.55), QPointF(0.84, 0.16));
         }},
        {"circle.dotted",
         [](QPainter& p, const QColor& c) {
             filled(p, c);
             for (int i = 0; i < 8; ++i) {
                 // Steps of 45 degrees; the dots reach 0.36 + 0.075 = 0.435 from the centre, so
                 // they stay inside the square.
                 const double a = i * std::numbers::pi / 4;
                 p.drawEllipse(QPointF(0.5 + 0.36 * std::cos(a), 0.5 + 0.36 * std::sin(a)), 0.075, 0.075);
             }
         }},
        {"circle",
         [](QPainter& p, const QColor& c) {
             outline(p, c, 0.07);
             p.drawEllipse(QPointF(0.5, 0.5), 0.4, 0.4);
         }},
        {"checkmark.circle",
         [](QPainter& p, const QColor& c) {
             outline(p, c, 0.07);
             p.drawEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
             QPainterPath tick;
             tick.moveTo(0.3, 0.52);
             tick.lineTo(0.44, 0.66);
             tick.lineTo(0.7, 0.36);
             p.drawPath(tick);
         }},
        {"checkmark",
         [](QPainter& p, const QColor& c) {
             outline(p, c, 0.14);
             QPainterPath tick;
             tick.moveTo(0.2, 0.52);
             tick.lineTo(0.42, 0.74);
             tick.lineTo(0.8, 0.28);
             p.drawPath(tick);
         }},
        {"stop.fill",
         [](QPainter& p, const QColor& c) {
             filled(p, c);
             p.drawRoundedRect(QRectF(0.2, 0.2, 0.6, 0.6), 0.08, 0.08);
         }},
        {"forward.end.fill",
         [](QPainter& p, const QColor& c) {
             filled(p, c);
             QPainterPath t;
             t.moveTo(0.2, 0.22);
             t.lineTo(0.66, 0.5);
             t.lineTo(0.2, 0.78);
             t.closeSubpath();
             p.drawPath(t);
             // 0.04 to the right of the triangle's tip and just as tall as the triangle.
             p.drawRect(QRectF(0.7, 0.22, 0.1, 0.56));
         }},
        {"mic.fill", [](QPainter& p, const QColor& c) { micBody(p, c); }},
        {"mic.slash",
         [](QPainter& p, const QColor& c) {
             micBody(p, c);
             // The slash is cut out of the microphone first, as the system's symbol is.
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             // Clear mode ignores the colour and makes everything under the stroke transparent,
             // whatever drew it, so the painter needs a surface with alpha that holds only this
             // symbol. The 0.16 cut leaves a gap of 0.045 on each side of the 0.07 slash.
             p.setPen(stroke(Qt::black, 0.16));
             p.drawLine(QPointF(0.14, 0.1), QPointF(0.86, 0.9));
             // Put back before the visible slash, which would otherwise erase as well.
             p.setCompositionMode(QPainter::CompositionMode_SourceOver);
             p.setPen(stroke(c, 0.07));
             p.drawLine(QPointF(0.14, 0.1), QPointF(0.86, 0.9));
         }},
        {"waveform",
         [](QPainter& p, const QColor& c) {
             outline(p, c, 0.08);
             const double heights[] = {0.2, 0.44, 0.64, 0.36, 0.56, 0.28, 0.16};
             for (int i = 0; i < 7; ++i) {
                 // Bars stand from x 0.14 to 0.86 and centre on y 0.5: the tallest, 0.64, runs
                 // from 0.18 to 0.82.
                 const double x = 0.14 + i * 0.12;
                 p.drawLine(QPointF(x, 0.5 - heights[i] / 2), QPointF(x, 0.5 + heights[i] / 2));
             }
         }},
        {"chevron.down",
         [](QPainter& p, const QColor& c) {
             outline(p, c, 0.12);
             QPainterPath v;
             v.moveTo(0.2, 0.36);
             v.lineTo(0.5, 0.66);
             v.lineTo(0.8, 0.36);
             p.drawPath(v);
         }},
        {"info.circle",
         [](QPainter& p, const QColor& c) {
             outline(p, c, 0.07);
             p.drawEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
             p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.72));
             filled(p, c);
             p.drawEllipse(QPointF(0.5, 0.31), 0.05, 0.05);
         }},
    };
    return symbols;
}

}  // namespace

bool has(const QString& name) { return table().count(name) > 0; }

bool paint(QPainter& painter, const QString& name, const QColor& colour) {
    auto found = table().find(name);
    // An unknown name leaves the painter untouched.
    if (found == table().end()) return false;
    found->second(painter, colour);
    return true;
}

}  // namespace corvane::app::asksymbols
