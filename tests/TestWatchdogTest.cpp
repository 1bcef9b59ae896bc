#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "Process.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::testing;

namespace {
namespace TestWatchdogTest_cpp {

// A test program run whole has only a distant backstop for a limit: its
// watchdog is what ends a test that hangs in it, and says which one.
TEST(TestWatchdog, ATestThatHangsIsNamedAndEndsItsProgramWhileOneThatEndsPasses) {
    Process::Options options;
    options.timeout = Seconds(waitLimit * 3);
    auto result = Process::run((binDir() / "watchedtests").string(), {}, options);
    ASSERT_FALSE(result.timedOut) << howItEnded(result);
    EXPECT_TRUE(result.signaled) << howItEnded(result);
    EXPECT_EQ(result.status, SIGABRT) << howItEnded(result);
    EXPECT_NE(result.output.find("[       OK ] Watched.Ends"), std::string::npos) << result.output;
    EXPECT_NE(result.error.find("watchdog: Watched.Hangs took longer than 1 s"), std::string::npos) << result.error;
}

}  // namespace TestWatchdogTest_cpp
}  // namespace
