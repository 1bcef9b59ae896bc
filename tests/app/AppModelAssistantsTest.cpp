// Connecting the assistants and getting the missing ones, through the real
// connectors on a fake home with stand-in programs; and the self-test's
// states, which pass only when the mail store can be read.

#include <QThread>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "AppFakes.hpp"
#include "ConnectorsFixture.hpp"
#include "MailIndex.hpp"
#include "QtPump.hpp"
#include "State/AppServices.hpp"
#include "State/MCPStdioProbe.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using Assistant = Connectors::Assistant;
using TestState = AppModel::TestState;

namespace {
namespace AppModelAssistantsTest_cpp {

class AppModelAssistants : public corvane::testing::ConnectorsFixture {
protected:
    void SetUp() override {
        ConnectorsFixture::SetUp();
        h.services->realConnectors = true;
        model = h.makeModel();
    }

    void TearDown() override {
        model.reset();
        ConnectorsFixture::TearDown();
    }

    void connect(Assistant assistant) {
        SignalCounter busy(model.get(), &AppModel::busyChanged);
        auto task = model->connect(assistant);
        h.scheduler->runUntilIdle();
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(busy.count, 2) << "busy while it works";
        EXPECT_FALSE(model->busy());
    }

    const std::filesystem::path& helper() const { return model->environment().helper; }

    AppHarness h;
    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelAssistants, ConnectingEachAssistant) {
    installTool(home / ".local" / "bin" / "claude", {{"add", {{"stdout", "Added stdio MCP server corvane\n"}}}});
    installTool(homebrew / "codex", {{"add", {{"stdout", ""}}}});
    h.workspace->urlHandlers["cursor"] = "cursor.desktop";

    struct Case {
        Assistant assistant;
        std::string message;
        bool addsToConnected;
    };
    const Case cases[] = {
        {Assistant::claudeDesktop, "Added to Claude Desktop. Restart Claude below, then ask it to list your inbox.",
         true},
        {Assistant::claudeCode, "Added stdio MCP server corvane", true},
        {Assistant::codex, "Added to Codex. Start a new codex session to see the mail tools.", true},
        {Assistant::gemini, "Added to Gemini CLI. Start a new gemini session to see the mail tools.", true},
        {Assistant::cursor, "Cursor opened its install prompt. Click Install there.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Connectors::displayName(c.assistant)));
        connect(c.assistant);
        EXPECT_EQ(model->lastMessage(), c.message);
        EXPECT_EQ(model->connected().count(c.assistant) > 0, c.addsToConnected);
    }
    // The files the connectors wrote name this app's server program.
    EXPECT_TRUE(Connectors::isClaudeDesktopConnected(helper()));
    EXPECT_TRUE(Connectors::isGeminiConnected(helper()));
    EXPECT_EQ(startsOf(homebrew / "codex")[0]["args"],
              nlohmann::json({"mcp", "add", "corvane", "--", helper().string()}));
    ASSERT_EQ(h.workspace->opened.size(), 1u);
    EXPECT_EQ(h.workspace->opened[0], Connectors::cursorDeepLink(helper()));
    EXPECT_TRUE(h.log->lines.empty());

    // A refresh reads the connections back from the assistants' own files.
    auto refreshed = model->refresh();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->connected(), (std::set<Assistant>{Assistant::claudeDesktop, Assistant::gemini}))
        << "Claude Code and Codex count once their own files say so; the stand-ins write none";
}

TEST_F(AppModelAssistants, WhatTheProgramSaysOrTheDefaultSentence) {
    installTool(homebrew / "claude", {{"add", {{"stdout", "\n"}}}});
    installTool(homebrew / "codex", {{"add", {{"stdout", "Added global MCP server 'corvane'.\n"}}}});
    connect(Assistant::claudeCode);
    EXPECT_EQ(model->lastMessage(), "Added to Claude Code.");
    connect(Assistant::codex);
    EXPECT_EQ(model->lastMessage(), "Added global MCP server 'corvane'.");
}

TEST_F(AppModelAssistants, FailuresBecomeTheMessageAndAnErrorLine) {
    // Gemini's settings are an array: not ours to replace.
    std::filesystem::create_directories(Connectors::geminiConfig().parent_path());
    corvane::testing::writeFile(Connectors::geminiConfig(), "[1, 2]");
    connect(Assistant::gemini);
    EXPECT_EQ(model->lastMessage(),
              Connectors::geminiConfig().string() + " is not valid JSON. Fix or delete it, then try again.");
    EXPECT_FALSE(model->connected().count(Assistant::gemini));
    ASSERT_EQ(h.log->lines.size(), 1u);
    EXPECT_EQ(h.log->lines[0], "error: connect Gemini CLI failed: " + *model->lastMessage());

    connect(Assistant::claudeCode);  // no claude program anywhere
    EXPECT_EQ(model->lastMessage(), "The claude command is not installed on this Mac.");

    installTool(homebrew / "codex", {{"add", {{"stderr", "config locked\n"}, {"exit", 1}}}});
    connect(Assistant::codex);
    EXPECT_EQ(model->lastMessage(), "config locked");
    EXPECT_TRUE(model->connected().empty());

    // No application takes "cursor://": no link opened.
    connect(Assistant::cursor);
    EXPECT_EQ(model->lastMessage(),
              "Cursor is not installed on this Mac. Install it from cursor.com, then connect again.");
    EXPECT_TRUE(h.workspace->opened.empty());
}

TEST_F(AppModelAssistants, GettingAnAssistantOpensItsPageAndNamesIt) {
    for (auto assistant : Connectors::allAssistants) {
        const size_t before = h.workspace->opened.size();
        model->getAssistant(assistant);
        EXPECT_EQ(h.workspace->opened.size(), before) << "opened on a worker, not on the main thread";
        h.scheduler->runUntilIdle();
        ASSERT_EQ(h.workspace->opened.size(), before + 1);
        EXPECT_EQ(h.workspace->opened.back(), Connectors::getURL(assistant));
        EXPECT_EQ(model->lastMessage(), "Install " + std::string(Connectors::displayName(assistant)) +
                                            ", then open Corvane again and click Connect.");
    }
    EXPECT_EQ(*model->lastMessage(), "Install Gemini CLI, then open Corvane again and click Connect.");
}

// Quit while Claude Desktop's or Gemini CLI's settings file is merged: the
// app's end (what Quit and the signals call) reaches the merge through the
// live services, so the merge stops, at the latest just before it replaces
// the file, and the app's ending has no merge to wait for. The file is as it
// was and nothing of ours lies beside it.
TEST_F(AppModelAssistants, QuitDuringAMergeStopsItAndLeavesTheFileAsItWas) {
    const std::string original = "{\n  \"mcpServers\": {\"a\": {\"command\": \"/a\"}}\n}\n";
    // The live services read the settings of the home they find.
    struct HomeFor {
        explicit HomeFor(const std::filesystem::path& home) { ::setenv("HOME", home.c_str(), 1); }
        ~HomeFor() { previous.empty() ? ::unsetenv("HOME") : ::setenv("HOME", previous.c_str(), 1); }
        const std::string previous = std::getenv("HOME") ? std::getenv("HOME") : "";
    } homeForTheServices(home);
    for (const Assistant assistant : {Assistant::claudeDesktop, Assistant::gemini}) {
        SCOPED_TRACE(std::string(Connectors::displayName(assistant)));
        const auto settings =
            assistant == Assistant::claudeDesktop ? Connectors::claudeDesktopConfig() : Connectors::geminiConfig();
        std::filesystem::create_directories(settings.parent_path());
        corvane::testing::writeFile(settings, original);
        AppModel::Environment env = h.environment();
        env.services = std::make_shared<LiveAppServices>();
        AppModel quitting(env);
        auto places = locations;
        places.beforeReplacing = [&](const std::filesystem::path&) { quitting.end(); };
        setLocations(places);

        auto task = quitting.connect(assistant);
        h.scheduler->runUntilIdle();
        ASSERT_TRUE(task.isReady());
        EXPECT_EQ(corvane::testing::readFile(settings), original);
        EXPECT_FALSE(quitting.connected().count(assistant));
        EXPECT_EQ(quitting.lastMessage(),
                  settings.string() + " was left as it was: Corvane stopped before adding its entry.");
        size_t beside = 0;
        for (const auto& item : std::filesystem::directory_iterator(settings.parent_path()))
            beside += item.path().filename().string().starts_with("." + settings.filename().string()) ? 1 : 0;
        EXPECT_EQ(beside, 0u) << "a copy of ours left beside the file";
    }
}

// A merge of a settings file that takes as long as the test says: run() holds
// its caller until release(). Called on the test's own thread, it notes that
// and returns at once, as holding there would hold the test.
class HeldMerge {
public:
    void run() {
        std::unique_lock lock(mutex_);
        thread_ = QThread::currentThread();
        changed_.notify_all();
        if (thread_ == testThread_) return;
        changed_.wait(lock, [&] { return released_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // The thread it runs on, once it has begun.
    QThread* thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QThread* const testThread_ = QThread::currentThread();
    QThread* thread_ = nullptr;
    bool released_ = false;
};

// Connecting reads, merges and writes the assistant's settings file on a
// worker: however long that takes (a file near the size bound held the app
// for most of a minute), the main thread goes on answering meanwhile, and the
// outcome comes back to it.
TEST(AppModelConnecting, TheAppAnswersWhileASettingsFileIsMerged) {
    struct Case {
        Assistant assistant;
        std::string message;
    };
    const Case cases[] = {
        {Assistant::claudeDesktop, "Added to Claude Desktop. Restart Claude below, then ask it to list your inbox."},
        {Assistant::gemini, "Added to Gemini CLI. Start a new gemini session to see the mail tools."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(Connectors::displayName(c.assistant)));
        AppHarness h;
        auto merge = std::make_shared<HeldMerge>();
        h.services->connectFileFn = [merge](Assistant) { merge->run(); };
        AppModel::Environment env = h.environment();
        env.scheduler = makeQtScheduler();
        AppModel model(env);

        auto connecting = model.connect(c.assistant);
        ASSERT_TRUE(corvane::testing::pumpUntil("the merge to begin", [&] { return merge->thread() != nullptr; }));
        EXPECT_NE(merge->thread(), QThread::currentThread()) << "merged on the main thread";
        EXPECT_TRUE(model.busy());
        bool answered = false;
        env.scheduler->post([&] { answered = true; });
        ASSERT_TRUE(corvane::testing::pumpUntil("the main thread to answer", [&] { return answered; }));
        model.reportMessage("still here");
        EXPECT_EQ(model.lastMessage(), "still here");

        merge->release();
        ASSERT_TRUE(corvane::testing::pumpUntil("the connect's end", [&] { return connecting.isReady(); }));
        EXPECT_EQ(model.lastMessage(), c.message);
        EXPECT_TRUE(model.connected().count(c.assistant));
        EXPECT_FALSE(model.busy());
    }
}

// The server lists Mail's accounts whether or not there is a store to read
// (the Mail stand-in lists them without one): the test passes only once the
// store is found readable too, and a store that is missing or unreadable is
// its failure, in the store's own sentence. "(0 accounts)" is for a readable
// store with no account to show.
TEST(AppModelSelfTest, TheTestStatesAndTheirSentences) {
    const auto readable = [] {};
    const auto noStore = [] { throw MailIndexError::noStore("/home/ann/Library/Mail/V10"); };
    const auto unreadable = [] { throw MailIndexError::notAuthorized("/home/ann/Library/Mail/V10/MailData"); };
    struct Case {
        std::function<int64_t()> probe;
        TestState outcome;
        std::function<void()> store;
    };
    const Case cases[] = {
        {[] { return int64_t{0}; }, TestState::passed("Corvane can read your mail (0 accounts)"), readable},
        {[] { return int64_t{1}; }, TestState::passed("Corvane can read your mail (1 account)"), readable},
        {[] { return int64_t{2}; }, TestState::passed("Corvane can read your mail (2 accounts)"), readable},
        {[]() -> int64_t { throw MCPStdioProbe::ProbeError::timeout(); },
         TestState::failed(MCPStdioProbe::ProbeError::timeout().description()), readable},
        {[]() -> int64_t { throw std::runtime_error("no threads left"); }, TestState::failed("no threads left"),
         readable},
        {[] { return int64_t{0}; },
         TestState::failed(MailIndexError::noStore("/home/ann/Library/Mail/V10").description()), noStore},
        {[] { return int64_t{2}; },
         TestState::failed(MailIndexError::notAuthorized("/home/ann/Library/Mail/V10/MailData").description()),
         unreadable},
        // The server's own failure is the news: the store's is in the first row.
        {[]() -> int64_t { throw MCPStdioProbe::ProbeError::timeout(); },
         TestState::failed(MCPStdioProbe::ProbeError::timeout().description()), noStore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome.text);
        AppHarness h;
        h.services->checkMailIndexFn = c.store;
        std::filesystem::path probed;
        h.services->probeFn = [&](const std::filesystem::path& helper) {
            probed = helper;
            return c.probe();
        };
        auto model = h.makeModel();
        SignalCounter changes(model.get(), &AppModel::testStateChanged);
        auto task = model->runTest();
        EXPECT_EQ(model->testState(), TestState::running());
        h.scheduler->runUntilIdle();
        EXPECT_EQ(model->testState(), c.outcome);
        EXPECT_EQ(changes.count, 2);
        EXPECT_EQ(probed, model->environment().helper);
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(model->lastMessage());
    }
}

}  // namespace AppModelAssistantsTest_cpp
}  // namespace
