// Times the mailbox's digest, its list of bulk senders and one triage inbox
// scan of 1000 messages with a verdict stored for every one, on a generated
// sample store, as a person meets them: warm (the store unchanged since the
// last call) and at the first call after another connection changed the store
// or the settings, each kind of change Mail makes while the server runs (a
// flag toggled, a message added to the inbox, one added to Sent, one moved,
// one deleted; one moved into Sent and one out of it, one removed for good, a
// folder removed with its mail, a mailbox renamed; a new message completed by
// a later commit: a sent one's recipients, an inbox one's unsubscribe type, a
// sent one's received date) and an account hidden or shown in the settings. Each figure is the median of the ratios of
// pairs run in turn with a yardstick in the same run, so that a change in the machine's load weighs on both alike:
//   - the fixed scan of the sent messages: everyone the person ever wrote to,
//     read by an index in plain reading (the statement run in its plain form,
//     nothing kept), what a reader that kept nothing would pay at every call;
//   - for the warm figures also the same reads as the operation's, made by an
//     index in plain reading on the same store.
// With --also, the warm digest is timed on each further store too, in turn
// with the first, each against its own sent scan: how the digest grows with
// the store.
// Mail's accounts come from the Mail stand-in, which reads the store's side
// file.
//
//   bench_mailbox_digest [--messages N] [--home DIR] [--pairs N] [--also DIR]...
//
// A store is generated in DIR when it has none; without --home, in a folder of
// the run's own, removed when the run ends. The store named by --home is never
// changed: the changes are made to a copy of it in a folder of the run's own,
// removed when the run ends. The stores named by --also are only read.
//
// The ranking runs with triage off and no local model server (the address
// given to it answers nothing), so it only looks up stored decisions (a
// message added by a change has none). The digest's first call on a fresh
// mailbox, which reads what the index keeps while the store is unchanged, is
// shown on its own.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BenchStore.hpp"
#include "Config.hpp"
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

// A mailbox on a store below home, its decisions in a file of the run's own,
// and a plain index on the same store for the yardsticks. Mail's accounts are
// listed once, while HOME names the store.
struct Reader {
    Reader(const fs::path& home, const fs::path& scratch)
        : location(MailIndex::Location::forHome(home)),
          mailbox(Config{}, home / "config.json", location),
          plain(location, Clock::system(), &MailIndex::openFolderErrno, MailIndex::Reading::plain) {
        ::setenv("HOME", home.c_str(), 1);
        fs::remove(scratch);
        mailbox.triageSetup.storePath = scratch;
        mailbox.triageSetup.localModelServer = "http://127.0.0.1:9";
        accounts = mailbox.accounts(true);  // fills the account cache
        for (const auto& account : accounts) visible.insert(account.id);
    }
    void sentScan() { plain.sentToAddresses(); }

    MailIndex::Location location;
    Mailbox mailbox;
    MailIndex plain;
    std::vector<MailAccount> accounts;
    std::set<std::string> visible;
};

// A change the figures after a change are taken at: one Mail makes to the
// store, on the newest mail, or one the person makes to the settings.
struct Change {
    std::string name;
    // Makes the change; false when the store holds nothing to change so.
    std::function<bool()> make;
    // Makes what the change needs to be made again, and lets the reader take
    // it in, before the change is timed; none when it needs nothing.
    std::function<void()> prepare;
};

// The system's load over the last minute.
double load() {
    double averages[1] = {0};
    return ::getloadavg(averages, 1) == 1 ? averages[0] : -1;
}

}  // namespace mailbox_digest_cpp
}  // namespace

int main(int argc, char** argv) {
    using mailbox_digest_cpp::median;
    using mailbox_digest_cpp::millisOf;
    int64_t messages = 100000;
    int pairs = 9;
    fs::path named;
    std::vector<fs::path> also;
    for (bench::Arguments args(argc, argv); args.next();) {
        if (args.is("--messages")) {
            messages = std::atoll(args.value().c_str());
        } else if (args.is("--home")) {
            named = args.value();
        } else if (args.is("--pairs")) {
            pairs = std::max(1, std::atoi(args.value().c_str()));
        } else if (args.is("--also")) {
            also.push_back(fs::absolute(args.value()));
        } else {
            bench::fail("usage: bench_mailbox_digest [--messages N] [--home DIR] [--pairs N] [--also DIR]...");
        }
    }
    for (const fs::path& other : also) {
        if (!fs::exists(MailIndex::Location::forHome(other).indexPath))
            bench::fail("no mail store below " + other.string());
    }
    // The store the changes are made to: the run's own.
    fs::path home = bench::storeHome(named);
    bench::ensureSampleStore(home, messages);
    if (!named.empty()) home = bench::copyOfStore(home);
    const fs::path scratch = home / "bench-scratch";
    fs::create_directories(scratch);
    const double loadBefore = mailbox_digest_cpp::load();

    // How the warm digest grows with the store: each store's digest in turn
    // with the others', each against its own sent scan.
    struct Sized {
        fs::path store;
        mailbox_digest_cpp::Paired digest;
    };
    std::vector<Sized> sized;
    if (!also.empty()) {
        std::vector<fs::path> stores = {home};
        stores.insert(stores.end(), also.begin(), also.end());
        std::vector<std::unique_ptr<mailbox_digest_cpp::Reader>> readers;
        for (size_t i = 0; i < stores.size(); ++i) {
            readers.push_back(std::make_unique<mailbox_digest_cpp::Reader>(
                stores[i], scratch / ("triage-" + std::to_string(i) + ".json")));
            readers.back()->mailbox.digest();
        }
        std::vector<std::vector<double>> digestMs(stores.size()), sentMs(stores.size()), ratios(stores.size());
        for (int p = 0; p < pairs; ++p) {
            for (size_t i = 0; i < stores.size(); ++i) {
                digestMs[i].push_back(millisOf([&] { readers[i]->mailbox.digest(); }));
                sentMs[i].push_back(millisOf([&] { readers[i]->sentScan(); }));
                ratios[i].push_back(digestMs[i].back() / sentMs[i].back());
            }
        }
        for (size_t i = 0; i < stores.size(); ++i)
            sized.push_back({stores[i], {median(digestMs[i]), median(sentMs[i]), median(ratios[i])}});
    }

    mailbox_digest_cpp::Reader reader(home, scratch / "triage.json");
    Mailbox& mailbox = reader.mailbox;
    MailIndex& plain = reader.plain;
    const auto sentScan = [&] { reader.sentScan(); };

    const double firstDigest = millisOf([&] { mailbox.digest(); });
    const auto digest = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.digest(); },
        [&] {
            plain.waitingOnYouRows(30, 50);
            plain.waitingOnThem(90, 3, 50);
            plain.allBulkSenders(90);
        });
    const auto digestWarm = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.digest(); }, sentScan);
    mailbox.bulkSenders(90, 200);
    const auto bulkWarm = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.bulkSenders(90, 200); }, sentScan);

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
            for (const auto& account : reader.accounts) {
                for (const auto& m : plain.listRecentInbox(account.id, 1000)) ids.push_back(m.id);
            }
            if (ids.size() > 1000) ids.resize(1000);
            plain.triageInboxSignals(ids, reader.visible);
            plain.triageKnownAddresses(reader.visible);
        });
    const auto scanWarm = mailbox_digest_cpp::paired(
        pairs, [&] { mailbox.triageInbox(1000, noProgress); }, sentScan);

    // The changes, made by a connection of their own (or, for the settings, a
    // file written as the app writes it).
    samplestore::StoreChanges::Options changeOptions;
    changeOptions.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    changeOptions.newestShare = 1;
    samplestore::StoreChanges changes(home, changeOptions);
    std::vector<mailbox_digest_cpp::Change> kinds;
    using samplestore::StoreChange;
    for (const StoreChange kind :
         {StoreChange::flagToggled, StoreChange::addedToInbox, StoreChange::addedToSent, StoreChange::moved,
          StoreChange::deleted, StoreChange::movedIntoSent, StoreChange::movedOutOfSent, StoreChange::expunged,
          StoreChange::mailboxRemoved, StoreChange::mailboxRenamed, StoreChange::recipientsAdded,
          StoreChange::bulkTypeSet, StoreChange::sentRedated}) {
        mailbox_digest_cpp::Change change;
        change.name = std::string(samplestore::StoreChanges::name(kind));
        change.make = [&changes, kind] { return changes.make(kind).has_value(); };
        if (const auto preparation = samplestore::StoreChanges::preparation(kind)) {
            change.prepare = [&changes, &mailbox, &noProgress, preparation] {
                if (!changes.make(*preparation)) bench::fail("the store cannot be prepared for a change");
                mailbox.digest();
                mailbox.triageInbox(1000, noProgress);
            };
        }
        kinds.push_back(std::move(change));
    }
    // The work account's addresses hidden, then shown again, by turns.
    {
        const MailAccount work = reader.accounts.size() > 1 ? reader.accounts[1] : reader.accounts.at(0);
        auto hidden = std::make_shared<bool>(false);
        mailbox_digest_cpp::Change change;
        change.name = "an account hidden or shown";
        change.make = [hidden, work, settings = mailbox.settingsPath()] {
            Config config;
            *hidden = !*hidden;
            if (*hidden) config.hiddenAddresses = work.addresses;
            config.save(settings);
            return true;
        };
        kinds.push_back(std::move(change));
    }

    // The first calls after each kind of change, each pair against the fixed
    // scan: the change, the digest, then the triage scan (as the panel asks
    // for both); another change, then the triage scan alone.
    struct AfterChange {
        mailbox_digest_cpp::Paired digest, scanAfterDigest, scan;
    };
    std::vector<AfterChange> after;
    for (const auto& change : kinds) {
        std::vector<double> digestMs, scanAfterMs, scanMs, sentMs, digestRatios, scanAfterRatios, scanRatios;
        for (int i = 0; i < pairs; ++i) {
            if (change.prepare) change.prepare();
            if (!change.make()) bench::fail("the store has no message for " + change.name);
            digestMs.push_back(millisOf([&] { mailbox.digest(); }));
            scanAfterMs.push_back(millisOf([&] { mailbox.triageInbox(1000, noProgress); }));
            if (change.prepare) change.prepare();
            change.make();
            scanMs.push_back(millisOf([&] { mailbox.triageInbox(1000, noProgress); }));
            sentMs.push_back(millisOf(sentScan));
            digestRatios.push_back(digestMs.back() / sentMs.back());
            scanAfterRatios.push_back(scanAfterMs.back() / sentMs.back());
            scanRatios.push_back(scanMs.back() / sentMs.back());
        }
        after.push_back({{median(digestMs), median(sentMs), median(digestRatios)},
                         {median(scanAfterMs), median(sentMs), median(scanAfterRatios)},
                         {median(scanMs), median(sentMs), median(scanRatios)}});
    }
    // The whole list of bulk senders after a change: counted again.
    std::vector<double> bulkAfterMs, bulkAfterRatios;
    for (int i = 0; i < pairs; ++i) {
        changes.make(StoreChange::flagToggled);
        bulkAfterMs.push_back(millisOf([&] { mailbox.bulkSenders(90, 200); }));
        bulkAfterRatios.push_back(bulkAfterMs.back() / millisOf(sentScan));
    }

    std::printf("store %s (a copy of %s), %d pairs, load %.1f at the start, %.1f at the end\n", home.c_str(),
                named.empty() ? "none" : named.c_str(), pairs, loadBefore, mailbox_digest_cpp::load());
    std::printf("the fixed scan of the sent messages (everyone written to, plain reading): %.1f ms\n",
                digestWarm.second);
    std::printf("digest(), warm      %8.1f ms (first call %.1f ms)\n", digest.first, firstDigest);
    std::printf("  ratio             %8.3f x its three reads in plain reading (%.1f ms); %.3f x the sent scan\n",
                digest.ratio, digest.second, digestWarm.ratio);
    std::printf("bulkSenders(90, 200), warm %.1f ms: %.3f x the sent scan; after a change %.1f ms: %.3f x\n",
                bulkWarm.first, bulkWarm.ratio, median(bulkAfterMs), median(bulkAfterRatios));
    std::printf("triageInbox(1000), warm %.1f ms, every verdict stored (%zd of %zu ranked)\n", scan.first,
                static_cast<ssize_t>(withVerdict), items.size());
    std::printf("  ratio             %8.3f x its reads in plain reading (%.1f ms); %.3f x the sent scan\n", scan.ratio,
                scan.second, scanWarm.ratio);
    std::printf("first call after a change by another connection (ms; x the sent scan of the same pair):\n");
    std::printf("  %-30s %18s %26s %18s\n", "", "digest()", "triageInbox after it", "triageInbox");
    for (size_t k = 0; k < after.size(); ++k) {
        const AfterChange& a = after[k];
        std::printf("  %-30s %8.1f (%5.3f x) %16.1f (%5.3f x) %8.1f (%5.3f x)\n", kinds[k].name.c_str(), a.digest.first,
                    a.digest.ratio, a.scanAfterDigest.first, a.scanAfterDigest.ratio, a.scan.first, a.scan.ratio);
    }
    if (!sized.empty()) {
        std::printf("digest(), warm, by store (each against its own sent scan, in turn):\n");
        for (const Sized& s : sized) {
            std::printf("  %-40s %8.1f ms (%5.3f x its sent scan of %.1f ms); %.2f x the first store's\n",
                        s.store.c_str(), s.digest.first, s.digest.ratio, s.digest.second,
                        s.digest.first / sized.front().digest.first);
        }
    }
    return 0;
}
