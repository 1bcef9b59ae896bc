/*
 * Paints symbols by name with QPainter, in coordinates from 0 to 1 with y growing downwards, so
 * the painter's transform decides their size. paint() and paintLayered() look the name up in the
 * table for the given sets and run its drawing on an Ink, which holds the painter, the colour and
 * the strengths of the layers. layerCount() runs the same drawing on a scratch image to learn how
 * many layers it uses, and iterativeVariableColour() makes strengths for that many. An Ink carries
 * its pen, brush and mode from one shape to the next, so the order of calls within a drawing
 * matters.
 */
#include "SymbolDrawing.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::app::symbols {

// Sets nothing on the painter: a drawing has to call stroke(), fill() or strokeAndFill() before
// its first shape, or it would paint with whatever pen and brush the painter came with. colour_
// stays the full colour, while current_ is the one new pens and brushes take.
Ink::Ink(QPainter& p, const QColor& colour) : painter(p), colour_(colour), current_(colour) {}

// Clears the brush as well, so that a closed outline stays hollow after an earlier fill().
Ink& Ink::stroke(double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
    painter.setPen(QPen(current_, width, Qt::SolidLine, cap, join));
    painter.setBrush(Qt::NoBrush);
    return *this;
}

Ink& Ink::fill() {
    painter.setPen(Qt::NoPen);
    painter.setBrush(current_);
    return *this;
}

// The pen runs along the middle of the outline, so the shape grows by half of width on each side,
// with rounded corners: a width of 0.1 adds 0.05.
Ink& Ink::strokeAndFill(double width) {
    painter.setPen(QPen(current_, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(current_);
    return *this;
}

// Clear mode makes the covered pixels transparent whatever the colour, so black is as good as any.
// It clears all that the target holds there, not just this symbol, and a hole needs a target with
// an alpha channel. The mode stays until drawOver(); several drawings end with it still in force.
Ink& Ink::cutOut() {
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    current_ = Qt::black;
    return *this;
}

// Pen and brush keep their old colour here, so a stroke() or fill() has to follow before the next
// shape.
Ink& Ink::drawOver() {
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    current_ = colour_;
    return *this;
}

// Selects the strength for the shapes that follow and recolours the pen and brush already set, so
// a drawing can call stroke() once and then layer() for each part. An index past the given
// strengths gets the full colour; otherwise the strength scales the colour's own alpha, so alpha
// 0.8 at strength 0.5 gives 0.4. The count kept is the highest index plus one, not the number of
// calls.
Ink& Ink::layer(int index) {
    layersDrawn_ = std::max(layersDrawn_, index + 1);
    current_ = colour_;
    if (index >= 0 && std::size_t(index) < strengths_.size())
        current_.setAlphaF(float(colour_.alphaF() * std::clamp(strengths_[std::size_t(index)], 0.0, 1.0)));
    recolour();
    return *this;
}

// Ends the layers: without it, later shapes would keep the strength of the last one. The layer
// count stays as it is.
Ink& Ink::whole() {
    current_ = colour_;
    recolour();
    return *this;
}

// Touches only what is in use. Giving a colour to the brush that stroke() switched off would fill
// the outlines, and a new pen after fill() would add an edge.
void Ink::recolour() {
    if (painter.pen().style() != Qt::NoPen) {
        QPen pen = painter.pen();
        pen.setColor(current_);
        painter.setPen(pen);
    }
    if (painter.brush().style() != Qt::NoBrush) painter.setBrush(current_);
}

void Ink::line(QPointF from, QPointF to) { painter.drawLine(from, to); }

// Draws the points as one path and not as separate lines, so that the corners get the pen's join
// and a translucent colour does not darken where two lines meet.
void Ink::polyline(std::initializer_list<QPointF> points, bool closed) {
    QPainterPath path;
    for (const QPointF& point : points) {
        if (path.elementCount() == 0) {
            path.moveTo(point);
        } else {
            path.lineTo(point);
        }
    }
    if (closed) path.closeSubpath();
    painter.drawPath(path);
}

void Ink::circle(QPointF centre, double radius) { painter.drawEllipse(centre, radius, radius); }

void Ink::path(const QPainterPath& path) { painter.drawPath(path); }

namespace {
namespace SymbolDrawing_cpp {

constexpr QPointF middle(0.5, 0.5);
// The weight of the Triage Inbox window's and the panel's strokes.
constexpr double weight = 0.085;

// ---- shapes more than one drawing uses

// The Triage Inbox window's and the panel's plain circle.
void ring(Ink& ink) { ink.stroke(weight).circle(middle, 0.42); }

// scale changes the lengths and the spacing together, and below 1 the pen gets a little thinner.
// At 0.75 the lines lie at y 0.35, 0.5 and 0.65 and the longest reaches 0.255 to each side, inside
// the ring; at 1.2 the longest runs from x 0.092 to 0.908.
void decreasingLines(Ink& ink, double scale) {
    ink.stroke(weight * (scale < 1 ? 0.9 : 1));
    const double half[] = {0.34, 0.23, 0.11};
    for (int i = 0; i < 3; ++i) {
        const double y = 0.5 + (i - 1) * 0.2 * scale;
        ink.line(QPointF(0.5 - half[i] * scale, y), QPointF(0.5 + half[i] * scale, y));
    }
}

// The hook ends at y 0.58 and the dot's top is at 0.66, which leaves a gap between them. The Ink
// is left filling, so a caller that goes on has to choose its pen again.
void questionMark(Ink& ink) {
    ink.stroke(0.08);
    QPainterPath hook;
    hook.moveTo(0.38, 0.4);
    hook.cubicTo(0.38, 0.25, 0.62, 0.25, 0.62, 0.39);
    hook.cubicTo(0.62, 0.48, 0.5, 0.5, 0.5, 0.58);
    ink.path(hook);
    ink.fill().circle(QPointF(0.5, 0.71), 0.05);
}

// Dots round a circle of the given radius, starting at three o'clock.
void dots(Ink& ink, int count, double radius, double size) {
    ink.fill();
    for (int i = 0; i < count; ++i) {
        // Eight dots lie 45 degrees apart. As y grows downwards, rising angles go clockwise on
        // screen.
        const double angle = 2 * std::numbers::pi * i / count;
        ink.circle(QPointF(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle)), size);
    }
}

// Both forms share one outline; the solid one has no pen and so comes out 0.035 smaller on each
// side than the stroked one.
void speakerBody(Ink& ink, bool solid) {
    if (solid) {
        ink.fill();
    } else {
        ink.stroke(0.07);
    }
    ink.polyline({{0.1, 0.38}, {0.24, 0.38}, {0.42, 0.2}, {0.42, 0.8}, {0.24, 0.62}, {0.1, 0.62}}, true);
}

// Each arc is a layer of its own, from the inside out, while the speaker's body is in none and
// keeps the full colour. The arcs are centred on the wide end of the speaker at (0.42, 0.5), with
// radii 0.14 and 0.28 for a count of 2. QPainter takes angles in sixteenths of a degree: from 50
// degrees below three o'clock, 100 degrees counter-clockwise.
void waves(Ink& ink, int count) {
    ink.stroke(0.07);
    for (int i = 0; i < count; ++i) {
        const double r = 0.14 + 0.14 * i;
        ink.layer(i).painter.drawArc(QRectF(0.42 - r, 0.5 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
    }
    ink.whole();
}

// The Ask window's person with sound waves on either side.
// The figure fills its square as its neighbours on the toolbar do: from the
// head's top near the top edge to the shoulders near the bottom, the outer
// waves near the sides.
void personWithWaves(Ink& ink, bool solid) {
    if (solid) {
        ink.fill();
    } else {
        ink.stroke(0.07);
    }
    ink.circle(QPointF(0.5, 0.3), 0.14);
    QPainterPath body;
    body.moveTo(0.26, 0.88);
    body.cubicTo(0.26, 0.52, 0.74, 0.52, 0.74, 0.88);
    body.closeSubpath();
    ink.path(body);
    ink.stroke(0.06);
    // These arcs are not layers, so they keep the full colour whatever strengths are given. Each
    // spans 80 degrees, from 140 to 220 on the left and from -40 to 40 on the right. The outer
    // radius is 0.38, which with half the pen reaches x 0.09 and 0.91.
    for (int side : {-1, 1}) {
        for (int i = 0; i < 2; ++i) {
            const double r = 0.25 + 0.13 * i;
            const QRectF box(0.5 - r, 0.36 - r, 2 * r, 2 * r);
            ink.painter.drawArc(box, (side < 0 ? 140 : -40) * 16, 80 * 16);
        }
    }
}

// The corner radius is half the capsule's width, so its ends are half circles. The arc is the
// lower half of an ellipse whose lowest point, 0.26 + 0.42 = 0.68, is where the stem starts.
void microphone(Ink& ink) {
    ink.fill().painter.drawRoundedRect(QRectF(0.38, 0.1, 0.24, 0.46), 0.12, 0.12);
    ink.stroke(0.07).painter.drawArc(QRectF(0.27, 0.26, 0.46, 0.42), 180 * 16, 180 * 16);
    ink.line(QPointF(0.5, 0.68), QPointF(0.5, 0.86));
    ink.line(QPointF(0.38, 0.88), QPointF(0.62, 0.88));
}

// A shield centred on (cx, cy), w wide and h high.
QPainterPath shield(double cx, double cy, double w, double h) {
    // The outline runs clockwise from the middle of the top, and the left half mirrors the right
    // with the same fractions of w and h. A fraction changed on one side has to change on the
    // other, or the shield turns lopsided.
    const double top = cy - h / 2, bottom = cy + h / 2, left = cx - w / 2, right = cx + w / 2;
    QPainterPath path;
    path.moveTo(cx, top);
    path.cubicTo(cx + w * 0.2, top + h * 0.1, right - w * 0.05, top + h * 0.12, right, top + h * 0.14);
    path.lineTo(right, cy + h * 0.02);
    path.cubicTo(right, cy + h * 0.28, cx + w * 0.22, bottom - h * 0.08, cx, bottom);
    path.cubicTo(cx - w * 0.22, bottom - h * 0.08, left, cy + h * 0.28, left, cy + h * 0.02);
    path.lineTo(left, top + h * 0.14);
    path.cubicTo(left + w * 0.05, top + h * 0.12, cx - w * 0.2, top + h * 0.1, cx, top);
    path.closeSubpath();
    return path;
}

// The flap's ends are set in a little from the rounded corners, and its point lies 55 percent
// down. For the rectangle (0.06, 0.3, 0.76, 0.54) the point is at x 0.44, y 0.3 + 0.297 = 0.597.
void envelope(Ink& ink, const QRectF& r) {
    ink.stroke(0.075).painter.drawRoundedRect(r, 0.06, 0.06);
    ink.polyline({{r.left() + 0.03, r.top() + 0.04},
                  {r.center().x(), r.top() + r.height() * 0.55},
                  {r.right() - 0.03, r.top() + 0.04}});
}

// ---- the table

struct Drawing {
    // Set and name together are the key: "circle" and "info.circle", among others, stand under two
    // sets with different drawings.
    Set set;
    const char* name;
    // A plain function pointer, so a lambda in the table cannot capture anything; what it needs
    // comes through the Ink.
    void (*draw)(Ink&);
};

// find() takes the first row that matches, so a second row with the same set and name would never
// be drawn. Names are compared as Latin-1.
const Drawing table[] = {
    // The kit's.
    {Set::kit, "checkmark.circle.fill",
     [](Ink& ink) {
         // The disc has to come first: the mark is then cleared out of it, and what lies behind
         // the symbol shows through.
         ink.fill().circle(middle, 0.46);
         ink.cutOut().stroke(0.1).polyline({{0.29, 0.52}, {0.44, 0.66}, {0.71, 0.36}});
     }},
    {Set::kit, "exclamationmark.triangle.fill",
     [](Ink& ink) {
         ink.strokeAndFill(0.1).polyline({{0.5, 0.1}, {0.93, 0.86}, {0.07, 0.86}}, true);
         ink.cutOut().stroke(0.09).line(QPointF(0.5, 0.38), QPointF(0.5, 0.6));
         // cutOut() is still in force, so this fill clears the dot as well.
         ink.fill().circle(QPointF(0.5, 0.74), 0.055);
     }},
    // Two arcs chasing each other round a circle, clockwise, each ending in
    // an arrowhead.
    {Set::kit, "arrow.triangle.2.circlepath",
     [](Ink& ink) {
         const double radius = 0.34;
         const QRectF circle(middle.x() - radius, middle.y() - radius, 2 * radius, 2 * radius);
         const double starts[] = {160, 340};  // degrees, counter-clockwise from three o'clock
         const double sweep = -120;
         // Flat caps end each arc squarely at the base of its arrowhead, where a round cap would
         // bulge past it.
         ink.stroke(0.09, Qt::FlatCap, Qt::BevelJoin);
         for (double start : starts) {
             QPainterPath arc;
             arc.arcMoveTo(circle, start);
             arc.arcTo(circle, start, sweep);
             ink.path(arc);
         }
         ink.fill();
         for (double start : starts) {
             // The arcs run from 160 to 40 degrees and from 340 to 220, which leaves 60 degrees
             // between them for each arrowhead. The sine is negated below because these angles
             // count counter-clockwise while y grows downwards: 40 degrees gives the point (0.76,
             // 0.28).
             const double end = (start + sweep) * std::numbers::pi / 180;
             const QPointF tip = middle + QPointF(std::cos(end), -std::sin(end)) * radius;
             // Clockwise on screen, the direction of travel at the end of the arc.
             const QPointF along(std::sin(end), std::cos(end));
             const QPointF across(std::cos(end), -std::sin(end));
             // The arrow's point lies 0.18 beyond the arc's end, which is what tip holds. Its base
             // lies 0.02 behind that end, so that head and arc overlap and no seam shows.
             ink.polyline({tip + along * 0.18, tip - along * 0.02 + across * 0.16, tip - along * 0.02 - across * 0.16},
                          true);
         }
     }},
    // An arc, clockwise from half past one round to twelve, where an
    // arrowhead points on to the right.
    {Set::kit, "arrow.clockwise",
     [](Ink& ink) {
         const QRectF circle(0.16, 0.16, 0.68, 0.68);
         QPainterPath arc;
         arc.arcMoveTo(circle, 45);
         arc.arcTo(circle, 45, -315);
         ink.stroke(0.09, Qt::RoundCap, Qt::BevelJoin).path(arc);
         // The arc ends at 45 - 315 = -270 degrees, the point (0.5, 0.16). The head is centred on
         // that height, and its base at x 0.46 lies a little behind the end, so the two overlap.
         ink.fill().polyline({{0.66, 0.16}, {0.46, 0.03}, {0.46, 0.29}}, true);
     }},

    // The Ask window's.
    {Set::ask, "sparkles",
     [](Ink& ink) {
         ink.fill();
         // Each side is a curve whose control point is the centre, which pulls it inwards and
         // leaves four narrow points at distance r.
         auto star = [&](QPointF centre, double r) {
             QPainterPath s;
             s.moveTo(centre.x(), centre.y() - r);
             s.quadTo(centre, QPointF(centre.x() + r, centre.y()));
             s.quadTo(centre, QPointF(centre.x(), centre.y() + r));
             s.quadTo(centre, QPointF(centre.x() - r, centre.y()));
             s.quadTo(centre, QPointF(centre.x(), centre.y() - r));
             ink.path(s);
         };
         star(QPointF(0.42, 0.56), 0.36);
         star(QPointF(0.8, 0.2), 0.16);
         star(QPointF(0.82, 0.8), 0.12);
     }},
    {Set::ask, "arrow.down.circle",
     [](Ink& ink) {
         ink.stroke(0.08).circle(middle, 0.42);
         ink.line(QPointF(0.5, 0.27), QPointF(0.5, 0.7));
         ink.polyline({{0.33, 0.55}, {0.5, 0.72}, {0.67, 0.55}});
     }},
    {Set::ask, "speaker.wave.2",
     [](Ink& ink) {
         speakerBody(ink, false);
         waves(ink, 2);
     }},
    {Set::ask, "speaker.wave.2.fill",
     [](Ink& ink) {
         speakerBody(ink, true);
         waves(ink, 2);
     }},
    {Set::ask, "speaker.slash",
     [](Ink& ink) {
         speakerBody(ink, false);
         ink.stroke(0.07).line(QPointF(0.1, 0.1), QPointF(0.9, 0.9));
     }},
    {Set::ask, "person.wave.2", [](Ink& ink) { personWithWaves(ink, false); }},
    {Set::ask, "person.wave.2.fill", [](Ink& ink) { personWithWaves(ink, true); }},
    {Set::ask, "square.and.pencil",
     [](Ink& ink) {
         // The square stays open at its upper right corner, where the slanted line passes through.
         ink.stroke(0.07).polyline({{0.5, 0.18}, {0.18, 0.18}, {0.18, 0.82}, {0.82, 0.82}, {0.82, 0.5}});
         ink.line(QPointF(0.45, 0.55), QPointF(0.84, 0.16));
     }},
    {Set::ask, "circle.dotted", [](Ink& ink) { dots(ink, 8, 0.36, 0.075); }},
    {Set::ask, "circle", [](Ink& ink) { ink.stroke(0.07).circle(middle, 0.4); }},
    {Set::ask, "checkmark.circle",
     [](Ink& ink) {
         ink.stroke(0.07).circle(middle, 0.42);
         ink.polyline({{0.3, 0.52}, {0.44, 0.66}, {0.7, 0.36}});
     }},
    {Set::ask, "checkmark",
     [](Ink& ink) {
         ink.stroke(0.14).polyline({{0.2, 0.52}, {0.42, 0.74}, {0.8, 0.28}});
     }},
    {Set::ask, "stop.fill",
     [](Ink& ink) { ink.fill().painter.drawRoundedRect(QRectF(0.2, 0.2, 0.6, 0.6), 0.08, 0.08); }},
    {Set::ask, "forward.end.fill",
     [](Ink& ink) {
         ink.fill().polyline({{0.2, 0.22}, {0.66, 0.5}, {0.2, 0.78}}, true);
         ink.painter.drawRect(QRectF(0.7, 0.22, 0.1, 0.56));
     }},
    {Set::ask, "mic.fill", microphone},
    {Set::ask, "mic.slash",
     [](Ink& ink) {
         microphone(ink);
         // The slash is cut out of the microphone first, as the system's symbol is.
         ink.cutOut().stroke(0.16).line(QPointF(0.14, 0.1), QPointF(0.86, 0.9));
         // The cleared band is 0.16 wide and the slash 0.07, which leaves a gap of 0.045 on each
         // side of it.
         ink.drawOver().stroke(0.07).line(QPointF(0.14, 0.1), QPointF(0.86, 0.9));
     }},
    {Set::ask, "waveform",
     [](Ink& ink) {
         // One stroke() serves all the bars, as layer() recolours the pen before each. The bars
         // are layers 0 to 6 from left to right, at x 0.14 to 0.86, each centred on y 0.5.
         ink.stroke(0.08);
         const double heights[] = {0.2, 0.44, 0.64, 0.36, 0.56, 0.28, 0.16};
         for (int i = 0; i < 7; ++i) {
             const double x = 0.14 + i * 0.12;
             ink.layer(i).line(QPointF(x, 0.5 - heights[i] / 2), QPointF(x, 0.5 + heights[i] / 2));
         }
     }},
    {Set::ask, "chevron.down",
     [](Ink& ink) {
         ink.stroke(0.12).polyline({{0.2, 0.36}, {0.5, 0.66}, {0.8, 0.36}});
     }},
    {Set::ask, "info.circle",
     [](Ink& ink) {
         ink.stroke(0.07).circle(middle, 0.42);
         ink.line(QPointF(0.5, 0.46), QPointF(0.5, 0.72));
         ink.fill().circle(QPointF(0.5, 0.31), 0.05);
     }},

    // The Triage Inbox window's.
    {Set::triage, "line.3.horizontal.decrease.circle",
     [](Ink& ink) {
         ring(ink);
         decreasingLines(ink, 0.75);
     }},
    {Set::triage, "line.3.horizontal.decrease", [](Ink& ink) { decreasingLines(ink, 1.2); }},
    {Set::triage, "exclamationmark.circle.fill",
     [](Ink& ink) {
         ink.fill().circle(middle, 0.46);
         ink.cutOut().stroke(0.1).line(QPointF(0.5, 0.27), QPointF(0.5, 0.56));
         ink.fill().circle(QPointF(0.5, 0.72), 0.06);
     }},
    {Set::triage, "circle", ring},
    {Set::triage, "person",
     [](Ink& ink) {
         ink.stroke(weight).circle(QPointF(0.5, 0.32), 0.17);
         QPainterPath body;
         body.moveTo(0.16, 0.88);
         body.cubicTo(0.16, 0.62, 0.84, 0.62, 0.84, 0.88);
         body.closeSubpath();
         ink.path(body);
     }},
    {Set::triage, "doc.text",
     [](Ink& ink) {
         ink.stroke(weight).polyline({{0.22, 0.08}, {0.58, 0.08}, {0.8, 0.3}, {0.8, 0.92}, {0.22, 0.92}}, true);
         // The outline cuts the corner from (0.58, 0.08) to (0.8, 0.3); these two lines complete
         // the fold.
         ink.line(QPointF(0.58, 0.08), QPointF(0.58, 0.3));
         ink.line(QPointF(0.58, 0.3), QPointF(0.8, 0.3));
         ink.stroke(0.06);
         for (double y : {0.5, 0.63, 0.76}) ink.line(QPointF(0.34, y), QPointF(0.68, y));
     }},
    {Set::triage, "tray",
     [](Ink& ink) {
         ink.stroke(weight).polyline({{0.1, 0.55}, {0.24, 0.2}, {0.76, 0.2}, {0.9, 0.55}, {0.9, 0.82}, {0.1, 0.82}},
                                     true);
         QPainterPath lip;
         lip.moveTo(0.1, 0.55);
         lip.lineTo(0.36, 0.55);
         lip.cubicTo(0.38, 0.66, 0.62, 0.66, 0.64, 0.55);
         lip.lineTo(0.9, 0.55);
         ink.path(lip);
     }},
    {Set::triage, "hand.raised",
     [](Ink& ink) {
         ink.stroke(0.075);
         // Four fingers, then the thumb and the palm in one outline.
         const double tops[] = {0.2, 0.1, 0.12, 0.22};
         const double xs[] = {0.3, 0.43, 0.56, 0.69};
         // The fingers reach down to 0.5 while the palm's sides start at 0.45, so the outer two
         // overlap the palm's outline and leave no break.
         for (int i = 0; i < 4; ++i) ink.line(QPointF(xs[i], tops[i]), QPointF(xs[i], 0.5));
         QPainterPath palm;
         palm.moveTo(0.3, 0.45);
         palm.lineTo(0.3, 0.66);
         palm.lineTo(0.18, 0.52);
         // Starts again at the foot of the thumb, so that the palm curves on from the finger's
         // side and not from the thumb's tip.
         palm.moveTo(0.3, 0.66);
         palm.cubicTo(0.34, 0.86, 0.44, 0.92, 0.55, 0.92);
         palm.cubicTo(0.66, 0.92, 0.69, 0.8, 0.69, 0.68);
         palm.lineTo(0.69, 0.45);
         ink.path(palm);
     }},
    {Set::triage, "questionmark.circle",
     [](Ink& ink) {
         ring(ink);
         questionMark(ink);
     }},
    {Set::triage, "pause.circle",
     [](Ink& ink) {
         ring(ink);
         ink.stroke(0.09).line(QPointF(0.41, 0.35), QPointF(0.41, 0.65));
         ink.line(QPointF(0.59, 0.35), QPointF(0.59, 0.65));
     }},
    {Set::triage, "checkmark.circle",
     [](Ink& ink) {
         ring(ink);
         // Uses the pen that ring() left set, so a change of the stroke there changes this mark
         // too.
         ink.polyline({{0.31, 0.52}, {0.45, 0.65}, {0.69, 0.37}});
     }},
    {Set::triage, "clock",
     [](Ink& ink) {
         ring(ink);
         ink.line(middle, QPointF(0.5, 0.27));
         ink.line(middle, QPointF(0.66, 0.6));
     }},
    {Set::triage, "info.circle",
     [](Ink& ink) {
         ring(ink);
         ink.stroke(0.09).line(QPointF(0.5, 0.46), QPointF(0.5, 0.7));
         ink.fill().circle(QPointF(0.5, 0.31), 0.055);
     }},
    {Set::triage, "chevron.right",
     [](Ink& ink) {
         ink.stroke(0.11).polyline({{0.38, 0.22}, {0.66, 0.5}, {0.38, 0.78}});
     }},

    // The panel's, the welcome window's and the tray's.
    {Set::panel, "checkmark.shield",
     [](Ink& ink) {
         ink.stroke(weight).path(shield(0.5, 0.5, 0.72, 0.86));
         ink.polyline({{0.34, 0.5}, {0.46, 0.62}, {0.66, 0.38}});
     }},
    {Set::panel, "checkmark.seal.fill",
     [](Ink& ink) {
         QPainterPath seal;
         constexpr int points = 24;
         // Radii 0.47 and 0.4 take turns, so 24 corners make 12 points. The number must stay even,
         // or two outer corners would meet where the path closes. The pen of 0.06 rounds the
         // points and adds 0.03, which brings them just to the edge of the square.
         for (int i = 0; i < points; ++i) {
             const double angle = 2 * std::numbers::pi * i / points;
             const double radius = i % 2 ? 0.4 : 0.47;
             const QPointF at(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle));
             if (i == 0) {
                 seal.moveTo(at);
             } else {
                 seal.lineTo(at);
             }
         }
         seal.closeSubpath();
         ink.strokeAndFill(0.06).path(seal);
         ink.cutOut().stroke(0.1).polyline({{0.31, 0.52}, {0.44, 0.65}, {0.69, 0.37}});
     }},
    {Set::panel, "app.connected.to.app.below.fill",
     [](Ink& ink) {
         ink.fill();
         ink.painter.drawRoundedRect(QRectF(0.06, 0.06, 0.4, 0.4), 0.1, 0.1);
         ink.painter.drawRoundedRect(QRectF(0.54, 0.54, 0.4, 0.4), 0.1, 0.1);
         ink.stroke(0.08).polyline({{0.26, 0.46}, {0.26, 0.74}, {0.54, 0.74}});
     }},
    {Set::panel, "tray.full",
     [](Ink& ink) {
         ink.stroke(0.075).polyline({{0.08, 0.56},
                                     {0.34, 0.56},
                                     {0.38, 0.67},
                                     {0.62, 0.67},
                                     {0.66, 0.56},
                                     {0.92, 0.56},
                                     {0.92, 0.88},
                                     {0.08, 0.88}},
                                    true);
         ink.line(QPointF(0.3, 0.16), QPointF(0.7, 0.16));
         ink.line(QPointF(0.24, 0.28), QPointF(0.76, 0.28));
         ink.line(QPointF(0.18, 0.4), QPointF(0.82, 0.4));
     }},
    {Set::panel, "tray.2",
     [](Ink& ink) {
         ink.stroke(0.075).polyline({{0.08, 0.12}, {0.92, 0.12}, {0.92, 0.44}, {0.08, 0.44}}, true);
         ink.polyline({{0.08, 0.3}, {0.34, 0.3}, {0.38, 0.37}, {0.62, 0.37}, {0.66, 0.3}, {0.92, 0.3}});
         ink.polyline({{0.08, 0.56}, {0.92, 0.56}, {0.92, 0.88}, {0.08, 0.88}}, true);
         ink.polyline({{0.08, 0.74}, {0.34, 0.74}, {0.38, 0.81}, {0.62, 0.81}, {0.66, 0.74}, {0.92, 0.74}});
     }},
    {Set::panel, "paperclip",
     [](Ink& ink) {
         QPainterPath clip;
         clip.moveTo(0.58, 0.34);
         clip.lineTo(0.58, 0.72);
         // Each arc starts exactly where the line before it ends, here at (0.58, 0.72), and goes
         // clockwise. If one of the two moves without the other, arcTo() adds a line to join them.
         clip.arcTo(QRectF(0.38, 0.62, 0.2, 0.2), 0, -180);
         clip.lineTo(0.38, 0.24);
         clip.arcTo(QRectF(0.38, 0.1, 0.28, 0.28), 180, -180);
         clip.lineTo(0.66, 0.74);
         clip.arcTo(QRectF(0.3, 0.56, 0.36, 0.36), 0, -180);
         clip.lineTo(0.3, 0.34);
         ink.stroke(0.07).path(clip);
     }},
    {Set::panel, "paperplane",
     [](Ink& ink) {
         ink.stroke(0.07).polyline({{0.06, 0.46}, {0.94, 0.1}, {0.62, 0.92}, {0.46, 0.56}}, true);
         ink.line(QPointF(0.46, 0.56), QPointF(0.94, 0.1));
     }},
    {Set::panel, "lock",
     [](Ink& ink) {
         QPainterPath shackle;
         shackle.moveTo(0.32, 0.48);
         shackle.lineTo(0.32, 0.32);
         shackle.arcTo(QRectF(0.32, 0.14, 0.36, 0.36), 180, -180);
         shackle.lineTo(0.68, 0.48);
         ink.stroke(0.09).path(shackle);
         // The shackle's feet reach down to 0.48, below the body's top at 0.44, so the body covers
         // their ends.
         ink.fill();
         ink.painter.drawRoundedRect(QRectF(0.18, 0.44, 0.64, 0.48), 0.08, 0.08);
     }},
    {Set::panel, "chevron.down",
     [](Ink& ink) {
         ink.stroke(0.11).polyline({{0.22, 0.38}, {0.5, 0.66}, {0.78, 0.38}});
     }},
    {Set::panel, "circle.dotted", [](Ink& ink) { dots(ink, 12, 0.41, 0.045); }},
    {Set::panel, "arrow.clockwise.circle.fill",
     [](Ink& ink) {
         ink.fill().circle(middle, 0.46);
         const QRectF circle(0.3, 0.3, 0.4, 0.4);
         QPainterPath arc;
         arc.arcMoveTo(circle, 60);
         arc.arcTo(circle, 60, -300);
         ink.cutOut().stroke(0.08, Qt::RoundCap, Qt::BevelJoin).path(arc);
         ink.fill().polyline({{0.64, 0.22}, {0.66, 0.4}, {0.5, 0.33}}, true);
     }},
    // A four-pointed star.
    {Set::panel, "sparkle",
     [](Ink& ink) {
         QPainterPath star;
         star.moveTo(0.5, 0.04);
         star.cubicTo(0.55, 0.38, 0.62, 0.45, 0.96, 0.5);
         star.cubicTo(0.62, 0.55, 0.55, 0.62, 0.5, 0.96);
         star.cubicTo(0.45, 0.62, 0.38, 0.55, 0.04, 0.5);
         star.cubicTo(0.38, 0.45, 0.45, 0.38, 0.5, 0.04);
         star.closeSubpath();
         ink.fill().path(star);
     }},
    // The app's own two.
    {Set::panel, "envelope.badge",
     [](Ink& ink) {
         envelope(ink, QRectF(0.06, 0.3, 0.76, 0.54));
         // Clears a disc of radius 0.2 out of the envelope for a dot of 0.14, so a gap of 0.06
         // sets the badge apart.
         ink.cutOut().fill().circle(QPointF(0.8, 0.26), 0.2);
         ink.drawOver().fill().circle(QPointF(0.8, 0.26), 0.14);
     }},
    {Set::panel, "envelope.badge.shield.half.filled",
     [](Ink& ink) {
         envelope(ink, QRectF(0.04, 0.2, 0.76, 0.54));
         const QPainterPath badge = shield(0.76, 0.7, 0.34, 0.44);
         // The wide pen clears 0.1 beyond the badge's outline. The outline drawn next takes up
         // 0.0325 of that, and the rest stays as a gap to the envelope.
         ink.cutOut().strokeAndFill(0.2).path(badge);
         ink.drawOver().stroke(0.065).path(badge);
         // The left half filled.
         ink.painter.save();
         // The clip ends at x 0.76, the middle of the badge, so the fill reaches only its left
         // half. The save() and restore() around it keep the clip from cutting what is painted
         // later.
         ink.painter.setClipRect(QRectF(0.5, 0.4, 0.26, 0.6));
         ink.fill().path(badge);
         ink.painter.restore();
     }},
};

// The order of sets is the order of preference: with triage before ask, "info.circle" is the
// triage drawing, and a name that triage lacks falls through to ask. No sets at all find nothing.
// The pointer goes into the constant table, so it stays valid.
const Drawing* find(const QString& name, std::span<const Set> sets) {
    for (Set set : sets) {
        for (const Drawing& drawing : table) {
            if (drawing.set == set && name == QLatin1String(drawing.name)) return &drawing;
        }
    }
    return nullptr;
}

}  // namespace SymbolDrawing_cpp
}  // namespace

bool has(const QString& name, std::span<const Set> sets) { return SymbolDrawing_cpp::find(name, sets) != nullptr; }

bool paint(QPainter& painter, const QString& name, const QColor& colour, std::span<const Set> sets) {
    // With no strengths, layer() gives each layer the full colour.
    return paintLayered(painter, name, colour, sets, {});
}

bool paintLayered(QPainter& painter, const QString& name, const QColor& colour, std::span<const Set> sets,
                  std::span<const double> strengths) {
    const SymbolDrawing_cpp::Drawing* drawing = SymbolDrawing_cpp::find(name, sets);
    // An unknown name leaves the painter untouched, so a caller can still paint something else in
    // its place.
    if (!drawing) return false;
    Ink ink(painter, colour);
    // Before the drawing runs, as layer() reads the strengths while it paints.
    ink.setStrengths(strengths);
    drawing->draw(ink);
    return true;
}

int layerCount(const QString& name, std::span<const Set> sets) {
    const SymbolDrawing_cpp::Drawing* drawing = SymbolDrawing_cpp::find(name, sets);
    if (!drawing) return 0;
    // One pixel is enough, as only the count of layers is wanted and the picture is thrown away.
    // The painter is declared after the image so that it is destroyed first.
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    Ink ink(painter, Qt::black);
    drawing->draw(ink);
    return ink.layersDrawn();
}

std::vector<double> iterativeVariableColour(int layers, double phase) {
    std::vector<double> strengths(std::size_t(std::max(layers, 0)), dimmedLayer);
    if (layers <= 0) return strengths;
    const double at = (phase - std::floor(phase)) * layers;
    for (int i = 0; i < layers; ++i) {
        // Layer i has its middle at i + 0.5. With 4 layers, phase 0.125 gives at = 0.5: layer 0 is
        // at full strength and the others are dimmed. Phase 0.25 gives at = 1, halfway between
        // layers 0 and 1, which are both half lit.
        const double apart = std::abs(at - (i + 0.5));
        // Measured the shorter way round, so the highlight passes from the last layer to the first
        // without a jump: with 4 layers at phase 0, layer 3 is 3.5 apart one way and 0.5 the
        // other, just as near as layer 0.
        const double distance = std::min(apart, layers - apart);
        strengths[std::size_t(i)] = dimmedLayer + (1 - dimmedLayer) * std::clamp(1 - distance, 0.0, 1.0);
    }
    return strengths;
}

}  // namespace corvane::app::symbols
