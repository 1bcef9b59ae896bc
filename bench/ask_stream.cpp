// The Ask window while an answer streams in: a conversation of 200 turns,
// then 1,000 streamed pieces appended to the last one, each through the Ask
// model (the event handed over, applied, the turn edited) and its turn list
// (the one row told of its new text, which a listener reads back as a view
// would). Each piece is timed on its own; the counters give the median and
// the worst per piece in microseconds (target: a median of at most 2 ms) and how many list
// resets and row insertions the streaming caused (target: none).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "Ask/AskModel.hpp"
#include "support/ModelBench.hpp"

using namespace corvane;
using namespace corvane::app;
using bench::InlineScheduler;
using bench::percentile;

namespace {
namespace ask_stream_cpp {

// Streams 1,000 pieces of an answer, timing each hand-over.
class StreamingAssistant final : public AskAssistant {
public:
    std::vector<double> millis;

    void ask(const std::string&, const Ollama::Model&, const std::function<void(const Event&)>& onEvent,
             CancelToken*) override {
        onEvent(Event::tool("waiting_on_you", "Finding what is waiting on you"));
        for (int i = 0; i < 1000; ++i) {
            const auto piece = Event::textPiece(i % 40 == 39 ? "**soon**.\n- " : "word ");
            const auto start = std::chrono::steady_clock::now();
            onEvent(piece);
            millis.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        onEvent(Event::done());
    }
    void reset() override {}
    std::string undoLast() override { return {}; }
    void setConfirmation(LocalAssistant::Confirm) override {}
};

class Services final : public AskServices {
public:
    bool isServerRunning() override { return true; }
    std::vector<Ollama::Model> localModels() override { return {}; }
    void pull(const std::string&, const std::function<void(int64_t, int64_t)>&) override {}
    bool serverInstalled() override { return true; }
    int countAccounts() override { return 2; }
    Config loadConfig() override { return {}; }
    void updateConfig(const std::function<void(Config&)>&) override {}
};

class Installer final : public ServerInstaller {
public:
    Phase phase() const override { return Phase::running(); }
    void setOnPhase(std::function<void(const Phase&)>) override {}
    void setUpAndWait(std::function<void()> done) override { done(); }
    void cancel() override {}
};

void BM_StreamIntoTheLastOf200Turns(benchmark::State& state) {
    auto scheduler = std::make_shared<InlineScheduler>();
    auto assistant = std::make_shared<StreamingAssistant>();
    std::vector<double> all;
    int resets = 0;
    int inserted = 0;
    for (auto _ : state) {
        AskModel::Environment env;
        env.assistant = assistant;
        env.services = std::make_shared<Services>();
        env.installer = std::make_shared<Installer>();
        env.scheduler = scheduler;
        AskModel model(env);
        AskModel::PreviewState earlier;
        earlier.models = {{"qwen3:8b", "8.2B", 5'200'000'000, true, true}};
        earlier.selected = "qwen3:8b";
        for (int i = 0; i < 99; ++i) {
            earlier.turns.emplace_back("user", "What is waiting on me from the team this week?");
            LocalAssistant::Turn answer("assistant", std::string(600, 'a'), {"Finding what is waiting on you"});
            answer.actionLine = "Archived 3.";
            earlier.turns.push_back(std::move(answer));
        }
        model.showStateForPreview(std::move(earlier));
        AskTurnList* list = model.turnList();
        // A view's share: the changed row's text is read again.
        size_t read = 0;
        QObject::connect(list, &QAbstractItemModel::dataChanged, [&](const QModelIndex& at, const QModelIndex&) {
            read += list->data(at, AskTurnList::TextRole).toString().size();
        });
        QObject::connect(list, &QAbstractItemModel::modelReset, [&] { ++resets; });
        QObject::connect(list, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });

        model.send("Summarize today's inbox");  // the 199th and 200th turns
        inserted -= 2;
        assistant->millis.clear();
        scheduler->runAll();
        all.insert(all.end(), assistant->millis.begin(), assistant->millis.end());
        benchmark::DoNotOptimize(read);
        if (model.turns().size() != 200) state.SkipWithError("the conversation is not 200 turns");
        if (model.turns().back().text.size() != 975 * 5 + 25 * 12) state.SkipWithError("pieces went missing");
    }
    state.counters["pieces"] = static_cast<double>(all.size());
    // In microseconds, so that a figure far below the 2 ms target still reads.
    state.counters["median_us"] = percentile(all, 0.5) * 1000;
    state.counters["p99_us"] = percentile(all, 0.99) * 1000;
    state.counters["worst_us"] = *std::max_element(all.begin(), all.end()) * 1000;
    state.counters["resets"] = resets;
    state.counters["rows_inserted"] = inserted;
}
BENCHMARK(BM_StreamIntoTheLastOf200Turns)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace ask_stream_cpp
}  // namespace

int main(int argc, char** argv) { return bench::runBenchmarks(argc, argv); }
