#pragma once
// The sample store the benchmarks run on: generated once into a home folder
// (with only a few message files, as the timings need the index alone) and
// reused by later runs that name the same folder. A run that names no folder
// works in one of its own, removed when it ends: a store of 100,000 messages
// left behind by every run would fill the temporary folder.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "Generator.hpp"
#include "MailIndex.hpp"

namespace corvane::bench {

namespace detail {
inline std::filesystem::path& ownStoreHome() {
    static std::filesystem::path home;
    return home;
}
inline void removeOwnStoreHome() {
    std::error_code ignored;
    if (!ownStoreHome().empty()) std::filesystem::remove_all(ownStoreHome(), ignored);
}
}  // namespace detail

// The home folder for the store: named (the --home argument) as it is, or,
// when named is empty, a new folder in the temporary folder that is removed
// with everything in it when the program ends (returning from main or calling
// exit), unless keep is set. Exits with a message when no folder can be made.
inline std::filesystem::path storeHome(const std::filesystem::path& named, bool keep = false) {
    if (!named.empty()) return std::filesystem::absolute(named);
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("corvane: cannot make a folder for the sample store");
        std::exit(1);
    }
    if (!keep && detail::ownStoreHome().empty()) {
        detail::ownStoreHome() = pattern;
        std::atexit(detail::removeOwnStoreHome);
    }
    return pattern;
}

// Generates messages into home unless a store is there already; says so on
// standard output when it does.
inline void ensureSampleStore(const std::filesystem::path& home, int64_t messages) {
    if (std::filesystem::exists(MailIndex::Location::forHome(home).indexPath)) return;
    samplestore::GeneratorOptions options;
    options.home = home;
    options.messages = messages;
    options.seed = 1;
    options.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    options.fileFraction = 0.01;
    const auto start = std::chrono::steady_clock::now();
    const auto summary = samplestore::generate(options);
    std::printf("generated %lld messages (%lld files) in %s in %.1f s\n", static_cast<long long>(summary.messages),
                static_cast<long long>(summary.files), home.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
}

// A copy of the store below home (its Library folder), for a benchmark that
// changes the store: the store named is never changed. The copy goes in a
// folder of the run's own, removed when the program ends. Exits with a message
// when it cannot be made.
inline std::filesystem::path copyOfStore(const std::filesystem::path& home) {
    const std::filesystem::path copy = storeHome({});
    std::error_code ec;
    std::filesystem::copy(home / "Library", copy / "Library",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    if (ec) {
        std::fprintf(stderr, "corvane: cannot copy the store below %s: %s\n", home.c_str(), ec.message().c_str());
        std::exit(1);
    }
    return copy;
}

}  // namespace corvane::bench
