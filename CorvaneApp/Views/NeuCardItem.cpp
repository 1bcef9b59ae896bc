/*
 * Paints a rounded card with its shadows and rim, and eases between looks when its inputs change.
 * The setters for values that shape the look copy the inputs, alter one field and hand the copy to
 * change(), which works out the new target look and either starts the animation or jumps.
 * Animation steps and size changes only ask for a repaint; paint() then takes the blended look of
 * that moment from shownAppearance(). The item must be larger than its shadow margins, since the
 * card is inset by them.
 */
#include "NeuCardItem.hpp"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <cmath>

#include "CardShadows.hpp"

namespace corvane::app {

namespace {

QColor toQColor(const look::Colour& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

look::Colour fromQColor(const QColor& c) {
    // A colour held in another model, such as HSV, is converted once here, before its parts are
    // read.
    const QColor rgb = c.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

}  // namespace

NeuCardItem::NeuCardItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    const auto& c = look::easeOutControlPoints;
    // One cubic segment ending at (1, 1) makes the whole easing curve. The easing is thus already
    // in the animated value, and the blend itself can be linear.
    easeOut.addCubicBezierSegment(QPointF(c[0], c[1]), QPointF(c[2], c[3]), QPointF(1, 1));
    animation_.setEasingCurve(easeOut);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    // The value isn't stored anywhere: paint() reads it back from the animation through
    // shownAppearance().
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&animation_, &QVariantAnimation::stateChanged, this, [this] { emit animatingChanged(); });
    // Both ends start equal, so a paint before the first change already has a complete look.
    from_ = to_ = look::cardAppearance(inputs_);
}

NeuCardItem::Radius NeuCardItem::radius() const {
    switch (inputs_.radius) {
        case look::CardRadius::small:
            return Small;
        case look::CardRadius::medium:
            return Medium;
        case look::CardRadius::large:
            return Large;
    }
    return Medium;
}

void NeuCardItem::setRadius(Radius radius) {
    auto next = inputs_;
    next.radius = radius == Small   ? look::CardRadius::small
                  : radius == Large ? look::CardRadius::large
                                    : look::CardRadius::medium;
    change(next);
}

void NeuCardItem::setPressed(bool value) {
    auto next = inputs_;
    next.pressed = value;
    change(next);
}

void NeuCardItem::setHovering(bool value) {
    auto next = inputs_;
    next.hovering = value;
    change(next);
}

void NeuCardItem::setAccentTint(bool value) {
    auto next = inputs_;
    next.accentTint = value;
    change(next);
}

void NeuCardItem::setHalfDepth(bool value) {
    auto next = inputs_;
    next.halfDepth = value;
    change(next);
}

void NeuCardItem::setDark(bool value) {
    auto next = inputs_;
    next.scheme = value ? look::Scheme::dark : look::Scheme::light;
    change(next);
}

void NeuCardItem::setReduceTransparency(bool value) {
    auto next = inputs_;
    next.reduceTransparency = value;
    change(next);
}

void NeuCardItem::setReduceMotion(bool value) {
    // This flag isn't part of the look, so it bypasses change() and needs no repaint. A running
    // transition carries on; the flag counts from the next change.
    if (value == reduceMotion_) return;
    reduceMotion_ = value;
    emit inputsChanged();
}

void NeuCardItem::setAccent(const QColor& colour) {
    // The colour is kept as given, while the inputs hold its RGB parts.
    accent_ = colour;
    auto next = inputs_;
    next.accent = fromQColor(colour);
    change(next);
}

// Setting an equal value does nothing, so a repeated assignment neither restarts a transition nor
// emits a signal.
void NeuCardItem::change(look::CardInputs next) {
    if (next == inputs_) return;
    // The duration depends on both old and new inputs, so it is taken before inputs_ is
    // overwritten. While QML is still creating the item it is 0, and initial property values
    // appear at once.
    const double seconds = isComponentComplete() ? look::transitionSeconds(inputs_, next, reduceMotion_) : 0;
    // This must be read before to_ changes and the animation stops; afterwards shownAppearance()
    // would give the new target. A change halfway through a transition therefore continues from
    // the look on screen, without a jump.
    const look::CardAppearance shown = shownAppearance();
    inputs_ = next;
    to_ = look::cardAppearance(inputs_);
    animation_.stop();
    if (seconds > 0) {
        from_ = shown;
        // Seconds become whole milliseconds, so 0.15 gives 150.
        animation_.setDuration(int(std::lround(seconds * 1000)));
        animation_.start();
    } else {
        from_ = to_;
    }
    emit inputsChanged();
    update();
}

look::CardAppearance NeuCardItem::shownAppearance() const {
    // Outside a transition the target is the look, whatever value the stopped animation still
    // holds.
    if (animation_.state() != QAbstractAnimation::Running) return to_;
    return look::between(from_, to_, animation_.currentValue().toDouble());
}

void NeuCardItem::componentComplete() {
    // The base call marks the item complete, so changes after it may animate.
    QQuickPaintedItem::componentComplete();
    from_ = to_;
}

void NeuCardItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A pure move leaves the painted content valid; only a new size alters the outline and
    // shadows.
    if (newGeometry.size() != oldGeometry.size()) update();
}

void NeuCardItem::paint(QPainter* painter) {
    // Painting stays within the item's bounds, so the margin on each side leaves the shadows their
    // room. An item no wider or higher than two margins draws nothing.
    const QRectF card = boundingRect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    if (card.isEmpty()) return;
    const look::CardAppearance a = shownAppearance();
    const double scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Device pixels are rounded up so that a partly covered last pixel counts: 100.5 points at
    // scale 1.5 are 150.75, hence 151.
    const int width = int(std::ceil(boundingRect().width() * scale));
    const int height = int(std::ceil(boundingRect().height() * scale));
    const QPainterPath outline = continuousRoundedRect(card, a.cornerRadius);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Both shadows lie under the card.
    drawCardShadows(*painter, card, a.cornerRadius, a.shadows, width, height, scale);
    // The rim lies inside the outline, over the opaque fill: the whole card
    // in the rim laid over the fill, then the fill again inside the rim.
    // (Two fills cost far less than a stroke along the curved outline.)
    const look::Colour& rim = a.rim;
    const look::Colour& fill = a.fill;
    // Each channel is mixed by the rim's opacity: rim 1.0 at opacity 0.25 over fill 0.8 gives 0.25
    // + 0.6 = 0.85.
    const look::Colour rimOverFill{rim.red * rim.opacity + fill.red * (1 - rim.opacity),
                                   rim.green * rim.opacity + fill.green * (1 - rim.opacity),
                                   rim.blue * rim.opacity + fill.blue * (1 - rim.opacity), fill.opacity};
    const double w = a.rimWidth;
    painter->fillPath(outline, toQColor(rimOverFill));
    // The radius shrinks by the rim's width along with the rectangle, which keeps the rim even
    // round the corners: radius 16 with a rim of 1 leaves 15 inside.
    painter->fillPath(continuousRoundedRect(card.adjusted(w, w, -w, -w), a.cornerRadius - w), toQColor(fill));
    painter->restore();
}

}  // namespace corvane::app
