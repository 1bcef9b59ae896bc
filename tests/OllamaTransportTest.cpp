/*
 * Checks how Ollama::Client talks to a server: the isRunning probe on /api/version, the plain get
 * and post exchanges, and the helpers loopbackTarget and errorText. Each exchange runs against an
 * OllamaStandIn with a scripted reply, or against the address of one that has stopped. The probe
 * answers with a bool, while get throws an Ollama::Failure, which failureOf hands back for
 * comparison. Scripted delays are set against the client's time-outs, so the tests depend on the
 * delays lying clearly on one side of the limits. Where a test cancels from a second thread, that
 * thread first waits for the request to arrive and is joined before the token goes out of scope.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "LoopbackProbe.hpp"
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
    // Exceptions of other types are not caught here and fail the test by themselves.
    try {
        fn();
    } catch (const Ollama::Failure& f) {
        return f;
    }
    // ADD_FAILURE records the failure and carries on, which a function with a return value needs,
    // as the ASSERT macros return nothing. The value returned below is a placeholder that should
    // match no expected failure.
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
    // The status does not matter to the probe: 404 and 500 prove that an HTTP server is there just
    // as 200 does.
    for (const Case& c :
         {Case{"200", Reply::json({{"version", "0.12.6"}})}, Case{"404", Reply::text("404 page not found", 404)},
          Case{"500", Reply::json({{"error", "broken"}}, 500)}}) {
        OllamaStandIn server;
        server.on("GET", "/api/version", c.reply);
        EXPECT_TRUE(Ollama::Client(server.baseURL()).isRunning()) << c.what;
        // Exactly one request, so an error status must not make the probe ask again.
        ASSERT_EQ(server.requests("/api/version").size(), 1u);
    }
}

TEST(OllamaTransportTest, IsNotRunningWhenNothingAnswers) {
    EXPECT_FALSE(Ollama::Client(deadAddress()).isRunning());

    OllamaStandIn server;
    // Here the connection succeeds and bytes arrive, but they do not begin an HTTP answer.
    server.on("GET", "/api/version", Reply::notHTTP("SSH-2.0-OpenSSH_9.6\r\n"));
    EXPECT_FALSE(Ollama::Client(server.baseURL()).isRunning());
}

// Only a plain http address written as a loopback address is asked without
// the HTTP library; every other goes the library's way, proxies and all.
TEST(OllamaTransportTest, TheProbesOwnAddresses) {
    struct Case {
        const char* url;
        // No value means that the address is not one for the probe and is left to the HTTP
        // library.
        std::optional<corvane::http::LoopbackTarget> target;
    };
    using Target = corvane::http::LoopbackTarget;
    for (const Case& c : {
             Case{"http://127.0.0.1:11434/api/version",
                  Target{false, "127.0.0.1", 11434, "127.0.0.1:11434", "/api/version"}},
             Case{"http://127.1.2.3/x?y=1", Target{false, "127.1.2.3", 80, "127.1.2.3", "/x?y=1"}},
             Case{"http://127.0.0.1:8080?x", Target{false, "127.0.0.1", 8080, "127.0.0.1:8080", "/?x"}},
             Case{"http://127.0.0.1", Target{false, "127.0.0.1", 80, "127.0.0.1", "/"}},
             Case{"http://[::1]:8080/api/version", Target{true, "::1", 8080, "[::1]:8080", "/api/version"}},
             Case{"https://127.0.0.1/", std::nullopt},
             Case{"HTTP://127.0.0.1/", std::nullopt},
             Case{"http://localhost:11434/", std::nullopt},
             Case{"http://10.0.0.1/", std::nullopt},
             Case{"http://127.0.0.256/", std::nullopt},
             Case{"http://127.0.0/", std::nullopt},
             Case{"http://127.0.0.1.2/", std::nullopt},
             Case{"http://[::2]/", std::nullopt},
             Case{"http://localhost:1@example.invalid/", std::nullopt},
             Case{"http://127.0.0.1:1@example.invalid/", std::nullopt},
             Case{"http://user@127.0.0.1/", std::nullopt},
             Case{"http://127.0.0.1:0/", std::nullopt},
             Case{"http://127.0.0.1:65536/", std::nullopt},
             Case{"http://127.0.0.1:/", std::nullopt},
             Case{"http://127.0.0.1/a b", std::nullopt},
             Case{"http://127.0.0.1/#top", std::nullopt},
         }) {
        const auto target = corvane::http::loopbackTarget(c.url);
        // Stops the test on a mismatch, since the comparisons below dereference both values.
        ASSERT_EQ(target.has_value(), c.target.has_value()) << c.url;
        // Both are empty at this point, so the case is already settled.
        if (!target) continue;
        EXPECT_EQ(target->ipv6, c.target->ipv6) << c.url;
        EXPECT_EQ(target->host, c.target->host) << c.url;
        EXPECT_EQ(target->port, c.target->port) << c.url;
        EXPECT_EQ(target->authority, c.target->authority) << c.url;
        EXPECT_EQ(target->path, c.target->path) << c.url;
    }
}

// The probe takes any answer in HTTP, as the HTTP library did, and nothing less.
TEST(OllamaTransportTest, IsRunningWhenAWholeHeadComes) {
    struct Case {
        const char* what;
        Reply reply;
        bool running;
    };
    // A complete answer with no body, put after an informational head to show that the probe reads
    // on to the final one.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    // A whole status line is what counts: a reply that ends after one header line still passes,
    // while one cut off at "HTTP/1.1 20" does not. The case in pieces splits inside "HTTP", inside
    // the status code and between a carriage return and its line feed, so a parser that looks at
    // each read separately would fail. A lone 100 is not a final answer and gives false.
    for (const Case& c : {
             Case{"bare line ends", Reply::rawBytes("HTTP/1.0 404 Not Found\n\n"), true},
             Case{"no reason", Reply::rawBytes("HTTP/1.1 500\r\n\r\n"), true},
             Case{"in pieces",
                  Reply::rawBytes("HT").then("TP/1.1 2", 50ms).then("00 OK\r\nA: b\r", 50ms).then("\n\r\n"), true},
             Case{"informational first", Reply::rawBytes("HTTP/1.1 100 Continue\r\n\r\n" + ok), true},
             Case{"only informational", Reply::rawBytes("HTTP/1.1 100 Continue\r\n\r\n"), false},
             Case{"ended after its status line", Reply::rawBytes("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"),
                  true},
             Case{"status line cut off", Reply::rawBytes("HTTP/1.1 20"), false},
             Case{"not a status line", Reply::rawBytes("HTTP/1.1 OK\r\n\r\n"), false},
             Case{"nothing", Reply::rawBytes(""), false},
         }) {
        OllamaStandIn server;
        server.on("GET", "/api/version", c.reply);
        EXPECT_EQ(Ollama::Client(server.baseURL()).isRunning(), c.running) << c.what;
        auto asked = server.requests("/api/version");
        // Holds for the failing cases too, which shows that their false comes from the reply and
        // not from a request that was never sent.
        ASSERT_EQ(asked.size(), 1u) << c.what;
        EXPECT_EQ(asked[0].method, "GET") << c.what;
        // The Host header must be the base address without its scheme, so the port is included.
        EXPECT_EQ(asked[0].headers["host"], server.baseURL().substr(std::string("http://").size())) << c.what;
    }
}

// However the head comes, the probe gives up once its time is spent, and
// reads no more of a head than its bound.
TEST(OllamaTransportTest, TheProbeIsBoundedInTimeAndSize) {
    Ollama::Timeouts timeouts;
    // This limit covers the whole probe, unlike the time-outs of get and pull, which start again
    // with each piece.
    timeouts.version = Seconds(0.5);
    // Never idle for long, but far slower in all than the probe's time.
    Reply trickled = Reply::rawBytes("HTTP/1.1 200 OK\r\n");
    // Forty lines at 100 ms make about 4 s, eight times the limit, yet no gap comes near 0.5 s. A
    // probe that counted idle time would read to the end and answer true.
    for (int i = 0; i < 40; ++i) trickled.then("X-Slow: " + std::to_string(i) + "\r\n", 100ms);
    trickled.then("\r\n");
    OllamaStandIn slow;
    slow.on("GET", "/api/version", trickled);
    EXPECT_FALSE(Ollama::Client(slow.baseURL(), timeouts).isRunning());
    // Giving up must also close the connection, not leave it open behind the answer.
    EXPECT_TRUE(slow.waitUntilNoConnections(5s));

    // Each padding line is 11 + 1000 + 2 = 1013 bytes, so the loop stops just past 256 KiB, after
    // 259 lines. The head is well formed and complete, which leaves its size as the reason to
    // refuse it.
    std::string huge = "HTTP/1.1 200 OK\r\n";
    while (huge.size() < 256 * 1024) huge += "X-Padding: " + std::string(1000, 'x') + "\r\n";
    OllamaStandIn large;
    large.on("GET", "/api/version", Reply::rawBytes(huge + "\r\n"));
    EXPECT_FALSE(Ollama::Client(large.baseURL()).isRunning());
}

TEST(OllamaTransportTest, CancellingTheProbeEndsItsWait) {
    OllamaStandIn server;
    server.on("GET", "/api/version", Reply::json({{"version", "1"}}).after(1h));
    CancelToken cancel;
    std::thread canceller([&] {
        // Waiting for the request makes the cancellation hit a probe that is already waiting for
        // its answer. After 5 s the thread cancels anyway, so a request that never arrives cannot
        // hang the test.
        server.waitForRequests("/api/version", 1, 5s);
        cancel.cancel();
    });
    // Only the cancellation can end this probe early.
    Ollama::Timeouts patient;
    patient.version = Seconds(3600);
    EXPECT_FALSE(Ollama::Client(server.baseURL(), patient).isRunning(&cancel));
    canceller.join();
    // The reply is still an hour away, so the connection can only have gone because the client
    // closed it.
    EXPECT_TRUE(server.waitUntilNoConnections(5s));
}

TEST(OllamaTransportTest, SlowVersionIsNotRunningWhileGetStillWaits) {
    // The version probe gives up long before a plain exchange does.
    Ollama::Timeouts timeouts;
    // Both replies come after 800 ms: four times the probe's 0.2 s, but well within the 3 s for
    // get. The same client must therefore give up on one and wait for the other.
    timeouts.version = Seconds(0.2);
    timeouts.get = Seconds(3);
    OllamaStandIn server;
    server.on("GET", "/api/version", Reply::json({{"version", "1"}}).after(800ms));
    server.on("GET", "/api/tags", Reply::json({{"models", nlohmann::json::array()}}).after(800ms));
    Ollama::Client client(server.baseURL(), timeouts);

    EXPECT_FALSE(client.isRunning());
    // get returns the body as the server sent it, so this compares text and not parsed JSON.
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
    // The pieces break inside a key and between brackets, so the body is right only when they are
    // joined in order. Together they take about 1.5 s.
    for (const char* piece : {"{\"mo", "dels\"", ":", "[", "]", "}"}) slow.then(piece, 250ms);
    server.on("GET", "/api/tags", slow);
    EXPECT_EQ(Ollama::Client(server.baseURL(), timeouts).get("api/tags"), R"({"models":[]})");

    // A body that stops for longer than the time-out fails.
    Reply stalled;
    stalled.then("{\"models\"").then(":[]}", 3s);
    // Takes the place of the earlier reply for this path. The 3 s gap exceeds 0.8 s, and although
    // part of the body has arrived, the failure is the same notRunning as for no answer at all.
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
    // Any status here other than 200 is a failure, 201 included. The text is the "error" member
    // when that is a string; with the number 42 there, the whole body is quoted instead. The lone
    // byte 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD, so the text can be used
    // safely in a description.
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
    // A refused connection and, further down, an answer that is not HTTP must give equal failures,
    // so callers need to handle one case.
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
    // The added slash checks the joining of base and path: the request must still reach /api/show,
    // not //api/show.
    Ollama::Client client(server.baseURL() + "/");
    std::string body = client.post("api/show", {{"model", "qwen3:8b"}, {"path", "a/b"}});
    EXPECT_EQ(nlohmann::json::parse(body), (nlohmann::json{{"capabilities", {"tools"}}}));

    auto requests = server.requests("/api/show");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    EXPECT_EQ(requests[0].json(), (nlohmann::json{{"model", "qwen3:8b"}, {"path", "a/b"}}));
    // JSON allows a slash to be written with a backslash before it, and parsing would hide the
    // difference, so the raw body is searched.
    EXPECT_EQ(requests[0].body.find("\\/"), std::string::npos);
}

TEST(OllamaTransportTest, ErrorTextFallsBackToTheWholeText) {
    struct Case {
        const char* body;
        const char* text;
    };
    // Just an object whose "error" is a string gives up its inner text. A null error, an array, an
    // object without that member and an empty body all come back unchanged.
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
        // Cancelling before the request arrived would test a different path, the one checked at
        // the end of this test.
        server.waitForRequests("/api/tags", 1, 5s);
        cancel.cancel();
    });
    // Only the cancellation can end this exchange early.
    Ollama::Timeouts patient;
    patient.get = Seconds(3600);
    Ollama::Failure f = failureOf([&] { Ollama::Client(server.baseURL(), patient).get("api/tags", &cancel); });
    canceller.join();
    // A cancelled get appears as notRunning, so the caller cannot tell it from a missing server by
    // the failure alone.
    EXPECT_EQ(f, Ollama::Failure::notRunning());
    EXPECT_TRUE(server.waitUntilNoConnections(5s));

    // A token cancelled beforehand sends nothing.
    EXPECT_FALSE(Ollama::Client(server.baseURL()).isRunning(&cancel));
    // The token stays cancelled after its first use, so the new client refuses before any request
    // goes out.
    EXPECT_EQ(server.requests("/api/version").size(), 0u);
}

}  // namespace OllamaTransportTest_cpp
}  // namespace
