// A test program under the tests' watchdog with a limit of one second: the
// test "Watched.Ends" ends at once, "Watched.Hangs" waits for a signal.
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "TestWatchdog.hpp"

namespace {
namespace watchedtests_cpp {

TEST(Watched, Ends) { SUCCEED(); }

TEST(Watched, Hangs) {
    for (;;) ::pause();
}

}  // namespace watchedtests_cpp
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    corvane::testing::watchEachTest(std::chrono::seconds(1));
    return RUN_ALL_TESTS();
}
