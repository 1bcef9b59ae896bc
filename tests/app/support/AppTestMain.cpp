// The main of every app test program: an offscreen application object, so
// that models, timers and views work without a display, and the gallery's
// fonts, so that views lay out alike on every machine. The offscreen
// platform has two screens (offscreen-screens.json): the first, primary, as
// the platform's own, and a short one, 1024 by 600, to its right.

#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) == "offscreen")
        ::setenv("QT_QPA_PLATFORM",
                 "offscreen:configfile=" CORVANE_SOURCE_DIR "/tests/app/support/offscreen-screens.json", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("FONTCONFIG_FILE", CORVANE_SOURCE_DIR "/CorvaneApp/Gallery/fonts.conf", 0);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
