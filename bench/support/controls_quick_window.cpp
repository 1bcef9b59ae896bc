// The second floor of the app's start: a window that loads what the app's
// first frame needs, with the same Qt. A Qt Quick Controls window in the
// Fusion style (a Pane holding a ColumnLayout with three Labels and a Button),
// made as the app's preview makes its window (offscreen, drawn in software),
// in a program that links Qt Widgets and shows a tray icon as the app does. It
// prints "first-frame rss-kb=N" once its first frame is swapped, then ends.
// bench_app_start starts it in turn with the app.
//
//   controls_quick_window --first-frame

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QUrl>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {
namespace controls_quick_window_cpp {

// The resident memory of this process in kilobytes, from /proc/self/statm.
long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

constexpr const char* kView = R"qml(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Pane {
    width: 320
    height: 240
    ColumnLayout {
        anchors.fill: parent
        Label { text: "Mail"; font.bold: true }
        Label { text: "Nothing is waiting on a reply from you." }
        Label { text: "Updated just now"; opacity: 0.6 }
        Button { text: "Refresh" }
    }
}
)qml";

}  // namespace controls_quick_window_cpp
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));

    QPixmap symbol(22, 22);
    symbol.fill(Qt::black);
    QSystemTrayIcon tray{QIcon(symbol)};
    tray.show();

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(QByteArray(controls_quick_window_cpp::kView), QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        std::fprintf(stderr, "controls_quick_window: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(320, 240);
    item->setParentItem(window.contentItem());
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [] {
            std::printf("first-frame rss-kb=%ld\n", controls_quick_window_cpp::residentKilobytes());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        Qt::SingleShotConnection);
    window.show();
    return QApplication::exec();
}
