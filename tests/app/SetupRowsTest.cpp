// The Setup section: how a check row and the test row look in each state,
// the checklist's rows and banner, and the one action each control starts.

#include <gtest/gtest.h>

#include "Panel/SetupChecklistModel.hpp"
#include "Panel/SetupPresenters.hpp"
#include "PanelFakes.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using Check = AppModel::Check;
using TestState = AppModel::TestState;
using Lines = std::vector<std::string>;
using panel::Tone;

namespace {
namespace SetupRowsTest_cpp {

TEST(SetupRows, ACheckRowShowsItsControlsFooterAndCardOnlyWhileNotOk) {
    struct Case {
        const char* name;
        Check state;
        bool hasFooter;
        setup::CheckRowLook look;
    };
    // clang-format off
    const Case cases[] = {
        {"ok, with a footer given", Check::ok(), true, {"checkmark.circle.fill", Tone::good, {"Full Disk Access"}, false, false, false}},
        {"unknown", Check::unknown(), true, {"circle.dotted", Tone::neutral, {"Full Disk Access"}, true, true, true}},
        {"unknown, no footer", Check::unknown(), false, {"circle.dotted", Tone::neutral, {"Full Disk Access"}, true, false, true}},
        {"blocked: the reason is a second line", Check::blocked("Mail said no."), true,
         {"exclamationmark.triangle.fill", Tone::attention, {"Full Disk Access", "Mail said no."}, true, true, true}},
        {"blocked, no footer", Check::blocked("x"), false,
         {"exclamationmark.triangle.fill", Tone::attention, {"Full Disk Access", "x"}, true, false, true}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(setup::checkRowLook(c.state, "Full Disk Access", c.hasFooter), c.look);
    }
}

TEST(SetupRows, TheTestRowInEachState) {
    struct Case {
        TestState state;
        setup::TestRowLook look;
    };
    const Case cases[] = {
        {TestState::notRun(), {"circle.dotted", Tone::neutral, "Confirms Corvane can read your inbox.", true}},
        {TestState::running(), {"circle.dotted", Tone::neutral, "Reading your inbox\u2026", false}},
        {TestState::passed("Corvane can read your mail (1 account)"),
         {"checkmark.circle.fill", Tone::good, "Corvane can read your mail (1 account)", true}},
        {TestState::failed("<b>The helper didn't answer in time.</b>"),
         {"exclamationmark.triangle.fill", Tone::attention, "<b>The helper didn't answer in time.</b>", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(setup::testRowLook(c.state), c.look) << c.look.detail;
}

TEST(SetupRows, TheChecklistsRowsTheirButtonsAndTheBanner) {
    using Access = platform::MailAccess;
    using Row = std::tuple<const char*, const char*, const char*>;
    struct Case {
        Access access;
        Row fullDiskAccess;
        setup::FullDiskAccessHelp help;
    };
    const Case cases[] = {
        {Access::fullDiskAccess,
         {"Read your mail", "Full Disk Access", "Open Settings"},
         {"Turn on Corvane in the list. macOS asks for your password.", "Can't find Corvane in the list?",
          "Reveals Corvane in Finder. Drag it into the list."}},
        {Access::folderPermissions,
         {"Read your mail", "Read access to the mail folder", "Show Folder"},
         {"Its owner can let this user read it in the file manager's Properties, or with chmod.", std::nullopt, ""}},
    };
    for (const auto& c : cases) {
        AppSnapshot s;
        s.mailAccess = c.access;
        s.fullDiskAccess = Check::blocked("no access");
        s.mailAutomation = Check::ok();
        const auto rows = setup::checklistRows(s);
        ASSERT_EQ(rows.size(), 3u);
        const Row expected[] = {
            c.fullDiskAccess,
            {"Act through Mail.app", "Automation permission", "Allow"},
            {"Local AI on this Mac", "Ollama and a model", "Set it up"},
        };
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].title, std::get<0>(expected[i]));
            EXPECT_EQ(rows[i].subtitle, std::get<1>(expected[i]));
            EXPECT_EQ(rows[i].actionTitle, std::get<2>(expected[i]));
        }
        EXPECT_TRUE(rows[0].look.showsFooter) << "only Full Disk Access has help under it";
        EXPECT_EQ(rows[0].look.detailLines, (Lines{std::get<1>(c.fullDiskAccess), "no access"}));
        EXPECT_FALSE(rows[1].look.showsActions);
        EXPECT_FALSE(rows[2].look.showsFooter);
        EXPECT_EQ(setup::fullDiskAccessHelp(c.access), c.help);
    }

    AppSnapshot s;
    s.fullDiskAccess = Check::blocked("no access");
    s.mailAutomation = Check::ok();

    AppState state(s);
    RecordingAppActions actions;
    SetupChecklistModel model(state, actions);
    EXPECT_FALSE(model.relaunchBanner());
    SignalCounter changes(&model, &SetupChecklistModel::rowsChanged);
    s.needsRelaunch = true;
    state.set(s);
    EXPECT_TRUE(model.relaunchBanner());
    s.busy = true;  // nothing the checklist shows
    state.set(s);
    EXPECT_EQ(changes.count, 1);
}

TEST(SetupRows, EachControlStartsItsOneAction) {
    AppState state;
    RecordingAppActions actions;
    SetupChecklistModel model(state, actions);
    model.openFullDiskAccess();
    model.revealInFinder();
    model.allowMailAutomation();
    model.allowMailAutomation();
    model.setUpLocalAI();
    model.runTest();
    model.relaunch();
    EXPECT_EQ(actions.calls, (Calls{"openFullDiskAccess", "revealInFinder", "allowMailAutomation",
                                    "allowMailAutomation", "openWindow ask", "runTest", "relaunch"}));

    // While a test runs its button is disabled; a click that still arrives
    // starts nothing.
    AppSnapshot running;
    running.testState = TestState::running();
    state.set(running);
    actions.calls.clear();
    model.runTest();
    EXPECT_TRUE(actions.calls.empty());
}

}  // namespace SetupRowsTest_cpp
}  // namespace
