#pragma once
// The symbol item of the panel and the welcome window: the panel's own
// drawings of its sections' icons, its disclosure chevron, the check rows'
// dotted circle, the relaunch banner's arrow, the Ask card's star and the
// app's own two first, then the Triage Inbox window's and SymbolImage's.
//
// The tray's picture is the app's symbol with the waiting-on-you count on a
// red badge; the app's icon is the shield symbol in white on a rounded square
// of blue.

#include <QIcon>
#include <QImage>

#include "Platform/TrayIcon.hpp"
#include "Views/SymbolImage.hpp"

namespace corvane::app {

namespace panelsymbols {
// The tray's picture, size points square, in the given ink.
QImage trayImage(const TrayAppearance& appearance, int size, const QColor& ink);
QIcon trayIcon(const TrayAppearance& appearance);
QImage appIconImage(int size);
}  // namespace panelsymbols

class PanelSymbol : public SymbolImage {
    Q_OBJECT

public:
    explicit PanelSymbol(QQuickItem* parent = nullptr);
};

}  // namespace corvane::app
