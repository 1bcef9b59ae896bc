// Reading answers aloud: the prefix rule, the queue of status lines, the cut
// utterances whose late reports must not move the queue, Skip, the two
// switches and the voice choice.

#include <gtest/gtest.h>

#include <map>

#include "AppFakes.hpp"
#include "Speech/SpeechOutput.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;

namespace {
namespace SpeechOutputTest_cpp {

// A synthesizer that plays nothing: the test ends utterances when it likes
// and delivers the late reports of cut ones when it likes.
class FakeSynthesizer final : public SpeechSynthesizer {
public:
    // The voices the fake offers, read through availableVoices() and defaultVoice(). Tests about
    // missing or unusable voices change these fields before make(), so that SpeechOutput meets
    // them from its construction on.
    std::vector<Voice> voices;
    std::optional<std::string> defaultID;
    bool voiceUsable = true;
    // While set, startSpeaking() returns no id and leaves playing, cut and handed as they were, so
    // handed lists accepted texts alone.
    bool refuse = false;

    std::vector<std::string> handed;     // every text handed over, in order
    std::optional<UtteranceID> playing;  // the utterance playing now
    std::vector<UtteranceID> cut;        // cut utterances whose report is still to come
    std::string usedVoice;
    // Counts calls of stopSpeaking(), also those made while nothing plays. An utterance cut by a
    // new startSpeaking() is not counted here.
    int stops = 0;

    std::vector<Voice> availableVoices() override { return voices; }
    std::optional<std::string> defaultVoice() override { return defaultID; }
    bool useVoice(const std::string& identifier) override {
        if (!voiceUsable) return false;
        usedVoice = identifier;
        return true;
    }
    std::optional<UtteranceID> startSpeaking(const std::string& text) override {
        if (refuse) return std::nullopt;
        if (playing) cut.push_back(*playing);
        // Ids run 1, 2, 3 and are not used again, so the report of a cut utterance can be told
        // from that of the one playing. Starting a text over utterance 1 leaves 1 in cut and 2 in
        // playing, and nothing is reported from within the call.
        playing = next_++;
        handed.push_back(text);
        return playing;
    }
    void stopSpeaking() override {
        ++stops;
        // The cut id is kept for deliverLateReports() instead of being reported here, so that a
        // test can make other calls between the cut and its report.
        if (playing) cut.push_back(*playing);
        playing.reset();
    }
    bool isSpeaking() const override { return playing.has_value(); }
    void setFinishedHandler(Finished handler) override { finished_ = std::move(handler); }

    // The utterance playing now ends normally.
    void endCurrent() {
        ASSERT_TRUE(playing);
        const UtteranceID id = *playing;
        // Cleared before the handler runs, because the handler may start the next queued text at
        // once. If playing were still set then, startSpeaking() would list an utterance that ended
        // normally among the cut ones.
        playing.reset();
        finished_(id, true);
    }
    // The reports of the cut utterances arrive, late.
    void deliverLateReports() {
        // The ids are moved to a local list first: a handler that cuts or starts speech while the
        // reports go out may add to cut, which must not disturb this loop. Such new cuts wait for
        // the next delivery.
        auto ids = std::move(cut);
        cut.clear();
        for (UtteranceID id : ids) finished_(id, false);
    }

private:
    Finished finished_;
    UtteranceID next_ = 1;
};

// Without a name the id doubles as the name. A rank case that needs the two to differ has to pass
// the name itself.
Voice voice(std::string id, std::string locale, std::string name = {}) {
    return Voice{id, name.empty() ? id : std::move(name), std::move(locale)};
}

class SpeechOutputTest : public ::testing::Test {
protected:
    SpeechOutputTest() { synth->voices = {voice("gmw/en-US", "en_US", "English (America)")}; }

    // The setting is stored before the object is built, since the object gets its configuration
    // through loadConfig. std::nullopt stands for a setting that was never stored. The callbacks
    // capture the fixture, so the returned object must not outlive it; the tests keep it in a
    // local variable.
    std::unique_ptr<SpeechOutput> make(std::optional<bool> speakAnswers = true) {
        stored.speakAnswers = speakAnswers;
        SpeechOutput::Environment env;
        env.synthesizer = synth;
        env.loadConfig = [this] { return stored; };
        env.updateConfig = [this](const std::function<void(Config&)>& change) {
            // Counted before the failure, so saves is the number of attempts. When saveFails is
            // set the change is not applied and stored keeps its old value.
            ++saves;
            if (saveFails) throw std::runtime_error("disk full");
            change(stored);
        };
        env.locale = "en_US";
        return std::make_unique<SpeechOutput>(env);
    }

    std::shared_ptr<FakeSynthesizer> synth = std::make_shared<FakeSynthesizer>();
    Config stored;
    int saves = 0;
    bool saveFails = false;
};

}  // namespace SpeechOutputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The prefix rule

struct PrefixCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::string first;
    std::string second;
    bool endFirstBefore;                   // the first reading has ended before the second call
    std::vector<std::string> handedAfter;  // what the second call hands over (or queues)
    bool restarted;                        // the first utterance was cut
    // The text as it is spoken, which can differ from the raw input: "Two messages wait..." is
    // expected as "Two messages wait." with one full stop.
    std::string prefixAfter;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// PrefixCase. Without it a failure would show the case as raw bytes.
void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface is used because the fixture already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class SpeechOutputPrefix : public SpeechOutputTest_cpp::SpeechOutputTest,
                           public ::testing::WithParamInterface<PrefixCase> {};

namespace {
namespace SpeechOutputTest_cpp {

TEST_P(SpeechOutputPrefix, SecondFinishReadsOnlyWhatIsNew) {
    const PrefixCase& c = GetParam();
    auto out = make();
    out->finish(c.first);
    // This must stop the test when it fails, since begin() + 1 below needs the first text to be
    // there.
    ASSERT_EQ(synth->handed.size(), 1u);
    if (c.endFirstBefore) synth->endCurrent();
    const bool speakingBefore = out->speaking();
    // Created after the first reading has started, and ended where the case asks for it, so it
    // counts only what the second finish() causes.
    SignalCounter speakingChanges(out.get(), &SpeechOutput::speakingChanged);

    out->finish(c.second);

    // New text goes straight to the synthesizer when it is free or its utterance is cut, and waits
    // in the queue when the first reading still plays. Joining both lists lets one expected value
    // serve either way. In GrowingTextReadsOn, "One is from Ada." is found in the queue.
    std::vector<std::string> after(synth->handed.begin() + 1, synth->handed.end());
    for (const auto& queued : out->pendingSpeech()) after.push_back(queued);
    EXPECT_EQ(after, c.handedAfter);
    EXPECT_EQ(!synth->cut.empty(), c.restarted);
    EXPECT_EQ(out->spokenPrefix(), c.prefixAfter);
    if (c.handedAfter.empty()) {
        EXPECT_EQ(out->speaking(), speakingBefore) << "nothing new: speaking keeps its value";
        EXPECT_EQ(speakingChanges.count, 0);
    }
}

}  // namespace SpeechOutputTest_cpp
}  // namespace

namespace {
namespace SpeechOutputTest_cpp {

// The first four cases continue the text already read, so at most the new tail is spoken and
// nothing is cut. The last two do not continue it, so the first utterance is cut and the whole new
// text is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeechOutputPrefix,
    ::testing::Values(
        PrefixCase{
            "SameTextWhilePlaying", "Two messages wait.", "Two messages wait.", false, {}, false, "Two messages wait."},
        PrefixCase{
            "SameTextAfterItEnded", "Two messages wait.", "Two messages wait.", true, {}, false, "Two messages wait."},
        PrefixCase{"PunctuationOnlyExtension",
                   "Two messages wait",
                   "Two messages wait...",
                   false,
                   {},
                   false,
                   "Two messages wait."},
        PrefixCase{"GrowingTextReadsOn",
                   "Two messages wait.",
                   "Two messages wait. One is from Ada.",
                   false,
                   {"One is from Ada."},
                   false,
                   "Two messages wait. One is from Ada."},
        PrefixCase{"DifferentTextRestarts",
                   "Two messages wait.",
                   "Nothing is waiting.",
                   false,
                   {"Nothing is waiting."},
                   true,
                   "Nothing is waiting."},
        // "e" then "é" written with a combining accent: the bytes match, the
        // characters do not.
        PrefixCase{"PrefixEndingInsideACharacterRestarts",
                   "Cafe",
                   "Cafe\xCC\x81 is open.",
                   false,
                   {"Cafe\xCC\x81 is open."},
                   true,
                   "Cafe\xCC\x81 is open."}),
    [](const auto& info) { return std::string(info.param.name); });

// What decides is whether an answer has been read before. At the first finish() the prefix is
// empty, so there is no reading to replace and the status line may end in peace. At the second the
// prefix is "Three messages wait.", which "Nothing is waiting." does not continue, so speech
// restarts even though a status line is what plays.
TEST_F(SpeechOutputTest, FinishWaitsBehindAStatusLineUntilAnotherAnswerWasBeingRead) {
    auto out = make();
    out->announce("Checking your mail.");
    out->finish("Three messages wait.");
    EXPECT_EQ(synth->handed, std::vector<std::string>{"Checking your mail."});
    EXPECT_EQ(out->pendingSpeech(), std::deque<std::string>{"Three messages wait."}) << "behind the status line";
    synth->endCurrent();
    EXPECT_EQ(synth->handed.back(), "Three messages wait.");

    // With another answer's reading as the prefix, a status line is cut off
    // and the new answer takes its place.
    synth->endCurrent();
    out->announce("Still checking.");
    out->finish("Nothing is waiting.");
    EXPECT_EQ(synth->handed.back(), "Nothing is waiting.");
    EXPECT_TRUE(out->pendingSpeech().empty());
    EXPECT_TRUE(out->speaking());
}

TEST_F(SpeechOutputTest, NothingIsSpokenWhileBothSwitchesAreOffOrTheTextHasNoLetter) {
    auto out = make(std::nullopt);
    EXPECT_FALSE(out->enabled()) << "an absent setting counts as off";
    out->finish("Three messages wait.");
    out->announce("Checking your mail.");
    EXPECT_TRUE(synth->handed.empty());
    // Text that was not spoken must not count as read. Otherwise the same answer would be passed
    // over as old once speech is turned on.
    EXPECT_EQ(out->spokenPrefix(), "");

    // Forcing speech on is enough by itself, with the stored setting still absent. The texts below
    // are therefore dropped for having no letter, not because of a switch.
    out->setForced(true);
    for (const char* text : {"   \n ", "...", "42 - 7 = 35", "!!"}) out->announce(text);
    EXPECT_TRUE(synth->handed.empty());
    EXPECT_FALSE(out->speaking());
    out->announce("Привет");
    EXPECT_EQ(synth->handed, std::vector<std::string>{"Привет"}) << "letters of any script count";
}

TEST_F(SpeechOutputTest, ReadAloudReadsTheWholeAnswerAgainFromItsBeginning) {
    auto out = make(false);
    out->readAloud("**Two** messages wait.");
    EXPECT_EQ(synth->handed, std::vector<std::string>{"Two messages wait."}) << "whatever the switch says";
    // The same text while it is still playing: finish() would find nothing new and hand over
    // nothing, whereas readAloud() sets the prefix rule aside and starts again.
    out->readAloud("**Two** messages wait.");
    EXPECT_EQ(synth->handed.size(), 2u);
    EXPECT_EQ(synth->handed.back(), "Two messages wait.");
    EXPECT_TRUE(out->speaking());
}

}  // namespace SpeechOutputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Cut utterances and Skip

namespace {
namespace SpeechOutputTest_cpp {

// The utterances get ids 1 to 5 in the order they start. Report 1 comes while 2 plays, and report
// 4 while 5 plays. If SpeechOutput took either for the end of the current one, it would start the
// waiting line too early or say that speaking is over.
TEST_F(SpeechOutputTest, TheLateReportOfACutUtteranceMovesNothing) {
    auto out = make();
    out->finish("First answer.");
    out->finish("Second answer.");  // restarts: the first is cut
    out->announce("Checking your mail.");
    ASSERT_EQ(synth->handed, (std::vector<std::string>{"First answer.", "Second answer."}));
    SignalCounter speakingChanges(out.get(), &SpeechOutput::speakingChanged);

    synth->deliverLateReports();
    EXPECT_TRUE(out->speaking()) << "the second answer still plays";
    EXPECT_EQ(synth->handed.size(), 2u) << "the status line still waits";
    EXPECT_EQ(speakingChanges.count, 0);

    synth->endCurrent();
    EXPECT_EQ(synth->handed.back(), "Checking your mail.");
    synth->endCurrent();
    EXPECT_FALSE(out->speaking());

    // A report cut by stop() comes late too.
    out->announce("One more.");
    out->stop();
    out->announce("And another.");
    synth->deliverLateReports();
    EXPECT_TRUE(out->speaking());
    EXPECT_EQ(synth->handed.back(), "And another.");
}

// Skipping moves the queue on at once and does not wait for the synthesizer's report. That is why
// the report arriving afterwards must be ignored: acting on it would move the queue a second time
// and drop the answer.
TEST_F(SpeechOutputTest, SkipDropsThePartBeingSaidAndGoesOnWithTheNext) {
    auto out = make();
    out->skipCurrent();
    EXPECT_EQ(synth->stops, 0) << "nothing to skip while not speaking";

    out->announce("Checking your mail.");
    out->finish("Two messages wait.");
    out->skipCurrent();
    EXPECT_EQ(synth->handed.back(), "Two messages wait.");
    EXPECT_TRUE(out->speaking());
    EXPECT_EQ(out->spokenPrefix(), "Two messages wait.") << "skip keeps what was read";

    synth->deliverLateReports();
    EXPECT_TRUE(out->speaking()) << "the skipped part's report is ignored";
    // With an empty queue speaking must turn false within this call, as no report has been
    // delivered for the utterance it cuts.
    out->skipCurrent();
    EXPECT_FALSE(out->speaking()) << "nothing left";
}

TEST_F(SpeechOutputTest, ARestartWithNothingToSayEndsSpeaking) {
    auto out = make();
    out->finish("Two messages wait.");
    ASSERT_TRUE(out->speaking());
    out->finish("```\ncode\n```");  // spoken as "Code block on screen."
    EXPECT_TRUE(out->speaking());
    // The restart cuts the code block sentence but has no text to start. Since reports of cut
    // utterances are ignored, the restart itself has to set speaking to false.
    out->finish("42.");  // no letter: cut, and nothing in its place
    EXPECT_FALSE(out->speaking()) << "the cut utterance's report will not come to end it";
}

// A refusal brings no id and so no later report. The text must leave the queue at once, or it
// would block what follows; "First." is not tried again when "Second." is announced.
TEST_F(SpeechOutputTest, ARefusedUtteranceIsDroppedAndTheRestWaitsForTheNextQueueStep) {
    auto out = make();
    synth->refuse = true;
    out->announce("First.");
    EXPECT_FALSE(out->speaking());
    EXPECT_TRUE(out->pendingSpeech().empty());
    synth->refuse = false;
    out->announce("Second.");
    EXPECT_EQ(synth->handed, std::vector<std::string>{"Second."});
    EXPECT_TRUE(out->speaking());
}

}  // namespace SpeechOutputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Switches

namespace {
namespace SpeechOutputTest_cpp {

// Speech is on while the setting or the forced state holds it, and stops when the last of the two
// goes. Forcing is not saved: saves is 1 after setForced(true) and setEnabled(false).
TEST_F(SpeechOutputTest, SwitchesStopSpeechOnlyWhenNeitherHoldsItAndTheSettingIsSavedEveryTime) {
    auto out = make(false);
    out->setForced(true);
    out->finish("Two messages wait.");
    out->setEnabled(false);
    EXPECT_TRUE(out->speaking()) << "Talk mode keeps speech on";
    EXPECT_EQ(saves, 1) << "saved also when the value did not change";
    EXPECT_EQ(stored.speakAnswers, false);

    out->setEnabled(true);
    out->setForced(false);
    EXPECT_TRUE(out->speaking()) << "the switch keeps speech on";
    EXPECT_EQ(stored.speakAnswers, true);

    // The exception thrown by updateConfig must not leave setEnabled(), and the switch must take
    // effect all the same. The stored value stays true while the object counts as off.
    saveFails = true;
    out->setEnabled(false);
    EXPECT_FALSE(out->enabled()) << "a failed save still switches for this window";
    EXPECT_FALSE(out->speaking());
    EXPECT_EQ(out->spokenPrefix(), "");
    // One stop in the whole test shows that the earlier switch changes, where the other switch
    // still held speech on, did not touch the synthesizer.
    EXPECT_EQ(synth->stops, 1);
}

}  // namespace SpeechOutputTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// Voices

namespace {
namespace SpeechOutputTest_cpp {

TEST_F(SpeechOutputTest, WithoutAnyVoiceNothingIsSpokenAndTheProblemIsSaid) {
    // Both have to go: a default id alone is enough for bestVoice() to return a voice, even when
    // the list does not hold it.
    synth->voices.clear();
    synth->defaultID.reset();
    auto out = make();
    EXPECT_FALSE(out->hasVoice());
    EXPECT_EQ(out->problem(),
              "This Mac has no speech voice installed. Add one in System Settings, Accessibility, Spoken Content.");
    out->finish("Two messages wait.");
    out->announce("Checking your mail.");
    out->readAloud("Two messages wait.");
    EXPECT_TRUE(synth->handed.empty());
    out->setEnabled(true);
    EXPECT_EQ(saves, 1) << "the switch can still be turned on and saved";
}

TEST_F(SpeechOutputTest, AVoiceTheSynthesizerCannotTakeIsStillOffered) {
    // A false answer from useVoice() is not treated as having no voice. The choice stays visible,
    // no problem is shown and text is still handed over.
    synth->voiceUsable = false;
    auto out = make();
    ASSERT_TRUE(out->voice());
    EXPECT_EQ(out->voice()->identifier, "gmw/en-US");
    EXPECT_FALSE(out->problem());
    out->announce("Checking your mail.");
    EXPECT_EQ(synth->handed.size(), 1u);
}

}  // namespace SpeechOutputTest_cpp
}  // namespace

struct RankCase {
    const char* name;
    Voice voice;
    int points;
};

void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

class SpeechOutputRank : public ::testing::TestWithParam<RankCase> {};

namespace {
namespace SpeechOutputTest_cpp {

// The person's locale is fixed at en_US, so voices with en_AU or en_GB get no locale points and
// show what their id or name is worth alone.
TEST_P(SpeechOutputRank, PointsFollowTheTable) {
    EXPECT_EQ(SpeechOutput::rank(GetParam().voice, "en_US"), GetParam().points);
}

}  // namespace SpeechOutputTest_cpp
}  // namespace

namespace {
namespace SpeechOutputTest_cpp {

// Points are written as sums to show the parts. Premium is 100 for the locale, 90 and 30, in all
// 220. SuperCompact is 100 + 30 - 40 = 90, so the 15 taken off for a compact voice is not taken
// off as well. A personal voice gets its 75 once even if id and name both say so, and ENHANCED
// shows that case does not matter.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeechOutputRank,
    ::testing::Values(RankCase{"ExactLocale", voice("gmw/en-US", "en_US"), 100},
                      RankCase{"OtherRegion", voice("gmw/en", "en_GB"), 0},
                      RankCase{"Premium", voice("com.apple.voice.premium.en-US.Ada", "en_US"), 100 + 90 + 30},
                      RankCase{"Neural", voice("x.neural.y", "en_AU"), 80},
                      RankCase{"PersonalByNameOnlyOnce", voice("x.personal.y", "en_AU", "My Personal Voice"), 75},
                      RankCase{"PersonalByName", voice("x.y", "en_AU", "Personal"), 75},
                      RankCase{"Enhanced", voice("x.ENHANCED.y", "en_AU"), 70},
                      RankCase{"Bundle", voice("com.apple.ttsbundle.Kit-compact", "en_US"), 100 + 60 - 15},
                      RankCase{"SuperCompact", voice("com.apple.voice.super-compact.en-US.Bo", "en_US"), 100 + 30 - 40},
                      RankCase{"OldSynthesis", voice("com.apple.speech.synthesis.voice.Lee", "en_US"), 100 - 80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpeechOutputVoiceChoice, BestVoiceOfThePersonsLanguage) {
    const std::vector<Voice> voices = {voice("fr", "fr_FR"), voice("gb", "en_GB"), voice("us", "en_US"),
                                       voice("us2", "en_US"), voice("us-enhanced", "en_US")};
    // With the exact locale, us-enhanced has 100 + 70 points against 100 for us and us2, so it
    // wins although it is listed last.
    EXPECT_EQ(SpeechOutput::bestVoice(voices, "en_US", "fr")->identifier, "us-enhanced");
    EXPECT_EQ(SpeechOutput::bestVoice({voices[1], voices[2], voices[3]}, "en-US", "fr")->identifier, "us")
        << "hyphens read as underscores; of equal ranks the first listed wins";
    // The British voice ranks 0 here, so points alone cannot make this choice: the language is
    // matched first and the rank decides among the voices that match.
    EXPECT_EQ(SpeechOutput::bestVoice({voices[0], voices[1]}, "en_US", "fr")->identifier, "gb")
        << "another region beats another language";
    EXPECT_EQ(SpeechOutput::bestVoice({voices[0]}, "de_DE", "fr")->identifier, "fr")
        << "no voice of the language: the default, whatever its language";
    // The default id is returned even though the list has no such voice.
    EXPECT_EQ(SpeechOutput::bestVoice({voices[0]}, "de_DE", "gmw/de")->identifier, "gmw/de");
    EXPECT_FALSE(SpeechOutput::bestVoice({voices[0]}, "de_DE", std::nullopt));
    EXPECT_EQ(SpeechOutput::bestVoice({voice("x", "eng_US")}, "en_US", std::nullopt), std::nullopt)
        << "a language is a whole piece, not a beginning";
}

}  // namespace SpeechOutputTest_cpp
}  // namespace
