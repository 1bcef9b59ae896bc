/*
 * Paints a named symbol and drives its two animations. The setters record state, and paint() works
 * out each frame from the animations' current values, so a tick need only call update(). Two names
 * link the halves: paint() notes in drawn_ what it last painted, which setName() checks before
 * starting a replacement, and leaving_ is non-empty only while the old symbol is still to be
 * painted.
 */
#include "SymbolImage.hpp"

#include <QPainter>

#include <algorithm>

namespace corvane::app {

SymbolImage::SymbolImage(QQuickItem* parent) : SymbolImage({symbols::Set::kit, symbols::Set::ask}, parent) {}

SymbolImage::SymbolImage(std::vector<symbols::Set> sets, QQuickItem* parent)
    : QQuickPaintedItem(parent), sets_(std::move(sets)) {
    setImplicitSize(16, 16);
    setAntialiasing(true);
    effect_.setStartValue(0.0);
    effect_.setEndValue(1.0);
    effect_.setDuration(effectCycleMs);
    effect_.setLoopCount(-1);
    connect(&effect_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    replace_.setStartValue(0.0);
    replace_.setEndValue(1.0);
    replace_.setDuration(replaceMs);
    replace_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&replace_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&replace_, &QVariantAnimation::finished, this, [this] {
        leaving_.clear();
        update();
    });
}

void SymbolImage::setName(const QString& name) {
    if (name == name_) return;
    // Stopping early does not emit finished, so leaving_ has to be cleared by hand here.
    replace_.stop();
    leaving_.clear();
    // If only a has been painted and the name goes to b and then c before the next paint, b is not
    // drawn_, so c shows at once.
    if (replaces_ && !still_ && !name_.isEmpty() && name_ == drawn_) {
        leaving_ = name_;
        replace_.start();
    }
    name_ = name;
    emit nameChanged();
    updateEffect();
    update();
}

void SymbolImage::setVariableColor(bool on) {
    if (on == variableColor_) return;
    variableColor_ = on;
    updateEffect();
    emit effectChanged();
    update();
}

void SymbolImage::setStill(bool still) {
    if (still == still_) return;
    still_ = still;
    if (still) {
        replace_.stop();
        leaving_.clear();
    }
    updateEffect();
    emit effectChanged();
    update();
}

void SymbolImage::setReplaces(bool on) {
    if (on == replaces_) return;
    replaces_ = on;
    emit effectChanged();
}

void SymbolImage::updateEffect() {
    const bool wanted = variableColor_ && !still_ && symbols::layerCount(name_, sets_) > 0;
    // A change from one layered symbol to another leaves the running effect alone, so its cycle
    // goes on without a jump.
    if (wanted == effectRunning()) return;
    if (wanted)
        effect_.start();
    else
        effect_.stop();
    emit effectChanged();
}

void SymbolImage::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

bool SymbolImage::paintSymbol(QPainter& painter, const QString& name, double strength, double scale,
                              const std::vector<double>& layers) {
    QColor colour = color_;
    colour.setAlphaF(float(colour.alphaF() * strength));
    painter.save();
    // Scaling about the middle: at scale 0.5 the unit square covers 0.25 to 0.75 on both axes.
    painter.translate(0.5, 0.5);
    painter.scale(scale, scale);
    painter.translate(-0.5, -0.5);
    const bool drawn = symbols::paintLayered(painter, name, colour, sets_, layers);
    painter.restore();
    return drawn;
}

void SymbolImage::paint(QPainter* painter) {
    const double side = std::min(width(), height());
    if (side <= 0) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side, side);
    std::vector<double> strengths;
    if (effectRunning())
        strengths =
            symbols::iterativeVariableColour(symbols::layerCount(name_, sets_), effect_.currentValue().toDouble());
    drawn_ = name_;
    // With replaced at 0.6, the old symbol has strength 0.4 and size 0.7, the new one strength 0.6
    // and size 0.8.
    const double replaced = leaving_.isEmpty() ? 1.0 : replace_.currentValue().toDouble();
    if (!leaving_.isEmpty()) paintSymbol(*painter, leaving_, 1 - replaced, 1 - 0.5 * replaced, {});
    // The placeholder is drawn at full size and strength even during a replacement.
    if (!paintSymbol(*painter, name_, replaced, 0.5 + 0.5 * replaced, strengths)) {
        symbols::Ink(*painter, color_).stroke(0.08, Qt::SquareCap, Qt::BevelJoin);
        painter->drawRoundedRect(QRectF(0.16, 0.16, 0.68, 0.68), 0.14, 0.14);
    }
    painter->restore();
}

}  // namespace corvane::app
