#pragma once
// The system symbols the panel, the welcome window and the tray icon name
// beyond the kit's and the Triage Inbox window's, drawn by hand in one colour
// like SymbolImage: the sections' icons ("checkmark.shield",
// "app.connected.to.app.below.fill", "tray.full", "checkmark.seal.fill"), the
// disclosure chevron ("chevron.down"), the check rows' "circle.dotted", the
// relaunch banner's "arrow.clockwise.circle.fill", the Ask card's four-pointed
// star ("sparkle") and the app's own two ("envelope.badge",
// "envelope.badge.shield.half.filled"). Any other name is drawn by
// TriageSymbol, and so by SymbolImage.
//
// The tray's picture is the app's symbol with the waiting-on-you count on a
// red badge; the app's icon is the shield symbol in white on a rounded square
// of blue.

#include <QIcon>
#include <QImage>

#include "Platform/TrayIcon.hpp"
#include "Views/TriageSymbol.hpp"

namespace corvane::app {

namespace panelsymbols {
bool has(const QString& name);
// Draws the symbol in the unit square (y downwards); false for a name that is
// not one of these.
bool paint(QPainter& painter, const QString& name, const QColor& colour);
// The tray's picture, size points square, in the given ink.
QImage trayImage(const TrayAppearance& appearance, int size, const QColor& ink);
QIcon trayIcon(const TrayAppearance& appearance);
QImage appIconImage(int size);
}  // namespace panelsymbols

class PanelSymbol : public TriageSymbol {
    Q_OBJECT

public:
    explicit PanelSymbol(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

}  // namespace corvane::app
