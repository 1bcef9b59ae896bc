// The ranker's per-row costs: the cache key of a row (computed for every row
// of a run, up to 1,000), and how far past its deadline a race against a
// hanging operation returns.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Triager.hpp"

using namespace corvane;

namespace {
namespace triager_cpp {

Triager triager() {
    return Triager(Kestrel::Consent("key", {"ACC"}), Kestrel::Questions::defaults(), nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, std::chrono::seconds(12));
}

WaitingRow row(int64_t id) {
    WaitingRow r;
    r.item.messageID = id;
    r.item.accountID = "6C0B7A52-3D0E-4B8B-9E25-7F1C2A0B9D11";
    r.subject = TriageSubject{"Ann Example <ann@example.com>",
                              "Re: the plan for Q3 / budget",
                              "Thanks, I looked at the numbers and I think we can move the launch to the 14th if the "
                              "vendor confirms by Friday. Can you check with them?",
                              false,
                              true,
                              true};
    r.messageIDHeader = "<" + std::to_string(id) + "@mail.example.com>";
    return r;
}

void BM_CacheKeysOfAThousandRows(benchmark::State& state) {
    auto t = triager();
    std::vector<WaitingRow> rows;
    for (int64_t i = 0; i < 1000; ++i) rows.push_back(row(i));
    for (auto _ : state) {
        for (const auto& r : rows) benchmark::DoNotOptimize(t.cacheKey(r));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_CacheKeysOfAThousandRows)->Unit(benchmark::kMillisecond);

// A 20 ms deadline against an operation that never answers in time; the
// counter is how long past the deadline the caller got control back.
void BM_DeadlineOvershootWithHangingOperation(benchmark::State& state) {
    auto clock = Clock::system();
    auto release = std::make_shared<std::atomic<bool>>(false);
    double worstMs = 0;
    double totalMs = 0;
    for (auto _ : state) {
        auto deadline = clock->uptime() + std::chrono::milliseconds(20);
        auto result = Triager::beforeDeadline<int>(deadline, *clock, [release]() -> std::optional<int> {
            while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 1;
        });
        double over = std::chrono::duration<double, std::milli>(clock->uptime() - deadline).count();
        benchmark::DoNotOptimize(result);
        worstMs = std::max(worstMs, over);
        totalMs += over;
    }
    release->store(true);
    state.counters["overshoot_ms_mean"] = totalMs / static_cast<double>(state.iterations());
    state.counters["overshoot_ms_worst"] = worstMs;
    // Let the abandoned workers end before the program does.
    while (release.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}
BENCHMARK(BM_DeadlineOvershootWithHangingOperation)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace triager_cpp
}  // namespace

BENCHMARK_MAIN();
