#pragma once
// Opening the app's windows by identifier: "ask" (the Ask window) and
// "triage-inbox" (the Triage Inbox window). Each is one window at most:
// opening one that is open brings it forward with its content as it was.
// Opening a window also brings it in front of other applications.
//
// RoutedWindows is the app's router: a table of openers, one per identifier,
// that the app fills in at start. An identifier with no opener opens nothing.
// Main thread only.

#include <functional>
#include <map>
#include <string>

namespace corvane::app {

namespace windowIDs {
inline constexpr const char* ask = "ask";
inline constexpr const char* triageInbox = "triage-inbox";
}  // namespace windowIDs

class WindowRouter {
public:
    virtual ~WindowRouter() = default;
    virtual void open(const std::string& id) = 0;
};

class RoutedWindows final : public WindowRouter {
public:
    // Replaces the opener of id.
    void route(const std::string& id, std::function<void()> opener);
    void open(const std::string& id) override;

private:
    std::map<std::string, std::function<void()>> openers_;
};

}  // namespace corvane::app
