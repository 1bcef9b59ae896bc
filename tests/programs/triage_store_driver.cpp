// Runs scripted triage-store operations in a process of its own, so that tests can
// drive several real processes against one decision file.
//
//   triage_store_driver random STORE LOG NAME OPS SEED
//       OPS random operations (claim, commit with and without a claim, release,
//       lookup) on 40 messages; every claim, end of a claim, commit and failure is
//       appended to LOG as one line.
//   triage_store_driver clear STORE LOG LINES WRITERS
//       waits until LOG holds LINES lines (or WRITERS processes are done), clears
//       the store, and logs the new token.
//   triage_store_driver hammer STORE PROGRESS
//       claims and commits in a loop until killed; appends one byte to PROGRESS
//       after every round.
//   triage_store_driver fds OUT
//       writes the targets of its own open descriptors to OUT, one a line.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Clock.hpp"
#include "Triage.hpp"
#include "TriageStore.hpp"

using namespace corvane;

namespace {

// A step that gave up waiting for the lock: under this much contention on a
// loaded machine one writer can be starved past the store's bound, which is
// the bound working, not a fault. It is logged as busy, not as an error.
bool isLockBusy(const std::exception& e) {
    const auto* store = dynamic_cast<const TriageStore::StoreError*>(&e);
    return store && store->kind() == TriageStore::StoreError::lockBusy;
}

class Log {
public:
    explicit Log(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
        if (fd_ < 0) {
            std::perror("log");
            std::exit(2);
        }
    }
    ~Log() { ::close(fd_); }
    // One write per line, so lines of several processes never mix.
    void line(const std::string& text) {
        std::string l = text + "\n";
        if (::write(fd_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) std::exit(3);
    }

private:
    int fd_;
};

// The number of lines in the log, and how many of them say a process is done.
std::pair<size_t, size_t> countLines(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {0, 0};
    size_t lines = 0, done = 0;
    std::string line;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        ++lines;
        if (line.rfind("done ", 0) == 0) ++done;
        line.clear();
    }
    std::fclose(f);
    return {lines, done};
}

Triage verdict(const std::string& model) {
    return Triage(Triage::Kind::person, 0.5, 1, 0.9, Triage::Source::kestrel, model, Clock::system()->nowSeconds());
}

std::string genText(const std::string& g) { return g.empty() ? "-" : g; }

struct Held {
    int message;
    TriageStore::AttemptClaim claim;
};

const std::string account = "acct";

std::string messageKey(int m) { return "k" + std::to_string(m); }

int runRandom(const std::string& store, const std::string& logPath, const std::string& name, int ops, unsigned seed) {
    Log log(logPath);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<Held> held;
    std::unique_ptr<TriageStore> s;
    int sinceNew = 0;
    int serial = 0;
    auto endClaim = [&](size_t index, bool withVerdict) {
        Held h = held[index];
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
        log.line("end " + name + " " + std::to_string(h.message) + " " + genText(h.claim.generation) + " " +
                 h.claim.id);
        if (withVerdict) {
            std::string key = messageKey(h.message) + (pick(4) == 0 ? "#unsure" : "");
            std::string model = name + "-" + std::to_string(serial++);
            try {
                auto stored =
                    s->commit({TriageStore::BatchDecision{key, account, verdict(model), h.claim}}, std::nullopt);
                if (stored.count(key))
                    log.line("commit " + name + " " + key + " " + genText(h.claim.generation) + " " + model);
            } catch (const TriageStore::ClaimError&) {
            } catch (const std::exception& e) {
                log.line((isLockBusy(e) ? "busy " : "error ") + name + " commit " + e.what());
            }
        } else {
            try {
                s->releaseAttempt(h.claim);
            } catch (const std::exception& e) {
                log.line((isLockBusy(e) ? "busy " : "error ") + name + " release " + e.what());
            }
        }
    };
    for (int i = 0; i < ops; ++i) {
        // A fresh store object now and then, as every mailbox request makes one.
        if (!s || sinceNew >= 1 + pick(20)) {
            s = std::make_unique<TriageStore>(store);
            sinceNew = 0;
        }
        ++sinceNew;
        int op = pick(100);
        if (op < 35) {
            int m = pick(40);
            try {
                auto claim = s->recordAttempt(messageKey(m), account, std::chrono::system_clock::now());
                held.push_back(Held{m, claim});
                log.line("claim " + name + " " + std::to_string(m) + " " + genText(claim.generation) + " " + claim.id);
            } catch (const TriageStore::ClaimError&) {
            } catch (const std::exception& e) {
                log.line((isLockBusy(e) ? "busy " : "error ") + name + " claim " + e.what());
            }
        } else if (op < 50) {
            if (!held.empty()) endClaim(static_cast<size_t>(pick(static_cast<int>(held.size()))), true);
        } else if (op < 65) {
            if (!held.empty()) endClaim(static_cast<size_t>(pick(static_cast<int>(held.size()))), false);
        } else if (op < 75) {
            std::string key = messageKey(pick(40)) + "#local";
            std::string model = name + "-" + std::to_string(serial++);
            try {
                auto generation = s->workGeneration();
                auto stored =
                    s->commit({TriageStore::BatchDecision{key, account, verdict(model), std::nullopt}}, generation);
                if (stored.count(key))
                    log.line("commit " + name + " " + key + " " + genText(generation->value) + " " + model);
            } catch (const TriageStore::ClaimError&) {
            } catch (const std::exception& e) {
                log.line((isLockBusy(e) ? "busy " : "error ") + name + " commit " + e.what());
            }
        } else {
            try {
                (void)s->lookup(messageKey(pick(40)), account);
            } catch (const std::exception& e) {
                log.line((isLockBusy(e) ? "busy " : "error ") + name + " lookup " + e.what());
            }
        }
    }
    while (!held.empty()) endClaim(held.size() - 1, false);
    log.line("done " + name);
    return 0;
}

int runClear(const std::string& store, const std::string& logPath, size_t lines, size_t writers) {
    // Waits for the given number of lines, or until every writer is done.
    while (true) {
        auto [count, done] = countLines(logPath);
        if (count >= lines || done >= writers) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::optional<TriageStore::WorkGeneration> generation;
    for (;;) {
        try {
            TriageStore s(store);
            s.clear();
            generation = s.workGeneration();
            break;
        } catch (const std::exception& e) {
            if (!isLockBusy(e)) throw;
        }
    }
    Log log(logPath);
    log.line("clear " + (generation ? generation->value : std::string("?")));
    return 0;
}

int runHammer(const std::string& store, const std::string& progressPath) {
    Log progress(progressPath);
    for (long round = 0;; ++round) {
        TriageStore s(store);
        std::string key = "h" + std::to_string(round % 200);
        try {
            auto claim = s.recordAttempt(key, account, std::chrono::system_clock::now());
            if (round % 3 == 0) {
                s.releaseAttempt(claim);
            } else {
                s.commit({TriageStore::BatchDecision{key, account, verdict("hammer"), claim}}, std::nullopt);
            }
        } catch (const TriageStore::ClaimError&) {
            s.commit({TriageStore::BatchDecision{key + "#local", account, verdict("hammer"), std::nullopt}},
                     s.workGeneration());
        }
        if (round % 50 == 49) s.clear();
        progress.line("");
    }
}

int runFds(const std::string& out) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec) text += target.string() + "\n";
    }
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f) return 2;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 6 && args[0] == "random")
            return runRandom(args[1], args[2], args[3], std::stoi(args[4]), static_cast<unsigned>(std::stoul(args[5])));
        if (args.size() == 5 && args[0] == "clear")
            return runClear(args[1], args[2], std::stoul(args[3]), std::stoul(args[4]));
        if (args.size() == 3 && args[0] == "hammer") return runHammer(args[1], args[2]);
        if (args.size() == 2 && args[0] == "fds") return runFds(args[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane: triage_store_driver: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: triage_store_driver random|clear|hammer|fds ...\n");
    return 2;
}
