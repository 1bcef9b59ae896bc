// Times the mailbox's digest and one triage inbox scan of 1000 messages with a
// verdict stored for every one, on a generated sample store, as a person meets
// them: warm (the store unchanged since the last call) and at the first call
// after another connection changed the store (a flag toggled, a message added
// to the inbox, one added to Sent, one moved, one deleted), as Mail changes it
// while the server runs. Each figure is the median of the ratios of pairs run
// in turn with a yardstick in the same run, so that a change in the machine's
// load weighs on both alike:
//   - the fixed scan of the sent messages: everyone the person ever wrote to,
//     read by an index in plain reading (the statement run in its plain form,
//     nothing kept), what a reader that kept nothing would pay at every call;
//   - for the warm figures also the same reads as the operation's, made by an
//     index in plain reading on the same store.
// Mail's accounts come from the Mail stand-in, which reads the store's side
// file.
//
//   bench_mailbox_digest [--messages N] [--home DIR] [--pairs N]
//
// A store is generated in DIR when it has none; without --home, in a folder of
// the run's own, removed when the run ends. The changes accumulate in the
// store: a few dozen rows of a run, dated now.
//
// The ranking runs with triage off and no local model server (the address
// given to it answers nothing), so it only looks up stored decisions (a
// message added by a change has none). The digest's first call on a fresh
// mailbox, which reads what the index keeps while the store is unchanged, is
// shown on its own.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BenchStore.hpp"
#include "Generator.hpp"
#include "Kestrel.hpp"
#include "Mailbox.hpp"
#include "StoreChanges.hpp"
#include "Text.hpp"
#include "TriageStore.hpp"
#include "Triager.hpp"
#include "support/Arguments.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;

namespace {
namespace mailbox_digest_cpp {

double millisOf(const std::function<void()>& fn) {
    auto start = Clock_::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock_::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median times of two operations and the median of their per-pair ratios,
// the two run in turn.
struct Paired {
    double first = 0, second = 0, ratio = 0;
};

Paired paired(int pairs, const std::function<void()>& first, const std::function<void()>& second) {
    std::vector<double> a, b, ratios;
    for (int i = 0; i < pairs; ++i) {
        a.push_back(millisOf(first));
        b.push_back(millisOf(second));
        ratios.push_back(a.back() / b.back());
    }
    return {median(a), median(b), median(ratios)};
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

// The changes the figures after a change are taken at, made as a person's
// Mail makes them, on the newest mail.
const std::array<samplestore::StoreChange, 5> kChanges = {
    samplestore::StoreChange::flagToggled, samplestore::StoreChange::addedToInbox,
    samplestore::StoreChange::addedToSent, samplestore::StoreChange::moved, samplestore::StoreChange::deleted};

// The system's load over the last minute.
double load() {
    double averages[1] = {0};
    return ::getloadavg(averages, 1) == 1 ? averages[0] : -1;
}

}  // namespace mailbox_digest_cpp
}  // namespace

int main(int argc, char** argv) {
    int64_t messages = 100000;
    int pairs = 9;
    fs::path home;
    for (bench::Arguments args(argc, argv); args.next();) {
        if (args.is("--messages")) {
            messages = std::atoll(args.value().c_str());
        } else if (args.is("--home")) {
            home = args.value();
        } else if (args.is("--pairs")) {
            pairs = std::max(1, std::atoi(args.value().c_str()));
        } else {
            bench::fail("usage: bench_mailbox_digest [--messages N] [--home DIR] [--pairs N]");
        }
    }
    home = bench::storeHome(home);
    const auto location = MailIndex::Location::forHome(home);
    bench::ensureSampleStore(home, messages);
    ::setenv("HOME", home.c_str(), 1);
    const double loadBefore = mailbox_digest_cpp::load();

    Mailbox mailbox(Config{}, home / "config.json", location);
    MailIndex plain(location, Clock::system(), &MailIndex::openFolderErrno, MailIndex::Reading::plain);
    const fs::path store = home / "triage.json";
    fs::remove(store);
    mailbox.triageSetup.storePath = store;
    mailbox.triageSetup.localModelServer = "http://127.0.0.1:9";
    const auto accounts = mailbox.accounts(true);  // fills the account cache
    std::set<std::string> visible;
    for (const auto& account : accounts) visible.insert(account.id);
    const auto sentScan = [&] { plain.sentToAddresses(); };

    const double firstDigest = mailbox_digest_cpp::millisOf([&] { mailbox.digest(); });
    const auto digest = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.digest(); },
        [&] {
            plain.waitingOnYouRows(30, 50);
            plain.waitingOnThem(90, 3, 50);
            plain.allBulkSenders(90);
        });
    const auto digestWarm = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.digest(); }, sentScan);

    mailbox_digest_cpp::storeVerdicts(mailbox, 1000);
    const auto noProgress = [](int, int, const ThreadItem*) {};
    const auto items = mailbox.triageInbox(1000, noProgress);
    const auto withVerdict =
        std::count_if(items.begin(), items.end(), [](const ThreadItem& item) { return item.triage.has_value(); });
    // The scan's own index reads, in plain reading.
    const auto scan = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.triageInbox(1000, noProgress); },
        [&] {
            std::vector<int64_t> ids;
            for (const auto& account : accounts) {
                for (const auto& m : plain.listRecentInbox(account.id, 1000)) ids.push_back(m.id);
            }
            if (ids.size() > 1000) ids.resize(1000);
            plain.triageInboxSignals(ids, visible);
            plain.triageKnownAddresses(visible);
        });
    const auto scanWarm = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.triageInbox(1000, noProgress); }, sentScan);

    // The first calls after each kind of change, each pair against the fixed
    // scan: the change, the digest, then the triage scan (as the panel asks
    // for both); another change, then the triage scan alone.
    samplestore::StoreChanges::Options changeOptions;
    changeOptions.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    changeOptions.newestShare = 1;
    samplestore::StoreChanges changes(home, changeOptions);
    struct AfterChange {
        mailbox_digest_cpp::Paired digest, scanAfterDigest, scan;
    };
    std::vector<AfterChange> after;
    for (const auto kind : mailbox_digest_cpp::kChanges) {
        std::vector<double> digestMs, scanAfterMs, scanMs, sentMs, digestRatios, scanAfterRatios, scanRatios;
        for (int i = 0; i < pairs; ++i) {
            if (!changes.make(kind)) bench::fail("the store has no message for " + std::string(changes.name(kind)));
            digestMs.push_back(mailbox_digest_cpp::millisOf([&] { mailbox.digest(); }));
            scanAfterMs.push_back(mailbox_digest_cpp::millisOf([&] { mailbox.triageInbox(1000, noProgress); }));
            changes.make(kind);
            scanMs.push_back(mailbox_digest_cpp::millisOf([&] { mailbox.triageInbox(1000, noProgress); }));
            sentMs.push_back(mailbox_digest_cpp::millisOf(sentScan));
            digestRatios.push_back(digestMs.back() / sentMs.back());
            scanAfterRatios.push_back(scanAfterMs.back() / sentMs.back());
            scanRatios.push_back(scanMs.back() / sentMs.back());
        }
        using mailbox_digest_cpp::median;
        after.push_back({{median(digestMs), median(sentMs), median(digestRatios)},
                         {median(scanAfterMs), median(sentMs), median(scanAfterRatios)},
                         {median(scanMs), median(sentMs), median(scanRatios)}});
    }

    std::printf("store %s, %d pairs, load %.1f at the start, %.1f at the end\n", home.c_str(), pairs, loadBefore,
                mailbox_digest_cpp::load());
    std::printf("the fixed scan of the sent messages (everyone written to, plain reading): %.1f ms\n",
                digestWarm.second);
    std::printf("digest(), warm      %8.1f ms (first call %.1f ms)\n", digest.first, firstDigest);
    std::printf("  ratio             %8.3f x its three reads in plain reading (%.1f ms); %.3f x the sent scan\n",
                digest.ratio, digest.second, digestWarm.ratio);
    std::printf("triageInbox(1000), warm %.1f ms, every verdict stored (%zd of %zu ranked)\n", scan.first,
                static_cast<ssize_t>(withVerdict), items.size());
    std::printf("  ratio             %8.3f x its reads in plain reading (%.1f ms); %.3f x the sent scan\n", scan.ratio,
                scan.second, scanWarm.ratio);
    std::printf("first call after a change by another connection (ms; x the sent scan of the same pair):\n");
    std::printf("  %-30s %18s %26s %18s\n", "", "digest()", "triageInbox after it", "triageInbox");
    for (size_t k = 0; k < after.size(); ++k) {
        const AfterChange& a = after[k];
        std::printf("  %-30s %8.1f (%5.3f x) %16.1f (%5.3f x) %8.1f (%5.3f x)\n",
                    std::string(samplestore::StoreChanges::name(mailbox_digest_cpp::kChanges[k])).c_str(),
                    a.digest.first, a.digest.ratio, a.scanAfterDigest.first, a.scanAfterDigest.ratio, a.scan.first,
                    a.scan.ratio);
    }
    return 0;
}
