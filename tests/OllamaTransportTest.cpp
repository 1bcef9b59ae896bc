#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "Ollama.hpp"
#include "OllamaStandIn.hpp"

using namespace std::chrono_literals;
using corvane::CancelToken;
using corvane::Seconds;
using corvane::testing::OllamaStandIn;
namespace Ollama = corvane::Ollama;
using Reply = OllamaStandIn::Reply;

namespace {
namespace OllamaTransportTest_cpp {

// Runs fn and returns the Ollama::Failure it throws.
template <class Fn>
Ollama::Failure failureOf(Fn&& fn) {
    try {
        fn();
    } catch (const Ollama::Failure& f) {
        return f;
    }
    ADD_FAILURE() << "no Ollama::Failure thrown";
    return Ollama::Failure::malformed("<none>");
}

// A base address where nothing listens: a stand-in's port after it stopped.
std::string deadAddress() {
    OllamaStandIn gone;
    std::string url = gone.baseURL();
    gone.stop();
    return url;
}

TEST(OllamaTransportTest, IsRunningWhenAnyHTTPAnswerComes) {
    struct Case {
        const char* what;
        Reply reply;
    };
    for (const Case& c :
         {Case{"200", Reply::json({{"version", "0.12.6"}})}, Case{"404", Reply::text("404 page not found", 404)},
          Case{"500", Reply::json({{"error", "broken"}}, 500)}}) {
        OllamaStandIn server;
        server.on("GET", "/api/version", c.reply);
        EXPECT_TRUE(Ollama::Client(server.baseURL()).isRunning()) << c.what;
        ASSERT_EQ(server.requests("/api/version").size(), 1u);
    }
}

TEST(OllamaTransportTest, IsNotRunningWhenNothingAnswers) {
    EXPECT_FALSE(Ollama::Client(deadAddress()).isRunning());

    OllamaStandIn server;
    server.on("GET", "/api/version", Reply::notHTTP("SSH-2.0-OpenSSH_9.6\r\n"));
    EXPECT_FALSE(Ollama::Client(server.baseURL()).isRunning());
}

TEST(OllamaTransportTest, SlowVersionIsNotRunningWhileGetStillWaits) {
    // The version probe gives up long before a plain exchange does.
    Ollama::Timeouts timeouts;
    timeouts.version = Seconds(0.2);
    timeouts.get = Seconds(3);
    OllamaStandIn server;
    server.on("GET", "/api/version", Reply::json({{"version", "1"}}).after(800ms));
    server.on("GET", "/api/tags", Reply::json({{"models", nlohmann::json::array()}}).after(800ms));
    Ollama::Client client(server.baseURL(), timeouts);

    EXPECT_FALSE(client.isRunning());
    EXPECT_EQ(client.get("api/tags"), R"({"models":[]})");
    EXPECT_TRUE(server.waitUntilNoConnections(5s));
}

TEST(OllamaTransportTest, TimeOutsCountIdleTimeNotTotalTime) {
    // Six pieces 250 ms apart take far longer than the 800 ms time-out in all,
    // but the exchange never stands still that long.
    Ollama::Timeouts timeouts;
    timeouts.get = Seconds(0.8);
    OllamaStandIn server;
    Reply slow;
    for (const char* piece : {"{\"mo", "dels\"", ":", "[", "]", "}"}) slow.then(piece, 250ms);
    server.on("GET", "/api/tags", slow);
    EXPECT_EQ(Ollama::Client(server.baseURL(), timeouts).get("api/tags"), R"({"models":[]})");

    // A body that stops for longer than the time-out fails.
    Reply stalled;
    stalled.then("{\"models\"").then(":[]}", 3s);
    server.on("GET", "/api/tags", stalled);
    EXPECT_EQ(failureOf([&] { Ollama::Client(server.baseURL(), timeouts).get("api/tags"); }),
              Ollama::Failure::notRunning());
}

TEST(OllamaTransportTest, FailedRepliesCarryTheServersErrorText) {
    struct Case {
        const char* what;
        Reply reply;
        int64_t status;
        std::string text;
    };
    for (const Case& c : {
             Case{"json error", Reply::json({{"error", "model runner crashed"}}, 500), 500, "model runner crashed"},
             Case{"plain text", Reply::text("404 page not found", 404), 404, "404 page not found"},
             Case{"other 2xx", Reply::json({{"status", "created"}}, 201), 201, R"({"status":"created"})"},
             Case{"empty body", Reply::text("", 500), 500, ""},
             Case{"error is a number", Reply::text(R"({"error": 42})", 500), 500, R"({"error": 42})"},
             Case{"invalid UTF-8", Reply::text("bad \xff byte", 400), 400, "bad \xef\xbf\xbd byte"},
         }) {
        OllamaStandIn server;
        server.on("GET", "/api/tags", c.reply);
        Ollama::Failure f = failureOf([&] { Ollama::Client(server.baseURL()).get("api/tags"); });
        EXPECT_EQ(f, Ollama::Failure::http(c.status, c.text)) << c.what;
        // An empty text leaves nothing to quote.
        const std::string said = c.text.empty() ? " without saying why." : ": " + c.text;
        EXPECT_EQ(f.description(), "Ollama answered " + std::to_string(c.status) + said) << c.what;
    }
}

TEST(OllamaTransportTest, NoHTTPAnswerIsNotRunning) {
    Ollama::Failure f = failureOf([&] { Ollama::Client(deadAddress()).get("api/tags"); });
    EXPECT_EQ(f, Ollama::Failure::notRunning());
    EXPECT_EQ(f.description(), "Ollama is not running on this computer.");

    OllamaStandIn server;
    server.on("GET", "/api/tags", Reply::notHTTP("garbage\r\n\r\n"));
    EXPECT_EQ(failureOf([&] { Ollama::Client(server.baseURL()).get("api/tags"); }), Ollama::Failure::notRunning());
}

TEST(OllamaTransportTest, PostSendsAJSONObjectOfTexts) {
    OllamaStandIn server;
    server.on("POST", "/api/show", Reply::json({{"capabilities", {"tools"}}}));
    Ollama::Client client(server.baseURL() + "/");
    std::string body = client.post("api/show", {{"model", "qwen3:8b"}, {"path", "a/b"}});
    EXPECT_EQ(nlohmann::json::parse(body), (nlohmann::json{{"capabilities", {"tools"}}}));

    auto requests = server.requests("/api/show");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    EXPECT_EQ(requests[0].json(), (nlohmann::json{{"model", "qwen3:8b"}, {"path", "a/b"}}));
    EXPECT_EQ(requests[0].body.find("\\/"), std::string::npos);
}

TEST(OllamaTransportTest, ErrorTextFallsBackToTheWholeText) {
    struct Case {
        const char* body;
        const char* text;
    };
    for (const Case& c : {Case{R"({"error":"pull model manifest: file does not exist","code":1})",
                               "pull model manifest: file does not exist"},
                          Case{R"({"error":null})", R"({"error":null})"}, Case{R"(["error"])", R"(["error"])"},
                          Case{R"({"message":"x"})", R"({"message":"x"})"}, Case{"", ""}}) {
        EXPECT_EQ(Ollama::errorText(c.body), c.text) << c.body;
    }
}

TEST(OllamaTransportTest, CancellingAPlainExchangeEndsItAndItsConnection) {
    OllamaStandIn server;
    server.on("GET", "/api/tags", Reply::json({{"models", nlohmann::json::array()}}).after(1h));
    CancelToken cancel;
    std::thread canceller([&] {
        server.waitForRequests("/api/tags", 1, 5s);
        cancel.cancel();
    });
    // Only the cancellation can end this exchange early.
    Ollama::Timeouts patient;
    patient.get = Seconds(3600);
    Ollama::Failure f = failureOf([&] { Ollama::Client(server.baseURL(), patient).get("api/tags", &cancel); });
    canceller.join();
    EXPECT_EQ(f, Ollama::Failure::notRunning());
    EXPECT_TRUE(server.waitUntilNoConnections(5s));

    // A token cancelled beforehand sends nothing.
    EXPECT_FALSE(Ollama::Client(server.baseURL()).isRunning(&cancel));
    EXPECT_EQ(server.requests("/api/version").size(), 0u);
}

}  // namespace OllamaTransportTest_cpp
}  // namespace
