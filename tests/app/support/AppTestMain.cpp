// The main of every app test program: an offscreen application object, so
// that models, timers and views work without a display, and the gallery's
// fonts, so that views lay out alike on every machine. The offscreen
// platform has two screens (offscreen-screens.json): the first, primary, as
// the platform's own, and a short one, 1024 by 600, to its right.
//
// A warning of a view's QML (a binding to a property its model lacks, a
// delegate whose required property no role fills, a type error) fails the
// test during which the engine reported it: a view that reads a misspelt
// name must not pass because it only shows less.
//
// Each test is watched, as in the core's test programs (TestWatchdog.hpp).

#include <QGuiApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TestWatchdog.hpp"

namespace {
namespace AppTestMain_cpp {

QMutex qmlWarningsLock;
QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

// The engine logs its warnings with the QML file's URL as their place, and
// the views' own console calls under the "qml" and "js" categories.
bool fromQML(const QMessageLogContext& context) {
    const QString file = QString::fromUtf8(context.file ? context.file : "");
    const std::string category = context.category ? context.category : "";
    return file.startsWith(QLatin1String("qrc:/")) || file.startsWith(QLatin1String("file:")) || category == "qml" ||
           category == "js";
}

void recordQMLWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if ((type == QtWarningMsg || type == QtCriticalMsg) && fromQML(context)) {
        QMutexLocker locker(&qmlWarningsLock);
        qmlWarnings << message;
    }
    if (previousHandler) previousHandler(type, context, message);
}

class QMLWarningsFailTheTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { take(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        for (const QString& warning : take()) ADD_FAILURE() << "the QML engine warned: " << warning.toStdString();
    }
    static QStringList take() {
        QMutexLocker locker(&qmlWarningsLock);
        QStringList out;
        out.swap(qmlWarnings);
        return out;
    }
};

}  // namespace AppTestMain_cpp
}  // namespace

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) == "offscreen")
        ::setenv("QT_QPA_PLATFORM",
                 "offscreen:configfile=" CORVANE_SOURCE_DIR "/tests/app/support/offscreen-screens.json", 1);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    ::setenv("FONTCONFIG_FILE", CORVANE_SOURCE_DIR "/CorvaneApp/Gallery/fonts.conf", 0);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    corvane::testing::watchEachTest(corvane::testing::testTimeLimit);
    AppTestMain_cpp::previousHandler = qInstallMessageHandler(AppTestMain_cpp::recordQMLWarnings);
    ::testing::UnitTest::GetInstance()->listeners().Append(new AppTestMain_cpp::QMLWarningsFailTheTest);
    return RUN_ALL_TESTS();
}
