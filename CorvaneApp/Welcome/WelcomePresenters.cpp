/*
 * Works out the welcome window's texts and step states from a snapshot, keeping nothing between
 * calls. nextStep and steps() test the same conditions, askChosen among them, so a step that is
 * next is never also done; a condition changed in one must change in the other.
 */
#include "WelcomePresenters.hpp"

#include <algorithm>

namespace corvane::app::welcome {

std::string footer(platform::Desktop desktop, bool trayIcon) {
    if (desktop == platform::Desktop::mac) return "Come back any time from this icon in your menu bar.";
    if (trayIcon) return "Come back any time from this icon in your tray.";
    return "Come back any time from Corvane's panel window.";
}

bool askChosen(const AppSnapshot& s) { return s.localAI.isOK() || !s.connected.empty(); }

// The first unmet condition wins, whatever holds after it: with disk access granted, Mail control
// missing and the local AI ready, the answer is 2 although step 3 is done.
std::optional<int> nextStep(const AppSnapshot& s) {
    if (!s.fullDiskAccess.isOK()) return 1;
    if (!s.mailAutomation.isOK()) return 2;
    if (!askChosen(s)) return 3;
    return std::nullopt;
}

std::string askDoneLine(const std::set<Assistant>& connected) {
    std::vector<std::string> names;
    for (auto a : connected) names.emplace_back(Connectors::displayName(a));
    // This return also guards the line below, which may not dereference the end of an empty list.
    // steps() calls this even while step 3 is open, but shows the line only once it is done; with
    // nobody connected, that means the local AI is ready.
    if (names.empty()) return "The built-in local AI is ready";
    // The set is not ordered by display name, so the smallest name is looked for.
    return "Connected to " + *std::min_element(names.begin(), names.end());
}

std::vector<Assistant> connectable(const std::set<Assistant>& installed, const std::set<Assistant>& connected,
                                   bool codexNeedsCLI) {
    std::vector<Assistant> out;
    for (auto a : Connectors::allAssistants) {
        if (!installed.count(a) || connected.count(a)) continue;
        if (a == Assistant::codex && codexNeedsCLI) continue;
        out.push_back(a);
    }
    return out;
}

std::vector<StepLook> steps(const AppSnapshot& s) {
    const auto next = nextStep(s);
    auto step = [&](int number, const char* title, const std::string& detail, const std::string& doneDetail, bool done,
                    const char* control, bool enabled) {
        StepLook look;
        look.number = number;
        look.title = title;
        look.done = done;
        look.detail = done ? doneDetail : detail;
        // When all steps are done, next is empty and equals no number.
        look.isNext = next == number;
        look.badge = done ? Badge::done : look.isNext ? Badge::next : Badge::waiting;
        look.control = control;
        look.controlEnabled = enabled;
        look.accessibilityLabel =
            "Step " + std::to_string(number) + " of 3, " + title + ". " + (done ? "Done. " + doneDetail : detail);
        return look;
    };
    // The wording follows how the mail is reached, not the desktop that footer() goes by.
    const bool mac = s.mailAccess == platform::MailAccess::fullDiskAccess;
    StepLook access =
        mac ? step(1, "Allow Full Disk Access", "Lets Corvane read the mail on this Mac.", "Corvane can read your mail",
                   s.fullDiskAccess.isOK(), "Open Settings", true)
            : step(1, "Allow reading the mail folder", "Lets Corvane read the mail under your home folder.",
                   "Corvane can read your mail", s.fullDiskAccess.isOK(), "Show Folder", true);
    // The person clicked here: what did not open is said here too.
    if (!access.done && s.fullDiskAccessOpenFailure) {
        // The label was put together before the problem was known, so it is added here for screen
        // readers too. A failure left over from before access was granted is not shown.
        access.problem = *s.fullDiskAccessOpenFailure;
        access.accessibilityLabel += " " + access.problem;
    }
    // Step 2's control stays disabled until step 1 is done; the other two are always enabled.
    return {
        std::move(access),
        step(2, "Allow Mail control", "Lets Corvane file and draft replies in Mail.", "Corvane can act through Mail",
             s.mailAutomation.isOK(), "Allow", s.fullDiskAccess.isOK()),
        step(3, "Choose how to ask", "The built-in local AI, or an assistant you use.", askDoneLine(s.connected),
             askChosen(s), "Use Local AI", true),
    };
}

}  // namespace corvane::app::welcome
