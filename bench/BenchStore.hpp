#pragma once
// The sample store the benchmarks run on: generated once into a home folder
// (with only a few message files, as the timings need the index alone) and
// reused by later runs that name the same folder.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "Generator.hpp"
#include "MailIndex.hpp"

namespace corvane::bench {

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

}  // namespace corvane::bench
