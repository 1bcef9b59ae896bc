#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Ollama.hpp"
#include "OllamaStandIn.hpp"
#include "Platform/Machine.hpp"

using namespace std::chrono_literals;
using corvane::Seconds;
using corvane::testing::OllamaStandIn;
namespace Ollama = corvane::Ollama;
using Json = nlohmann::json;
using Reply = OllamaStandIn::Reply;
using Entry = OllamaStandIn::Model;
using Words = std::vector<std::string>;

namespace {
namespace OllamaModelsTest_cpp {

// Builds an expected record. Thinking support is not a parameter, so a test that expects it sets
// it afterwards; the size is 0 unless given.
Ollama::Model model(std::string name, std::string parameterSize, bool tools, int64_t size = 0) {
    Ollama::Model m;
    m.name = std::move(name);
    m.parameterSize = std::move(parameterSize);
    m.sizeBytes = size;
    m.supportsTools = tools;
    return m;
}

// Keeps the order of the models, so comparing its result also checks how they were sorted.
std::vector<std::string> names(const std::vector<Ollama::Model>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.name);
    return out;
}

// No remote model and an empty one are different inputs here; the cloud filter is tested with
// both.
Ollama::TagRow row(std::string name, std::optional<std::string> remote = std::nullopt) {
    Ollama::TagRow r;
    r.name = std::move(name);
    r.remoteModel = std::move(remote);
    return r;
}

// 2 to the power of 30. The 64-bit type matters: 128 * GiB is 137,438,953,472, which does not fit
// in 32 bits.
constexpr uint64_t GiB = 1'073'741'824;

// ---------------------------------------------------------------- installed models

TEST(OllamaModelsTest, ListsLocalModelsWithCapabilitiesLargestFirst) {
    OllamaStandIn server;
    // Two rows must disappear: the one whose tag ends in "-cloud" and the one with a remote
    // address. The last row has neither a size nor capabilities.
    server.setModels({
        Entry{"qwen3:4b", 2'500'000'000, "4.0B", Words{"completion", "tools", "thinking"}},
        Entry{"gpt-oss:120b-cloud", 384, "116.8B", Words{"completion", "tools"}},
        Entry{"llama3.2:1b", 1'300'000'000, std::nullopt, Words{"completion", "Tools"}},
        Entry{"qwen3:8b", 5'200'000'000, "8.2B", Words{"completion", "tools"}},
        Entry{"deepseek-v3.1:671b", 0, "671B", Words{"tools"}, "https://ollama.example/deepseek"},
        Entry{"embed", std::nullopt, "137M", std::nullopt},
    });
    std::vector<Ollama::Model> models = Ollama::Client(server.baseURL()).localModels();
    // Sorted by bytes on disk: 5.2, 2.5 and 1.3 billion, then the row without a size, which counts
    // as 0.
    EXPECT_EQ(names(models), (std::vector<std::string>{"qwen3:8b", "qwen3:4b", "llama3.2:1b", "embed"}));

    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[0], model("qwen3:8b", "8.2B", true, 5'200'000'000));
    Ollama::Model thinking = model("qwen3:4b", "4.0B", true, 2'500'000'000);
    thinking.supportsThinking = true;
    EXPECT_EQ(models[1], thinking);
    EXPECT_EQ(models[2], model("llama3.2:1b", "", false, 1'300'000'000));  // "Tools" is not "tools"
    EXPECT_EQ(models[3], model("embed", "137M", false, 0));

    // Only the models kept were described.
    std::vector<std::string> described;
    for (const auto& r : server.requests("/api/show")) described.push_back(r.json()["model"]);
    // Sorted before comparing, so the test does not depend on the order in which the models were
    // described.
    std::sort(described.begin(), described.end());
    EXPECT_EQ(described, (std::vector<std::string>{"embed", "llama3.2:1b", "qwen3:4b", "qwen3:8b"}));
}

TEST(OllamaModelsTest, AModelWhoseDescriptionFailsIsListedWithoutCapabilities) {
    Ollama::Timeouts timeouts;
    // One second is shorter than the 4 s delay of b's description, so that request runs into the
    // timeout.
    timeouts.post = Seconds(1);
    OllamaStandIn server;
    // The sizes 5, 4, 3, 2 and 1 belong to e, a, b, c and d, which gives the order expected below.
    server.setModels({Entry{"a", 4}, Entry{"b", 3}, Entry{"c", 2}, Entry{"d", 1}, Entry{"e", 5, "1B", Words{"tools"}}});
    // Four ways for a description to fail: an error status, an answer that comes too late,
    // capabilities given as text instead of a list, and a reply that is not HTTP. None of them may
    // spoil the whole listing.
    server.onShow("a", Reply::json({{"error", "boom"}}, 500));
    server.onShow("b", Reply::json({{"capabilities", Words{"tools"}}}).after(4s));
    server.onShow("c", Reply::text("{\"capabilities\": \"tools\"}", 200));
    server.onShow("d", Reply::notHTTP("?"));
    std::vector<Ollama::Model> models = Ollama::Client(server.baseURL(), timeouts).localModels();
    EXPECT_EQ(names(models), (std::vector<std::string>{"e", "a", "b", "c", "d"}));
    for (const auto& m : models) EXPECT_EQ(m.supportsTools, m.name == "e") << m.name;
    // The preferred model a is listed but has no known tool support, so the choice falls on e.
    EXPECT_EQ(Ollama::pick(models, "a")->name, "e");
}

TEST(OllamaModelsTest, NothingToDescribeMeansNoDescriptionRequests) {
    OllamaStandIn server;
    EXPECT_TRUE(Ollama::Client(server.baseURL()).localModels().empty());
    // One entry is a cloud model by its name, the other by its remote model, so nothing is left to
    // describe.
    server.setModels({Entry{"x:cloud"}, Entry{"y", 1, std::nullopt, Words{}, "remote"}});
    EXPECT_TRUE(Ollama::Client(server.baseURL()).localModels().empty());
    EXPECT_TRUE(server.requests("/api/show").empty());
}

TEST(OllamaModelsTest, TagListFailures) {
    // A reply to the tag request and the kind of failure it has to cause.
    struct Case {
        const char* what;
        Reply reply;
        Ollama::Failure::Kind kind;
    };
    for (const Case& c : {
             Case{"no models key", Reply::json({{"tags", Json::array()}}), Ollama::Failure::Kind::malformed},
             Case{"row without name", Reply::json({{"models", {{{"size", 1}}}}}), Ollama::Failure::Kind::malformed},
             Case{"size as text", Reply::json({{"models", {{{"name", "a"}, {"size", "1"}}}}}),
                  Ollama::Failure::Kind::malformed},
             Case{"details not an object", Reply::json({{"models", {{{"name", "a"}, {"details", "x"}}}}}),
                  Ollama::Failure::Kind::malformed},
             Case{"not JSON", Reply::text("<html>", 200), Ollama::Failure::Kind::malformed},
             Case{"status 500", Reply::json({{"error", "busy"}}, 500), Ollama::Failure::Kind::http},
         }) {
        OllamaStandIn server;
        server.on("GET", "/api/tags", c.reply);
        try {
            Ollama::Client(server.baseURL()).localModels();
            // Reached only if no exception was thrown, which means the bad list was accepted.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Ollama::Failure& f) {
            EXPECT_EQ(f.kind(), c.kind) << c.what << ": " << f.description();
        }
        // A bad list ends the call before any model is described.
        EXPECT_TRUE(server.requests("/api/show").empty()) << c.what;
    }

    // Started and stopped again to obtain an address at which nothing listens any more; the
    // address is read while the server still runs.
    OllamaStandIn gone;
    std::string url = gone.baseURL();
    gone.stop();
    try {
        Ollama::Client(url).localModels();
        ADD_FAILURE() << "nothing listening: accepted";
    } catch (const Ollama::Failure& f) {
        EXPECT_EQ(f, Ollama::Failure::notRunning());
    }
}

TEST(OllamaModelsTest, OnDiskLeavesOutCloudEntries) {
    struct Case {
        Ollama::TagRow row;
        bool kept;
    };
    // The word cloud counts in any letter case after a colon or a hyphen, so ":CLOUD", "-cloud"
    // and "-Cloud-v3" are dropped while cloudy:7b and cloud:7b stay. A remote model drops the row
    // even when it equals the row's own name, but an empty one does not.
    for (const Case& c : {
             Case{row("qwen3:8b"), true},
             Case{row("gpt-oss:120b:CLOUD"), false},
             Case{row("kimi-k2:1t-cloud"), false},
             Case{row("deepseek-Cloud-v3:671b"), false},
             Case{row("cloudy:7b"), true},
             Case{row("cloud:7b"), true},
             Case{row("qwen3:8b", ""), true},
             Case{row("qwen3:8b", "qwen3:8b"), false},
         }) {
        EXPECT_EQ(Ollama::onDisk({c.row}).size(), c.kept ? 1u : 0u) << c.row.name;
    }
    // The filter keeps the given order: b stays before a.
    auto kept = Ollama::onDisk({row("b"), row("x:cloud"), row("a")});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "b");
    EXPECT_EQ(kept[1].name, "a");
}

TEST(OllamaModelsTest, BillionsReadsTheParameterLabel) {
    struct Case {
        const char* label;
        double billions;
    };
    // M divides by 1000, so 137M is 0.137, while B and T leave the number as it is. Only digits
    // and dots are read, which turns 8x7B into 87; a label that gives no valid number, such as
    // 1..2B, counts as 0.
    for (const Case& c : {Case{"137M", 0.137}, Case{"137m", 0.137}, Case{"40B", 40}, Case{"40.1B", 40.1}, Case{"", 0},
                          Case{"8x7B", 87}, Case{"1..2B", 0}, Case{"8.2B", 8.2}, Case{"B", 0}, Case{"1.5T", 1.5}}) {
        EXPECT_DOUBLE_EQ(model("m", c.label, true).billions(), c.billions) << c.label;
    }
}

TEST(OllamaModelsTest, PickPrefersTheNamedModelThenTheLargestUpTo40Billion) {
    auto big = model("llama3.1:70b", "70.6B", true);
    // These two lie on either side of the limit: 40 still qualifies and 40.1 does not.
    auto forty = model("forty:40b", "40B", true);
    auto over = model("over:40b", "40.1B", true);
    auto small = model("qwen3:8b", "8.2B", true);
    auto noTools = model("gemma3:27b", "27B", false);
    auto unlabelled = model("mystery", "", true);
    struct Case {
        const char* what;
        std::vector<Ollama::Model> models;
        std::optional<std::string> preferred;
        std::optional<std::string> picked;
    };
    // A preferred model wins whatever its size, but only if its name matches exactly and it
    // supports tools. Otherwise the list's order decides among those up to 40 billion: in the last
    // case mystery, counted as 0, stands before qwen3:8b and is taken although 8.2 is greater.
    for (const Case& c : {
             Case{"largest up to 40B", {big, over, small}, std::nullopt, "qwen3:8b"},
             Case{"40B qualifies", {big, forty, small}, std::nullopt, "forty:40b"},
             Case{"preferred", {big, forty, small}, "qwen3:8b", "qwen3:8b"},
             Case{"preferred may be large", {big, forty, small}, "llama3.1:70b", "llama3.1:70b"},
             Case{"preferred without tools", {noTools, small}, "gemma3:27b", "qwen3:8b"},
             Case{"preferred not installed", {big, small}, "phi4", "qwen3:8b"},
             Case{"preferred matches exactly", {big, small}, "QWEN3:8B", "qwen3:8b"},
             Case{"all above 40B", {big, over}, std::nullopt, "llama3.1:70b"},
             Case{"no tool-capable model", {noTools}, std::nullopt, std::nullopt},
             Case{"no tool-capable model, preferred", {noTools}, "gemma3:27b", std::nullopt},
             Case{"nothing installed", {}, "qwen3:8b", std::nullopt},
             Case{"empty label counts as 0", {big, unlabelled, small}, std::nullopt, "mystery"},
         }) {
        auto picked = Ollama::pick(c.models, c.preferred);
        // Turned into an optional name, so that picking nothing can be compared like any other
        // result.
        EXPECT_EQ(picked ? std::optional<std::string>(picked->name) : std::nullopt, c.picked) << c.what;
    }
}

TEST(OllamaModelsTest, ModelRecordsRoundTripThroughJSON) {
    auto m = model("qwen3:8b", "8.2B", true, 5'200'000'000);
    m.supportsThinking = true;
    Json written = m.toJson();
    EXPECT_EQ(written, Json::parse(R"({"name": "qwen3:8b", "parameterSize": "8.2B", "sizeBytes": 5200000000,
                                      "supportsTools": true, "supportsThinking": true})"));
    EXPECT_EQ(Ollama::Model::fromJson(written), m);
    // A record without this key is refused; it is not read as a model that cannot think.
    written.erase("supportsThinking");
    EXPECT_THROW(Ollama::Model::fromJson(written), corvane::json::DecodeError);
}

}  // namespace OllamaModelsTest_cpp
}  // namespace

// ---------------------------------------------------------------- suggestions

namespace {
namespace OllamaModelsTest_cpp {

TEST(OllamaModelsTest, SuggestionsFollowMemoryAndProcessorKind) {
    struct Case {
        uint64_t memory;
        bool appleSilicon;
        std::vector<std::string> suggested;
    };
    // The limits are inclusive: exactly 12 GiB moves up a step and one byte less does not, and the
    // same holds for 48 GiB with Apple silicon. On Intel the suggestions at 128 GiB are still
    // those at 12.
    for (const Case& c : {
             Case{0, true, {"qwen3:4b", "qwen3:1.7b"}},
             Case{12 * GiB - 1, true, {"qwen3:4b", "qwen3:1.7b"}},
             Case{12 * GiB, true, {"qwen3:8b", "qwen3:4b"}},
             Case{48 * GiB - 1, true, {"qwen3:8b", "qwen3:4b"}},
             Case{48 * GiB, true, {"qwen3.6:35b-mlx", "qwen3:8b"}},
             Case{12 * GiB - 1, false, {"qwen3:1.7b", "qwen3:4b"}},
             Case{12 * GiB, false, {"qwen3:4b", "qwen3:1.7b"}},
             Case{128 * GiB, false, {"qwen3:4b", "qwen3:1.7b"}},
         }) {
        auto list = Ollama::suggestions(c.memory, c.appleSilicon);
        std::vector<std::string> got;
        for (const auto& s : list) got.push_back(s.name);
        EXPECT_EQ(got, c.suggested) << c.memory << (c.appleSilicon ? " arm" : " intel");
        // The recommended model is the first suggestion, so the order within each list matters.
        EXPECT_EQ(Ollama::recommendedModel(c.memory, c.appleSilicon), c.suggested.front());
    }
    EXPECT_EQ(Ollama::suggestions(64 * GiB, true).front(), (Ollama::Suggestion{"qwen3.6:35b-mlx", "MLX", "23.6 GB"}));
    EXPECT_EQ(Ollama::suggestions(8 * GiB, false).front(), (Ollama::Suggestion{"qwen3:1.7b", "GGUF", "1.4 GB"}));
    // Without arguments the function uses the memory and processor of the machine running the
    // test, so it is compared with the explicit call and not with fixed names.
    EXPECT_EQ(Ollama::suggestions(),
              Ollama::suggestions(corvane::platform::physicalMemoryBytes(), corvane::platform::isAppleSilicon()));
    EXPECT_GT(corvane::platform::physicalMemoryBytes(), 0u);
}

TEST(OllamaModelsTest, SizesSummaryAndDownloadPage) {
    EXPECT_EQ(Ollama::approximateSize("qwen3:8b"), "5.2 GB");
    EXPECT_EQ(Ollama::approximateSize("qwen3.6:35b-mlx"), "23.6 GB");
    // Names are looked up exactly: a capital Q is enough to miss the entry and get the general
    // wording.
    EXPECT_EQ(Ollama::approximateSize("Qwen3:8b"), "a few GB");
    EXPECT_EQ(Ollama::approximateSize("llama3.2"), "a few GB");

    EXPECT_EQ(Ollama::macSummary(16 * GiB, true), "Apple silicon, 16 GB memory");
    // Memory is counted in GiB and rounded to the nearest whole number, so 15.5 is shown as 16 and
    // 15.4 as 15.
    EXPECT_EQ(Ollama::macSummary(static_cast<uint64_t>(15.5 * GiB), true), "Apple silicon, 16 GB memory");
    EXPECT_EQ(Ollama::macSummary(static_cast<uint64_t>(15.4 * GiB), false), "Intel, 15 GB memory");

    EXPECT_TRUE(Ollama::downloadPage().starts_with("https://"));
    EXPECT_TRUE(Ollama::downloadPage().ends_with("/download"));
}

}  // namespace OllamaModelsTest_cpp
}  // namespace
