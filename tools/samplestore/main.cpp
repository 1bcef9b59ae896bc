// corvane-samplestore: writes a realistic sample mail store below a home folder.
//
//   corvane-samplestore --home DIR [--messages N] [--seed S] [--now UNIX_SECONDS]
//                       [--file-fraction F] [--no-settings] [--hostile-texts]
//
// The same options give the same bytes. Without --now the store is dated as of
// the current time, so that recent-mail queries find something.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "Generator.hpp"

namespace {
namespace main_cpp {

// Turns the command line into GeneratorOptions, hands them to generate() and prints what its
// summary reports. Arguments are read from left to right, so a repeated option overrides its
// earlier value, and the first bad one ends the run before generate() is called. The exit status
// is 0 after success or a request for help, 1 when generating throws, and 2 when the command line
// is wrong.
const char* kUsage =
    "usage: corvane-samplestore --home DIR [--messages N] [--seed S] [--now UNIX_SECONDS]\n"
    "                           [--file-fraction F] [--no-settings] [--hostile-texts]\n"
    "Writes DIR/Library/Mail/V10 (Envelope Index, message files, accounts side file)\n"
    "and, unless --no-settings or one exists, DIR/Library/Application Support/Corvane/config.json.\n"
    "--hostile-texts gives one message in ten each of three hostile subjects, sender names and\n"
    "attachment names: 2 MiB of words, one letter under 100,000 combining marks, 200,000 letters.\n";

// Accepts the text only if strtoll reads it to its end: "12" gives 12, while "12x" stops at the x
// and gives none. Empty text is turned away first, since strtoll would return 0 for it.
std::optional<int64_t> parseInt(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // strtoll needs a terminating null, which a string_view does not promise.
    const std::string copy(s);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long long v = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0') return std::nullopt;
    return v;
}

}  // namespace main_cpp
}  // namespace

int main(int argc, char** argv) {
    corvane::samplestore::GeneratorOptions options;
    // Set before the arguments are read, so that --now can replace it.
    options.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    bool haveHome = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Moves the loop's own index on: for "--seed 7" at i = 1 it returns argv[2] and leaves i
        // at 2, and the loop goes on at 3. Call it once per option, as a second call would take
        // another argument.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                std::cerr << "corvane: samplestore: " << arg << " needs a value\n" << main_cpp::kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        // Both bounds are allowed values. The messages can still name the option, because arg
        // keeps its text after value() moves the index.
        auto integer = [&](int64_t min, int64_t max) {
            std::string_view v = value();
            auto n = main_cpp::parseInt(v);
            if (!n || *n < min || *n > max) {
                std::cerr << "corvane: samplestore: bad value for " << arg << ": " << v << "\n";
                std::exit(2);
            }
            return *n;
        };
        if (arg == "--home") {
            options.home = std::string(value());
            haveHome = true;
        } else if (arg == "--messages") {
            options.messages = integer(0, 10'000'000);
        } else if (arg == "--seed") {
            // The lower bound of 0 keeps the cast from changing the number.
            options.seed = static_cast<uint64_t>(integer(0, INT64_MAX));
        } else if (arg == "--now") {
            options.now = integer(0, 100'000'000'000);
        } else if (arg == "--file-fraction") {
            std::string v(value());
            char* end = nullptr;
            double f = std::strtod(v.c_str(), &end);
            // The range test is negated so that "nan", which strtod reads in full, fails: its
            // comparisons are all false.
            if (!end || *end != '\0' || !(f >= 0.0 && f <= 1.0)) {
                std::cerr << "corvane: samplestore: --file-fraction takes a number from 0 to 1\n";
                return 2;
            }
            options.fileFraction = f;
        } else if (arg == "--no-settings") {
            options.writeSettings = false;
        } else if (arg == "--hostile-texts") {
            options.hostileTexts = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << main_cpp::kUsage;
            return 0;
        } else {
            std::cerr << "corvane: samplestore: unknown option " << arg << "\n" << main_cpp::kUsage;
            return 2;
        }
    }
    // Checked only after the loop, since --home may stand anywhere among the options.
    if (!haveHome) {
        std::cerr << main_cpp::kUsage;
        return 2;
    }
    try {
        // A steady clock keeps the elapsed time right even if the system time is adjusted during
        // the run.
        auto started = std::chrono::steady_clock::now();
        auto summary = corvane::samplestore::generate(options);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << "wrote " << summary.messages << " messages, " << summary.files << " message files and "
                  << summary.attachments << " attachments for " << summary.accounts.size() << " accounts below "
                  << options.home.string() << " in " << seconds << " s\n";
        for (const auto& a : summary.accounts) {
            std::cout << "  account " << a.id << " \"" << a.name << "\"" << (a.enabled ? "" : " (disabled)");
            for (const auto& address : a.addresses) std::cout << " " << address;
            std::cout << "\n";
        }
        for (const auto& hidden : summary.hiddenAddresses) std::cout << "  hidden by the settings: " << hidden << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "corvane: samplestore: " << e.what() << "\n";
        return 1;
    }
}
