// The keyboard as a person's reaches the app: corvane-app on a real X server
// with a window manager and a tray, keys pressed through the server
// (xdotool), and where the keyboard lands read from the running app; on a
// small screen, every window with all it can show goes round by Tab. X gives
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

#include "Config.hpp"
#include "DrivenApp.hpp"
#include "DrivenAppChecks.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "OllamaStandIn.hpp"
#include "TestDesktop.hpp"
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

    // Tab from where the keyboard is until it comes back to its first stop
    // (at most limit presses), each stop inside and showing its focus ring
    // (a text field shows its cursor, a row of a list and a sheet holding the
    // keyboard have no ring of a control); then Shift+Tab back over the same
    // stops to where it started. The stops, in Tab's order.
    std::vector<std::string> wholeRound(const std::function<bool(const std::string&)>& inside, int limit = 200) {
        std::vector<std::string> stops;
        const std::string start = focus();
        std::string at = start;
        for (int i = 0;; ++i) {
            if (i == limit) {
                faults.push_back("Tab never comes back to " + stops.front());
                return stops;
            }
            const std::string before = at;
            press("Tab");
            if (!waitFor([&](const std::string& now) { return now != before; }, at)) {
                faults.push_back("Tab stays at " + before);
                return stops;
            }
            if (at == "none" || !inside(at)) {
                faults.push_back("Tab leaves the keyboard on " + at + " after " + before);
                return stops;
            }
            if (!stops.empty() && at == stops.front()) break;
            if (const std::string ring = app_.ask("ring"); ring == "ring no")
                faults.push_back("Tab comes to " + at + ", which shows no ring");
            else if (ring == "ring unseen")
                faults.push_back("Tab comes to " + at + ", outside its list's visible area");
            stops.push_back(at);
        }
        // Back to where it started, unless that was no stop of the round
        // (the window itself, or a sheet that holds the keyboard as it
        // opens), which Tab leaves for good.
        std::vector<std::string> back(stops.rbegin(), stops.rend());
        if (std::find(stops.begin(), stops.end(), start) != stops.end()) back.push_back(start);
        for (const std::string& expected : back) {
            press("shift+Tab");
            if (!waitFor([&](const std::string& now) { return now == expected; }, at)) {
                faults.push_back("Shift+Tab goes to " + at + " where " + expected + " was expected");
                break;
            }
        }
        return stops;
    }

    // The controls of the window, inside the place, that no stop since
    // "stops" reached.
    std::vector<std::string> unreached(const std::string& window,
                                       const std::function<bool(const std::string&)>& inside) {
        app_.send("unreached " + window);
        std::vector<std::string> out;
        for (;;) {
            const auto line = app_.line(std::chrono::seconds(60));
            if (!line || *line == "end") break;
            const std::string name = startsWith(*line, "control: ") ? line->substr(9) : *line;
            if (inside(name)) out.push_back(name);
        }
        return out;
    }

    std::vector<std::string> faults;

private:
    DrivenApp& app_;
    const corvane::driving::VirtualDesktop& desktop_;
};

class KeyboardOnDesktop : public test::SampleHomeTest {};

// The Triage Inbox window once its scan is over, its results shown ("50 of
// 50 scanned"), so that Stop does not go from under the keys.
bool scanned(const std::vector<std::string>& texts) {
    const bool all = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
        const size_t of = t.find(" of ");
        return of != std::string::npos && t.size() > 8 && t.compare(t.size() - 8, 8, " scanned") == 0 &&
               t.substr(0, of) == t.substr(of + 4, t.size() - 8 - of - 4);
    });
    return all && corvane::driving::contains(texts, "Unsorted") && !corvane::driving::contains(texts, "Stop");
}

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
    std::string missing;
    auto desktop = test::desktopUnlessMissing(missing);
    if (!desktop) GTEST_SKIP() << missing;
    const fs::path errors = home.path() / "app-errors.txt";
    auto options = corvane::driving::onDisplay(desktop->display(), errors);
    // On X, Qt's D-Bus connection leaves libdbus's read buffer to the exit.
    options.environment.push_back("LSAN_OPTIONS=suppressions=" +
                                  (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string());
    // The app in a network of its own: a local model server on this machine
    // would make its welcome window show its last step done, leaving Done
    // its only control.
    std::unique_ptr<DrivenApp> started;
    try {
        const auto refused = corvane::testing::inPrivateNetwork([&] {
            started = std::make_unique<DrivenApp>(corvane::testing::binDir() / "corvane-app", home.path(), options);
        });
        if (refused) GTEST_SKIP() << *refused;
    } catch (const corvane::driving::DriveError& e) {
        FAIL() << e.what();
    }
    try {
        DrivenApp& app = *started;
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
                        a.waitFor("triage-inbox", scanned, 120s);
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
    started.reset();
    desktop.reset();
    EXPECT_TRUE(test::appLeftNoProcess()) << "processes of the app left behind";
}

// The windows a person uses, on a small screen (1024 by 600), each with all
// it can show: the panel with every section open, the classifier questions
// and attachments found; the Triage Inbox with its results; the Ask window
// with a conversation whose action can still be undone, over a local model
// server that answers as scripted; and the confirmation sheet over it. In
// each, Tab goes round every control (the app names any it never reached),
// each stop shows its ring, Shift+Tab goes the same round back, and the
// keyboard that closes the sheet lands on a control that shows its ring.
TEST_F(KeyboardOnDesktop, TabAndShiftTabReachEveryControlOfEveryWindowOnASmallScreen) {
    using corvane::testing::OllamaStandIn;
    std::string missing;
    auto desktop = test::desktopUnlessMissing(missing, "1024x600");
    if (!desktop) GTEST_SKIP() << missing;
    auto options = corvane::driving::onDisplay(desktop->display(), home.path() / "app-errors.txt");
    options.environment.push_back("LSAN_OPTIONS=suppressions=" +
                                  (corvane::testing::sourceDir() / "tests/app/support/x-leaks.supp").string());
    // The app, and the local model server's stand-in at its own address, in
    // a network of their own. Until the Ask window's questions, the model
    // answers no chat (the digest's and the scan's ranking fall back at once).
    std::unique_ptr<OllamaStandIn> model;
    std::unique_ptr<DrivenApp> started;
    try {
        const auto refused = corvane::testing::inPrivateNetwork([&] {
            model = std::make_unique<OllamaStandIn>(11434);
            model->setModels({{"qwen3:8b", 5'200'000'000, "8.2B", {{"completion", "tools"}}}});
            model->on("POST", "/api/chat", OllamaStandIn::Reply::text("busy", 503));
            started = std::make_unique<DrivenApp>(corvane::testing::binDir() / "corvane-app", home.path(), options);
        });
        if (refused) GTEST_SKIP() << *refused;
    } catch (const corvane::driving::DriveError& e) {
        FAIL() << e.what();
    }
    DrivenApp& app = *started;
    try {
        test::LastWordsOnFailure words(app);
        Keyboard keys(app, *desktop);
        auto idle = [&] { return app.ask("busy") == "busy no"; };
        auto activeIs = [&](const std::string& window) {
            return corvane::testing::eventually(
                window + " to have the focus", [&] { return app.ask("active") == "active " + window; }, 60s);
        };
        auto shows = [&](const std::string& window, const std::string& text) {
            return app
                .waitForText(
                    window, [&](const std::string& t) { return t == text; }, 120s)
                .has_value();
        };
        auto anywhere = [](const std::string& at) { return at != "none"; };
        // A round over a place, then the controls it never reached.
        auto roundOver = [&](const char* place, const std::string& window,
                             const std::function<bool(const std::string&)>& inside) {
            SCOPED_TRACE(place);
            keys.faults.clear();
            ASSERT_EQ(app.ask("stops"), "ok");
            const auto stops = keys.wholeRound(inside);
            for (const std::string& missed : keys.unreached(window, inside))
                keys.faults.push_back("Tab never reaches " + missed);
            EXPECT_TRUE(keys.faults.empty()) << joined(keys.faults) << "\n stops:" << joined(stops);
        };

        // The panel, every section open, with the questions and hits shown.
        ASSERT_EQ(app.ask("toggle").rfind("shown ", 0), 0u);
        ASSERT_TRUE(activeIs("panel.window"));
        ASSERT_TRUE(shows("panel.window", "Waiting on you"));
        ASSERT_TRUE(corvane::testing::eventually("the panel's checks to end", idle, 120s));
        // Opens what a click on the control named opener opens, unless the
        // item named inside already shows (scrolled out of sight or not).
        auto openUnlessShown = [&](const std::string& opener, const std::string& inside) {
            const std::string shown = "shown " + inside;
            if (app.ask(shown) == "shown yes") return true;
            return app.clickWhenInSight(opener, 60s) == "ok" &&
                   corvane::testing::eventually(
                       inside + " to show", [&] { return app.ask(shown) == "shown yes"; }, 60s);
        };
        for (const char* title : {"Setup", "Assistants", "Triage", "Mail"})
            ASSERT_TRUE(openUnlessShown(std::string("section.") + title + ".header",
                                        std::string("section.") + title + ".content"))
                << title << " opens";
        ASSERT_TRUE(openUnlessShown("triage.questions.toggle", "triage.questions.defaults"))
            << "the classifier questions open";
        ASSERT_EQ(app.clickWhenInSight("attachments.field", 60s), "ok")
            << "the panel shows:" << joined(app.texts("panel.window"));
        ASSERT_TRUE(desktop->quietly({"xdotool", "type", "--delay", "20", "report"}));
        keys.press("Return");
        ASSERT_TRUE(shows("panel.window", "report.pdf")) << "attachments found";
        roundOver("the panel", "panel.window", anywhere);

        // The Triage Inbox with its results.
        ASSERT_EQ(app.ask("open triage-inbox"), "ok");
        ASSERT_TRUE(activeIs("triage-inbox"));
        ASSERT_TRUE(app.waitFor("triage-inbox", scanned, 120s));
        roundOver("the Triage Inbox window", "triage-inbox", anywhere);

        // The Ask window: a question flags the newest message (listed
        // first), and the answer offers to undo it.
        const auto settings = home.path() / "Library/Application Support/Corvane/config.json";
        Mailbox store(Config::load(settings, std::chrono::system_clock::now()), settings,
                      MailIndex::Location::forHome(home.path()));
        const auto newest = store.inbox(std::nullopt, 30, 1);
        ASSERT_FALSE(newest.empty()) << "the store has no message of the last 30 days";
        const int64_t id = newest.front().message.id;
        model->once(
            "POST", "/api/chat",
            OllamaStandIn::Reply::lines({OllamaStandIn::toolCallLine("list_inbox", {{"limit", 5}, {"days", 30}}),
                                         OllamaStandIn::chatLine("", true)}));
        model->once("POST", "/api/chat",
                    OllamaStandIn::Reply::lines(
                        {OllamaStandIn::toolCallLine("act_on_message", {{"id", id}, {"action", "flag"}}),
                         OllamaStandIn::chatLine("", true)}));
        model->once("POST", "/api/chat",
                    OllamaStandIn::Reply::lines({OllamaStandIn::chatLine("Flagged the newest message.", true)}));
        ASSERT_EQ(app.ask("open ask"), "ok");
        ASSERT_TRUE(activeIs("ask-window"));
        std::string at;
        ASSERT_TRUE(keys.waitFor([](const std::string& now) { return now == "ask.composer.text"; }, at))
            << "the keyboard is at " << at;
        ASSERT_TRUE(desktop->quietly({"xdotool", "type", "--delay", "20", "Flag the newest"}));
        keys.press("Return");
        ASSERT_TRUE(shows("ask-window", "Flagged the newest message."));
        ASSERT_TRUE(shows("ask-window", "Undo"));
        ASSERT_TRUE(keys.waitFor([](const std::string& now) { return now == "ask.composer.text"; }, at))
            << "the keyboard is at " << at;
        roundOver("the Ask window", "ask-window", anywhere);

        // The sheet: it opens with the keyboard on itself; Escape declines,
        // and the keyboard lands where it was before, with its ring.
        model->once("POST", "/api/chat",
                    OllamaStandIn::Reply::lines(
                        {OllamaStandIn::toolCallLine("act_on_message", {{"id", id}, {"action", "trash"}}),
                         OllamaStandIn::chatLine("", true)}));
        model->once("POST", "/api/chat",
                    OllamaStandIn::Reply::lines({OllamaStandIn::chatLine("Left it where it is.", true)}));
        ASSERT_TRUE(desktop->quietly({"xdotool", "type", "--delay", "20", "Trash it"}));
        keys.press("Return");
        ASSERT_TRUE(keys.waitFor([](const std::string& now) { return now == "confirm.sheet"; }, at))
            << "the keyboard is at " << at;
        roundOver("the confirmation sheet", "ask-window",
                  [](const std::string& name) { return startsWith(name, "confirm."); });
        keys.faults.clear();
        keys.press("Escape");
        ASSERT_TRUE(keys.waitFor([](const std::string& now) { return !startsWith(now, "confirm."); }, at));
        const std::string ring = app.ask("ring");
        EXPECT_TRUE(at != "none" && ring != "ring no") << "Escape leaves the keyboard on " << at << " (" << ring << ")";
        EXPECT_TRUE(shows("ask-window", "Left it where it is."));
        EXPECT_TRUE(keys.waitFor([](const std::string& now) { return now == "ask.composer.text"; }, at))
            << "once answered, the keyboard is at " << at;

        const auto ending = app.quit(60s);
        EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
    } catch (const corvane::driving::DriveError& e) {
        FAIL() << e.what();
    }
    started.reset();
    model.reset();
    desktop.reset();
    EXPECT_TRUE(test::appLeftNoProcess()) << "processes of the app left behind";
}

}  // namespace KeyboardOnDesktopTest_cpp
}  // namespace
