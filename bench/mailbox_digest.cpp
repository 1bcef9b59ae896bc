// Times the mailbox's digest beside its three bare index reads, and one triage
// inbox scan of 1000 messages, on a generated sample store (warm cache). Mail's
// accounts come from the Mail stand-in, which reads the store's side file.
//
//   bench_mailbox_digest [--messages N] [--home DIR]
//
// The ranking runs with triage off and no local model server (the address
// given to it answers nothing), so it only looks up stored decisions.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "Generator.hpp"
#include "Mailbox.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;

namespace {

double bestOf(int runs, const std::function<void()>& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock_::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock_::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t messages = 100000;
    fs::path home;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--messages" && i + 1 < argc) {
            messages = std::atoll(argv[++i]);
        } else if (arg == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else {
            std::cerr << "usage: bench_mailbox_digest [--messages N] [--home DIR]\n";
            return 2;
        }
    }
    if (home.empty()) home = fs::temp_directory_path() / ("corvane-bench-digest-" + std::to_string(::getpid()));
    const auto location = MailIndex::Location::forHome(home);
    if (!fs::exists(location.indexPath)) {
        samplestore::GeneratorOptions options;
        options.home = home;
        options.messages = messages;
        options.seed = 1;
        options.now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        options.fileFraction = 0.01;
        samplestore::generate(options);
    }
    ::setenv("HOME", home.c_str(), 1);

    Mailbox mailbox(Config{}, home / "config.json", location);
    mailbox.triageSetup.storePath = home / "triage.json";
    mailbox.triageSetup.localModelServer = "http://127.0.0.1:9";
    mailbox.accounts(true);  // fills the account cache

    MailIndex& index = mailbox.index();
    const double bare = bestOf(5, [&] {
        index.waitingOnYouRows(30, 50);
        index.waitingOnThem(90, 3, 50);
        index.allBulkSenders(90);
    });
    const double digest = bestOf(5, [&] { mailbox.digest(); });
    const double bareWaiting = bestOf(5, [&] { index.waitingOnYouRows(30, 50); });
    const double waiting = bestOf(5, [&] { mailbox.waitingOnYou(30, 50); });
    const double accounts = bestOf(5, [&] { mailbox.accounts(false); });
    const double scan = bestOf(3, [&] { mailbox.triageInbox(1000, [](int, int, const ThreadItem*) {}); });

    std::printf("store %s\n", home.c_str());
    std::printf("three bare reads   %8.1f ms\n", bare * 1000);
    std::printf("digest()           %8.1f ms  (%.2f x the bare reads)\n", digest * 1000, digest / bare);
    std::printf("waiting on you: bare %.1f ms, ranked %.1f ms; account list %.1f ms\n", bareWaiting * 1000,
                waiting * 1000, accounts * 1000);
    std::printf("triageInbox(1000)  %8.1f ms\n", scan * 1000);
    return 0;
}
