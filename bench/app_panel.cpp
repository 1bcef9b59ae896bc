// Times the built corvane-app's status panel on a sample store of 100,000
// messages: from a click on the tray icon to the opened panel's first frame
// on screen, and reads the app's resident memory with the panel, the Ask
// window and the Triage Inbox window open.
//
//   bench_app_panel [--app PATH] [--home DIR] [--messages N] [--clicks N] [--launches N]
//
// Then the same on a real X server: Xvfb with trayer as the tray, the app
// drawing as it would on a desktop, and a real click on its icon (xdotool).
// The app tells, on the machine's monotonic clock, when the click reached it
// and when the panel it opened drew its first frame. The first open of a
// freshly started app (median of --launches starts) and later opens (median
// of --clicks) are reported, each against its floor: the time the click took
// to reach the app (xdotool's start, the X server and the tray included),
// which the app cannot shorten. Its resident memory is read there too, as
// above: the renderer it draws with on a display is the one it chose. Skipped,
// saying so, without Xvfb, trayer or xdotool on PATH.
//
// The app runs offscreen, drawn in software, as `corvane-app --drive` with
// HOME at the store's home folder (Shell/AppDriver.hpp): "toggle" is the
// icon's click, and the app itself times it from the click to the frame
// swap. Without a tray the panel is an ordinary window, which the click shows
// and hides all the same. The store's preferences mark the welcome window
// dismissed, so that only the three windows measured are open.
//
// Before the clicks, the launch's checks and first digest are let finish:
// the panel shows both permissions and its texts stay the same for a second.
// The first click is reported apart and not counted.
//
// The app is found beside this program unless --app names it; the store as
// the other benchmarks do (BenchStore.hpp).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchStore.hpp"
#include "DrivenApp.hpp"
#include "VirtualDesktop.hpp"
#include "support/Arguments.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using corvane::bench::fail;
using corvane::driving::contains;
using corvane::driving::DrivenApp;
using corvane::driving::VirtualDesktop;

namespace app_panel_cpp {

// One click on the icon; the microseconds to the panel's first frame when it
// opened it, none when it closed it.
std::optional<double> click(DrivenApp& app) {
    const std::string answer = app.ask("toggle");
    if (answer == "hidden") return std::nullopt;
    if (answer.rfind("shown ", 0) != 0) fail("unexpected answer to toggle: " + answer);
    return std::strtod(answer.c_str() + 6, nullptr) / 1000;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Memory: the panel, which openPanel opens (and says whether it did), then
// Ask and Triage Inbox too, each shown and drawn.
void printResidentMemory(const char* what, DrivenApp& driven, const std::function<bool()>& openPanel) {
    if (!openPanel()) fail("the panel did not open for the memory reading");
    const long panelOnly = driven.residentKB();
    for (const char* id : {"ask", "triage-inbox"}) {
        const std::string answer = driven.ask(std::string("open ") + id);
        if (answer != "ok") fail(std::string("open ") + id + ": " + answer);
    }
    for (const char* window : {"ask-window", "triage-inbox"}) {
        if (!driven.waitFor(
                window, [](const auto& t) { return !t.empty(); }, 60s))
            fail(std::string("the window ") + window + " never showed");
    }
    // What the windows start (the triage window's scan among it) runs for a
    // few seconds; the most seen then counts.
    long most = 0;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(500ms);
        most = std::max(most, driven.residentKB());
    }
    std::printf("%s: panel open %.1f MB; panel, Ask and Triage Inbox open %.1f MB  (target < 150 MB)\n", what,
                double(panelOnly) / 1024, double(most) / 1024);
}

// ----- On a real X server -----

int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Opening {
    double toApp = 0;    // ms from the click's start to the app seeing it
    double toFrame = 0;  // ms from the click's start to the panel's first frame
};

// The icon's middle, once the tray has put it in place: the icon's window is
// shown, and the place the app is told stays the same for half a second
// (trayer moves its bar into the corner after it has taken the icon in).
std::pair<int, int> iconMiddle(DrivenApp& app, const VirtualDesktop& desktop) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string last;
    for (;;) {
        const std::string answer = app.ask("tray");
        int x = 0, y = 0, w = 0, h = 0;
        if (answer == last && std::sscanf(answer.c_str(), "tray %d %d %d %d", &x, &y, &w, &h) == 4 &&
            desktop.quietly({"xdotool", "search", "--onlyvisible", "--classname", "corvane-app"}))
            return {x + w / 2, y + h / 2};
        last = answer;
        if (std::chrono::steady_clock::now() > deadline) fail("the tray never showed the icon: " + answer);
        std::this_thread::sleep_for(500ms);
    }
}

// Clicks that the X server took but that never reached the app.
int lostClicks = 0;

// A real click on the icon; the timings when it opened the panel, none when
// it closed it. A click that never reaches the app (five seconds after
// xdotool made it) is counted as lost and made again, up to three times.
std::optional<Opening> realClick(DrivenApp& app, const VirtualDesktop& desktop, std::pair<int, int> at) {
    for (int attempt = 0;; ++attempt) {
        const int64_t start = monotonicNanoseconds();
        pid_t xdotool = corvane::driving::spawnQuietly(
            {"xdotool", "mousemove", std::to_string(at.first), std::to_string(at.second), "click", "1"},
            desktop.display());
        int status = 0;
        ::waitpid(xdotool, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("xdotool could not click on " + desktop.display());
        std::optional<int64_t> clicked, framed;
        bool hidden = false;
        while (!framed && !hidden) {
            auto line = app.line(clicked ? 30s : 5s);
            if (!line) break;
            int64_t when = 0;
            if (std::sscanf(line->c_str(), "clicked %ld", &when) == 1) {
                clicked = when;
            } else if (std::sscanf(line->c_str(), "frame %ld", &when) == 1) {
                framed = when;
            } else if (std::sscanf(line->c_str(), "hidden %ld", &when) == 1) {
                hidden = true;
            }
        }
        if (!clicked) {
            ++lostClicks;
            if (attempt < 2) continue;
            fail("three clicks on the icon at " + std::to_string(at.first) + "," + std::to_string(at.second) + " on " +
                 desktop.display() + " never reached the app");
        }
        if (hidden) return std::nullopt;
        if (!framed) fail("the panel the click opened never drew");
        return Opening{double(*clicked - start) / 1e6, double(*framed - start) / 1e6};
    }
}

void report(const char* what, const std::vector<Opening>& openings) {
    std::vector<double> toFrame, toApp;
    for (const auto& o : openings) {
        toFrame.push_back(o.toFrame);
        toApp.push_back(o.toApp);
    }
    const double frame = median(toFrame), floor = median(toApp);
    std::printf(
        "  %s (%zu): click to first frame median %.1f ms (best %.1f, worst %.1f); the click reaching the app "
        "%.1f ms; ratio %.1f  (target: median <= 100 ms)\n",
        what, openings.size(), frame, *std::min_element(toFrame.begin(), toFrame.end()),
        *std::max_element(toFrame.begin(), toFrame.end()), floor, frame / floor);
}

void onRealDisplay(const std::string& app, const fs::path& home, int64_t messages, int launches, int clicks) {
    if (const auto missing = VirtualDesktop::missingProgram()) {
        std::printf("on a real X server: skipped, %s is not installed (scripts/install-deps.sh)\n", missing->c_str());
        return;
    }
    VirtualDesktop desktop;
    std::vector<Opening> first;
    for (int i = 0; i < launches; ++i) {
        DrivenApp driven(app, home, corvane::driving::onDisplay(desktop.display()));
        const auto at = iconMiddle(driven, desktop);
        if (driven.ask("watch") != "ok") fail("the app does not watch its clicks");
        auto opened = realClick(driven, desktop, at);
        if (!opened) fail("the first click did not open the panel");
        first.push_back(*opened);
        if (const auto ending = driven.quit(); !ending.clean()) fail("after quit the app " + ending.describe());
    }

    DrivenApp driven(app, home, corvane::driving::onDisplay(desktop.display()));
    const auto at = iconMiddle(driven, desktop);
    if (driven.ask("watch") != "ok") fail("the app does not watch its clicks");
    if (!realClick(driven, desktop, at)) fail("the first click did not open the panel");
    // Its checks and first digest finished, as a person would find them later.
    std::vector<std::string> before;
    if (!driven.waitFor(
            "panel.window",
            [&](const auto& texts) {
                const bool same = contains(texts, "2 of 2 permissions") && texts == before;
                before = texts;
                std::this_thread::sleep_for(1s);
                return same;
            },
            300s))
        fail("the panel's texts never settled on a real X server");
    if (realClick(driven, desktop, at)) fail("a click on the open panel did not close it");
    std::vector<Opening> later;
    for (int i = 0; i < clicks; ++i) {
        std::this_thread::sleep_for(200ms);
        auto opened = realClick(driven, desktop, at);
        if (!opened) fail("a click on the closed panel did not open it");
        later.push_back(*opened);
        std::this_thread::sleep_for(200ms);
        if (realClick(driven, desktop, at)) fail("a click on the open panel did not close it");
    }

    std::printf("tray click to the panel's first frame on Xvfb with trayer (%lld messages):\n",
                static_cast<long long>(messages));
    report("first open of a started app", first);
    report("later opens", later);
    if (lostClicks > 0) std::printf("  clicks that never reached the app, made again: %d\n", lostClicks);
    std::fflush(stdout);
    printResidentMemory("resident memory on Xvfb", driven, [&] { return realClick(driven, desktop, at).has_value(); });
    if (const auto ending = driven.quit(); !ending.clean()) fail("after quit the app " + ending.describe());
}

}  // namespace app_panel_cpp

}  // namespace

int benchMain(int argc, char** argv) {
    std::string app = (fs::read_symlink("/proc/self/exe").parent_path() / "corvane-app").string();
    fs::path named;
    int64_t messages = 100'000;
    int clicks = 20;
    int launches = 20;
    for (corvane::bench::Arguments args(argc, argv); args.next();) {
        if (args.is("--app")) {
            app = args.value();
        } else if (args.is("--home")) {
            named = args.value();
        } else if (args.is("--messages")) {
            messages = std::max<int64_t>(1, std::atoll(args.value().c_str()));
        } else if (args.is("--clicks")) {
            clicks = std::max(1, std::atoi(args.value().c_str()));
        } else if (args.is("--launches")) {
            launches = std::max(1, std::atoi(args.value().c_str()));
        } else {
            fail("usage: bench_app_panel [--app PATH] [--home DIR] [--messages N] [--clicks N] [--launches N]");
        }
    }
    if (!fs::exists(app)) fail(app + " is not built");

    const fs::path home = corvane::bench::storeHome(named);
    corvane::bench::ensureSampleStore(home, messages);
    // The welcome window stays shut: written as the app writes its
    // preferences, unless the folder has preferences of its own already.
    const fs::path preferences = home / "Library" / "Preferences" / "io.ondrelworks.corvane.json";
    if (!fs::exists(preferences)) {
        fs::create_directories(preferences.parent_path());
        std::ofstream(preferences) << "{\n  \"io.ondrelworks.corvane.welcomeDismissed\": true\n}\n";
    }

    DrivenApp driven(app, home, corvane::driving::inSoftware());
    // The launch: both checks granted, and the panel's texts (the digest of
    // the whole store among them) settled.
    if (!driven.waitFor(
            "panel.window", [](const auto& t) { return contains(t, "2 of 2 permissions"); }, 300s))
        fail("the panel never showed both permissions granted");
    std::vector<std::string> before;
    if (!driven.waitFor(
            "panel.window",
            [&](const auto& texts) {
                const bool same = texts == before;
                before = texts;
                std::this_thread::sleep_for(1s);
                return same;
            },
            300s))
        fail("the panel's texts never settled");
    if (!driven.texts("welcome.window").empty()) std::printf("note: the welcome window is open too\n");

    // The panel starts open where there is no tray: a click closes it first.
    if (app_panel_cpp::click(driven)) {
        if (app_panel_cpp::click(driven)) fail("two clicks in a row opened the panel");
    }
    auto openOnce = [&] {
        std::this_thread::sleep_for(200ms);
        const auto shown = app_panel_cpp::click(driven);
        if (!shown) fail("a click on the closed panel did not open it");
        std::this_thread::sleep_for(200ms);
        if (app_panel_cpp::click(driven)) fail("a click on the open panel did not close it");
        return *shown;
    };
    const double first = openOnce();
    std::vector<double> millis;
    for (int i = 0; i < clicks; ++i) millis.push_back(openOnce());
    std::sort(millis.begin(), millis.end());
    std::printf(
        "icon click to the panel's first frame (%d clicks, %lld messages): best %.1f ms, median %.1f ms, "
        "worst %.1f ms, first click %.1f ms  (target: median <= 100 ms)\n",
        clicks, static_cast<long long>(messages), millis.front(), app_panel_cpp::median(millis), millis.back(), first);

    app_panel_cpp::printResidentMemory("resident memory", driven,
                                       [&] { return app_panel_cpp::click(driven).has_value(); });
    if (const auto ending = driven.quit(); !ending.clean()) fail("after quit the app " + ending.describe());

    app_panel_cpp::onRealDisplay(app, home, messages, launches, clicks);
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
