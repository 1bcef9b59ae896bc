// The app's log stays clean on the paths a person takes: each of the panel's
// sections opens and closes, by a click and by itself, and the welcome
// window's steps finish and the window closes, without a word from QML. A
// binding that reads through the parent of a repeated row complains as the
// section or step holding the row is torn down (the row has lost its parent
// by then): such a line fails the test and names the step that wrote it.

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Clock.hpp"
#include "Gallery/PanelPreview.hpp"
#include "Kit/ViewKit.hpp"
#include "LivePanel.hpp"
#include "ManualScheduler.hpp"
#include "Panel/AssistantRowsModel.hpp"
#include "Panel/MailPanelSource.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/PanelViews.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "PanelFakes.hpp"
#include "State/AppSnapshot.hpp"
#include "System/Accessibility.hpp"
#include "System/Updater.hpp"
#include "ViewDriver.hpp"
#include "Welcome/WelcomeViews.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace QuietLogTest_cpp {

// What the QML engine and the views' own console calls write while it lives
// (passed on to the program's handler as well).
class QmlWords {
public:
    QmlWords() {
        current_ = this;
        previous_ = qInstallMessageHandler(&QmlWords::record);
    }
    ~QmlWords() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    QmlWords(const QmlWords&) = delete;
    QmlWords& operator=(const QmlWords&) = delete;

    // What was written since the last call.
    QStringList take() {
        QMutexLocker locker(&lock_);
        QStringList out;
        out.swap(words_);
        return out;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        const QString file = QString::fromUtf8(context.file ? context.file : "");
        const std::string category = context.category ? context.category : "";
        const bool qml = file.startsWith(QLatin1String("qrc:/")) || file.startsWith(QLatin1String("file:")) ||
                         category == "qml" || category == "js";
        if (current_ && qml && type != QtDebugMsg && type != QtInfoMsg) {
            QMutexLocker locker(&current_->lock_);
            current_->words_ << message;
        }
        if (previous_) previous_(type, context, message);
    }

    static inline QmlWords* current_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
    QMutex lock_;
    QStringList words_;
};

}  // namespace QuietLogTest_cpp
}  // namespace

namespace {
namespace QuietLogTest_cpp {

// Each section opened and closed by clicks on its header, twice over, with
// its spring and with reduce motion: its rows come and go without a word.
TEST(QuietLog, EachPanelSectionOpensAndClosesByClicksWithoutAWordFromQML) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "full motion");
        QmlWords words;
        LivePanel live(panelFixture(), reduce);
        EXPECT_EQ(words.take(), QStringList()) << "as the panel shows";
        for (int round = 0; round < 2; ++round) {
            for (const QString title : {"Setup", "Assistants", "Triage", "Mail"}) {
                for (int click = 0; click < 2; ++click) {
                    const bool wasShown = live.shows(title);
                    ASSERT_TRUE(scrollAndClick(*live.driver, "section." + title + ".header")) << title.toStdString();
                    settleFrames(*live.driver, live.clock, *live.scheduler);
                    const std::string step = (wasShown ? "closing " : "opening ") + title.toStdString() + " by a click";
                    ASSERT_NE(live.shows(title), wasShown) << step;
                    EXPECT_EQ(words.take(), QStringList()) << step;
                }
            }
        }
    }
}

// Triage switched on with no key yet needs the person, and stands open by
// itself; once the key typed into it is saved, triage runs and the section
// closes by itself, without a word.
TEST(QuietLog, TriageClosesByItselfOnceItsKeyIsSavedWithoutAWordFromQML) {
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "full motion");
        QmlWords words;
        LivePanel live(panelFixture([](QJsonObject& panel) {
                           panel["triage"] = QJsonObject{{"enabled", true}, {"accounts", QJsonArray{"ACC1"}}};
                       }),
                       reduce);
        ASSERT_TRUE(live.shows("Triage")) << "the section needs the person and is open";
        ASSERT_TRUE(scrollAndClick(*live.driver, "triage.key.field"));
        live.driver->type("kst-123");
        settleFrames(*live.driver, live.clock, *live.scheduler);
        ASSERT_TRUE(scrollAndClick(*live.driver, "triage.key.save"));
        settleFrames(*live.driver, live.clock, *live.scheduler);
        settleFrames(*live.driver, live.clock, *live.scheduler);
        ASSERT_TRUE(live.state.snapshot().triageActive) << "the key was saved";
        EXPECT_FALSE(live.shows("Triage")) << "the section closed by itself";
        EXPECT_EQ(words.take(), QStringList());
    }
}

}  // namespace QuietLogTest_cpp
}  // namespace

namespace {
namespace QuietLogTest_cpp {

// The welcome window over the app's state: the last step lists the
// assistants found until one is connected, when the step is done and its
// rows go; the window closes and opens again, without a word.
TEST(QuietLog, TheWelcomeWindowsStepsFinishAndItClosesWithoutAWordFromQML) {
    QmlWords words;
    AnimationClock clock;
    auto scheduler = std::make_shared<ManualScheduler>();
    AccessibilitySettings settings;
    QQmlEngine engine;
    AppSnapshot start;
    start.mailAccess = platform::mailAccess();
    start.desktop = platform::desktop();
    AppState state(start);
    RecordingAppActions actions;
    auto defaults = std::make_shared<MemoryUserDefaults>();
    {
        WelcomeWindowHost host(engine, state, actions, defaults, true);
        host.show();
        ASSERT_TRUE(host.window());
        ViewDriver driver(*host.window());
        settleFrames(driver, clock, *scheduler);
        AppSnapshot granted = state.snapshot();
        granted.fullDiskAccess = AppModel::Check::ok();
        granted.mailAutomation = AppModel::Check::ok();
        granted.installed = {Connectors::Assistant::claudeDesktop, Connectors::Assistant::cursor};
        state.set(granted);
        settleFrames(driver, clock, *scheduler);
        ASSERT_TRUE(driver.find("step3.Cursor.title")) << "the last step lists the assistants found";
        EXPECT_EQ(words.take(), QStringList()) << "as the steps are done up to the last";

        AppSnapshot connected = state.snapshot();
        connected.connected = {Connectors::Assistant::cursor};
        state.set(connected);
        settleFrames(driver, clock, *scheduler);
        ASSERT_FALSE(driver.find("step3.Cursor.title")) << "the last step is done";
        EXPECT_EQ(words.take(), QStringList()) << "as the last step is done";

        host.window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.show();
        settleFrames(driver, clock, *scheduler);
        host.window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(words.take(), QStringList()) << "as the window closes and opens again";
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(words.take(), QStringList()) << "as the window goes";
}

}  // namespace QuietLogTest_cpp
}  // namespace
