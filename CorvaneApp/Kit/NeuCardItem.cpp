/*
 * Paints a card with its shadows into an image and gives the window that image as textured pieces.
 * The setters of the look pass an altered copy of inputs_ to change(), which works out the target
 * look and jumps to it or starts the animation. While that runs, shownAppearance() blends from_
 * and to_ by its progress, and each step asks for a repaint. updatePaintNode() then paints the
 * look of that moment on a shortened card and lays its pieces out to full size.
 */
#include "NeuCardItem.hpp"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <memory>

#include "CardShadows.hpp"

namespace corvane::app {

namespace {
namespace NeuCardItem_cpp {

QColor toQColor(const look::Colour& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

look::Colour fromQColor(const QColor& c) {
    const QColor rgb = c.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

// The card's picture on a canvas of width × height device pixels: both
// shadows, then the rim lies inside the outline, over the opaque fill: the
// whole card in the rim laid over the fill, then the fill again inside the
// rim. (Two fills cost far less than a stroke along the curved outline.)
QImage picture(const QRectF& card, const CardStretch& corners, const look::CardAppearance& a, int width, int height,
               double scale) {
    // At least one pixel each way, since a QImage with a zero side is null and cannot be painted
    // on.
    QImage canvas(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    if (card.isEmpty()) return canvas;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, 0),
                      shadowsImage(continuousRoundedRect(card, corners.radius), a.shadows, width, height, scale));
    const look::Colour& rim = a.rim;
    const look::Colour& fill = a.fill;
    // The rim laid over the fill, channel by channel: a rim of 1 at opacity 0.25 over a fill of
    // 0.6 gives 0.25 + 0.45 = 0.7. The opacity stays the fill's.
    const look::Colour rimOverFill{rim.red * rim.opacity + fill.red * (1 - rim.opacity),
                                   rim.green * rim.opacity + fill.green * (1 - rim.opacity),
                                   rim.blue * rim.opacity + fill.blue * (1 - rim.opacity), fill.opacity};
    const double w = a.rimWidth;
    painter.fillPath(continuousRoundedRect(card, corners.radius), toQColor(rimOverFill));
    painter.fillPath(continuousRoundedRect(card.adjusted(w, w, -w, -w), corners.rimRadius), toQColor(fill));
    return canvas;
}

// The card's picture in the window: image nodes over one texture, which it
// owns.
class CardNode : public QSGNode {
public:
    std::unique_ptr<QSGTexture> texture;
};

}  // namespace NeuCardItem_cpp
}  // namespace

NeuCardItem::NeuCardItem(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag the scene graph never calls updatePaintNode().
    setFlag(ItemHasContents);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    const auto& c = look::easeOutControlPoints;
    easeOut.addCubicBezierSegment(QPointF(c[0], c[1]), QPointF(c[2], c[3]), QPointF(1, 1));
    animation_.setEasingCurve(easeOut);
    // The animation carries only progress from 0 to 1; the looks it runs between are from_ and
    // to_, so one animation serves every change.
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&animation_, &QVariantAnimation::stateChanged, this, [this] { emit animatingChanged(); });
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

// Not part of inputs_: it alters no pixel, so nothing is repainted, and an animation already
// running goes on. change() reads it when the next value is set.
void NeuCardItem::setReduceMotion(bool value) {
    if (value == reduceMotion_) return;
    reduceMotion_ = value;
    emit inputsChanged();
}

void NeuCardItem::setAccent(const QColor& colour) {
    accent_ = colour;
    auto next = inputs_;
    next.accent = NeuCardItem_cpp::fromQColor(colour);
    change(next);
}

// The order matters: the duration needs the old inputs_ beside the new, and shownAppearance() must
// be read before to_ is replaced and the animation stopped. A press 40% into a hover animation
// thus starts from that blend, without a jump. A change with no duration ends a running animation.
void NeuCardItem::change(look::CardInputs next) {
    if (next == inputs_) return;
    const double seconds = isComponentComplete() ? look::transitionSeconds(inputs_, next, reduceMotion_) : 0;
    const look::CardAppearance shown = shownAppearance();
    inputs_ = next;
    to_ = look::cardAppearance(inputs_);
    animation_.stop();
    if (seconds > 0) {
        from_ = shown;
        animation_.setDuration(int(std::lround(seconds * 1000)));
        animation_.start();
    } else {
        from_ = to_;
    }
    emit inputsChanged();
    update();
}

look::CardAppearance NeuCardItem::shownAppearance() const {
    if (animation_.state() != QAbstractAnimation::Running) return to_;
    return look::between(from_, to_, animation_.currentValue().toDouble());
}

void NeuCardItem::componentComplete() {
    QQuickItem::componentComplete();
    from_ = to_;
}

void NeuCardItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move leaves the picture as it was; only a new size needs another.
    if (newGeometry.size() != oldGeometry.size()) update();
}

void NeuCardItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged && value.boolValue && paintWhenShown_) {
        paintWhenShown_ = false;
        update();
    }
}

// Qt may call this on its render thread while the main thread waits, so the item's members can be
// read here. A hidden item keeps its old node; as this call uses up the pending update,
// paintWhenShown_ makes itemChange() ask for another.
QSGNode* NeuCardItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
    auto* node = static_cast<NeuCardItem_cpp::CardNode*>(oldNode);
    if (!isVisible()) {
        paintWhenShown_ = true;
        return node;
    }
    const QRectF card = boundingRect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    QQuickWindow* shownIn = window();
    // An item 24 points or less in width or height has no card left between its margins. The old
    // node is this method's to delete when it returns none.
    if (card.isEmpty() || !shownIn) {
        delete node;
        return nullptr;
    }
    const double scale = shownIn->effectiveDevicePixelRatio();
    // Rounded up so that a part pixel still has room: 100.5 points at scale 1.5 make 150.75, so
    // 151.
    const int width = int(std::ceil(boundingRect().width() * scale));
    const int height = int(std::ceil(boundingRect().height() * scale));
    const look::CardAppearance a = shownAppearance();
    const CardStretch stretch = cardStretch(card, a.cornerRadius, a.shadows, width, height, scale, a.rimWidth);
    const QImage part =
        NeuCardItem_cpp::picture(stretch.shortCard, stretch, a, stretch.shortWidth, stretch.shortHeight, scale);
    // The pieces are made anew at every paint: Qt 6.4's software renderer
    // kept drawing a reused piece where it had been once the card grew (a
    // section that opened left a piece of its card over the panel's header).
    delete node;
    node = new NeuCardItem_cpp::CardNode;
    std::unique_ptr<QSGTexture> texture(shownIn->createTextureFromImage(part, QQuickWindow::TextureHasAlphaChannel));
    // One image node for each stretch of the short picture.
    for (const auto& x : stretch.columns) {
        for (const auto& y : stretch.rows) {
            QSGImageNode* piece = shownIn->createImageNode();
            // Linear filtering could mix in pixels from beyond the source rect at a piece's edges.
            piece->setFiltering(QSGTexture::Nearest);
            piece->setTexture(texture.get());
            // The source is in the picture's device pixels, the target in the item's points: at
            // scale 2, x.to 40 and x.drawn 200 give a piece 100 points wide, 20 from the left.
            piece->setSourceRect(QRectF(x.from, y.from, x.length, y.length));
            piece->setRect(QRectF(x.to / scale, y.to / scale, x.drawn / scale, y.drawn / scale));
            // Added once whole: the renderer looks at a node as it is added.
            node->appendChildNode(piece);
        }
    }
    // Moving the pointer leaves the texture where it is, so the pieces' plain pointers to it stay
    // good; from here it goes when the node does.
    node->texture = std::move(texture);
    return node;
}

// cardStretch() is asked only for the corner radii here; the card and canvas painted are the
// full-size ones.
QImage NeuCardItem::wholePicture(QSizeF size, const look::CardAppearance& appearance, double scale) {
    const QRectF card = QRectF(QPointF(0, 0), size).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    const int width = int(std::ceil(size.width() * scale));
    const int height = int(std::ceil(size.height() * scale));
    const CardStretch corners =
        cardStretch(card, appearance.cornerRadius, appearance.shadows, width, height, scale, appearance.rimWidth);
    return NeuCardItem_cpp::picture(card, corners, appearance, width, height, scale);
}

}  // namespace corvane::app
