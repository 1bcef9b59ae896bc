// What one reply of the local model server may make this process hold or
// start. Each bound is met by a reply just under it, which works as before,
// and by one just over it, which fails as malformed with a sentence naming the
// bound: nothing crashes, and what the server got to send stays within a small
// multiple of the bound (counted by the stand-in, bytes it sent).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Json.hpp"
#include "Ollama.hpp"
#include "OllamaStandIn.hpp"
#include "TestSupport.hpp"

using namespace std::chrono_literals;
using corvane::Seconds;
using corvane::testing::OllamaStandIn;
using corvane::testing::thrown;
namespace Ollama = corvane::Ollama;
namespace json = corvane::json;
using Json = nlohmann::json;
using Reply = OllamaStandIn::Reply;

namespace {
namespace OllamaBoundsTest_cpp {

const Ollama::Limits limits;
// What socket buffers and the HTTP library may have taken in beyond a bound
// when the client hangs up.
constexpr size_t inFlight = 16u << 20;

// A tag list of exactly `size` bytes, padded by a member the client ignores.
std::string tagsOfSize(size_t size) {
    const std::string head = R"({"models":[],"pad":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// A tag list with a member nested `levels` deep below the top.
std::string tagsNested(size_t levels) {
    return R"({"models":[],"deep":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// One chat line of exactly `size` bytes, its text padded.
std::string chatLineOfSize(size_t size) {
    const std::string head = R"({"message":{"role":"assistant","content":")", tail = R"("},"done":false})";
    return head + std::string(size - head.size() - tail.size(), 'c') + tail;
}

// A piece of about 64 KB made of copies of text.
std::string piece64K(const std::string& text) {
    std::string out;
    while (out.size() < 65536) out += text;
    return out;
}

// Lines sent in pieces of about 64 KB, as a server streams them.
Reply streamOf(const std::string& line, size_t bytes) {
    Reply reply;
    reply.streamed = true;
    reply.contentType = "application/x-ndjson";
    std::string piece;
    for (size_t sent = 0; sent < bytes; sent += line.size() + 1) {
        piece += line + "\n";
        if (piece.size() >= 65536) {
            reply.body.push_back({0ms, std::move(piece)});
            piece.clear();
        }
    }
    if (!piece.empty()) reply.body.push_back({0ms, piece});
    return reply;
}

std::string bodyTooLarge() { return "Ollama sent something unexpected: the reply is larger than 16 MB"; }
std::string lineTooLong() { return "Ollama sent something unexpected: a line of the reply is longer than 4 MB"; }
std::string nestedTooDeep() { return "Ollama sent something unexpected: the reply nests deeper than 256 levels"; }

TEST(OllamaBounds, TheBoundsNoRealServerComesNear) {
    EXPECT_EQ(limits.replyBytes, 16u << 20);
    EXPECT_EQ(limits.lineBytes, 4u << 20);
    EXPECT_EQ(limits.describedAtOnce, 8u);
    EXPECT_EQ(json::maxDepth, 256u);
}

// Whole replies (the tag list here), by size and by nesting.
TEST(OllamaBounds, AWholeReplyUpToItsSizeAndNesting) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::string> failure;  // none: an empty list of models
    } cases[] = {
        {"just under the size", Reply::text(tagsOfSize(limits.replyBytes), 200, "application/json"), std::nullopt},
        {"one byte over the size", Reply::text(tagsOfSize(limits.replyBytes + 1), 200, "application/json"),
         bodyTooLarge()},
        {"without end", Reply::endless(R"({"models":[)", piece64K(R"({"name":"m","size":1},)")), bodyTooLarge()},
        {"a failed reply without end",
         [] {
             Reply r = Reply::endless(R"({"error":")", piece64K("e"));
             r.status = 500;
             return r;
         }(),
         bodyTooLarge()},
        {"nested to the limit", Reply::text(tagsNested(json::maxDepth - 1), 200, "application/json"), std::nullopt},
        {"nested past the limit", Reply::text(tagsNested(json::maxDepth), 200, "application/json"), nestedTooDeep()},
        {"nested 50,000 deep", Reply::text(tagsNested(50'000), 200, "application/json"), nestedTooDeep()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        OllamaStandIn server;
        server.on("GET", "/api/tags", c.reply);
        Ollama::Client client(server.baseURL());
        if (!c.failure) {
            EXPECT_TRUE(client.localModels().empty());
        } else {
            auto failure = thrown<Ollama::Failure>([&] { client.localModels(); });
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind(), Ollama::Failure::Kind::malformed);
            EXPECT_EQ(failure->description(), *c.failure);
        }
        EXPECT_LE(server.bodyBytesSent(), limits.replyBytes + inFlight);
        EXPECT_TRUE(server.waitUntilNoConnections(60s));
    }
}

// The probe wants no body at all: one without end does not hold it.
TEST(OllamaBounds, TheProbeReadsNoBody) {
    OllamaStandIn server;
    server.on("GET", "/api/version", Reply::endless(R"({"version":")", piece64K("0")));
    EXPECT_TRUE(Ollama::Client(server.baseURL()).isRunning());
    EXPECT_LE(server.bodyBytesSent(), inFlight);
}

// Streamed replies: each line up to its bound, a chat (whose text the caller
// gathers) up to the bound of a whole reply, a download for as long as it
// runs, since nothing of it is kept.
TEST(OllamaBounds, StreamedLinesUpToTheirBound) {
    Ollama::Model model;
    model.name = "qwen3:8b";
    model.supportsTools = true;
    // Lines of 64 KB each: the whole bound is reached in a few hundred lines.
    const std::string bigLine = chatLineOfSize(65536);
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::string> failure;
    } cases[] = {
        {"a line just under its bound", Reply::rawLines({chatLineOfSize(limits.lineBytes)}), std::nullopt},
        {"a line one byte over", Reply::rawLines({chatLineOfSize(limits.lineBytes + 1)}), lineTooLong()},
        {"a line without end", Reply::endless(R"({"message":{"role":"assistant","content":")", std::string(65536, 'c')),
         lineTooLong()},
        {"a chat just under the whole bound", streamOf(bigLine, limits.replyBytes - 2 * bigLine.size()), std::nullopt},
        {"a chat over the whole bound", streamOf(bigLine, limits.replyBytes + bigLine.size()), bodyTooLarge()},
        {"a line nested past the limit",
         Reply::rawLines(
             {R"({"done":false,"x":)" + std::string(json::maxDepth, '[') + std::string(json::maxDepth, ']') + "}"}),
         nestedTooDeep()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        OllamaStandIn server;
        server.on("POST", "/api/chat", c.reply);
        Ollama::Client client(server.baseURL());
        size_t text = 0;
        auto chat = [&] { client.chat(model, {}, {}, [&](const Ollama::Chunk& chunk) { text += chunk.text.size(); }); };
        if (!c.failure) {
            EXPECT_NO_THROW(chat());
            EXPECT_GT(text, 0u);
        } else {
            auto failure = thrown<Ollama::Failure>(chat);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->description(), *c.failure);
        }
        EXPECT_LE(server.bodyBytesSent(), limits.replyBytes + inFlight);
    }

    OllamaStandIn server;
    const std::string progress = R"({"status":")" + std::string(65536, 'p') + R"(","completed":1,"total":2})";
    server.on("POST", "/api/pull", streamOf(progress, limits.replyBytes + 4096));
    size_t reports = 0;
    Ollama::Client(server.baseURL()).pull("qwen3:8b", [&](int64_t, int64_t) { ++reports; });
    EXPECT_GT(reports * (progress.size() + 1), limits.replyBytes);
}

// However many models the list names, a few are described at a time, and a
// description that never comes ends the listing at the post time-out with
// every model listed.
TEST(OllamaBounds, ModelsAreDescribedAFewAtATime) {
    {
        OllamaStandIn server;
        std::vector<OllamaStandIn::Model> models;
        for (int i = 0; i < 2000; ++i)
            models.push_back({"m" + std::to_string(i), 1000 + i, "1B", std::vector<std::string>{"tools"}});
        server.setModels(models);
        // Time enough for all of them, however slow the machine the test runs on.
        Ollama::Timeouts timeouts;
        timeouts.post = Seconds(600);
        auto listed = Ollama::Client(server.baseURL(), timeouts).localModels();
        ASSERT_EQ(listed.size(), 2000u);
        EXPECT_EQ(listed.front().name, "m1999");
        EXPECT_TRUE(listed.front().supportsTools);
        EXPECT_LE(server.peakServing("/api/show"), limits.describedAtOnce);
        EXPECT_GE(server.peakServing("/api/show"), 1u);
    }
    // Descriptions that keep coming a byte at a time and never end: no request
    // times out by itself, only the listing's own time-out ends them.
    OllamaStandIn server;
    Reply drip;
    drip.streamed = true;
    for (int i = 0; i < 600; ++i) drip.body.push_back({100ms, " "});
    std::vector<OllamaStandIn::Model> models;
    for (int i = 0; i < 20; ++i) {
        models.push_back({"slow" + std::to_string(i), i, "1B", std::vector<std::string>{"tools"}});
        server.onShow("slow" + std::to_string(i), drip);
    }
    server.setModels(models);
    Ollama::Timeouts timeouts;
    timeouts.post = Seconds(0.5);
    auto listed = Ollama::Client(server.baseURL(), timeouts).localModels();
    ASSERT_EQ(listed.size(), 20u);
    for (const auto& m : listed) EXPECT_FALSE(m.supportsTools) << m.name;
    // The first few were asked for, and no more once the time was up.
    EXPECT_EQ(server.requests("/api/show").size(), limits.describedAtOnce);
    EXPECT_TRUE(server.waitUntilNoConnections(60s));
}

}  // namespace OllamaBoundsTest_cpp
}  // namespace
