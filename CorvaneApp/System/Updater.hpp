#pragma once
// The app's software updater: whether it may look for a new version now, and
// the request to look, and, where it never looks, why.
//
// On a Mac it is the software-update framework's standard updater. Here no
// updater downloads or runs anything: the Linux updater never allows a check,
// so the panel's Update button stays disabled, its tooltip saying why.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

class Updater {
public:
    virtual ~Updater() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    // Calls observer with the current value at once and with every later one,
    // on the main thread, until the returned handle is dropped.
    virtual std::shared_ptr<void> observeCanCheckForUpdates(std::function<void(bool)> observer) = 0;
    // Why it never allows a check here, said to the person in the place of
    // the offer to check; none where it does check.
    virtual std::optional<std::string> neverChecksBecause() const { return std::nullopt; }
};

// The updater on systems without one: never allows a check.
class NoUpdater final : public Updater {
public:
    static constexpr const char* reason =
        "Corvane does not update itself on this computer. Install a new version by hand.";

    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
    std::shared_ptr<void> observeCanCheckForUpdates(std::function<void(bool)> observer) override;
    std::optional<std::string> neverChecksBecause() const override { return reason; }
};

}  // namespace corvane::app
