/*
 * Pins the built-in example questions, their order, count and ids, and the raw names and wording
 * of the slots they belong to.
 */
#include "Panel/QuestionExamples.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane::app {
namespace {
namespace QuestionExamplesTest_cpp {

TEST(QuestionExamples, SlotsAndTheTwentyFourExamples) {
    const auto& all = QuestionExamples::all();
    // Stops the test here on a wrong count, since the fixed indexes below reach up to all[23].
    ASSERT_EQ(all.size(), 24u);
    std::set<std::string> ids;
    for (const auto& e : all) {
        ids.insert(e.id());
        EXPECT_LT(e.text.size(), 500u);
    }
    // The set drops duplicates, so 24 entries left means no two examples share an id.
    EXPECT_EQ(ids.size(), 24u);
    auto urgency = QuestionExamples::forSlot(QuestionSlot::urgency);
    ASSERT_EQ(urgency.size(), 6u);
    // The urgency examples are the last six, 18 to 23, in the same order as in the full list.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(urgency[i], all[18 + i]);
    // This id holds the question's own wording after the slot name and a colon, so rewording the
    // question changes it.
    EXPECT_EQ(all[8].id(), "needsReply:Is there a question in this message addressed to me that only I can answer?");
    EXPECT_EQ(all[0].slot, QuestionSlot::kind);
    EXPECT_EQ(all[12].why, "Lists the verbs that count and says plainly what does not.");
    EXPECT_EQ(QuestionSlot::fromRaw("actionRequired"), QuestionSlot::actionRequired);
    EXPECT_EQ(QuestionSlot::fromRaw("Category"), std::nullopt);
    EXPECT_EQ(QuestionSlot(QuestionSlot::needsReply).title(), "Needs a reply");
    EXPECT_EQ(QuestionSlot(QuestionSlot::urgency).purpose(), "How soon it has to be handled.");
    ASSERT_EQ(QuestionSlot::allCases()[2], QuestionSlot::actionRequired);
}

}  // namespace QuestionExamplesTest_cpp
}  // namespace
}  // namespace corvane::app
