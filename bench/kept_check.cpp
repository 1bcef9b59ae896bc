// Measures the mail index's background check of what it keeps (the one an
// operation starts when the last began 5 minutes ago or more) on a generated
// sample store while Mail writes to the store every second, as a person meets
// it:
//   - how long a write waits for the store's lock: the writes made during a
//     check against those made between checks in the same run (a flag changed
//     by one statement that waits up to 3 s, as the Mail stand-in changes it);
//     the whole write's time is shown beside, as it takes in syncing the files
//     however busy the disk is;
//   - the check's CPU time, and its CPU per hour: the checks an index makes
//     in an hour while Mail writes every second, each at the cost measured;
//   - the server's resident high-water mark (VmHWM) and anonymous memory
//     after three checks, against the same before the first.
//
//   bench_kept_check [--messages N] [--home DIR] [--server PATH] [--checks N] [--minutes M] [--wal] [--list]
//
// The first part (unless --checks 0) runs the index in this process on a copy
// of the store's index, asked every 2 s as a server is, its clock the
// machine's except that the bench moves it on to the moment the next check is
// due (found by asking: 30 s after a check ended, else 5 minutes after it
// began), so that N + 1 checks (6 unless given) and an hour's worth of them
// are counted without waiting out the hour; 15 s go by as they come after each
// check, for the writes between checks. The check's CPU is the process's less
// that of every thread of the bench, each counting its own.
//
// The second part (unless --minutes 0) starts the built corvane-mcp on a copy
// of the store and talks to it for M minutes (16 unless given, enough for
// three checks 5 minutes apart): list_inbox every 5 s, digest every minute,
// Mail writing every second. Its memory figures and its threads' CPU come from
// /proc: a check's thread is one that comes 5 minutes in or later and goes,
// with some CPU of its own.
//
// With --list, each write that waited for the lock 50 ms or more is listed,
// with the processes /proc/locks shows holding the store as it began to wait,
// and, for the server, each check's thread.
//
// The store is generated in DIR when it has none (without --home, in a folder
// of the run's own, removed at the end); the store named is never changed:
// both parts work on copies of its index in folders of the run's own. With
// --wal the copies are put in write-ahead-log mode first; otherwise they keep
// the rollback journal the sample store lays.

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchStore.hpp"
#include "Clock.hpp"
#include "MailIndex.hpp"
#include "Mutex.hpp"
#include "support/Arguments.hpp"
#include "support/MailWrites.hpp"
#include "support/ServerSession.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {
namespace kept_check_cpp {

using bench::copyOfIndex;
using bench::cpuSeconds;
using bench::figuresOf;
using bench::load;
using bench::MailWrites;
using bench::millisBetween;
using bench::WaitFigures;

size_t threadsOfThisProcess() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The machine's clocks, except that uptime can be moved on: the bench skips
// the wait for the next check.
class SkippingClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::nanoseconds uptime() const override {
        return Steady::now().time_since_epoch() + std::chrono::nanoseconds(skipped_.load());
    }
    bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel) override {
        return Clock::system()->sleepFor(d, cancel);
    }
    void skip(std::chrono::nanoseconds d) { skipped_ += d.count(); }

private:
    std::atomic<int64_t> skipped_{0};
};

// The index asked every 2 s, as a server is, on a thread of its own that
// counts its CPU.
class Asker {
public:
    Asker(MailIndex& index, std::string account) : index_(index), account_(std::move(account)) {
        thread_ = std::thread([this] {
            while (!stopping_) {
                const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                try {
                    index_.listInbox(account_, 30, 50);
                    index_.waitingOnThem(90, 3, 50);
                } catch (const MailIndexError&) {
                    // Mail held the store through the busy wait; asked again soon.
                }
                cpu_ = cpu_.load() + cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
                for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Asker() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double cpu() const { return cpu_.load(); }

private:
    MailIndex& index_;
    std::string account_;
    std::atomic<double> cpu_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Check {
    Steady::time_point start, end;
    double cpu = 0;
    // Whether it began 30 s after the last ended (the last was to be tried
    // again), not 5 minutes after the last began.
    bool again = false;
    std::chrono::nanoseconds startUptime{0};
};

void printWaits(const char* what, const WaitFigures& f) {
    std::printf(
        "  %-22s %4zu writes: longest wait for the lock %7.1f ms (median %5.1f ms), longest write %7.1f ms, %zu refused\n",
        what, f.count, f.longestLock, f.medianLock, f.longest, f.refused);
}

// The writes that waited for the lock 50 ms or more, or were refused, with
// when each began (seconds from start) and who held the store.
void listWrites(const std::vector<MailWrites::Write>& writes, Steady::time_point start) {
    for (const auto& w : writes) {
        if (w.lockMillis < 50 && w.passed) continue;
        std::printf("    write at %7.1f s: %7.1f ms for the lock, %7.1f ms in all%s; held by pid:lock@byte%s\n",
                    millisBetween(start, w.start) / 1000, w.lockMillis, w.millis, w.passed ? "" : ", refused",
                    w.holders.c_str());
    }
}

// Part one: the index in this process.
void checksInProcess(const fs::path& home, int checks, bool wal, bool list) {
    const fs::path copy = copyOfIndex(home, wal);
    const auto location = MailIndex::Location::forHome(copy);
    auto clock = std::make_shared<SkippingClock>();
    MailIndex index(location, clock);
    const double loadBefore = load();

    // What the digest keeps: the sent mailboxes and one window of bulk senders.
    const auto start = Steady::now();
    index.waitingOnYouRows(30, 50);
    index.waitingOnThem(90, 3, 50);
    index.bulkSenderCounts(90);
    const double warmMillis = millisBetween(start, Steady::now());
    std::string account;
    for (const auto& [mailbox, id] : index.allMailboxAccounts()) account = id;

    MailWrites mail(location.indexPath, std::chrono::seconds(1), list);
    Asker asker(index, account);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t threads = threadsOfThisProcess();
    auto others = [&] { return mail.cpu() + asker.cpu() + cpuSeconds(CLOCK_THREAD_CPUTIME_ID); };

    // Whether a check begins once the index is asked.
    auto begun = [&] {
        index.listInbox(account, 1, 1);
        for (int i = 0; i < 1000; ++i) {
            if (threadsOfThisProcess() > threads) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    std::vector<Check> done;
    // A check made due by moving the clock to `at`, measured to its end;
    // false when none begins then.
    auto checkAt = [&](std::chrono::nanoseconds at, bool again) {
        clock->skip(std::max(at - clock->uptime(), std::chrono::nanoseconds(0)));
        Check c;
        c.again = again;
        c.startUptime = clock->uptime();
        const double processBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), othersBefore = others();
        c.start = Steady::now();
        if (!begun()) return false;
        index.awaitKeptCheck();
        c.end = Steady::now();
        c.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore - (others() - othersBefore);
        done.push_back(c);
        return true;
    };
    // The first 5 minutes after the reads above; each next one 30 s after the
    // last ended when it is to be tried again, else 5 minutes after it began.
    if (!checkAt(clock->uptime() + MailIndex::keptCheckEvery, false))
        bench::fail("no check began 5 minutes after the index was first read");
    while (static_cast<int>(done.size()) <= checks) {
        // Some time with no check, for the writes' waits between checks.
        std::this_thread::sleep_for(std::chrono::seconds(15));
        const Check last = done.back();
        const auto ended = last.startUptime + (last.end - last.start);
        if (checkAt(ended + MailIndex::keptCheckAgain + std::chrono::seconds(1), true)) continue;
        // The last began when the index was asked, a moment after it was
        // made due: the clock goes on a second at a time until the next does.
        bool began = false;
        for (int s = 0; s < 30 && !began; ++s)
            began = checkAt(last.startUptime + MailIndex::keptCheckEvery + std::chrono::seconds(s), false);
        if (!began) bench::fail("no check began 5 minutes after the last began");
    }
    asker.stop();
    mail.stop();

    std::vector<MailWrites::Write> during, between;
    for (const auto& w : mail.writes()) {
        const bool inCheck = std::any_of(done.begin(), done.end(),
                                         [&](const Check& c) { return w.start >= c.start && w.start <= c.end; });
        (inCheck ? during : between).push_back(w);
    }
    // The hour: the checks but the last, over the time from the first's start
    // to the last's, the skipped waits counted.
    double cpu = 0;
    std::vector<double> cpus;
    for (size_t i = 0; i + 1 < done.size(); ++i) {
        cpu += done[i].cpu;
        cpus.push_back(done[i].cpu);
    }
    std::sort(cpus.begin(), cpus.end());
    const double span = std::chrono::duration<double>(done.back().startUptime - done.front().startUptime).count();
    const double perHour = cpu / span * 3600;

    std::printf("the index in this process, %s mode, load %.1f at the start, %.1f at the end\n",
                wal ? "write-ahead-log" : "rollback-journal", loadBefore, load());
    std::printf("  first reads (what the digest keeps) %.0f ms; the index asked every 2 s, Mail writing every second\n",
                warmMillis);
    for (size_t i = 0; i < done.size(); ++i) {
        std::printf("  check %zu: CPU %7.1f ms, %7.1f ms from start to end, began %s\n", i + 1, done[i].cpu * 1000,
                    millisBetween(done[i].start, done[i].end),
                    i == 0          ? "5 min after the first reads"
                    : done[i].again ? "30 s after the last ended"
                                    : "5 min after the last began");
    }
    std::printf("  the check's CPU: median %.0f ms; per hour %.1f s (%.2f %% of a core, %.1f checks an hour)\n",
                cpus[cpus.size() / 2] * 1000, perHour, perHour / 36,
                static_cast<double>(done.size() - 1) / span * 3600);
    printWaits("writes during a check", figuresOf(during));
    printWaits("writes between checks", figuresOf(between));
    if (list) listWrites(mail.writes(), start);
}

// The threads of a process, sampled from /proc every 100 ms: each one's CPU
// and when it was first and last seen (seconds from the start).
class ThreadSampler {
public:
    struct Seen {
        double cpu = 0, first = -1, last = 0;
    };

    ThreadSampler(pid_t pid, Steady::time_point start) : pid_(pid), start_(start) {
        thread_ = std::thread([this] {
            const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
            while (!stopping_) {
                sample(tick);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~ThreadSampler() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::map<int, Seen> threads() {
        MutexLock lock(mutex_);
        return seen_;
    }
    // The process's VmHWM at the last sample before `at` (seconds from the start).
    long hwmBefore(double at) {
        MutexLock lock(mutex_);
        long out = 0;
        for (const auto& [when, hwm] : hwms_) {
            if (when < at) out = hwm;
        }
        return out;
    }

    // VmHWM and RssAnon, in kB.
    static std::pair<long, long> memoryOf(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        long hwm = 0, anon = 0;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
            if (line.rfind("RssAnon:", 0) == 0) anon = std::atol(line.c_str() + 8);
        }
        return {hwm, anon};
    }

private:
    void sample(double tick) {
        const double now = millisBetween(start_, Steady::now()) / 1000;
        const long hwm = memoryOf(pid_).first;
        {
            MutexLock lock(mutex_);
            hwms_.emplace_back(now, hwm);
        }
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
            std::ifstream stat(entry.path() / "stat");
            const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            // After the name: state, then fields 4 on; utime and stime are 14 and 15.
            std::istringstream rest(text.substr(close + 2));
            std::string field;
            long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && rest >> field; ++i) {
                if (i == 14) utime = std::atol(field.c_str());
                if (i == 15) stime = std::atol(field.c_str());
            }
            MutexLock lock(mutex_);
            Seen& t = seen_[std::atoi(entry.path().filename().c_str())];
            if (t.first < 0) t.first = now;
            t.last = now;
            t.cpu = static_cast<double>(utime + stime) / tick;
        }
    }

    pid_t pid_;
    Steady::time_point start_;
    Mutex mutex_;
    std::map<int, Seen> seen_ GUARDED_BY(mutex_);
    std::vector<std::pair<double, long>> hwms_ GUARDED_BY(mutex_);
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Part two: the built server, in real time.
void serverRun(const fs::path& home, const std::string& server, int minutes, bool wal, bool list) {
    const fs::path copy = copyOfIndex(home, wal);
    const auto location = MailIndex::Location::forHome(copy);
    bench::ServerProcess process(server, copy);
    int64_t id = 0;
    process.request(++id, "initialize", bench::initializeParams("bench"));
    process.notify("notifications/initialized");
    auto call = [&](const std::string& tool, const json::Json& arguments) {
        return process.request(++id, "tools/call", {{"name", tool}, {"arguments", arguments}});
    };
    const double loadBefore = load();
    const auto start = Steady::now();
    ThreadSampler sampler(process.pid(), start);
    call("list_accounts", json::Json::object());
    MailWrites mail(location.indexPath, std::chrono::seconds(1), list);
    std::printf(
        "the server (%s), %s mode, %d minutes: list_inbox every 5 s, digest every minute, Mail writing every second\n",
        server.c_str(), wal ? "write-ahead-log" : "rollback-journal", minutes);
    std::printf("  %6s %10s %10s %26s\n", "minute", "VmHWM kB", "RssAnon kB", "longest wait for the lock");
    std::fflush(stdout);
    int errors = 0;
    size_t shown = 0;
    for (int tick = 0;; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::seconds(5) * tick);
        if (Steady::now() - start >= std::chrono::minutes(minutes)) break;
        const bool digest = tick % 12 == 0;
        const auto answer = call(digest ? "digest" : "list_inbox",
                                 digest ? json::Json::object() : json::Json{{"limit", 50}, {"days", 30}});
        if (answer.value("isError", false)) ++errors;
        if (tick % 12 == 11) {
            const auto writes = mail.writes();
            double longest = 0;
            for (size_t i = shown; i < writes.size(); ++i) longest = std::max(longest, writes[i].lockMillis);
            shown = writes.size();
            const auto [hwm, anon] = ThreadSampler::memoryOf(process.pid());
            std::printf("  %6d %10ld %10ld %23.1f ms\n", tick / 12 + 1, hwm, anon, longest);
            std::fflush(stdout);
        }
    }
    mail.stop();
    sampler.stop();
    const double end = millisBetween(start, Steady::now()) / 1000;

    // The checks: threads that came no sooner than a check can begin (5
    // minutes after the index was first read, which was after the start) and
    // went before the end, with some CPU of their own. The threads that load
    // the server's libraries or serve the first calls come and go sooner.
    struct Span {
        double first, last, cpu;
    };
    const double earliest = std::chrono::duration<double>(MailIndex::keptCheckEvery).count();
    std::vector<Span> checks;
    for (const auto& [tid, t] : sampler.threads()) {
        if (t.first >= earliest && t.last < end - 1 && t.cpu >= 0.1) checks.push_back({t.first, t.last, t.cpu});
    }
    std::sort(checks.begin(), checks.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    std::vector<MailWrites::Write> during, between;
    for (const auto& w : mail.writes()) {
        const double at = millisBetween(start, w.start) / 1000;
        const bool inCheck = std::any_of(checks.begin(), checks.end(),
                                         [&](const Span& c) { return at >= c.first - 0.1 && at <= c.last + 0.1; });
        (inCheck ? during : between).push_back(w);
    }
    const auto [hwm, anon] = ThreadSampler::memoryOf(process.pid());
    std::printf("  load %.1f at the start, %.1f at the end; %d calls answered with an error\n", loadBefore, load(),
                errors);
    double cpu = 0;
    for (const Span& c : checks) cpu += c.cpu;
    std::printf("  %zu checks", checks.size());
    if (!checks.empty()) {
        std::printf(", the first %.0f s in; their CPU %.1f s, per hour from the first on %.1f s (%.2f %% of a core)",
                    checks.front().first, cpu, cpu / (end - checks.front().first) * 3600,
                    cpu / (end - checks.front().first) * 100);
    }
    std::printf("\n");
    if (checks.size() >= 3)
        std::printf("  VmHWM after three checks %ld kB (before the first %ld kB); at the end %ld kB, RssAnon %ld kB\n",
                    sampler.hwmBefore(checks[2].last + 1), sampler.hwmBefore(checks.front().first), hwm, anon);
    else
        std::printf("  at the end: VmHWM %ld kB, RssAnon %ld kB\n", hwm, anon);
    printWaits("writes during a check", figuresOf(during));
    printWaits("writes between checks", figuresOf(between));
    if (list) {
        listWrites(mail.writes(), start);
        for (const Span& c : checks)
            std::printf("    a check's thread from %.1f s to %.1f s: %.2f s CPU\n", c.first, c.last, c.cpu);
    }
}

}  // namespace kept_check_cpp
}  // namespace

int main(int argc, char** argv) {
    bench::SessionOptions session(100000);
    int checks = 6;
    int minutes = 16;
    bool wal = false;
    bool list = false;
    for (bench::Arguments args(argc, argv); args.next();) {
        if (session.take(args)) continue;
        if (args.is("--checks")) {
            checks = std::max(0, std::atoi(args.value().c_str()));
        } else if (args.is("--minutes")) {
            minutes = std::atoi(args.value().c_str());
        } else if (args.is("--wal")) {
            wal = true;
        } else if (args.is("--list")) {
            list = true;
        } else {
            bench::fail(
                "usage: bench_kept_check [--messages N] [--home DIR] [--server PATH] [--checks N] [--minutes M] [--wal] "
                "[--list]");
        }
    }
    session.prepare();
    if (checks > 0) kept_check_cpp::checksInProcess(session.home, checks, wal, list);
    if (minutes > 0) kept_check_cpp::serverRun(session.home, session.server, minutes, wal, list);
    return 0;
}
