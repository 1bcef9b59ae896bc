/*
 * Renders the tray's picture and the app's icon into transparent square images, with measures
 * given as fractions of the size so that they hold at different resolutions. trayIcon() calls
 * trayImage() once per size and gathers the results in one icon. Both pictures get their symbol
 * from symbols::paint(), with the painter scaled first so that a unit square covers the symbol's
 * area. The font and palette come from QGuiApplication, which must exist before a tray picture
 * with a badge or a tray icon is made.
 */
#include "PanelSymbols.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace corvane::app {

namespace panelsymbols {

QImage trayImage(const TrayAppearance& appearance, int size, const QColor& ink) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.save();
    p.scale(size, size);
    symbols::paint(p, QString::fromStdString(appearance.symbol), ink, {symbols::Set::panel});
    // The badge below is measured in pixels, so the unit scale has to be undone first, along with
    // any painter state the symbol changed.
    p.restore();
    if (!appearance.badge.empty()) {
        // The count on a red pill over the top right corner, with a gap
        // cleared around it.
        const QString text = QString::fromStdString(appearance.badge);
        QFont font = QGuiApplication::font();
        font.setBold(true);
        // The floor of 7 pixels guards small sizes: 16 gives 6.72, rounded to 7, while 32 gives
        // 13.
        font.setPixelSize(std::max(7, int(std::round(size * 0.42))));
        const QFontMetricsF metrics(font);
        const double height = size * 0.56;
        // The pill is never narrower than it is high, so a short count sits in a circle, and never
        // wider than the picture. At size 32 the height is 17.92; text 10 wide needs 17.68 and
        // gets 17.92, text 20 wide gets 27.68.
        const double width = std::min<double>(size, std::max(height, metrics.horizontalAdvance(text) + size * 0.24));
        const QRectF pill(size - width, 0, width, height);
        p.setPen(Qt::NoPen);
        // Clear erases whatever the shape covers, so the brush's colour doesn't matter, only that
        // it is opaque.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        p.drawRoundedRect(pill.adjusted(-size * 0.06, -size * 0.06, size * 0.06, size * 0.06), height / 2 + size * 0.06,
                          height / 2 + size * 0.06);
        // Without this the pill and its text would erase too.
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
    // The ink is read once per call, so an icon already made keeps its colour when the palette
    // changes.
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
    // The symbol gets a layer of its own: parts it clears become transparent there and let the
    // blue show, instead of cutting holes through the blue square.
    QImage symbol(size, size, QImage::Format_ARGB32_Premultiplied);
    symbol.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is drawn onto the icon.
        QPainter s(&symbol);
        s.setRenderHint(QPainter::Antialiasing);
        // An inset of 0.18 on both sides and a scale of 0.64 add up to 1, which centres the
        // symbol: at size 100 it spans 18 to 82.
        s.translate(size * 0.18, size * 0.18);
        s.scale(size * 0.64, size * 0.64);
        symbols::paint(s, QString::fromLatin1("envelope.badge.shield.half.filled"), Qt::white, {symbols::Set::panel});
    }
    p.drawImage(0, 0, symbol);
    return image;
}

}  // namespace panelsymbols

PanelSymbol::PanelSymbol(QQuickItem* parent)
    : SymbolImage({symbols::Set::panel, symbols::Set::triage, symbols::Set::kit, symbols::Set::ask}, parent) {}

}  // namespace corvane::app
