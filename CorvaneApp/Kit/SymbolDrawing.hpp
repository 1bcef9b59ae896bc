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
#include <vector>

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

// Some drawings come in layers that a variable-colour effect lights in turn
// (the waves of a speaker, the bars of a waveform), numbered from the
// innermost or leftmost. paintLayered draws such a symbol with each layer at
// the strength given for it (a factor on the colour's opacity; a layer with
// none given is drawn whole), the rest of the drawing whole.
bool paintLayered(QPainter& painter, const QString& name, const QColor& colour, std::span<const Set> sets,
                  std::span<const double> strengths);
// How many such layers name has; 0 for a drawing in one piece or none.
int layerCount(const QString& name, std::span<const Set> sets);

// The iterative variable-colour effect at phase (0 up to 1) of one cycle: a
// light passes over the layers one after another, the others dimmed to
// dimmedLayer, each layer lit in full at the middle of its share of the cycle
// and fading into its neighbours; at the cycle's end it is back where it
// began. One strength per layer.
constexpr double dimmedLayer = 0.3;
std::vector<double> iterativeVariableColour(int layers, double phase);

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
    // From here on, draws layer index of the drawing's variable-colour
    // layers, at its strength; whole() ends the layer.
    Ink& layer(int index);
    Ink& whole();
    // The strengths of the layers, and the number of layers drawn so far.
    void setStrengths(std::span<const double> strengths) { strengths_ = strengths; }
    int layersDrawn() const { return layersDrawn_; }

    void line(QPointF from, QPointF to);
    // Straight lines through the points, closed back to the first one when
    // closed is set.
    void polyline(std::initializer_list<QPointF> points, bool closed = false);
    void circle(QPointF centre, double radius);
    void path(const QPainterPath& path);

    QPainter& painter;

private:
    // Gives the pen and brush in use the current colour.
    void recolour();

    QColor colour_;
    QColor current_;
    std::span<const double> strengths_;
    int layersDrawn_ = 0;
};

}  // namespace corvane::app::symbols
