#include "SymbolImage.hpp"

#include <QPainter>
#include <QPainterPath>

#include "AskSymbols.hpp"

#include <cmath>
#include <numbers>

namespace corvane::app {

namespace {

// Every symbol is drawn in a unit square (0...1 on both axes, y downwards),
// scaled to the item. Knocked-out parts of the filled symbols are cleared, so
// whatever lies behind shows through, as with the system's filled symbols.

void checkmarkCircleFill(QPainter& p, const QColor& colour) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen tick(Qt::black, 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(0.29, 0.52);
    path.lineTo(0.44, 0.66);
    path.lineTo(0.71, 0.36);
    p.drawPath(path);
}

void exclamationmarkTriangleFill(QPainter& p, const QColor& colour) {
    QPainterPath triangle;
    triangle.moveTo(0.5, 0.1);
    triangle.lineTo(0.93, 0.86);
    triangle.lineTo(0.07, 0.86);
    triangle.closeSubpath();
    // A round-joined outline over the fill rounds the corners.
    p.setPen(QPen(colour, 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPath(triangle);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, 0.09, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0.5, 0.38), QPointF(0.5, 0.6));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(0.5, 0.74), 0.055, 0.055);
}

// Two arcs chasing each other round a circle, clockwise, each ending in an
// arrowhead.
void arrowTriangleCirclepath(QPainter& p, const QColor& colour) {
    const QPointF centre(0.5, 0.5);
    const double radius = 0.34;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    p.setPen(QPen(colour, 0.09, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    const double starts[] = {160, 340};  // degrees, counter-clockwise from three o'clock
    const double sweep = -120;
    for (double start : starts) {
        QPainterPath arc;
        arc.arcMoveTo(circle, start);
        arc.arcTo(circle, start, sweep);
        p.drawPath(arc);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (double start : starts) {
        const double end = (start + sweep) * std::numbers::pi / 180;
        const QPointF tip = centre + QPointF(std::cos(end), -std::sin(end)) * radius;
        // Clockwise on screen, the direction of travel at the end of the arc.
        const QPointF along(std::sin(end), std::cos(end));
        const QPointF across(std::cos(end), -std::sin(end));
        QPainterPath head;
        head.moveTo(tip + along * 0.18);
        head.lineTo(tip - along * 0.02 + across * 0.16);
        head.lineTo(tip - along * 0.02 - across * 0.16);
        head.closeSubpath();
        p.drawPath(head);
    }
}

// An arc, clockwise from half past one round to twelve, where an arrowhead
// points on to the right.
void arrowClockwise(QPainter& p, const QColor& colour) {
    const QRectF circle(0.16, 0.16, 0.68, 0.68);
    p.setPen(QPen(colour, 0.09, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.arcMoveTo(circle, 45);
    arc.arcTo(circle, 45, -315);
    p.drawPath(arc);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath head;
    head.moveTo(0.66, 0.16);
    head.lineTo(0.46, 0.03);
    head.lineTo(0.46, 0.29);
    head.closeSubpath();
    p.drawPath(head);
}

void placeholder(QPainter& p, const QColor& colour) {
    p.setPen(QPen(colour, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.16, 0.16, 0.68, 0.68), 0.14, 0.14);
}

}  // namespace

SymbolImage::SymbolImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(16, 16);
    setAntialiasing(true);
}

bool SymbolImage::isKnown(const QString& name) {
    return name == QLatin1String("checkmark.circle.fill") || name == QLatin1String("exclamationmark.triangle.fill") ||
           name == QLatin1String("arrow.triangle.2.circlepath") || name == QLatin1String("arrow.clockwise") ||
           asksymbols::has(name);
}

void SymbolImage::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    emit nameChanged();
    update();
}

void SymbolImage::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void SymbolImage::paint(QPainter* painter) {
    const double side = std::min(width(), height());
    if (side <= 0) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side, side);
    if (name_ == QLatin1String("checkmark.circle.fill")) {
        checkmarkCircleFill(*painter, color_);
    } else if (name_ == QLatin1String("exclamationmark.triangle.fill")) {
        exclamationmarkTriangleFill(*painter, color_);
    } else if (name_ == QLatin1String("arrow.triangle.2.circlepath")) {
        arrowTriangleCirclepath(*painter, color_);
    } else if (name_ == QLatin1String("arrow.clockwise")) {
        arrowClockwise(*painter, color_);
    } else if (!asksymbols::paint(*painter, name_, color_)) {
        placeholder(*painter, color_);
    }
    painter->restore();
}

}  // namespace corvane::app
