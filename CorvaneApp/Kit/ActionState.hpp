#pragma once
// The state of one app button that runs an operation.

#include <optional>
#include <string>

namespace corvane::app {

class ActionState {
public:
    enum class Case { succeeded, failed, idle, working };

    static ActionState succeeded(std::string text) { return ActionState(Case::succeeded, std::move(text)); }
    static ActionState failed(std::string reason) { return ActionState(Case::failed, std::move(reason)); }
    static ActionState idle() { return ActionState(Case::idle, {}); }
    static ActionState working() { return ActionState(Case::working, {}); }

    Case state() const { return case_; }
    bool isWorking() const { return case_ == Case::working; }
    // A button that has just succeeded takes no click until it is idle again.
    bool isBusy() const { return case_ == Case::working || case_ == Case::succeeded; }
    bool isFailed() const { return case_ == Case::failed; }
    std::optional<std::string> failedReason() const {
        return case_ == Case::failed ? std::optional<std::string>(text_) : std::nullopt;
    }
    std::optional<std::string> succeededText() const {
        return case_ == Case::succeeded ? std::optional<std::string>(text_) : std::nullopt;
    }

    bool operator==(const ActionState&) const = default;

private:
    ActionState(Case c, std::string text) : case_(c), text_(std::move(text)) {}
    Case case_;
    std::string text_;  // empty for idle and working
};

}  // namespace corvane::app
