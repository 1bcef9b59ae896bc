// Every gallery fixture reached as the running app reaches it: the view is
// shown in a window over its live models in their starting state, then the
// models are driven into the fixture's state through their own operations
// and faked services (a question typed and answered, a permission refused,
// a download under way), the frames and the animations run, and what a
// person sees then (each text and control shown, of a usable size, inside
// the window and on top) must be what the same fixture shows when its
// models are set before the view is made. So a view that shows a state only
// when it is made in it (an item bound to its own children's visibility,
// which stays hidden once hidden) fails here, as does a row of a column that
// does not take the column's width.

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ask/AskSetupModel.hpp"
#include "AskFakes.hpp"
#include "Gallery/AskPreview.hpp"
#include "Gallery/PanelPreview.hpp"
#include "Gallery/Preview.hpp"
#include "Gallery/TriageInboxPreview.hpp"
#include "Kit/ActionButton.hpp"
#include "Kit/UpdateCheck.hpp"
#include "Panel/AssistantRowsModel.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "PanelFakes.hpp"
#include "SpeechFakes.hpp"
#include "System/Scheduler.hpp"
#include "System/Updater.hpp"
#include "System/UserDefaults.hpp"
#include "TestSupport.hpp"
#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxSections.hpp"
#include "TriageInbox/TriageInboxTexts.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"
#include "Welcome/WelcomeModel.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::gallery;
using namespace corvane::app::test;
using namespace std::chrono_literals;

namespace {
namespace LiveWalkTest_cpp {

// How long a held step of a fake (an answer still streaming, a download
// under way) waits for the scene to let it go: the scene opens it when it
// ends, long before.
constexpr std::chrono::milliseconds held = std::chrono::minutes(10);

QJsonObject readFixture(const GalleryCase& c) {
    QFile file(c.path());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
    return QJsonDocument::fromJson(file.readAll()).object();
}

// One view's live models, with the fakes under them, and how the running
// app brings them to a fixture's state.
class LiveScene {
public:
    virtual ~LiveScene() = default;
    // The view's properties over models in their starting state, owned by
    // owner.
    virtual QVariantMap models(QObject* owner) = 0;
    // Brings the models, and the window through the driver, to the
    // fixture's state, after the window is shown; the animations run on
    // clock.
    virtual void drive(ViewDriver& driver, AnimationClock& clock) = 0;

    // The view shown, once it is.
    QQuickItem* view = nullptr;

protected:
    // A frame, then the animations it started run their course, and a
    // frame of where they ended.
    static void frames(ViewDriver& driver, AnimationClock& clock) {
        driver.frame();
        clock.run(1s);
        driver.frame();
    }
};

// ---------------------------------------------------------------------------
// The Ask window

// The local model server as the fixture has it; a download reports its
// progress and then holds until the scene ends.
class HeldDownloadServices final : public AskServices {
public:
    bool running = true;
    bool installed = true;
    std::vector<Ollama::Model> models;
    Config stored;
    std::pair<int64_t, int64_t> pullProgress{0, 1};
    Latch pullEnds{"the end of the scene"};

    bool isServerRunning() override { return running; }
    std::vector<Ollama::Model> localModels() override { return models; }
    void pull(const std::string&, const std::function<void(int64_t, int64_t)>& progress) override {
        progress(pullProgress.first, pullProgress.second);
        pullEnds.wait(nullptr, held);
    }
    bool serverInstalled() override { return installed; }
    int countAccounts() override { return 2; }
    Config loadConfig() override { return stored; }
    void updateConfig(const std::function<void(Config&)>& change) override { change(stored); }
};

class AskScene final : public LiveScene {
public:
    explicit AskScene(const QJsonObject& fixture) : in_(readAskFixture(fixture)) {
        speech_.scheduler = manual_;
        synth_->withVoice = in_.hasVoice;
        stored_.speakAnswers = in_.readAloud;
        clock_->set(in_.now);
        services_->running = in_.state.readiness != AskModel::Readiness::notInstalled &&
                             in_.state.readiness != AskModel::Readiness::notRunning;
        services_->installed = in_.state.readiness != AskModel::Readiness::notInstalled;
        services_->models = in_.state.models;
        if (in_.state.selected) services_->stored.assistantModel = *in_.state.selected;
        if (in_.state.pulling) services_->pullProgress = *in_.state.pulling;
        if (in_.blocked) speech_.permissions->statuses[*in_.blocked] = SpeechPermissions::Status::denied;
    }
    ~AskScene() override {
        // What the fakes still hold lets go, so that the workers end and what
        // they hand back runs.
        answerEnds_.open();
        services_->pullEnds.open();
        threads_->settle();
        manual_->runUntilIdle();
    }

    QVariantMap models(QObject* owner) override {
        AskModel::Environment env;
        env.assistant = assistant_;
        env.services = services_;
        env.installer = installer_;
        env.scheduler = threads_;
        env.clock = clock_;
        env.locale = "en_US";
        env.timeZone = "UTC";
        model_ = new AskModel(env, owner);
        speechInput_ = new SpeechInput(speech_.environment(), owner);
        SpeechOutput::Environment out;
        out.synthesizer = synth_;
        out.loadConfig = [this] { return stored_; };
        out.updateConfig = [this](const std::function<void(Config&)>& change) { change(stored_); };
        out.locale = "en_US";
        voice_ = new SpeechOutput(out, owner);
        AskTalkController::Environment talkEnv;
        talkEnv.model = model_;
        talkEnv.speech = speechInput_;
        talkEnv.voice = voice_;
        talkEnv.defaults = std::make_shared<MemoryUserDefaults>();
        talkEnv.workspace = std::make_shared<RecordingWorkspace>();
        // The check runs once the window is on screen (drive).
        talkEnv.checksOnAppear = false;
        talkEnv.voicePreview = in_.voicePreview;
        talkEnv.desktop = platform::desktop();
        talkEnv.globeDate = QDateTime::fromSecsSinceEpoch(in_.now.time_since_epoch().count(), Qt::UTC);
        talk_ = new AskTalkController(talkEnv, owner);
        AskSetupModel::Environment setupEnv;
        setupEnv.model = model_;
        setupEnv.workspace = talkEnv.workspace;
        setupEnv.scheduler = manual_;
        setupEnv.polls = false;
        setupEnv.memoryBytes = in_.memoryBytes;
        setupEnv.appleSilicon = in_.appleSilicon;
        setupEnv.serverSetup = in_.serverSetup;
        setup_ = new AskSetupModel(setupEnv, owner);
        return {{"ask", QVariant::fromValue<QObject*>(model_)},
                {"talk", QVariant::fromValue<QObject*>(talk_)},
                {"setup", QVariant::fromValue<QObject*>(setup_)}};
    }

    void drive(ViewDriver& driver, AnimationClock& clock) override {
        animations_ = &clock;
        // The window's readiness check, as when it opens.
        detach(model_->check());
        settle(driver);
        ASSERT_EQ(model_->readiness(), in_.state.readiness);
        // The installer's phase, and the assistants the app model found.
        installer_->report(in_.setupPhase);
        setup_->setAssistants(in_.connected, in_.installed);
        settle(driver);

        const auto& turns = in_.state.turns;
        for (size_t i = 0; i + 1 < turns.size(); i += 2) {
            const bool last = i + 2 >= turns.size();
            script(turns[i + 1], last);
            if (in_.talk) {
                talkQuestion(driver, turns[i].text);
            } else {
                ASSERT_TRUE(driver.click("ask.composer.text"));
                driver.type(QString::fromStdString(turns[i].text));
                driver.key(Qt::Key_Return);
            }
            if (last && in_.state.busy) {
                // The answer streams up to its last event, and holds there.
                holding_ = true;
                const auto& answer = turns[i + 1];
                threads_->runUntil("the answer up to where it holds", [&] {
                    return !model_->turns().empty() && model_->turns().back().text == answer.text &&
                           model_->turns().back().activity == answer.activity &&
                           model_->pendingConfirmation().has_value() == in_.state.pendingConfirmation.has_value();
                });
            }
            settle(driver);
        }
        if (!in_.state.input.empty()) {
            ASSERT_TRUE(driver.click("ask.composer.text"));
            driver.type(QString::fromStdString(in_.state.input));
        }
        if (in_.blocked) {
            ASSERT_TRUE(driver.click("ask.composer.mic"));
            settle(driver);
        }
        if (in_.state.pullingName) {
            holding_ = true;
            detach(model_->download(*in_.state.pullingName));
            threads_->runUntil("the download's progress", [&] { return model_->pulling() == in_.state.pulling; });
            settle(driver);
        }
        if (in_.showModels) {
            ASSERT_TRUE(driver.click("ask.toolbar.download"));
        }
        if (in_.showHelp) {
            ASSERT_TRUE(driver.click("ask.setup.info"));
        }
        settle(driver);
        if (in_.talk) {
            EXPECT_EQ(talk_->talk().state, in_.talk->state);
            EXPECT_EQ(talk_->talk().talkOn, in_.talk->talkOn);
        }
        EXPECT_EQ(voice_->speaking(), in_.speaking);
    }

private:
    // The answer the assistant gives to the next question: its tools' lines,
    // its text and its action; the last answer of a fixture whose question
    // still runs asks for the confirmation, or holds, instead of ending.
    void script(const LocalAssistant::Turn& answer, bool last) {
        const bool holds = last && in_.state.busy;
        std::optional<ActionConfirmation> confirmation = last ? in_.state.pendingConfirmation : std::nullopt;
        assistant_->script([this, answer, holds, confirmation](AskCall& call) {
            for (const auto& line : answer.activity) call.report(LocalAssistant::Event::tool("tool", line));
            if (!answer.text.empty()) call.report(LocalAssistant::Event::textPiece(answer.text));
            if (answer.actionLine) call.report(LocalAssistant::Event::actionDone(*answer.actionLine, answer.undoUntil));
            if (confirmation) {
                call.confirm(*confirmation);
                return;
            }
            if (holds) {
                answerEnds_.wait(call.cancel, held);
                return;
            }
            call.report(LocalAssistant::Event::done());
        });
    }

    // Talk mode asks the question: a click on Talk starts listening, the
    // person says it and falls silent.
    void talkQuestion(ViewDriver& driver, const std::string& question) {
        ASSERT_TRUE(driver.click("ask.toolbar.talk"));
        manual_->runUntilIdle();
        speech_.transcriber->script({{question, false}});
        speech_.speak();
        manual_->runUntilIdle();
        manual_->advance(AskTalkController::talkSilence + 300ms);
        settle(driver);
    }

    // The models' queued work on both schedulers, then a frame.
    // A worker held by the scene is not waited for.
    void settle(ViewDriver& driver) {
        for (int round = 0; round < 3; ++round) {
            if (holding_) {
                threads_->runQueued();
            } else {
                threads_->settle();
            }
            manual_->runUntilIdle();
        }
        frames(driver, *animations_);
    }

    AskFixture in_;
    std::shared_ptr<ScriptedAssistant> assistant_ = std::make_shared<ScriptedAssistant>();
    std::shared_ptr<HeldDownloadServices> services_ = std::make_shared<HeldDownloadServices>();
    std::shared_ptr<FakeInstaller> installer_ = std::make_shared<FakeInstaller>();
    std::shared_ptr<ThreadedScheduler> threads_ = std::make_shared<ThreadedScheduler>();
    std::shared_ptr<ManualScheduler> manual_ = std::make_shared<ManualScheduler>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    SpeechHarness speech_;
    std::shared_ptr<SilentSynthesizer> synth_ = std::make_shared<SilentSynthesizer>();
    Config stored_;
    Latch answerEnds_{"the end of the scene"};
    AnimationClock* animations_ = nullptr;
    // A question or a download holds its worker from now on.
    bool holding_ = false;
    AskModel* model_ = nullptr;
    SpeechInput* speechInput_ = nullptr;
    SpeechOutput* voice_ = nullptr;
    AskTalkController* talk_ = nullptr;
    AskSetupModel* setup_ = nullptr;
};

// ---------------------------------------------------------------------------
// The panel and the welcome window

// The app's state with nothing checked yet, on this system.
AppSnapshot startingState() {
    AppSnapshot s;
    s.mailAccess = platform::mailAccess();
    s.desktop = platform::desktop();
    return s;
}

// What the Mail and Triage sections start: the sheet shows and goes as the
// app's flag does, and each sender's unsubscribe target gives the result
// line the fixture shows; the send dialog is cancelled.
class SceneMailActions final : public MailPanelActions {
public:
    explicit SceneMailActions(std::map<std::string, UnsubscribeTarget> targets) : targets_(std::move(targets)) {}
    MailState* state = nullptr;
    std::vector<std::string> searched;

    void openWindow(const std::string&) override {}
    void openURL(const std::string&) override {}
    void openMessage(const std::string&, int64_t) override {}
    void setShowUnsubscribeSheet(bool shown) override {
        MailSnapshot s = state->snapshot();
        s.showUnsubscribeSheet = shown;
        state->set(std::move(s));
    }
    Task<> searchAttachments(std::string query) override {
        searched.push_back(std::move(query));
        co_return;
    }
    Task<std::optional<UnsubscribeTarget>> unsubscribeTarget(BulkSender sender) override {
        auto found = targets_.find(sender.address);
        co_return found == targets_.end() ? UnsubscribeTarget::none() : found->second;
    }
    Task<Approval::Decision> requestSend(std::string, std::string, std::string, std::string) override {
        co_return Approval::Decision::cancelled;
    }
    void reportMessage(std::string) override {}
    void setTriage(bool) override {}
    bool saveTriageKey(const std::string&) override { return false; }
    void forgetTriageKey() override {}
    void toggleTriageAccount(const MailAccount&) override {}
    Task<> clearTriageDecisions() override { co_return; }
    bool saveTriageQuestions(const Kestrel::Questions&) override { return false; }

private:
    std::map<std::string, UnsubscribeTarget> targets_;
};

class PanelScene final : public LiveScene {
public:
    explicit PanelScene(const QJsonObject& fixture) : in_(readPanelFixture(fixture)) {}

    QVariantMap models(QObject* owner) override {
        AssistantDetailServices::Parts detail;
        detail.scheduler = scheduler_;
        detail.clock = std::make_shared<ManualClock>(in_.now);
        if (in_.lastUsed) detail.lastUsed = [lastUsed = *in_.lastUsed] { return std::optional<Timestamp>(lastUsed); };
        detail.running = std::make_shared<FakeRunningApplications>();
        detail.workspace = std::make_shared<RecordingWorkspace>();
        auto* panel = new StatusPanelModel(state_, app_, std::make_shared<NoUpdater>(), scheduler_,
                                           std::make_shared<AssistantDetailServices>(std::move(detail)), owner);
        MailSnapshot start;
        start.desktop = platform::desktop();
        auto mail = std::make_unique<MailState>(start);
        mail_ = mail.get();
        auto actions = std::make_unique<SceneMailActions>(targets());
        actions->state = mail_;
        new MailSectionsModel(std::move(mail), std::move(actions), scheduler_, panel);
        return {{"panel", QVariant::fromValue<QObject*>(panel)}};
    }

    void drive(ViewDriver& driver, AnimationClock& clock) override {
        animations_ = &clock;
        // The checks and the digest come in; the sheet waits for its click.
        state_.set(in_.app);
        MailSnapshot mail = in_.mail;
        mail.showUnsubscribeSheet = false;
        mail_->set(std::move(mail));
        settle(driver);
        for (const auto& [title, open] : in_.opened) {
            const bool shown = driver.find("section." + title + ".content") != nullptr;
            if (shown != open) {
                ASSERT_TRUE(scrollAndClick(driver, "section." + title + ".header")) << title.toStdString();
                settle(driver);
            }
        }
        if (!in_.attachmentQuery.empty()) typeInto(driver, "attachments.field", in_.attachmentQuery);
        if (!in_.keyInput.empty()) typeInto(driver, "triage.key.field", in_.keyInput);
        if (in_.questionsOpen) {
            ASSERT_TRUE(scrollAndClick(driver, "triage.questions.toggle"));
            settle(driver);
        }
        if (in_.examplesFor) {
            ASSERT_TRUE(scrollAndClick(driver, "triage.questions.examples"));
            settle(driver);
            ASSERT_TRUE(scrollAndClick(driver, QStringLiteral("triage.examples.segment.%1").arg(*in_.examplesFor)));
            settle(driver);
        }
        if (in_.mail.showUnsubscribeSheet) {
            ASSERT_TRUE(scrollAndClick(driver, "digest.bulkSenders"));
            settle(driver);
            const auto& senders = in_.mail.bulkSenders;
            for (size_t row = 0; row < senders.size(); ++row) {
                if (!in_.sheetChecked.count(senders[row].address)) continue;
                ASSERT_TRUE(scrollAndClick(driver, QStringLiteral("unsubscribe.tick.%1").arg(row)));
                settle(driver);
            }
            if (!in_.sheetResults.empty()) {
                ASSERT_TRUE(scrollAndClick(driver, "unsubscribe.stop"));
                settle(driver);
            }
        }
        // Back at the top of the panel, where it opens.
        if (QQuickItem* scroll = driver.find("panel.scroll")) scroll->setProperty("contentY", 0);
        settle(driver);
    }

private:
    // The target that gives each result line the fixture shows.
    std::map<std::string, UnsubscribeTarget> targets() const {
        std::map<std::string, UnsubscribeTarget> out;
        for (const auto& [address, result] : in_.sheetResults) {
            if (result == "Cancelled.") {
                out[address] = UnsubscribeTarget::mailto("leave@" + address);
            } else if (result == "Open in browser below to finish.") {
                out[address] = UnsubscribeTarget::https("https://example.com/leave");
            } else {
                EXPECT_EQ(result, "No unsubscribe header.") << "no target gives the result of " << address;
            }
        }
        return out;
    }

    void typeInto(ViewDriver& driver, const char* field, const std::string& text) {
        ASSERT_TRUE(scrollAndClick(driver, field));
        driver.type(QString::fromStdString(text));
        settle(driver);
    }

    void settle(ViewDriver& driver) {
        scheduler_->runUntilIdle();
        frames(driver, *animations_);
        scheduler_->runUntilIdle();
    }

    PanelFixture in_;
    std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
    RecordingAppActions app_;
    AppState state_{startingState()};
    MailState* mail_ = nullptr;
    AnimationClock* animations_ = nullptr;
};

class WelcomeScene final : public LiveScene {
public:
    explicit WelcomeScene(const QJsonObject& fixture) : in_(readWelcomeFixture(fixture)) {}

    QVariantMap models(QObject* owner) override {
        return {{"welcome", QVariant::fromValue<QObject*>(new WelcomeModel(
                                state_, app_, [] {}, owner))}};
    }
    void drive(ViewDriver& driver, AnimationClock& clock) override {
        state_.set(in_);
        frames(driver, clock);
    }

private:
    AppSnapshot in_;
    RecordingAppActions app_;
    AppState state_{startingState()};
};

// ---------------------------------------------------------------------------
// The Triage Inbox window

// The window opens and scans, as the app's does: the scan reports the
// fixture's messages one by one as they are settled, then ends as the
// fixture's did (finished, failed, or still running), time passes (the card
// paces its decisions, new rows flash and fade), and the person opens what
// the fixture shows open.
class TriageScene final : public LiveScene {
public:
    explicit TriageScene(const QJsonObject& fixture) : in_(readTriageFixture(fixture)) {
        const auto& scan = in_.scan;
        clock_->set(scan.scanStartedAt.value_or(in_.now));
        source_->notKept = scan.notKept;
        source_->body = [this](int64_t, const TriageSource::Progress& progress, CancelToken* cancel) {
            const auto& scan = in_.scan;
            progress(0, int(scan.total), nullptr);
            for (size_t i = 0; i < scan.items.size(); ++i) progress(int(i + 1), int(scan.total), &scan.items[i]);
            if (scan.scanEndedAt) clock_->set(*scan.scanEndedAt);
            if (scan.problem) throw std::runtime_error(*scan.problem);
            if (!scan.finished) scanEnds_.wait(cancel, held);
            return scan.items;
        };
    }
    ~TriageScene() override {
        scanEnds_.open();
        threads_->settle();
    }

    QVariantMap models(QObject* owner) override {
        scan_ = new TriageInboxModel(source_, threads_, clock_, owner);
        window_ =
            new TriageInboxWindowModel(scan_, true, std::make_shared<triagetext::DateWords>("en_US", "UTC"), owner);
        window_->setTriageActive(in_.triageActive);
        if (in_.scan.settings) window_->setTriageSettings(*in_.scan.settings);
        return {{"inbox", QVariant::fromValue<QObject*>(window_)}};
    }

    void drive(ViewDriver& driver, AnimationClock& clock) override {
        const auto& scan = in_.scan;
        threads_->runUntil("the scan as the fixture left it", [&] {
            return scan_->processed() == scan.processed && scan_->items().size() == scan.items.size() &&
                   scan_->scanning() == scan.scanning;
        });
        frames(driver, clock);
        clock_->set(in_.now);

        // Kestrel's settings changed in the panel since the scan started.
        if (in_.settings) window_->setTriageSettings(*in_.settings);
        window_->setLimit(in_.limit);
        window_->setCategory(in_.list.category);
        const InboxListState start;
        for (InboxSection section : allInboxSections) {
            if (start.expandedSections.count(section) == in_.list.expandedSections.count(section)) continue;
            const QString title =
                QString::fromUtf8(sectionTitle(section).data(), qsizetype(sectionTitle(section).size()));
            ASSERT_TRUE(scrollAndClick(driver, "inbox.section." + title + ".title")) << title.toStdString();
            frames(driver, clock);
        }
        for (const std::string& id : in_.list.expandedSenders) window_->toggleSender(QString::fromStdString(id));
        for (const auto& [section, pages] : in_.list.pages)
            for (int64_t page = 1; page < pages; ++page)
                window_->showMore(
                    QString::fromUtf8(sectionTitle(section).data(), qsizetype(sectionTitle(section).size())));
        window_->setShowDecisionTrail(in_.showDecisionTrail);
        frames(driver, clock);
        // Time passes: the card shows the newest decision and its elapsed
        // time, and the flash of each newly decided row on screen holds for
        // 2 s and fades, which a running scan's rows are still in.
        threads_->advance(scan.scanning ? 1s : 3s);
        frames(driver, clock);
        if (in_.receiptFor) {
            ASSERT_TRUE(scrollAndClick(driver, QStringLiteral("inbox.row.%1.mark").arg(*in_.receiptFor)));
            frames(driver, clock);
        }
        if (in_.aboutKestrel) {
            ASSERT_TRUE(scrollAndClick(driver, "kestrel.info"));
            frames(driver, clock);
        }
        // Back at the top of the list, where the window opens.
        if (QQuickItem* list = driver.find("inbox.list")) list->setProperty("contentY", list->property("originY"));
        frames(driver, clock);
    }

private:
    TriageFixture in_;
    std::shared_ptr<ThreadedScheduler> threads_ = std::make_shared<ThreadedScheduler>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedSource> source_ = std::make_shared<ScriptedSource>();
    Latch scanEnds_{"the end of the scene"};
    TriageInboxModel* scan_ = nullptr;
    TriageInboxWindowModel* window_ = nullptr;
};

// ---------------------------------------------------------------------------
// The kit's pieces

// The action buttons the fixture shows, made at rest over actions that work
// until the scene lets them end as the fixture's state says; each is clicked.
class ButtonScene final : public LiveScene {
public:
    explicit ButtonScene(const GalleryCase& c) : case_(c) {}
    ~ButtonScene() override {
        for (auto& button : buttons_) button.ends->open();
        threads_->settle();
    }

    QVariantMap models(QObject* owner) override {
        QVariantList made;
        const QVariantMap fixture = Preview::modelsOf(case_.path(), case_.view, &fixtureModels_);
        for (const QVariant& shown : fixture.value("buttons").toList()) {
            auto* preset = qobject_cast<ActionButton*>(shown.value<QObject*>());
            auto ends = std::make_shared<Latch>("the button's turn to end");
            const ActionState target = preset->state();
            auto action = [threads = threads_, ends, target]() -> Task<std::optional<std::string>> {
                auto work = [ends, target]() -> std::optional<std::string> {
                    ends->wait(nullptr, held);
                    if (auto reason = target.failedReason()) throw std::runtime_error(*reason);
                    return target.succeededText();
                };
                co_return co_await inBackground(*threads, work);
            };
            auto* button = new ActionButton(preset->fields(), action, scheduler_, owner);
            button->setObjectName(preset->objectName());
            buttons_.push_back({button, target, ends});
            made << QVariant::fromValue<QObject*>(button);
        }
        return {{"buttons", made}};
    }

    void drive(ViewDriver& driver, AnimationClock& clock) override {
        for (auto& button : buttons_) {
            if (button.target == ActionState::idle()) continue;
            ASSERT_TRUE(driver.click(button.button->objectName()));
            if (!button.target.isWorking()) {
                button.ends->open();
                threads_->runUntil("the button's action", [&] { return button.button->state() == button.target; });
            }
            frames(driver, clock);
        }
    }

private:
    struct Button {
        ActionButton* button;
        ActionState target;
        std::shared_ptr<Latch> ends;
    };
    GalleryCase case_;
    QObject fixtureModels_;
    std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
    std::shared_ptr<ThreadedScheduler> threads_ = std::make_shared<ThreadedScheduler>();
    std::vector<Button> buttons_;
};

// The saved marks, lowered at first and raised as a save raises them.
class SavedScene final : public LiveScene {
public:
    explicit SavedScene(const GalleryCase& c) : case_(c) {}

    QVariantMap models(QObject* owner) override {
        QVariantList rows;
        const QVariantMap fixture = Preview::modelsOf(case_.path(), case_.view, &fixtureModels_);
        for (const QVariant& row : fixture.value("rows").toList()) {
            QVariantMap live = row.toMap();
            auto* preset = qobject_cast<SavedIndicator*>(live.value("indicator").value<QObject*>());
            auto* indicator = new SavedIndicator(scheduler_, owner);
            raised_.emplace_back(indicator, preset->shown());
            live["indicator"] = QVariant::fromValue<QObject*>(indicator);
            rows << live;
        }
        return {{"rows", rows}};
    }
    void drive(ViewDriver& driver, AnimationClock& clock) override {
        for (auto& [indicator, shown] : raised_) indicator->setShown(shown);
        frames(driver, clock);
    }

private:
    GalleryCase case_;
    QObject fixtureModels_;
    std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
    std::vector<std::pair<SavedIndicator*, bool>> raised_;
};

// An updater that says a check cannot run until it is told otherwise.
class LateUpdater final : public Updater {
public:
    bool canCheckForUpdates() const override { return canCheck_; }
    void checkForUpdates() override {}
    std::shared_ptr<void> observeCanCheckForUpdates(std::function<void(bool)> observer) override {
        observer_ = std::move(observer);
        observer_(canCheck_);
        return std::make_shared<int>(0);
    }
    void allow(bool canCheck) {
        canCheck_ = canCheck;
        if (observer_) observer_(canCheck_);
    }

private:
    bool canCheck_ = false;
    std::function<void(bool)> observer_;
};

// The update button, over an updater that reports whether a check may run
// once the button is shown.
class UpdateScene final : public LiveScene {
public:
    explicit UpdateScene(const GalleryCase& c) : case_(c) {}

    QVariantMap models(QObject* owner) override {
        const QVariantMap fixture = Preview::modelsOf(case_.path(), case_.view, &fixtureModels_);
        allowed_ = fixture.value("viewModel").value<QObject*>()->property("canCheckForUpdates").toBool();
        auto* viewModel = new CheckForUpdatesViewModel(updater_, owner);
        auto* button = new ActionButton(checkForUpdatesButtonFields(), checkForUpdatesAction(updater_, scheduler_),
                                        scheduler_, owner);
        return {{"viewModel", QVariant::fromValue<QObject*>(viewModel)},
                {"button", QVariant::fromValue<QObject*>(button)}};
    }
    void drive(ViewDriver& driver, AnimationClock& clock) override {
        updater_->allow(allowed_);
        frames(driver, clock);
    }

private:
    GalleryCase case_;
    QObject fixtureModels_;
    std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
    std::shared_ptr<LateUpdater> updater_ = std::make_shared<LateUpdater>();
    bool allowed_ = false;
};

// A gallery of looks, with no model of its own beyond its list: the list
// comes after the view is shown.
class ListScene final : public LiveScene {
public:
    ListScene(const GalleryCase& c, const char* key) : case_(c), key_(key) {}

    QVariantMap models(QObject* owner) override {
        QVariantMap fixture = Preview::modelsOf(case_.path(), case_.view, owner);
        list_ = fixture.value(key_);
        fixture[key_] = QVariantList();
        return fixture;
    }
    void drive(ViewDriver& driver, AnimationClock& clock) override {
        view->setProperty(key_, list_);
        frames(driver, clock);
    }

private:
    GalleryCase case_;
    const char* key_;
    QVariant list_;
};

// ---------------------------------------------------------------------------
// The walk

std::unique_ptr<LiveScene> sceneFor(const GalleryCase& c) {
    const QJsonObject fixture = readFixture(c);
    if (c.view == QLatin1String("AskView")) return std::make_unique<AskScene>(fixture);
    if (c.view == QLatin1String("StatusView")) return std::make_unique<PanelScene>(fixture);
    if (c.view == QLatin1String("WelcomeView")) return std::make_unique<WelcomeScene>(fixture);
    if (c.view == QLatin1String("TriageInboxView")) return std::make_unique<TriageScene>(fixture);
    if (c.view == QLatin1String("ActionButtonGallery")) return std::make_unique<ButtonScene>(c);
    if (c.view == QLatin1String("SavedIndicatorGallery")) return std::make_unique<SavedScene>(c);
    if (c.view == QLatin1String("CheckForUpdatesView")) return std::make_unique<UpdateScene>(c);
    if (c.view == QLatin1String("NeuCardGallery")) return std::make_unique<ListScene>(c, "cards");
    if (c.view == QLatin1String("VoiceGlobeGallery")) return std::make_unique<ListScene>(c, "globes");
    return nullptr;
}

// What a person sees once the window has drawn and its animations have run
// their course, with the pointer away from it.
QStringList seenAtRest(ViewDriver& driver, AnimationClock& clock) {
    driver.moveAway();
    for (int round = 0; round < 2; ++round) {
        driver.frame();
        clock.run(2s);
    }
    driver.frame();
    return driver.seen();
}

// Each line of one list that the other lacks, counted.
QStringList lacking(QStringList from, const QStringList& in) {
    for (const QString& line : in) from.removeOne(line);
    return from;
}

std::string lines(const QStringList& list) { return ("\n    " + list.join("\n    ")).toStdString(); }

}  // namespace LiveWalkTest_cpp
}  // namespace

class LiveWalk : public ::testing::TestWithParam<GalleryCase> {
protected:
    AnimationClock clock;
};

namespace {
namespace LiveWalkTest_cpp {

TEST_P(LiveWalk, EachFixtureIsReachedAfterTheWindowIsShown) {
    const GalleryCase& c = GetParam();
    QStringList fromTheStart;
    {
        Preview preview(c.path(), c.view);
        preview.settle();
        ViewDriver driver(preview.window());
        fromTheStart = seenAtRest(driver, clock);
        EXPECT_TRUE(narrowRows(preview.window().contentItem()).isEmpty())
            << "made in its state:" << lines(narrowRows(preview.window().contentItem()));
    }

    std::unique_ptr<LiveScene> scene = sceneFor(c);
    ASSERT_TRUE(scene);
    Preview live(c.path(), c.view, [&](QObject* owner) { return scene->models(owner); });
    live.settle();
    ViewDriver driver(live.window());
    scene->view = live.view();
    scene->drive(driver, clock);
    live.settle();
    const QStringList reached = seenAtRest(driver, clock);
    const QStringList missing = lacking(fromTheStart, reached);
    const QStringList extra = lacking(reached, fromTheStart);
    EXPECT_TRUE(missing.isEmpty() && extra.isEmpty())
        << "made in its state, the view shows what the live window does not:" << lines(missing)
        << "\nand the live window shows what it does not:" << lines(extra);
    EXPECT_TRUE(narrowRows(live.window().contentItem()).isEmpty())
        << "reached live:" << lines(narrowRows(live.window().contentItem()));
}

}  // namespace LiveWalkTest_cpp
}  // namespace

namespace {
namespace LiveWalkTest_cpp {

INSTANTIATE_TEST_SUITE_P(Gallery, LiveWalk, ::testing::ValuesIn(galleryCases()),
                         [](const ::testing::TestParamInfo<GalleryCase>& info) {
                             return galleryCaseTestName(info.param);
                         });

}  // namespace LiveWalkTest_cpp
}  // namespace
