// The main of the core's test programs: GoogleTest's own, with each test
// watched (TestWatchdog.hpp).

#include <gtest/gtest.h>

#include "TestWatchdog.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    corvane::testing::watchEachTest(corvane::testing::testTimeLimit);
    return RUN_ALL_TESTS();
}
