/*
 * Keeps one callback per window identifier and runs it on request; an empty callback is skipped
 * too.
 */
#include "WindowRouter.hpp"

namespace corvane::app {

void RoutedWindows::route(const std::string& id, std::function<void()> opener) { openers_[id] = std::move(opener); }

void RoutedWindows::open(const std::string& id) {
    auto it = openers_.find(id);
    if (it != openers_.end() && it->second) it->second();
}

}  // namespace corvane::app
