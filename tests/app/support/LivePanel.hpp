#pragma once
// The panel in its window over its live models, in the state a fixture
// gives (by default every section full: two assistants found and one of them
// connected, Triage on with its accounts and receipt, the digest's rows and
// attachment hits), the Mail and Triage sections' actions standing in for
// the app's model. The animations run on the test's clock.
//
//   LivePanel live(panelFixture(), false);
//   scrollAndClick(*live.driver, "section.Triage.header");
//   settleFrames(*live.driver, live.clock, *live.scheduler);

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

namespace corvane::app::test {

// A frame, the animations it started run to their end, the items let go of
// are deleted, and a frame of where it all ended.
inline void settleFrames(ViewDriver& driver, AnimationClock& clock, ManualScheduler& scheduler) {
    scheduler.runUntilIdle();
    driver.frame();
    clock.run(std::chrono::seconds(1));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    driver.frame();
    scheduler.runUntilIdle();
}

// The panel with every section full: two assistants found and one of them
// connected (its card under it), Triage on with its accounts and receipt,
// the digest's rows and attachment hits.
inline const char* fullPanel = R"({"panel": {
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

inline gallery::PanelFixture panelFixture(const std::function<void(QJsonObject&)>& change = {}) {
    QJsonObject fixture = QJsonDocument::fromJson(fullPanel).object();
    if (change) {
        QJsonObject panel = fixture["panel"].toObject();
        change(panel);
        fixture["panel"] = panel;
    }
    return gallery::readPanelFixture(fixture);
}

// What the Triage and Mail sections start: saving the key stores it and a
// tick adds or removes its account, as the app's model does, and triage
// turns on once both are there; the messages opened are kept, in order.
class PanelMailActions final : public MailPanelActions {
public:
    AppState* app = nullptr;
    MailState* mail = nullptr;

    void openWindow(const std::string&) override {}
    void openURL(const std::string&) override {}
    std::vector<std::string> opened;
    void openMessage(const std::string& account, int64_t id) override {
        opened.push_back(account + " " + std::to_string(id));
    }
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
    void toggleTriageAccount(const MailAccount& account) override {
        MailSnapshot m = mail->snapshot();
        std::vector<std::string> ids = m.config.triageAccountIDs.value_or(std::vector<std::string>{});
        if (const auto at = std::find(ids.begin(), ids.end(), account.id); at != ids.end())
            ids.erase(at);
        else
            ids.push_back(account.id);
        m.config.triageAccountIDs = ids;
        m.triageActive = m.config.triageActive();
        AppSnapshot a = app->snapshot();
        a.triageAccountIDs = ids;
        a.triageActive = m.triageActive;
        mail->set(std::move(m));
        app->set(std::move(a));
    }
    Task<> clearTriageDecisions() override { co_return; }
    bool saveTriageQuestions(const Kestrel::Questions&) override { return false; }
};

// The panel in its window over live models, in the state a fixture gives.
class LivePanel {
public:
    LivePanel(const gallery::PanelFixture& in, bool reduceMotion) : settings_({reduceMotion, false, false}) {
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
        actions = mailActions.get();
        new MailSectionsModel(std::move(mailState), std::move(mailActions), scheduler, panel_.get());
        setUpViewKit(engine_, settings_);
        host_ = std::make_unique<StatusPanelHost>(engine_, *panel_, false);
        host_->showUnder(QRect());
        driver = std::make_unique<ViewDriver>(*host_->window());
        state.set(in.app);
        mail->set(in.mail);
        settleFrames(*driver, clock, *scheduler);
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
    // What the Mail and Triage sections asked for (the panel owns it).
    PanelMailActions* actions = nullptr;
    std::unique_ptr<ViewDriver> driver;

private:
    AccessibilitySettings settings_;
    RecordingAppActions actions_;
    QQmlEngine engine_;
    std::unique_ptr<StatusPanelModel> panel_;
    std::unique_ptr<StatusPanelHost> host_;
};

}  // namespace corvane::app::test
