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

// A frame, the animations it started run to their end, the items let go of
// are deleted, and a frame of where it all ended.
void settle(ViewDriver& driver, AnimationClock& clock, ManualScheduler& scheduler) {
    scheduler.runUntilIdle();
    driver.frame();
    clock.run(1s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    driver.frame();
    scheduler.runUntilIdle();
}

// The panel with every section full: two assistants found and one of them
// connected (its card under it), Triage on with its accounts and receipt,
// the digest's rows and attachment hits.
const char* fullPanel = R"({"panel": {
    "fullDiskAccess": "ok", "mailAutomation": "ok", "localAI": "ok",
    "installed": ["Claude Desktop", "Cursor", "Codex"], "connected": ["Claude Desktop"],
    "waitingOnYou": 2,
    "now": "2026-12-13T18:00:00Z", "lastUsed": "2026-12-13T17:55:00Z",
    "triage": {"enabled": true, "key": "kst-key", "accounts": ["ACC1"]},
    "mail": {
        "digest": {
            "waitingOnYou": [
                {"subject": "Invoice overdue", "counterpart": "Ana <ana@example.com>", "daysWaiting": 1},
                {"subject": "Lunch on Friday?", "counterpart": "Ben", "daysWaiting": 0}],
            "waitingOnThem": [{"subject": "Contract draft", "counterpart": "Dev", "daysWaiting": 2}],
            "bulkSenderCount": 3},
        "attachmentQuery": "pdf",
        "attachmentHits": [{"name": "a.pdf", "sender": "Ana", "subject": "Invoice"},
                           {"name": "b.pdf", "sender": "Ben", "subject": "Scans"}],
        "accounts": [{"id": "ACC1", "name": "Work", "addresses": ["me@work.example"]},
                     {"id": "ACC2", "name": "Home", "addresses": ["me@home.example"]}],
        "receipt": {"sentToday": 2, "sentTotal": 12, "decidedLocally": 5, "accountsSent": ["ACC1"]}}}})";

PanelFixture panelFixture(const std::function<void(QJsonObject&)>& change = {}) {
    QJsonObject fixture = QJsonDocument::fromJson(fullPanel).object();
    if (change) {
        QJsonObject panel = fixture["panel"].toObject();
        change(panel);
        fixture["panel"] = panel;
    }
    return readPanelFixture(fixture);
}

// What the Triage and Mail sections start: saving the key stores it, as the
// app's model does, and triage turns on once the key is there.
class PanelMailActions final : public MailPanelActions {
public:
    AppState* app = nullptr;
    MailState* mail = nullptr;

    void openWindow(const std::string&) override {}
    void openURL(const std::string&) override {}
    void openMessage(const std::string&, int64_t) override {}
    void setShowUnsubscribeSheet(bool) override {}
    Task<> searchAttachments(std::string) override { co_return; }
    Task<std::optional<UnsubscribeTarget>> unsubscribeTarget(BulkSender) override {
        co_return UnsubscribeTarget::none();
    }
    Task<Approval::Decision> requestSend(std::string, std::string, std::string, std::string) override {
        co_return Approval::Decision::cancelled;
    }
    void reportMessage(std::string) override {}
    void setTriage(bool) override {}
    bool saveTriageKey(const std::string& typed) override {
        MailSnapshot m = mail->snapshot();
        m.config.triageKey = typed;
        m.triageActive = m.config.triageActive();
        AppSnapshot a = app->snapshot();
        a.triageKey = typed;
        a.triageActive = m.triageActive;
        mail->set(std::move(m));
        app->set(std::move(a));
        return true;
    }
    void forgetTriageKey() override {}
    void toggleTriageAccount(const MailAccount&) override {}
    Task<> clearTriageDecisions() override { co_return; }
    bool saveTriageQuestions(const Kestrel::Questions&) override { return false; }
};

// The panel in its window over live models, in the state a fixture gives.
class LivePanel {
public:
    LivePanel(const PanelFixture& in, bool reduceMotion) : settings_({reduceMotion, false, false}) {
        AssistantDetailServices::Parts detail;
        detail.scheduler = scheduler;
        detail.clock = std::make_shared<ManualClock>(in.now);
        if (in.lastUsed) detail.lastUsed = [lastUsed = *in.lastUsed] { return std::optional<Timestamp>(lastUsed); };
        detail.running = std::make_shared<FakeRunningApplications>();
        detail.workspace = std::make_shared<RecordingWorkspace>();
        AppSnapshot start;
        start.mailAccess = platform::mailAccess();
        start.desktop = platform::desktop();
        state.set(start);
        panel_ = std::make_unique<StatusPanelModel>(state, actions_, std::make_shared<NoUpdater>(), scheduler,
                                                    std::make_shared<AssistantDetailServices>(std::move(detail)));
        MailSnapshot mailStart;
        mailStart.desktop = platform::desktop();
        auto mailState = std::make_unique<MailState>(mailStart);
        mail = mailState.get();
        auto mailActions = std::make_unique<PanelMailActions>();
        mailActions->app = &state;
        mailActions->mail = mail;
        new MailSectionsModel(std::move(mailState), std::move(mailActions), scheduler, panel_.get());
        setUpViewKit(engine_, settings_);
        host_ = std::make_unique<StatusPanelHost>(engine_, *panel_, false);
        host_->showUnder(QRect());
        driver = std::make_unique<ViewDriver>(*host_->window());
        state.set(in.app);
        mail->set(in.mail);
        settle(*driver, clock, *scheduler);
    }
    ~LivePanel() {
        host_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        scheduler->runUntilIdle();
    }

    bool shows(const QString& title) const { return driver->find("section." + title + ".content") != nullptr; }

    AnimationClock clock;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    AppState state;
    MailState* mail = nullptr;
    std::unique_ptr<ViewDriver> driver;

private:
    AccessibilitySettings settings_;
    RecordingAppActions actions_;
    QQmlEngine engine_;
    std::unique_ptr<StatusPanelModel> panel_;
    std::unique_ptr<StatusPanelHost> host_;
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
                    settle(*live.driver, live.clock, *live.scheduler);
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
        settle(*live.driver, live.clock, *live.scheduler);
        ASSERT_TRUE(scrollAndClick(*live.driver, "triage.key.save"));
        settle(*live.driver, live.clock, *live.scheduler);
        settle(*live.driver, live.clock, *live.scheduler);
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
        settle(driver, clock, *scheduler);
        AppSnapshot granted = state.snapshot();
        granted.fullDiskAccess = AppModel::Check::ok();
        granted.mailAutomation = AppModel::Check::ok();
        granted.installed = {Connectors::Assistant::claudeDesktop, Connectors::Assistant::cursor};
        state.set(granted);
        settle(driver, clock, *scheduler);
        ASSERT_TRUE(driver.find("step3.Cursor.title")) << "the last step lists the assistants found";
        EXPECT_EQ(words.take(), QStringList()) << "as the steps are done up to the last";

        AppSnapshot connected = state.snapshot();
        connected.connected = {Connectors::Assistant::cursor};
        state.set(connected);
        settle(driver, clock, *scheduler);
        ASSERT_FALSE(driver.find("step3.Cursor.title")) << "the last step is done";
        EXPECT_EQ(words.take(), QStringList()) << "as the last step is done";

        host.window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.show();
        settle(driver, clock, *scheduler);
        host.window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(words.take(), QStringList()) << "as the window closes and opens again";
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(words.take(), QStringList()) << "as the window goes";
}

}  // namespace QuietLogTest_cpp
}  // namespace
