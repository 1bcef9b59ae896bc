/*
 * Connects the updater to the Update button: a subscription carries its readiness into a property,
 * and a coroutine action carries the press back to it.
 */
#include "UpdateCheck.hpp"

#include <QPointer>

namespace corvane::app {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(std::shared_ptr<Updater> updater, QObject* parent)
    : QObject(parent), toolTip_(updater->neverChecksBecause().value_or(helpText)) {
    // The callback holds a QPointer, which turns null once the model is destroyed, so a late call
    // does nothing.
    QPointer<CheckForUpdatesViewModel> self(this);
    subscription_ = updater->observeCanCheckForUpdates([self](bool value) {
        if (self) self->setCanCheckForUpdates(value);
    });
}

void CheckForUpdatesViewModel::setCanCheckForUpdates(bool value) {
    if (value == canCheckForUpdates_) return;
    canCheckForUpdates_ = value;
    emit canCheckForUpdatesChanged();
}

namespace {
namespace UpdateCheck_cpp {

// Both pointers are taken by value so that the coroutine's own copies keep the scheduler and
// updater alive across the wait.
Task<std::optional<std::string>> checkForUpdates(std::shared_ptr<Updater> updater,
                                                 std::shared_ptr<Scheduler> scheduler) {
    updater->checkForUpdates();
    // Nothing cancels this wait; if something did, the check would simply end
    // sooner.
    co_await sleepFor(*scheduler, updateCheckSettle);
    co_return std::nullopt;
}

}  // namespace UpdateCheck_cpp
}  // namespace

ActionButton::Action checkForUpdatesAction(std::shared_ptr<Updater> updater, std::shared_ptr<Scheduler> scheduler) {
    // Each run copies the captured pointers rather than moving them out, so the same action can be
    // run again.
    return [updater = std::move(updater), scheduler = std::move(scheduler)] {
        return UpdateCheck_cpp::checkForUpdates(updater, scheduler);
    };
}

ActionButton::Fields checkForUpdatesButtonFields() {
    ActionButton::Fields fields;
    fields.title = "Update";
    fields.systemImage = "arrow.triangle.2.circlepath";
    fields.style = ActionButton::Style::Bordered;
    fields.controlSize = ActionButton::ControlSize::Small;
    fields.iconOnly = false;
    return fields;
}

}  // namespace corvane::app
