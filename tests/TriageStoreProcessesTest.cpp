// Several real processes on one decision file: random operations with a clear in
// the middle, a writer killed mid-operation, and children started while the
// store works never holding its lock.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Json.hpp"
#include "TestSupport.hpp"
#include "TriageStore.hpp"

extern char** environ;

using namespace corvane;
using corvane::testing::binDir;
using corvane::testing::readFile;
using corvane::testing::TempDir;

namespace {
namespace TriageStoreProcessesTest_cpp {

// Started by hand rather than through the system's runner: the runner closes
// every descriptor but the standard three in the child, which would hide the
// leak ChildrenNeverInheritTheLockOrATemporaryFile looks for.
pid_t spawn(const std::vector<std::string>& args) {
    std::string program = (binDir() / "triage_store_driver").string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<std::vector<std::string>> logLines(const std::filesystem::path& path) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> words;
        std::istringstream ws(line);
        std::string w;
        while (ws >> w) words.push_back(w);
        out.push_back(words);
    }
    return out;
}

TEST(TriageStoreProcesses, FourWritersAndAClearInTheMiddle) {
    // Every step flushes the store and its lock file; in memory that costs
    // nothing while the locking, renaming and re-reading stay the same.
    TempDir dir(corvane::testing::memoryTempBase());
    auto store = dir / "triage.json";
    auto log = dir / "log";
    const int writers = 4;
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i)
        children.push_back(spawn({"random", store.string(), log.string(), "p" + std::to_string(i), "80",
                                  std::to_string(1000 + i), std::to_string(writers)}));
    // The clear comes once every writer has committed a few times.
    children.push_back(spawn({"clear", store.string(), log.string(), "5", std::to_string(writers)}));
    for (pid_t pid : children) {
        ASSERT_GT(pid, 0);
        int status = waitExit(pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // The file decodes, under the generation the clear wrote.
    auto lockBytes = readFile(dir / "triage.json.lock");
    ASSERT_EQ(lockBytes.size(), 36u);
    TriageStore reader(store);
    reader.loadIfNeeded();
    ASSERT_TRUE(reader.isLoaded());
    auto doc = *json::parse(readFile(store));
    const auto& entries = doc["entries"];

    std::string cleared;
    std::set<std::string> oldModels;
    std::map<std::string, std::string> newCommits;  // model -> key
    std::map<std::string, std::string> open;        // message and generation -> lease id
    int claimsAfter = 0;
    int done = 0;
    // Steps that gave up waiting for the lock (one writer starved on a loaded
    // machine); an end step that gave up leaves its lease to expire.
    size_t busyEnds = 0;
    // Where each writer's claims begin and end in the log, and in how many runs
    // (claims not interrupted by another writer's) they came.
    std::map<std::string, std::pair<size_t, size_t>> claimSpan;
    std::map<std::string, int> claimRuns;
    std::string lastClaimer;
    size_t lineNumber = 0;
    for (const auto& w : logLines(log)) {
        ASSERT_FALSE(w.empty());
        ++lineNumber;
        if (w[0] == "error") {
            std::string line;
            for (const auto& word : w) line += word + " ";
            ADD_FAILURE() << "unexpected failure in a driver: " << line;
        }
        if (w[0] == "clear") cleared = w[1];
        if (w[0] == "done") ++done;
        if (w[0] == "busy" && w.size() > 2 && (w[2] == "commit" || w[2] == "release")) ++busyEnds;
        if (w[0] == "claim" || w[0] == "end") {
            ASSERT_EQ(w.size(), 5u);
            std::string message = w[2] + "/" + w[3];
            if (w[0] == "claim") {
                // Within one generation a message never has two live claims.
                EXPECT_FALSE(open.count(message)) << "overlapping claims on " << message;
                open[message] = w[4];
                if (w[3] == lockBytes) ++claimsAfter;
                auto& span = claimSpan.try_emplace(w[1], lineNumber, lineNumber).first->second;
                span.second = lineNumber;
                if (w[1] != lastClaimer) ++claimRuns[w[1]];
                lastClaimer = w[1];
            } else {
                EXPECT_EQ(open[message], w[4]);
                open.erase(message);
            }
        }
        if (w[0] == "commit") {
            ASSERT_EQ(w.size(), 5u);
            if (w[3] == lockBytes)
                newCommits[w[4]] = w[2];
            else
                oldModels.insert(w[4]);
        }
    }
    EXPECT_EQ(done, writers);
    EXPECT_EQ(cleared, lockBytes);
    EXPECT_TRUE(open.empty());
    // The writers claimed at the same time, not one after another: every one
    // made its first claim before any made its last, and every one's claims
    // were interrupted by another's.
    ASSERT_EQ(claimSpan.size(), static_cast<size_t>(writers));
    size_t lastStart = 0, firstEnd = lineNumber;
    for (const auto& [name, span] : claimSpan) {
        lastStart = std::max(lastStart, span.first);
        firstEnd = std::min(firstEnd, span.second);
        EXPECT_GE(claimRuns[name], 2) << name;
    }
    EXPECT_LT(lastStart, firstEnd);
    EXPECT_FALSE(oldModels.empty()) << "the clear came before any commit";
    EXPECT_FALSE(newCommits.empty()) << "the clear came after every commit";

    // Nothing committed under the old generation survives the clear.
    std::set<std::string> storedModels;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        std::string model = it.value()["triage"]["model"];
        storedModels.insert(model);
        EXPECT_FALSE(oldModels.count(model)) << it.key();
    }
    // Every key committed after it is there (40 messages never reach the capacity).
    std::set<std::string> newKeys;
    for (const auto& [model, key] : newCommits) newKeys.insert(key);
    for (const auto& key : newKeys) EXPECT_TRUE(entries.contains(key)) << key;
    // One attempt per successful claim made under the new generation.
    EXPECT_EQ(static_cast<int>(doc["attempts"].size()), claimsAfter);
    EXPECT_LE(doc["leases"].size(), busyEnds) << "every claim was committed or released";
}

TEST(TriageStoreProcesses, WriterKilledMidOperationLeavesAUsableStore) {
    TempDir dir;
    auto store = dir / "triage.json";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto progress = dir / ("progress" + std::to_string(round));
        pid_t pid = spawn({"hammer", store.string(), progress.string()});
        ASSERT_GT(pid, 0);
        // Let it get well into its loop, a little further each round.
        auto rounds = [&] { return std::filesystem::exists(progress) ? std::filesystem::file_size(progress) : 0; };
        // However slow a busy machine makes the writer, it is waited for while it
        // runs; one that ends by itself fails the round.
        auto ended = [&] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid;
        };
        while (rounds() < static_cast<uintmax_t>(10 + 7 * round) && !ended()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(ended()) << "the writer ended by itself";
        ::kill(pid, SIGKILL);
        int status = waitExit(pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        // The lock can be taken and the file is either absent (killed right after a
        // clear) or complete.
        TriageStore s(store);
        s.loadIfNeeded();
        ASSERT_TRUE(s.isLoaded());
        if (std::filesystem::exists(store)) {
            ASSERT_TRUE(json::parse(readFile(store)));
        }
        auto key = "after" + std::to_string(round);
        auto claim = s.recordAttempt(key, "acct", std::chrono::system_clock::now());
        EXPECT_EQ(s.commit({{key, "acct", Triage::fromRule(Triage::Kind::person, 1, 1), claim}}, std::nullopt),
                  std::set<std::string>{key});
        EXPECT_TRUE(TriageStore(store).lookup(key, "acct"));
    }
}

TEST(TriageStoreProcesses, ChildrenNeverInheritTheLockOrATemporaryFile) {
    TempDir dir;
    auto store = dir / "triage.json";
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; !stop; ++i) {
            TriageStore s(store);
            try {
                auto key = "k" + std::to_string(i % 50);
                auto claim = s.recordAttempt(key, "acct", std::chrono::system_clock::now());
                s.releaseAttempt(claim);
            } catch (const TriageStore::ClaimError&) {
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        auto out = dir / ("fds" + std::to_string(i));
        pid_t pid = spawn({"fds", out.string()});
        ASSERT_GT(pid, 0);
        int status = waitExit(pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(readFile(out).find("triage.json"), std::string::npos) << readFile(out);
    }
    stop = true;
    worker.join();
}

}  // namespace TriageStoreProcessesTest_cpp
}  // namespace
