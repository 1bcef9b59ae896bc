#include "NeuCardItem.hpp"

#include <QEasingCurve>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "BoxBlur.hpp"

namespace corvane::app {

namespace {

QColor toQColor(const look::Colour& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
}

look::Colour fromQColor(const QColor& c) {
    const QColor rgb = c.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

// A rounded rectangle whose corners blend into the sides with continuous
// curvature instead of meeting a quarter circle at a kink. Each corner runs
// 1.52866 radii along both sides; the points are given per corner in its own
// frame: (back along the side coming in, on along the side going out), in
// radii.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    constexpr double reach = 1.52866483;
    const double r = std::min(radius, std::min(rect.width(), rect.height()) / 2 / reach);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    struct Corner {
        QPointF at, in, out;  // the corner, the direction along the side coming in and going out
    };
    const Corner corners[] = {
        {rect.topRight(), {1, 0}, {0, 1}},
        {rect.bottomRight(), {0, 1}, {-1, 0}},
        {rect.bottomLeft(), {-1, 0}, {0, -1}},
        {rect.topLeft(), {0, -1}, {1, 0}},
    };
    auto point = [r](const Corner& c, double back, double on) { return c.at - c.in * (back * r) + c.out * (on * r); };
    path.moveTo(point(corners[3], 0, reach));
    for (const Corner& c : corners) {
        path.lineTo(point(c, 1.52866471, 0));
        path.cubicTo(point(c, 1.08849323, 0), point(c, 0.86840689, 0), point(c, 0.66993427, 0.06549600));
        path.lineTo(point(c, 0.63149399, 0.07491100));
        path.cubicTo(point(c, 0.37282392, 0.16905899), point(c, 0.16906013, 0.37282401),
                     point(c, 0.07491176, 0.63149399));
        path.cubicTo(point(c, 0, 0.86840701), point(c, 0, 1.08849299), point(c, 0, reach));
    }
    path.closeSubpath();
    return path;
}

// One box blur along rows (step 1) or columns (step width); outside the
// buffer counts as transparent.
void boxBlur(const std::vector<float>& in, std::vector<float>& out, int width, int height, int radius, bool rows) {
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int stride = rows ? 1 : width;
    const float scale = 1.0f / float(2 * radius + 1);
    for (int line = 0; line < lines; ++line) {
        const int base = rows ? line * width : line;
        float sum = 0;
        for (int k = 0; k <= std::min(radius, length - 1); ++k) sum += in[size_t(base + k * stride)];
        for (int i = 0; i < length; ++i) {
            out[size_t(base + i * stride)] = sum * scale;
            const int enter = i + radius + 1;
            const int leave = i - radius;
            if (enter < length) sum += in[size_t(base + enter * stride)];
            if (leave >= 0) sum -= in[size_t(base + leave * stride)];
        }
    }
}

// The shape's coverage (0...1) on a canvas of width × height device pixels.
std::vector<float> coverage(const QPainterPath& shape, int width, int height, double scale) {
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.fillPath(shape, Qt::black);
    }
    std::vector<float> alpha(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < width; ++x) alpha[size_t(y) * size_t(width) + size_t(x)] = float(qAlpha(line[x])) / 255.0f;
    }
    return alpha;
}

// A shadow: the shape's coverage moved by the shadow's offset (to the
// nearest device pixel, which the blur makes invisible), blurred, times the
// shadow's opacity; 0...1 per device pixel.
std::vector<float> shadowCoverage(const std::vector<float>& shape, const look::Shadow& shadow, int width, int height,
                                  double scale) {
    const int dx = int(std::lround(shadow.x * scale));
    const int dy = int(std::lround(shadow.y * scale));
    std::vector<float> alpha(shape.size(), 0.0f);
    for (int y = std::max(0, dy); y < std::min(height, height + dy); ++y) {
        for (int x = std::max(0, dx); x < std::min(width, width + dx); ++x) {
            alpha[size_t(y) * size_t(width) + size_t(x)] = shape[size_t(y - dy) * size_t(width) + size_t(x - dx)];
        }
    }
    std::vector<float> scratch(alpha.size());
    for (int radius : boxRadii(shadow.radius / 2 * scale)) {
        if (radius <= 0) continue;
        boxBlur(alpha, scratch, width, height, radius, true);
        boxBlur(scratch, alpha, width, height, radius, false);
    }
    const float opacity = float(std::clamp(shadow.colour.opacity, 0.0, 1.0));
    for (float& a : alpha) a = std::clamp(a * opacity, 0.0f, 1.0f);
    return alpha;
}

// Both shadows of shape in one image, the first laid over the second.
QImage shadowsImage(const QPainterPath& shape, const std::array<look::Shadow, 2>& shadows, int width, int height,
                    double scale) {
    const std::vector<float> covered = coverage(shape, width, height, scale);
    const std::vector<float> over = shadowCoverage(covered, shadows[0], width, height, scale);
    const std::vector<float> under = shadowCoverage(covered, shadows[1], width, height, scale);
    const look::Colour& top = shadows[0].colour;
    const look::Colour& bottom = shadows[1].colour;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const float a1 = over[i];
            const float a2 = under[i] * (1 - a1);
            auto channel = [&](double c1, double c2) {
                return int(float(c1) * a1 * 255 + float(c2) * a2 * 255 + 0.5f);
            };
            line[x] = qRgba(channel(top.red, bottom.red), channel(top.green, bottom.green),
                            channel(top.blue, bottom.blue), int((a1 + a2) * 255 + 0.5f));
        }
    }
    image.setDevicePixelRatio(scale);
    return image;
}

}  // namespace

NeuCardItem::NeuCardItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    const auto& c = look::easeOutControlPoints;
    easeOut.addCubicBezierSegment(QPointF(c[0], c[1]), QPointF(c[2], c[3]), QPointF(1, 1));
    animation_.setEasingCurve(easeOut);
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

void NeuCardItem::setReduceMotion(bool value) {
    if (value == reduceMotion_) return;
    reduceMotion_ = value;
    emit inputsChanged();
}

void NeuCardItem::setAccent(const QColor& colour) {
    accent_ = colour;
    auto next = inputs_;
    next.accent = fromQColor(colour);
    change(next);
}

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
    QQuickPaintedItem::componentComplete();
    from_ = to_;
}

void NeuCardItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

void NeuCardItem::paint(QPainter* painter) {
    const QRectF card = boundingRect().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    if (card.isEmpty()) return;
    const look::CardAppearance a = shownAppearance();
    const double scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int width = int(std::ceil(boundingRect().width() * scale));
    const int height = int(std::ceil(boundingRect().height() * scale));
    const QPainterPath outline = continuousRoundedRect(card, a.cornerRadius);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Both shadows lie under the card.
    painter->drawImage(QPointF(0, 0), shadowsImage(outline, a.shadows, width, height, scale));
    // The rim lies inside the outline, over the opaque fill: the whole card
    // in the rim laid over the fill, then the fill again inside the rim.
    // (Two fills cost far less than a stroke along the curved outline.)
    const look::Colour& rim = a.rim;
    const look::Colour& fill = a.fill;
    const look::Colour rimOverFill{rim.red * rim.opacity + fill.red * (1 - rim.opacity),
                                   rim.green * rim.opacity + fill.green * (1 - rim.opacity),
                                   rim.blue * rim.opacity + fill.blue * (1 - rim.opacity), fill.opacity};
    const double w = a.rimWidth;
    painter->fillPath(outline, toQColor(rimOverFill));
    painter->fillPath(continuousRoundedRect(card.adjusted(w, w, -w, -w), a.cornerRadius - w), toQColor(fill));
    painter->restore();
}

}  // namespace corvane::app
