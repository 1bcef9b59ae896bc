/*
 * Runs a button's asynchronous action and shows its outcome in the button, and keeps a mark that
 * lowers itself after a hold. A click enters run, which starts perform; the outcome comes back
 * through setState, which alone changes the state and remakes the label with it. A success sets a
 * timer back to rest, while a failure has none. Timers and the coroutine reach their object
 * through a QPointer, so they do not keep it alive.
 */
#include "ActionButton.hpp"

#include <cxxabi.h>

#include <typeinfo>

namespace corvane::app {

namespace {
namespace ActionButton_cpp {

constexpr const char* succeededSymbol = "checkmark.circle.fill";
constexpr const char* failedSymbol = "exclamationmark.triangle.fill";

// The failure label holds one line: each line break of the reason becomes a
// space, so the line shows as much of it as fits before it is cut.
std::string oneLine(const std::string& text) {
    // CR LF must stand before the lone CR, or one such line end would become two spaces instead of
    // one.
    static const std::string breaks[] = {"\r\n", "\n", "\r", "\u2028", "\u2029"};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool matched = false;
        for (const auto& b : breaks) {
            if (text.compare(i, b.size(), b) == 0) {
                out += ' ';
                i += b.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += text[i++];
    }
    return out;
}

}  // namespace ActionButton_cpp
}  // namespace

double stateAnimationSeconds(bool reduceMotion) { return reduceMotion ? 0 : 0.18; }

std::string reason(std::exception_ptr error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        std::string description;
        // If description itself throws, the text stays empty and the type's name is used, as for
        // an empty description.
        try {
            description = e.description();
        } catch (...) {
        }
        if (!description.empty()) return description;
        return typeName(e);
    } catch (const std::exception& e) {
        const char* what = e.what();
        if (what && *what) return what;
        return typeName(e);
    } catch (...) {
        // A thrown value of another type, such as an int, has no text to ask for, so the C++
        // runtime names the type being handled; this works only inside a handler.
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? typeName(*type) : std::string("unknown error");
    }
}

std::string SaveFailure::description() const {
    switch (case_) {
        case Case::couldNotSave:
            return "Could not save";
    }
    return "Could not save";
}

// ---------------------------------------------------------------------------
// ActionButton

ActionButton::Label ActionButton::label(const ActionState& state, const Fields& fields) {
    Label out;
    switch (state.state()) {
        case ActionState::Case::idle: {
            const bool hasSymbol = fields.systemImage && !fields.systemImage->empty();
            out.symbol = hasSymbol ? *fields.systemImage : "";
            // An icon-only button without an icon would be blank: it keeps its title.
            if (!(fields.iconOnly && hasSymbol)) out.text = fields.title;
            out.accessibleName = fields.title;
            break;
        }
        case ActionState::Case::working:
            out.spinner = true;
            out.text = fields.title;
            out.accessibleName = fields.title + ", working";
            break;
        case ActionState::Case::succeeded:
            out.symbol = ActionButton_cpp::succeededSymbol;
            out.text = *state.succeededText();
            out.tone = Tone::Success;
            out.accessibleName = *state.succeededText();
            break;
        case ActionState::Case::failed: {
            const std::string why = *state.failedReason();
            out.symbol = ActionButton_cpp::failedSymbol;
            // Only the visible text is flattened; the accessible name and the tool tip keep the
            // reason with its line breaks.
            out.text = ActionButton_cpp::oneLine(why);
            out.tone = Tone::Failure;
            out.accessibleName = "Failed: " + why;
            out.toolTip = why;
            break;
        }
    }
    return out;
}

ActionButton::ActionButton(Fields fields, Action action, std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent), fields_(std::move(fields)), action_(std::move(action)), scheduler_(std::move(scheduler)) {
    label_ = label(state_, fields_);
}

ActionButton::~ActionButton() { cancelReset(); }

void ActionButton::setFields(Fields fields) {
    if (fields == fields_) return;
    fields_ = std::move(fields);
    emit fieldsChanged();
    // A change of fields need not change the label: while a success shows, a new title leaves its
    // text alone, and only fieldsChanged goes out.
    Label next = label(state_, fields_);
    if (next == label_) return;
    label_ = std::move(next);
    emit labelChanged();
}

void ActionButton::run() {
    if (state_.isBusy()) return;
    cancelReset();
    // Set before the task starts: an action that ends without suspending would otherwise have its
    // result overwritten by working.
    setState(ActionState::working());
    // The task runs by itself; it holds its own copy of the action and only a
    // weak reference to the button.
    Task<> task = perform(QPointer<ActionButton>(this), action_);
    (void)task;
}

// Static and given its arguments by value, because the coroutine can outlive the button; its own
// copy of action keeps the callable's captures alive until the await is over.
Task<> ActionButton::perform(QPointer<ActionButton> self, Action action) {
    std::optional<std::string> text;
    std::exception_ptr failure;
    try {
        text = co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        self->setState(ActionState::failed(reason(failure)));
    } else {
        self->finish(std::move(text));
    }
}

void ActionButton::finish(std::optional<std::string> text) {
    // No text means straight back to rest, without a hold; an empty string is still a success and
    // is held.
    if (!text) {
        setState(ActionState::idle());
        return;
    }
    setState(ActionState::succeeded(std::move(*text)));
    cancelReset();
    QPointer<ActionButton> self(this);
    resetTimer_ = scheduler_->schedule(successHold, [self] {
        if (!self) return;
        // Dropped before the state changes, so that leftScreen does not take a timer that has run
        // out for a hold it cut.
        self->resetTimer_.reset();
        self->setState(ActionState::idle());
    });
}

void ActionButton::leftScreen() {
    if (viewsOnScreen_ > 0 && --viewsOnScreen_ > 0) return;
    // Marked only when a timer was running, so a success set by showStateForPreview, which has
    // none, stays when a view comes back.
    if (resetTimer_) holdCut_ = true;
    cancelReset();
}

void ActionButton::cameOnScreen() {
    if (viewsOnScreen_++ > 0) return;
    if (holdCut_ && state_.succeededText()) setState(ActionState::idle());
}

void ActionButton::showStateForPreview(ActionState state) {
    cancelReset();
    setState(std::move(state));
}

void ActionButton::cancelReset() {
    if (resetTimer_) {
        resetTimer_->cancel();
        resetTimer_.reset();
    }
}

void ActionButton::setState(ActionState state) {
    holdCut_ = false;
    if (state == state_) return;
    state_ = std::move(state);
    label_ = label(state_, fields_);
    emit labelChanged();
}

// ---------------------------------------------------------------------------
// SavedIndicator

SavedIndicator::SavedIndicator(std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent), scheduler_(std::move(scheduler)) {}

SavedIndicator::~SavedIndicator() {
    if (hold_) hold_->cancel();
}

void SavedIndicator::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    emit shownChanged();
    // Off the screen no hold starts; appeared then gives the mark its full 1600 ms. Lowering comes
    // here too, where restartHold only cancels.
    if (onScreen_) restartHold();
}

void SavedIndicator::appeared() {
    onScreen_ = true;
    restartHold();
}

void SavedIndicator::disappeared() {
    onScreen_ = false;
    if (hold_) {
        hold_->cancel();
        hold_.reset();
    }
}

void SavedIndicator::restartHold() {
    if (hold_) {
        hold_->cancel();
        hold_.reset();
    }
    if (!shown_) return;
    QPointer<SavedIndicator> self(this);
    hold_ = scheduler_->schedule(successHold, [self] {
        if (!self) return;
        // Let go first, since setShown can come back into restartHold, which would otherwise
        // cancel a timer that has already fired.
        self->hold_.reset();
        self->setShown(false);
    });
}

}  // namespace corvane::app
