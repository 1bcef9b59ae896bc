// The Ask window driven as a person drives it, over the real models with the
// assistant, the local model server, dictation and speech output stood in:
// Escape on the confirmation sheet, a question field that grows to four lines
// and then scrolls, the conversation following a new question and a streaming
// answer and keeping its end in view as the answer is read, the cursor after a
// dictation, where the keyboard goes after each click and when what had it
// goes (Undo, a Download, each confirmation sheet answered), that no key
// typed on stops a question, that what Tab comes to in the conversation
// shows in it and the page keys scroll it, the popover of suggested models
// by keyboard, the window activated again, the toolbar at the window's
// default width, and the set-up pane until the conversation takes its place.

#include <QAnimationDriver>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Ask/AskSetupModel.hpp"
#include "Ask/AskViews.hpp"
#include "AskFakes.hpp"
#include "Kit/FocusKeeper.hpp"
#include "Kit/ShownTexts.hpp"
#include "Kit/ViewKit.hpp"
#include "QtPump.hpp"
#include "Shell/AppDriver.hpp"
#include "System/Accessibility.hpp"
#include "ViewDriver.hpp"
#include "ViewFixtures.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

using Event = LocalAssistant::Event;

namespace {
namespace AskInteractionTest_cpp {

ActionConfirmation trashOf(int count) {
    std::vector<ActionTarget> targets;
    for (int i = 0; i < count; ++i) {
        ActionTarget t;
        t.id = i + 1;
        t.from = "Sender " + std::to_string(i);
        t.subject = "Subject " + std::to_string(i);
        targets.push_back(t);
    }
    return ActionConfirmation(MailAction::trash, targets);
}

// The window with its models, in the person's look settings. The models'
// main-thread jobs run when the test
// pumps them (ask.scheduler, or threads for a question that waits for the
// person); the window draws when the driver asks for a frame.
class AskWindowScene : public ::testing::Test {
public:
    void open(std::shared_ptr<Scheduler> on = nullptr, bool ready = true) {
        speechHarness.scheduler = ask.scheduler;
        model = ask.makeModel(on);
        speech = speechHarness.make();
        SpeechOutput::Environment out;
        out.synthesizer = synth;
        out.loadConfig = [this] { return stored; };
        out.updateConfig = [this](const std::function<void(Config&)>& change) { change(stored); };
        out.locale = "en_US";
        voice = std::make_unique<SpeechOutput>(out);
        AskTalkController::Environment env;
        env.model = model.get();
        env.speech = speech.get();
        env.voice = voice.get();
        env.defaults = std::make_shared<MemoryUserDefaults>();
        env.workspace = std::make_shared<RecordingWorkspace>();
        talk = std::make_unique<AskTalkController>(env);
        AskSetupModel::Environment setupEnv;
        setupEnv.model = model.get();
        setupEnv.workspace = env.workspace;
        setupEnv.scheduler = ask.scheduler;
        setupEnv.polls = false;
        setupEnv.serverSetup = serverSetup;
        setup = std::make_unique<AskSetupModel>(setupEnv);

        setUpViewKit(engine, settings);
        window.reset(makeAppWindow(engine, "AskWindow.qml",
                                   {{"ask", QVariant::fromValue<QObject*>(model.get())},
                                    {"talk", QVariant::fromValue<QObject*>(talk.get())},
                                    {"setup", QVariant::fromValue<QObject*>(setup.get())}}));
        ASSERT_TRUE(window);
        driver = std::make_unique<ViewDriver>(*window);
        pump();
        if (ready) {
            ASSERT_EQ(model->readiness(), AskModel::Readiness::ready);
        }
    }
    void TearDown() override {
        driver.reset();
        window.reset();
        // The model's end declines a confirmation a worker may still wait on.
        talk.reset();
        setup.reset();
        model.reset();
        if (threads) threads->settle();
    }
    // The models' queued work, then a frame.
    void pump() {
        if (threads) threads->settle();
        ask.scheduler->runUntilIdle();
        driver->frame();
    }
    QQuickItem* field() { return driver->need("ask.composer.text"); }
    // Shown or not: an item fading in may still be at opacity 0.
    double opacityOf(const char* name) {
        QQuickItem* item = findItem(window->contentItem(), name);
        EXPECT_TRUE(item) << name;
        return item ? item->opacity() : -1;
    }

    AskHarness ask;
    // How the set-up gets the local model server: the Mac's download, or
    // one the person installed (Linux).
    platform::ServerSetup serverSetup = platform::ServerSetup::downloadsApp;
    SpeechHarness speechHarness;
    std::shared_ptr<ThreadedScheduler> threads;
    std::shared_ptr<SilentSynthesizer> synth = std::make_shared<SilentSynthesizer>();
    Config stored;
    std::unique_ptr<AskModel> model;
    std::unique_ptr<SpeechInput> speech;
    std::unique_ptr<SpeechOutput> voice;
    std::unique_ptr<AskTalkController> talk;
    std::unique_ptr<AskSetupModel> setup;
    AccessibilitySettings settings;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<ViewDriver> driver;
};

// The box a person sees a row of the conversation in, and the list's own.
QRectF sceneBox(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The Download button of a suggested model that shows, if any.
QQuickItem* shownDownload(AskWindowScene& s) {
    QQuickItem* download = nullptr;
    for (QQuickItem* item : allItems(s.window->contentItem()))
        if (item->objectName() == "ask.models.download" && item->isVisible()) download = item;
    return download;
}

TEST_F(AskWindowScene, EscapeDeclinesTheConfirmationAndTheNextOneOpensTheSheetAgain) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    auto first = std::make_shared<std::promise<bool>>();
    auto second = std::make_shared<std::promise<bool>>();
    ask.assistant->script([first, second](AskCall& call) {
        first->set_value(call.confirm(trashOf(2)));
        second->set_value(call.confirm(trashOf(3)));
        call.report(Event::done());
    });
    model->send("clean up");
    ASSERT_TRUE(threads->runUntil("the first confirmation", [&] { return model->pendingConfirmation().has_value(); }));
    driver->frame();
    ASSERT_TRUE(driver->find("confirm.primary")) << "the sheet is open";

    driver->key(Qt::Key_Escape);
    auto firstAnswer = first->get_future();
    ASSERT_TRUE(threads->runUntil("the answer to the first confirmation",
                                  [&] { return firstAnswer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(firstAnswer.get()) << "Escape declines";

    ASSERT_TRUE(threads->runUntil("the second confirmation", [&] { return model->pendingConfirmation().has_value(); }));
    driver->frame();
    EXPECT_TRUE(driver->find("confirm.primary")) << "the sheet opens for the next confirmation";
    driver->key(Qt::Key_Return);
    driver->frame();
    EXPECT_TRUE(model->pendingConfirmation().has_value()) << "Return confirms nothing";
    EXPECT_TRUE(driver->click("confirm.primary"));
    auto secondAnswer = second->get_future();
    ASSERT_TRUE(threads->runUntil("the answer to the second confirmation",
                                  [&] { return secondAnswer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(secondAnswer.get());
}

TEST_F(AskWindowScene, TheQuestionFieldGrowsToFourLinesThenScrollsWholeLinesToTheCursor) {
    open();
    driver->click("ask.composer.text");
    QQuickItem* text = field();
    QQuickItem* box = driver->need("ask.composer.field");
    ASSERT_TRUE(text && box);
    double fourLineBox = 0;
    for (int n = 1; n <= 7; ++n) {
        if (n > 1) driver->key(Qt::Key_Return, Qt::ShiftModifier);
        driver->type(QStringLiteral("line %1").arg(n));
        driver->frame();
        // What of each line shows: all of it or none, and four lines at most.
        const QRectF shown = ViewDriver::visibleBox(text);
        const QString all = QString::fromStdString(model->input());
        int whole = 0, start = 0;
        for (int i = 1; i <= n; ++i) {
            QRectF r;
            QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, r), Q_ARG(int, start));
            const QRectF lineBox = text->mapRectToScene(QRectF(0, r.y(), text->width(), r.height()));
            const double inside = shown.intersected(lineBox).height();
            EXPECT_TRUE(inside < 0.5 || inside > lineBox.height() - 0.5)
                << "line " << i << " of " << n << " shows cut: " << inside << " of " << lineBox.height() << " px";
            if (inside > lineBox.height() - 0.5) ++whole;
            start = int(all.indexOf('\n', start)) + 1;
        }
        EXPECT_EQ(whole, std::min(n, 4)) << "whole lines shown with " << n << " lines";
        const QRectF cursor = text->mapRectToScene(text->property("cursorRectangle").toRectF());
        EXPECT_TRUE(shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(cursor)) << "the cursor shows with " << n << " lines";
        if (n == 4) fourLineBox = box->height();
        if (n > 4) {
            EXPECT_EQ(box->height(), fourLineBox) << "the box stops growing at four lines";
        }
    }
}

TEST_F(AskWindowScene, ANewQuestionAndAStreamingAnswerStayInView) {
    open();
    // A long conversation.
    for (int i = 0; i < 6; ++i) {
        ask.assistant->script([](AskCall& call) {
            call.report(Event::textPiece(std::string(600, 'x') + " long answer."));
            call.report(Event::done());
        });
        model->send("question " + std::to_string(i));
        pump();
    }
    auto* list = driver->need("ask.conversation");
    ASSERT_TRUE(list);
    auto lastRowBottomShows = [&] {
        QQuickItem* last = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last),
                                  Q_ARG(int, list->property("count").toInt() - 1));
        if (!last) return false;
        const double bottom = sceneBox(last).bottom();
        const QRectF shown = sceneBox(list);
        return bottom <= shown.bottom() + 0.5 && bottom >= shown.top();
    };
    // Scroll away from the end, as a person reading back does.
    // In the list's margin, where no row takes the press.
    const QRectF shown = sceneBox(list);
    for (int i = 0; i < 4; ++i)
        driver->drag({shown.left() + 5, shown.top() + 10}, {shown.left() + 5, shown.bottom() - 10});
    driver->frame();
    ASSERT_FALSE(lastRowBottomShows()) << "scrolled back to the top";

    // Several pieces arrive between two frames.
    ask.assistant->script([](AskCall& call) {
        for (int i = 0; i < 12; ++i) call.report(Event::textPiece(" more text, piece " + std::to_string(i) + "."));
        call.report(Event::done());
    });
    driver->click("ask.composer.text");
    driver->type("A new question");
    driver->key(Qt::Key_Return);
    ask.scheduler->runUntilIdle();
    driver->frame();
    EXPECT_TRUE(lastRowBottomShows()) << "the end of the streamed answer shows";
    EXPECT_EQ(model->turns().back().text.size(), 12u * std::string(" more text, piece 0.").size() + 2u);
}

// Reading aloud starts once an answer has ended and shown: Stop and Skip
// then come above the question field, and the list grows shorter from below.
// The end of the answer being read stays in view.
TEST_F(AskWindowScene, TheEndOfAnAnswerStaysInViewAsStopAndSkipComeToReadIt) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    voice->setEnabled(true);
    auto ended = std::make_shared<Latch>("the answer's end");
    ask.assistant->script([ended](AskCall& call) {
        std::string text;
        for (int i = 0; i < 40; ++i) text += "Line " + std::to_string(i) + " of the answer.\n\n";
        call.report(Event::textPiece(text + "The last line."));
        ended->wait(call.cancel);
        call.report(Event::done());
    });
    driver->click("ask.composer.text");
    driver->type("Read me everything");
    driver->key(Qt::Key_Return);
    ASSERT_TRUE(threads->runUntil("the answer's text", [&] { return !model->turns().back().text.empty(); }));
    for (int i = 0; i < 3; ++i) driver->frame();
    auto* list = driver->need("ask.conversation");
    ASSERT_TRUE(list);
    auto answerEnd = [&] {
        QQuickItem* last = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last),
                                  Q_ARG(int, list->property("count").toInt() - 1));
        QQuickItem* answer = last ? findItem(last, "ask.turn.answer") : nullptr;
        return answer ? sceneBox(answer).bottom() : std::numeric_limits<double>::infinity();
    };
    ASSERT_LE(answerEnd(), sceneBox(list).bottom() + 0.5) << "the answer's end shows as it streams";
    ASSERT_FALSE(driver->find("ask.composer.stopSpeaking"));

    ended->open();
    threads->settle();
    ask.scheduler->runUntilIdle();
    driver->frame();
    driver->frame();
    ASSERT_TRUE(talk->property("speaking").toBool()) << "the answer is read aloud";
    ASSERT_TRUE(driver->find("ask.composer.stopSpeaking")) << "Stop shows";
    EXPECT_LE(answerEnd(), sceneBox(list).bottom() + 0.5) << "the answer's last line shows above Stop and Skip";
}

// An answer read aloud from its own button: the button, now "Stop", keeps the
// width "Read aloud" had and stays where it was, so a second click at the same
// place stops the reading. Stop and Skip, which come above the question field
// and make the list shorter from below, wait until the pointer leaves the
// button; the list then stands still, except that the last answer's button,
// which they would cover, moves only as far as it takes to stay in sight.
TEST_F(AskWindowScene, AnAnswersReadAloudButtonStaysUnderThePointerAsItTurnsToStop) {
    open();
    // A conversation longer than the list, at its end.
    for (int i = 0; i < 5; ++i) {
        const std::string text =
            i < 4 ? "Ann, Raj and your landlord wait on you. The landlord asked twice." : "Nothing else waits.";
        ask.assistant->script([text](AskCall& call) {
            call.report(Event::textPiece(text));
            call.report(Event::done());
        });
        model->send("question " + std::to_string(i));
        pump();
    }
    pump();
    auto* list = driver->need("ask.conversation");
    ASSERT_TRUE(list);
    const int count = list->property("count").toInt();
    auto readAloudOf = [&](int turn) -> QQuickItem* {
        QQuickItem* row = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, turn));
        return row ? findItem(row, "ask.turn.readAloud") : nullptr;
    };
    ASSERT_GE(list->property("contentHeight").toDouble(), list->height()) << "the list scrolls";
    auto speaking = [&] { return talk->property("speaking").toBool(); };
    auto settle = [&] {
        ask.scheduler->runUntilIdle();
        driver->frame();
        driver->frame();
    };
    auto under = [&](QPointF spot, QQuickItem* button) {
        QQuickItem* on = driver->drawnAt(spot);
        while (on && on != button) on = on->parentItem();
        return on == button;
    };

    struct Case {
        const char* name;
        bool last;
        bool pointerLeaves;  // before the second click
    };
    for (const Case& c : {Case{"an answer above the last", false, false}, Case{"the last answer", true, false},
                          Case{"the last answer, the pointer gone and back", true, true}}) {
        SCOPED_TRACE(c.name);
        QQuickItem* button = readAloudOf(c.last ? count - 1 : count - 3);
        ASSERT_TRUE(button && button->isVisible());
        // Near the end of "Read aloud", past where the shorter "Stop" ends.
        const QPointF spot = ViewDriver::spotOf(sceneBox(button), ViewDriver::Right);
        ASSERT_TRUE(sceneBox(list).contains(spot)) << "the button shows";
        driver->move(spot);
        driver->clickAt(spot);
        settle();
        ASSERT_TRUE(speaking()) << "the click reads the answer";
        EXPECT_EQ(button->property("text").toString(), "Stop");
        EXPECT_TRUE(under(spot, button)) << "Stop is under the pointer";
        EXPECT_FALSE(driver->find("ask.composer.stopSpeaking")) << "Stop and Skip wait while the pointer rests there";
        QPointF again = spot;
        if (c.pointerLeaves) {
            driver->moveAway();
            settle();
            ASSERT_TRUE(driver->find("ask.composer.stopSpeaking")) << "Stop and Skip come once the pointer leaves";
            EXPECT_TRUE(sceneBox(list).contains(sceneBox(button))) << "the button shows whole above Stop and Skip";
            again = sceneBox(button).center();
            EXPECT_TRUE(under(again, button)) << "nothing is drawn over it";
            driver->move(again);
            settle();
            EXPECT_TRUE(driver->find("ask.composer.stopSpeaking")) << "Stop and Skip stay as the pointer comes back";
        }
        driver->clickAt(again);
        settle();
        EXPECT_FALSE(speaking()) << "the second click stops the reading";
        EXPECT_FALSE(driver->find("ask.composer.stopSpeaking"));
    }
}

// The keyboard reaches an answer's Stop while the answer is read; Space stops
// the reading, and the button keeps the keyboard in sight, a second Space
// reading the answer again.
TEST_F(AskWindowScene, SpaceOnAnAnswersStopStopsTheReadingAndTheKeyboardStaysOnAShownButton) {
    open();
    ask.assistant->script([](AskCall& call) {
        call.report(Event::textPiece("Ann, Raj and your landlord wait on you. The landlord asked twice."));
        call.report(Event::done());
    });
    model->send("What is waiting on me?");
    pump();
    auto* list = driver->need("ask.conversation");
    ASSERT_TRUE(list);
    QQuickItem* answer = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, answer),
                              Q_ARG(int, list->property("count").toInt() - 1));
    QQuickItem* button = answer ? findItem(answer, "ask.turn.readAloud") : nullptr;
    ASSERT_TRUE(button);
    auto speaking = [&] { return talk->property("speaking").toBool(); };
    auto settle = [&] {
        ask.scheduler->runUntilIdle();
        driver->frame();
        driver->frame();
    };
    driver->move(sceneBox(button).center());
    driver->clickAt(sceneBox(button).center());
    settle();
    ASSERT_TRUE(speaking());
    driver->moveAway();
    for (int i = 0; i < 20 && window->activeFocusItem() != button; ++i) driver->key(Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), button) << "Tab reaches the answer's Stop";

    AnimationClock fades;
    driver->key(Qt::Key_Space);
    settle();
    fades.run(std::chrono::milliseconds(400));
    driver->frame();
    EXPECT_FALSE(speaking()) << "Space stops the reading";
    EXPECT_EQ(window->activeFocusItem(), button);
    EXPECT_GT(button->opacity(), 0.99) << "the button with the keyboard stays shown";
    EXPECT_EQ(button->property("text").toString(), "Read aloud");

    driver->key(Qt::Key_Space);
    settle();
    EXPECT_TRUE(speaking()) << "a second Space reads the answer again";
}

TEST_F(AskWindowScene, DictatedWordsGoInAtTheCursorAndTypingGoesOnAfterThem) {
    open();
    driver->click("ask.composer.text");
    driver->type("ab");
    EXPECT_TRUE(driver->click("ask.composer.mic"));
    ask.scheduler->runUntilIdle();
    speechHarness.transcriber->script({{"what is waiting", false}});
    speechHarness.speak();
    ask.scheduler->runUntilIdle();
    ask.scheduler->advance(2500ms);  // the dictation ends after its silence
    driver->frame();
    EXPECT_TRUE(field()->hasActiveFocus()) << "the field has the focus after a dictation";
    driver->type("?");
    EXPECT_EQ(QString::fromStdString(model->input()), "ab what is waiting?");
}

// A set-up that fails says why on its button, readably (not red on the
// accent fill): at the window's narrowest a long reason is cut to the
// button's width, and its tooltip shows it whole. The line under the button
// does not say it a second time.
TEST_F(AskWindowScene, AFailedSetUpSaysWhyOnItsButtonCutToItsWidthAndWholeInItsTooltip) {
    ask.services->running = false;
    open(nullptr, false);
    ASSERT_EQ(model->readiness(), AskModel::Readiness::notInstalled);
    window->resize(window->minimumWidth(), window->height());
    ASSERT_TRUE(driver->click("ask.setup.button"));
    ask.scheduler->runUntilIdle();
    const std::string reason =
        "The download was not signed by Ollama, so nothing was run. Try again later, or download Ollama from "
        "ollama.com yourself.";
    ask.installer->report(OllamaInstaller::Phase::failed(reason));
    ask.installer->finish();
    pump();
    ASSERT_EQ(model->setupPhase().failureReason(), reason);
    QQuickItem* button = driver->need("ask.setup.button");
    ASSERT_TRUE(button);
    QQuickItem* label = findItem(button, "actionButton.text");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("text").toString(), QString::fromStdString(reason)) << "the button says why";
    EXPECT_TRUE(label->property("truncated").toBool()) << "cut to the button's width";
    QQuickItem* pane = driver->need("ask.setup");
    ASSERT_TRUE(pane);
    EXPECT_EQ(cutOrUndrawn(pane), QStringList());
    const QStringList shown = visibleTexts(window->contentItem());
    EXPECT_EQ(shown.count(QString::fromStdString(reason)), 1) << "said once, on the button";
    EXPECT_TRUE(driver->find("ask.setup.link")) << "the download page's link is there";

    QObject* tip = nullptr;
    for (QObject* child : button->children())
        if (child->inherits("QQuickToolTip")) tip = child;
    ASSERT_TRUE(tip);
    driver->move(ViewDriver::visibleBox(button).center());
    ASSERT_TRUE(corvane::testing::pumpUntil("the tooltip to open on a rest",
                                            [&] { return tip->property("visible").toBool(); }));
    EXPECT_EQ(tip->property("text").toString(), QString::fromStdString(reason)) << "whole in the tooltip";
    // The label's colour (where its fade goes) against the face it stands
    // on, by WCAG's contrast of two colours.
    auto* palette = button->property("palette").value<QObject*>();
    ASSERT_TRUE(palette);
    auto luminance = [](QColor c) {
        auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const QColor ink = button->property("ink").value<QColor>();
    const double a = luminance(ink);
    const double b = luminance(palette->property("button").value<QColor>());
    EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 3.0)
        << "the red reason reads on the button's face: " << ink.name().toStdString() << " on "
        << palette->property("button").value<QColor>().name().toStdString();
}

}  // namespace AskInteractionTest_cpp
}  // namespace

// The window's named animations (the toolbar's symbol swap, the dictation
// status's fade, the microphone's spring) run, and none with reduce motion:
// right after each change the new look is there at once with reduce motion,
// and still on its way without.
// The animations' clock, stopped for the whole test: an animation that runs
// stays where it started, however long the machine takes between a change
// and the look at it.
class StoppedAnimationClock : public QAnimationDriver {
public:
    StoppedAnimationClock() { install(); }
    ~StoppedAnimationClock() override { uninstall(); }
    qint64 elapsed() const override { return 0; }
};

class AskWindowMotion : public AskInteractionTest_cpp::AskWindowScene, public ::testing::WithParamInterface<bool> {
protected:
    StoppedAnimationClock clock;
};

namespace {
namespace AskInteractionTest_cpp {

TEST_P(AskWindowMotion, EachNamedAnimationRunsUnlessMotionIsReduced) {
    const bool reduce = GetParam();
    settings.setValues({reduce, false, false});
    speechHarness.permissions->statuses[SpeechPermissions::Which::microphone] = SpeechPermissions::Status::denied;
    open();
    auto atOnce = [&](double value, double target) { return std::abs(value - target) < 1e-6; };

    QQuickItem* voice = driver->need("ask.toolbar.voice");
    ASSERT_TRUE(voice);
    ASSERT_TRUE(driver->click(voice));
    QQuickItem* symbol = nullptr;
    for (QQuickItem* item : allItems(voice))
        if (item->objectName() == "symbol.current") symbol = item;
    ASSERT_TRUE(symbol);
    EXPECT_EQ(atOnce(symbol->opacity(), 1), reduce) << "the read-aloud symbol swaps";

    ASSERT_TRUE(driver->click("ask.composer.mic"));
    ask.scheduler->runUntilIdle();
    ASSERT_EQ(speech->state(), SpeechInput::State::makeBlocked(SpeechInput::Blocked::microphone));
    EXPECT_EQ(atOnce(opacityOf("ask.dictation.status"), 1), reduce)
        << "the permission block fades in: " << opacityOf("ask.dictation.status");

    speechHarness.permissions->statuses[SpeechPermissions::Which::microphone] = SpeechPermissions::Status::authorized;
    ASSERT_TRUE(driver->click("ask.composer.mic"));
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(atOnce(opacityOf("ask.composer.mic.ring"), 0.45), reduce) << "the microphone's ring springs";
}

}  // namespace AskInteractionTest_cpp
}  // namespace

namespace {
namespace AskInteractionTest_cpp {

INSTANTIATE_TEST_SUITE_P(ReduceMotion, AskWindowMotion, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Reduced" : "Full");
                         });

}  // namespace AskInteractionTest_cpp
}  // namespace

// The read-aloud symbol while an answer is read aloud, and the microphone's
// waveform while it listens, light their layers in turn (the variable-colour
// effect) for as long as that lasts; with reduce motion each stands whole
// and still from the start.
struct SymbolEffectCase {
    const char* name;
    const char* control;
    std::function<void(AskInteractionTest_cpp::AskWindowScene&)> start;
};
void PrintTo(const SymbolEffectCase& c, std::ostream* out) { *out << c.name; }

class AskSymbolEffects : public AskInteractionTest_cpp::AskWindowScene,
                         public ::testing::WithParamInterface<std::tuple<SymbolEffectCase, bool>> {
protected:
    AnimationClock clock;
};

namespace {
namespace AskInteractionTest_cpp {

TEST_P(AskSymbolEffects, TheSymbolLightsItsLayersInTurnUnlessMotionIsReduced) {
    const auto& [c, reduce] = GetParam();
    settings.setValues({reduce, false, false});
    open();
    c.start(*this);
    if (HasFatalFailure()) return;
    QQuickItem* control = driver->need(c.control);
    ASSERT_TRUE(control);
    QQuickItem* symbol = nullptr;
    for (QQuickItem* item : allItems(control))
        if (item->objectName() == "symbol.current") symbol = item;
    ASSERT_TRUE(symbol);
    clock.run(500ms);  // the symbol's swap and colour change are over
    std::set<QByteArray> looks;
    for (int frame = 0; frame < 8; ++frame) {
        const QImage part = driver->shotOf(symbol);
        looks.insert(QByteArray(reinterpret_cast<const char*>(part.constBits()), part.sizeInBytes()));
        clock.run(150ms);
    }
    if (reduce) {
        EXPECT_EQ(looks.size(), 1u) << "the symbol stands still";
    } else {
        EXPECT_GE(looks.size(), 4u) << "the symbol's layers light in turn";
    }
}

}  // namespace AskInteractionTest_cpp
}  // namespace

namespace {
namespace AskInteractionTest_cpp {

const SymbolEffectCase symbolEffectCases[] = {
    {"ReadAloudWhileAnAnswerIsRead", "ask.toolbar.voice",
     [](AskWindowScene& scene) {
         scene.voice->setEnabled(true);
         scene.voice->readAloud("Three messages wait on you.");
         scene.pump();
         ASSERT_TRUE(scene.talk->property("speaking").toBool());
     }},
    {"MicrophoneWhileItListens", "ask.composer.mic",
     [](AskWindowScene& scene) {
         ASSERT_TRUE(scene.driver->click("ask.composer.mic"));
         scene.pump();
         ASSERT_EQ(scene.speech->state().kind, SpeechInput::State::Kind::listening);
     }},
};

INSTANTIATE_TEST_SUITE_P(Effects, AskSymbolEffects,
                         ::testing::Combine(::testing::ValuesIn(symbolEffectCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Reduced" : "Full");
                         });

}  // namespace AskInteractionTest_cpp
}  // namespace

// Where the keyboard goes: after each click on a control of the Ask window,
// or a popover or the confirmation sheet closing, the next letters the person
// types go into the question field.
namespace {
namespace AskInteractionTest_cpp {

struct KeyboardCase {
    const char* name;
    // What the window holds before the click (the field empty).
    std::function<void(AskWindowScene&)> before;
    // The click, and what it starts, run to its end.
    std::function<void(AskWindowScene&)> click;
    friend void PrintTo(const KeyboardCase& c, std::ostream* os) { *os << c.name; }
};

void answered(AskWindowScene& s, const char* text) {
    s.ask.assistant->script([text](AskCall& call) {
        call.report(Event::textPiece(text));
        call.report(Event::done());
    });
}

// A question still running: its answer holds until the question is stopped.
void running(AskWindowScene& s) {
    auto go = std::make_shared<Latch>("the question to be stopped");
    s.ask.assistant->script([go](AskCall& call) {
        call.report(Event::tool("list_inbox", "Listing the inbox"));
        go->wait(call.cancel);
    });
}

void confirming(AskWindowScene& s) {
    s.ask.assistant->script([](AskCall& call) {
        call.confirm(trashOf(2));
        call.report(Event::done());
    });
    s.model->send("Trash them");
    s.threads->runUntil("the sheet", [&] { return s.model->pendingConfirmation().has_value(); });
    s.driver->frame();
}

void askAndAnswer(AskWindowScene& s) {
    answered(s, "Three people are waiting on you: Ann, Raj and your landlord.");
    s.model->send("What is waiting?");
    s.pump();
}

// A popover by its name, or a picker's list by the picker's.
QObject* popoverOf(AskWindowScene& s, const char* name) {
    if (QQuickItem* picker = s.driver->find(name)) return picker->property("popup").value<QObject*>();
    for (QQuickItem* item : allItems(s.window->contentItem()))
        for (QObject* child : item->children())
            if (child->objectName() == QLatin1String(name)) return child;
    return nullptr;
}

// A click inside the window beside an open popover, where no control is: on
// the toolbar's title, or on the blank left margin of the conversation.
enum class Beside { title, conversation };
void clickBeside(AskWindowScene& s, QObject* popup, Beside where) {
    ASSERT_TRUE(popup && popup->property("visible").toBool()) << "the popover is open";
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content && content->parentItem());
    const QRectF box = ViewDriver::visibleBox(content->parentItem());
    QPointF spot;
    if (where == Beside::title) {
        QQuickItem* title = s.driver->need("ask.toolbar.title");
        ASSERT_TRUE(title);
        spot = ViewDriver::visibleBox(title).center();
    } else {
        QQuickItem* list = s.driver->need("ask.conversation");
        ASSERT_TRUE(list);
        const QRectF shown = ViewDriver::visibleBox(list);
        spot = {shown.left() + 4, shown.center().y()};
    }
    ASSERT_FALSE(box.contains(spot)) << "beside the popover";
    ASSERT_FALSE(ViewDriver::controlOf(s.driver->drawnAt(spot)).has_value())
        << "on no control: " << ViewDriver::describe(s.driver->drawnAt(spot)).toStdString();
    s.driver->clickAt(spot);
    s.driver->frame();
    EXPECT_FALSE(popup->property("visible").toBool()) << "the click beside it closes it";
}

// Opens a popover of the toolbar, then clicks beside it.
void openThenClickBeside(AskWindowScene& s, const char* button, const char* popover, Beside where) {
    ASSERT_TRUE(s.driver->click(button));
    s.driver->frame();
    clickBeside(s, popoverOf(s, popover), where);
}

const KeyboardCase keyboardCases[] = {
    {"TheReadAloudIcon", nullptr, [](AskWindowScene& s) { s.driver->click("ask.toolbar.voice"); }},
    {"TheTalkIcon", nullptr, [](AskWindowScene& s) { s.driver->click("ask.toolbar.talk"); }},
    {"New", askAndAnswer, [](AskWindowScene& s) { s.driver->click("ask.toolbar.new"); }},
    {"ASampleQuestion", nullptr,
     [](AskWindowScene& s) {
         answered(s, "Nothing is waiting on you.");
         s.driver->click("ask.empty.question");
         s.pump();
     }},
    {"Ask", nullptr,
     [](AskWindowScene& s) {
         answered(s, "Nothing is waiting on you.");
         s.driver->click("ask.composer.text");
         s.driver->type("What is new?");
         s.driver->click("ask.composer.ask");
         s.pump();
     }},
    {"Stop",
     [](AskWindowScene& s) {
         running(s);
         s.model->send("What is new?");
         s.threads->runUntil("the question's first step", [&] { return !s.model->turns().back().activity.empty(); });
         s.driver->frame();
     },
     [](AskWindowScene& s) {
         s.driver->click("ask.composer.ask");
         s.pump();
     }},
    {"AnAnswersReadAloud", askAndAnswer,
     [](AskWindowScene& s) {
         // It shows while the pointer is over its answer, which the pointer
         // on its way to it is.
         QQuickItem* button = nullptr;
         for (QQuickItem* item : allItems(s.window->contentItem()))
             if (item->objectName() == "ask.turn.readAloud" && item->isVisible()) button = item;
         ASSERT_TRUE(button);
         s.driver->clickAt(button->mapRectToScene(QRectF(0, 0, button->width(), button->height())).center());
         EXPECT_FALSE(s.synth->spoken.empty()) << "the click reads the answer";
     }},
    {"TheDownloadIconThenEscape", nullptr,
     [](AskWindowScene& s) {
         s.driver->click("ask.toolbar.download");
         s.driver->frame();
         s.driver->key(Qt::Key_Escape);
     }},
    {"TheModelPickerThenEscape", nullptr,
     [](AskWindowScene& s) {
         s.driver->click("ask.toolbar.picker");
         s.driver->frame();
         s.driver->key(Qt::Key_Escape);
     }},
    {"TheDownloadIconThenAClickOnTheTitle", nullptr,
     [](AskWindowScene& s) { openThenClickBeside(s, "ask.toolbar.download", "ask.toolbar.models", Beside::title); }},
    {"TheDownloadIconThenAClickOnTheConversation", askAndAnswer,
     [](AskWindowScene& s) {
         openThenClickBeside(s, "ask.toolbar.download", "ask.toolbar.models", Beside::conversation);
     }},
    {"TheModelPickerThenAClickOnTheTitle", nullptr,
     [](AskWindowScene& s) { openThenClickBeside(s, "ask.toolbar.picker", "ask.toolbar.picker", Beside::title); }},
    {"TheModelPickerThenAClickOnTheConversation", askAndAnswer,
     [](AskWindowScene& s) {
         openThenClickBeside(s, "ask.toolbar.picker", "ask.toolbar.picker", Beside::conversation);
     }},
    {"TheMicrophone", nullptr,
     [](AskWindowScene& s) {
         s.driver->click("ask.composer.mic");
         s.ask.scheduler->runUntilIdle();
     }},
    {"TheGlobe", nullptr,
     [](AskWindowScene& s) {
         s.driver->click("ask.composer.orb");
         s.ask.scheduler->runUntilIdle();
     }},
    {"APlainClickOnAnAnswer", askAndAnswer,
     [](AskWindowScene& s) {
         QQuickItem* answer = nullptr;
         for (QQuickItem* item : allItems(s.window->contentItem()))
             if (item->objectName() == "ask.turn.answer" && item->isVisible()) answer = item;
         ASSERT_TRUE(answer);
         s.driver->clickAt(ViewDriver::visibleBox(answer).center());
     }},
    {"TheSheetsCancel", confirming, [](AskWindowScene& s) { s.driver->click("confirm.cancel"); }},
    {"TheSheetsPrimaryButton", confirming, [](AskWindowScene& s) { s.driver->click("confirm.primary"); }},
    {"EscapeOnTheSheet", confirming, [](AskWindowScene& s) { s.driver->key(Qt::Key_Escape); }},
};

}  // namespace AskInteractionTest_cpp
}  // namespace

class AskKeyboard : public AskInteractionTest_cpp::AskWindowScene,
                    public ::testing::WithParamInterface<AskInteractionTest_cpp::KeyboardCase> {};

namespace {
namespace AskInteractionTest_cpp {

TEST_P(AskKeyboard, TheLettersTypedNextGoIntoTheQuestionField) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    if (GetParam().before) GetParam().before(*this);
    GetParam().click(*this);
    threads->settle();
    ask.scheduler->runUntilIdle();
    driver->frame();
    const std::string before = model->input();
    driver->type("xy");
    EXPECT_EQ(model->input(), before + "xy")
        << "the keyboard is at " << ViewDriver::describe(window->activeFocusItem()).toStdString();
}

}  // namespace AskInteractionTest_cpp
}  // namespace

namespace {
namespace AskInteractionTest_cpp {

INSTANTIATE_TEST_SUITE_P(AfterAClick, AskKeyboard, ::testing::ValuesIn(keyboardCases),
                         [](const ::testing::TestParamInfo<KeyboardCase>& info) {
                             return std::string(info.param.name);
                         });

// A plain click on an answer's text leaves the keyboard in the question
// field (above, with every click); text dragged over is selected, and the
// keyboard copies it.
TEST_F(AskWindowScene, APlainClickOnAnAnswerKeepsTheKeyboardAndADragSelects) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    askAndAnswer(*this);
    QQuickItem* answer = nullptr;
    for (QQuickItem* item : allItems(window->contentItem()))
        if (item->objectName() == "ask.turn.answer" && item->isVisible()) answer = item;
    ASSERT_TRUE(answer);
    const QRectF box = ViewDriver::visibleBox(answer);
    driver->click("ask.composer.text");
    driver->type("Wh");

    driver->clickAt({box.left() + 20, box.center().y()});
    driver->frame();
    driver->type("o");
    EXPECT_EQ(model->input(), "Who") << "the keyboard is at "
                                     << ViewDriver::describe(window->activeFocusItem()).toStdString();

    driver->drag({box.left() + 1, box.center().y()}, {box.left() + 80, box.center().y()});
    driver->frame();
    const QString selected = answer->property("selectedText").toString();
    EXPECT_TRUE(QStringLiteral("Three people are waiting on you").startsWith(selected) && selected.size() > 3)
        << "selected: " << selected.toStdString();
    driver->key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected) << "Ctrl+C copies the selection";
    EXPECT_EQ(model->input(), "Who") << "the copy typed nothing";
}

// The arrows on the closed model picker choose the next model and the one
// before, each chosen in the model as a click chooses it.
TEST_F(AskWindowScene, TheArrowsChooseAModelInThePicker) {
    ask.services->models = {{"qwen3:4b", "4.0B", 2'500'000'000, true, false},
                            {"qwen3:8b", "8.2B", 5'200'000'000, true, false}};
    open();
    QQuickItem* picker = driver->need("ask.toolbar.picker");
    ASSERT_TRUE(picker);
    for (int tab = 0; tab < 12 && window->activeFocusItem() != picker; ++tab) driver->key(Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), picker) << "Tab never reaches the picker";
    auto chosen = [&] { return model->selected() ? model->selected()->name : std::string(); };
    ASSERT_EQ(chosen(), "qwen3:4b");
    const std::pair<int, const char*> steps[] = {
        {Qt::Key_Down, "qwen3:8b"}, {Qt::Key_Down, "qwen3:8b"}, {Qt::Key_Up, "qwen3:4b"}, {Qt::Key_End, "qwen3:8b"}};
    for (const auto& [key, name] : steps) {
        driver->key(key);
        driver->frame();
        EXPECT_EQ(chosen(), name);
        EXPECT_TRUE(picker->property("displayText").toString().startsWith(QString::fromUtf8(name)));
    }
}

// The toolbar at the window's default width: the model picker shows its
// model's whole name, and the download button's tooltip leaves the popover
// the button opened clear to read.
TEST_F(AskWindowScene, ThePickerShowsTheWholeNameAndTheDownloadTipLeavesItsPopoverClear) {
    ask.services->models = {{"qwen3:4b", "4.0B", 2'500'000'000, true, false},
                            {"qwen3:8b", "8.2B", 5'200'000'000, true, false}};
    open();
    QQuickItem* picker = driver->need("ask.toolbar.picker");
    ASSERT_TRUE(picker);
    auto* name = picker->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(name);
    EXPECT_EQ(name->property("text").toString(), "qwen3:4b  4.0B");
    EXPECT_FALSE(name->property("truncated").toBool())
        << "cut at " << name->width() << " px of the " << name->implicitWidth() << " it needs";

    QQuickItem* download = driver->need("ask.toolbar.download");
    ASSERT_TRUE(download);
    QObject* tip = nullptr;
    for (QObject* child : download->children())
        if (child->inherits("QQuickToolTip")) tip = child;
    ASSERT_TRUE(tip);
    driver->move(ViewDriver::visibleBox(download).center());
    ASSERT_TRUE(corvane::testing::pumpUntil("the tooltip to open on a rest",
                                            [&] { return tip->property("visible").toBool(); }));
    ASSERT_TRUE(driver->click(download));
    driver->frame();
    QObject* popover = popoverOf(*this, "ask.toolbar.models");
    ASSERT_TRUE(popover && popover->property("visible").toBool()) << "the popover is open";
    QQuickItem* title = nullptr;
    const QString recommended = setup->property("machineTexts").value<MachineTextValues>().recommendedTitle;
    for (QQuickItem* item : allItems(popover->property("contentItem").value<QQuickItem*>()))
        if (item->property("text").toString() == recommended) title = item;
    ASSERT_TRUE(title) << recommended.toStdString();
    const QRectF titleBox = ViewDriver::visibleBox(title);
    QQuickItem* drawn = driver->drawnAt(titleBox.center());
    EXPECT_TRUE(drawn == title || (drawn && title->isAncestorOf(drawn)))
        << "drawn over the title: " << ViewDriver::describe(drawn).toStdString();
    if (tip->property("visible").toBool()) {
        auto* tipItem = tip->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(tipItem && tipItem->parentItem());
        EXPECT_FALSE(ViewDriver::visibleBox(tipItem->parentItem())
                         .intersects(ViewDriver::visibleBox(
                             popover->property("contentItem").value<QQuickItem*>()->parentItem())))
            << "the tooltip lies over the popover";
    }
}

// The set-up pane as it does its work and goes: the installer's sub-steps
// tick one by one, the live detail beside the one in progress, and once the
// server runs the conversation takes the pane's place. Or, from its second
// step, a model downloads and the conversation comes. No warning on the way.
struct SetUpCase {
    const char* name;
    platform::ServerSetup serverSetup;
    // Each phase the installer reports, the sub-steps then ticked and the
    // detail shown.
    struct Step {
        OllamaInstaller::Phase phase;
        int ticks;
        const char* detail;
    };
    std::vector<Step> steps;
    friend void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }
};

}  // namespace AskInteractionTest_cpp
}  // namespace

class AskSetUpToConversation : public AskInteractionTest_cpp::AskWindowScene,
                               public ::testing::WithParamInterface<AskInteractionTest_cpp::SetUpCase> {};

namespace {
namespace AskInteractionTest_cpp {

int shownTicks(QQuickWindow& window) {
    int shown = 0;
    for (QQuickItem* item : allItems(window.contentItem()))
        shown += item->property("name").toString() == "checkmark.circle.fill" && item->isVisible();
    return shown;
}

TEST_P(AskSetUpToConversation, TheSubStepsTickAndTheConversationTakesThePanesPlace) {
    const auto& c = GetParam();
    serverSetup = c.serverSetup;
    ask.services->running = false;
    open(nullptr, false);
    ASSERT_EQ(model->readiness(), AskModel::Readiness::notInstalled);
    ASSERT_TRUE(driver->click("ask.setup.button"));
    pump();
    const int before = shownTicks(*window);
    for (const auto& step : c.steps) {
        SCOPED_TRACE(step.detail);
        ask.installer->report(step.phase);
        pump();
        EXPECT_EQ(shownTicks(*window) - before, step.ticks);
        EXPECT_TRUE(visibleTexts(window->contentItem()).contains(step.detail));
    }
    ask.services->running = true;
    ask.installer->report(OllamaInstaller::Phase::running());
    ask.installer->finish();
    pump();
    EXPECT_EQ(model->readiness(), AskModel::Readiness::ready);
    EXPECT_TRUE(driver->find("ask.composer.text")) << "the conversation shows";
    EXPECT_FALSE(driver->find("ask.setup.button")) << "the pane is gone";
}

using Phase = OllamaInstaller::Phase;
const SetUpCase setUpCases[] = {
    {"TheMacsDownload",
     platform::ServerSetup::downloadsApp,
     {{Phase::downloading(0, 0), 0, "Starting"},
      {Phase::downloading(1'000'000, 4'000'000), 0, "1 MB of 4 MB"},
      {Phase::verifying(), 1, "Checking"},
      {Phase::installing(), 2, "Copying"},
      {Phase::starting(), 3, "Starting"}}},
    {"AServerThePersonInstalled", platform::ServerSetup::startsInstalled, {{Phase::starting(), 1, "Starting"}}},
};

INSTANTIATE_TEST_SUITE_P(Setups, AskSetUpToConversation, ::testing::ValuesIn(setUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AskWindowScene, AModelDownloadedFromTheSecondStepBringsTheConversation) {
    ask.services->models = {};
    ask.services->pulledModel = Ollama::Model{"qwen3:8b", "8.2B", 5'200'000'000, true, true};
    open(nullptr, false);
    ASSERT_EQ(model->readiness(), AskModel::Readiness::noModel);
    QQuickItem* download = shownDownload(*this);
    ASSERT_TRUE(download) << "a suggestion's Download button";
    ASSERT_TRUE(driver->click(download));
    pump();
    EXPECT_EQ(model->readiness(), AskModel::Readiness::ready);
    EXPECT_TRUE(driver->find("ask.composer.text")) << "the conversation shows";
}

// With answers read aloud, a question's first tool is announced as its
// activity line comes: Stop and Skip come above the question field, and the
// list grows shorter from below. The question just asked and its activity
// line stay in view.
TEST_F(AskWindowScene, TheQuestionAndItsActivityStayInViewAsItsFirstToolIsAnnounced) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    // A conversation longer than the window.
    for (int i = 0; i < 4; ++i) {
        ask.assistant->script([](AskCall& call) {
            call.report(Event::textPiece(std::string(600, 'x') + " long answer."));
            call.report(Event::done());
        });
        model->send("question " + std::to_string(i));
        threads->settle();
        ask.scheduler->runUntilIdle();
    }
    voice->setEnabled(true);
    // The model thinks a while before its first tool: the question's rows
    // have been drawn by then.
    auto tool = std::make_shared<Latch>("the first tool");
    auto go = std::make_shared<Latch>("the question to be stopped");
    ask.assistant->script([tool, go](AskCall& call) {
        tool->wait(call.cancel);
        call.report(Event::tool("list_inbox", "Listing the inbox"));
        go->wait(call.cancel);
    });
    driver->click("ask.composer.text");
    driver->type("What is new?");
    driver->key(Qt::Key_Return);
    ASSERT_TRUE(threads->runUntil("the question's rows", [&] { return model->turns().size() == 10; }));
    ask.scheduler->runUntilIdle();
    for (int i = 0; i < 3; ++i) driver->frame();
    tool->open();
    ASSERT_TRUE(threads->runUntil("the first tool's line", [&] { return !model->turns().back().activity.empty(); }));
    ask.scheduler->runUntilIdle();
    for (int i = 0; i < 3; ++i) driver->frame();
    ASSERT_TRUE(talk->property("speaking").toBool()) << "the question is announced";
    ASSERT_TRUE(driver->find("ask.composer.stopSpeaking")) << "Stop shows";

    auto* list = driver->need("ask.conversation");
    ASSERT_TRUE(list);
    const QRectF shown = sceneBox(list);
    const int count = list->property("count").toInt();
    for (int row : {count - 2, count - 1}) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
        ASSERT_TRUE(item) << "row " << row << " is made";
        const QRectF box = sceneBox(item);
        EXPECT_GE(box.top(), shown.top() - 0.5) << (row == count - 2 ? "the question" : "its activity line");
        EXPECT_LE(box.bottom(), shown.bottom() + 0.5)
            << (row == count - 2 ? "the question" : "its activity line") << " ends at " << box.bottom()
            << " below the list's end at " << shown.bottom();
    }
    go->open();
}

// Escape closes the set-up pane's help popover and gives the keyboard back to
// the button that opened it: the next Tab goes on from there.
TEST_F(AskWindowScene, EscapeOnTheSetUpHelpGivesTheKeyboardBackToItsButton) {
    ask.services->running = false;
    open(nullptr, false);
    ASSERT_EQ(model->readiness(), AskModel::Readiness::notInstalled);
    QQuickItem* info = driver->need("ask.setup.info");
    ASSERT_TRUE(info);
    for (int i = 0; i < 20 && window->activeFocusItem() != info; ++i) driver->key(Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), info) << "Tab reaches the help button";
    driver->key(Qt::Key_Space);
    driver->frame();
    QObject* help = popoverOf(*this, "ask.setup.help");
    ASSERT_TRUE(help && help->property("visible").toBool()) << "Space opens the help";

    driver->key(Qt::Key_Escape);
    driver->frame();
    ASSERT_FALSE(help->property("visible").toBool()) << "Escape closes it";
    EXPECT_EQ(window->activeFocusItem(), info)
        << "the keyboard is at " << ViewDriver::describe(window->activeFocusItem()).toStdString();
    EXPECT_TRUE(info->property("visualFocus").toBool()) << "its focus ring shows";
    QQuickItem* next = info->nextItemInFocusChain(true);
    driver->key(Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem(), next)
        << "Tab went to " << ViewDriver::describe(window->activeFocusItem()).toStdString() << ", not "
        << ViewDriver::describe(next).toStdString();

    // Closed by a click beside it (the pane's margin), the button has the
    // keyboard back without a ring, as after any click.
    ASSERT_TRUE(driver->click(info));
    driver->frame();
    ASSERT_TRUE(help->property("visible").toBool()) << "a click opens the help";
    QQuickItem* pane = driver->need("ask.setup");
    ASSERT_TRUE(pane);
    driver->clickAt(pane->mapToScene(QPointF(6, pane->height() / 2)));
    for (int i = 0; i < 3; ++i) driver->frame();
    ASSERT_FALSE(help->property("visible").toBool()) << "the click beside it closes it";
    EXPECT_EQ(window->activeFocusItem(), info)
        << "the keyboard is at " << ViewDriver::describe(window->activeFocusItem()).toStdString();
    EXPECT_FALSE(info->property("visualFocus").toBool()) << "no ring after a click";
}

// While the set-up pane stands in place of the conversation the question
// field is hidden: the keyboard starts on the pane's first control, in sight,
// and the first Tab moves on from there. Once the set-up is done and the
// conversation shows, the keyboard is in the question field.
TEST_F(AskWindowScene, TheKeyboardStartsInSightAndComesToTheQuestionOnceSetUp) {
    serverSetup = platform::ServerSetup::startsInstalled;
    ask.services->running = false;
    open(nullptr, false);
    ASSERT_EQ(model->readiness(), AskModel::Readiness::notInstalled);
    driver->frame();
    auto at = [&] { return ViewDriver::describe(window->activeFocusItem()).toStdString(); };
    QQuickItem* start = window->activeFocusItem();
    EXPECT_TRUE(start && start == driver->find("ask.setup.info")) << "the keyboard starts at " << at();

    QQuickItem* button = driver->need("ask.setup.button");
    ASSERT_TRUE(button);
    for (int i = 0; i < 20 && window->activeFocusItem() != button; ++i) driver->key(Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), button) << "Tab reaches the set-up button";
    driver->key(Qt::Key_Space);
    pump();
    ask.services->running = true;
    ask.installer->report(OllamaInstaller::Phase::running());
    ask.installer->finish();
    pump();
    driver->frame();
    ASSERT_EQ(model->readiness(), AskModel::Readiness::ready);
    QQuickItem* question = field();
    ASSERT_TRUE(question);
    EXPECT_EQ(window->activeFocusItem(), question) << "the keyboard is at " << at();
}

// At the window's narrowest the confirmation sheet fits it: the sheet lies
// inside the window, and each text and button inside the sheet.
TEST_F(AskWindowScene, TheConfirmationSheetFitsTheWindowAtItsNarrowest) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    window->resize(window->minimumWidth(), window->minimumHeight());
    confirming(*this);
    ASSERT_TRUE(driver->find("confirm.primary")) << "the sheet is open";
    QObject* sheet = popoverOf(*this, "confirm.sheet");
    ASSERT_TRUE(sheet);
    auto* content = sheet->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content && content->parentItem());
    QQuickItem* box = content->parentItem();
    const QRectF drawn = sceneBox(box);
    EXPECT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(drawn))
        << "the sheet runs from " << drawn.left() << " to " << drawn.right() << " in a window " << window->width()
        << " wide";
    EXPECT_EQ(cutOrUndrawn(box), QStringList());
    driver->key(Qt::Key_Escape);
}

}  // namespace AskInteractionTest_cpp
}  // namespace

namespace {
namespace AskInteractionTest_cpp {

// Tab from where the keyboard is until it is on item; false when a round
// goes by without it.
bool tabTo(AskWindowScene& s, QQuickItem* item) {
    for (int i = 0; i < 40 && s.window->activeFocusItem() != item; ++i) s.driver->key(Qt::Key_Tab);
    return item && s.window->activeFocusItem() == item;
}

// The toolbar's popover of suggested models, opened from the keyboard: Tab
// to its button, then Space. None, and a failed expectation, when it is not
// open then.
QObject* openModelsByKeyboard(AskWindowScene& s) {
    EXPECT_TRUE(tabTo(s, s.driver->need("ask.toolbar.download"))) << "Tab reaches the toolbar's download button";
    s.driver->key(Qt::Key_Space);
    s.driver->frame();
    QObject* popover = popoverOf(s, "ask.toolbar.models");
    const bool open = popover && popover->property("visible").toBool();
    EXPECT_TRUE(open) << "Space opens the popover";
    return open ? popover : nullptr;
}

// Each confirmation opens its sheet with the keyboard on the sheet itself,
// whatever an earlier sheet was answered with: Space alone confirms nothing.
// Six in a row, answered by keys (the primary button and Cancel reached with
// Tab, Escape) and by clicks.
TEST_F(AskWindowScene, EverySheetOpensWithTheKeyboardOnItselfHoweverTheLastWasAnswered) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    struct Answer {
        const char* how;
        std::function<void()> give;
        bool confirms;
    };
    auto tabToButton = [this](const char* name) {
        QQuickItem* button = driver->need(name);
        ASSERT_TRUE(tabTo(*this, button)) << "Tab reaches " << name;
        driver->key(Qt::Key_Space);
    };
    const Answer answers[] = {
        {"Space on the primary button", [&] { tabToButton("confirm.primary"); }, true},
        {"Space on Cancel", [&] { tabToButton("confirm.cancel"); }, false},
        {"Escape", [&] { driver->key(Qt::Key_Escape); }, false},
        {"a click on the primary button", [&] { driver->click("confirm.primary"); }, true},
        {"a click on Cancel", [&] { driver->click("confirm.cancel"); }, false},
        {"a click on the primary button again", [&] { driver->click("confirm.primary"); }, true},
    };
    constexpr int count = int(std::size(answers));
    struct Given {
        std::mutex lock;
        std::vector<bool> answers;
    };
    auto given = std::make_shared<Given>();
    ask.assistant->script([given](AskCall& call) {
        for (int i = 0; i < count; ++i) {
            const bool answer = call.confirm(trashOf(i + 1));
            std::lock_guard hold(given->lock);
            given->answers.push_back(answer);
        }
        call.report(Event::done());
    });
    model->send("Trash them, one at a time");
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(answers[i].how);
        ASSERT_TRUE(threads->runUntil("the sheet", [&] { return model->pendingConfirmation().has_value(); }));
        driver->frame();
        QQuickItem* at = window->activeFocusItem();
        EXPECT_TRUE(at && at->inherits("QQuickPopupItem") && popoverOf(*this, "confirm.sheet") == at->parent())
            << "the keyboard is on " << ViewDriver::describe(at).toStdString() << ", not on the sheet";
        driver->key(Qt::Key_Space);
        ASSERT_TRUE(model->pendingConfirmation().has_value()) << "Space alone answered the sheet";
        answers[i].give();
        ASSERT_TRUE(threads->runUntil("the answer", [&] {
            std::lock_guard hold(given->lock);
            return int(given->answers.size()) == i + 1;
        }));
        std::lock_guard hold(given->lock);
        EXPECT_EQ(given->answers.back(), answers[i].confirms);
    }
}

// When the Undo offer goes from under the keyboard, as it runs out or as
// Space takes the action back, the keyboard comes to the question field,
// where the next letters go.
TEST_F(AskWindowScene, UndoGoingFromUnderTheKeyboardLeavesItInTheQuestionField) {
    open();
    for (const bool spaced : {false, true}) {
        SCOPED_TRACE(spaced ? "Space on Undo" : "the offer runs out");
        ask.assistant->script([this](AskCall& call) {
            call.report(Event::textPiece("Done."));
            call.report(Event::actionDone("Archived.", ask.clock->now() + 60s));
            call.report(Event::done());
        });
        ask.assistant->scriptUndo(std::string("Put back."));
        model->send("Archive it");
        pump();
        QQuickItem* undo = nullptr;
        for (QQuickItem* item : allItems(window->contentItem()))
            if (item->objectName() == "ask.action.undo" && item->isVisible()) undo = item;
        ASSERT_TRUE(undo) << "Undo is offered";
        ASSERT_TRUE(tabTo(*this, undo)) << "Tab reaches Undo";
        if (spaced) {
            driver->key(Qt::Key_Space);
            pump();
        } else {
            ask.scheduler->advance(61s);
            pump();
        }
        ASSERT_FALSE(undo->isVisible()) << "Undo is gone";
        EXPECT_EQ(window->activeFocusItem(), field())
            << "the keyboard is at " << ViewDriver::describe(window->activeFocusItem()).toStdString();
        driver->type("ok");
        EXPECT_EQ(model->input(), "ok");
        model->setInput("");
    }
}

// A download started with Space leaves the keyboard on its progress bar, in
// the row; when it fails, the keyboard is back on the row's Download button.
TEST_F(AskWindowScene, ADownloadStartedFromTheKeyboardKeepsItInItsRowAndAFailureGivesItBack) {
    ask.services->models = {};
    ask.services->pullError = "the disk is full";
    open(nullptr, false);
    ASSERT_EQ(model->readiness(), AskModel::Readiness::noModel);
    QQuickItem* download = shownDownload(*this);
    ASSERT_TRUE(download) << "a suggestion's Download button";
    ASSERT_TRUE(tabTo(*this, download)) << "Tab reaches Download";
    driver->key(Qt::Key_Space);
    driver->frame();
    auto at = [&] { return ViewDriver::describe(window->activeFocusItem()).toStdString(); };
    ASSERT_FALSE(download->isVisible()) << "the bar stands in for the button";
    QQuickItem* bar = window->activeFocusItem();
    EXPECT_TRUE(bar && bar->objectName() == "ask.models.progress" && bar->isVisible()) << "the keyboard is at " << at();

    pump();
    driver->frame();
    ASSERT_TRUE(download->isVisible()) << "the download failed";
    EXPECT_EQ(window->activeFocusItem(), download) << "the keyboard is at " << at();
    EXPECT_TRUE(download->property("visualFocus").toBool()) << "its ring shows";
}

}  // namespace AskInteractionTest_cpp
}  // namespace

namespace {
namespace AskInteractionTest_cpp {

// A question asked from the keyboard, and the person types on as in any
// chat, or answers the confirmation sheet with Space and presses Space again
// (120 ms later, as fingers do): while the question runs, the keyboard waits
// where no typed key acts, and the question is answered; once it is, the
// keyboard is back in the question field.
struct TypingOn {
    const char* name;
    // The question asks to confirm a move, which the sheet is answered with.
    bool confirms;
    std::function<void(AskWindowScene&)> ask;
    friend void PrintTo(const TypingOn& c, std::ostream* os) { *os << c.name; }
};

const TypingOn typingOn[] = {
    {"Return", false,
     [](AskWindowScene& s) {
         s.driver->click("ask.composer.text");
         s.driver->type("what is in my inbox");
         s.driver->key(Qt::Key_Return);
     }},
    {"AClickOnAsk", false,
     [](AskWindowScene& s) {
         s.driver->click("ask.composer.text");
         s.driver->type("what is in my inbox");
         s.driver->click("ask.composer.ask");
     }},
    {"ASheetAnsweredWithSpace", true,
     [](AskWindowScene& s) {
         s.driver->click("ask.composer.text");
         s.driver->type("trash the newsletters");
         s.driver->key(Qt::Key_Return);
         ASSERT_TRUE(s.threads->runUntil("the sheet", [&] { return s.model->pendingConfirmation().has_value(); }));
         s.driver->frame();
         ASSERT_TRUE(tabTo(s, s.driver->need("confirm.primary")));
         s.driver->key(Qt::Key_Space);
     }},
};

}  // namespace AskInteractionTest_cpp
}  // namespace

class AskTypingOn : public AskInteractionTest_cpp::AskWindowScene,
                    public ::testing::WithParamInterface<AskInteractionTest_cpp::TypingOn> {};

namespace {
namespace AskInteractionTest_cpp {

TEST_P(AskTypingOn, ATypedKeyNeverStopsTheQuestion) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    const TypingOn& c = GetParam();
    auto go = std::make_shared<Latch>("the answer");
    ask.assistant->script([go, confirms = c.confirms](AskCall& call) {
        call.report(Event::tool("list_inbox", "Listing the inbox"));
        if (confirms && call.confirm(trashOf(2))) call.report(Event::actionDone("Moved 2 to Trash.", std::nullopt));
        if (!go->wait(call.cancel)) return;
        call.report(Event::textPiece("Three messages are waiting."));
        call.report(Event::done());
    });
    c.ask(*this);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(threads->runUntil("the question under way", [&] {
        return model->busy() && !model->turns().back().activity.empty() && !model->pendingConfirmation();
    }));
    ask.scheduler->runUntilIdle();
    driver->frame();
    driver->type(c.confirms ? " a b" : "a b");
    ASSERT_TRUE(model->busy()) << "a typed key stopped the question; the keyboard is at "
                               << ViewDriver::describe(window->activeFocusItem()).toStdString();
    go->open();
    threads->settle();
    ask.scheduler->runUntilIdle();
    driver->frame();
    EXPECT_EQ(model->turns().back().text, "Three messages are waiting.");
    EXPECT_FALSE(model->problem().has_value());
    if (c.confirms) {
        EXPECT_EQ(model->turns().back().actionLine, "Moved 2 to Trash.");
    }
    EXPECT_EQ(window->activeFocusItem(), field())
        << "the keyboard is at " << ViewDriver::describe(window->activeFocusItem()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Asked, AskTypingOn, ::testing::ValuesIn(typingOn),
                         [](const ::testing::TestParamInfo<TypingOn>& info) { return std::string(info.param.name); });

// The conversation's list and the row of one of its turns.
QQuickItem* rowOf(QQuickItem* list, int index) {
    QQuickItem* row = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
    return row;
}

// An answer taller than the list: sixty numbered messages.
const std::string longAnswer = [] {
    std::string items;
    for (int i = 1; i <= 60; ++i) items += std::to_string(i) + ". Message " + std::to_string(i) + " from Ann\n";
    return items;
}();

// A conversation longer than the list, at its end: a move of 2 to Trash,
// which can still be undone, then short questions, as many as carry the
// Undo above the list's top edge; then, when one is given, a last answer.
void undoScrolledAway(AskWindowScene& s, const std::string& lastAnswer = "") {
    s.ask.assistant->script([&s](AskCall& call) {
        call.report(Event::textPiece("Done."));
        call.report(Event::actionDone("Moved 2 to Trash.", s.ask.clock->now() + 60s));
        call.report(Event::done());
    });
    s.model->send("Trash the two newsletters");
    s.pump();
    QQuickItem* list = s.driver->need("ask.conversation");
    ASSERT_TRUE(list);
    for (int i = 0; i < 20; ++i) {
        QQuickItem* undo = findItem(rowOf(list, 1), "ask.action.undo");
        ASSERT_TRUE(undo && undo->isVisible()) << "Undo is offered";
        if (sceneBox(undo).bottom() < sceneBox(list).top()) break;
        answered(s, "Nothing else.");
        s.model->send("Anything else?");
        s.pump();
    }
    if (!lastAnswer.empty()) {
        answered(s, lastAnswer.c_str());
        s.model->send("And the list?");
        s.pump();
    }
    s.pump();
    QQuickItem* undo = findItem(rowOf(list, 1), "ask.action.undo");
    ASSERT_TRUE(undo && sceneBox(undo).bottom() < sceneBox(list).top()) << "the Undo lies above the list's top";
}

// An Undo offered above the list's top edge, reached with Shift+Tab from the
// question field: it comes whole into the list's sight, so that the Space
// that undoes the move is pressed on a button the person sees.
TEST_F(AskWindowScene, AnUndoAboveTheListsTopComesIntoSightBeforeASpaceCanUndo) {
    open();
    undoScrolledAway(*this);
    if (HasFatalFailure()) return;
    QQuickItem* list = driver->need("ask.conversation");
    QQuickItem* undo = findItem(rowOf(list, 1), "ask.action.undo");
    ASSERT_TRUE(driver->click("ask.composer.text"));
    for (int i = 0; i < 6 && window->activeFocusItem() != undo; ++i) driver->key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(window->activeFocusItem(), undo) << "Shift+Tab reaches the Undo";
    driver->frame();
    EXPECT_TRUE(sceneBox(list).contains(sceneBox(undo))) << "the Undo shows whole in the list";
    EXPECT_TRUE(undo->property("visualFocus").toBool()) << "with its ring";
    ask.assistant->scriptUndo(std::string("Put back 2."));
    driver->key(Qt::Key_Space);
    pump();
    EXPECT_EQ(model->turns()[1].actionLine, "Put back 2.");
}

// Tab and Shift+Tab go round the whole window with a long conversation
// scrolled to its end, the Undo offered above the list's top, and scrolled
// to its top, the Undo offered below its bottom: every control Tab comes to
// shows whole in the list, and the Undo offered is reached.
TEST_F(AskWindowScene, TabGoesRoundALongConversationScrolledToItsTopOrItsEnd) {
    open();
    undoScrolledAway(*this);
    if (HasFatalFailure()) return;
    QQuickItem* list = driver->need("ask.conversation");
    // A move asked last: only the newest move can be undone, so the offer
    // moves to the conversation's end.
    auto moveLast = [this] {
        ask.assistant->script([this](AskCall& call) {
            call.report(Event::textPiece("Done."));
            call.report(Event::actionDone("Archived 3.", ask.clock->now() + 60s));
            call.report(Event::done());
        });
        model->send("Archive the three receipts");
        pump();
    };
    struct Round {
        const char* end;
        std::function<void()> first;
    };
    for (const Round& round : {Round{"positionViewAtEnd", nullptr}, Round{"positionViewAtBeginning", moveLast}}) {
        SCOPED_TRACE(round.end);
        if (round.first) round.first();
        QMetaObject::invokeMethod(list, round.end);
        driver->frame();
        ASSERT_TRUE(driver->click("ask.composer.text"));
        const QStringList faults = walkTab(*driver);
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();

        QMetaObject::invokeMethod(list, round.end);
        driver->frame();
        ASSERT_TRUE(driver->click("ask.composer.text"));
        int undos = 0;
        for (int i = 0; i < 60; ++i) {
            driver->key(Qt::Key_Tab);
            QQuickItem* at = window->activeFocusItem();
            if (at && at->objectName() == "ask.action.undo") ++undos;
            if (at == field()) break;
        }
        EXPECT_EQ(undos, 1) << "Tab reaches the Undo offered, once";
    }
}

// Page Up, Page Down, Ctrl+Home and Ctrl+End scroll the conversation from
// the question field, which keeps the keyboard, and from a control in the
// list: one they leave out of sight hands the keyboard to the question field.
TEST_F(AskWindowScene, ThePageKeysScrollTheConversationFromTheFieldAndFromAControlInIt) {
    open();
    undoScrolledAway(*this, longAnswer);
    if (HasFatalFailure()) return;
    QQuickItem* list = driver->need("ask.conversation");
    const int count = list->property("count").toInt();
    QQuickItem* answer = findItem(rowOf(list, count - 1), "ask.turn.answer");
    ASSERT_TRUE(answer);
    const QRectF shown = sceneBox(list);
    ASSERT_LT(sceneBox(answer).top(), shown.top()) << "the long answer's start lies above the list";
    ASSERT_TRUE(driver->click("ask.composer.text"));
    auto startShows = [&] { return sceneBox(answer).top() >= shown.top() - 0.5; };
    const int pages = int(std::ceil(sceneBox(answer).height() / shown.height())) + 1;
    for (int i = 0; i < pages && !startShows(); ++i) {
        const double before = list->property("contentY").toDouble();
        driver->key(Qt::Key_PageUp);
        driver->frame();
        EXPECT_LT(list->property("contentY").toDouble(), before) << "Page Up scrolls up";
    }
    EXPECT_TRUE(startShows()) << "Page Up brings the answer's start into view";
    EXPECT_EQ(window->activeFocusItem(), field()) << "the question field keeps the keyboard";

    auto topShows = [&](int row) { return sceneBox(rowOf(list, row)).top() >= shown.top() - 0.5; };
    auto bottomShows = [&](int row) { return sceneBox(rowOf(list, row)).bottom() <= shown.bottom() + 0.5; };
    driver->key(Qt::Key_Home, Qt::ControlModifier);
    driver->frame();
    EXPECT_TRUE(topShows(0)) << "Ctrl+Home shows the first question";
    const double top = list->property("contentY").toDouble();
    driver->key(Qt::Key_PageDown);
    driver->frame();
    EXPECT_GT(list->property("contentY").toDouble(), top) << "Page Down scrolls down";
    driver->key(Qt::Key_End, Qt::ControlModifier);
    driver->frame();
    EXPECT_TRUE(bottomShows(count - 1)) << "Ctrl+End shows the end of the last answer";

    // From the Undo, out of sight once the list shows its end.
    QQuickItem* undo = findItem(rowOf(list, 1), "ask.action.undo");
    for (int i = 0; i < 6 && window->activeFocusItem() != undo; ++i) driver->key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(window->activeFocusItem(), undo);
    driver->key(Qt::Key_End, Qt::ControlModifier);
    driver->frame();
    EXPECT_TRUE(bottomShows(count - 1)) << "Ctrl+End on the Undo scrolls the list";
    driver->type("ok");
    EXPECT_EQ(model->input(), "ok") << "the keyboard is at "
                                    << ViewDriver::describe(window->activeFocusItem()).toStdString();
}

// The keyboard on the popover of suggested models, as on every sheet: it
// opens with the keyboard on itself, however it was last closed, so that a
// Space starts no download; Escape gives the keyboard back to the toolbar
// button that opened it, with its ring.
TEST_F(AskWindowScene, TheModelsPopoverOpensOnItselfAndEscapeGivesTheKeyboardBackToItsButton) {
    open();
    QQuickItem* button = driver->need("ask.toolbar.download");
    ASSERT_TRUE(tabTo(*this, button)) << "Tab reaches the toolbar's download button";
    QObject* popover = popoverOf(*this, "ask.toolbar.models");
    ASSERT_TRUE(popover);
    auto onPopover = [&] {
        QQuickItem* at = window->activeFocusItem();
        return at && at->inherits("QQuickPopupItem") && at->parent() == popover;
    };
    auto at = [&] { return ViewDriver::describe(window->activeFocusItem()).toStdString(); };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        driver->key(Qt::Key_Space);
        driver->frame();
        ASSERT_TRUE(popover->property("visible").toBool()) << "Space opens the popover";
        EXPECT_TRUE(onPopover()) << "the keyboard is at " << at();
        driver->key(Qt::Key_Space);
        pump();
        EXPECT_EQ(ask.services->pulls, 0) << "a Space on the popover started a download";
        QQuickItem* download = shownDownload(*this);
        ASSERT_TRUE(download) << "a suggestion offers its download";
        ASSERT_TRUE(tabTo(*this, download)) << "Tab reaches it";
        driver->key(Qt::Key_Escape);
        driver->frame();
        EXPECT_FALSE(popover->property("visible").toBool()) << "Escape closes the popover";
        EXPECT_EQ(window->activeFocusItem(), button) << "the keyboard is at " << at();
        EXPECT_TRUE(button->property("visualFocus").toBool()) << "with its ring";
    }
}

// A download started from the popover's keyboard ends while it is open: the
// popover keeps the keyboard, so that Escape closes it and gives it back to
// the toolbar button, and the window's Ctrl+W then closes the window.
TEST_F(AskWindowScene, ADownloadEndingInThePopoverLeavesItTheKeyboardAndTheWindowsKeysWork) {
    open();
    QObject* popover = openModelsByKeyboard(*this);
    ASSERT_TRUE(popover);
    QQuickItem* button = driver->need("ask.toolbar.download");
    QQuickItem* download = shownDownload(*this);
    ASSERT_TRUE(download);
    QQuickItem* entry = download;
    while (entry && !entry->property("name").isValid()) entry = entry->parentItem();
    ASSERT_TRUE(entry);
    ask.services->pulledModel =
        Ollama::Model{entry->property("name").toString().toStdString(), "4.0B", 2'500'000'000, true, false};
    ASSERT_TRUE(tabTo(*this, download));
    driver->key(Qt::Key_Space);
    pump();
    driver->frame();
    ASSERT_EQ(ask.services->pulls, 1);
    ASSERT_TRUE(model->isInstalled(entry->property("name").toString().toStdString())) << "the download ended";
    ASSERT_TRUE(popover->property("visible").toBool()) << "the popover stays open";
    auto* inside = popover->property("contentItem").value<QQuickItem*>()->parentItem();
    QQuickItem* at = window->activeFocusItem();
    EXPECT_TRUE(at && (at == inside || inside->isAncestorOf(at)))
        << "the keyboard is at " << ViewDriver::describe(at).toStdString() << ", outside the popover";
    driver->key(Qt::Key_Escape);
    driver->frame();
    EXPECT_FALSE(popover->property("visible").toBool()) << "Escape closes the popover";
    EXPECT_EQ(window->activeFocusItem(), button);
    driver->key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible()) << "Ctrl+W closes the window";
}

// The Ask window activated again, after another window had the keyboard:
// the keyboard is where a key had put it, on "New", with its ring.
TEST_F(AskWindowScene, AWindowActivatedAgainKeepsTheKeyboardWhereItWasWithItsRing) {
    open();
    answered(*this, "Nothing is waiting on you.");
    model->send("What is waiting?");
    pump();
    QQuickItem* fresh = driver->need("ask.toolbar.new");
    ASSERT_TRUE(tabTo(*this, fresh));
    ASSERT_TRUE(fresh->property("visualFocus").toBool());
    QQuickWindow other;
    other.resize(100, 100);
    ViewDriver elsewhere(other);
    driver->frame();
    window->requestActivate();
    ASSERT_TRUE(corvane::testing::pumpUntil("the Ask window to be active again",
                                            [&] { return QGuiApplication::focusWindow() == window.get(); }));
    pump();
    EXPECT_EQ(window->activeFocusItem(), fresh)
        << "the keyboard is at " << ViewDriver::describe(window->activeFocusItem()).toStdString();
    EXPECT_TRUE(fresh->property("visualFocus").toBool()) << "with its ring";
}

// The app driver's "ring", which the rounds on a desktop read after each
// key, answers as a person sees the control the keyboard is on: the globe
// and a download's progress bar draw a ring of their own, as a button does.
TEST_F(AskWindowScene, TheAppDriverSeesTheRingOfEachControlTheKeyboardComesTo) {
    open();
    QObject* popover = popoverOf(*this, "ask.toolbar.models");
    ASSERT_TRUE(popover);
    auto shown = [&](const char* name) {
        QQuickItem* found = nullptr;
        for (QQuickItem* item : allItems(window->contentItem()))
            if (item->objectName() == name && item->isVisible()) found = item;
        return found;
    };
    struct Stop {
        const char* name;
        // Brings the keyboard there by keys; false when it cannot.
        std::function<bool()> reach;
    };
    const Stop stops[] = {
        {"ask.composer.orb", [&] { return tabTo(*this, driver->need("ask.composer.orb")); }},
        {"ask.toolbar.download", [&] { return tabTo(*this, driver->need("ask.toolbar.download")); }},
        {"ask.models.progress",
         [&] {
             driver->key(Qt::Key_Space);
             driver->frame();
             QQuickItem* download = shown("ask.models.download");
             if (!popover->property("visible").toBool() || !tabTo(*this, download)) return false;
             driver->key(Qt::Key_Space);
             driver->frame();
             return true;
         }},
    };
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        ASSERT_TRUE(stop.reach());
        QQuickItem* at = window->activeFocusItem();
        ASSERT_TRUE(at && at->objectName() == stop.name)
            << "the keyboard is at " << ViewDriver::describe(at).toStdString();
        EXPECT_EQ(ringShown(at).toStdString(), "yes");
    }
}

// A download started from the popover's keyboard that ends with its model
// offered again (the server does not list it yet, or the download failed):
// the keyboard stays on the popover, where a Space starts nothing, not on
// the Download button that shows again.
TEST_F(AskWindowScene, ADownloadEndingWithItsModelOfferedAgainLeavesTheKeyboardOnThePopover) {
    open();
    QObject* popover = openModelsByKeyboard(*this);
    ASSERT_TRUE(popover);
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the download fails" : "the model is not listed after it");
        if (fails) ask.services->pullError = "the disk is full";
        QQuickItem* download = shownDownload(*this);
        ASSERT_TRUE(download);
        ASSERT_TRUE(tabTo(*this, download));
        const int pulls = ask.services->pulls;
        driver->key(Qt::Key_Space);
        pump();
        driver->frame();
        ASSERT_EQ(ask.services->pulls, pulls + 1);
        ASSERT_TRUE(download->isVisible()) << "the model is offered again";
        QQuickItem* at = window->activeFocusItem();
        EXPECT_TRUE(at && at->inherits("QQuickPopupItem") && at->parent() == popover)
            << "the keyboard is at " << ViewDriver::describe(at).toStdString() << ", not on the popover";
        driver->key(Qt::Key_Space);
        pump();
        EXPECT_EQ(ask.services->pulls, pulls + 1) << "a Space started another download";
    }
}

// With the popover of suggested models open, on itself or on a control in
// it, the window's keys work: Ctrl+. stops the question that runs, and
// Ctrl+W closes the window.
TEST_F(AskWindowScene, TheWindowsKeysWorkWhileTheModelsPopoverIsOpen) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    // The question runs until it is stopped, however long the test takes.
    auto gate = std::make_shared<Latch>("the question to be stopped");
    struct OpenAtEnd {
        std::shared_ptr<Latch> gate;
        ~OpenAtEnd() { gate->open(); }
    } openAtEnd{gate};
    ask.assistant->script([gate](AskCall& call) {
        call.report(Event::tool("list_inbox", "Listing the inbox"));
        gate->waitUntilOpened(call.cancel);
    });
    model->send("What is new?");
    ASSERT_TRUE(threads->runUntil("the question under way",
                                  [&] { return model->busy() && !model->turns().back().activity.empty(); }));
    ask.scheduler->runUntilIdle();
    driver->frame();
    QObject* popover = openModelsByKeyboard(*this);
    ASSERT_TRUE(popover);
    driver->key(Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(threads->runUntil("Ctrl+. to stop the question", [&] { return !model->busy(); }));
    ask.scheduler->runUntilIdle();
    driver->frame();
    ASSERT_TRUE(popover->property("visible").toBool()) << "the popover stays open";
    QQuickItem* download = shownDownload(*this);
    ASSERT_TRUE(download && tabTo(*this, download));
    driver->key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible()) << "Ctrl+W closes the window";
}

// Page Up, Page Down, Ctrl+Home and Ctrl+End scroll the conversation from
// each control of the composer and from the model picker, which keep the
// keyboard; on the picker they choose no model.
TEST_F(AskWindowScene, ThePageKeysScrollTheConversationFromEveryControlAndChooseNoModel) {
    ask.services->models = {{"qwen3:4b", "4.0B", 2'500'000'000, true, false},
                            {"qwen3:8b", "8.2B", 5'200'000'000, true, false}};
    open();
    undoScrolledAway(*this, longAnswer);
    if (HasFatalFailure()) return;
    QQuickItem* list = driver->need("ask.conversation");
    const int count = list->property("count").toInt();
    auto contentY = [&] { return list->property("contentY").toDouble(); };
    auto chosen = [&] { return model->selected() ? model->selected()->name : std::string(); };
    const std::string was = chosen();
    const QRectF shown = sceneBox(list);
    ASSERT_TRUE(driver->click("ask.composer.text"));
    driver->type("and");
    for (const char* name : {"ask.composer.orb", "ask.composer.mic", "ask.composer.ask", "ask.toolbar.picker"}) {
        SCOPED_TRACE(name);
        QQuickItem* control = driver->need(name);
        ASSERT_TRUE(tabTo(*this, control));
        driver->key(Qt::Key_Home, Qt::ControlModifier);
        driver->frame();
        EXPECT_GE(sceneBox(rowOf(list, 0)).top(), shown.top() - 0.5) << "Ctrl+Home shows the first question";
        const double top = contentY();
        driver->key(Qt::Key_PageDown);
        driver->frame();
        EXPECT_GT(contentY(), top) << "Page Down scrolls down";
        driver->key(Qt::Key_End, Qt::ControlModifier);
        driver->frame();
        EXPECT_LE(sceneBox(rowOf(list, count - 1)).bottom(), shown.bottom() + 0.5) << "Ctrl+End shows the end";
        const double end = contentY();
        driver->key(Qt::Key_PageUp);
        driver->frame();
        EXPECT_LT(contentY(), end) << "Page Up scrolls up";
        EXPECT_EQ(window->activeFocusItem(), control) << "it keeps the keyboard";
        EXPECT_EQ(chosen(), was) << "a page key chose a model";
    }
}

// While a question runs, the keyboard waits where the question field is in
// Tab's order: Shift+Tab from there goes to the control before the field,
// Tab to the one after it, as from the field itself; Shift+Tab never lands
// on Stop.
TEST_F(AskWindowScene, WhileAQuestionRunsTheKeyboardWaitsWhereTheFieldIsInTabsOrder) {
    threads = std::make_shared<ThreadedScheduler>();
    open(threads);
    for (const bool back : {true, false}) {
        SCOPED_TRACE(back ? "Shift+Tab" : "Tab");
        running(*this);
        ASSERT_TRUE(driver->click("ask.composer.text"));
        driver->type("what is new");
        driver->key(Qt::Key_Return);
        ASSERT_TRUE(threads->runUntil("the question under way",
                                      [&] { return model->busy() && !model->turns().back().activity.empty(); }));
        ask.scheduler->runUntilIdle();
        driver->frame();
        QQuickItem* waiting = window->activeFocusItem();
        ASSERT_TRUE(waiting && !actsOnKeys(waiting)) << "the keyboard waits on a control";
        QQuickItem* next = field()->nextItemInFocusChain(!back);
        if (back) {
            ASSERT_NE(next, driver->need("ask.composer.ask"));
        }
        driver->key(back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(window->activeFocusItem(), next)
            << "the keyboard went from " << ViewDriver::describe(waiting).toStdString() << " to "
            << ViewDriver::describe(window->activeFocusItem()).toStdString() << ", not to "
            << ViewDriver::describe(next).toStdString();
        driver->key(Qt::Key_Period, Qt::ControlModifier);
        threads->settle();
        ask.scheduler->runUntilIdle();
        driver->frame();
        ASSERT_FALSE(model->busy()) << "Ctrl+. stops the question";
    }
}

}  // namespace AskInteractionTest_cpp
}  // namespace
