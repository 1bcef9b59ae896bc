/*
 * Works out, from the sets of connected and installed assistants, what the section says and
 * offers. line() settles one assistant by the first case that matches and asks primary() whether
 * its Connect button stands out, while lineOrder() and summary() look at the sets as a whole. No
 * state is kept between calls.
 */
#include "AssistantPresenters.hpp"

#include <algorithm>

#include "PanelPresenters.hpp"

namespace corvane::app::assistants {

std::vector<Assistant> lineOrder(const std::set<Assistant>& installed) {
    std::vector<Assistant> order(Connectors::allAssistants.begin(), Connectors::allAssistants.end());
    // The comparison only separates installed from not installed, and the stable sort keeps the
    // catalogue's order inside both groups. With a catalogue of A, B, C, D and only C installed,
    // the result is C, A, B, D.
    std::stable_sort(order.begin(), order.end(),
                     [&](Assistant a, Assistant b) { return installed.count(a) && !installed.count(b); });
    return order;
}

std::string summary(const std::set<Assistant>& connected, const std::set<Assistant>& installed,
                    platform::Desktop desktop) {
    if (!connected.empty()) return panel::connectedNames(connected);
    if (installed.empty())
        return std::string("None on ") + platform::thisMachine(desktop) +
               " yet. Get one below, or use the built-in assistant.";
    return "Click Connect next to the assistant you use.";
}

std::optional<Assistant> primary(const std::set<Assistant>& connected, const std::set<Assistant>& installed,
                                 bool codexNeedsCLI) {
    if (!connected.empty()) return std::nullopt;
    for (auto a : Connectors::allAssistants) {
        // Must agree with line(), which gives Codex an install button instead of Connect in this
        // case; choosing it here would leave no button prominent.
        if (a == Assistant::codex && codexNeedsCLI) continue;
        if (installed.count(a)) return a;
    }
    return std::nullopt;
}

Line line(Assistant assistant, const std::set<Assistant>& connected, const std::set<Assistant>& installed,
          bool codexNeedsCLI, platform::Desktop desktop) {
    Line l;
    l.assistant = assistant;
    l.name = std::string(Connectors::displayName(assistant));
    l.installed = installed.count(assistant) > 0;
    // Tested first, so a connected assistant reads "Connected" even when it is missing from the
    // installed set.
    if (connected.count(assistant)) {
        l.lineCase = LineCase::connected;
        l.status = "Connected";
        l.button = "Reconnect";
        l.action = LineAction::connect;
    } else if (assistant == Assistant::codex && codexNeedsCLI) {
        l.lineCase = LineCase::needsCLI;
        l.status = "Needs the codex command";
        l.button = "How to install";
        l.action = LineAction::openCodexInstallPage;
    } else if (!l.installed) {
        l.lineCase = LineCase::notInstalled;
        l.status = std::string("Not on ") + platform::thisMachine(desktop);
        l.button = "Get it";
        l.action = LineAction::getAssistant;
    } else {
        l.lineCase = LineCase::connect;
        l.button = "Connect";
        l.action = LineAction::connect;
        l.prominent = primary(connected, installed, codexNeedsCLI) == assistant;
    }
    return l;
}

std::string relativeMinutes(std::chrono::system_clock::time_point when, std::chrono::system_clock::time_point now) {
    // The cast cuts towards zero: 59 seconds give 0, and a time still to come gives 0 or less, so
    // both read "just now".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - when).count();
    if (minutes < 1) return "just now";
    if (minutes == 1) return "1 min ago";
    if (minutes < 60) return std::to_string(minutes) + " min ago";
    if (minutes < 120) return "1 hour ago";
    // Starts at 120 minutes, so the plural fits; 179 minutes still give 2 hours.
    return std::to_string(minutes / 60) + " hours ago";
}

}  // namespace corvane::app::assistants
