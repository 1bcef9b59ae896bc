// The floor of the app's start: a minimal Qt Quick window of the same Qt, made
// as the app's preview makes its window (offscreen, drawn in software, one item
// from QML), that prints "first-frame rss-kb=N" once its first frame is
// swapped, then ends. bench_app_start starts it in turn with the app.
//
//   minimal_quick_window --first-frame

#include <QByteArray>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace {
namespace minimal_quick_window_cpp {

// The resident memory of this process in kilobytes, from /proc/self/statm.
long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace minimal_quick_window_cpp
}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    QGuiApplication app(argc, argv);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\nRectangle { width: 320; height: 240; color: \"white\" }\n"),
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        std::fprintf(stderr, "minimal_quick_window: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(320, 240);
    item->setParentItem(window.contentItem());
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [] {
            std::printf("first-frame rss-kb=%ld\n", minimal_quick_window_cpp::residentKilobytes());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        Qt::SingleShotConnection);
    window.show();
    return QGuiApplication::exec();
}
