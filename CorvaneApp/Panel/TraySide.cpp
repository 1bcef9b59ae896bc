/*
 * Decides whether the tray behind the icon is dark or light by keeping a set of signs and ranking
 * them. The palette and the desktop's name are read in the constructor, the portal's colour scheme
 * arrives later over D-Bus, and readTray() adds a screen grab when its caller knows where the icon
 * is. New signs pass through setSigns(), which stores them and emits changed() only when the
 * verdict flips. A change of palette or scheme goes through schemeChanged() first, which drops the
 * pixel reading, since that would otherwise outrank the news.
 */
#include "TraySide.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace corvane::app {

namespace {
namespace TraySide_cpp {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* portalSettings = "org.freedesktop.portal.Settings";
constexpr const char* appearanceGroup = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

// HSL lightness runs from 0 to 255, so this splits it in half: a bar of #303030 has 48 and is
// dark, a mid grey of #808080 has 128 and is light.
bool isDarkColour(const QColor& colour) { return colour.lightness() < 128; }

bool paletteIsDark() { return isDarkColour(QGuiApplication::palette().color(QPalette::Window)); }

bool desktopIsGnomeShell() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop) return false;
    // "GNOME", "ubuntu:GNOME", "GNOME-Classic:GNOME"
    std::string_view rest = desktop;
    // Takes one colon-separated entry at a time and compares it whole. "ubuntu:GNOME" fails on
    // "ubuntu", goes on with "GNOME" and matches, while "GNOME-Classic" alone does not. Without a
    // colon left, substr(0, npos) is the whole remainder and the loop then ends.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        if (rest.substr(0, colon) == "GNOME") return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

// The portal answers a variant, which Read wraps in one more.
std::optional<unsigned> schemeValue(QVariant value) {
    // Unwraps to any depth, so the same function serves the doubly wrapped answer of Read and the
    // value carried by SettingChanged. What is not a number gives nullopt, and the callers then
    // leave the signs as they were.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const unsigned number = value.toUInt(&ok);
    return ok ? std::optional<unsigned>(number) : std::nullopt;
}

}  // namespace TraySide_cpp
}  // namespace

// The first sign that has something to say wins, and the order matters: with gnomeShell set and
// schemeDark false the tray is still dark, but a light pixel reading overrules both.
bool trayIsDark(const TraySigns& s) {
    if (s.trayPixels) return TraySide_cpp::isDarkColour(*s.trayPixels);
    if (s.gnomeShell) return true;
    if (s.schemeDark) return *s.schemeDark;
    return s.paletteDark;
}

// Gives an invalid colour for an empty image. Otherwise each edge pixel is counted once: a 4x3
// image gives 8 from its top and bottom rows and 2 from its sides, and the entry at index 5 of
// those 10 is taken. The checks on h and w keep a single row or column from being counted twice.
QColor ringColour(const QImage& image) {
    if (image.isNull() || image.width() < 1 || image.height() < 1) return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<QRgb> ring;
    const int w = rgb.width(), h = rgb.height();
    for (int x = 0; x < w; ++x) {
        ring.push_back(rgb.pixel(x, 0));
        if (h > 1) ring.push_back(rgb.pixel(x, h - 1));
    }
    for (int y = 1; y + 1 < h; ++y) {
        ring.push_back(rgb.pixel(0, y));
        if (w > 1) ring.push_back(rgb.pixel(w - 1, y));
    }
    // The median by lightness: a symbol or badge touching the edge is outvoted.
    auto middle = ring.begin() + ptrdiff_t(ring.size() / 2);
    std::nth_element(ring.begin(), middle, ring.end(),
                     [](QRgb a, QRgb b) { return QColor(a).lightness() < QColor(b).lightness(); });
    return QColor(*middle);
}

// dark_ is set directly and not through setSigns(), so dark() is right from the start and no
// signal is emitted during construction.
TraySideWatcher::TraySideWatcher(QObject* parent) : QObject(parent) {
    signs_.paletteDark = TraySide_cpp::paletteIsDark();
    signs_.gnomeShell = TraySide_cpp::desktopIsGnomeShell();
    dark_ = trayIsDark(signs_);
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    askPortal();
}

TraySideWatcher::~TraySideWatcher() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

// The signs are stored even when the side stays the same, so signs() is current and later copies
// build on them.
void TraySideWatcher::setSigns(TraySigns signs) {
    signs_ = std::move(signs);
    const bool dark = trayIsDark(signs_);
    if (dark == dark_) return;
    dark_ = dark;
    emit changed();
}

// True means that a reading was taken, not that the side changed. On failure the signs keep their
// former values.
bool TraySideWatcher::readTray(const QRect& icon) {
    if (!icon.isValid() || icon.isEmpty()) return false;
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (!screen) return false;
    // screenAt() takes desktop coordinates, but grabWindow(0) counts from the screen's own corner:
    // on a screen starting at x 1920, an icon at 3000 is grabbed at 1080.
    const QRect on = icon.translated(-screen->geometry().topLeft());
    const QImage shot = screen->grabWindow(0, on.x(), on.y(), on.width(), on.height()).toImage();
    if (shot.isNull() || shot.width() < 2 || shot.height() < 2) return false;
    TraySigns signs = signs_;
    signs.trayPixels = ringColour(shot);
    setSigns(signs);
    return true;
}

// A filter on the application object sees the events of every object in the main thread, hence the
// check on watched. The event is passed on, not consumed.
bool TraySideWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) {
        TraySigns signs = signs_;
        signs.paletteDark = TraySide_cpp::paletteIsDark();
        if (signs != signs_) schemeChanged(signs);
    }
    return QObject::eventFilter(watched, event);
}

void TraySideWatcher::askPortal() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the question is sent, so a change made while the answer is under way is
    // not missed. The slot is found by its signature text, which has to stay in step with
    // portalSettingChanged().
    bus.connect(TraySide_cpp::portalService, TraySide_cpp::portalPath, TraySide_cpp::portalSettings, "SettingChanged",
                this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    // Asked without waiting: a portal started on demand may take seconds.
    auto call = QDBusMessage::createMethodCall(TraySide_cpp::portalService, TraySide_cpp::portalPath,
                                               TraySide_cpp::portalSettings, "Read");
    call << QString::fromLatin1(TraySide_cpp::appearanceGroup) << QString::fromLatin1(TraySide_cpp::colorSchemeKey);
    // Being a child of this object, the watcher goes with it if the answer is still outstanding.
    // An error or the 5000 ms timeout leaves schemeDark unset, and the palette decides in its
    // place.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        QDBusPendingReply<QVariant> reply = *done;
        if (reply.isError()) return;
        if (auto value = TraySide_cpp::schemeValue(reply.value())) setSchemeFromPortal(*value);
    });
}

// The signal is sent for other settings too, so group and key are both checked.
void TraySideWatcher::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != QLatin1String(TraySide_cpp::appearanceGroup) || key != QLatin1String(TraySide_cpp::colorSchemeKey))
        return;
    if (auto scheme = TraySide_cpp::schemeValue(value.variant())) setSchemeFromPortal(*scheme);
}

void TraySideWatcher::setSchemeFromPortal(unsigned value) {
    TraySigns signs = signs_;
    // 1: prefers dark, 2: prefers light, 0: no preference.
    signs.schemeDark = value == 1 ? std::optional<bool>(true) : value == 2 ? std::optional<bool>(false) : std::nullopt;
    // A repeated announcement of the same scheme stops here and does not cost the tray's pixel
    // reading.
    if (signs != signs_) schemeChanged(signs);
}

// Whether there was a reading is noted before it is dropped. The remaining signs give a
// provisional side first, then trayReadingStale() asks for fresh pixels, and only if there had
// been some.
void TraySideWatcher::schemeChanged(TraySigns signs) {
    const bool hadReading = signs.trayPixels.has_value();
    signs.trayPixels.reset();
    setSigns(std::move(signs));
    if (hadReading) emit trayReadingStale();
}

}  // namespace corvane::app
