// clipboard-text: prints the text of the clipboard of the X display it runs
// on, as a program there that pastes would get it, and nothing when it holds
// none. The desktop tests read with it what a window copied.

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // The tests' own platform is offscreen, which has a clipboard of its own.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
