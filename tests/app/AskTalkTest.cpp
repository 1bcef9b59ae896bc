// The Ask window's wiring of Talk mode, dictation and speech output around
// the Ask model: a scripted talk session from a tap through heard text,
// silence, the question, the answer, reading and back to listening; barge-in
// and skip; the end-of-question rules; the callbacks that announce; the
// microphone outside Talk mode; the window's Escape, New and closing. The
// speech objects are the real ones over a scripted transcriber and a
// synthesizer that speaks until the test ends each part.

#include <gtest/gtest.h>

#include <future>

#include "AskFakes.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;

using Event = LocalAssistant::Event;
using TalkState = TalkLoop::State;

namespace {
namespace AskTalkTest_cpp {

// Test, model, speech input and the loop all run from the one scheduler in the harness, so a test
// moves every timer by hand: runUntilIdle() finishes queued work, advance() lets a pause grow. The
// controller sits on top and is driven as the window's buttons and keys would drive it.
class AskTalk : public ::testing::Test {
protected:
    // The speech harness takes over the Ask harness's scheduler before make() builds anything, so
    // that one advance() reaches both the silence timer and the model's work.
    AskTalk() {
        speechHarness.scheduler = ask.scheduler;
        defaults = std::make_shared<MemoryUserDefaults>();
        workspace = std::make_shared<RecordingWorkspace>();
    }

    // Builds the objects from the bottom up, because the controller's environment points to the
    // model, speech input and speech output. Both switches are stored first, since talk mode
    // starts as stored.
    void make(bool storedTalkOn = false, bool readAloud = false) {
        // Written even when false, so after make() the key exists and storedTalk() gives false,
        // not an empty optional.
        defaults->bools[defaultsKeys::talkModeOn] = storedTalkOn;
        model = ask.makeModel();
        speech = speechHarness.make();
        stored.speakAnswers = readAloud;
        SpeechOutput::Environment out;
        out.synthesizer = synth;
        // Loading hands out the current settings and updating changes them in place. A test can
        // therefore read back in `stored` what speech output saved.
        out.loadConfig = [this] { return stored; };
        out.updateConfig = [this](const std::function<void(Config&)>& change) { change(stored); };
        out.locale = "en_US";
        voice = std::make_unique<SpeechOutput>(out);
        AskTalkController::Environment env;
        // Plain pointers: the fixture keeps ownership and must outlive each controller built this
        // way.
        env.model = model.get();
        env.speech = speech.get();
        env.voice = voice.get();
        env.defaults = defaults;
        env.workspace = workspace;
        controller = std::make_unique<AskTalkController>(env);
        controller->shown();
        // The model becomes ready only through queued work, so the scheduler must run before
        // readiness is checked. A failed ASSERT here leaves make(), not the test that called it.
        ask.scheduler->runUntilIdle();
        ASSERT_EQ(model->readiness(), AskModel::Readiness::ready);
    }

    // The transcriber hears this with the next microphone buffer.
    void hear(const std::string& text) {
        // The script has to be in place before speak() delivers the buffer that is matched with
        // it. Running until idle passes the text on but does not let the pause run out, so a test
        // can still measure the silence that follows.
        speechHarness.transcriber->script({{text, false}});
        speechHarness.speak();
        ask.scheduler->runUntilIdle();
    }
    // The person falls silent for longer than Talk mode waits.
    void fallSilent() { ask.scheduler->advance(1500ms); }
    // The loop's state is separate from talkOn: the loop can be idle while talk mode stays on.
    TalkState state() const { return controller->talk().state; }
    std::optional<bool> storedTalk() const {
        // Looked up with find(), because indexing would add the key and make a setting that was
        // never stored look like a stored false.
        auto found = defaults->bools.find(defaultsKeys::talkModeOn);
        return found == defaults->bools.end() ? std::nullopt : std::optional<bool>(found->second);
    }

    AskHarness ask;
    SpeechHarness speechHarness;
    std::shared_ptr<SilentSynthesizer> synth = std::make_shared<SilentSynthesizer>();
    std::shared_ptr<MemoryUserDefaults> defaults;
    std::shared_ptr<RecordingWorkspace> workspace;
    Config stored;
    std::unique_ptr<AskModel> model;
    std::unique_ptr<SpeechInput> speech;
    std::unique_ptr<SpeechOutput> voice;
    // Declared last, so it is destroyed first, while the model, speech input and speech output it
    // points to still exist.
    std::unique_ptr<AskTalkController> controller;
};

// ---------------------------------------------------------------------------
// A talk session

TEST_F(AskTalk, ATapListensSubmitsOnSilenceReadsTheAnswerAndListensAgain) {
    // The tool event is what brings the announcement; the text after it is the answer to be read.
    // Both are reported in one go, so the answer is complete while the announcement is still being
    // spoken.
    ask.assistant->script([](AskCall& call) {
        call.report(Event::tool("list_inbox", "Listing the inbox"));
        call.report(Event::textPiece("You have two new messages. One is from Ann. The other is a receipt."));
        call.report(Event::done());
    });
    make();
    controller->talkClicked();
    EXPECT_TRUE(controller->talk().talkOn);
    EXPECT_EQ(storedTalk(), true);
    // The tap only queues the start of listening; the microphone is open once the scheduler has
    // run.
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(state(), TalkState::listening);
    EXPECT_EQ(speech->state(), SpeechInput::State::listening());
    EXPECT_EQ(controller->activity(), VoiceGlobeMotion::Activity::listening);

    hear("what is new");
    fallSilent();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(ask.assistant->asked(), std::vector<std::string>{"what is new"});
    EXPECT_FALSE(model->busy());
    EXPECT_EQ(state(), TalkState::speaking) << "the answer is worth reading";
    ASSERT_EQ(synth->spoken.size(), 1u) << "the answer waits behind the announcement";
    EXPECT_EQ(synth->spoken[0], Announcement::line("what is new", 2)) << "announced while talk mode is on";
    EXPECT_EQ(controller->activity(), VoiceGlobeMotion::Activity::speaking);

    // Ends the announcement and then the answer, which starts when the announcement is over. The
    // three sentences go out as a single part, so the count below is 2 (one announcement, one
    // answer) and not 4.
    synth->speakAll();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(synth->spoken.size(), 2u);
    EXPECT_FALSE(voice->speaking());
    EXPECT_EQ(state(), TalkState::listening) << "reading finished: listening again";
    EXPECT_EQ(speech->state(), SpeechInput::State::listening());
}

TEST_F(AskTalk, SpeechWhileReadingBargesInAndSkipGoesToTheNextPart) {
    ask.assistant->script([](AskCall& call) {
        call.report(Event::tool("find_attachments", "Searching attachments for invoice"));
        call.report(Event::textPiece("The invoice from Ann arrived today."));
        call.report(Event::done());
    });
    make();
    controller->talkClicked();
    ask.scheduler->runUntilIdle();
    hear("any invoices");
    fallSilent();
    ask.scheduler->runUntilIdle();
    ASSERT_EQ(state(), TalkState::speaking);
    // Taken before the skip because `spoken` keeps the parts that are over. With the announcement
    // under way it is 1, and skipping to the answer makes it 2.
    const size_t parts = synth->spoken.size();
    controller->skipClicked();
    EXPECT_EQ(synth->spoken.size(), parts + 1) << "the next queued part starts";
    EXPECT_TRUE(voice->speaking());

    // The person speaks over the answer.
    speech->start(2s, [](const std::string&) {});
    // The start is queued like any other, so it must run before hear() can deliver a buffer to it.
    // Its own callback ignores the text: the barge-in below comes from the controller watching
    // what is heard.
    ask.scheduler->runUntilIdle();
    hear("   ");
    EXPECT_EQ(state(), TalkState::speaking) << "blank dictation is no barge-in";
    // Text with words in it stops the reading and moves the loop to listening without any press.
    hear("stop there");
    EXPECT_EQ(state(), TalkState::listening);
    EXPECT_FALSE(voice->speaking());
}

}  // namespace AskTalkTest_cpp
}  // namespace

// One way for a question to end: the events the assistant reports, whether the synthesizer has a
// voice, and where the loop must stand afterwards.
struct EndCase {
    const char* name;
    std::vector<Event> answer;
    bool withVoice;
    TalkState after;                   // the loop once the question ended
    // An empty optional leaves the spoken parts unchecked, for cases where only the loop's state
    // matters.
    std::optional<std::string> heard;  // the last part handed to the synthesizer ("" for none)
};

// Adds the parameter through WithParamInterface, since AskTalk already derives from
// ::testing::Test and TestWithParam would bring in a second copy of that base.
class AskTalkEnd : public AskTalkTest_cpp::AskTalk, public ::testing::WithParamInterface<EndCase> {};

namespace {
namespace AskTalkTest_cpp {

TEST_P(AskTalkEnd, TheQuestionsEndMovesTheLoop) {
    const auto& c = GetParam();
    // Set ahead of make(), so that speech output is built over a synthesizer already in this
    // condition.
    synth->withVoice = c.withVoice;
    ask.assistant->script([c](AskCall& call) {
        for (const auto& e : c.answer) call.report(e);
    });
    make();
    controller->talkClicked();
    ask.scheduler->runUntilIdle();
    hear("do it");
    fallSilent();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(state(), c.after);
    if (c.heard) {
        // back() on an empty vector is undefined, so the case with nothing spoken is turned into
        // an empty string first.
        EXPECT_EQ(synth->spoken.empty() ? std::string() : synth->spoken.back(), *c.heard);
    }
}

}  // namespace AskTalkTest_cpp
}  // namespace

namespace {
namespace AskTalkTest_cpp {

// The first two answers hold only a code block as text, which is not read. Alone, it sends the
// loop straight back to listening; with an action before it, the action's sentence is read and
// stays the last part, so the code adds nothing after it. The names become part of the test names,
// so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Answers, AskTalkEnd,
    ::testing::Values(
        EndCase{"notWorthReading", {Event::textPiece("```\nls\n```"), Event::done()}, true, TalkState::listening, {}},
        EndCase{"anActionIsReadEvenWithoutText",
                {Event::actionDone("Archived.", std::nullopt), Event::textPiece("```\nok\n```"), Event::done()},
                true,
                TalkState::speaking,
                "Archived."},
        // No voice: nothing is read, so the loop must not wait for the end of reading.
        EndCase{"noVoice", {Event::textPiece("Two new messages."), Event::done()}, false, TalkState::listening, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AskTalk, ATypedQuestionMovesNoLoopButIsReadWhenReadingAloudIsOn) {
    ask.assistant->script([](AskCall& call) {
        call.report(Event::textPiece("Two new messages."));
        call.report(Event::done());
    });
    // Talk mode off, reading aloud on: the answer is read because of the setting alone, and the
    // loop has no part in it.
    make(false, true);
    model->setInput("what is new");
    controller->submitField();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(state(), TalkState::idle);
    EXPECT_TRUE(voice->speaking());
    // The lead-in and the answer go to the synthesizer as one part, so the whole string is
    // compared.
    EXPECT_EQ(synth->spoken.back(), "Here we go. Two new messages.");
}

}  // namespace AskTalkTest_cpp
}  // namespace

// How long a pause ends what the microphone hears: 2 s for dictation into
// the question field, 1.2 s in talk mode. The dictation looks every quarter of
// a second, so it ends at the first look past the pause.
struct SilenceCase {
    const char* name;
    bool talkMode;
    std::chrono::milliseconds stillListening;  // quiet this long: not yet
    // Counted from the same moment as stillListening, not added to it.
    std::chrono::milliseconds ended;           // quiet this long: over
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SilenceCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class AskTalkSilence : public AskTalkTest_cpp::AskTalk, public ::testing::WithParamInterface<SilenceCase> {};

namespace {
namespace AskTalkTest_cpp {

TEST_P(AskTalkSilence, APauseOfItsOwnLengthEndsListening) {
    const auto& c = GetParam();
    // Storing talk mode as on makes the controller start with it, so the same toggleMic() below
    // takes the loop's path in one case and plain dictation in the other.
    make(c.talkMode);
    controller->toggleMic();  // in talk mode the globe's tap
    ask.scheduler->runUntilIdle();
    ASSERT_EQ(speech->state(), SpeechInput::State::listening());
    hear("find the invoice");
    ask.scheduler->advance(c.stillListening);
    EXPECT_EQ(speech->state(), SpeechInput::State::listening())
        << "ended after a pause of " << c.stillListening.count() << " ms";
    // Only the difference, because the clock has already moved by stillListening. For dictation
    // that is 2250 - 2000 = 250 ms, one more look.
    ask.scheduler->advance(c.ended - c.stillListening);
    ask.scheduler->runUntilIdle();
    // The talk mode case checks the question that was sent and not the state of speech input,
    // since the loop goes back to listening by itself after a question.
    if (c.talkMode) {
        EXPECT_EQ(ask.assistant->asked(), std::vector<std::string>{"find the invoice"})
            << "the pause sends what was heard";
    } else {
        EXPECT_EQ(speech->state(), SpeechInput::State::idle());
        EXPECT_EQ(model->input(), "find the invoice") << "the pause puts what was heard in the field";
    }
}

}  // namespace AskTalkTest_cpp
}  // namespace

namespace {
namespace AskTalkTest_cpp {

// Both pairs are neighbouring looks around the limit. Dictation: at 2000 ms the pause has only
// reached 2 s and goes on, at 2250 ms it is past. Talk mode: 1000 ms is under 1.2 s, 1250 ms is
// over.
INSTANTIATE_TEST_SUITE_P(Pauses, AskTalkSilence,
                         ::testing::Values(SilenceCase{"dictation", false, 2000ms, 2250ms},
                                           SilenceCase{"talkMode", true, 1000ms, 1250ms}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Switching talk mode off

TEST_F(AskTalk, ABlockedMicrophoneEndsTalkModeWithANote) {
    make();
    // Denied after the window is up but before the tap, so it is the attempt to listen that runs
    // into the block.
    speechHarness.permissions->statuses[SpeechPermissions::Which::microphone] = SpeechPermissions::Status::denied;
    controller->talkClicked();
    ask.scheduler->runUntilIdle();
    EXPECT_FALSE(controller->talk().talkOn);
    EXPECT_EQ(controller->talkNote(),
              "Talk turned off: Corvane cannot use the microphone. Turn it on in System Settings, then try again.");
    // The stored switch goes off together with the live one, or the next window would start in
    // talk mode again.
    EXPECT_EQ(storedTalk(), false);
    controller->clearTalkNote();
    EXPECT_FALSE(controller->talkNote());
}

TEST_F(AskTalk, ABlockedPermissionWithTalkModeOffChangesNothing) {
    make();
    speechHarness.permissions->statuses[SpeechPermissions::Which::speech] = SpeechPermissions::Status::denied;
    // With talk mode off this is a plain dictation. The block shows in the state of speech input,
    // and the note about talk mode must stay empty.
    controller->toggleMic();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(speech->state().kind, SpeechInput::State::Kind::blocked);
    EXPECT_FALSE(controller->talkNote());
    // Accepts both a stored false and a key that was never written; only a stored true would be
    // wrong.
    EXPECT_FALSE(storedTalk().value_or(false));
}

TEST_F(AskTalk, NewAndEscapeAndClosingEndTalkModeAndSilenceSpeech) {
    // Both switches on, so talk mode is on without a tap and the announcement below is spoken.
    make(true, true);
    EXPECT_TRUE(controller->talk().talkOn) << "talk mode starts as stored";
    voice->announce("Something long to say.");
    ASSERT_TRUE(voice->speaking());
    controller->newConversationClicked();
    EXPECT_FALSE(voice->speaking());
    EXPECT_FALSE(controller->talk().talkOn);
    EXPECT_EQ(storedTalk(), false);

    // New turned talk mode off, so this tap turns it on again and gives Escape a running session
    // to end.
    controller->talkClicked();
    ask.scheduler->runUntilIdle();
    ASSERT_EQ(state(), TalkState::listening);
    controller->escapePressed();
    EXPECT_EQ(state(), TalkState::idle);
    EXPECT_FALSE(controller->talk().talkOn);
    // Escape moves the loop at once, but speech input reaches idle only after its queued work has
    // run.
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(speech->state(), SpeechInput::State::idle());

    // Closed without running the scheduler in between, so the window closes while listening is
    // still starting.
    controller->talkClicked();
    controller->closed();
    EXPECT_EQ(storedTalk(), false);
    AskTalkController::Environment env;
    env.model = model.get();
    env.speech = speech.get();
    env.voice = voice.get();
    env.defaults = defaults;
    env.workspace = workspace;
    // A second controller over the same defaults stands for the next window: it can know about the
    // closing only through the stored switch.
    AskTalkController reopened(env);
    EXPECT_FALSE(reopened.talk().talkOn) << "a window closed in talk mode opens with it off";
}

TEST_F(AskTalk, ClosingTheWindowDeclinesAWaitingConfirmation) {
    // The scripted call waits inside confirm() until the request is answered. On the fixture's
    // hand-driven scheduler that would block the test itself, so this model gets one with real
    // threads.
    auto threads = std::make_shared<ThreadedScheduler>();
    auto threaded = ask.makeModel(threads);
    auto check = threaded->check();
    ASSERT_TRUE(threads->runUntil("the model to be ready",
                                  [&] { return threaded->readiness() == AskModel::Readiness::ready; }));
    // Provides the speech objects and the defaults with talk mode on. The fixture's own model and
    // controller take no part in what follows.
    make(true);
    std::promise<bool> answer;
    // The promise carries the reply from the worker to the test. It is captured by reference, so
    // the script must be over before the test returns.
    ask.assistant->script(
        [&](AskCall& call) { answer.set_value(call.confirm(ActionConfirmation(MailAction::trash, {}))); });
    AskTalkController::Environment env;
    env.model = threaded.get();
    env.speech = speech.get();
    env.voice = voice.get();
    env.defaults = defaults;
    env.workspace = workspace;
    AskTalkController window(env);
    window.shown();
    threaded->send("trash it");
    // The request arrives from another thread, so the test waits for it; closing earlier would
    // find nothing to decline.
    ASSERT_TRUE(
        threads->runUntil("the confirmation request", [&] { return threaded->pendingConfirmation().has_value(); }));
    EXPECT_TRUE(window.talk().approvalOpen);
    window.closed();
    auto reply = answer.get_future();
    // Checked before get(), which would block without end if closing left the request unanswered.
    ASSERT_TRUE(corvane::testing::ready("the closed window's answer to the request", reply));
    EXPECT_FALSE(reply.get());
    EXPECT_FALSE(window.talk().approvalOpen);
    EXPECT_FALSE(window.talk().talkOn);
    // Declining lets the script return and the question end. After this wait the script no longer
    // uses `answer`.
    ASSERT_TRUE(threads->runUntil("the question's end", [&] { return !threaded->busy(); }));
    threaded.reset();
    threads->settle();
}

}  // namespace AskTalkTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The callbacks

namespace {
namespace AskTalkTest_cpp {

// Calls the model's callbacks directly, as the controller has set them, so each one can be checked
// without a question running.
TEST_F(AskTalk, ConfirmationsAndSendRequestsBracketTheLoopAndAreAnnouncedOnlyWhenSpeechIsOn) {
    make();
    // Three empty targets are enough, since only their number reaches the announcement ("3
    // emails").
    auto request = ActionConfirmation(MailAction::archive, std::vector<ActionTarget>(3));
    model->onEvent(Event::tool("request_send", "Asking you to send a reply"));
    // A send request opens the approval through its tool event and closes it through the tool's
    // result, while other actions use the confirmation callbacks below.
    EXPECT_TRUE(controller->talk().approvalOpen) << "even with talk mode off";
    model->onEvent(Event::toolResult("request_send", true, std::nullopt));
    EXPECT_FALSE(controller->talk().approvalOpen);

    model->onConfirmationOpened(request);
    model->onUndone("Undone.");
    model->onFirstTool("what is new");
    EXPECT_TRUE(synth->spoken.empty()) << "reading aloud is off and talk mode too";
    model->onConfirmationClosed();

    voice->setEnabled(true);
    model->onConfirmationOpened(request);
    // Compares the whole list, which also proves that nothing from the silent calls above was
    // queued and spoken late.
    EXPECT_EQ(synth->spoken, std::vector<std::string>{"Here are 3 emails to archive. Confirm on screen."});
    // Each part is ended before the next callback, so that the next one starts at once and does
    // not wait behind it. That gives the 3 parts counted below: confirmation, undo, first tool.
    synth->speakAll();
    model->onUndone("Undid 3.");
    synth->speakAll();
    model->onFirstTool("anything from Ann");
    synth->speakAll();
    EXPECT_EQ(synth->spoken.back(), Announcement::line("anything from Ann", 2));
    EXPECT_EQ(synth->spoken.size(), 3u);
}

}  // namespace AskTalkTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The microphone and the composer outside talk mode

namespace {
namespace AskTalkTest_cpp {

TEST_F(AskTalk, TheMicrophoneDictatesIntoTheFieldAndASecondPressStops) {
    make();
    int focused = 0;
    QObject::connect(controller.get(), &AskTalkController::focusQuestionField, [&] { ++focused; });
    // Text already in the field must survive: the dictation is added after it with a space
    // between.
    model->setInput("Please");
    controller->toggleMic();
    EXPECT_EQ(speech->state(), SpeechInput::State::starting());
    EXPECT_TRUE(controller->property("mic").value<MicValues>().active) << "starting already shows the waveform";
    ask.scheduler->runUntilIdle();
    hear("find the invoice");
    // The second press ends the dictation without waiting for the pause, and what was heard
    // reaches the field once the queued work has run.
    controller->toggleMic();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(model->input(), "Please find the invoice");
    EXPECT_EQ(focused, 1);
    EXPECT_EQ(state(), TalkState::idle);

    // Two presses with no scheduler run between them, so the second finds the dictation still
    // starting and must cancel it, not start another.
    controller->toggleMic();
    controller->toggleMic();  // while starting: stops it
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(speech->state(), SpeechInput::State::idle());
}

// Three quick presses while the first permission prompt is open: start,
// stop, start again. The person's one answer reaches both starts; only the
// newest goes on, with one microphone tap, and its end leaves none open.
TEST_F(AskTalk, QuickPressesWhileThePermissionPromptIsOpenLeaveOneDictation) {
    using Which = SpeechPermissions::Which;
    // Undecided, so the start waits for an answer that the test gives only later; this holds the
    // prompt open across the presses.
    speechHarness.permissions->statuses[Which::microphone] = SpeechPermissions::Status::notDetermined;
    make();
    controller->toggleMic();
    ask.scheduler->runUntilIdle();
    ASSERT_EQ(speechHarness.permissions->waiting[Which::microphone].size(), 1u) << "the prompt is open";
    controller->toggleMic();
    controller->toggleMic();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(speech->state(), SpeechInput::State::starting());

    speechHarness.permissions->answer(Which::microphone, true);
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(speech->state(), SpeechInput::State::listening());
    // `made` counts taps ever made and open() those still open. A stale start that opened a tap
    // and closed it again would show only in the first number.
    EXPECT_EQ(speechHarness.mic->made, 1) << "the first start went on beside the newest";
    EXPECT_EQ(speechHarness.transcriber->sessionsStarted, 1);
    EXPECT_EQ(speechHarness.mic->open(), 1);

    hear("find the invoice");
    controller->toggleMic();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(speech->state(), SpeechInput::State::idle());
    EXPECT_EQ(speechHarness.mic->open(), 0) << "a microphone tap stayed open";
    EXPECT_EQ(model->input(), "find the invoice");
}

// Talk mode switched on and off again is stored, and the next window,
// reading the preferences file, starts with it off.
TEST_F(AskTalk, TalkModeSwitchedOffStaysOffInTheNextWindow) {
    make();
    corvane::testing::TempDir dir;
    const auto file = dir.path() / "io.ondrelworks.corvane.json";
    // Each window gets its own FileUserDefaults over the same file, so the switch can pass from
    // one to the next only through the disk.
    auto window = [&] {
        AskTalkController::Environment env;
        env.model = model.get();
        env.speech = speech.get();
        env.voice = voice.get();
        env.defaults = std::make_shared<FileUserDefaults>(file);
        env.workspace = workspace;
        return std::make_unique<AskTalkController>(env);
    };
    // The fixture's window goes first, so that just one controller at a time is attached to the
    // model and the speech objects.
    controller.reset();
    {
        auto first = window();
        first->talkClicked();
        ask.scheduler->runUntilIdle();
        // Read through a fresh object to prove the tap reached the file. Without this step the
        // last check would also pass if nothing were ever stored.
        EXPECT_EQ(FileUserDefaults(file).boolValue(defaultsKeys::talkModeOn), true);
        // A second tap on Talk ends talk mode itself, while the microphone button in talk mode
        // only stops the listening.
        first->talkClicked();
        ask.scheduler->runUntilIdle();
        EXPECT_FALSE(first->talk().talkOn);
    }
    EXPECT_FALSE(window()->talk().talkOn);
}

TEST_F(AskTalk, InTalkModeTheMicrophoneIsTheGlobesTap) {
    make(true);
    controller->toggleMic();
    EXPECT_EQ(state(), TalkState::listening);
    ask.scheduler->runUntilIdle();
    controller->toggleMic();
    EXPECT_EQ(state(), TalkState::idle);
    // Only the listening stopped. The loop is idle, but talk mode stays on and the next press
    // listens again.
    EXPECT_TRUE(controller->talk().talkOn);
}

TEST_F(AskTalk, AskStopsSpeechFirstAndReturnDoesNot) {
    make(false, true);
    // The same question twice, once by Return and once by the button. Both must send it; they
    // differ only in whether the speech goes on.
    for (auto viaButton : {false, true}) {
        voice->announce("Reading something.");
        model->setInput("what is new");
        if (viaButton)
            controller->askClicked();
        else
            controller->submitField();
        EXPECT_EQ(voice->speaking(), !viaButton);
        EXPECT_TRUE(model->busy());
        // Finishes the question and any reading it caused, so the second round starts with a model
        // that is not busy and no speech left over.
        ask.scheduler->runUntilIdle();
        synth->speakAll();
    }
    // Line breaks alone enable Ask, which stops speech and sends nothing.
    voice->announce("Reading something.");
    model->setInput("\n\n");
    controller->askClicked();
    EXPECT_FALSE(voice->speaking());
    EXPECT_FALSE(model->busy());
}

TEST_F(AskTalk, EscapeStopsTheDictationThenSpeech) {
    make(false, true);
    controller->toggleMic();
    ask.scheduler->runUntilIdle();
    voice->announce("Reading something.");
    // Dictation and speech are both running here, and the field is empty because nothing was
    // heard. Escape takes the dictation first and leaves the speech for the next press.
    controller->escapePressed();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(speech->state(), SpeechInput::State::idle());
    EXPECT_TRUE(voice->speaking()) << "one thing at a time";
    controller->escapePressed();
    EXPECT_FALSE(voice->speaking());

    voice->announce("Reading something.");
    model->setInput("typed");
    controller->escapePressed();
    EXPECT_TRUE(voice->speaking()) << "with text in the field the key is the field's";
}

TEST_F(AskTalk, TheToolbarsReadAloudButtonStopsSpeechOrSwitches) {
    make(false, true);
    voice->announce("Reading something.");
    controller->readAloudClicked();
    EXPECT_FALSE(voice->speaking());
    EXPECT_TRUE(voice->enabled()) << "a click while speaking only stops the speech";
    // With nothing being spoken the same button flips the setting, and the change is saved through
    // updateConfig, which is why `stored` shows it.
    controller->readAloudClicked();
    EXPECT_FALSE(voice->enabled());
    EXPECT_EQ(stored.speakAnswers, false);
}

TEST_F(AskTalk, ATurnsReadAloudButtonReadsFromTheStartOrStops) {
    make();
    // Reads although talk mode and reading aloud are both off, since the person asked for this
    // answer. The Markdown marks are dropped before the text is spoken.
    controller->turnReadAloudClicked("**Two** new messages.");
    EXPECT_EQ(synth->spoken.back(), "Two new messages.");
    EXPECT_EQ(controller->property("turnReadAloud").value<IconButtonValues>().label, "Stop");
    // While something is being read a click only stops it, even when it comes with a different
    // answer's text. It takes a further click to read that one.
    controller->turnReadAloudClicked("Another answer.");
    EXPECT_FALSE(voice->speaking());
    controller->turnReadAloudClicked("Another answer.");
    EXPECT_EQ(synth->spoken.back(), "Another answer.");
}

// Stop and Skip show while an answer is read, except while the pointer
// still rests on the answer's own button that started the reading.
TEST_F(AskTalk, StopAndSkipWaitWhileThePointerRestsOnTheButtonThatStartedTheReading) {
    make();
    auto shown = [&] { return controller->property("speechControlsShown").toBool(); };
    EXPECT_FALSE(shown());
    // The second argument says whether the pointer rests on the button that was pressed.
    controller->turnReadAloudClicked("Two new messages.", true);
    ASSERT_TRUE(voice->speaking());
    EXPECT_FALSE(shown()) << "the pointer rests on the button";
    controller->pointerLeftTurnReadAloud();
    EXPECT_TRUE(shown()) << "the pointer left it";
    controller->turnReadAloudClicked("Two new messages.", true);
    EXPECT_FALSE(voice->speaking());
    EXPECT_FALSE(shown());

    controller->turnReadAloudClicked("Two new messages.", false);
    EXPECT_TRUE(shown()) << "started from the keyboard";
    // The first of these two clicks stops the reading started from the keyboard; the second starts
    // a new one under the pointer.
    controller->turnReadAloudClicked("Two new messages.", true);
    controller->turnReadAloudClicked("Two new messages.", true);
    ASSERT_TRUE(voice->speaking());
    EXPECT_FALSE(shown());
    // Ends the reading without a click or the pointer leaving, so the remembered pointer has to be
    // cleared by the end of the reading itself.
    voice->stop();  // the reading ends by itself
    controller->turnReadAloudClicked("Two new messages.", false);
    EXPECT_TRUE(shown()) << "the next reading does not inherit the pointer";
}

TEST_F(AskTalk, ThePermissionButtonsAndTheHandOff) {
    make();
    speechHarness.permissions->statuses[SpeechPermissions::Which::microphone] = SpeechPermissions::Status::denied;
    controller->toggleMic();
    ask.scheduler->runUntilIdle();
    // Opens the page for the permission that blocked speech input, here the microphone, which is
    // why the blocked attempt above comes first.
    controller->openPermissionSettings();
    EXPECT_TRUE(workspace->opened.empty()) << "opened on a worker, not on the main thread";
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(workspace->opened,
              std::vector<std::string>{std::string(SpeechInput::settingsURL(SpeechInput::Blocked::microphone))});
    // Settings that do not open say so in the window's problem line.
    workspace->refusesURLs = true;
    controller->openPermissionSettings();
    ask.scheduler->runUntilIdle();
    EXPECT_EQ(model->problem(),
              "Couldn't open " + std::string(SpeechInput::settingsURL(SpeechInput::Blocked::microphone)) + ".");
    workspace->refusesURLs = false;
    // Resets only the permission that was blocked and brings speech input back to idle, so a new
    // press can ask again.
    controller->askPermissionAgain();
    EXPECT_EQ(speechHarness.permissions->resets,
              std::vector<SpeechPermissions::Which>{SpeechPermissions::Which::microphone});
    EXPECT_EQ(speech->state(), SpeechInput::State::idle());
    controller->openVosker();
    ask.scheduler->runUntilIdle();
    // Looks at the last entry because the settings page opened earlier is still in the list.
    EXPECT_EQ(workspace->opened.back(), std::string(Dictation::voskerSite));
}

}  // namespace AskTalkTest_cpp
}  // namespace
