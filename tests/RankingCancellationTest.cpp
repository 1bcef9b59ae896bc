// Withdrawing a ranked list while Kestrel is slow: through the mailbox, through
// the server (notifications/cancelled and the end of input) and through the
// on-device assistant. The ranking must send nothing more once its caller
// gave up, and end without waiting for the requests already out.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>

#include "Kestrel.hpp"
#include "KestrelStandIn.hpp"
#include "LocalAssistant.hpp"
#include "MCPServer.hpp"
#include "MCPWire.hpp"
#include "MailboxFixture.hpp"
#include "OllamaStandIn.hpp"
#include "TestSupport.hpp"
#include "ToolHandlers.hpp"
#include "ToolTable.hpp"
#include "TriageStore.hpp"
#include "Triager.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::KestrelStandIn;
using testing::OllamaStandIn;
using testing::TempDir;

namespace RankingCancellationTest_cpp {

// More than two batches of requests: a ranking that goes on after the first
// batch shows at the stand-in.
constexpr int messageCount = 20;
// Longer than any test waits: the first batch never gets an answer.
constexpr auto neverAnswers = 120s;
// What a run that ignored the cancellation would wait for at least: the
// requests' own time-out.
const auto requestTimeout = std::chrono::duration<double>(Kestrel::timeout);

class RankingCancellation : public testing::MailboxFixture {
protected:
    void SetUp() override {
        MailboxFixture::SetUp();
        for (int i = 0; i < messageCount; ++i) {
            Mail m;
            m.age = 3600 * (i + 1);
            m.subject = "Question " + std::to_string(i);
            m.messageID = "<q" + std::to_string(i) + "@example.com>";
            add(m);
        }
        Config c;
        c.triageEnabled = true;
        c.triageKey = "test-key";
        c.triageAccountIDs = std::vector<std::string>{"ACC1"};
        c.save(settingsPath());
    }

    // A new Kestrel that never answers, and no decision stored.
    void startOver() {
        kestrel = std::make_unique<KestrelStandIn>();
        kestrel->setDefault({200, KestrelStandIn::answer("person", 0.9, 0.8, 0.2, 1), neverAnswers, {}});
        std::filesystem::remove(triagePath);
    }

    // A mailbox whose ranking asks the stand-ins and keeps its decisions here.
    std::unique_ptr<Mailbox> rankingMailbox() {
        auto mailbox = makeMailbox();
        auto session = std::make_shared<Kestrel::Session>();
        session->url = kestrel->url();
        mailbox->triageSetup.storePath = triagePath;
        mailbox->triageSetup.kestrel = session;
        mailbox->triageSetup.localModelServer = ollama.baseURL();  // lists no model
        return mailbox;
    }

    // Waits for the first batch to reach Kestrel; false when it never does.
    bool firstBatchSent() { return kestrel->waitForRequests(Kestrel::maxConcurrent, 60s); }

    // After the cancellation: not one request more, and no verdict stored
    // (none was decided).
    void expectNothingMoreAsked() {
        EXPECT_EQ(kestrel->requestCount(), static_cast<size_t>(Kestrel::maxConcurrent));
        TriageStore after(triagePath);
        after.loadIfNeeded();
        EXPECT_TRUE(after.entriesSnapshot().empty());
    }

    TempDir triageDir;
    std::filesystem::path triagePath = triageDir.path() / "triage.json";
    std::unique_ptr<KestrelStandIn> kestrel;
    OllamaStandIn ollama;
};

using Steady = std::chrono::steady_clock;

TEST_F(RankingCancellation, TheMailboxsRankedListsStopAskingKestrel) {
    struct Case {
        const char* name;
        // Runs the operation; returns how many rows it ranked.
        std::function<size_t(Mailbox&, CancelToken*)> run;
    };
    // clang-format off
    const Case cases[] = {
        {"digest", [](Mailbox& m, CancelToken* c) { return m.digest(c).waitingOnYou.size(); }},
        {"waiting on you", [](Mailbox& m, CancelToken* c) { return m.waitingOnYou(30, 50, c).size(); }},
        {"triage inbox",
         [](Mailbox& m, CancelToken* c) { return m.triageInbox(100, [](int, int, const ThreadItem*) {}, c).size(); }},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();

        auto mailbox = rankingMailbox();
        CancelToken cancel;
        auto call = std::async(std::launch::async, [&] { return c.run(*mailbox, &cancel); });
        ASSERT_TRUE(firstBatchSent());
        const auto cancelledAt = Steady::now();
        cancel.cancel();
        // Every row still comes back, the undecided ones with their reasons.
        EXPECT_EQ(call.get(), static_cast<size_t>(messageCount));
        // Ended by the cancellation, not by the requests' own time-out.
        EXPECT_LT(Steady::now() - cancelledAt, requestTimeout);
        expectNothingMoreAsked();
    }
}

// A clock that stands still, whose sleeps end only when their token is
// cancelled (one without a token ends at once): a wait on it can be seen to
// begin, and nothing but its cancellation ends it.
class StillClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    }
    std::chrono::nanoseconds uptime() const override { return std::chrono::nanoseconds(0); }
    bool sleepFor(std::chrono::nanoseconds, CancelToken* cancel) override {
        if (!cancel) return true;
        {
            std::lock_guard lock(mutex_);
            ++sleeps_;
        }
        changed_.notify_all();
        corvane::testing::Latch("the sleep's cancellation").wait(cancel);
        return false;
    }
    bool waitForASleep() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [this] { return sleeps_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int sleeps_ = 0;
};

// Another program holds the decisions' lock and never lets go: the ranked list
// waits for it until its caller withdraws, and then comes back whole, with no
// verdict and nothing sent to Kestrel.
TEST_F(RankingCancellation, AWaitForALockAnotherProgramHoldsEndsWithTheCancellation) {
    startOver();
    std::filesystem::create_directories(triageDir.path());
    const auto lockPath = triagePath.string() + ".lock";
    const int holder = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto clock = std::make_shared<StillClock>();
    auto mailbox = rankingMailbox();
    mailbox->triageSetup.rankClock = clock;
    CancelToken cancel;
    auto call = std::async(std::launch::async, [&] { return mailbox->waitingOnYou(30, 50, &cancel); });
    ASSERT_TRUE(clock->waitForASleep());
    cancel.cancel();
    const auto items = call.get();
    EXPECT_EQ(items.size(), static_cast<size_t>(messageCount));
    for (const auto& item : items) EXPECT_FALSE(item.triage);
    EXPECT_EQ(kestrel->requestCount(), 0u);
    ::close(holder);
}

// The server of the program (its tool table and handlers over this process's
// mailbox) on two pipes.
class PipeServer {
public:
    explicit PipeServer(Mailbox& mailbox) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        serverIn_ = in[0];
        input_ = in[1];
        output_ = out[0];
        serverOut_ = out[1];
        reader_ = std::make_unique<testing::LineReader>(output_);
        server_ = std::make_unique<mcp::Server>(mcp::Implementation{"Corvane", "0.5.1"},
                                                mcp::ServerCapabilities{mcp::ToolsCapability{false}});
        server_->onListTools([](const mcp::ListToolsRequest&) {
            return mcp::ListToolsResult{server::toolTable(), std::nullopt};
        });
        server_->onCallTool([&mailbox](const mcp::CallToolRequest& r) { return server::handleToolCall(mailbox, r); });
        server_->start(std::make_shared<mcp::StdioTransport>(mcp::Logger("corvane"), serverIn_, serverOut_));
        send(testing::initializeLine("init", "2025-06-18"));
        EXPECT_EQ(next()["id"], "init");
        send(testing::initializedLine());
    }

    ~PipeServer() {
        closeInput();
        ::close(output_);
        server_.reset();
        ::close(serverIn_);
        ::close(serverOut_);
    }

    void send(const std::string& line) { testing::writeAllTo(input_, line + "\n"); }
    testing::Value next() { return testing::response(reader_->next(10s)); }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    mcp::Server& server() { return *server_; }

private:
    int serverIn_ = -1, input_ = -1, output_ = -1, serverOut_ = -1;
    std::unique_ptr<testing::LineReader> reader_;
    std::unique_ptr<mcp::Server> server_;
};

TEST_F(RankingCancellation, TheServersRankedToolsStopAskingKestrelWhenTheCallIsWithdrawn) {
    struct Case {
        const char* name;
        const char* tool;
        bool byEndOfInput;  // else by notifications/cancelled
    };
    const Case cases[] = {
        {"digest cancelled", "digest", false},
        {"waiting_on_you cancelled", "waiting_on_you", false},
        {"digest at the end of input", "digest", true},
        {"waiting_on_you at the end of input", "waiting_on_you", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();

        auto mailbox = rankingMailbox();
        PipeServer session(*mailbox);
        session.send(testing::callLine("ranked", c.tool, testing::Value::object()));
        ASSERT_TRUE(firstBatchSent());
        if (c.byEndOfInput) {
            session.closeInput();
            session.server().waitUntilCompleted();
        } else {
            session.send(testing::cancelLine("ranked"));
        }
        // Ended by the cancellation, not by the requests' own time-out.
        EXPECT_TRUE(
            session.server().waitForCalls(std::chrono::duration_cast<std::chrono::milliseconds>(requestTimeout)));
        if (!c.byEndOfInput) {
            // A withdrawn call gets no answer; the server serves on.
            session.send(testing::pingLine("after"));
            EXPECT_EQ(session.next()["id"], "after");
        }
        expectNothingMoreAsked();
    }
}

TEST_F(RankingCancellation, TheAssistantsRankedToolsStopAskingKestrelWhenTheQuestionIsCancelled) {
    for (const char* tool : {"digest", "waiting_on_you"}) {
        SCOPED_TRACE(tool);
        startOver();
        ollama.once("POST", "/api/chat",
                    OllamaStandIn::Reply::lines({OllamaStandIn::toolCallLine(tool, OllamaStandIn::Json::object()),
                                                 OllamaStandIn::chatLine("", true)}));
        ollama.on("POST", "/api/chat", OllamaStandIn::Reply::lines({OllamaStandIn::chatLine("Nothing waits.", true)}));

        auto mailbox = rankingMailbox();
        LocalAssistant assistant(*mailbox, Ollama::Client(ollama.baseURL()));
        Ollama::Model model;
        model.name = "qwen3:8b";
        model.supportsTools = true;
        CancelToken cancel;
        auto question = std::async(std::launch::async, [&] {
            try {
                assistant.ask(
                    "What is waiting on me?", model, [](const LocalAssistant::Event&) {}, &cancel);
            } catch (const std::exception&) {
                // A cancelled question may end with the model call's error.
            }
        });
        ASSERT_TRUE(firstBatchSent());
        const auto cancelledAt = Steady::now();
        cancel.cancel();
        question.get();
        // Ended by the cancellation, not by the requests' own time-out.
        EXPECT_LT(Steady::now() - cancelledAt, requestTimeout);
        expectNothingMoreAsked();
    }
}

}  // namespace RankingCancellationTest_cpp

}  // namespace
}  // namespace corvane
