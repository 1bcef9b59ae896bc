#include <gtest/gtest.h>

#include "TestSupport.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "Ollama.hpp"
#include "OllamaStandIn.hpp"

using namespace std::chrono_literals;
using corvane::CancelToken;
using corvane::JSONValue;
using corvane::Seconds;
using corvane::testing::OllamaStandIn;
namespace Ollama = corvane::Ollama;
using Json = nlohmann::json;
using Reply = OllamaStandIn::Reply;

using corvane::testing::errorAs;

namespace {
namespace OllamaChatTest_cpp {

// Only thinking varies, because it decides whether a request carries the think key.
Ollama::Model model(bool thinking = false) {
    Ollama::Model m;
    m.name = "qwen3:8b";
    m.parameterSize = "8.2B";
    m.sizeBytes = 5'200'000'000;
    m.supportsTools = true;
    m.supportsThinking = thinking;
    return m;
}

// Returned as Json rather than text, so that a test can drop or replace a key before the line is
// sent, or dump it into a raw reply.
Json line(const std::string& content, bool done = false) { return OllamaStandIn::chatLine(content, done); }

// With content that is not empty, one line carries both text and a call, from which the client is
// expected to make two chunks.
Json callLine(const std::string& content, const std::string& tool, Json arguments) {
    return OllamaStandIn::toolCallLine(tool, arguments, content);
}

// The chunks of one chat as short texts: "text:...", "calls:name,name", "done".
std::vector<std::string> chunkTexts(const std::vector<Ollama::Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) {
        switch (c.kind) {
            case Ollama::Chunk::Kind::content:
                out.push_back("text:" + c.text);
                break;
            case Ollama::Chunk::Kind::toolCalls: {
                std::string names;
                // The comma goes in only once names holds something, so a single call gives
                // "calls:a" and two give "calls:a,b".
                for (const auto& call : c.toolCalls) names += (names.empty() ? "" : ",") + call.function.name;
                out.push_back("calls:" + names);
                break;
            }
            case Ollama::Chunk::Kind::done:
                out.push_back("done");
                break;
        }
    }
    return out;
}

// Both fields can be filled at once: chunks delivered before a failure stay next to it. A null
// error means that the chat returned normally.
struct ChatRun {
    std::vector<Ollama::Chunk> chunks;
    std::exception_ptr error;
};

// Turns an exception from the chat into a value, so that a test can go on to check the chunks.
// Without a cancel token the chat runs until the stream ends or fails.
ChatRun runChat(const Ollama::Client& client, CancelToken* cancel = nullptr,
                std::function<void(const Ollama::Chunk&)> also = {}) {
    ChatRun run;
    try {
        client.chat(
            model(), {Ollama::Message("user", "What came in today?")}, {},
            [&](const Ollama::Chunk& c) {
                // Recorded before the extra callback runs: that callback may cancel the chat, and
                // the chunk that made it do so must still be in the run.
                run.chunks.push_back(c);
                if (also) also(c);
            },
            cancel);
    } catch (...) {
        // Kept as a pointer to the original exception, so its type is not lost and errorAs can ask
        // for a Failure or a TransportError.
        run.error = std::current_exception();
    }
    return run;
}

// ---------------------------------------------------------------- records

TEST(OllamaChatTest, MessagesWriteOnlyTheFieldsTheyHold) {
    // Optional fields that were not given leave no key behind, not even a null.
    EXPECT_EQ(Ollama::Message("user", "hi").toJson(), (Json{{"role", "user"}, {"content", "hi"}}));
    // An empty list of calls differs from no list: it is written as [].
    EXPECT_EQ(Ollama::Message("assistant", "", std::nullopt, std::vector<Ollama::ToolCall>{}).toJson(),
              (Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array()}}));

    Ollama::ToolCall call(Ollama::ToolCall::Function("list_inbox", JSONValue::fromJson(Json{{"limit", 5}})));
    Ollama::Message full("assistant", "", "let me look", std::vector<Ollama::ToolCall>{call}, "list_inbox");
    Json written = full.toJson();
    EXPECT_EQ(written["tool_calls"][0], (Json{{"function", {{"name", "list_inbox"}, {"arguments", {{"limit", 5}}}}}}));
    // Round trip with thinking, calls and a tool name all set.
    EXPECT_EQ(Ollama::Message::fromJson(written), full);
}

// Role and content must be there and be text. The optional fields may be missing or null, which
// mean the same, and an unknown key such as images is ignored. An optional field of the wrong type
// is an error, not a missing one.
TEST(OllamaChatTest, ReadingMessagesAndCallsChecksRequiredKeys) {
    Ollama::Message bare = Ollama::Message::fromJson({{"role", "assistant"}, {"content", ""}});
    EXPECT_EQ(bare, Ollama::Message("assistant", ""));
    EXPECT_EQ(Ollama::Message::fromJson(Json{{"role", "tool"},
                                             {"content", "x"},
                                             {"thinking", nullptr},
                                             {"tool_calls", nullptr},
                                             {"tool_name", nullptr},
                                             {"images", 1}}),
              Ollama::Message("tool", "x"));

    // In turn: content missing, role missing, role not text, tool_name not text, tool_calls an
    // object instead of a list, and a top level that is no object.
    for (const char* bad : {R"({"role": "assistant"})", R"({"content": "x"})", R"({"role": 1, "content": "x"})",
                            R"({"role": "tool", "content": "x", "tool_name": 3})",
                            R"({"role": "assistant", "content": "", "tool_calls": {}})", R"("text")"}) {
        EXPECT_THROW(Ollama::Message::fromJson(Json::parse(bad)), corvane::json::DecodeError) << bad;
    }

    // The arguments key is required, and name and arguments count only inside function.
    EXPECT_THROW(Ollama::ToolCall::fromJson(Json::parse(R"({"function": {"name": "a"}})")), corvane::json::DecodeError);
    EXPECT_THROW(Ollama::ToolCall::fromJson(Json::parse(R"({"name": "a", "arguments": {}})")),
                 corvane::json::DecodeError);
    // Arguments that arrive as text stay text, even if that text is itself JSON: nothing parses
    // them a second time.
    EXPECT_EQ(Ollama::ToolCall::fromJson(Json::parse(R"({"function": {"name": "a", "arguments": "{\"x\":1}"}})"))
                  .function.arguments,
              JSONValue::string("{\"x\":1}"));
    // A null value satisfies the required arguments key, unlike the missing key above, and is kept
    // as null. The id and index keys are ignored.
    EXPECT_EQ(Ollama::ToolCall::fromJson(
                  Json::parse(R"({"id": "7", "function": {"index": 0, "name": "a", "arguments": null}})"))
                  .function.arguments.kind(),
              JSONValue::Kind::null);
}

// The caller passes only name, description and schema; toJson adds the type "function" itself.
TEST(OllamaChatTest, ToolSpecsAlwaysWriteTheirType) {
    JSONValue schema = JSONValue::fromJson(Json{{"type", "object"}, {"properties", Json::object()}});
    EXPECT_EQ(Ollama::ToolSpec("list_inbox", "Lists the inbox.", schema).toJson(),
              (Json{{"type", "function"},
                    {"function",
                     {{"name", "list_inbox"},
                      {"description", "Lists the inbox."},
                      {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}}}));
}

}  // namespace OllamaChatTest_cpp
}  // namespace

// ---------------------------------------------------------------- streamed chat

namespace {
namespace OllamaChatTest_cpp {

// The first round has no thinking and no tools, the second has both, so the think key and the
// tools list are each seen in their two forms.
TEST(OllamaChatTest, RequestAsksForAStreamWithTheContextSize) {
    for (bool thinking : {false, true}) {
        OllamaStandIn server;
        server.on("POST", "/api/chat", Reply::lines({line("", true)}));
        Ollama::Client client(server.baseURL());
        std::vector<Ollama::ToolSpec> tools;
        if (thinking) tools.emplace_back("read_message", "Reads one message.", JSONValue::object({}));
        client.chat(model(thinking), {Ollama::Message("system", "Be brief."), Ollama::Message("user", "Hi")}, tools,
                    [](const Ollama::Chunk&) {});

        auto requests = server.requests("/api/chat");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].headers["content-type"], "application/json");
        Json body = requests[0].json();
        EXPECT_EQ(body["model"], "qwen3:8b");
        EXPECT_EQ(body["stream"], true);
        EXPECT_EQ(body["options"], (Json{{"num_ctx", 16384}}));
        EXPECT_EQ(body["messages"],
                  Json::parse(R"([{"role":"system","content":"Be brief."},{"role":"user","content":"Hi"}])"));
        EXPECT_EQ(body["tools"].size(), thinking ? 1u : 0u);
        // Needed besides the size check: reading a missing key of a Json object inserts null,
        // whose size is 0 as well. Only this line shows that no tools are written as [] rather
        // than left out.
        EXPECT_TRUE(body["tools"].is_array());
        if (thinking) {
            // A model that can think is told not to; for one that cannot, the key is left out
            // altogether.
            EXPECT_EQ(body["think"], false);
            EXPECT_EQ(body["tools"][0]["type"], "function");
        } else {
            EXPECT_FALSE(body.contains("think"));
        }
    }
}

// Seven lines give seven chunks, but not one each. The line with text and a call gives two, text
// first; the line with empty text and no call gives none; the done line gives only "done", without
// an empty text before it.
TEST(OllamaChatTest, ChunksArriveInStreamOrderAndReadingGoesOnAfterDone) {
    OllamaStandIn server;
    Reply stream = Reply::lines({line("Hel"), line("lo"), callLine("Let me look.", "list_inbox", {{"limit", 5}}),
                                 line(""), callLine("", "read_message", {{"id", 42}}), line("", true), line("late")});
    // One break is a bare line feed, the other has a carriage return before it, so a line holding
    // only that counts as blank too.
    stream.body.insert(stream.body.begin() + 3, {0ms, "\n\r\n"});  // blank lines are skipped
    server.on("POST", "/api/chat", stream);

    ChatRun run = runChat(Ollama::Client(server.baseURL()));
    ASSERT_FALSE(run.error);
    EXPECT_EQ(chunkTexts(run.chunks),
              (std::vector<std::string>{"text:Hel", "text:lo", "text:Let me look.", "calls:list_inbox",
                                        "calls:read_message", "done", "text:late"}));
    EXPECT_EQ(run.chunks[3].toolCalls[0].function.arguments["limit"]->intValue(), 5);
}

// A body that ends properly is a complete chat even if no done line came. Text left over without a
// line break must then be read as the last line, or "two" would be lost.
TEST(OllamaChatTest, AStreamWithoutDoneEndsNormally) {
    OllamaStandIn server;
    // The last line has no line break after it.
    Reply stream = Reply::rawLines({line("one").dump()});
    stream.then(line("two").dump());
    server.on("POST", "/api/chat", stream);
    ChatRun run = runChat(Ollama::Client(server.baseURL()));
    EXPECT_FALSE(run.error);
    EXPECT_EQ(chunkTexts(run.chunks), (std::vector<std::string>{"text:one", "text:two"}));
}

TEST(OllamaChatTest, ChunksAreHandedOverBeforeTheStreamEnds) {
    // The server sends one line and then stays silent; the caller gets that
    // line at once and cancels, which ends the transfer and its connection.
    OllamaStandIn server;
    server.on("POST", "/api/chat", Reply::lines({line("first")}).thenHang());
    CancelToken cancel;
    // The token is cancelled from inside the chunk callback, while chat is still running. If
    // chunks were held back until the stream ended, this callback would not run, as the server
    // stays silent.
    ChatRun run = runChat(Ollama::Client(server.baseURL()), &cancel, [&](const Ollama::Chunk&) { cancel.cancel(); });
    EXPECT_EQ(chunkTexts(run.chunks), (std::vector<std::string>{"text:first"}));
    auto error = errorAs<Ollama::TransportError>(run.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Ollama::TransportError::Kind::cancelled);
    EXPECT_TRUE(server.waitUntilNoConnections(5s));
}

// No line arrives for an hour, so no chunk callback gets a chance to cancel; the wait itself has
// to be broken off.
TEST(OllamaChatTest, CancellingFromAnotherThreadEndsAWaitingChat) {
    OllamaStandIn server;
    server.on("POST", "/api/chat", Reply::lines({line("a")}).after(1h));
    CancelToken cancel;
    std::thread canceller([&] {
        // Waits for the request to reach the server, so that the cancel meets a chat waiting for
        // its reply and not one that has yet to start.
        server.waitForRequests("/api/chat", 1, 5s);
        cancel.cancel();
    });
    ChatRun run = runChat(Ollama::Client(server.baseURL()), &cancel);
    // Joined before the first ASSERT, which may return early: destroying a thread that is still
    // joinable ends the whole process.
    canceller.join();
    auto error = errorAs<Ollama::TransportError>(run.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Ollama::TransportError::Kind::cancelled);
    EXPECT_TRUE(run.chunks.empty());
    EXPECT_TRUE(server.waitUntilNoConnections(5s));
}

// A bad line ends the chat: chunks of the lines before it have been delivered, and nothing of the
// bad line or those after it is.
TEST(OllamaChatTest, FailuresOfTheStream) {
    struct Case {
        const char* what;
        Reply reply;
        std::vector<std::string> delivered;
        std::optional<Ollama::Failure> failure;  // none: only the kind below is checked
        Ollama::Failure::Kind kind;
    };
    // Holds text, done and error at once. The error wins, so neither the text nor a done chunk
    // comes out.
    Json errorAndDone = line("not shown", true);
    errorAndDone["error"] = "model ran out of memory";
    Json noRole = line("x");
    noRole["message"].erase("role");
    Json doneAsText = line("x");
    // The text "true" in place of the boolean is refused, not converted.
    doneAsText["done"] = "true";
    // clang-format off
    std::vector<Case> cases = {
        // The server's words, not a missing key.
        {"error line without done", Reply::lines({line("a"), {{"error", "boom"}}}), {"text:a"},
         Ollama::Failure::http(200, "boom"), Ollama::Failure::Kind::http},
        {"error line with done", Reply::lines({line("a"), errorAndDone}), {"text:a"},
         Ollama::Failure::http(200, "model ran out of memory"), Ollama::Failure::Kind::http},
        {"line without done", Reply::lines({{{"message", line("a")["message"]}}}), {}, std::nullopt,
         Ollama::Failure::Kind::malformed},
        {"done of the wrong type", Reply::lines({doneAsText}), {}, std::nullopt, Ollama::Failure::Kind::malformed},
        {"message without role", Reply::lines({line("a"), noRole, line("b")}), {"text:a"}, std::nullopt,
         Ollama::Failure::Kind::malformed},
        {"not JSON", Reply::rawLines({line("a").dump(), "data: {\"x\": 1}", line("b").dump()}), {"text:a"},
         std::nullopt, Ollama::Failure::Kind::malformed},
        {"not an object", Reply::rawLines({"[1, 2]"}), {}, std::nullopt, Ollama::Failure::Kind::malformed},
        {"status 404 with error text", Reply::json({{"error", "model \"qwen3:8b\" not found, try pulling it first"}}, 404),
         {}, Ollama::Failure::http(404, "model \"qwen3:8b\" not found, try pulling it first"),
         Ollama::Failure::Kind::http},
        {"status 500 with lines of text", Reply::rawLines({"internal", "error"}).after(0ms), {},
         Ollama::Failure::http(500, "internalerror"), Ollama::Failure::Kind::http},
        {"not HTTP", Reply::notHTTP("hello\n"), {}, Ollama::Failure::notRunning(), Ollama::Failure::Kind::notRunning},
    };
    // clang-format on
    cases[8].reply.status = 500;

    // An error line comes after the status was sent, so its failure carries 200. A failed status
    // takes its words from the error key, or else from the body with its line breaks gone:
    // "internal" and "error" become "internalerror".
    for (const Case& c : cases) {
        OllamaStandIn server;
        server.on("POST", "/api/chat", c.reply);
        ChatRun run = runChat(Ollama::Client(server.baseURL()));
        EXPECT_EQ(chunkTexts(run.chunks), c.delivered) << c.what;
        auto failure = errorAs<Ollama::Failure>(run.error);
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->kind(), c.kind) << c.what << ": " << failure->description();
        if (c.failure) {
            EXPECT_EQ(*failure, *c.failure) << c.what << ": " << failure->description();
        }
        // The reason must be given, but its exact words are left open here.
        if (c.kind == Ollama::Failure::Kind::malformed) {
            EXPECT_FALSE(failure->text().empty()) << c.what;
        }
    }
}

TEST(OllamaChatTest, TransportErrorsPassThroughUnchanged) {
    using Kind = Ollama::TransportError::Kind;
    {
        OllamaStandIn gone;
        // Read while the server still runs; after the stop nobody listens at this address, so
        // connecting fails.
        std::string url = gone.baseURL();
        gone.stop();
        auto error = errorAs<Ollama::TransportError>(runChat(Ollama::Client(url)).error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::cannotConnect);
    }
    {
        // The stream stalls for longer than the idle time-out after one line.
        Ollama::Timeouts timeouts;
        timeouts.chat = Seconds(0.3);
        OllamaStandIn server;
        server.on("POST", "/api/chat", Reply::lines({line("a")}).thenHang());
        ChatRun run = runChat(Ollama::Client(server.baseURL(), timeouts));
        EXPECT_EQ(chunkTexts(run.chunks), (std::vector<std::string>{"text:a"}));
        auto error = errorAs<Ollama::TransportError>(run.error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::timedOut);
        EXPECT_TRUE(server.waitUntilNoConnections(5s));
    }
    {
        // The connection drops in the middle of the stream.
        OllamaStandIn server;
        std::string first = line("a").dump() + "\n";
        char size[16];
        // In chunked transfer coding a chunk starts with the size of its data in hex. The size
        // here counts the line's own break but not the CRLF that closes the chunk.
        std::snprintf(size, sizeof size, "%zx", first.size());
        // The second chunk announces hex 40, which is 64 bytes, but only the 6 bytes {"mess
        // follow. That is how the client can tell a broken connection from a normal end.
        server.on("POST", "/api/chat",
                  Reply::notHTTP("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
                                 first + "\r\n40\r\n{\"mess"));
        ChatRun run = runChat(Ollama::Client(server.baseURL()));
        // The half line left over is not reported as malformed JSON; the lost connection takes
        // precedence.
        EXPECT_EQ(chunkTexts(run.chunks), (std::vector<std::string>{"text:a"}));
        auto error = errorAs<Ollama::TransportError>(run.error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::connectionLost);
    }
}

TEST(OllamaChatTest, AChatSlowerThanItsTimeOutLivesWhileLinesKeepComing) {
    Ollama::Timeouts timeouts;
    timeouts.chat = Seconds(0.8);
    OllamaStandIn server;
    std::vector<Json> lines;
    for (int i = 0; i < 6; ++i) lines.push_back(line(std::to_string(i)));
    lines.push_back(line("", true));
    server.on("POST", "/api/chat", Reply::lines(lines, 250ms));
    ChatRun run = runChat(Ollama::Client(server.baseURL(), timeouts));
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.chunks.size(), 7u);
}

}  // namespace OllamaChatTest_cpp
}  // namespace

// ---------------------------------------------------------------- JSON answers

namespace {
namespace OllamaChatTest_cpp {

// The content is text inside the reply's JSON, so the client has to parse twice, and a case can
// pass content that is not JSON at all.
Reply answer(const std::string& content) { return OllamaStandIn::jsonAnswer(content); }

TEST(OllamaChatTest, JSONAnswerRequestAsksForOneUnstreamedJSONReply) {
    for (bool thinking : {false, true}) {
        OllamaStandIn server;
        server.on("POST", "/api/chat", answer(R"({"kind": "personal"})"));
        // From here on the local value hides the function of the same name, so the reply has to be
        // made before this line.
        Json answer =
            Ollama::Client(server.baseURL()).answerJSON(model(thinking), "You sort mail.", "From: Ana", Seconds(5));
        EXPECT_EQ(answer, (Json{{"kind", "personal"}}));

        auto requests = server.requests("/api/chat");
        ASSERT_EQ(requests.size(), 1u);
        Json body = requests[0].json();
        EXPECT_EQ(body["stream"], false);
        EXPECT_EQ(body["format"], "json");
        EXPECT_EQ(body["options"], (Json{{"temperature", 0.0}, {"num_ctx", 8192.0}}));
        // The comparison above cannot tell 8192 from 8192.0, since Json compares numbers by value;
        // this line pins the floating-point form.
        EXPECT_TRUE(body["options"]["num_ctx"].is_number_float());
        EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"system","content":"You sort mail."},
                                                   {"role":"user","content":"From: Ana"}])"));
        // Unlike a streamed chat, which sends an empty list, this request has no tools key.
        EXPECT_FALSE(body.contains("tools"));
        if (thinking)
            EXPECT_EQ(body["think"], false);
        else
            EXPECT_FALSE(body.contains("think"));
    }
}

// The whole content must be one JSON object: blanks around it are fine, words before it are not. A
// missing or null message is refused with the same failure as an unsuitable answer.
TEST(OllamaChatTest, JSONAnswerTakesOnlyAnObject) {
    const auto refused = Ollama::Failure::malformed("the model did not answer with a JSON object");
    struct Case {
        const char* what;
        Reply reply;
        std::optional<Json> answer;  // none: refused
    };
    for (const Case& c : {
             Case{"empty object", answer("{}"), Json::object()},
             Case{"blanks around", answer(" \n\t{\"urgent\": true}\n "), Json{{"urgent", true}}},
             Case{"nested", answer(R"({"a": [1, {"b": null}]})"), Json::parse(R"({"a": [1, {"b": null}]})")},
             Case{"array", answer("[1]"), std::nullopt},
             Case{"number", answer("3"), std::nullopt},
             Case{"quoted text", answer("\"yes\""), std::nullopt},
             Case{"words before", answer("Sure! {\"a\": 1}"), std::nullopt},
             Case{"empty content", answer(""), std::nullopt},
             Case{"no message", Reply::json({{"model", "qwen3:8b"}, {"done", true}}), std::nullopt},
             Case{"null message", Reply::json({{"message", nullptr}}), std::nullopt},
         }) {
        OllamaStandIn server;
        server.on("POST", "/api/chat", c.reply);
        Ollama::Client client(server.baseURL());
        // An expected {} still counts as a value here, so the empty object takes this branch and
        // is not treated as refused.
        if (c.answer) {
            EXPECT_EQ(client.answerJSON(model(), "s", "p", Seconds(5)), *c.answer) << c.what;
            continue;
        }
        try {
            client.answerJSON(model(), "s", "p", Seconds(5));
            // Without this line a case that returned normally would pass unnoticed.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Ollama::Failure& f) {
            EXPECT_EQ(f, refused) << c.what;
        }
    }
}

// Here the reply itself fails, not the model's answer. A time-out comes out as notRunning, whereas
// a streamed chat that stalls gives a TransportError of kind timedOut.
TEST(OllamaChatTest, JSONAnswerFailures) {
    struct Case {
        const char* what;
        Reply reply;
        Ollama::Failure::Kind kind;
        std::optional<Ollama::Failure> failure;
    };
    for (const Case& c : {
             Case{"body not JSON", Reply::text("not json", 200), Ollama::Failure::Kind::malformed, std::nullopt},
             Case{"message without content", Reply::json({{"message", {{"role", "assistant"}}}}),
                  Ollama::Failure::Kind::malformed, std::nullopt},
             Case{"status 500", Reply::json({{"error", "model crashed"}}, 500), Ollama::Failure::Kind::http,
                  Ollama::Failure::http(500, "model crashed")},
             Case{"slower than the time-out", answer("{}").after(3s), Ollama::Failure::Kind::notRunning,
                  Ollama::Failure::notRunning()},
         }) {
        OllamaStandIn server;
        server.on("POST", "/api/chat", c.reply);
        try {
            // One second is well short of the 3 s delay of the last case, which therefore has to
            // time out.
            Ollama::Client(server.baseURL()).answerJSON(model(), "s", "p", Seconds(1));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Ollama::Failure& f) {
            EXPECT_EQ(f.kind(), c.kind) << c.what << ": " << f.description();
            if (c.failure) {
                EXPECT_EQ(f, *c.failure) << c.what;
            } else {
                // A refused answer is malformed too, so the kind alone would not show that the
                // fault was found in the reply; the text has to differ.
                EXPECT_NE(f.text(), "the model did not answer with a JSON object") << c.what;
            }
        }
    }
}

TEST(OllamaChatTest, ABodyThatCannotBeWrittenSendsNothing) {
    OllamaStandIn server;
    Ollama::Client client(server.baseURL());
    // JSON has no infinity, and nlohmann's dump would quietly write null for it, so the client has
    // to notice the value itself.
    JSONValue schema = JSONValue::object({{"maximum", JSONValue::number(std::numeric_limits<double>::infinity())}});
    EXPECT_THROW(client.chat(model(), {Ollama::Message("user", "Hi")},
                             {Ollama::ToolSpec("list_inbox", "Lists the inbox.", schema)}, [](const Ollama::Chunk&) {}),
                 Ollama::EncodingError);
    // Asked without a path, so a request to any endpoint would show: the body is built and refused
    // before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace OllamaChatTest_cpp
}  // namespace
