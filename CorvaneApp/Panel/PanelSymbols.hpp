#pragma once
// The symbol item of the panel and the welcome window: the panel's own
// drawings of its sections' icons, its disclosure chevron, the check rows'
// dotted circle, the relaunch banner's arrow, the Ask card's star and the
// app's own two first, then the Triage Inbox window's and SymbolImage's.
//
// The tray's picture is the app's symbol with the waiting-on-you count on a
// red badge, in an ink that reads on the tray's side; the app's icon is the
// shield symbol in white on a rounded square of blue. With a count, the
// symbol draws a little smaller in the lower left and the badge takes the
// upper right corner, so that the badge covers little of the envelope.

#include <QIcon>
#include <QImage>
#include <QtQml/qqmlregistration.h>

#include "Kit/SymbolImage.hpp"
#include "TrayIcon.hpp"

namespace corvane::app {

namespace panelsymbols {
// The ink of the tray's picture: near white on a dark tray, near black on a
// light one.
QColor trayInk(bool darkTray);
// Where the symbol goes in the tray's picture, size points square: all of it,
// or, beside a badge, the lower left part.
QRectF traySymbolRect(int size, bool badged);
// The tray's picture, size points square, in the given ink.
QImage trayImage(const TrayAppearance& appearance, int size, const QColor& ink);
// The picture at the sizes trays ask for, for a tray of that side.
QIcon trayIcon(const TrayAppearance& appearance, bool darkTray);
QImage appIconImage(int size);
}  // namespace panelsymbols

class PanelSymbol : public corvane::app::SymbolImage {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit PanelSymbol(QQuickItem* parent = nullptr);
};

}  // namespace corvane::app
