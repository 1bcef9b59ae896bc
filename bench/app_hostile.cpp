// The built corvane-app on a store a hostile sender wrote to, beside the same
// store written plainly. In the hostile store, of every ten messages one has
// a subject, sender name and attachment name of 2 MiB of words, one has them
// as one letter under 100,000 combining marks, and one as 200,000 letters
// with no break (the sample generator's --hostile-texts); the plain store is
// the same generation without them.
//
//   bench_app_hostile [--app PATH] [--messages N] [--runs N]
//
// Each run starts the app offscreen (corvane-app --drive) on each store in
// turn, and uses it as a person would: the panel opens and loads its digest,
// the unsubscribe sheet opens over the senders found, and the Triage Inbox
// opens and scans, and the Ask window opens. The app itself tells how long
// its main thread kept its events waiting in each step (the driver's
// "stall": a 10 ms timer's longest gap, less the time the thread waited for
// a processor), and its resident memory at the end.
// Reported: the medians of the runs for each store, and the hostile store's
// over the plain store's (targets: every event handled within 100 ms on the
// hostile store; memory a small multiple of the plain store's).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BenchStore.hpp"
#include "DrivenApp.hpp"
#include "Generator.hpp"
#include "support/Arguments.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::bench::fail;
using corvane::driving::contains;
using corvane::driving::DrivenApp;

namespace {
namespace app_hostile_cpp {

// What one use of the app on one store showed: the longest stall of each
// step, in the order of steps below, and the memory at the end.
struct Use {
    std::vector<double> stallMs;
    double residentMB = 0;
};

const char* const steps[] = {
    "the start, the checks and the digest",
    "the unsubscribe sheet",
    "the Triage Inbox opens and scans",
    "the Ask window opens",
};

void generate(const fs::path& home, int64_t messages, bool hostile) {
    corvane::samplestore::GeneratorOptions options;
    options.home = home;
    options.messages = messages;
    options.seed = 13;
    options.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Attachment names are in the message files: enough of them on disk.
    options.fileFraction = 0.5;
    options.hostileTexts = hostile;
    corvane::samplestore::generate(options);
    // The welcome window stays shut, as in the panel's benchmark.
    const fs::path preferences = home / "Library" / "Preferences" / "io.ondrelworks.corvane.json";
    fs::create_directories(preferences.parent_path());
    std::ofstream(preferences) << "{\n  \"io.ondrelworks.corvane.welcomeDismissed\": true\n}\n";
}

double stallMs(DrivenApp& app) {
    const std::string answer = app.ask("stall");
    if (answer.rfind("stall-ms ", 0) != 0) fail("unexpected answer to stall: " + answer);
    return std::strtod(answer.c_str() + 9, nullptr);
}

// Waits until the window's texts stay the same for a second.
void settled(DrivenApp& app, const std::string& window, const char* what) {
    std::vector<std::string> before;
    if (!app.waitFor(
            window,
            [&](const auto& texts) {
                const bool same = !texts.empty() && texts == before;
                before = texts;
                std::this_thread::sleep_for(1s);
                return same;
            },
            600s))
        fail(std::string(what) + " never settled");
}

Use useOnce(const std::string& appPath, const fs::path& home) {
    Use use;
    DrivenApp app(appPath, home, corvane::driving::inSoftware());
    // Without a tray the panel starts open; its checks and digest load.
    if (!app.waitFor(
            "panel.window", [](const auto& t) { return contains(t, "2 of 2 permissions"); }, 600s))
        fail("the panel never showed both permissions granted");
    settled(app, "panel.window", "the panel's texts");
    use.stallMs.push_back(stallMs(app));

    // The unsubscribe sheet over the senders the digest found, when it found any.
    if (app.ask("click digest.bulkSenders") == "ok") {
        settled(app, "panel.window", "the unsubscribe sheet");
        if (app.ask("click unsubscribe.close") != "ok") fail("the unsubscribe sheet has no Close button");
    }
    use.stallMs.push_back(stallMs(app));
    if (app.ask("open triage-inbox") != "ok") fail("the Triage Inbox did not open");
    settled(app, "triage-inbox", "the Triage Inbox");
    use.stallMs.push_back(stallMs(app));
    if (app.ask("open ask") != "ok") fail("the Ask window did not open");
    settled(app, "ask-window", "the Ask window");
    use.stallMs.push_back(stallMs(app));
    use.residentMB = double(app.residentKB()) / 1024;
    if (const auto ending = app.quit(); !ending.clean()) fail("after quit the app " + ending.describe());
    return use;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace app_hostile_cpp
}  // namespace

int benchMain(int argc, char** argv) {
    std::string app = (fs::read_symlink("/proc/self/exe").parent_path() / "corvane-app").string();
    int64_t messages = 1000;
    int runs = 3;
    for (corvane::bench::Arguments args(argc, argv); args.next();) {
        if (args.is("--app")) {
            app = args.value();
        } else if (args.is("--messages")) {
            messages = std::max<int64_t>(10, std::atoll(args.value().c_str()));
        } else if (args.is("--runs")) {
            runs = std::max(1, std::atoi(args.value().c_str()));
        } else {
            fail("usage: bench_app_hostile [--app PATH] [--messages N] [--runs N]");
        }
    }
    if (!fs::exists(app)) fail(app + " is not built");

    // Both homes in one folder of the benchmark's own, removed as it ends.
    const fs::path folder = corvane::bench::storeHome({});
    const fs::path plain = folder / "plain", hostile = folder / "hostile";
    app_hostile_cpp::generate(plain, messages, false);
    app_hostile_cpp::generate(hostile, messages, true);

    std::vector<app_hostile_cpp::Use> plainUses, hostileUses;
    for (int run = 0; run < runs; ++run) {
        // Alternating, so that a change in the machine's load falls on both.
        plainUses.push_back(app_hostile_cpp::useOnce(app, plain));
        hostileUses.push_back(app_hostile_cpp::useOnce(app, hostile));
    }
    auto figure = [](const std::vector<app_hostile_cpp::Use>& uses,
                     const std::function<double(const app_hostile_cpp::Use&)>& field) {
        std::vector<double> values;
        for (const app_hostile_cpp::Use& u : uses) values.push_back(field(u));
        return app_hostile_cpp::median(values);
    };
    std::printf("the app on a hostile store of %lld messages beside a plain one (median of %d runs each):\n",
                static_cast<long long>(messages), runs);
    auto row = [&](const std::string& what, const std::function<double(const app_hostile_cpp::Use&)>& field,
                   const char* unit) {
        const double p = figure(plainUses, field), h = figure(hostileUses, field);
        std::printf("  %s: hostile %.1f %s, plain %.1f %s, ratio %.2f\n", what.c_str(), h, unit, p, unit,
                    p > 0 ? h / p : 0.0);
    };
    for (size_t step = 0; step < std::size(app_hostile_cpp::steps); ++step)
        row(
            std::string("longest main-thread stall, ") + app_hostile_cpp::steps[step],
            [step](const app_hostile_cpp::Use& u) { return u.stallMs[step]; }, "ms");
    row(
        "resident memory at the end", [](const app_hostile_cpp::Use& u) { return u.residentMB; }, "MB");
    std::printf("  (targets: each stall on the hostile store <= 100 ms; memory within a small multiple of plain)\n");
    return 0;
}

int main(int argc, char** argv) {
    // The app or its desktop not answering ends the benchmark, saying so.
    try {
        return benchMain(argc, argv);
    } catch (const corvane::driving::DriveError& e) {
        fail(e.what());
    }
}
