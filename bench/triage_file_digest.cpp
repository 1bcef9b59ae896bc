// Times the mailbox's digest with triage on against each triage.json a person
// may have: none, a sound one at the store's limit of 5,000 verdicts, and one
// damaged in each way met so far (broken JSON, JSON of another shape, each of
// 1 MiB; a pipe, a folder and a link to /dev/zero in the file's place). Each
// figure is the median of the ratios of digests run in turn with the digest of
// a mailbox that has no triage.json, in the same run, so that a change in the
// machine's load weighs on both alike; beside it, the most memory the digest
// took above what was in use when it began (the program's own allocations,
// counted as they are made), against the same for no file.
//
// Triage is on: Kestrel switched on with a key for every account, answering
// at once from a stand-in on a loopback port (in one row, with a failure to
// every request); the local model's address answers nothing. Each file is timed two ways:
//   - again: as the digest before left it, as every digest but the first
//     meets it (the first, untimed, asked Kestrel about the messages that had
//     no verdict yet), the file left alone since for as long as it takes to
//     settle (TriageStore::settleTime; a person's digests are minutes apart);
//   - first: laid anew before each digest (outside the time), so that the
//     digest's messages have no verdict in it and go to Kestrel, each claimed
//     in the file before it is asked and all stored after; the yardstick's
//     file is removed before each of its digests likewise.
// With each digest it counts, as the file system reports them, how often the
// file was read (opened and read from) and replaced (a new file renamed into
// its place) while the digest ran.
//
//   bench_triage_file_digest [--messages N] [--pairs N] [--home DIR]
//
// A store is generated in DIR when it has none; without --home, in a folder of
// the run's own, removed when the run ends. The run's files are kept in a
// folder of its own below the store's home.

#include <malloc.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "BenchStore.hpp"
#include "Config.hpp"
#include "Generator.hpp"
#include "KestrelStandIn.hpp"
#include "Mailbox.hpp"
#include "Text.hpp"
#include "TriageStore.hpp"
#include "Triager.hpp"
#include "support/Arguments.hpp"

using namespace corvane;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The program's allocations, counted as they are made: what is in use, and
// the most that was since the last reset.

namespace {
namespace triage_file_digest_cpp {

std::atomic<size_t> inUse{0};
std::atomic<size_t> peak{0};

void* counted(void* p) {
    if (!p) throw std::bad_alloc();
    const size_t now = inUse.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void uncounted(void* p) noexcept {
    if (!p) return;
    inUse.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace triage_file_digest_cpp
}  // namespace

void* operator new(size_t n) { return triage_file_digest_cpp::counted(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return triage_file_digest_cpp::counted(std::malloc(n ? n : 1)); }
void* operator new(size_t n, std::align_val_t a) {
    return triage_file_digest_cpp::counted(std::aligned_alloc(
        static_cast<size_t>(a), (n + static_cast<size_t>(a) - 1) / static_cast<size_t>(a) * static_cast<size_t>(a)));
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { triage_file_digest_cpp::uncounted(p); }
void operator delete[](void* p) noexcept { triage_file_digest_cpp::uncounted(p); }
void operator delete(void* p, size_t) noexcept { triage_file_digest_cpp::uncounted(p); }
void operator delete[](void* p, size_t) noexcept { triage_file_digest_cpp::uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { triage_file_digest_cpp::uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { triage_file_digest_cpp::uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { triage_file_digest_cpp::uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { triage_file_digest_cpp::uncounted(p); }

namespace {
namespace triage_file_digest_cpp {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What the file system reports of one file: how often it was read (an open
// followed by reads; the reads of one open come as one report, kept apart from
// the next open's by the opens and closes between them) and replaced by a
// rename.
class FileWatch {
public:
    explicit FileWatch(const fs::path& file) : name_(file.filename().string()) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 ||
            ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE | IN_MOVED_TO) < 0)
            bench::fail("cannot watch " + file.parent_path().string());
    }
    ~FileWatch() { ::close(fd_); }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // What was reported since the last call.
    std::pair<int, int> readsAndReplacements() {
        int reads = 0, replacements = 0;
        alignas(inotify_event) std::array<char, 1 << 16> buffer{};
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->len > 0 && name_ == event->name) {
                    if (event->mask & IN_ACCESS) ++reads;
                    if (event->mask & IN_MOVED_TO) ++replacements;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return {reads, replacements};
    }

private:
    std::string name_;
    int fd_ = -1;
};

// One digest: its time, the most memory it took above what was in use when
// it began, and how often triage.json was read and replaced while it ran.
struct Run {
    double ms = 0;
    double peakMB = 0;
    int reads = 0;
    int replacements = 0;
};

Run digestOnce(Mailbox& mailbox, FileWatch& watch) {
    watch.readsAndReplacements();
    const size_t start = inUse.load();
    peak.store(start);
    const auto began = std::chrono::steady_clock::now();
    mailbox.digest();
    Run run;
    run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    run.peakMB = static_cast<double>(peak.load() - start) / (1 << 20);
    std::tie(run.reads, run.replacements) = watch.readsAndReplacements();
    return run;
}

// What the store writes: 5,000 verdicts of its own making, a month old, and
// the log of the requests that brought them.
void writeFullStore(const fs::path& file) {
    TriageStore store(file);
    const auto decided =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::hours(24 * 30);
    const std::string accounts[] = {text::randomUUID(), text::randomUUID()};
    std::vector<TriageStore::BatchDecision> batch;
    for (int i = 0; i < static_cast<int>(TriageStore::capacity); ++i) {
        const Triage verdict(Triage::Kind::person, 0.4, 0.5, 0.93, Triage::Source::kestrel, std::string(Kestrel::model),
                             decided + std::chrono::seconds(i), 0.3);
        std::string digest = text::randomUUID() + text::randomUUID();
        std::erase(digest, '-');
        batch.push_back({"v3:" + digest.substr(0, 64) + ":mid:<" + text::randomUUID() + "@mail.example.com>",
                         accounts[i % 2], verdict, std::nullopt});
    }
    store.commit(batch, store.workGeneration());
}

// A file laid in triage.json's place, anew each time it is called.
struct Kind {
    std::string name;
    std::function<void(const fs::path&)> lay;  // none: no file at all
    // Kestrel answers every request with a failure, for the case and for no
    // file alike: no verdict is kept, and every digest claims its messages
    // and gives each claim up again.
    bool kestrelFails = false;
};

std::vector<Kind> kinds(const fs::path& fullStore) {
    const auto text = [](std::string bytes) {
        return [bytes](const fs::path& at) {
            FILE* f = std::fopen(at.c_str(), "wb");
            if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
                bench::fail("cannot write " + at.string());
        };
    };
    std::string broken = R"({"version": 1, "entries": [tru)";
    broken.append((1 << 20) - broken.size(), ' ');
    std::string zeros = "[0";
    while (zeros.size() < (1 << 20) - 3) zeros += ",0";
    zeros += "]";
    return {
        {"a sound one of 5,000 verdicts",
         [fullStore](const fs::path& at) { fs::copy_file(fullStore, at, fs::copy_options::overwrite_existing); }},
        {"the same, Kestrel failing",
         [fullStore](const fs::path& at) { fs::copy_file(fullStore, at, fs::copy_options::overwrite_existing); }, true},
        {"broken JSON, 1 MiB", text(broken)},
        {"JSON of another shape, 1 MiB", text(zeros)},
        {"a pipe",
         [](const fs::path& at) {
             if (::mkfifo(at.c_str(), 0600) != 0) bench::fail("cannot make a pipe at " + at.string());
         }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
    };
}

// A mailbox on the store below home with its decisions in a file of its own.
std::unique_ptr<Mailbox> mailboxFor(const fs::path& home, const fs::path& settings, const fs::path& file,
                                    const std::shared_ptr<const Kestrel::Session>& kestrel) {
    auto mailbox = std::make_unique<Mailbox>(Config{}, settings, MailIndex::Location::forHome(home));
    mailbox->triageSetup.storePath = file;
    mailbox->triageSetup.kestrel = kestrel;
    mailbox->triageSetup.localModelServer = "http://127.0.0.1:9";
    mailbox->accounts(true);  // fills the account cache
    return mailbox;
}

void clearPlace(const fs::path& file) {
    std::error_code ignored;
    fs::remove_all(file, ignored);
    fs::remove(file.string() + ".lock", ignored);
}

}  // namespace triage_file_digest_cpp
}  // namespace

int main(int argc, char** argv) {
    using namespace triage_file_digest_cpp;
    int64_t messages = 2000;
    int pairs = 7;
    fs::path named;
    for (bench::Arguments args(argc, argv); args.next();) {
        if (args.is("--messages")) {
            messages = std::atoll(args.value().c_str());
        } else if (args.is("--pairs")) {
            pairs = std::max(1, std::atoi(args.value().c_str()));
        } else if (args.is("--home")) {
            named = args.value();
        } else {
            bench::fail("usage: bench_triage_file_digest [--messages N] [--pairs N] [--home DIR]");
        }
    }
    const fs::path home = bench::storeHome(named);
    bench::ensureSampleStore(home, messages);
    ::setenv("HOME", home.c_str(), 1);
    const fs::path scratch = home / ("triage-file-digest-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    struct RemoveScratch {
        fs::path dir;
        ~RemoveScratch() {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } removeScratch{scratch};

    testing::KestrelStandIn kestrelStandIn;
    auto kestrel = std::make_shared<Kestrel::Session>();
    kestrel->url = kestrelStandIn.url();

    // Triage on, for every account the Mail stand-in lists.
    const fs::path settings = scratch / "config.json";
    {
        Mailbox lister(Config{}, settings, MailIndex::Location::forHome(home));
        Config config;
        config.triageEnabled = true;
        config.triageKey = "bench-key";
        std::vector<std::string> ids;
        for (const auto& account : lister.accounts(true)) ids.push_back(account.id);
        config.triageAccountIDs = ids;
        config.save(settings);
    }
    const fs::path fullStore = scratch / "full.json";
    writeFullStore(fullStore);

    const fs::path noneFile = scratch / "none" / "triage.json";
    fs::create_directories(noneFile.parent_path());
    auto none = mailboxFor(home, settings, noneFile, kestrel);

    FileWatch noneWatch(noneFile);
    struct Row {
        std::string name;
        double againRatio = 0, againMs = 0, againNoneMs = 0, againPeak = 0, againNonePeak = 0;
        double firstRatio = 0, firstMs = 0, firstNoneMs = 0;
        // The most reads and replacements of one digest.
        int againReads = 0, againReplacements = 0, firstReads = 0, firstReplacements = 0;
    };
    std::vector<Row> rows;
    for (const Kind& kind : kinds(fullStore)) {
        const fs::path file = scratch / "case" / "triage.json";
        fs::create_directories(file.parent_path());
        clearPlace(file);
        clearPlace(noneFile);
        kind.lay(file);
        if (kind.kestrelFails)
            kestrelStandIn.setDefault({500, R"({"error":"unavailable"})", {}, {}});
        else
            kestrelStandIn.setDefault({200, testing::KestrelStandIn::answer("person", 0.95, 0.6, 0.4, 0.5), {}, {}});
        auto mailbox = mailboxFor(home, settings, file, kestrel);
        FileWatch watch(file);
        // The untimed first digests: each asks Kestrel about what has no verdict.
        mailbox->digest();
        none->digest();
        std::this_thread::sleep_for(TriageStore::settleTime + std::chrono::seconds(1));

        Row row;
        row.name = kind.name;
        std::vector<double> ratios, ms, noneMs, peaks, nonePeaks;
        for (int p = 0; p < pairs; ++p) {
            const Run n = digestOnce(*none, noneWatch);
            const Run c = digestOnce(*mailbox, watch);
            noneMs.push_back(n.ms);
            ms.push_back(c.ms);
            ratios.push_back(c.ms / n.ms);
            peaks.push_back(c.peakMB);
            nonePeaks.push_back(n.peakMB);
            row.againReads = std::max(row.againReads, c.reads);
            row.againReplacements = std::max(row.againReplacements, c.replacements);
        }
        row.againRatio = median(ratios);
        row.againMs = median(ms);
        row.againNoneMs = median(noneMs);
        row.againPeak = median(peaks);
        row.againNonePeak = median(nonePeaks);

        ratios.clear(), ms.clear(), noneMs.clear();
        for (int p = 0; p < pairs; ++p) {
            clearPlace(noneFile);
            const Run n = digestOnce(*none, noneWatch);
            clearPlace(file);
            kind.lay(file);
            const Run c = digestOnce(*mailbox, watch);
            noneMs.push_back(n.ms);
            ms.push_back(c.ms);
            ratios.push_back(c.ms / n.ms);
            row.firstReads = std::max(row.firstReads, c.reads);
            row.firstReplacements = std::max(row.firstReplacements, c.replacements);
        }
        row.firstRatio = median(ratios);
        row.firstMs = median(ms);
        row.firstNoneMs = median(noneMs);
        rows.push_back(row);
        clearPlace(file);
    }

    std::printf("store %s, %lld messages, %d pairs; digest with triage on (Kestrel's stand-in answering)\n",
                home.c_str(), static_cast<long long>(messages), pairs);
    std::printf("each against the digest with no triage.json in turn (ratio of the medians' pairs)\n");
    std::printf("  %-30s | %-44s | %-36s\n", "triage.json", "again: ms vs none (ratio), peak MB, reads/writes",
                "first: ms vs none (ratio), reads/writes");
    for (const Row& r : rows) {
        std::printf("  %-30s | %8.1f vs %6.1f (%6.2f x) %5.1f/%4.1f %3d/%-3d | %8.1f vs %6.1f (%6.2f x) %3d/%-3d\n",
                    r.name.c_str(), r.againMs, r.againNoneMs, r.againRatio, r.againPeak, r.againNonePeak, r.againReads,
                    r.againReplacements, r.firstMs, r.firstNoneMs, r.firstRatio, r.firstReads, r.firstReplacements);
    }
    std::printf("again: the file as the digest before left it; first: laid anew before each digest\n");
    std::printf("peak MB: the case's / no file's; reads/writes: the most of one digest (writes: renamed into place)\n");
    return 0;
}
