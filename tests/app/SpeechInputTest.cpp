// Dictation: the state table from start to delivery on both engines, the
// permission and failure states with their texts, silence, the stop sequence
// and its safety, the level meter, and what must never happen late: a stopped
// start opening the microphone, a level reading after the end, a report of an
// earlier dictation, a callback into a destroyed object.

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "SpeechFakes.hpp"
#include "System/AppWorkspace.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;
using State = SpeechInput::State;
using Blocked = SpeechInput::Blocked;
using Status = SpeechPermissions::Status;

namespace corvane::app {
// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the namespace
// that encloses SpeechInput. Without it a failed state comparison would not print the state by
// name.
void PrintTo(const SpeechInput::State& s, std::ostream* os) {
    // The table is indexed by the integer value of the kind, so its order must match the enum. A
    // new kind needs a new entry here, or the lookup reads past the end of the array.
    static const char* const names[] = {"blocked", "unavailable", "idle", "starting", "listening"};
    *os << names[int(s.kind)];
    // Two kinds carry a detail worth printing: which permission blocks, and which text is shown.
    // Whatever is not the microphone prints as speech.
    if (s.kind == SpeechInput::State::Kind::blocked)
        *os << (s.blocked == Blocked::microphone ? "(microphone)" : "(speech)");
    if (s.kind == SpeechInput::State::Kind::unavailable) *os << "(\"" << s.text << "\")";
}
}  // namespace corvane::app

namespace {
namespace SpeechInputTest_cpp {

// GoogleTest builds a new fixture for every test, so no fake carries counts or settings from one
// test to the next. The derived parameterized fixtures below share the same harness and helpers.
class SpeechInputTest : public ::testing::Test {
protected:
    // A dictation that has reached listening.
    std::unique_ptr<SpeechInput> listening(std::chrono::nanoseconds timeout = 2s) {
        // start only sets things going; the scheduler has to run before the permission checks and
        // the engine start are carried out. The caller owns the returned object, and the receiver
        // it was given collects into h.delivered.
        auto input = h.make();
        input->start(timeout, h.receiver());
        h.scheduler->runUntilIdle();
        // This is an EXPECT because the ASSERT macros return without a value and so cannot be used
        // in a function that returns one. After a failure here the test carries on with an input
        // that is not listening.
        EXPECT_EQ(input->state(), State::listening());
        return input;
    }
    // The engine hears this much (a partial text) with the next buffer.
    void hear(const std::string& text, bool isFinal = false) {
        // The order matters: the result is scripted before the buffer that triggers it is sent,
        // and the run then carries it back to the input. A caller can check heard() straight
        // afterwards.
        h.transcriber->script({{text, isFinal}});
        h.speak();
        h.scheduler->runUntilIdle();
    }

    // The harness outlives the inputs, which the tests hold as locals. Settings that choose the
    // engine, such as withTranscriber, have to be in place before make() or listening() is called.
    SpeechHarness h;
};

// ---------------------------------------------------------------------------
// Starting

TEST_F(SpeechInputTest, StartReachesListeningOnTheNewerEngineAndIgnoresAnotherStart) {
    // Three starts are made, in idle, starting and listening, and just the first may count. The
    // later two bring a longer time-out and another receiver, so taking over either one would show
    // at the end.
    auto input = h.make();
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_FALSE(input->engineInUse());

    std::vector<std::string> other;
    input->start(2s, h.receiver());
    EXPECT_EQ(input->state(), State::starting()) << "start returns at once";
    input->start(10s, [&](const std::string& t) { other.push_back(t); });
    h.scheduler->runUntilIdle();

    EXPECT_EQ(input->state(), State::listening());
    EXPECT_EQ(input->engineInUse(), DictationEngine::speechAnalyzer);
    EXPECT_EQ(h.permissions->activations, 1);
    EXPECT_TRUE(h.transcriber->requestedFor.empty()) << "the model is installed: nothing is asked for";
    // Two starts have been called by now, yet the microphone was started once: the second call was
    // dropped and not queued behind the first.
    EXPECT_EQ(h.mic->started, 1);

    input->start(10s, [&](const std::string& t) { other.push_back(t); });
    hear("book a table");
    EXPECT_EQ(input->heard(), "book a table");
    // The last speech is at time zero of this wait. At 2000 ms the silence equals the time-out and
    // does not yet exceed it, so the poll at 2250 ms ends the dictation. With the 10 s of the
    // ignored starts it would still be listening.
    h.scheduler->advance(2250ms);
    EXPECT_EQ(h.delivered, std::vector<std::string>{"book a table"}) << "the first time-out and receiver stayed";
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_EQ(input->heard(), "");
}

}  // namespace SpeechInputTest_cpp
}  // namespace

// One row of the permission table: the status each permission has before the start, the answer
// given if the user is asked, and the state the start must end in.
struct PermissionCase {
    const char* name;
    Status microphone;
    // Empty means that no answer is given, which differs from false, a refusal. A row whose status
    // is notDetermined needs an answer, since the start otherwise keeps waiting at the question.
    std::optional<bool> microphoneAnswer;
    Status speech;
    std::optional<bool> speechAnswer;
    State expected;
};

// Lets GoogleTest print the row by its name; a struct without a printer is shown as raw bytes.
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

// Adds the row as a parameter to the shared fixture, so h and the helpers stay available. The
// class name is also the suite name that TEST_P and the instantiation must both use.
class SpeechInputPermissions : public SpeechInputTest_cpp::SpeechInputTest,
                               public ::testing::WithParamInterface<PermissionCase> {};

namespace {
namespace SpeechInputTest_cpp {

TEST_P(SpeechInputPermissions, EndInBlockedOrListening) {
    const PermissionCase& c = GetParam();
    h.permissions->statuses = {{Blocked::microphone, c.microphone}, {Blocked::speech, c.speech}};
    auto input = h.make();
    input->start(2s, h.receiver());
    // Runs to the first open question, or to the end if nothing has to be asked. With both
    // permissions undetermined, the start waits here for the microphone, then after that answer
    // for speech, and reaches listening after the second.
    h.scheduler->runUntilIdle();
    if (c.microphoneAnswer) {
        h.permissions->answer(Blocked::microphone, *c.microphoneAnswer);
        // The run after the microphone answer is what brings the start to the speech question, so
        // the speech answer must not be given before it.
        h.scheduler->runUntilIdle();
    }
    if (c.speechAnswer) {
        h.permissions->answer(Blocked::speech, *c.speechAnswer);
        h.scheduler->runUntilIdle();
    }
    EXPECT_EQ(input->state(), c.expected);
    // A blocked start must not even have created a microphone object, which is stricter than not
    // running one. The row that ends in listening is left out because it does create one.
    if (c.expected.kind == State::Kind::blocked) {
        EXPECT_EQ(h.mic->made, 0);
    }

    // A start from blocked asks again.
    h.permissions->statuses = {{Blocked::microphone, Status::authorized}, {Blocked::speech, Status::authorized}};
    // For the row that already ended in listening, this start is ignored and the state simply
    // stays. For the others it shows that blocked is not final and that the statuses are read
    // again.
    input->start(2s, h.receiver());
    h.scheduler->runUntilIdle();
    EXPECT_EQ(input->state(), State::listening());
}

}  // namespace SpeechInputTest_cpp
}  // namespace

namespace {
namespace SpeechInputTest_cpp {

// Denied and restricted lead to the same state. The SpeechDenied row grants the microphone at its
// prompt first, so it also covers passing one check and failing the next. The names from the last
// argument become part of the test names and must be unique, with letters, digits and underscores
// alone.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeechInputPermissions,
    ::testing::Values(
        PermissionCase{
            "MicrophoneDenied", Status::denied, {}, Status::authorized, {}, State::makeBlocked(Blocked::microphone)},
        PermissionCase{"MicrophoneRestricted",
                       Status::restricted,
                       {},
                       Status::authorized,
                       {},
                       State::makeBlocked(Blocked::microphone)},
        PermissionCase{"MicrophoneRefusedAtThePrompt",
                       Status::notDetermined,
                       false,
                       Status::authorized,
                       {},
                       State::makeBlocked(Blocked::microphone)},
        PermissionCase{
            "SpeechDenied", Status::notDetermined, true, Status::denied, {}, State::makeBlocked(Blocked::speech)},
        PermissionCase{"SpeechRefusedAtThePrompt",
                       Status::authorized,
                       {},
                       Status::notDetermined,
                       false,
                       State::makeBlocked(Blocked::speech)},
        PermissionCase{"BothGrantedAtThePrompts", Status::notDetermined, true, Status::notDetermined, true,
                       State::listening()}),
    [](const auto& info) { return std::string(info.param.name); });

// The page is asked for on the class, without an input, so no harness is needed. The two results
// differ just in the part after the question mark.
TEST(SpeechInputSettings, EachPermissionHasItsSettingsPage) {
    EXPECT_EQ(SpeechInput::settingsURL(Blocked::microphone),
              "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Microphone");
    EXPECT_EQ(SpeechInput::settingsURL(Blocked::speech),
              "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_SpeechRecognition");
}

}  // namespace SpeechInputTest_cpp
}  // namespace

struct UnavailableCase {
    const char* name;
    // Changes the harness before the input is made, so the input meets the broken condition from
    // its first step.
    std::function<void(SpeechHarness&)> setUp;
    // Part of the state comparison, so a change in the wording shown to the user fails the row.
    std::string text;
};

void PrintTo(const UnavailableCase& c, std::ostream* os) { *os << c.name; }

class SpeechInputUnavailable : public SpeechInputTest_cpp::SpeechInputTest,
                               public ::testing::WithParamInterface<UnavailableCase> {};

namespace {
namespace SpeechInputTest_cpp {

TEST_P(SpeechInputUnavailable, ShowsItsText) {
    GetParam().setUp(h);
    auto input = h.make();
    input->start(2s, h.receiver());
    h.scheduler->runUntilIdle();
    EXPECT_EQ(input->state(), State::unavailable(GetParam().text));
    EXPECT_FALSE(input->engineInUse());
    EXPECT_FALSE(h.mic->running);
    // Comparing the two counts covers rows where no session was opened, zero and zero, as well as
    // rows where one was opened before the failure and had to be closed again.
    EXPECT_EQ(h.transcriber->sessionsStarted, h.transcriber->sessionsEnded);
}

}  // namespace SpeechInputTest_cpp
}  // namespace

namespace {
namespace SpeechInputTest_cpp {

INSTANTIATE_TEST_SUITE_P(
    Table, SpeechInputUnavailable,
    ::testing::Values(
        UnavailableCase{"NoRecognizerForTheLanguage",
                        [](SpeechHarness& h) {
                            // Both engines have to be missing for this text. With one of them
                            // left, the start would go on to try it.
                            h.withTranscriber = false;
                            h.withRecognizer = false;
                        },
                        "This Mac has no speech recognition for your language."},
        UnavailableCase{"NoModelAndNoRecognizer",
                        [](SpeechHarness& h) {
                            // The newer engine is present here but has just the de-DE model, and
                            // asking for another fails. With no older recognizer to fall back on,
                            // the result is the same text as having no engine at all.
                            h.transcriber->installed = {"de-DE"};
                            h.transcriber->installation = FakeTranscriber::Installation::askFails;
                            h.withRecognizer = false;
                        },
                        "This Mac has no speech recognition for your language."},
        UnavailableCase{"RecognizerNotOnDevice",
                        [](SpeechHarness& h) {
                            // Taking the newer engine away forces the start onto the older
                            // recognizer, whose own conditions this row and the next one check.
                            h.withTranscriber = false;
                            h.recognizer->onDevice = false;
                        },
                        "This Mac cannot transcribe speech without sending audio to Apple, so dictation is off. "
                        "Type the question instead."},
        UnavailableCase{"RecognizerBusy",
                        [](SpeechHarness& h) {
                            h.withTranscriber = false;
                            h.recognizer->available = false;
                        },
                        "Speech recognition is busy. Try again in a moment."},
        // The older recognizer is not tried after a microphone failure: it
        // would need the same microphone, and its own text would hide the
        // real reason.
        UnavailableCase{"NoMicrophone",
                        [](SpeechHarness& h) {
                            h.micFormat = {0, 0};
                        },
                        "No microphone is available on this Mac."},
        UnavailableCase{"NoMicrophoneOnTheOlderRecognizer",
                        [](SpeechHarness& h) {
                            h.withTranscriber = false;
                            // The sample rate is valid here and the channel count is zero, so a
                            // zero channel count alone is enough to count as no microphone. The
                            // row above has both at zero.
                            h.micFormat = {48000, 0};
                        },
                        "No microphone is available on this Mac."},
        UnavailableCase{"MicrophoneDoesNotStart", [](SpeechHarness& h) { h.micFailure = "The device is busy."; },
                        "The microphone could not start: The device is busy."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeechInputTest, TheOlderRecognizerTakesOverWhenTheNewerEngineCannotStart) {
    h.transcriber->startFails = true;
    auto input = listening();
    EXPECT_EQ(input->engineInUse(), DictationEngine::sfSpeechRecognizer);
    // The first microphone belongs to the newer engine's failed attempt and the second to the
    // older recognizer. The first has to be stopped before the takeover is complete, hence two
    // made and one stopped.
    EXPECT_EQ(h.mic->made, 2);
    EXPECT_EQ(h.mic->stopped, 1) << "the first tap was removed";
    // The scheduler is not run before the next check, so the buffer has to reach the request
    // within the microphone callback itself.
    h.speak();
    EXPECT_EQ(h.recognizer->request->appended, 1) << "buffers go to the request unchanged";
}

}  // namespace SpeechInputTest_cpp
}  // namespace

// A stop while the start still waits: whichever wait it lands in, the start
// never goes on to open the microphone or reach listening.
struct StopDuringStartCase {
    const char* name;
    // Drives the scheduler up to one particular wait and no further. Running too far would finish
    // the start, and the test would then stop a running dictation instead.
    std::function<void(SpeechHarness&)> reachTheWait;
};

void PrintTo(const StopDuringStartCase& c, std::ostream* os) { *os << c.name; }

class SpeechInputStopDuringStart : public SpeechInputTest_cpp::SpeechInputTest,
                                   public ::testing::WithParamInterface<StopDuringStartCase> {};

namespace {
namespace SpeechInputTest_cpp {

TEST_P(SpeechInputStopDuringStart, AbandonsTheStartAndTearsDownWhatItMade) {
    // Makes the permission question the first wait in all rows; the rows that need a later wait
    // answer it themselves.
    h.permissions->statuses[Blocked::microphone] = Status::notDetermined;
    auto input = h.make();
    input->start(2s, h.receiver());
    GetParam().reachTheWait(h);
    // An ASSERT, because a start that has already moved on would make the remaining checks pass or
    // fail for the wrong reason.
    ASSERT_EQ(input->state(), State::starting());

    input->stop();
    EXPECT_EQ(input->state(), State::idle());
    // In the first row this grant arrives after the stop, and an abandoned start must not pick it
    // up and continue. The other rows have already given it.
    h.permissions->answer(Blocked::microphone, true);
    h.scheduler->runUntilIdle();
    // Ten seconds outlast both the 2 s time-out and the four-second safety, so a timer left behind
    // by the abandoned start would fire within this wait.
    h.scheduler->advance(10s);

    EXPECT_EQ(input->state(), State::idle());
    EXPECT_FALSE(h.mic->running);
    // Equal counts fit each wait: zero and zero when the stop came before the microphone, one and
    // one when it was already running.
    EXPECT_EQ(h.mic->started, h.mic->stopped);
    EXPECT_EQ(h.transcriber->sessionsStarted, h.transcriber->sessionsEnded);
    EXPECT_FALSE(input->engineInUse());
    EXPECT_TRUE(h.delivered.empty());
}

}  // namespace SpeechInputTest_cpp
}  // namespace

namespace {
namespace SpeechInputTest_cpp {

INSTANTIATE_TEST_SUITE_P(Waits, SpeechInputStopDuringStart,
                         ::testing::Values(StopDuringStartCase{"WhileThePermissionIsAsked",
                                                               [](SpeechHarness& h) { h.scheduler->runUntilIdle(); }},
                                           StopDuringStartCase{"WhileTheModelIsPrepared",
                                                               [](SpeechHarness& h) {
                                                                   h.permissions->answer(Blocked::microphone, true);
                                                                   // Runs the main jobs alone. runUntilIdle would also
                                                                   // carry out the background preparation and pass the
                                                                   // wait this row is meant to stop in.
                                                                   h.scheduler->runMainJobs();
                                                               }},
                                           StopDuringStartCase{"WhileTheEngineStarts",
                                                               [](SpeechHarness& h) {
                                                                   h.permissions->answer(Blocked::microphone, true);
                                                                   h.scheduler->runMainJobs();
                                                                   h.scheduler->runOneBackgroundStep();  // prepared
                                                                   h.scheduler->runMainJobs();           // the tap runs
                                                                   // Confirms that this row really has an open
                                                                   // microphone to tear down. A failed ASSERT leaves
                                                                   // just this lambda, and the test body still goes on.
                                                                   ASSERT_TRUE(h.mic->running);
                                                               }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Listening and silence

TEST_F(SpeechInputTest, SilenceEndsADictationOnlyOnceSomethingWasHeard) {
    auto input = listening();
    // Thirty times the 2 s time-out: the silence clock counts from the last heard text and not
    // from the start of listening.
    h.scheduler->advance(60s);
    EXPECT_EQ(input->state(), State::listening()) << "nothing heard: silence never ends it";

    h.scheduler->advance(1s);  // t = 61 s
    hear("read my mail");
    h.scheduler->advance(1s);
    // The text is heard at 61 s and again at 62 s. The time-out is reached exactly at 64 s and
    // exceeded at the 64.25 s poll. If a repeated text did not count as speech, the dictation
    // would have ended at 63.25 s, before the next check.
    hear("read my mail");  // the same text again still counts as speech
    h.scheduler->advance(2s);
    EXPECT_EQ(input->state(), State::listening()) << "exactly the time-out is not more than it";
    h.scheduler->advance(250ms);
    EXPECT_EQ(input->state(), State::idle()) << "ended at the first poll past the time-out";
    EXPECT_EQ(h.delivered, std::vector<std::string>{"read my mail"});
}

TEST_F(SpeechInputTest, ADictationThatHeardNothingEndsAtStopWithoutDelivery) {
    auto input = listening();
    input->stop();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_TRUE(h.delivered.empty());
    // A finished dictation still tells which engine it used, whereas a start that failed or was
    // abandoned leaves this empty.
    EXPECT_EQ(input->engineInUse(), DictationEngine::speechAnalyzer) << "kept after the dictation";

    auto blank = listening();
    hear(" \n\t ");
    blank->stop();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(blank->state(), State::idle());
    EXPECT_TRUE(h.delivered.empty()) << "blank text is never delivered";
}

}  // namespace SpeechInputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The stop sequence on the newer engine

namespace {
namespace SpeechInputTest_cpp {

TEST_F(SpeechInputTest, StopReleasesTheMicrophoneAtOnceAndDeliversTheFinalText) {
    auto input = listening();
    hear("call");
    // The final text differs from the partial one, so the delivery check can tell which of the two
    // was handed over.
    h.transcriber->finalResults = {{"call Ada", true}};

    input->stop();
    EXPECT_EQ(input->state(), State::listening()) << "finishing";
    // Checked before the scheduler runs, so the release happens inside stop(). While the final
    // text is awaited, the state reads listening although the microphone is already off; the state
    // alone does not tell whether it is open.
    EXPECT_FALSE(h.mic->running);
    // A second stop while finishing must not ask for the final text again, which the single
    // finalize below confirms.
    input->stop();
    input->start(2s, [](const std::string&) { FAIL() << "a start while finishing is ignored"; });

    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.transcriber->finalizes, 1);
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_EQ(h.delivered, std::vector<std::string>{"call Ada"});
    EXPECT_EQ(h.scheduler->pendingTimers(), 0u) << "the safety is disarmed";
}

TEST_F(SpeechInputTest, AFinalTextThatNeverComesIsDeliveredFourSecondsAfterTheStop) {
    h.transcriber->finalizeFails = true;
    auto input = listening();
    hear("call Ada");
    input->stop();
    // The 2 s silence time-out also passes within this wait and must not bring the delivery
    // forward. One more millisecond completes the four seconds, and the last partial text is
    // delivered in place of the final one.
    h.scheduler->advance(3999ms);
    EXPECT_EQ(input->state(), State::listening());
    EXPECT_TRUE(h.delivered.empty());
    h.scheduler->advance(1ms);
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_EQ(h.delivered, std::vector<std::string>{"call Ada"});
}

TEST_F(SpeechInputTest, AFailedAnalysisEndsTheDictationWithoutDelivery) {
    auto input = listening();
    hear("call Ada");
    // The failure is set after a text was heard, so there is something that could be delivered. A
    // broken analysis discards it, unlike a final text that merely fails to arrive.
    h.transcriber->feedFailure = "decoder broke";
    h.speak();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_EQ(input->heard(), "");
    EXPECT_TRUE(h.delivered.empty());
    EXPECT_FALSE(h.mic->running);
}

}  // namespace SpeechInputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The older recognizer

namespace {
namespace SpeechInputTest_cpp {

TEST_F(SpeechInputTest, OnTheOlderRecognizerStopDeliversWhatWasHeardAtOnce) {
    h.withTranscriber = false;
    auto input = listening();
    EXPECT_EQ(input->engineInUse(), DictationEngine::sfSpeechRecognizer);
    h.recognizer->report("what is new");
    h.scheduler->runUntilIdle();
    EXPECT_EQ(input->heard(), "what is new");

    // No scheduler run follows: this engine is not waited on for a final text, so ending the
    // request, cancelling the task, delivering and returning to idle all happen within stop().
    input->stop();
    EXPECT_TRUE(h.recognizer->request->ended);
    EXPECT_TRUE(h.recognizer->task->cancelled);
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_EQ(h.delivered, std::vector<std::string>{"what is new"});
}

TEST_F(SpeechInputTest, OnTheOlderRecognizerAFinalResultDeliversAndAnErrorDoesNot) {
    h.withTranscriber = false;
    auto input = listening();
    // A final result ends the dictation by itself, without a stop or a silence time-out. The same
    // input can then be started again.
    h.recognizer->report("what is new today", true);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.delivered, std::vector<std::string>{"what is new today"});

    input->start(2s, h.receiver());
    h.scheduler->runUntilIdle();
    h.recognizer->report("half a sentence");
    // A report without text that carries an error. The partial text before it is dropped, so the
    // delivered count stays at the one from the first dictation.
    h.recognizer->report(std::nullopt, false, true);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_EQ(h.delivered.size(), 1u);
}

TEST_F(SpeechInputTest, ALateReportOfAnEarlierDictationLeavesTheNextOneAlone) {
    h.withTranscriber = false;
    auto input = listening();
    h.recognizer->report("first");
    h.scheduler->runUntilIdle();
    input->stop();
    // Copied before the next start, which registers a handler of its own. The copy stands for a
    // recognizer that still reports on the dictation already ended.
    auto earlier = h.recognizer->handler;

    input->start(2s, h.receiver());
    h.scheduler->runUntilIdle();
    // The report is marked final, so if it were accepted it would deliver a second text and end
    // the new dictation. The state, the heard text and the delivered list each rule that out.
    earlier(Recognizer::Report{"first, finally", true, false});
    h.scheduler->runUntilIdle();
    EXPECT_EQ(input->state(), State::listening());
    EXPECT_EQ(input->heard(), "");
    EXPECT_EQ(h.delivered, std::vector<std::string>{"first"});
}

}  // namespace SpeechInputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The level meter

struct LoudnessCase {
    const char* name;
    AudioBuffer buffer;
    double level;
};

void PrintTo(const LoudnessCase& c, std::ostream* os) { *os << c.name; }

class SpeechInputLoudness : public ::testing::TestWithParam<LoudnessCase> {};

namespace {
namespace SpeechInputTest_cpp {

TEST_P(SpeechInputLoudness, MapsMinusFiftyToMinusTenDecibelsOntoZeroToOne) {
    // The level is (dB + 50) / 40, held between 0 and 1. A steady amplitude of 0.0316 is 20 *
    // log10(0.0316) = -30 dB, which gives 20 / 40 = 0.5. The tolerance allows for single-precision
    // samples.
    EXPECT_NEAR(SpeechInput::loudness(GetParam().buffer), GetParam().level, 1e-6);
}

}  // namespace SpeechInputTest_cpp
}  // namespace

// Samples of all channels lie in one interleaved vector, so its length is frames times channels.
// Zero frames give an empty buffer with a valid format.
AudioBuffer constant(float value, AudioFormat format = {16000, 1}, size_t frames = 1024) {
    return AudioBuffer{format, std::vector<float>(frames * size_t(format.channels), value)};
}

namespace {
namespace SpeechInputTest_cpp {

// Exactly -10 dB is about 0.31623, so 0.3165 lies just above it and rounding cannot pull the
// result below 1. Silence has no finite decibel value and must still give 0. In the stereo row
// channel zero holds the first and third samples, of opposite sign, so a plain sum would cancel;
// counting the loud second channel would give 1 instead of 0.5.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeechInputLoudness,
    ::testing::Values(LoudnessCase{"JustAboveMinusTenIsFull", constant(0.3165f), 1.0},
                      LoudnessCase{"LouderStaysFull", constant(1.0f), 1.0},
                      LoudnessCase{"MinusThirtyIsHalf", constant(0.0316227766f), 0.5},
                      LoudnessCase{"MinusFiftyIsNothing", constant(0.00316227766f), 0.0},
                      LoudnessCase{"Silence", constant(0.0f), 0.0},
                      LoudnessCase{"NoFrames", constant(0.5f, {16000, 1}, 0), 0.0},
                      LoudnessCase{"OnlyChannelZeroCounts",
                                   AudioBuffer{{48000, 2}, {0.0316227766f, 1.0f, -0.0316227766f, 1.0f}}, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeechInputTest, TheLevelRisesAtOnceFallsSmoothlyAndIgnoresReadingsAfterTheEnd) {
    // On the older recognizer stop() ends the dictation at once, which the last part needs: the
    // queued reading has to arrive after the end and not while finishing.
    h.withTranscriber = false;
    auto input = listening();
    h.speak(-9);
    h.scheduler->runMainJobs();
    EXPECT_DOUBLE_EQ(input->level(), 1.0);
    h.speak(-50);
    h.scheduler->runMainJobs();
    // A rise is taken over at once, while a fall keeps 0.82 of the old level and adds 0.18 of the
    // new one. From 1.0 towards 0 this gives 0.82. The next reading is worth 0.5, still below
    // that, so the level becomes 0.09 + 0.6724 = 0.7624.
    EXPECT_NEAR(input->level(), 0.82, 1e-9);
    h.speak(-30);
    h.scheduler->runMainJobs();
    EXPECT_NEAR(input->level(), 0.18 * 0.5 + 0.82 * 0.82, 1e-5) << "single-precision sums";

    h.speak(-10);  // queued, then the dictation ends before it is applied
    input->stop();
    EXPECT_EQ(input->level(), 0.0);
    // Applies the reading still in the queue. It is worth 1.0, so it would be plainly visible if
    // it were not dropped.
    h.scheduler->runUntilIdle();
    EXPECT_EQ(input->level(), 0.0) << "a reading that came after the end is dropped";
}

}  // namespace SpeechInputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Resetting a permission, and going away

namespace {
namespace SpeechInputTest_cpp {

TEST_F(SpeechInputTest, ResettingAPermissionReturnsToIdleAndEndsADictationFirst) {
    h.permissions->statuses[Blocked::speech] = Status::denied;
    auto input = h.make();
    input->start(2s, h.receiver());
    h.scheduler->runUntilIdle();
    ASSERT_EQ(input->state(), State::makeBlocked(Blocked::speech));
    input->resetPermission(Blocked::speech);
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_EQ(h.permissions->resets, std::vector<Blocked>{Blocked::speech});

    h.permissions->statuses[Blocked::speech] = Status::authorized;
    input->start(2s, h.receiver());
    h.scheduler->runUntilIdle();
    hear("half a sentence");
    // This time the reset meets a running dictation. It has to close the microphone and discard
    // the heard text, because delivering it would act on a dictation the user has just cut off.
    input->resetPermission(Blocked::microphone);
    EXPECT_EQ(input->state(), State::idle());
    EXPECT_FALSE(h.mic->running) << "the microphone does not stay open behind an idle state";
    // Long enough for the silence time-out and the four-second safety to pass, so a late delivery
    // from either would be caught.
    h.scheduler->advance(10s);
    EXPECT_TRUE(h.delivered.empty());

    h.permissions->resetFailure = "The tool is missing.";
    input->resetPermission(Blocked::microphone);
    // A failed reset is reported through the state, with the reason appended, and does not end in
    // idle as a successful one does.
    EXPECT_EQ(input->state(), State::unavailable("Could not reset the permission: The tool is missing."));
}

TEST_F(SpeechInputTest, DestroyingTheModelTearsEverythingDownAndNothingReachesItLater) {
    auto input = listening();
    hear("call");
    h.transcriber->script({{"call Ada", false}});
    h.speak(-10);
    // One background step leaves work queued for an object that is about to go. Running until idle
    // would deliver it first, and nothing would be left to arrive late.
    h.scheduler->runOneBackgroundStep();  // results and a level reading are on their way
    // Destroyed without a stop, so the destructor alone has to release the microphone and close
    // the session. The text heard so far is not delivered.
    input.reset();
    EXPECT_FALSE(h.mic->running);
    h.scheduler->advance(10s);
    EXPECT_EQ(h.transcriber->sessionsStarted, h.transcriber->sessionsEnded);
    EXPECT_TRUE(h.delivered.empty());

    // Gone while the permission question is open.
    h.permissions->statuses[Blocked::microphone] = Status::notDetermined;
    auto starting = h.make();
    starting->start(2s, h.receiver());
    h.scheduler->runUntilIdle();
    starting.reset();
    // The first half of the test has already made a microphone, so the count is compared with this
    // value and not with zero.
    const int made = h.mic->made;
    // The answer comes when the object that asked is gone. The pending callback must notice that
    // and neither touch it nor go on to open a microphone.
    h.permissions->answer(Blocked::microphone, true);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(h.mic->made, made);
}

}  // namespace SpeechInputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The hand-off to Vosker

namespace {
namespace SpeechInputTest_cpp {

// Records what the hand-off asks for and opens nothing real. An empty installed means that the
// application is not found, which selects the web page path.
class HandoffWorkspace final : public Workspace {
public:
    std::optional<std::string> installed;
    std::vector<std::string> identifiers, opened, launched;
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::optional<std::string> applicationForURL(const std::string&) override { return std::nullopt; }
    std::optional<std::string> applicationForIdentifier(const std::string& identifier) override {
        identifiers.push_back(identifier);
        return installed;
    }
    bool launchApplication(const std::string& application) override {
        launched.push_back(application);
        return true;
    }
    bool revealInFileManager(const std::filesystem::path&) override { return false; }
};

// The hand-off looks the application up by its identifier first. If that yields a result, it is
// passed unchanged to launchApplication; otherwise the site is opened. Each call takes one of the
// two paths and never both.
TEST(VoskerHandoffTest, OpensTheAppWhenInstalledAndItsPageOtherwise) {
    HandoffWorkspace workspace;
    VoskerHandoff::open(workspace);
    EXPECT_EQ(workspace.identifiers, std::vector<std::string>{"com.ondrelworks.lexotune"});
    EXPECT_EQ(workspace.opened, std::vector<std::string>{std::string(Dictation::voskerSite)});
    EXPECT_TRUE(workspace.launched.empty());

    workspace.installed = "/usr/share/applications/vosker.desktop";
    // Removes the page opened by the first call, so the last check speaks about the second call
    // alone.
    workspace.opened.clear();
    VoskerHandoff::open(workspace);
    EXPECT_EQ(workspace.launched, std::vector<std::string>{"/usr/share/applications/vosker.desktop"});
    EXPECT_TRUE(workspace.opened.empty());
}

}  // namespace SpeechInputTest_cpp
}  // namespace
