#pragma once
// The card's outline and its two soft shadows, as NeuCardItem paints them.
//
//   QPainter painter(&canvas);                 // width × height device pixels
//   drawCardShadows(painter, card, cornerRadius, shadows, width, height, scale);
//
// A shadow is the card's outline filled, moved by the shadow's offset (to the
// nearest device pixel), blurred by three box blurs (close to a Gaussian whose
// standard deviation is half the shadow's blur radius) and times its opacity;
// the first shadow lies over the second. shadowsImage() works that out over a
// whole canvas. drawCardShadows() draws the same picture for a card of any
// size at the cost of a small one: between its corners, a card's shadows are
// the same all along each side, so they are worked out for the card shortened
// to little more than its corners and the stretch in between is drawn from
// one row or column of that. No image the size of the card is made.
//
// Pure functions of their arguments; any thread.

#include <QImage>
#include <QPainterPath>
#include <QRectF>

#include <array>
#include <vector>

#include "CardLook.hpp"

class QPainter;

namespace corvane::app {

// A rounded rectangle whose corners blend into the sides with continuous
// curvature instead of meeting a quarter circle at a kink; the radius is cut
// where the rectangle is too small for corners of that size.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);

// Both shadows of shape on a canvas of width × height device pixels, shape in
// points (scale device pixels a point); the image carries scale as its device
// pixel ratio.
QImage shadowsImage(const QPainterPath& shape, const std::array<look::Shadow, 2>& shadows, int width, int height,
                    double scale);

// How a card on a canvas of width × height device pixels is drawn from the
// same card shortened to little more than its corners (shortWidth ×
// shortHeight device pixels, the card at shortCard there, in points, its
// corners of the whole card's radius): along each side, `length` of the short
// canvas's pixels from `from` on, drawn over `drawn` pixels from `to` on; the
// stretched middle repeats one row or column as it is. Empty spans when the
// card or the canvas is. rimRadius: the corners' radius inside a rim of
// rimWidth points, the whole card's too.
struct CardStretch {
    struct Span {
        int from = 0, length = 0, to = 0, drawn = 0;
    };
    int shortWidth = 0;
    int shortHeight = 0;
    QRectF shortCard;
    double radius = 0;
    double rimRadius = 0;
    std::vector<Span> columns;
    std::vector<Span> rows;
};
CardStretch cardStretch(const QRectF& card, double cornerRadius, const std::array<look::Shadow, 2>& shadows, int width,
                        int height, double scale, double rimWidth = 0);

// Draws both shadows of the card (continuousRoundedRect(card, cornerRadius))
// on a canvas of width × height device pixels, as shadowsImage() of the whole
// card would show them, within a step of rounding.
void drawCardShadows(QPainter& painter, const QRectF& card, double cornerRadius,
                     const std::array<look::Shadow, 2>& shadows, int width, int height, double scale);

}  // namespace corvane::app
