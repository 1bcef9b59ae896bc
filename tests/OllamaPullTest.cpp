/*
 * Runs Ollama::Client::pull against an OllamaStandIn, which is given a scripted reply for POST
 * /api/pull and records the requests it gets. The tests pull through runPull, which turns one
 * download into a PullRun: the progress pairs reported and the exception that ended it, if one
 * did. A reply therefore has to be set with on() before runPull is called, and the requests are
 * looked at afterwards. The cases cover which stream lines count as progress, how refusals and
 * broken replies are told apart, and how a download ends by cancellation or by standing still.
 */
#include <gtest/gtest.h>

#include "TestSupport.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "Ollama.hpp"
#include "OllamaStandIn.hpp"

using namespace std::chrono_literals;
using corvane::CancelToken;
using corvane::Seconds;
using corvane::testing::OllamaStandIn;
namespace Ollama = corvane::Ollama;
using Json = nlohmann::json;
using Reply = OllamaStandIn::Reply;
using Progress = std::vector<std::pair<int64_t, int64_t>>;

using corvane::testing::errorAs;

namespace {
namespace OllamaPullTest_cpp {

// The outcome of one pull. Both parts can be filled at once, since progress reported before a
// failure is kept; error is null when pull returned normally.
struct PullRun {
    Progress progress;
    std::exception_ptr error;
};

// Catches whatever pull throws, so that a test can check the progress and the error of the same
// run. onEachReport runs inside the progress callback, while the transfer is still under way.
PullRun runPull(const Ollama::Client& client, CancelToken* cancel = nullptr, std::function<void()> onEachReport = {}) {
    PullRun run;
    try {
        client.pull(
            "qwen3:4b",
            [&](int64_t completed, int64_t total) {
                // Recorded before onEachReport runs, so a report that sets off a cancellation is
                // still in the result.
                run.progress.emplace_back(completed, total);
                if (onEachReport) onEachReport();
            },
            cancel);
    } catch (...) {
        // Keeps the exception object alive beyond this handler, for errorAs to examine later.
        run.error = std::current_exception();
    }
    return run;
}

TEST(OllamaPullTest, ReportsLinesThatCarryBothCounts) {
    OllamaStandIn server;
    // Of these seven lines two carry both counts, so two reports are expected. The line with just
    // 512 and the line with just 2048 give none, which also shows that a count is not carried over
    // from one line to the next. A total of 0 is reported as it stands.
    server.on("POST", "/api/pull",
              Reply::lines({{{"status", "pulling manifest"}},
                            {{"status", "pulling a1b2"}, {"digest", "sha256:a1b2"}, {"completed", 0}, {"total", 0}},
                            {{"status", "pulling a1b2"}, {"completed", 512}},
                            {{"status", "pulling a1b2"}, {"total", 2048}},
                            {{"status", "pulling a1b2"}, {"completed", 1024}, {"total", 2048}},
                            {{"status", "verifying sha256 digest"}},
                            {{"status", "success"}}}));
    PullRun run = runPull(Ollama::Client(server.baseURL()));
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.progress, (Progress{{0, 0}, {1024, 2048}}));

    auto requests = server.requests("/api/pull");
    ASSERT_EQ(requests.size(), 1u);
    // Compares the whole body, so any further field in the request would fail here.
    EXPECT_EQ(requests[0].json(), (Json{{"model", "qwen3:4b"}}));
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
}

TEST(OllamaPullTest, AStreamThatEndsWithoutSuccessStillEnds) {
    OllamaStandIn server;
    // The stream closes after 1 of 9 with no "success" status, and pull is still expected to
    // return without an error.
    server.on("POST", "/api/pull", Reply::lines({{{"completed", 1}, {"total", 9}}}));
    PullRun run = runPull(Ollama::Client(server.baseURL()));
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.progress, (Progress{{1, 9}}));
}

TEST(OllamaPullTest, FailedPulls) {
    struct Case {
        const char* what;
        Reply reply;
        // The pairs expected before the failure; they must arrive even though the pull then fails.
        Progress reported;
        Ollama::Failure::Kind kind;
        // Without a value, the kind alone is checked and the wording is left open.
        std::optional<std::string> description;
    };
    // An error line inside the stream comes after status 200 has been sent, hence "Ollama answered
    // 200" with the http kind. A count of the wrong type, "5" as text, makes the reply malformed,
    // whereas a line that lacks a count is merely not reported.
    for (const Case& c : {
             Case{"error line",
                  Reply::lines(
                      {{{"completed", 1}, {"total", 4}}, {{"error", "pull model manifest: file does not exist"}}}),
                  {{1, 4}},
                  Ollama::Failure::Kind::http,
                  "Ollama answered 200: pull model manifest: file does not exist"},
             // A server that refuses the download runs: it is quoted.
             Case{"status 404",
                  Reply::json({{"error", "model not found"}}, 404),
                  {},
                  Ollama::Failure::Kind::http,
                  "Ollama answered 404: model not found"},
             Case{"status 500 with text",
                  Reply::text("registry unreachable", 500),
                  {},
                  Ollama::Failure::Kind::http,
                  "Ollama answered 500: registry unreachable"},
             // A refusal that says nothing still reads as a whole sentence.
             Case{"status 404 with an empty body",
                  Reply::text("", 404),
                  {},
                  Ollama::Failure::Kind::http,
                  "Ollama answered 404 without saying why."},
             Case{"status 500 with an empty error",
                  Reply::json({{"error", ""}}, 500),
                  {},
                  Ollama::Failure::Kind::http,
                  "Ollama answered 500 without saying why."},
             Case{"not HTTP",
                  Reply::notHTTP("hello\n"),
                  {},
                  Ollama::Failure::Kind::notRunning,
                  "Ollama is not running on this computer."},
             Case{"not JSON",
                  Reply::rawLines({"{\"completed\": 1, \"total\": 2}", "pulling..."}),
                  {{1, 2}},
                  Ollama::Failure::Kind::malformed,
                  std::nullopt},
             Case{"count as text",
                  Reply::lines({{{"completed", "5"}, {"total", 10}}}),
                  {},
                  Ollama::Failure::Kind::malformed,
                  std::nullopt},
             Case{"not an object",
                  Reply::lines({Json::array({1, 2})}),
                  {},
                  Ollama::Failure::Kind::malformed,
                  std::nullopt},
         }) {
        OllamaStandIn server;
        server.on("POST", "/api/pull", c.reply);
        PullRun run = runPull(Ollama::Client(server.baseURL()));
        EXPECT_EQ(run.progress, c.reported) << c.what;
        auto failure = errorAs<Ollama::Failure>(run.error);
        // Leaves the whole test when the exception is missing or of another type, because the
        // lines below dereference failure.
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->kind(), c.kind) << c.what << ": " << failure->description();
        if (c.description) {
            EXPECT_EQ(failure->description(), *c.description) << c.what;
        }
    }
}

TEST(OllamaPullTest, NothingListeningIsATransportError) {
    OllamaStandIn gone;
    std::string url = gone.baseURL();
    gone.stop();
    auto error = errorAs<Ollama::TransportError>(runPull(Ollama::Client(url)).error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Ollama::TransportError::Kind::cannotConnect);
}

TEST(OllamaPullTest, CancellingEndsTheDownloadAndItsConnection) {
    OllamaStandIn server;
    // After its one line the reply hangs, so the download cannot finish by itself and the
    // cancellation has to end it.
    server.on("POST", "/api/pull", Reply::lines({{{"completed", 1}, {"total", 100}}}).thenHang());
    CancelToken cancel;
    // Cancelled from another thread while the transfer waits for more lines.
    std::thread canceller;
    // The thread starts from the first report, when the transfer is certain to be running. The
    // reply must give no more than one report: assigning to canceller while it still holds a
    // joinable thread would terminate the program.
    PullRun run =
        runPull(Ollama::Client(server.baseURL()), &cancel, [&] { canceller = std::thread([&] { cancel.cancel(); }); });
    // Without any report no thread was started, and join would throw. Joining comes before the
    // assertions because a failed ASSERT returns, and destroying a joinable thread ends the
    // process.
    if (canceller.joinable()) canceller.join();
    EXPECT_EQ(run.progress, (Progress{{1, 100}}));
    auto error = errorAs<Ollama::TransportError>(run.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Ollama::TransportError::Kind::cancelled);
    EXPECT_TRUE(server.waitUntilNoConnections(5s));
}

TEST(OllamaPullTest, ALongDownloadIsNotCutWhileProgressKeepsComing) {
    // Every line comes well within the idle time-out, the whole download does not.
    Ollama::Timeouts timeouts;
    timeouts.pull = Seconds(0.8);
    OllamaStandIn server;
    std::vector<Json> lines;
    for (int i = 1; i <= 6; ++i) lines.push_back({{"completed", i}, {"total", 6}});
    server.on("POST", "/api/pull", Reply::lines(lines, 250ms));
    PullRun run = runPull(Ollama::Client(server.baseURL(), timeouts));
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.progress.size(), 6u);

    // A download that stalls for longer than the idle time-out fails as timed out.
    server.on("POST", "/api/pull", Reply::lines({{{"completed", 1}, {"total", 6}}}).thenHang());
    // The same 0.8 s limit now meets a stream that falls silent after one line, and the kind must
    // be timedOut, not cancelled.
    auto error = errorAs<Ollama::TransportError>(runPull(Ollama::Client(server.baseURL(), timeouts)).error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Ollama::TransportError::Kind::timedOut);
}

}  // namespace OllamaPullTest_cpp
}  // namespace
