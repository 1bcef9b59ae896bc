/*
 * Pins down which flags and texts each kind of action state reports, and that equality depends on
 * the kind as well as the text.
 */
#include "Kit/ActionState.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace corvane::app {
namespace {
namespace ActionStateTest_cpp {

TEST(ActionState, DerivedFlagsAndEquality) {
    auto ok = ActionState::succeeded("");
    // A finished success counts as busy, just as working does; failed and idle do not.
    EXPECT_TRUE(ok.isBusy());
    EXPECT_FALSE(ok.isFailed());
    EXPECT_EQ(ok.succeededText(), "");
    auto failed = ActionState::failed("no");
    EXPECT_FALSE(failed.isBusy());
    EXPECT_FALSE(failed.isWorking());
    EXPECT_EQ(failed.failedReason(), "no");
    EXPECT_EQ(failed.succeededText(), std::nullopt);
    auto idle = ActionState::idle();
    EXPECT_FALSE(idle.isBusy() || idle.isWorking() || idle.isFailed());
    EXPECT_EQ(idle.failedReason(), std::nullopt);
    EXPECT_TRUE(ActionState::working().isBusy() && ActionState::working().isWorking());
    // Both hold "x", so only the kind of state can tell them apart.
    EXPECT_NE(ActionState::succeeded("x"), ActionState::failed("x"));
    EXPECT_EQ(ActionState::failed("x"), ActionState::failed("x"));
}

}  // namespace ActionStateTest_cpp
}  // namespace
}  // namespace corvane::app
