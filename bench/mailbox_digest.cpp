// Times the mailbox's digest and one triage inbox scan of 1000 messages with a
// verdict stored for every one, on a generated sample store, each against the
// same reads made by an index in plain reading on the same store (every
// statement prepared and run in its plain form, nothing kept): the two run in
// turn, pair by pair, and the figure is the median of the pairs' ratios, so
// that a change in the machine's load weighs on both alike. Mail's accounts
// come from the Mail stand-in, which reads the store's side file.
//
//   bench_mailbox_digest [--messages N] [--home DIR] [--pairs N]
//
// A store is generated in DIR when it has none; without --home, in a folder of
// the run's own, removed when the run ends.
//
// The ranking runs with triage off and no local model server (the address
// given to it answers nothing), so it only looks up stored decisions. The
// digest's first call, which reads what the index keeps while the store is
// unchanged, is shown on its own.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BenchStore.hpp"
#include "Generator.hpp"
#include "Kestrel.hpp"
#include "Mailbox.hpp"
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

    Mailbox mailbox(Config{}, home / "config.json", location);
    MailIndex plain(location, Clock::system(), &MailIndex::openFolderErrno, MailIndex::Reading::plain);
    const fs::path store = home / "triage.json";
    fs::remove(store);
    mailbox.triageSetup.storePath = store;
    mailbox.triageSetup.localModelServer = "http://127.0.0.1:9";
    const auto accounts = mailbox.accounts(true);  // fills the account cache
    std::set<std::string> visible;
    for (const auto& account : accounts) visible.insert(account.id);

    const double firstDigest = mailbox_digest_cpp::millisOf([&] { mailbox.digest(); });
    const auto digest = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.digest(); },
        [&] {
            plain.waitingOnYouRows(30, 50);
            plain.waitingOnThem(90, 3, 50);
            plain.allBulkSenders(90);
        });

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

    std::printf("store %s, %d pairs\n", home.c_str(), pairs);
    std::printf("digest()           %8.1f ms (first call %.1f ms); its three reads in plain reading %.1f ms\n",
                digest.first, firstDigest, digest.second);
    std::printf("  ratio            %8.3f x the plain reads\n", digest.ratio);
    std::printf(
        "triageInbox(1000)  %8.1f ms, every verdict stored (%zd of %zu ranked); its reads in plain reading "
        "%.1f ms\n",
        scan.first, static_cast<ssize_t>(withVerdict), items.size(), scan.second);
    std::printf("  ratio            %8.3f x the plain reads\n", scan.ratio);
    return 0;
}
