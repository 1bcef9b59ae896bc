/*
 * Paints the tray icon, with its optional count badge, and the app's own icon. Measures are
 * fractions of the requested size, so one routine serves all the sizes trayIcon asks for.
 * trayImage lays the symbol down first, then clears a gap in it and draws the pill and the digits
 * on top, an order the badge depends on.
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

QColor trayInk(bool darkTray) { return darkTray ? QColor(0xf2, 0xf2, 0xf7) : QColor(0x1c, 0x1c, 0x1e); }

QRectF traySymbolRect(int size, bool badged) {
    if (!badged) return QRectF(0, 0, size, size);
    constexpr double scale = 0.78;
    // The smaller symbol keeps to the bottom left, leaving the top right to the badge: at size 32
    // it starts 7.04 down and is 24.96 wide and tall.
    return QRectF(0, size * (1 - scale), size * scale, size * scale);
}

QImage trayImage(const TrayAppearance& appearance, int size, const QColor& ink) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool badged = !appearance.badge.empty();
    const QRectF area = traySymbolRect(size, badged);
    p.save();
    p.translate(area.topLeft());
    // The symbol is painted in a square of 1 by 1 stretched over the area; the restore afterwards
    // brings back pixel coordinates for the badge.
    p.scale(area.width(), area.height());
    symbols::paint(p, QString::fromStdString(appearance.symbol), ink, {symbols::Set::panel});
    p.restore();
    if (badged) {
        // The count on a red pill in the top right corner, with a gap cleared
        // around it. Its digits stand a third of the picture tall, as tall as
        // a tray's own small text, so that they read at a tray's size; a
        // longer count is drawn narrower rather than on a wider pill, which
        // would cover the envelope, or cut.
        const QString text = QString::fromStdString(appearance.badge);
        const double height = size * 0.5;
        const double widest = size * 0.62;
        const double padding = height * 0.3;
        const double gap = size * 0.05;
        QFont font = QGuiApplication::font();
        font.setBold(true);
        font.setPixelSize(100);
        // Measured at 100 pixels to learn how tall this font's digits are. If they come to 72, a
        // picture of 32 needs 32 * 0.36 * 100 / 72 = 16 pixels. All ten digits are measured, so
        // the size does not depend on the count shown.
        const QRectF digitsAt100 = QFontMetricsF(font).tightBoundingRect(QStringLiteral("0123456789"));
        font.setPixelSize(std::max(6, int(std::round(size * 0.36 * 100 / std::max(1.0, digitsAt100.height())))));
        const QFontMetricsF metrics(font);
        const QRectF digits = metrics.tightBoundingRect(text);
        // At size 32 the pill is 16 tall and at most 19.84 wide, with 4.8 of padding. Digits 7
        // wide give a round pill of 16; digits 20 wide hit the maximum and are squeezed to 15.04 /
        // 20 = 0.752 of their width.
        const double width = std::clamp(digits.width() + padding, height, widest);
        const double narrower = std::min(1.0, (width - padding) / std::max(1.0, digits.width()));
        const QRectF pill(size - width, 0, width, height);
        p.setPen(Qt::NoPen);
        // Clear makes the covered pixels transparent whatever the brush's colour; SourceOver must
        // be back before the pill is drawn.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        p.drawRoundedRect(pill.adjusted(-gap, -gap, gap, gap), height / 2 + gap, height / 2 + gap);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrush(QColor(0xff, 0x3b, 0x30));
        p.drawRoundedRect(pill, height / 2, height / 2);
        p.setPen(Qt::white);
        p.setFont(font);
        p.translate(pill.center());
        p.scale(narrower, 1);
        // drawText takes the baseline's start, and the bounding rectangle is relative to it, so
        // the negated centre puts the digits' middle on the pill's, where the squeeze is centred
        // too.
        p.drawText(-digits.center(), text);
    }
    return image;
}

QIcon trayIcon(const TrayAppearance& appearance, bool darkTray) {
    const QColor ink = trayInk(darkTray);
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
        // An inset of 0.18 on both sides of 0.64 centres the symbol.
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
