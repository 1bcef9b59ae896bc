// Times the mailbox's digest beside its three bare index reads, and one triage
// inbox scan of 1000 messages, on a generated sample store (warm cache). Mail's
// accounts come from the Mail stand-in, which reads the store's side file.
//
//   bench_mailbox_digest [--messages N] [--home DIR]
//
// A store is generated in DIR when it has none; without --home, in a folder of
// the run's own, removed when the run ends.
//
// The ranking runs with triage off and no local model server (the address
// given to it answers nothing), so it only looks up stored decisions: the scan
// is timed first with an empty decision store, then with a verdict stored for
// every message it ranks.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "BenchStore.hpp"
#include "Generator.hpp"
#include "Kestrel.hpp"
#include "Mailbox.hpp"
#include "Text.hpp"
#include "TriageStore.hpp"
#include "Triager.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;

namespace {

double timed(const std::function<void()>& fn) {
    auto start = Clock_::now();
    fn();
    return std::chrono::duration<double>(Clock_::now() - start).count();
}

// The best time of each of two operations over that many rounds, run in turn,
// so that a change in the machine's load weighs on both alike.
std::pair<double, double> bestOfEach(int runs, const std::function<void()>& first,
                                     const std::function<void()>& second) {
    double a = 1e300, b = 1e300;
    for (int i = 0; i < runs; ++i) {
        a = std::min(a, timed(first));
        b = std::min(b, timed(second));
    }
    return {a, b};
}

// Stores a confident verdict for every message the scan ranks, through the
// decision store's own interface, as an earlier ranking would have left them.
void storeVerdicts(Mailbox& mailbox, int64_t limit) {
    const Triager keys(Kestrel::Consent(), mailbox.config().triageQuestions.value_or(Kestrel::Questions::defaults()),
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, std::chrono::seconds(12));
    TriageStore store(*mailbox.triageSetup.storePath);
    const Triage verdict(Triage::Kind::person, 0.9, 0.5, 0.95, Triage::Source::kestrel, std::string(Kestrel::model),
                         std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    for (const WaitingRow& row : mailbox.triageInboxRows(limit))
        store.remember(keys.cacheKey(row), row.item.accountID, verdict);
    store.save();
}

}  // namespace

int main(int argc, char** argv) {
    int64_t messages = 100000;
    fs::path home;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--messages" && i + 1 < argc) {
            messages = std::atoll(argv[++i]);
        } else if (arg == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else {
            std::cerr << "usage: bench_mailbox_digest [--messages N] [--home DIR]\n";
            return 2;
        }
    }
    home = bench::storeHome(home);
    const auto location = MailIndex::Location::forHome(home);
    bench::ensureSampleStore(home, messages);
    ::setenv("HOME", home.c_str(), 1);

    Mailbox mailbox(Config{}, home / "config.json", location);
    // One decision store stays empty (a ranking with triage off stores nothing);
    // the other gets a verdict for every message the scan ranks.
    const fs::path emptyStore = home / "triage-empty.json";
    const fs::path fullStore = home / "triage.json";
    fs::remove(emptyStore);
    fs::remove(fullStore);
    mailbox.triageSetup.storePath = emptyStore;
    mailbox.triageSetup.localModelServer = "http://127.0.0.1:9";
    mailbox.accounts(true);  // fills the account cache

    MailIndex& index = mailbox.index();
    const auto [bare, digest] = bestOfEach(
        7,
        [&] {
            index.waitingOnYouRows(30, 50);
            index.waitingOnThem(90, 3, 50);
            index.allBulkSenders(90);
        },
        [&] { mailbox.digest(); });
    const auto [bareWaiting, waiting] = bestOfEach(
        5, [&] { index.waitingOnYouRows(30, 50); }, [&] { mailbox.waitingOnYou(30, 50); });
    const double accounts = timed([&] { mailbox.accounts(false); });

    mailbox.triageSetup.storePath = fullStore;
    storeVerdicts(mailbox, 1000);
    const auto noProgress = [](int, int, const ThreadItem*) {};
    const auto cachedItems = mailbox.triageInbox(1000, noProgress);
    const auto withVerdict = std::count_if(cachedItems.begin(), cachedItems.end(),
                                           [](const ThreadItem& item) { return item.triage.has_value(); });
    const auto [scan, cachedScan] = bestOfEach(
        5,
        [&] {
            mailbox.triageSetup.storePath = emptyStore;
            mailbox.triageInbox(1000, noProgress);
        },
        [&] {
            mailbox.triageSetup.storePath = fullStore;
            mailbox.triageInbox(1000, noProgress);
        });

    std::printf("store %s\n", home.c_str());
    std::printf("three bare reads   %8.1f ms\n", bare * 1000);
    std::printf("digest()           %8.1f ms  (%.2f x the bare reads)\n", digest * 1000, digest / bare);
    std::printf("waiting on you: bare %.1f ms, ranked %.1f ms; account list %.1f ms\n", bareWaiting * 1000,
                waiting * 1000, accounts * 1000);
    std::printf("triageInbox(1000)  %8.1f ms nothing stored, %.1f ms every verdict stored (%zd of %zu ranked)\n",
                scan * 1000, cachedScan * 1000, static_cast<ssize_t>(withVerdict), cachedItems.size());
    return 0;
}
