// The analyzer runner: preparing the model, composing the running text from
// final and not-yet-final results, converting the microphone's format, and
// ending (finish, failure, cancel) with nothing after the end.

#include <gtest/gtest.h>

#include "Speech/AudioConverter.hpp"
#include "Speech/SpeechAnalyzerRunner.hpp"
#include "SpeechFakes.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using Update = SpeechAnalyzerRunner::Update;
using Installation = FakeTranscriber::Installation;

namespace corvane::app {
void PrintTo(const SpeechAnalyzerRunner::Update& u, std::ostream* os) {
    *os << (u.kind == Update::Kind::partial ? "partial(\"" : "finished(\"") << u.text << '"'
        << (u.kind == Update::Kind::finished ? (u.failed ? ", failed)" : ")") : ")");
}
}  // namespace corvane::app

namespace {
namespace SpeechAnalyzerRunnerTest_cpp {

AudioBuffer buffer(AudioFormat format = {16000, 1}, float value = 0.1f, size_t frames = 1024) {
    return AudioBuffer{format, std::vector<float>(frames * size_t(format.channels), value)};
}

class AnalyzerRunnerTest : public ::testing::Test {
protected:
    ~AnalyzerRunnerTest() override { scheduler->runUntilIdle(); }

    bool await(Task<bool> task) {
        scheduler->runUntilIdle();
        EXPECT_TRUE(task.isReady());
        return task.isReady() && QCoro::waitFor(task);
    }

    std::shared_ptr<SpeechAnalyzerRunner> started() {
        auto runner = SpeechAnalyzerRunner::make(transcriber, scheduler);
        EXPECT_TRUE(await(runner->prepare("en_US")));
        EXPECT_TRUE(await(runner->start()));
        runner->read([this](const Update& u) { updates.push_back(u); });
        return runner;
    }

    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>();
    std::vector<Update> updates;
};

}  // namespace SpeechAnalyzerRunnerTest_cpp
}  // namespace

struct PrepareCase {
    const char* name;
    std::vector<std::string> installed;
    Installation installation;
    std::optional<AudioFormat> format;
    bool prepared;
    bool asked;
    int installs;
};

void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class AnalyzerRunnerPrepare : public SpeechAnalyzerRunnerTest_cpp::AnalyzerRunnerTest,
                              public ::testing::WithParamInterface<PrepareCase> {};

namespace {
namespace SpeechAnalyzerRunnerTest_cpp {

TEST_P(AnalyzerRunnerPrepare, InstallsWhatIsMissingAndLearnsTheFormat) {
    const PrepareCase& c = GetParam();
    transcriber->installed = c.installed;
    transcriber->installation = c.installation;
    transcriber->analyzerFormat = c.format;
    auto runner = SpeechAnalyzerRunner::make(transcriber, scheduler);
    EXPECT_EQ(await(runner->prepare("en_US")), c.prepared);
    EXPECT_EQ(!transcriber->requestedFor.empty(), c.asked);
    EXPECT_EQ(transcriber->installs, c.installs);
    EXPECT_EQ(await(runner->start()), c.prepared) << "start needs a prepared runner";
}

}  // namespace SpeechAnalyzerRunnerTest_cpp
}  // namespace

namespace {
namespace SpeechAnalyzerRunnerTest_cpp {

INSTANTIATE_TEST_SUITE_P(
    Table, AnalyzerRunnerPrepare,
    ::testing::Values(
        PrepareCase{
            "InstalledIsNotAskedFor", {"fr-FR", "EN-us"}, Installation::request, AudioFormat{16000, 1}, true, false, 0},
        PrepareCase{"MissingIsInstalled", {"fr-FR"}, Installation::request, AudioFormat{16000, 1}, true, true, 1},
        PrepareCase{"NoRequestMeansNothingToInstall", {}, Installation::none, AudioFormat{16000, 1}, true, true, 0},
        PrepareCase{"AskingFails", {}, Installation::askFails, AudioFormat{16000, 1}, false, true, 0},
        PrepareCase{"InstallingFails", {}, Installation::installFails, AudioFormat{16000, 1}, false, true, 0},
        PrepareCase{"NoFormat", {"en-US"}, Installation::request, std::nullopt, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace SpeechAnalyzerRunnerTest_cpp
}  // namespace

struct CompositionCase {
    const char* name;
    std::vector<TranscriptionResult> results;  // one per buffer
    std::vector<std::string> partials;
    std::string finished;
};

void PrintTo(const CompositionCase& c, std::ostream* os) { *os << c.name; }

class AnalyzerRunnerComposition : public SpeechAnalyzerRunnerTest_cpp::AnalyzerRunnerTest,
                                  public ::testing::WithParamInterface<CompositionCase> {};

namespace {
namespace SpeechAnalyzerRunnerTest_cpp {

TEST_P(AnalyzerRunnerComposition, FinalPiecesSettleAndTheNewestTextRunsBehindThem) {
    auto runner = started();
    for (const auto& result : GetParam().results) {
        transcriber->script({result});
        runner->append(buffer());
    }
    runner->finish();
    scheduler->runUntilIdle();

    std::vector<Update> expected;
    for (const auto& p : GetParam().partials) expected.push_back(Update::partial(p));
    expected.push_back(Update::finished(GetParam().finished, false));
    EXPECT_EQ(updates, expected);
}

}  // namespace SpeechAnalyzerRunnerTest_cpp
}  // namespace

namespace {
namespace SpeechAnalyzerRunnerTest_cpp {

INSTANTIATE_TEST_SUITE_P(Table, AnalyzerRunnerComposition,
                         ::testing::Values(CompositionCase{"FinalThenVolatileThenFinal",
                                                           {{"a", true}, {"b", false}, {"b", true}},
                                                           {"a", "a b", "a b"},
                                                           "a b"},
                                           CompositionCase{
                                               "VolatileGrowsAndIsReplaced",
                                               {{"call", false}, {"call ada", false}, {"call ada now", true}},
                                               {"call", "call ada", "call ada now"},
                                               "call ada now"},
                                           CompositionCase{"ANewTailAfterAFinal",
                                                           {{"one", true}, {"two", false}, {"three", false}},
                                                           {"one", "one two", "one three"},
                                                           "one three"},
                                           CompositionCase{"NothingHeard", {}, {}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalyzerRunnerTest, BuffersOutsideTheAnalysisAreDroppedAndNothingFollowsTheEnd) {
    auto runner = SpeechAnalyzerRunner::make(transcriber, scheduler);
    runner->append(buffer());
    EXPECT_TRUE(await(runner->prepare("en-US")));
    runner->append(buffer());
    EXPECT_TRUE(await(runner->start()));
    runner->append(buffer());
    scheduler->runUntilIdle();
    EXPECT_EQ(transcriber->fed.size(), 1u) << "before start: dropped";

    transcriber->finalResults = {{"done", true}};
    runner->finish();
    runner->append(buffer());
    scheduler->runUntilIdle();
    EXPECT_EQ(transcriber->fed.size(), 1u) << "after finish: dropped";

    // Updates that came before the reader wait for it, in order.
    runner->read([this](const Update& u) { updates.push_back(u); });
    runner->cancel();  // after the end: changes nothing anyone reads
    scheduler->runUntilIdle();
    EXPECT_EQ(updates, (std::vector<Update>{Update::partial("done"), Update::finished("done", false)}));
    EXPECT_EQ(transcriber->sessionsEnded, 1);
}

TEST_F(AnalyzerRunnerTest, CancelEndsTheUpdatesWithoutAFinishedOneAndLetsTheSessionGo) {
    auto runner = started();
    transcriber->script({{"half", false}});
    runner->append(buffer());
    runner->cancel();
    runner->append(buffer());
    runner->finish();
    scheduler->runUntilIdle();
    EXPECT_TRUE(updates.empty()) << "the buffer queued before the cancel is not transcribed";
    EXPECT_EQ(transcriber->finalizes, 0);
    EXPECT_EQ(transcriber->sessionsEnded, 1);
}

TEST_F(AnalyzerRunnerTest, AFailingAnalysisFinishesAsFailedAndAFailingFinalizeSendsNothing) {
    auto runner = started();
    transcriber->script({{"half", false}});
    runner->append(buffer());
    scheduler->runUntilIdle();
    transcriber->feedFailure = "decoder broke";
    runner->append(buffer());
    runner->append(buffer());
    scheduler->runUntilIdle();
    EXPECT_EQ(updates, (std::vector<Update>{Update::partial("half"), Update::finished("half", true)}));
    EXPECT_EQ(transcriber->fed.size(), 2u);

    updates.clear();
    transcriber->feedFailure.reset();
    transcriber->finalizeFails = true;
    auto second = started();
    second->finish();
    scheduler->runUntilIdle();
    EXPECT_TRUE(updates.empty()) << "the dictation's own safety ends it";
}

TEST_F(AnalyzerRunnerTest, MicrophoneBuffersAreConvertedToTheAnalyzersFormatThroughOneConverter) {
    EXPECT_EQ(AudioConverter::capacity(1024, 48000, 16000), 341u + 1024u);

    auto runner = started();
    const AudioFormat microphone{48000, 2};
    for (int i = 0; i < 30; ++i) runner->append(buffer(microphone, 0.25f));
    runner->append(buffer({16000, 1}, 0.25f));  // already right: passed through as it is
    scheduler->runUntilIdle();

    size_t frames = 0;
    for (size_t i = 0; i + 1 < transcriber->fed.size(); ++i) {
        EXPECT_EQ(transcriber->fed[i].format, (AudioFormat{16000, 1}));
        frames += transcriber->fed[i].frames();
    }
    // A third of the frames, less what the filter holds back.
    EXPECT_LE(frames, 30u * 1024u / 3u);
    EXPECT_GE(frames, 30u * 1024u / 3u - 200u);
    // Two equal channels mix to the same level once the filter has settled.
    EXPECT_NEAR(transcriber->fed[transcriber->fed.size() - 2].samples.back(), 0.25f, 0.01f);
    EXPECT_EQ(transcriber->fed.back().frames(), 1024u);
}

}  // namespace SpeechAnalyzerRunnerTest_cpp
}  // namespace
