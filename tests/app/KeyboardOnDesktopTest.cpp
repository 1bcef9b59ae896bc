// The keyboard as a person's reaches the app: corvane-app on a real X server
// with a window manager and a tray, keys pressed through the server
// (xdotool), and where the keyboard lands read from the running app. X gives
// Shift+Tab as its own key (ISO_Left_Tab, Qt's Backtab with Shift held),
// which a view's key handling must take as Tab backwards; Tab and Shift+Tab
// retrace each other in every window and sheet that moves the keyboard
// itself, and Escape and Return do there what the view says.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DrivenApp.hpp"
#include "DrivenAppChecks.hpp"
#include "TestSupport.hpp"
#include "VirtualDesktop.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvane::driving::DrivenApp;

namespace {
namespace KeyboardOnDesktopTest_cpp {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The app on its desktop, and the keys a person presses there.
class Keyboard {
public:
    Keyboard(DrivenApp& app, const corvane::driving::VirtualDesktop& desktop) : app_(app), desktop_(desktop) {}

    // Where the keyboard is: the item's name as the app's driver gives it.
    std::string focus() {
        const std::string answer = app_.ask("focus");
        return startsWith(answer, "focus ") ? answer.substr(6) : answer;
    }

    // One key (xdotool's names: "Tab", "shift+Tab", "Escape", "Down") through
    // the X server, to the window that has the focus.
    void press(const std::string& key) {
        if (!desktop_.quietly({"xdotool", "key", key})) faults.push_back("xdotool could not press " + key);
    }

    // Waits for the keyboard to satisfy landed; where it is then.
    bool waitFor(const std::function<bool(const std::string&)>& landed, std::string& at) {
        return corvane::testing::holdsWithin(
            [&] {
                at = focus();
                return landed(at);
            },
            20s);
    }

    // Tab steps times from where the keyboard is, each stop passing inside;
    // then Shift+Tab back over the same stops. The stops, in Tab's order.
    std::vector<std::string> round(int steps, const std::function<bool(const std::string&)>& inside) {
        std::vector<std::string> stops;
        std::string at = focus();
        for (int i = 0; i < steps; ++i) {
            const std::string before = at;
            press("Tab");
            if (!waitFor([&](const std::string& now) { return now != before; }, at)) {
                faults.push_back("Tab stays at " + before);
                return stops;
            }
            if (!inside(at)) {
                faults.push_back("Tab leaves for " + at + " after " + before);
                return stops;
            }
            stops.push_back(at);
        }
        for (int i = int(stops.size()) - 2; i >= 0; --i) {
            press("shift+Tab");
            if (!waitFor([&](const std::string& now) { return now == stops[size_t(i)]; }, at)) {
                faults.push_back("Shift+Tab goes to " + at + " where " + stops[size_t(i)] + " was expected");
                return stops;
            }
        }
        return stops;
    }

    std::vector<std::string> faults;

private:
    DrivenApp& app_;
    const corvane::driving::VirtualDesktop& desktop_;
};

class KeyboardOnDesktop : public test::SampleHomeTest {};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "\n  " + line;
    return out;
}

// A window or sheet of the app: how the person comes to it, and what holds
// there once they have.
struct Place {
    const char* name;
    // Brings the keyboard there: false (with a fault) when it cannot.
    std::function<bool(DrivenApp&, Keyboard&)> reach;
    // How many Tabs the round goes (then Shift+Tab back over them).
    int steps;
    // Whether a stop of the round lies in the place.
    std::function<bool(const std::string&)> inside;
    // What else the keys do there, once the round is back.
    std::function<void(DrivenApp&, Keyboard&)> then;
};

TEST_F(KeyboardOnDesktop, TabAndShiftTabRetraceEachOtherAndEscapeAndReturnActInEveryPlace) {
    if (const auto missing = corvane::driving::VirtualDesktop::missingProgram(true))
        GTEST_SKIP() << *missing << " is not installed (scripts/install-deps.sh)";
    std::unique_ptr<corvane::driving::VirtualDesktop> desktop;
    try {
        desktop = std::make_unique<corvane::driving::VirtualDesktop>(true);
    } catch (const corvane::driving::DriveError& e) {
        GTEST_SKIP() << "no desktop here: " << e.what();
    }
    const fs::path errors = home.path() / "app-errors.txt";
    auto options = corvane::driving::onDisplay(desktop->display(), errors);
    // On X, Qt's D-Bus connection leaves libdbus's read buffer to the exit.
    options.environment.push_back("LSAN_OPTIONS=suppressions=" +
                                  (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string());
    try {
        DrivenApp app(corvane::testing::binDir() / "corvane-app", home.path(), options);
        test::LastWordsOnFailure words(app);
        Keyboard keys(app, *desktop);
        auto idle = [&] { return app.ask("busy") == "busy no"; };
        auto activeIs = [&](const std::string& window) {
            return corvane::testing::eventually(
                window + " to have the focus", [&] { return app.ask("active") == "active " + window; }, 60s);
        };
        auto named = [](const std::string& prefix) {
            return [prefix](const std::string& at) { return startsWith(at, prefix); };
        };
        auto anywhere = [](const std::string& at) { return at != "none"; };

        // Whether the keyboard comes to where landed says, after key.
        auto lands = [&](Keyboard& k, const std::string& key, const std::function<bool(const std::string&)>& landed,
                         const std::string& where) {
            k.press(key);
            std::string at;
            if (!k.waitFor(landed, at)) k.faults.push_back(key + " leaves the keyboard on " + at + ", not " + where);
        };
        auto is = [](const std::string& name) { return [name](const std::string& at) { return at == name; }; };
        // Whether the control the keyboard is on shows its focus ring.
        auto ringShows = [&](Keyboard& k, const std::string& after) {
            const std::string ring = app.ask("ring");
            if (ring != "ring yes") k.faults.push_back("after " + after + " the control shows no ring (" + ring + ")");
        };
        // A row of the Triage Inbox list: a message's, or a section's or a sender's (which have no name).
        auto inList = [](const std::string& at) {
            return startsWith(at, "inbox.row.") || at.find(" in inbox.list") != std::string::npos;
        };

        const Place places[] = {
            // Its two controls, round and round; Return presses Done.
            {"the welcome window",
             [&](DrivenApp& a, Keyboard&) {
                 // Its checks done, so that no control comes or goes under the keys.
                 return a.waitForText(
                            "welcome.window", [](const std::string& t) { return t == "Welcome to Corvane"; }, 120s) &&
                        corvane::testing::eventually("the welcome's checks to end", idle, 120s) &&
                        activeIs("welcome.window");
             },
             3, anywhere,
             [&](DrivenApp& a, Keyboard& k) {
                 k.press("Return");
                 if (!corvane::testing::holdsWithin([&] { return a.texts("welcome.window").empty(); }, 20s))
                     k.faults.push_back("Return leaves the welcome window open");
             }},
            {"the panel",
             [&](DrivenApp& a, Keyboard&) {
                 return a.ask("toggle").rfind("shown ", 0) == 0 && activeIs("panel.window") &&
                        a.waitForText(
                            "panel.window", [](const std::string& t) { return t == "Waiting on you"; }, 120s) &&
                        corvane::testing::eventually("the panel's checks to end", idle, 120s);
             },
             5, anywhere, nullptr},
            // The sheet keeps the keyboard: Tab and Shift+Tab go round its
            // own controls, and Escape closes it, back to the row that opened it.
            {"the unsubscribe sheet",
             [&](DrivenApp& a, Keyboard& k) {
                 if (a.clickWhenInSight("digest.bulkSenders", 60s) != "ok") return false;
                 if (!a.waitForText(
                         "panel.window", [](const std::string& t) { return t == "Stop these"; }, 60s))
                     return false;
                 std::string at;
                 // It takes the keyboard as it shows; the first Tab comes to its first row.
                 if (!k.waitFor(named("QQuickRectangle"), at)) return false;
                 k.press("Tab");
                 return k.waitFor(is("unsubscribe.tick.0"), at);
             },
             3, named("unsubscribe."),
             [&](DrivenApp& a, Keyboard& k) {
                 lands(k, "shift+Tab", is("unsubscribe.tick.0"), "the first row");
                 lands(
                     k, "shift+Tab",
                     [](const std::string& at) { return at == "unsubscribe.close" || at == "unsubscribe.stop"; },
                     "the sheet's last button");
                 lands(k, "Escape", is("digest.bulkSenders"), "the bulk senders row");
                 ringShows(k, "Escape on the sheet");
                 if (corvane::driving::contains(a.texts("panel.window"), "Stop these"))
                     k.faults.push_back("Escape leaves the sheet open");
             }},
            // The list is one stop: the arrow keys go from row to row, Return
            // opens a section; Space opens the info popover, Escape closes it.
            {"the Triage Inbox window",
             [&](DrivenApp& a, Keyboard&) {
                 return a.ask("open triage-inbox") == "ok" && activeIs("triage-inbox") &&
                        // Its first scan over, so that Stop does not go from under the keys.
                        a.waitFor(
                            "triage-inbox",
                            [](const std::vector<std::string>& texts) {
                                // "50 of 50 scanned"
                                const bool all = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
                                    const size_t of = t.find(" of ");
                                    return of != std::string::npos && t.size() > 8 &&
                                           t.compare(t.size() - 8, 8, " scanned") == 0 &&
                                           t.substr(0, of) == t.substr(of + 4, t.size() - 8 - of - 4);
                                });
                                return all && corvane::driving::contains(texts, "Unsorted") &&
                                       !corvane::driving::contains(texts, "Stop");
                            },
                            120s);
             },
             5, anywhere,
             [&](DrivenApp&, Keyboard& k) {
                 std::string section;
                 lands(k, "shift+Tab", inList, "the list");
                 k.waitFor(inList, section);
                 k.press("Return");
                 std::string row;
                 lands(
                     k, "Down", [&](const std::string& at) { return inList(at) && at != section; }, "the next row");
                 k.waitFor(inList, row);
                 lands(k, "Up", is(section), section);
                 lands(k, "shift+Tab", is("kestrel.info"), "the info button");
                 lands(k, "space", is("kestrel.info.popover"), "the info popover");
                 lands(k, "Escape", is("kestrel.info"), "the info button");
                 ringShows(k, "Escape on the info popover");
             }},
            {"the Ask window",
             [&](DrivenApp& a, Keyboard&) { return a.ask("open ask") == "ok" && activeIs("ask-window"); }, 3, anywhere,
             nullptr},
        };
        for (const Place& place : places) {
            SCOPED_TRACE(place.name);
            keys.faults.clear();
            if (!place.reach(app, keys)) {
                ADD_FAILURE() << "the keyboard never came to " << place.name << joined(keys.faults);
                continue;
            }
            keys.round(place.steps, place.inside);
            if (keys.faults.empty() && place.then) place.then(app, keys);
            EXPECT_TRUE(keys.faults.empty()) << joined(keys.faults);
        }
        const auto ending = app.quit(60s);
        EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    } catch (const corvane::driving::DriveError& e) {
        FAIL() << e.what();
    }
    desktop.reset();
    EXPECT_TRUE(test::appLeftNoProcess()) << "processes of the app left behind";
}

}  // namespace KeyboardOnDesktopTest_cpp
}  // namespace
