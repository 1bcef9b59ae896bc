// The main of every app test program: an offscreen application object, so
// that models, timers and views work without a display, and the gallery's
// fonts, so that views lay out alike on every machine.

#include <QGuiApplication>

#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("FONTCONFIG_FILE", CORVANE_SOURCE_DIR "/CorvaneApp/Gallery/fonts.conf", 0);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
