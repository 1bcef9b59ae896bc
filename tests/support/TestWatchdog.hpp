#pragma once
// A watchdog for a test program: each test, and the program's start and end
// around them, gets the time a test has when CTest runs it on its own. One that
// takes longer is named on standard error and the program aborts, so a test
// program run whole can take as long as the machine makes it, and a test that
// hangs in it is still caught, by its own name, as soon as in its own run.

#include <chrono>

namespace corvane::testing {

// Watches the tests of this process from now on. Call once, after GoogleTest
// is initialised and before the tests run.
void watchEachTest(std::chrono::seconds limit);

// The time each test has: that of CTest for a test run on its own.
inline constexpr std::chrono::seconds testTimeLimit{300};

}  // namespace corvane::testing
