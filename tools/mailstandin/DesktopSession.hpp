#pragma once
// Whether the stand-in's windows (the send dialog, a message's window) can
// show on a desktop, for the small Qt programs that draw them:
//
//   if (!standin::desktop::prepare()) return 3;  // before the application object
//   QApplication app(argc, argv);
//   if (!standin::desktop::shows()) return 3;    // no display could be reached
//
// No desktop: no display named in DISPLAY or WAYLAND_DISPLAY, or a Qt platform
// that draws nowhere (offscreen, minimal), as headless runs ask for.

#include <QGuiApplication>
#include <QString>

#include <cstdlib>

namespace standin::desktop {

inline bool named(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

inline bool drawsNowhere(const QString& platform) {
    return platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal"));
}

// False where no desktop is there to show a window on; otherwise picks the
// desktop's platform. A display that cannot be reached then leaves Qt on the
// offscreen platform, which shows() sees, rather than ending the program.
inline bool prepare() {
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) return false;
    if (named("QT_QPA_PLATFORM")) {
        const QString platform = QString::fromLocal8Bit(std::getenv("QT_QPA_PLATFORM"));
        if (drawsNowhere(platform)) return false;
        // The platform named (or the desktop's own) gets offscreen to fall
        // back on: Qt aborts where a named platform cannot start.
        if (!platform.contains(QLatin1String("offscreen")))
            ::setenv("QT_QPA_PLATFORM", (platform + QLatin1String(";offscreen")).toLocal8Bit().constData(), 1);
        return true;
    }
    ::setenv("QT_QPA_PLATFORM", named("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
    return true;
}

// After the application object: whether it draws on a desktop.
inline bool shows() { return !drawsNowhere(QGuiApplication::platformName()); }

}  // namespace standin::desktop
