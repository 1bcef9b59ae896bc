#pragma once
// The panel footer's Update button: whether the updater may look for a new
// version now, and the button that asks it to.
//
// CheckForUpdatesViewModel mirrors the updater's canCheckForUpdates for as
// long as it lives: false until the updater answers, which the subscription
// makes it do at once with its current value. The button is an ActionButton
// whose action asks the updater to check, waits 0.6 s and ends without a
// confirmation text, so the button shows its working state for those 0.6 s
// and then returns straight to rest; whatever the updater shows from then on
// is its own.
//
// The button's tooltip offers the check; where the updater never checks, the
// button is off for good, and its tooltip says why instead.
//
// Main thread only, like the updater's observer calls.

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <string>

#include "ActionButton.hpp"
#include "System/Scheduler.hpp"
#include "System/Updater.hpp"

namespace corvane::app {

class CheckForUpdatesViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QString helpText READ helpTextValue CONSTANT)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabelValue CONSTANT)

public:
    static constexpr const char* helpText = "Check for a new version of Corvane";
    static constexpr const char* accessibilityLabel = "Check for updates";

    explicit CheckForUpdatesViewModel(std::shared_ptr<Updater> updater, QObject* parent = nullptr);

    // Notifies only when the value changes.
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // The tooltip: helpText, or why the updater never checks.
    const std::string& toolTip() const { return toolTip_; }

signals:
    void canCheckForUpdatesChanged();

private:
    void setCanCheckForUpdates(bool value);
    QString helpTextValue() const { return QString::fromStdString(toolTip_); }
    QString accessibilityLabelValue() const { return QString::fromUtf8(accessibilityLabel); }

    bool canCheckForUpdates_ = false;
    std::string toolTip_;
    std::shared_ptr<void> subscription_;
};

// How long the button stays in its working state after asking for a check.
inline constexpr std::chrono::milliseconds updateCheckSettle{600};

// The action: asks the updater to check, waits updateCheckSettle on the
// scheduler, and succeeds without a text.
ActionButton::Action checkForUpdatesAction(std::shared_ptr<Updater> updater, std::shared_ptr<Scheduler> scheduler);

// The Update button: "Update" with the circular arrows, bordered, small.
ActionButton::Fields checkForUpdatesButtonFields();

}  // namespace corvane::app
