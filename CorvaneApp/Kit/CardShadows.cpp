#include "CardShadows.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

#include "BoxBlur.hpp"

namespace corvane::app {

namespace {
namespace CardShadows_cpp {

// How far a corner of the continuous rounded rectangle runs along both sides,
// in radii.
constexpr double cornerReach = 1.52866483;

// The radius the corners of rect get: the one asked for, less where the
// rectangle is too small for corners of that size.
double cornerRadiusWithin(const QRectF& rect, double radius) {
    return std::min(radius, std::min(rect.width(), rect.height()) / 2 / cornerReach);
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

// How many device pixels in from each side of the canvas the shadows can
// change along that side: the widest margin and the corner, then as far as a
// shadow is moved and blurred, and a pixel of antialiasing either way.
// Further in, every row (and every column) of the shadows is the same as the
// next.
int shadowEdge(double margin, double cornerRadius, const std::array<look::Shadow, 2>& shadows, double scale) {
    int spread = 0;
    for (const look::Shadow& shadow : shadows) {
        int blur = 0;
        for (int radius : boxRadii(shadow.radius / 2 * scale)) blur += std::max(radius, 0);
        const long moved = std::max(std::abs(std::lround(shadow.x * scale)), std::abs(std::lround(shadow.y * scale)));
        spread = std::max(spread, int(moved) + blur);
    }
    return int(std::ceil((margin + cornerReach * cornerRadius) * scale)) + spread + 2;
}

}  // namespace CardShadows_cpp
}  // namespace

// Each corner runs cornerReach radii along both sides; the points are given
// per corner in its own frame: (back along the side coming in, on along the
// side going out), in radii.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    constexpr double reach = CardShadows_cpp::cornerReach;
    const double r = CardShadows_cpp::cornerRadiusWithin(rect, radius);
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

QImage shadowsImage(const QPainterPath& shape, const std::array<look::Shadow, 2>& shadows, int width, int height,
                    double scale) {
    const std::vector<float> covered = CardShadows_cpp::coverage(shape, width, height, scale);
    const std::vector<float> over = CardShadows_cpp::shadowCoverage(covered, shadows[0], width, height, scale);
    const std::vector<float> under = CardShadows_cpp::shadowCoverage(covered, shadows[1], width, height, scale);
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

CardStretch cardStretch(const QRectF& card, double cornerRadius, const std::array<look::Shadow, 2>& shadows, int width,
                        int height, double scale, double rimWidth) {
    CardStretch stretch;
    if (card.isEmpty() || width <= 0 || height <= 0) return stretch;
    stretch.radius = std::max(0.0, CardShadows_cpp::cornerRadiusWithin(card, cornerRadius));
    stretch.rimRadius =
        std::max(0.0, CardShadows_cpp::cornerRadiusWithin(card.adjusted(rimWidth, rimWidth, -rimWidth, -rimWidth),
                                                          cornerRadius - rimWidth));
    const double margin =
        std::max({card.left(), card.top(), width / scale - card.right(), height / scale - card.bottom()});
    const int edge = CardShadows_cpp::shadowEdge(std::max(margin, 0.0), stretch.radius, shadows, scale);
    stretch.shortWidth = std::min(width, 2 * edge + 1);
    stretch.shortHeight = std::min(height, 2 * edge + 1);
    // Shortened by whole device pixels, so that its far corners fall on the
    // pixels as the whole card's do.
    stretch.shortCard =
        card.adjusted(0, 0, -(width - stretch.shortWidth) / scale, -(height - stretch.shortHeight) / scale);
    auto spans = [edge](int whole, int shortened) -> std::vector<CardStretch::Span> {
        if (whole == shortened) return {{0, whole, 0, whole}};
        return {{0, edge, 0, edge}, {edge, 1, edge, whole - 2 * edge}, {edge + 1, edge, whole - edge, edge}};
    };
    stretch.columns = spans(width, stretch.shortWidth);
    stretch.rows = spans(height, stretch.shortHeight);
    return stretch;
}

void drawCardShadows(QPainter& painter, const QRectF& card, double cornerRadius,
                     const std::array<look::Shadow, 2>& shadows, int width, int height, double scale) {
    const CardStretch stretch = cardStretch(card, cornerRadius, shadows, width, height, scale);
    if (stretch.columns.empty() || stretch.rows.empty()) return;
    const QImage part = shadowsImage(continuousRoundedRect(stretch.shortCard, stretch.radius), shadows,
                                     stretch.shortWidth, stretch.shortHeight, scale);
    painter.save();
    // The stretched middle repeats its one row or column as it is.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const auto& x : stretch.columns) {
        for (const auto& y : stretch.rows) {
            painter.drawImage(QRectF(x.to / scale, y.to / scale, x.drawn / scale, y.drawn / scale), part,
                              QRectF(x.from, y.from, x.length, y.length));
        }
    }
    painter.restore();
}

}  // namespace corvane::app
