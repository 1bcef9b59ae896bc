// The Triage Inbox window while a scan runs: one progress report per row of
// the scan, each applied to the scan model and everything the window builds
// from it (the flattened section list, the status, the summary, the trail, the
// card). Each report is timed on its own; the counters give the median and the
// worst per report (targets: a median of at most 0.5 ms, a worst of at most
// 16 ms, one frame). Two windows: as a new one opens (the action sections
// open) and with every section and sender group open.
//
//   bench_triage_window [--rows N] [Google Benchmark's own flags]
//
// The scan has 2,000 rows unless --rows says otherwise.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "TriageInbox/TriageInboxWindowModel.hpp"
#include "support/ModelBench.hpp"

using namespace corvane;
using namespace corvane::app;
using bench::InlineScheduler;
using bench::percentile;

namespace {
namespace triage_window_cpp {

// The rows of every scan (--rows).
int scanRows = 2000;

// A scan of messages of every kind, some reported twice, timing each report.
class TimedSource final : public TriageSource {
public:
    std::vector<double> millis;

    std::vector<ThreadItem> triageInbox(int64_t, const TriageSource::Progress& progress, CancelToken*) override {
        const auto messages = scanOf(scanRows);
        millis.clear();
        millis.reserve(messages.size() + 100);
        progress(0, static_cast<int>(messages.size()), nullptr);
        int reported = 0;
        for (size_t i = 0; i < messages.size(); ++i) {
            timed(progress, ++reported, static_cast<int>(messages.size()), messages[i]);
            // Now and then a message comes again with another verdict.
            if (i % 10 == 9) {
                ThreadItem again = messages[i - 5];
                if (again.triage) again.triage->requiresAction = 0.9;
                timed(progress, reported, static_cast<int>(messages.size()), again);
            }
        }
        return messages;
    }

private:
    void timed(const TriageSource::Progress& progress, int reported, int total, const ThreadItem& item) {
        const auto start = std::chrono::steady_clock::now();
        progress(reported, total, &item);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    static std::vector<ThreadItem> scanOf(int count) {
        const Triage::Kind kinds[] = {Triage::Kind::person, Triage::Kind::transactional, Triage::Kind::newsletter,
                                      Triage::Kind::junk};
        const char* senders[] = {"Ann Lee <ann@example.com>", "Shopwell <offers@shopwell.example>",
                                 "Daily Digest <digest@news.example.com>", "receipts@payments.example",
                                 "Fly Nordic <no-reply@flynordic.example>"};
        const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        std::vector<ThreadItem> out;
        for (int i = 0; i < count; ++i) {
            ThreadItem item;
            item.messageID = 10'000 + i;
            item.accountID = "5F3B7C1A-2D4E-4A8B-9C0D-1E2F3A4B5C6D";
            item.subject = "Message " + std::to_string(i) + " about the plan for next week";
            item.counterpart = i % 7 == 0 ? "Person " + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>"
                                          : senders[i % 5];
            item.date = now - std::chrono::minutes(17 * i);
            item.redactedSnippet = "Thanks, I looked at the numbers and I think we can move the launch.";
            if (i % 9 == 4) {
                item.triageSkip = TriageSkipReason::overLocalBudget;
            } else {
                const double action = i % 4 == 0 ? 0.8 : 0.2;
                item.triage =
                    Triage(kinds[i % 4], (i % 5) * 0.2, (i % 3) * 0.8, 0.9,
                           i % 6 == 0 ? Triage::Source::local : Triage::Source::kestrel, "kestrel-1", now, action);
            }
            out.push_back(std::move(item));
        }
        return out;
    }
};

void scanWithWindow(benchmark::State& state, bool everythingOpen) {
    auto scheduler = std::make_shared<InlineScheduler>();
    auto source = std::make_shared<TimedSource>();
    std::vector<double> all;
    for (auto _ : state) {
        TriageInboxModel scan(source, scheduler);
        TriageInboxWindowModel window(&scan, true, std::make_shared<triagetext::DateWords>("en_US", "UTC"));
        window.setTriageActive(true);
        if (everythingOpen) {
            for (auto section : allInboxSections) {
                const QString title = QString::fromUtf8(sectionTitle(section).data());
                if (!window.listState().expandedSections.count(section)) window.toggleSection(title);
            }
            for (const char* id : {"People:ann lee", "Updates:payments", "Updates:fly nordic", "Bulk:shopwell",
                                   "Bulk:daily digest", "Suspected spam:shopwell", "Suspected spam:daily digest"})
                window.toggleSender(id);
        }
        scan.scan(scanRows);
        scheduler->runAll();
        all.insert(all.end(), source->millis.begin(), source->millis.end());
        benchmark::DoNotOptimize(window.list()->count());
    }
    state.counters["reports"] = static_cast<double>(all.size());
    state.counters["median_ms"] = percentile(all, 0.5);
    state.counters["p99_ms"] = percentile(all, 0.99);
    state.counters["worst_ms"] = *std::max_element(all.begin(), all.end());
}

void BM_ReportsNewWindow(benchmark::State& state) { scanWithWindow(state, false); }
void BM_ReportsEverythingOpen(benchmark::State& state) { scanWithWindow(state, true); }
BENCHMARK(BM_ReportsNewWindow)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReportsEverythingOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace triage_window_cpp
}  // namespace

int main(int argc, char** argv) {
    // --rows is this benchmark's own; the rest go to Google Benchmark.
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--rows" && i + 1 < argc) {
            triage_window_cpp::scanRows = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    std::printf("scan of %d rows\n", triage_window_cpp::scanRows);
    return bench::runBenchmarks(restCount, rest.data());
}
