/*
 * Exercises a HelperUsage::Stamp, which keeps the time of last use in a small file. A client name
 * goes in through noteClient, recordUse then decides whether to write, and lastUsed reads the file
 * back. Each case works in a temporary directory with times given relative to one fixed start, so
 * no result depends on the real clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "HelperUsage.hpp"
#include "TestSupport.hpp"

using namespace corvane;
namespace ts = corvane::testing;
using namespace std::chrono;

namespace {
namespace HelperUsageTest_cpp {

// A whole second, 2026-12-13T07:30:05Z, which is the text the tests below expect in the file.
const system_clock::time_point kStart{seconds(1'797'147'005)};

TEST(HelperUsage, StampsAtMostOnceAMinute) {
    struct Case {
        const char* name;
        std::vector<int> callsAt;  // seconds after the start
        std::vector<bool> writes;
    } cases[] = {
        {"59 seconds apart", {0, 59}, {true, false}},
        {"60 seconds apart", {0, 60}, {true, true}},
        {"third call a minute after the first write", {0, 59, 60}, {true, false, true}},
        {"clock set back", {0, -30}, {true, false}},
    };
    // The minute counts from the last write, not the last call: with calls at 0, 59 and 60, the
    // skipped one at 59 does not put off the one at 60. A time before the last write, as at -30,
    // writes nothing.
    for (const auto& c : cases) {
        ts::TempDir dir;
        // The Corvane folder does not exist yet, so the stamp has to make it.
        auto file = dir / "Corvane" / "helper-last-used";
        HelperUsage::Stamp stamp(file);
        stamp.noteClient("claude-ai");
        for (size_t i = 0; i < c.callsAt.size(); ++i) {
            // The marker makes a write visible as changed content. It also shows that the limit
            // does not rest on what the file says, since "old" holds no time.
            if (std::filesystem::exists(file)) ts::writeFile(file, "old");
            auto at = kStart + seconds(c.callsAt[i]);
            stamp.recordUse(at);
            bool wrote = std::filesystem::exists(file) && ts::readFile(file) != "old";
            EXPECT_EQ(wrote, c.writes[i]) << c.name << " call " << i;
        }
    }
}

TEST(HelperUsage, FileHoldsOnlyTheTimeWithOwnerOnlyPermissions) {
    ts::TempDir dir;
    auto file = dir / "helper-last-used";
    ts::writeFile(file, "2099-01-01T00:00:00Z");  // whatever the file holds, the first call writes
    HelperUsage::Stamp stamp(file);
    // The 900 milliseconds are cut off, not rounded up: the file says 07:30:05, and lastUsed gives
    // that whole second back.
    stamp.recordUse(kStart + milliseconds(900));
    EXPECT_EQ(ts::readFile(file), "2026-12-13T07:30:05Z");
    EXPECT_EQ(ts::fileMode(file), 0600u);
    EXPECT_EQ(stamp.lastUsed(), floor<seconds>(kStart));
}

TEST(HelperUsage, SelfTestClientNeverStamps) {
    // The name must match exactly: another case, a trailing space or an empty name counts as an
    // ordinary client.
    struct Case {
        const char* client;
        bool stamps;
    } cases[] = {{"Corvane-selftest", false}, {"corvane-selftest", true}, {"Corvane-selftest ", true}, {"", true}};
    for (const auto& c : cases) {
        ts::TempDir dir;
        HelperUsage::Stamp stamp(dir / "helper-last-used");
        stamp.noteClient(c.client);
        // Calls at 0, 2 and 4 minutes are too far apart for the once-a-minute limit to hold any
        // back, so only the client's name can.
        for (int i = 0; i < 3; ++i) stamp.recordUse(kStart + minutes(2 * i));
        EXPECT_EQ(std::filesystem::exists(dir / "helper-last-used"), c.stamps) << "[" << c.client << "]";
    }
    // A later initialize replaces the flag.
    ts::TempDir dir;
    HelperUsage::Stamp stamp(dir / "helper-last-used");
    stamp.noteClient("Corvane-selftest");
    stamp.noteClient("cursor");
    stamp.recordUse(kStart);
    EXPECT_TRUE(std::filesystem::exists(dir / "helper-last-used"));
}

TEST(HelperUsage, LastUsedReadsTrimmedTimeOrNothing) {
    // No content means no file is made. Blanks around the time are accepted, but a stray byte
    // after it makes the whole text unreadable.
    struct Case {
        std::optional<std::string> content;
        bool present;
        // clang-format off
    } cases[] = {
        {std::nullopt, false}, {"", false}, {"soon", false}, {" 2026-12-13T07:30:05Z\n", true},
        {"2026-12-13T07:30:05Z", true}, {std::string("2026-12-13T07:30:05Z\xFF"), false},
    };
    // clang-format on
    for (const auto& c : cases) {
        ts::TempDir dir;
        if (c.content) ts::writeFile(dir / "helper-last-used", *c.content);
        HelperUsage::Stamp stamp(dir / "helper-last-used");
        auto used = stamp.lastUsed();
        EXPECT_EQ(used.has_value(), c.present) << (c.content ? *c.content : "(no file)");
        if (used) {
            EXPECT_EQ(*used, floor<seconds>(kStart));
        }
    }
}

// A stamp killed midway leaves its temporary copy behind. The next stamp
// takes away every copy no writer holds, and leaves the one another server
// is writing now.
TEST(HelperUsage, TheNextStampTakesAwayTheCopiesAKilledStampLeft) {
    ts::TempDir dir;
    const auto file = dir / "helper-last-used";
    const auto stale = dir / ".helper-last-used.tmp-0123456789abcdef";
    const auto writing = dir / ".helper-last-used.tmp-fedcba9876543210";
    ts::writeFile(stale, "2026-12-13T07:29");
    ts::writeFile(writing, "2026-12-13T07:30");
    // The other server at work holds its copy, as every writer does.
    const int held = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // An flock lock belongs to the open file, not the process, so this descriptor can stand in for
    // another server. It has to stay open until the checks are done, because closing it drops the
    // lock.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    HelperUsage::Stamp stamp(file);
    stamp.recordUse(kStart);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(writing));
    EXPECT_EQ(ts::readFile(file), "2026-12-13T07:30:05Z");
    ::close(held);
}

}  // namespace HelperUsageTest_cpp
}  // namespace
