#pragma once
// The four triage question slots and the built-in example questions the app
// offers for each.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

class QuestionSlot {
public:
    enum Value : unsigned char { kind, needsReply, actionRequired, urgency };

    constexpr QuestionSlot(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // The raw value: the name of the question field the slot fills.
    std::string_view id() const;
    std::string_view title() const;
    std::string_view purpose() const;
    static std::optional<QuestionSlot> fromRaw(std::string_view raw);
    static const std::array<QuestionSlot, 4>& allCases();

private:
    Value value_;
};

struct QuestionExample {
    QuestionSlot slot;
    std::string text;
    std::string why;

    // The slot's id, ":", and the text.
    std::string id() const;
    bool operator==(const QuestionExample& other) const {
        return slot == other.slot && text == other.text && why == other.why;
    }
};

namespace QuestionExamples {
// All 24 examples: six for each slot, in slot order.
const std::vector<QuestionExample>& all();
std::vector<QuestionExample> forSlot(QuestionSlot slot);
}  // namespace QuestionExamples

}  // namespace corvane::app
