#include "PanelSymbols.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

namespace corvane::app {

namespace {

// As the other symbols: the unit square, y downwards, strokes of one weight;
// knocked-out parts are cleared so that what lies behind shows through.

constexpr double stroke = 0.085;

QPen pen(const QColor& colour, double width = stroke) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void clearMode(QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Clear); }
void drawMode(QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_SourceOver); }

void tick(QPainter& p, const QColor& c, double width, QPointF a, QPointF b, QPointF d) {
    p.setPen(pen(c, width));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(d);
    p.drawPath(path);
}

// A shield centred on (cx, cy), w wide and h high.
QPainterPath shield(double cx, double cy, double w, double h) {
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

void envelope(QPainter& p, const QColor& c, const QRectF& r) {
    p.setPen(pen(c, 0.075));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 0.06, 0.06);
    QPainterPath flap;
    flap.moveTo(r.left() + 0.03, r.top() + 0.04);
    flap.lineTo(r.center().x(), r.top() + r.height() * 0.55);
    flap.lineTo(r.right() - 0.03, r.top() + 0.04);
    p.drawPath(flap);
}

using Draw = std::function<void(QPainter&, const QColor&)>;

const std::map<QString, Draw>& drawings() {
    static const std::map<QString, Draw> table = {
        {"checkmark.shield",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c));
             p.setBrush(Qt::NoBrush);
             p.drawPath(shield(0.5, 0.5, 0.72, 0.86));
             tick(p, c, stroke, {0.34, 0.5}, {0.46, 0.62}, {0.66, 0.38});
         }},
        {"checkmark.seal.fill",
         [](QPainter& p, const QColor& c) {
             QPainterPath seal;
             constexpr int points = 24;
             for (int i = 0; i < points; ++i) {
                 const double angle = 2 * std::numbers::pi * i / points;
                 const double radius = i % 2 ? 0.4 : 0.47;
                 const QPointF at(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle));
                 if (i == 0)
                     seal.moveTo(at);
                 else
                     seal.lineTo(at);
             }
             seal.closeSubpath();
             p.setPen(pen(c, 0.06));
             p.setBrush(c);
             p.drawPath(seal);
             clearMode(p);
             tick(p, Qt::black, 0.1, {0.31, 0.52}, {0.44, 0.65}, {0.69, 0.37});
         }},
        {"app.connected.to.app.below.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawRoundedRect(QRectF(0.06, 0.06, 0.4, 0.4), 0.1, 0.1);
             p.drawRoundedRect(QRectF(0.54, 0.54, 0.4, 0.4), 0.1, 0.1);
             p.setPen(pen(c, 0.08));
             p.setBrush(Qt::NoBrush);
             QPainterPath link;
             link.moveTo(0.26, 0.46);
             link.lineTo(0.26, 0.74);
             link.lineTo(0.54, 0.74);
             p.drawPath(link);
         }},
        {"tray.full",
         [](QPainter& p, const QColor& c) {
             p.setPen(pen(c, 0.075));
             p.setBrush(Qt::NoBrush);
             QPainterPath tray;
             tray.moveTo(0.08, 0.56);
             tray.lineTo(0.34, 0.56);
             tray.lineTo(0.38, 0.67);
             tray.lineTo(0.62, 0.67);
             tray.lineTo(0.66, 0.56);
             tray.lineTo(0.92, 0.56);
             tray.lineTo(0.92, 0.88);
             tray.lineTo(0.08, 0.88);
             tray.closeSubpath();
             p.drawPath(tray);
             p.drawLine(QPointF(0.3, 0.16), QPointF(0.7, 0.16));
             p.drawLine(QPointF(0.24, 0.28), QPointF(0.76, 0.28));
             p.drawLine(QPointF(0.18, 0.4), QPointF(0.82, 0.4));
         }},
        {"chevron.down",
         [](QPainter& p, const QColor& c) { tick(p, c, 0.11, {0.22, 0.38}, {0.5, 0.66}, {0.78, 0.38}); }},
        {"circle.dotted",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             for (int i = 0; i < 12; ++i) {
                 const double angle = 2 * std::numbers::pi * i / 12;
                 p.drawEllipse(QPointF(0.5 + 0.41 * std::cos(angle), 0.5 + 0.41 * std::sin(angle)), 0.045, 0.045);
             }
         }},
        {"arrow.clockwise.circle.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
             clearMode(p);
             const QRectF circle(0.3, 0.3, 0.4, 0.4);
             p.setPen(QPen(Qt::black, 0.08, Qt::SolidLine, Qt::RoundCap));
             p.setBrush(Qt::NoBrush);
             QPainterPath arc;
             arc.arcMoveTo(circle, 60);
             arc.arcTo(circle, 60, -300);
             p.drawPath(arc);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             QPainterPath head;
             head.moveTo(0.64, 0.22);
             head.lineTo(0.66, 0.4);
             head.lineTo(0.5, 0.33);
             head.closeSubpath();
             p.drawPath(head);
         }},
        {"sparkle",
         [](QPainter& p, const QColor& c) {
             QPainterPath star;
             star.moveTo(0.5, 0.04);
             star.cubicTo(0.55, 0.38, 0.62, 0.45, 0.96, 0.5);
             star.cubicTo(0.62, 0.55, 0.55, 0.62, 0.5, 0.96);
             star.cubicTo(0.45, 0.62, 0.38, 0.55, 0.04, 0.5);
             star.cubicTo(0.38, 0.45, 0.45, 0.38, 0.5, 0.04);
             star.closeSubpath();
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawPath(star);
         }},
        {"envelope.badge",
         [](QPainter& p, const QColor& c) {
             envelope(p, c, QRectF(0.06, 0.3, 0.76, 0.54));
             p.setPen(Qt::NoPen);
             clearMode(p);
             p.setBrush(Qt::black);
             p.drawEllipse(QPointF(0.8, 0.26), 0.2, 0.2);
             drawMode(p);
             p.setBrush(c);
             p.drawEllipse(QPointF(0.8, 0.26), 0.14, 0.14);
         }},
        {"envelope.badge.shield.half.filled",
         [](QPainter& p, const QColor& c) {
             envelope(p, c, QRectF(0.04, 0.2, 0.76, 0.54));
             const QPainterPath badge = shield(0.76, 0.7, 0.34, 0.44);
             clearMode(p);
             p.setPen(QPen(Qt::black, 0.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
             p.setBrush(Qt::black);
             p.drawPath(badge);
             drawMode(p);
             p.setPen(pen(c, 0.065));
             p.setBrush(Qt::NoBrush);
             p.drawPath(badge);
             // The left half filled.
             p.save();
             p.setClipRect(QRectF(0.5, 0.4, 0.26, 0.6));
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawPath(badge);
             p.restore();
         }},
    };
    return table;
}

}  // namespace

namespace panelsymbols {

bool has(const QString& name) { return drawings().count(name) > 0; }

bool paint(QPainter& painter, const QString& name, const QColor& colour) {
    auto it = drawings().find(name);
    if (it == drawings().end()) return false;
    it->second(painter, colour);
    return true;
}

QImage trayImage(const TrayAppearance& appearance, int size, const QColor& ink) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.save();
    p.scale(size, size);
    paint(p, QString::fromStdString(appearance.symbol), ink);
    p.restore();
    if (!appearance.badge.empty()) {
        // The count on a red pill over the top right corner, with a gap
        // cleared around it.
        const QString text = QString::fromStdString(appearance.badge);
        QFont font = QGuiApplication::font();
        font.setBold(true);
        font.setPixelSize(std::max(7, int(std::round(size * 0.42))));
        const QFontMetricsF metrics(font);
        const double height = size * 0.56;
        const double width = std::min<double>(size, std::max(height, metrics.horizontalAdvance(text) + size * 0.24));
        const QRectF pill(size - width, 0, width, height);
        p.setPen(Qt::NoPen);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        p.drawRoundedRect(pill.adjusted(-size * 0.06, -size * 0.06, size * 0.06, size * 0.06), height / 2 + size * 0.06,
                          height / 2 + size * 0.06);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrush(QColor(0xff, 0x3b, 0x30));
        p.drawRoundedRect(pill, height / 2, height / 2);
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(pill, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, width));
    }
    return image;
}

QIcon trayIcon(const TrayAppearance& appearance) {
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(trayImage(appearance, size, ink)));
    return icon;
}

QImage appIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, size);
    fill.setColorAt(0, QColor(0x4a, 0x90, 0xf0));
    fill.setColorAt(1, QColor(0x1d, 0x5f, 0xd8));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(size * 0.04, size * 0.04, size * 0.92, size * 0.92), size * 0.22, size * 0.22);
    QImage symbol(size, size, QImage::Format_ARGB32_Premultiplied);
    symbol.fill(Qt::transparent);
    {
        QPainter s(&symbol);
        s.setRenderHint(QPainter::Antialiasing);
        s.translate(size * 0.18, size * 0.18);
        s.scale(size * 0.64, size * 0.64);
        paint(s, QString::fromLatin1("envelope.badge.shield.half.filled"), Qt::white);
    }
    p.drawImage(0, 0, symbol);
    return image;
}

}  // namespace panelsymbols

PanelSymbol::PanelSymbol(QQuickItem* parent) : TriageSymbol(parent) {}

void PanelSymbol::paint(QPainter* painter) {
    if (!panelsymbols::has(name())) {
        TriageSymbol::paint(painter);
        return;
    }
    const double side = std::min(width(), height());
    if (side <= 0) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - side) / 2, (height() - side) / 2);
    painter->scale(side, side);
    panelsymbols::paint(*painter, name(), color());
    painter->restore();
}

}  // namespace corvane::app
