// Times the built corvane-app from starting the program to its first frame on
// screen, offscreen and drawn in software, showing the gallery's cards (six
// painted cards with their shadows and texts in the controls' style), and
// reads the app's resident memory at that moment. The app says when: with
// --first-frame it prints "first-frame rss-kb=N" once the frame is swapped,
// then ends. It is measured against two floors of the same Qt, built beside
// this benchmark, which say the same:
//   - minimal_quick_window, a Qt Quick window with one Rectangle (target: at
//     most 1.5);
//   - controls_quick_window, a window that loads what the app's first frame
//     needs: the controls in the Fusion style (a Pane, a ColumnLayout, three
//     Labels and a Button), Qt Widgets linked and a tray icon (target: at
//     most 1.25).
// The three start in turn, and each figure is the median of the ratios of the
// app's start to its floor's in the same round.
//
//   bench_app_start [--app PATH] [--floor PATH] [--controls-floor PATH]
//                   [--fixture FILE] [--starts N]
//
// The app and the floors are found beside this program unless --app,
// --floor or --controls-floor names them; the fixture is the light cards of
// the source tree's gallery unless --fixture names one. One start of each
// warms the file cache and is not counted.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/Arguments.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;

namespace {
namespace app_start_cpp {

[[noreturn]] void fail(const std::string& why) {
    std::cerr << "bench_app_start: " << why << "\n";
    std::exit(1);
}

struct Start {
    double millis = 0;
    long residentKB = 0;
};

// Starts the program once with args and waits for its first-frame line.
Start startOnce(const std::string& app, std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), app);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const auto begin = Clock_::now();
    const int rc = ::posix_spawn(&pid, app.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) fail("cannot start " + app + ": " + std::strerror(rc));

    std::string output;
    char buffer[512];
    Start start;
    bool seen = false;
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, size_t(n));
        const auto line = output.find("first-frame");
        if (!seen && line != std::string::npos && output.find('\n', line) != std::string::npos) {
            start.millis = std::chrono::duration<double, std::milli>(Clock_::now() - begin).count();
            const auto rss = output.find("rss-kb=", line);
            if (rss != std::string::npos) start.residentKB = std::strtol(output.c_str() + rss + 7, nullptr, 10);
            seen = true;
        }
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!seen) fail("the app ended without a first frame (status " + std::to_string(status) + "): " + output);
    return start;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace app_start_cpp
}  // namespace

int main(int argc, char** argv) {
    const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    std::string app = (here / "corvane-app").string();
    std::string floor = (here / "minimal_quick_window").string();
    std::string controlsFloor = (here / "controls_quick_window").string();
#ifdef CORVANE_SOURCE_DIR
    std::string fixture = CORVANE_SOURCE_DIR "/CorvaneApp/Gallery/NeuCardGallery.light.json";
#else
    std::string fixture;
#endif
    int starts = 20;
    for (corvane::bench::Arguments args(argc, argv); args.next();) {
        if (args.is("--app")) {
            app = args.value();
        } else if (args.is("--floor")) {
            floor = args.value();
        } else if (args.is("--controls-floor")) {
            controlsFloor = args.value();
        } else if (args.is("--fixture")) {
            fixture = args.value();
        } else if (args.is("--starts")) {
            starts = std::max(1, std::atoi(args.value().c_str()));
        } else {
            app_start_cpp::fail(
                "usage: bench_app_start [--app PATH] [--floor PATH] [--controls-floor PATH] [--fixture FILE] "
                "[--starts N]");
        }
    }
    for (const std::string& program : {app, floor, controlsFloor}) {
        if (!fs::exists(program)) app_start_cpp::fail(program + " is not built");
    }
    if (fixture.empty() || !fs::exists(fixture)) app_start_cpp::fail("no fixture; pass --fixture");

    const std::vector<std::string> appArgs = {"--preview", fixture, "--show", "NeuCardGallery", "--first-frame"};
    const std::vector<std::string> floorArgs = {"--first-frame"};
    app_start_cpp::startOnce(app, appArgs);
    app_start_cpp::startOnce(floor, floorArgs);
    app_start_cpp::startOnce(controlsFloor, floorArgs);
    std::vector<double> millis, floorMillis, controlsMillis, ratios, controlsRatios;
    std::vector<long> resident, floorResident, controlsResident;
    for (int i = 0; i < starts; ++i) {
        const app_start_cpp::Start s = app_start_cpp::startOnce(app, appArgs);
        const app_start_cpp::Start f = app_start_cpp::startOnce(floor, floorArgs);
        const app_start_cpp::Start c = app_start_cpp::startOnce(controlsFloor, floorArgs);
        millis.push_back(s.millis);
        resident.push_back(s.residentKB);
        floorMillis.push_back(f.millis);
        floorResident.push_back(f.residentKB);
        controlsMillis.push_back(c.millis);
        controlsResident.push_back(c.residentKB);
        ratios.push_back(s.millis / f.millis);
        controlsRatios.push_back(s.millis / c.millis);
    }
    for (auto* values : {&millis, &floorMillis, &controlsMillis, &ratios, &controlsRatios})
        std::sort(values->begin(), values->end());
    std::printf("start to first frame (%d starts): best %.1f ms, median %.1f ms, worst %.1f ms  (target <= 300 ms)\n",
                starts, millis.front(), app_start_cpp::median(millis), millis.back());
    std::printf("minimal Qt Quick window: best %.1f ms, median %.1f ms, worst %.1f ms\n", floorMillis.front(),
                app_start_cpp::median(floorMillis), floorMillis.back());
    std::printf("  ratio                median %.2f x (best %.2f x, worst %.2f x)  (target <= 1.5 x)\n",
                app_start_cpp::median(ratios), ratios.front(), ratios.back());
    std::printf("window in the controls' style: best %.1f ms, median %.1f ms, worst %.1f ms\n", controlsMillis.front(),
                app_start_cpp::median(controlsMillis), controlsMillis.back());
    std::printf("  ratio                median %.2f x (best %.2f x, worst %.2f x)  (target <= 1.25 x)\n",
                app_start_cpp::median(controlsRatios), controlsRatios.front(), controlsRatios.back());
    std::printf(
        "resident memory at the first frame: median %.1f MB, most %.1f MB  (target < 80 MB); "
        "minimal window median %.1f MB, controls window median %.1f MB\n",
        double(app_start_cpp::median(resident)) / 1024,
        double(*std::max_element(resident.begin(), resident.end())) / 1024,
        double(app_start_cpp::median(floorResident)) / 1024, double(app_start_cpp::median(controlsResident)) / 1024);
    return 0;
}
