// Measures how long Mail's own writes wait behind the first read of a freshly
// started server and of the app, as a person with a large mailbox meets it at
// every assistant session: Mail writing the store every 50 ms on a
// connection of its own (a flag changed by one statement that waits up to
// 3 s for the store's lock, as the Mail stand-in changes it), while
//   - a new corvane-mcp answers its first digest, its first waiting_on_you,
//     or its first waiting_on_them (each in a server of its own);
//   - the built app starts and loads its panel (the digest and the list of
//     bulk senders) until the panel's texts settle.
// For each: the longest wait of a write for the store's lock among the writes
// made meanwhile, the writes refused (held past the 3 s wait: "database is
// locked"), and how long the read took; with the store left alone meanwhile
// (no server, no app) as the floor of a write's wait on this machine now. In
// rollback-journal mode, as the sample store lays it, and in write-ahead-log
// mode.
//
//   bench_first_read [--messages N] [--home DIR] [--server PATH] [--app PATH] [--runs N] [--no-app] [--list]
//
// The store has 1,000,000 messages unless --messages says otherwise;
// generated in DIR when it has none (BenchStore.hpp), never changed: each
// mode works on a copy of its index. Each first read is made --runs times (3
// unless given), each by a new process; the longest wait and the refused
// writes are given for every run. With --list, each write that waited 50 ms
// or more is listed with the processes /proc/locks shows holding the store.
// The server and the app are found beside this program unless --server and
// --app name them: so the same benchmark measures another build.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchStore.hpp"
#include "DrivenApp.hpp"
#include "MailIndex.hpp"
#include "Platform/Bundle.hpp"
#include "support/Arguments.hpp"
#include "support/MailWrites.hpp"
#include "support/ServerSession.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using bench::millisBetween;
using bench::Steady;

namespace {
namespace first_read_cpp {

constexpr auto writeEvery = std::chrono::milliseconds(50);

// One first read: the writes made during it, and its own time.
struct Run {
    bench::WaitFigures waits;
    double millis = 0;
    std::vector<bench::MailWrites::Write> slow;  // waited 50 ms or more, or refused
};

Run runOf(bench::MailWrites& mail, Steady::time_point start, Steady::time_point end) {
    Run run;
    const auto writes = mail.writesBetween(start, end);
    run.waits = bench::figuresOf(writes);
    run.millis = millisBetween(start, end);
    for (const auto& w : writes) {
        if (w.lockMillis >= 50 || !w.passed) run.slow.push_back(w);
    }
    return run;
}

void print(const char* what, const std::vector<Run>& runs, bool list) {
    std::printf("  %-34s", what);
    double longest = 0;
    size_t refused = 0, count = 0;
    for (const Run& r : runs) {
        longest = std::max(longest, r.waits.longestLock);
        refused += r.waits.refused;
        count += r.waits.count;
    }
    std::printf(" longest wait %7.1f ms, %zu of %zu writes refused; each run:", longest, refused, count);
    for (const Run& r : runs)
        std::printf(" [%.1f ms, %zu refused, read %.0f ms]", r.waits.longestLock, r.waits.refused, r.millis);
    std::printf("\n");
    if (!list) return;
    for (size_t i = 0; i < runs.size(); ++i) {
        for (const auto& w : runs[i].slow)
            std::printf("      run %zu: a write waited %7.1f ms for the lock%s; held by pid:lock@byte%s\n", i + 1,
                        w.lockMillis, w.passed ? "" : ", refused", w.holders.c_str());
    }
    std::fflush(stdout);
}

// The store with nobody reading it: the floor of a write's wait now.
Run alone(const fs::path& copy, bool list) {
    bench::MailWrites mail(MailIndex::Location::forHome(copy).indexPath, writeEvery, list);
    const auto start = Steady::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto end = Steady::now();
    mail.stop();
    return runOf(mail, start, end);
}

// A new server's first call of the tool, Mail writing meanwhile.
Run serverFirst(const std::string& server, const fs::path& copy, const std::string& tool, bool list) {
    bench::ServerProcess process(server, copy);
    int64_t id = 0;
    process.request(++id, "initialize", bench::initializeParams("bench"));
    process.notify("notifications/initialized");
    bench::MailWrites mail(MailIndex::Location::forHome(copy).indexPath, writeEvery, list);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Steady::now();
    const auto answer = process.request(++id, "tools/call", {{"name", tool}, {"arguments", json::Json::object()}});
    const auto end = Steady::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    mail.stop();
    if (answer.value("isError", false)) bench::fail(tool + " answered with an error: " + json::write(answer));
    return runOf(mail, start, end);
}

// The app started on the store, until its panel shows both permissions and
// its texts stay the same for a second (the last second not counted).
Run appFirst(const std::string& app, const fs::path& copy, bool list) {
    const fs::path preferences = copy / "Library" / "Preferences" / "io.ondrelworks.corvane.json";
    if (!fs::exists(preferences)) {
        fs::create_directories(preferences.parent_path());
        std::ofstream(preferences) << "{\n  \"io.ondrelworks.corvane.welcomeDismissed\": true\n}\n";
    }
    bench::MailWrites mail(MailIndex::Location::forHome(copy).indexPath, writeEvery, list);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Steady::now();
    driving::DrivenApp driven(app, copy, driving::inSoftware());
    using driving::contains;
    if (!driven.waitFor(
            "panel.window", [](const auto& t) { return contains(t, "2 of 2 permissions"); }, std::chrono::seconds(300)))
        bench::fail("the panel never showed both permissions granted");
    std::vector<std::string> before;
    Steady::time_point settled;
    if (!driven.waitFor(
            "panel.window",
            [&](const auto& texts) {
                const bool same = texts == before;
                before = texts;
                if (!same) settled = Steady::now();
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return same;
            },
            std::chrono::seconds(300)))
        bench::fail("the panel's texts never settled");
    const auto end = settled;
    driven.quit();
    mail.stop();
    return runOf(mail, start, end);
}

}  // namespace first_read_cpp
}  // namespace

int main(int argc, char** argv) {
    using namespace first_read_cpp;
    bench::SessionOptions session(1'000'000);
    std::string app;
    int runs = 3;
    bool withApp = true;
    bool list = false;
    for (bench::Arguments args(argc, argv); args.next();) {
        if (session.take(args)) continue;
        if (args.is("--app")) {
            app = args.value();
        } else if (args.is("--runs")) {
            runs = std::max(1, std::atoi(args.value().c_str()));
        } else if (args.is("--no-app")) {
            withApp = false;
        } else if (args.is("--list")) {
            list = true;
        } else {
            bench::fail(
                "usage: bench_first_read [--messages N] [--home DIR] [--server PATH] [--app PATH] [--runs N] "
                "[--no-app] [--list]");
        }
    }
    session.prepare();
    if (app.empty()) app = (platform::runningProgramPath().parent_path() / "corvane-app").string();
    if (withApp && !fs::exists(app)) {
        std::printf("no app at %s: its first load is not measured (build corvane-app or pass --app)\n", app.c_str());
        withApp = false;
    }
    std::printf("server %s%s%s; Mail writing every %lld ms\n", session.server.c_str(), withApp ? ", app " : "",
                withApp ? app.c_str() : "", static_cast<long long>(writeEvery.count()));
    for (const bool wal : {false, true}) {
        const fs::path copy = bench::copyOfIndex(session.home, wal);
        std::printf("%s mode, load %.1f at the start\n", wal ? "write-ahead-log" : "rollback-journal", bench::load());
        print("the store left alone (3 s)", {alone(copy, list)}, list);
        for (const char* tool : {"digest", "waiting_on_you", "waiting_on_them"}) {
            std::vector<Run> measured;
            for (int i = 0; i < runs; ++i) measured.push_back(serverFirst(session.server, copy, tool, list));
            print((std::string("a new server's first ") + tool).c_str(), measured, list);
        }
        if (withApp) {
            std::vector<Run> measured;
            for (int i = 0; i < runs; ++i) measured.push_back(appFirst(app, copy, list));
            print("the app's first load", measured, list);
        }
        std::printf("  load %.1f at the end\n", bench::load());
    }
    return 0;
}
