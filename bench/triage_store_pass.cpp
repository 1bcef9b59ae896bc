// The stored-verdict pass of a ranking run against a decision file of 5,000
// verdicts: a fresh store object, its generation, then for each of 1,000 rows a
// lookup of the row's key and, when that misses, of its "#unsure" variant.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Json.hpp"
#include "TriageStore.hpp"

using namespace corvane;

namespace {
namespace triage_store_pass_cpp {

// Temporary folder with a decision file of 5,000 verdicts, numbered 0 to 4999 and spread over
// three accounts by i % 3. pass() rebuilds the same keys and accounts, so the two must change
// together.
struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path file;

    Fixture() {
        // mkdtemp replaces the X's in place, so it needs this writable string.
        std::string base = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        dir = ::mkdtemp(base.data());
        file = dir / "triage.json";
        TriageStore store(file);
        std::vector<TriageStore::BatchDecision> batch;
        Timestamp t{std::chrono::seconds(1'800'000'000)};
        for (int i = 0; i < 5000; ++i) {
            Triage v(Triage::Kind::person, 0.5, 1, 0.9, Triage::Source::kestrel, "kestrel-1",
                     t + std::chrono::seconds(i));
            batch.push_back(
                {"v3:" + std::to_string(i) + ":0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                 "account-" + std::to_string(i % 3), v, std::nullopt});
        }
        store.commit(batch, store.workGeneration());
    }
    ~Fixture() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Must match the constructor's key text exactly, or the decided pass finds nothing.
    static std::string key(int i) {
        return "v3:" + std::to_string(i) + ":0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    }
};

// Built on the first call and shared by both benchmarks; pass() calls it before its loop, so
// filling the file is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void pass(benchmark::State& state, bool decided) {
    auto& f = fixture();
    for (auto _ : state) {
        TriageStore store(f.file);
        benchmark::DoNotOptimize(store.workGeneration());
        int found = 0;
        for (int row = 0; row < 1000; ++row) {
            // Decided rows take every fifth verdict, 0 to 4995: row 7 gives 35, stored under
            // account-2. The others take 10000 to 10999, past the last stored number, so both
            // lookups miss and 1,000 rows cost 2,000 lookups.
            int i = decided ? row * 5 : 10'000 + row;
            std::string account = "account-" + std::to_string(i % 3);
            auto k = Fixture::key(i);
            if (store.lookup(k, account)) {
                ++found;
                continue;
            }
            if (store.lookup(k + "#unsure", account)) ++found;
        }
        // A wrong count marks the run as failed, since its time would measure another mix of hits
        // and misses.
        if (found != (decided ? 1000 : 0)) state.SkipWithError("unexpected lookups");
    }
}

void BM_StoredVerdictPassAllDecided(benchmark::State& state) { pass(state, true); }
void BM_StoredVerdictPassNoneDecided(benchmark::State& state) { pass(state, false); }

}  // namespace triage_store_pass_cpp
}  // namespace

namespace {
namespace triage_store_pass_cpp {

BENCHMARK(BM_StoredVerdictPassAllDecided)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredVerdictPassNoneDecided)->Unit(benchmark::kMillisecond);

}  // namespace triage_store_pass_cpp
}  // namespace
BENCHMARK_MAIN();
