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
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ask/AskSetupModel.hpp"
#include "AskFakes.hpp"
#include "Gallery/AskPreview.hpp"
#include "Gallery/Preview.hpp"
#include "Kit/Scheduler.hpp"
#include "Kit/UserDefaults.hpp"
#include "SpeechFakes.hpp"
#include "TestSupport.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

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
    // fixture's state, after the window is shown.
    virtual void drive(ViewDriver& driver) = 0;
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

    void drive(ViewDriver& driver) override {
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
        driver.frame();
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
    // A question or a download holds its worker from now on.
    bool holding_ = false;
    AskModel* model_ = nullptr;
    SpeechInput* speechInput_ = nullptr;
    SpeechOutput* voice_ = nullptr;
    AskTalkController* talk_ = nullptr;
    AskSetupModel* setup_ = nullptr;
};

// ---------------------------------------------------------------------------
// The walk

std::unique_ptr<LiveScene> sceneFor(const GalleryCase& c) {
    const QJsonObject fixture = readFixture(c);
    if (c.view == QLatin1String("AskView")) return std::make_unique<AskScene>(fixture);
    return nullptr;
}

std::vector<GalleryCase> liveCases() {
    std::vector<GalleryCase> out;
    for (const GalleryCase& c : galleryCases())
        if (c.view == QLatin1String("AskView")) out.push_back(c);
    return out;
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

TEST_P(LiveWalk, EachFixtureIsReachedAfterTheWindowIsShown) {
    const GalleryCase& c = GetParam();
    QStringList fromTheStart;
    {
        Preview preview(c.path(), c.view);
        preview.settle();
        ViewDriver driver(preview.window());
        fromTheStart = LiveWalkTest_cpp::seenAtRest(driver, clock);
        EXPECT_TRUE(narrowRows(preview.window().contentItem()).isEmpty())
            << "made in its state:" << LiveWalkTest_cpp::lines(narrowRows(preview.window().contentItem()));
    }

    std::unique_ptr<LiveWalkTest_cpp::LiveScene> scene = LiveWalkTest_cpp::sceneFor(c);
    ASSERT_TRUE(scene);
    Preview live(c.path(), c.view, [&](QObject* owner) { return scene->models(owner); });
    live.settle();
    ViewDriver driver(live.window());
    scene->drive(driver);
    live.settle();
    const QStringList reached = LiveWalkTest_cpp::seenAtRest(driver, clock);
    const QStringList missing = LiveWalkTest_cpp::lacking(fromTheStart, reached);
    const QStringList extra = LiveWalkTest_cpp::lacking(reached, fromTheStart);
    EXPECT_TRUE(missing.isEmpty() && extra.isEmpty())
        << "made in its state, the view shows what the live window does not:" << LiveWalkTest_cpp::lines(missing)
        << "\nand the live window shows what it does not:" << LiveWalkTest_cpp::lines(extra);
    EXPECT_TRUE(narrowRows(live.window().contentItem()).isEmpty())
        << "reached live:" << LiveWalkTest_cpp::lines(narrowRows(live.window().contentItem()));
}

namespace {
namespace LiveWalkTest_cpp {

INSTANTIATE_TEST_SUITE_P(Gallery, LiveWalk, ::testing::ValuesIn(liveCases()),
                         [](const ::testing::TestParamInfo<GalleryCase>& info) {
                             return galleryCaseTestName(info.param);
                         });

}  // namespace LiveWalkTest_cpp
}  // namespace
