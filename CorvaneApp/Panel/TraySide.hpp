#pragma once
// Which side the tray is, dark or light, so that the tray icon reads on it:
// a light ink on a dark tray, a dark ink on a light one. A Mac's menu bar
// draws its items in its own colours; a Linux tray shows the picture as it is
// drawn, on a bar that may be dark or light whatever the desktop's scheme.
//
// The signs, most telling first: the tray's own pixels around the icon, where
// the tray reports the icon's place (XEmbed trays); GNOME Shell's top bar,
// dark in both schemes, whose StatusNotifierItem host does not say where the
// icon is; the desktop's colour scheme (the freedesktop portal's
// org.freedesktop.appearance color-scheme); the application's palette.
//
// TraySideWatcher gathers the signs and says when the side changed: when the
// palette changes, when the portal's setting changes, and when a reading of
// the tray's pixels finds the other side. Main thread only.

#include <QColor>
#include <QObject>
#include <QRect>

#include <optional>

class QDBusVariant;

namespace corvane::app {

struct TraySigns {
    // The tray's colour around the icon, where it could be read.
    std::optional<QColor> trayPixels;
    // The desktop is GNOME Shell.
    bool gnomeShell = false;
    // The desktop's colour-scheme setting: dark, light, or none said.
    std::optional<bool> schemeDark;
    // The application's palette has a dark window colour.
    bool paletteDark = false;
    bool operator==(const TraySigns&) const = default;
};

bool trayIsDark(const TraySigns& signs);

class TraySideWatcher : public QObject {
    Q_OBJECT

public:
    // Reads the palette and the desktop at once, and asks the portal for the
    // colour scheme (its answer comes later).
    explicit TraySideWatcher(QObject* parent = nullptr);
    ~TraySideWatcher() override;

    bool dark() const { return dark_; }
    const TraySigns& signs() const { return signs_; }
    void setSigns(TraySigns signs);

    // Reads the tray's pixels around the icon at that place on the screen;
    // false when the screen cannot be read there (a compositor that does not
    // allow it, an empty rectangle).
    bool readTray(const QRect& icon);
    // The portal's colour-scheme value, as it answers or announces it: 1
    // prefers dark, 2 prefers light, anything else says nothing.
    void setSchemeFromPortal(unsigned value);

signals:
    // The side changed: the icon is to be drawn again.
    void changed();
    // The desktop's scheme changed, and with it perhaps the tray: its pixels
    // are to be read again (the last reading no longer counts).
    void trayReadingStale();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void askPortal();
    // A sign of the desktop's scheme changed: the tray's reading is dropped.
    void schemeChanged(TraySigns signs);

    TraySigns signs_;
    bool dark_ = false;
};

// The most common colour of the outermost ring of pixels of an image, by
// lightness: the tray's own colour around an icon that leaves its edges bare.
QColor ringColour(const QImage& image);

}  // namespace corvane::app
