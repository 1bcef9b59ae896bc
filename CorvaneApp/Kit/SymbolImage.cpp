#include "SymbolImage.hpp"

#include <QPainter>

#include <algorithm>

namespace corvane::app {

SymbolImage::SymbolImage(QQuickItem* parent) : SymbolImage({symbols::Set::kit, symbols::Set::ask}, parent) {}

SymbolImage::SymbolImage(std::vector<symbols::Set> sets, QQuickItem* parent)
    : QQuickPaintedItem(parent), sets_(std::move(sets)) {
    setImplicitSize(16, 16);
    setAntialiasing(true);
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
    if (!symbols::paint(*painter, name_, color_, sets_)) {
        symbols::Ink(*painter, color_).stroke(0.08, Qt::SquareCap, Qt::BevelJoin);
        painter->drawRoundedRect(QRectF(0.16, 0.16, 0.68, 0.68), 0.14, 0.14);
    }
    painter->restore();
}

}  // namespace corvane::app
