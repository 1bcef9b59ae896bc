/*
 * Reports once that checking is not allowed, and keeps no observer.
 */
#include "Updater.hpp"

namespace corvane::app {

std::shared_ptr<void> NoUpdater::observeCanCheckForUpdates(std::function<void(bool)> observer) {
    observer(false);
    return std::make_shared<int>(0);
}

}  // namespace corvane::app
