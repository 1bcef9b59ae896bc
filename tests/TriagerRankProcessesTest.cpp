// Two processes ranking the same inbox at once against one decision file.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "KestrelStandIn.hpp"
#include "Platform/Spawn.hpp"
#include "TestSupport.hpp"

extern char** environ;

using corvane::testing::binDir;
using corvane::testing::KestrelStandIn;
using corvane::testing::TempDir;

namespace {
namespace TriagerRankProcessesTest_cpp {

pid_t startDriver(const std::vector<std::string>& args) {
    // Its messages go where the test's own go.
    return corvane::platform::spawnProgram((binDir() / "triager_rank_driver").string(), args, environ, STDOUT_FILENO,
                                           STDERR_FILENO);
}

TEST(TriagerRankProcesses, TwoProcessesAskKestrelAboutEachMessageAtMostOnce) {
    TempDir dir;
    KestrelStandIn kestrel;
    // Slow enough answers that the two runs overlap on every batch.
    kestrel.setDefault({200, KestrelStandIn::answer("person", 0.9, 0.5, 0.2, 1), std::chrono::milliseconds(150), {}});
    auto store = (dir / "triage.json").string();
    std::vector<pid_t> pids;
    for (const char* out : {"a.out", "b.out"})
        pids.push_back(startDriver({store, kestrel.url(), "40", (dir / out).string()}));
    for (pid_t pid : pids) {
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Both results carry a verdict for every row.
    EXPECT_EQ(corvane::testing::readFile(dir / "a.out"), "40 40\n");
    EXPECT_EQ(corvane::testing::readFile(dir / "b.out"), "40 40\n");
    // Kestrel heard of each message at most once.
    std::multiset<std::string> subjects;
    for (const auto& request : kestrel.requests())
        subjects.insert(nlohmann::json::parse(request.body)["state"]["subject"].get<std::string>());
    std::set<std::string> distinct(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects.size(), distinct.size());
    EXPECT_EQ(distinct.size(), 40u);
    auto file = nlohmann::json::parse(corvane::testing::readFile(store));
    EXPECT_EQ(file["entries"].size(), 40u);
    EXPECT_EQ(file["leases"].size(), 0u);
}

}  // namespace TriagerRankProcessesTest_cpp
}  // namespace
