// The Ask window's model end to end: the on-device assistant over a mailbox
// on a generated store of 500 messages, the local model server's stand-in,
// the Mail stand-in and the Qt scheduler with its worker threads. A question
// makes the model list the inbox, then streams its answer into the turn.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Ask/AskModel.hpp"
#include "Config.hpp"
#include "Generator.hpp"
#include "LocalAssistant.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "Ollama.hpp"
#include "OllamaStandIn.hpp"
#include "Platform/ScriptRunner.hpp"
#include "QtPump.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {
namespace AskEndToEndTest_cpp {

// The time the store is generated for, in seconds since 1970. Together with the fixed seed it
// keeps the generator's input the same on every run.
constexpr int64_t storeNow = 1'800'000'000;

// The assistant and the server the app's own environment uses, pointed at
// the stand-in and the generated store.
class StoreAssistant final : public AskAssistant {
public:
    // The assistant works on the caller's mailbox, the same one StoreServices counts accounts in,
    // so the mailbox has to outlive this object.
    StoreAssistant(Mailbox& mailbox, Ollama::Client client) : assistant_(mailbox, std::move(client)) {}
    void ask(const std::string& question, const Ollama::Model& model, const std::function<void(const Event&)>& onEvent,
             CancelToken* cancel) override {
        assistant_.ask(question, model, onEvent, cancel);
    }
    void reset() override { assistant_.reset(); }
    std::string undoLast() override { return assistant_.undoLast(); }
    void setConfirmation(LocalAssistant::Confirm confirm) override { assistant_.setConfirmation(std::move(confirm)); }

private:
    LocalAssistant assistant_;
};

class StoreServices final : public AskServices {
public:
    StoreServices(Mailbox& mailbox, Ollama::Client client, std::filesystem::path settings)
        : mailbox_(mailbox), client_(std::move(client)), settings_(std::move(settings)) {}
    bool isServerRunning() override { return client_.isRunning(); }
    std::vector<Ollama::Model> localModels() override { return client_.localModels(); }
    void pull(const std::string& name, const std::function<void(int64_t, int64_t)>& progress) override {
        client_.pull(name, progress);
    }
    bool serverInstalled() override { return false; }
    int countAccounts() override { return int(mailbox_.accounts(false).size()); }
    // The file is read again on each call, so a change made through updateConfig is seen by the
    // next load without any copy to keep in step.
    Config loadConfig() override { return Config::load(settings_, std::chrono::system_clock::now()); }
    void updateConfig(const std::function<void(Config&)>& change) override {
        Config::update(settings_, std::chrono::system_clock::now(), change);
    }

private:
    // Held by reference: the mailbox must still exist when the last worker using these services
    // ends.
    Mailbox& mailbox_;
    Ollama::Client client_;
    std::filesystem::path settings_;
};

class NoInstaller final : public ServerInstaller {
public:
    // Reports the server as running from the start, so no set-up stands between the check and the
    // question.
    Phase phase() const override { return Phase::running(); }
    void setOnPhase(std::function<void(const Phase&)>) override {}
    // Calls done before returning, on the caller's own thread. Without that call, anyone waiting
    // for the set-up would wait for good.
    void setUpAndWait(std::function<void()> done) override { done(); }
    void cancel() override {}
};

TEST(AskEndToEnd, AQuestionListsTheInboxOfAGeneratedStoreAndStreamsTheAnswerIntoTheTurn) {
    TempDir home;
    const char* previous = std::getenv("HOME");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv that follows.
    const std::string previousHome = previous ? previous : "";
    ::setenv("HOME", home.path().c_str(), 1);
    platform::setScriptRunnerPath("");

    samplestore::GeneratorOptions options;
    options.home = home.path();
    options.messages = 500;
    options.seed = 7;
    options.now = storeNow;
    options.fileFraction = 0.2;
    samplestore::generate(options);
    const auto settings = home.path() / "Library" / "Application Support" / "Corvane" / "config.json";
    // Opened only after the store has been generated, and with its location given from the
    // temporary home.
    Mailbox mailbox(Config::load(settings, std::chrono::system_clock::now()), settings,
                    MailIndex::Location::forHome(home.path()));

    OllamaStandIn server;
    server.setModels(
        {OllamaStandIn::Model("qwen3:8b", 5'200'000'000, "8.2B", std::vector<std::string>{"completion", "tools"})});
    // The reply for the first chat request only: the model asks for the tool list_inbox and gives
    // no text. The app must run the tool and send a second request, which gets the reply set up
    // below.
    server.once("POST", "/api/chat",
                OllamaStandIn::Reply::lines({OllamaStandIn::toolCallLine("list_inbox", {{"limit", 3}, {"days", 30}}),
                                             OllamaStandIn::chatLine("", true)}));
    // The answer comes as two lines, so the turn should first read "You have **three** " and then
    // the whole sentence. One single line could not show that the text grows.
    server.on(
        "POST", "/api/chat",
        OllamaStandIn::Reply::lines(
            {OllamaStandIn::chatLine("You have **three** "), OllamaStandIn::chatLine("new messages.", true)}, 5ms));
    const Ollama::Client client(server.baseURL());

    AskModel::Environment env;
    env.assistant = std::make_shared<StoreAssistant>(mailbox, client);
    env.services = std::make_shared<StoreServices>(mailbox, client, settings);
    env.installer = std::make_shared<NoInstaller>();
    env.scheduler = makeQtScheduler();
    {
        AskModel model(env);
        std::vector<std::string> texts;
        // Keeps the answer's text as it stood at each change, since the turn itself holds only the
        // latest state once the question has ended.
        QObject::connect(model.turnList(), &AskTurnList::lastTextChanged,
                         [&] { texts.push_back(model.turns().empty() ? "" : model.turns().back().text); });
        auto check = model.check();
        ASSERT_TRUE(pumpUntil(
            "the readiness check's end", [&] { return model.readiness() != AskModel::Readiness::checking; }, 30s));
        ASSERT_EQ(model.readiness(), AskModel::Readiness::ready);
        EXPECT_EQ(model.selected()->name, "qwen3:8b");

        model.send("What is new in my inbox?");
        ASSERT_TRUE(pumpUntil(
            "the question's end", [&] { return !model.busy(); }, 60s));
        // The problem's text is read only when the check fails, and then the optional does hold a
        // value.
        EXPECT_FALSE(model.problem()) << *model.problem();
        // One turn for the question and one for the answer. The tool call gets no turn of its own
        // and shows as an activity of the answer.
        ASSERT_EQ(model.turns().size(), 2u);
        const auto& answer = model.turns().back();
        EXPECT_EQ(answer.text, "You have **three** new messages.");
        EXPECT_EQ(answer.activity, std::vector<std::string>{"Listing the inbox"});
        EXPECT_NE(std::find(texts.begin(), texts.end(), "You have **three** "), texts.end())
            << "the answer grew piece by piece";

        // The second model call carried the tool's rows from the store.
        const auto chats = server.requests("/api/chat");
        // Exactly one request for the tool call and one for the answer. The test must stop here
        // otherwise, because the second entry is read next.
        ASSERT_EQ(chats.size(), 2u);
        bool rowsSent = false;
        // Kept in a variable so that the parsed JSON lives as long as the loop, which walks
        // through a part of it by reference.
        const auto request = chats[1].json();
        for (const auto& message : request["messages"])
            rowsSent = rowsSent || (message.value("role", "") == "tool" &&
                                    message.value("content", "").find("\"subject\"") != std::string::npos);
        EXPECT_TRUE(rowsSent);
    }
    // The model's own steps (the account count) may still run on a worker and
    // use the store: they end before the store goes.
    finishScheduledWork(*env.scheduler, 30s);
    ::setenv("HOME", previousHome.c_str(), 1);
}

}  // namespace AskEndToEndTest_cpp
}  // namespace
