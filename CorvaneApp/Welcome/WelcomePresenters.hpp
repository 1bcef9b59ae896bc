#pragma once
// The welcome window's rules as pure functions of plain values: which of the
// three steps is next, what each step shows and offers, the line step 3
// shows once done, and the assistants it offers to connect. Nothing here
// fails.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "State/AppSnapshot.hpp"

namespace corvane::app::welcome {

using Assistant = Connectors::Assistant;

// A way to ask is chosen once the local AI is ready or an assistant is
// connected.
bool askChosen(const AppSnapshot& state);
// The earliest step not done: 1 until Full Disk Access is granted, then 2
// until Mail control is, then 3 until a way to ask is chosen; none after.
std::optional<int> nextStep(const AppSnapshot& state);
// "Connected to " and the first connected name in ascending order, or the
// local AI's line when none is connected.
std::string askDoneLine(const std::set<Assistant>& connected);
// Installed, not connected, in the catalogue's order; Codex only with its
// command-line program.
std::vector<Assistant> connectable(const std::set<Assistant>& installed, const std::set<Assistant>& connected,
                                   bool codexNeedsCLI);

enum class Badge { done, next, waiting };

struct StepLook {
    int number = 1;
    std::string title;
    // The detail while not done, the done line once done.
    std::string detail;
    // Under the detail while not done: why the step's control opened
    // nothing the last time (step 1 only); empty otherwise.
    std::string problem;
    bool done = false;
    bool isNext = false;
    Badge badge = Badge::waiting;
    // The control, shown only while not done.
    std::string control;
    bool controlEnabled = true;
    std::string accessibilityLabel;
    bool operator==(const StepLook&) const = default;
};
std::vector<StepLook> steps(const AppSnapshot& state);
// Where the person comes back to Corvane: the icon beside the line, in the
// menu bar on a Mac, in the tray elsewhere; without a tray icon, the panel's
// window.
std::string footer(platform::Desktop desktop, bool trayIcon);

namespace texts {
inline constexpr const char* windowTitle = "Welcome to Corvane";
inline constexpr const char* subtitle = "Three steps. Nothing is ever sent without your click.";
inline constexpr const char* done = "Done";
inline constexpr const char* connect = "Connect";
}  // namespace texts

}  // namespace corvane::app::welcome
