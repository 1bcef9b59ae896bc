// Runs scripted triage-store operations in a process of its own, so that tests can
// drive several real processes against one decision file.
//
//   triage_store_driver random STORE LOG NAME OPS SEED WRITERS
//       OPS random operations (claim, commit with and without a claim, release,
//       lookup) on 40 messages, in rounds of ten: a writer starts its first
//       round once all WRITERS writers have, and each later one once every
//       writer has started the one before, so that none runs through its work
//       while the machine keeps another waiting. Its last round waits for the
//       clear (it logs "waiting" then), so that work always follows the clear.
//       Every round, claim, end of a claim, commit and failure is appended to
//       LOG as one line.
//   triage_store_driver clear STORE LOG COMMITS WRITERS
//       waits until each of WRITERS writers has logged COMMITS commits, or
//       every one waits for the clear, clears the store, and logs the new
//       token.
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
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Clock.hpp"
#include "Triage.hpp"
#include "TriageStore.hpp"

using namespace corvane;

namespace {
namespace triage_store_driver_cpp {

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

// Follows the log as the processes append to it, reading only what is new.
class LogWatch {
public:
    explicit LogWatch(const std::string& path) : path_(path) {}
    ~LogWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Reads the lines completed since the last call.
    void update() {
        if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            partial_.append(buf, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
                take(std::string_view(partial_).substr(start, end - start));
            partial_.erase(0, start);
        }
    }
    size_t done() const { return done_; }
    bool cleared() const { return cleared_; }
    size_t waiting() const { return waiting_; }
    // Whether at least that many writers have started round.
    bool startedByEach(size_t writers, long round) const {
        size_t enough = 0;
        for (const auto& [name, started] : rounds_)
            if (started >= round) ++enough;
        return enough >= writers;
    }
    // Whether at least that many writers have logged count commits each.
    bool committedByEach(size_t writers, size_t count) const {
        size_t enough = 0;
        for (const auto& [name, commits] : commits_)
            if (commits >= count) ++enough;
        return enough >= writers;
    }

private:
    void take(std::string_view line) {
        size_t space = line.find(' ');
        std::string_view first = line.substr(0, space);
        std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (first == "done") ++done_;
        if (first == "clear") cleared_ = true;
        if (first == "waiting") ++waiting_;
        if (first == "commit") ++commits_[std::string(rest.substr(0, rest.find(' ')))];
        if (first == "round") {
            const size_t space2 = rest.find(' ');
            if (space2 != std::string_view::npos)
                rounds_[std::string(rest.substr(0, space2))] = std::atol(std::string(rest.substr(space2 + 1)).c_str());
        }
    }

    std::string path_;
    int fd_ = -1;
    std::string partial_;
    size_t done_ = 0;
    bool cleared_ = false;
    size_t waiting_ = 0;
    std::map<std::string, size_t> commits_;
    std::map<std::string, long> rounds_;
};

// Polls the log until condition holds; false when it still does not after a
// minute (a process that never started), so that no driver waits forever.
template <typename Condition>
bool waitForLog(const std::string& path, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    LogWatch watch(path);
    for (watch.update(); !condition(watch); watch.update()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

int runRandom(const std::string& store, const std::string& logPath, const std::string& name, int ops, unsigned seed,
              size_t writers) {
    Log log(logPath);
    auto allStarted = [&](long round) {
        return waitForLog(logPath, [&](const LogWatch& w) { return w.startedByEach(writers, round); });
    };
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
    std::mt19937 pauses(seed + 1);
    const int roundLength = 10;
    for (int i = 0; i < ops; ++i) {
        if (i % roundLength == 0) {
            // Started one after another, or left waiting by the machine, the
            // writers would otherwise overlap for only part of their short runs.
            const long round = i / roundLength;
            // Without work after it, a clear that came late (a writer that
            // ran through while the machine kept the clear waiting) would
            // leave no store behind.
            if (round > 0 && round == (ops - 1) / roundLength) {
                log.line("waiting " + name);
                if (!waitForLog(logPath, [](const LogWatch& w) { return w.cleared(); })) {
                    log.line("error " + name + " round: the clear never came");
                    return 1;
                }
            }
            if (round > 0 && !allStarted(round - 1)) {
                log.line("error " + name + " round: the other writers stopped");
                return 1;
            }
            log.line("round " + name + " " + std::to_string(round));
            if (round == 0 && !allStarted(0)) {
                log.line("error " + name + " start: the other writers never started");
                return 1;
            }
        }
        // A pause between operations, as a mailbox process makes between
        // requests. Without one the writer that holds the lock takes it again
        // before the others look, and the writers run one after another.
        std::this_thread::sleep_for(std::chrono::microseconds(pauses() % 2000));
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

int runClear(const std::string& store, const std::string& logPath, size_t commits, size_t writers) {
    // Every writer has work under the old generation by then, and every one
    // still has work left for the new one: its last round waits for this.
    if (!waitForLog(logPath,
                    [&](const LogWatch& w) { return w.committedByEach(writers, commits) || w.waiting() >= writers; }))
        return 1;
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

}  // namespace triage_store_driver_cpp
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 7 && args[0] == "random")
            return triage_store_driver_cpp::runRandom(args[1], args[2], args[3], std::stoi(args[4]),
                                                      static_cast<unsigned>(std::stoul(args[5])), std::stoul(args[6]));
        if (args.size() == 5 && args[0] == "clear")
            return triage_store_driver_cpp::runClear(args[1], args[2], std::stoul(args[3]), std::stoul(args[4]));
        if (args.size() == 3 && args[0] == "hammer") return triage_store_driver_cpp::runHammer(args[1], args[2]);
        if (args.size() == 2 && args[0] == "fds") return triage_store_driver_cpp::runFds(args[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane: triage_store_driver: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: triage_store_driver random|clear|hammer|fds ...\n");
    return 2;
}
