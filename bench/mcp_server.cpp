// Times the built corvane-mcp as an assistant meets it, on a generated sample
// store (warm cache):
//   - from starting the program to the whole answer to initialize, against a
//     C program that reads one line and answers it (one_line_answer, built
//     beside this benchmark): the two start in turn, each going first in every
//     other pair, and the figure is the median of the pairs' ratios (target:
//     at most 1.6), with the system's load;
//   - tools/call list_inbox against the same Mailbox::inbox call made here in
//     this process, on the same store and settings, the two alternating call by
//     call: wall time, CPU time, page faults, and the bare call plus encoding
//     its answer as the server does (what a perfect server would still pay);
//   - tools/call list_inbox against a server made with the official MCP SDK
//     over better-sqlite3 that runs the same single statement over every
//     inbox and writes the same text (bench/sdk-peer, run by Node when it is
//     installed there), the two
//     alternating call by call, their texts compared byte for byte: wall time
//     and the CPU time each process spent a call (targets: at most 0.4 of the
//     peer's, both), warm and with the store changed before each pair (a flag
//     or read mark of one of the newest inbox messages, as Mail changes it
//     while an assistant reads: this part changes the store);
//   - the server's resident memory after a digest (target: at most 12 MB),
//     with whether the HTTP library was loaded for it;
//   - the server's resident high-water mark (VmHWM) after each of the 20
//     kinds of change Mail makes to the store, each followed by a digest, as
//     an assistant asks after Mail changed its mail (on a copy of the store;
//     target: at most 12 MB, 12,288 kB);
//   - the server's resident memory after 1000 calls of list_inbox, and after
//     1000 calls of a mix of the reading tools (minutes on a large store;
//     target for the mix's high-water mark: at most 12,288 kB).
// Mail's accounts come from the Mail stand-in beside the server, which reads the
// store's side file; the benchmark stops when the inbox comes back empty.
//
//   bench_mcp_server [--messages N] [--home DIR] [--server PATH] [--starts N]
//                    [--calls N] [--memory-calls N] [--days D] [--limit L]
//                    [--peer DIR] [--node PATH]
//                    [--only start|inbox|peer|digest|changes|memory]
//
// A store is generated in DIR when it has none; pass the same --home to reuse
// it. Without --home the store goes in a folder of the run's own, removed when
// the run ends. The server is found beside this program unless --server names it.
// list_inbox runs with its default days and limit and with its largest answer
// unless --days or --limit pick one case. The peer is the source tree's
// bench/sdk-peer unless --peer names another folder; it needs `npm install`
// there once, and Node 20 or later (the first node on PATH unless --node).

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "BenchStore.hpp"
#include "Config.hpp"
#include "Generator.hpp"
#include "Json.hpp"
#include "Mailbox.hpp"
#include "Platform/Bundle.hpp"
#include "StoreChanges.hpp"
#include "Text.hpp"
#include "ToolResults.hpp"
#include "support/ServerSession.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;
using json::Json;
using namespace corvane::bench;

namespace {
namespace mcp_server_cpp {

struct Figures {
    double best, median, worst;
};

Figures figuresOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples.front(), samples[samples.size() / 2], samples.back()};
}

void initialize(ServerProcess& server) {
    Json result = server.request(0, "initialize", initializeParams("corvane-bench"));
    if (result.value("protocolVersion", "") != "2025-06-18")
        fail("initialize: unexpected answer " + json::write(result));
    server.notify("notifications/initialized");
}

// The text of a successful tools/call; fails on an error result.
std::string callTool(ServerProcess& server, int64_t id, const std::string& name, const Json& arguments,
                     double* millis = nullptr) {
    Json result = server.request(id, "tools/call", {{"name", name}, {"arguments", arguments}}, millis);
    if (result.value("isError", false)) fail(name + " answered an error: " + json::write(result).substr(0, 300));
    if (!result.contains("content") || !result["content"].is_array() || result["content"].empty() ||
        !result["content"][0].contains("text"))
        fail(name + ": no text in " + json::write(result).substr(0, 300));
    return result["content"][0]["text"].get<std::string>();
}

// The first executable of that name in PATH, or empty.
std::string inPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view left = path ? path : "";
    while (!left.empty()) {
        const size_t colon = left.find(':');
        const fs::path candidate = fs::path(std::string(left.substr(0, colon))) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        left = colon == std::string_view::npos ? std::string_view() : left.substr(colon + 1);
    }
    return {};
}

size_t rowCount(const std::string& name, const std::string& text) {
    auto rows = json::parse(text);
    if (!rows || !rows->is_array()) fail(name + " did not return a list: " + text.substr(0, 200));
    return rows->size();
}

// CPU time this thread has used, in milliseconds.
double threadCPUMillis() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Fields 3 onward of /proc/PID/stat: fields[0] is the state, fields[7] the
// minor faults, fields[11] and [12] the user and system CPU ticks.
std::vector<std::string> statFields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold spaces) start after ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) fail("cannot read the server's CPU time");
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        size_t end = stat.find(' ', at);
        if (end == std::string::npos) end = stat.size();
        fields.push_back(stat.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 13) fail("cannot read the server's CPU time");
    return fields;
}

// CPU time the process has used in all its threads, in milliseconds (clock
// ticks, so only long stretches are meaningful).
double processCPUMillis(pid_t pid) {
    auto fields = statFields(pid);
    double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU time a process's threads have run, in milliseconds, to the
// nanosecond (/proc/PID/task/*/schedstat), and which threads it had then. A
// thread that ends takes its time out of the sum, so two readings are
// compared only when the process kept its threads; otherwise its clock ticks
// count (processCPUMillis), which keep an ended thread's time.
struct CPUReading {
    double millis = 0;
    double tickMillis = 0;
    std::vector<std::string> threads;
};

CPUReading cpuReading(pid_t pid) {
    CPUReading reading;
    reading.tickMillis = processCPUMillis(pid);
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : fs::directory_iterator(tasks)) {
        std::ifstream file(task.path() / "schedstat");
        double nanos = 0;
        if (!(file >> nanos)) continue;  // ended meanwhile
        reading.millis += nanos / 1e6;
        reading.threads.push_back(task.path().filename().string());
    }
    std::sort(reading.threads.begin(), reading.threads.end());
    return reading;
}

// The CPU time spent between two readings, in milliseconds; ticks tells
// whether it had to be counted in clock ticks.
double cpuSpent(const CPUReading& before, const CPUReading& after, bool& ticks) {
    ticks = before.threads != after.threads;
    return ticks ? after.tickMillis - before.tickMillis : after.millis - before.millis;
}

// Whether the process has the HTTP library mapped, and how many shared
// libraries it has.
std::pair<bool, size_t> sharedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
        libraries.insert(line.substr(slash));
    }
    const bool http = std::any_of(libraries.begin(), libraries.end(),
                                  [](const std::string& l) { return l.find("libcurl") != std::string::npos; });
    return {http, libraries.size()};
}

// Page faults the process has taken that needed no reading from disk.
double minorFaults(pid_t pid) { return std::atof(statFields(pid)[7].c_str()); }

// The answer line the server writes for these rows, made with the server's own
// pieces: the rows, their text, that text in a tool result, the whole as one
// line. Shows what the encoding alone costs.
std::string encodeAnswer(std::vector<Mailbox::InboxEntry> entries, int64_t id) {
    return mcp::CallToolResult::okQuoted(server::inboxQuotedText(server::inboxRows(std::move(entries))))
        .responseLine(id);
}

}  // namespace mcp_server_cpp
}  // namespace

int main(int argc, char** argv) {
    bench::SessionOptions session(100000);
    int starts = 50;
    int calls = 200;
    int memoryCalls = 1000;
    int64_t days = 0;  // 0: both cases below
    int64_t limit = 0;
    std::string only;
#ifdef CORVANE_SOURCE_DIR
    fs::path peer = fs::path(CORVANE_SOURCE_DIR) / "bench" / "sdk-peer";
#else
    fs::path peer;
#endif
    std::string node;
    for (bench::Arguments args(argc, argv); args.next();) {
        if (session.take(args)) continue;
        if (args.is("--starts")) {
            starts = std::max(1, std::atoi(args.value().c_str()));
        } else if (args.is("--calls")) {
            calls = std::max(1, std::atoi(args.value().c_str()));
        } else if (args.is("--memory-calls")) {
            memoryCalls = std::max(1, std::atoi(args.value().c_str()));
        } else if (args.is("--days")) {
            days = std::atoll(args.value().c_str());
        } else if (args.is("--limit")) {
            limit = std::atoll(args.value().c_str());
        } else if (args.is("--only")) {
            only = args.value();
        } else if (args.is("--peer")) {
            peer = args.value();
        } else if (args.is("--node")) {
            node = args.value();
        } else {
            std::cerr << "usage: bench_mcp_server [--messages N] [--home DIR] [--server PATH] [--starts N]\n"
                         "                        [--calls N] [--memory-calls N] [--days D] [--limit L]\n"
                         "                        [--peer DIR] [--node PATH]\n"
                         "                        [--only start|inbox|peer|digest|changes|memory]\n";
            return 2;
        }
    }
    session.prepare();
    const fs::path& home = session.home;
    const std::string& server = session.server;
    // The bare calls here run on a warm heap: without this, glibc hands the
    // freed memory of each call back to the system and the next call faults it
    // in again, which would count against the Mailbox call and not the server.
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    // The settings path and the Mail stand-in follow HOME, as in the server.
    ::setenv("HOME", home.c_str(), 1);
    std::printf("store %s\nserver %s\n", home.c_str(), server.c_str());

    auto runs = [&](const char* part) { return only.empty() || only == part; };

    // 1. Start to the answer to initialize, against the floor program.
    if (runs("start")) {
        const std::string floor = (platform::runningProgramPath().parent_path() / "one_line_answer").string();
        if (!fs::exists(floor)) fail("no floor program at " + floor + " (build one_line_answer)");
        auto startToAnswer = [&](const std::string& program) {
            auto start = Clock_::now();
            ServerProcess process(program, home);
            process.send(requestLine(0, "initialize", initializeParams("corvane-bench")));
            std::string line(process.readLine());
            const double millis = millisSince(start);
            auto answer = json::parse(line);
            if (!answer || !answer->contains("result")) fail(program + " did not answer: " + line.substr(0, 300));
            return millis;
        };
        // The first start of each reads the programs into the file cache.
        startToAnswer(server);
        startToAnswer(floor);
        // Each pair starts the two in turn, the one that goes first changing
        // from pair to pair: the start that follows another's end finds the
        // system a little readier, and neither side takes that every time.
        std::vector<double> ours, floors, ratios;
        for (int i = 0; i < starts; ++i) {
            if (i % 2 == 0) {
                ours.push_back(startToAnswer(server));
                floors.push_back(startToAnswer(floor));
            } else {
                floors.push_back(startToAnswer(floor));
                ours.push_back(startToAnswer(server));
            }
            ratios.push_back(ours.back() / floors.back());
        }
        const auto o = mcp_server_cpp::figuresOf(ours), f = mcp_server_cpp::figuresOf(floors),
                   r = mcp_server_cpp::figuresOf(ratios);
        std::printf(
            "start to initialize answer (%d pairs): median %.2f ms (best %.2f ms); one_line_answer median "
            "%.2f ms (best %.2f ms)\n",
            starts, o.median, o.best, f.median, f.best);
        std::printf("  ratio                median %.2f x (best %.2f x, worst %.2f x)  (target <= 1.6 x)\n", r.median,
                    r.best, r.worst);
        double load = -1;
        std::printf("  load                 %.1f (the last minute's average)\n",
                    ::getloadavg(&load, 1) == 1 ? load : -1);
    }

    // 2. tools/call list_inbox against Mailbox::inbox in this process, on the
    // same store and settings. The two alternate call by call, so that both
    // meet the same load from whatever else runs on the machine.
    std::vector<std::pair<int64_t, int64_t>> inboxCases;  // days, limit
    if (days > 0 || limit > 0) {
        inboxCases.push_back({days > 0 ? days : 3, limit > 0 ? limit : 30});
    } else {
        inboxCases = {{3, 30}, {90, 200}};  // the tool's defaults, and its largest answer
    }
    const Json inboxArguments = {{"days", inboxCases.front().first}, {"limit", inboxCases.front().second}};
    if (runs("inbox")) {
        ServerProcess process(server, home);
        mcp_server_cpp::initialize(process);
        Mailbox mailbox(Config::load());
        if (mailbox.accounts(true).empty()) fail("Mailbox sees no accounts: is the Mail stand-in beside this program?");
        int64_t id = 1;
        for (auto [caseDays, caseLimit] : inboxCases) {
            const Json arguments = {{"days", caseDays}, {"limit", caseLimit}};
            // The server's first call lists Mail's accounts through the stand-in;
            // later ones use its cached list, as the calls here do.
            size_t serverRows = 0, rows = 0;
            for (int i = 0; i < 5; ++i) {
                serverRows = mcp_server_cpp::rowCount("list_inbox",
                                                      mcp_server_cpp::callTool(process, id++, "list_inbox", arguments));
                rows = mailbox.inbox(std::nullopt, caseDays, caseLimit).size();
            }
            if (serverRows == 0) fail("list_inbox returned no rows: the server sees no accounts or no recent mail");
            if (rows != serverRows) {
                fail("the server returned " + std::to_string(serverRows) + " rows, Mailbox::inbox " +
                     std::to_string(rows));
            }
            std::vector<double> serverSamples, bareSamples, encodedSamples;
            double bareCPU = 0;
            const double serverCPUBefore = mcp_server_cpp::processCPUMillis(process.pid());
            const double serverFaultsBefore = mcp_server_cpp::minorFaults(process.pid());
            rusage usage{};
            ::getrusage(RUSAGE_THREAD, &usage);
            const double bareFaultsBefore = static_cast<double>(usage.ru_minflt);
            for (int i = 0; i < calls; ++i) {
                double millis = 0;
                std::string text = mcp_server_cpp::callTool(process, id++, "list_inbox", arguments, &millis);
                serverSamples.push_back(millis);
                if (text.size() < 3) fail("list_inbox returned an empty list");

                // Each time includes freeing what the call made, as the server's does.
                const double cpuStart = mcp_server_cpp::threadCPUMillis();
                auto start = Clock_::now();
                const size_t listed = mailbox.inbox(std::nullopt, caseDays, caseLimit).size();
                bareSamples.push_back(millisSince(start));
                bareCPU += mcp_server_cpp::threadCPUMillis() - cpuStart;
                if (listed == 0) fail("Mailbox::inbox returned no rows");
            }
            // The server waits for input while the bare call runs, so its CPU time
            // over the loop is that of its own calls.
            const double serverCPU = (mcp_server_cpp::processCPUMillis(process.pid()) - serverCPUBefore) / calls;
            const double serverFaults = (mcp_server_cpp::minorFaults(process.pid()) - serverFaultsBefore) / calls;
            ::getrusage(RUSAGE_THREAD, &usage);
            const double bareFaults = (static_cast<double>(usage.ru_minflt) - bareFaultsBefore) / calls;
            bareCPU /= calls;
            // The bare call and its encoding, alternating with the server's
            // calls in the same way (a third call in the loop above would leave
            // this process's data fresher in the caches than the server's).
            for (int i = 0; i < calls; ++i) {
                const std::string text = mcp_server_cpp::callTool(process, id++, "list_inbox", arguments);
                auto start = Clock_::now();
                const size_t encodedSize =
                    mcp_server_cpp::encodeAnswer(mailbox.inbox(std::nullopt, caseDays, caseLimit), id).size();
                encodedSamples.push_back(millisSince(start));
                if (encodedSize < text.size()) fail("the encoded answer is shorter than the server's text");
            }
            auto viaServer = mcp_server_cpp::figuresOf(serverSamples);
            auto bare = mcp_server_cpp::figuresOf(bareSamples);
            std::printf("list_inbox days %lld limit %lld (%zu rows, %d calls each):\n",
                        static_cast<long long>(caseDays), static_cast<long long>(caseLimit), serverRows, calls);
            std::printf("  Mailbox::inbox here  best %.3f ms, median %.3f ms, CPU %.3f ms a call\n", bare.best,
                        bare.median, bareCPU);
            auto encoded = mcp_server_cpp::figuresOf(encodedSamples);
            std::printf(
                "  ... and encoding it  best %.3f ms, median %.3f ms (the answer line made here as the server does)\n",
                encoded.best, encoded.median);
            std::printf("  tools/call           best %.3f ms, median %.3f ms, server CPU %.3f ms a call\n",
                        viaServer.best, viaServer.median, serverCPU);
            std::printf("  page faults a call   Mailbox::inbox here %.1f, server %.1f\n", bareFaults, serverFaults);
            std::printf(
                "  ratio                best %.2f x, median %.2f x, CPU %.2f x  (target <= 1.2 x);"
                " encoding alone %.2f x\n",
                viaServer.best / bare.best, viaServer.median / bare.median, serverCPU / bareCPU,
                encoded.median / bare.median);
        }
        // What every request costs apart from the tool: the round trip of a
        // ping, back to back, and between bare calls as the list_inbox calls
        // above were (the server's threads idle meanwhile, as they do there).
        std::vector<double> samples, idleSamples;
        for (int i = 0; i < calls; ++i) {
            double millis = 0;
            process.request(id++, "ping", Json::object(), &millis);
            samples.push_back(millis);
        }
        const auto [firstDays, firstLimit] = inboxCases.front();
        for (int i = 0; i < calls; ++i) {
            double millis = 0;
            process.request(id++, "ping", Json::object(), &millis);
            idleSamples.push_back(millis);
            if (mailbox.inbox(std::nullopt, firstDays, firstLimit).empty()) fail("Mailbox::inbox returned no rows");
            if (mailbox.inbox(std::nullopt, firstDays, firstLimit).empty()) fail("Mailbox::inbox returned no rows");
        }
        auto ping = mcp_server_cpp::figuresOf(samples);
        auto idlePing = mcp_server_cpp::figuresOf(idleSamples);
        std::printf(
            "ping round trip        best %.3f ms, median %.3f ms; between bare calls best %.3f ms, median %.3f ms\n",
            ping.best, ping.median, idlePing.best, idlePing.median);
    }

    // 3. tools/call list_inbox against the SDK peer, alternating call by call:
    // warm, then with the store changed before each pair, as Mail changes it
    // while an assistant reads.
    if (runs("peer")) {
        const fs::path script = peer / "server.mjs";
        if (node.empty()) node = mcp_server_cpp::inPath("node");
        if (node.empty() || !fs::exists(script) || !fs::exists(peer / "node_modules" / "better-sqlite3")) {
            std::printf("no SDK peer: needs node (--node) and %s with `npm install` run there\n",
                        script.string().c_str());
        } else {
            ServerProcess ours(server, home);
            ServerProcess theirs(node, home, {}, {script.string()});
            mcp_server_cpp::initialize(ours);
            mcp_server_cpp::initialize(theirs);
            // The changes fall among the newest inbox messages, which the
            // answers show.
            samplestore::StoreChanges::Options changeOptions;
            changeOptions.now =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            changeOptions.newestShare = 1;
            samplestore::StoreChanges changes(home, changeOptions);
            int64_t id = 1;
            for (auto [caseDays, caseLimit] : inboxCases) {
                const Json arguments = {{"days", caseDays}, {"limit", caseLimit}};
                size_t rows = 0;
                for (int i = 0; i < 5; ++i) {
                    const std::string text = mcp_server_cpp::callTool(ours, id++, "list_inbox", arguments);
                    if (mcp_server_cpp::callTool(theirs, id++, "list_inbox", arguments) != text)
                        fail("the SDK peer's list_inbox text differs from the server's");
                    rows = mcp_server_cpp::rowCount("list_inbox", text);
                }
                if (rows == 0) fail("list_inbox returned no rows: the server sees no accounts or no recent mail");
                std::printf("list_inbox days %lld limit %lld (%zu rows, %d pairs) against the SDK peer:\n",
                            static_cast<long long>(caseDays), static_cast<long long>(caseLimit), rows, calls);
                for (const bool changing : {false, true}) {
                    std::vector<double> oursMillis, theirMillis, ratios;
                    // Each server waits for input while the other answers, so
                    // the CPU time each spends over the pairs is its own calls'.
                    const auto oursBefore = mcp_server_cpp::cpuReading(ours.pid());
                    const auto theirBefore = mcp_server_cpp::cpuReading(theirs.pid());
                    for (int i = 0; i < calls; ++i) {
                        double a = 0, b = 0;
                        std::string oursText, theirText;
                        if (changing) {
                            changes.make(i % 2 == 0 ? samplestore::StoreChange::flagToggled
                                                    : samplestore::StoreChange::readToggled);
                        }
                        // After a change the first to read may meet the store
                        // less ready: neither goes first every time.
                        if (!changing || i % 2 == 0) {
                            oursText = mcp_server_cpp::callTool(ours, id++, "list_inbox", arguments, &a);
                            theirText = mcp_server_cpp::callTool(theirs, id++, "list_inbox", arguments, &b);
                        } else {
                            theirText = mcp_server_cpp::callTool(theirs, id++, "list_inbox", arguments, &b);
                            oursText = mcp_server_cpp::callTool(ours, id++, "list_inbox", arguments, &a);
                        }
                        if (oursText != theirText)
                            fail(std::string("the SDK peer's list_inbox text differs from the server's") +
                                 (changing ? " after a change" : ""));
                        oursMillis.push_back(a);
                        theirMillis.push_back(b);
                        ratios.push_back(a / b);
                    }
                    bool oursTicks = false, theirTicks = false;
                    const double oursCPU =
                        mcp_server_cpp::cpuSpent(oursBefore, mcp_server_cpp::cpuReading(ours.pid()), oursTicks) / calls;
                    const double theirCPU =
                        mcp_server_cpp::cpuSpent(theirBefore, mcp_server_cpp::cpuReading(theirs.pid()), theirTicks) /
                        calls;
                    const auto o = mcp_server_cpp::figuresOf(oursMillis), t = mcp_server_cpp::figuresOf(theirMillis),
                               r = mcp_server_cpp::figuresOf(ratios);
                    std::printf("  %s\n", changing ? "after a change to the store before each pair (a flag or read "
                                                     "mark of one of the newest inbox messages):"
                                                   : "warm:");
                    std::printf(
                        "    tools/call         median %.3f ms (best %.3f ms); the peer median %.3f ms (best %.3f "
                        "ms)\n",
                        o.median, o.best, t.median, t.best);
                    std::printf("    ratio              median %.2f x (best %.2f x)  (target <= 0.4 x)\n", r.median,
                                r.best);
                    std::printf("    CPU a call         %.3f ms%s; the peer %.3f ms%s: %.2f x  (target <= 0.4 x)\n",
                                oursCPU, oursTicks ? " (clock ticks)" : "", theirCPU,
                                theirTicks ? " (clock ticks)" : "", oursCPU / theirCPU);
                }
            }
            double load = -1;
            std::printf("  load                 %.1f (the last minute's average)\n",
                        ::getloadavg(&load, 1) == 1 ? load : -1);
        }
    }

    // 4. Memory after a digest, the heaviest call an assistant makes: the
    // ranking asks whether a local model server runs, which takes no HTTP
    // library when none does.
    if (runs("digest")) {
        ServerProcess process(server, home);
        mcp_server_cpp::initialize(process);
        const auto start = Clock_::now();
        mcp_server_cpp::callTool(process, 1, "digest", Json::object());
        const double took = millisSince(start);
        const ProcessStatus after = statusOf(process.pid());
        const auto [http, libraries] = mcp_server_cpp::sharedLibraries(process.pid());
        std::printf(
            "memory after a digest (%.1f s): VmRSS %.1f MB, VmHWM %.1f MB  (target <= 12 MB); %zu shared "
            "libraries, the HTTP library %s\n",
            took / 1000, after.rssKB / 1024.0, after.hwmKB / 1024.0, libraries, http ? "among them" : "not loaded");
    }

    // 5. The high-water mark after every kind of change Mail makes, each
    // followed by a digest, on a copy of the store.
    if (runs("changes")) {
        const fs::path copy = copyOfStore(home);
        ServerProcess process(server, copy);
        mcp_server_cpp::initialize(process);
        samplestore::StoreChanges::Options changeOptions;
        changeOptions.now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        samplestore::StoreChanges changes(copy, changeOptions);
        int64_t id = 1;
        mcp_server_cpp::callTool(process, id++, "digest", Json::object());
        const ProcessStatus first = statusOf(process.pid());
        const auto start = Clock_::now();
        long highest = first.hwmKB;
        std::string highestAfter = "the first digest";
        for (const auto kind : samplestore::StoreChanges::kinds()) {
            if (const auto preparation = samplestore::StoreChanges::preparation(kind)) changes.make(*preparation);
            changes.make(kind);
            mcp_server_cpp::callTool(process, id++, "digest", Json::object());
            const ProcessStatus now = statusOf(process.pid());
            if (now.hwmKB > highest) {
                highest = now.hwmKB;
                highestAfter = std::string(samplestore::StoreChanges::name(kind));
            }
        }
        const ProcessStatus after = statusOf(process.pid());
        std::printf(
            "memory, %zu kinds of change each followed by a digest (%.1f s): VmHWM %ld kB after the first digest, %ld "
            "kB at the end, reached after %s  (target <= 12,288 kB); VmRSS %ld kB\n",
            samplestore::StoreChanges::kinds().size(), millisSince(start) / 1000, first.hwmKB, after.hwmKB,
            highestAfter.c_str(), after.rssKB);
    }

    // 6. Resident memory after many calls: list_inbox alone, then a mix of the
    // tools that only read.
    if (!runs("memory")) return 0;
    auto memoryRun = [&](const char* what, const std::function<void(ServerProcess&, int64_t)>& call) {
        ServerProcess process(server, home);
        mcp_server_cpp::initialize(process);
        const ProcessStatus before = statusOf(process.pid());
        auto start = Clock_::now();
        for (int i = 0; i < memoryCalls; ++i) call(process, i + 1);
        double took = millisSince(start);
        const ProcessStatus after = statusOf(process.pid());
        std::printf(
            "memory, %d calls of %s (%.1f s): after initialize %.1f MB; after the calls VmRSS %.1f MB, "
            "VmHWM %ld kB  (target <= 12,288 kB)\n",
            memoryCalls, what, took / 1000, before.rssKB / 1024.0, after.rssKB / 1024.0, after.hwmKB);
    };
    memoryRun("list_inbox",
              [&](ServerProcess& p, int64_t id) { mcp_server_cpp::callTool(p, id, "list_inbox", inboxArguments); });

    // The mix: every tool that only reads, read_message on the messages that
    // have a file (the sample store keeps files for few of them).
    std::vector<std::pair<std::string, Json>> mix = {
        {"list_inbox", inboxArguments},
        {"list_accounts", Json::object()},
        {"list_inbox", {{"days", 90}, {"limit", 200}}},
        {"waiting_on_you", Json::object()},
        {"waiting_on_them", Json::object()},
        {"list_bulk_senders", Json::object()},
        {"find_attachments", Json::object()},
    };
    {
        ServerProcess process(server, home);
        mcp_server_cpp::initialize(process);
        auto rows = json::parse(mcp_server_cpp::callTool(process, 1, "list_inbox", {{"days", 90}, {"limit", 200}}));
        int64_t id = 2;
        int readable = 0;
        for (const auto& row : *rows) {
            Json arguments = {{"account", row["account"]}, {"id", row["id"]}};
            Json result = process.request(id++, "tools/call", {{"name", "read_message"}, {"arguments", arguments}});
            if (!result.value("isError", false) && readable++ < 3) mix.push_back({"read_message", arguments});
        }
        if (readable == 0) std::printf("(no message in the inbox list has a file; read_message is left out)\n");
    }
    std::map<std::string, std::pair<double, int>> perTool;  // total milliseconds, calls
    memoryRun("a mix of the reading tools", [&](ServerProcess& p, int64_t id) {
        const auto& [name, arguments] = mix[static_cast<size_t>(id) % mix.size()];
        double millis = 0;
        mcp_server_cpp::callTool(p, id, name, arguments, &millis);
        perTool[name].first += millis;
        perTool[name].second += 1;
    });
    std::printf("  mean time a call:");
    for (const auto& [name, figures] : perTool)
        std::printf(" %s %.1f ms;", name.c_str(), figures.first / figures.second);
    std::printf("\n");
    return 0;
}
