// The status panel's rules: its four summaries, which sections are in the
// column with which flags, the scroll area's height, each section's open
// rule, tone, border and done look, and what the panel does when shown.

#include <gtest/gtest.h>

#include "Panel/AssistantRowsModel.hpp"
#include "Panel/PanelPresenters.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "PanelFakes.hpp"
#include "System/Updater.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using Assistant = Connectors::Assistant;
using panel::SectionKey;
using panel::Tone;

namespace {
namespace StatusPanelTest_cpp {

// The returned reference points into the layout passed in, so that layout has to stay alive in a
// named variable while the section is used.
const panel::Section& sectionOf(const panel::PanelLayout& layout, SectionKey key) {
    for (const auto& s : layout.sections)
        if (s.key == key) return s;
    // An absent key ends the test with an exception instead of handing back a made-up section. The
    // layout therefore has to list hidden sections too: with neither permission granted, triage
    // and mail are still looked up here before their shown flag is read.
    throw std::logic_error("no such section");
}

// Built from default parts, because the tests that use it create the panel and never ask for an
// assistant's details.
std::shared_ptr<AssistantDetailServices> noDetailServices() {
    return std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{});
}

TEST(StatusPanel, Summaries) {
    using Set = std::set<Assistant>;
    EXPECT_EQ(panel::setupSummary(granted(false)), "0 of 2 permissions");
    AppSnapshot one;
    // Just one check is set. The other keeps the default of a fresh snapshot, which must not count
    // as granted, hence 1 of 2.
    one.mailAutomation = AppModel::Check::ok();
    EXPECT_EQ(panel::setupSummary(one), "1 of 2 permissions");
    EXPECT_EQ(panel::setupSummary(granted()), "2 of 2 permissions");

    // Connected assistants decide the text first. They are named in one fixed order, so Codex and
    // Claude Desktop written in that order still read "Claude Desktop, Codex", and Claude Code is
    // named although the installed set lacks it. The installed set matters once nothing is
    // connected: it separates "Not connected yet" from "None on this Mac yet".
    struct AssistantCase {
        Set connected, installed;
        std::string summary;
    } assistantCases[] = {
        {{Assistant::codex, Assistant::claudeDesktop}, {}, "Claude Desktop, Codex"},
        {{Assistant::cursor, Assistant::claudeCode}, {Assistant::cursor}, "Claude Code, Cursor"},
        {{}, {Assistant::cursor}, "Not connected yet"},
        {{}, {}, "None on this Mac yet"},
    };
    for (const auto& c : assistantCases) EXPECT_EQ(panel::assistantSummary(c.connected, c.installed), c.summary);

    // A known count wins over loading, so 1 with a read under way still gives "1 waiting on you".
    // Zero is a count like any other; the loading flag is consulted when there is no count at all.
    struct MailCase {
        std::optional<size_t> waiting;
        bool loading;
        std::string summary;
    } mailCases[] = {
        {3, false, "3 waiting on you"},        {1, true, "1 waiting on you"},
        {0, true, "Nothing waiting on you"},   {std::nullopt, true, "Reading your mail"},
        {std::nullopt, false, "Not read yet"},
    };
    for (const auto& c : mailCases) EXPECT_EQ(panel::mailSummary(c.waiting, c.loading), c.summary);

    using IDs = std::optional<std::vector<std::string>>;
    // The rows follow the order of the questions: is it switched on, is there a key, are there
    // accounts. A switch never touched reads the same as one turned off, whatever the key and
    // accounts are. Accounts are counted by distinct ID, so C, A, B, A makes 3, and a missing list
    // reads like an empty one.
    struct TriageCase {
        const char* name;
        std::optional<bool> enabled;
        std::optional<std::string> key;
        IDs accounts;
        std::string summary;
    } triageCases[] = {
        {"never switched", std::nullopt, "k", IDs({"A"}), "Kestrel off: on-device sorting"},
        {"switched off", false, "k", IDs({"A", "B"}), "Kestrel off: on-device sorting"},
        {"no key", true, std::nullopt, IDs({"A"}), "Kestrel needs your Brightmoor key"},
        {"empty key", true, "", IDs({"A"}), "Kestrel needs your Brightmoor key"},
        {"white-space key counts", true, " ", IDs({"A"}), "Kestrel on for 1 account"},
        {"one id twice", true, "k", IDs({"A", "A"}), "Kestrel on for 1 account"},
        {"three ids", true, "k", IDs({"C", "A", "B", "A"}), "Kestrel on for 3 accounts"},
        {"empty list", true, "k", IDs(std::vector<std::string>{}), "Pick accounts for Kestrel"},
        {"no list", true, "k", std::nullopt, "Pick accounts for Kestrel"},
    };
    for (const auto& c : triageCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panel::triageSummary(c.enabled, c.key, c.accounts), c.summary);
    }
}

// Each snapshot goes through panelLayout once. The flags that come out are compared with the table
// and then fed to sectionIsOpen, so the layout and the open rule are checked as a pair.
TEST(StatusPanel, WhichSectionsShowAndHowTheyOpen) {
    // The defaults describe a hidden section. A plain Expect{} therefore says "not shown", and its
    // remaining fields are not compared.
    struct Expect {
        bool shown = false;
        bool attention = false, good = false, openByDefault = false;
        // Three values: empty leaves the decision to the other flags, true opens the section, and
        // false keeps attention from opening it.
        std::optional<bool> autoOpen;
        bool opensByItself = false;  // with the section's own rule, before any click
    };
    struct Case {
        const char* name;
        AppSnapshot state;
        bool askCard;
        Expect setup, assistants, triage, mail;
    };
    // The assistants section wants attention here but must stay closed, since its autoOpen is
    // false while permissions are missing. Setup is the one section that opens, through its own
    // attention.
    AppSnapshot noneGranted = granted(false);
    noneGranted.installed = {Assistant::cursor};
    AppSnapshot grantedNothingConnected = granted();
    AppSnapshot grantedConnected = granted();
    grantedConnected.connected = {Assistant::codex};
    // Switch and key are in place but the account list is empty, which is what makes triage ask
    // for attention and open. Nothing is connected in this snapshot, so the assistants row repeats
    // the one for "nothing connected".
    AppSnapshot kestrelWithoutAccounts = granted();
    kestrelWithoutAccounts.triageEnabled = true;
    kestrelWithoutAccounts.triageKey = "k";
    kestrelWithoutAccounts.triageAccountIDs = std::vector<std::string>{};
    // A copy of the previous snapshot, so switch and key carry over. The account list and
    // triageActive change together, and triage's attention goes away with them; the repeated ID
    // does not disturb that.
    AppSnapshot kestrelActive = kestrelWithoutAccounts;
    kestrelActive.triageAccountIDs = std::vector<std::string>{"A", "A"};
    kestrelActive.triageActive = true;

    const Case cases[] = {
        {"neither permission",
         noneGranted,
         false,
         {true, true, false, false, std::nullopt, true},
         {true, true, false, false, false, false},
         Expect{},
         Expect{}},
        {"both granted, nothing connected",
         grantedNothingConnected,
         true,
         {true, false, true, false, std::nullopt, false},
         {true, true, false, false, true, true},
         {true, false, false, false, std::nullopt, false},
         {true, false, false, true, std::nullopt, true}},
        {"both granted, one connected",
         grantedConnected,
         true,
         {true, false, true, false, std::nullopt, false},
         {true, false, false, false, false, false},
         {true, false, false, false, std::nullopt, false},
         {true, false, false, true, std::nullopt, true}},
        {"Kestrel on without accounts",
         kestrelWithoutAccounts,
         true,
         {true, false, true, false, std::nullopt, false},
         {true, true, false, false, true, true},
         {true, true, false, false, std::nullopt, true},
         {true, false, false, true, std::nullopt, true}},
        {"Kestrel on and usable",
         kestrelActive,
         true,
         {true, false, true, false, std::nullopt, false},
         {true, true, false, false, true, true},
         {true, false, false, false, std::nullopt, false},
         {true, false, false, true, std::nullopt, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a variable for the whole pass, because the sections read below are references
        // into it.
        const auto layout = panel::panelLayout(c.state);
        EXPECT_EQ(layout.askCard, c.askCard);
        const std::pair<SectionKey, Expect> expected[] = {{SectionKey::setup, c.setup},
                                                          {SectionKey::assistants, c.assistants},
                                                          {SectionKey::triage, c.triage},
                                                          {SectionKey::mail, c.mail}};
        for (const auto& [key, e] : expected) {
            const auto& s = sectionOf(layout, key);
            SCOPED_TRACE(s.title);
            EXPECT_EQ(s.shown, e.shown);
            // Nothing is promised about the other flags of a hidden section, so the checks stop
            // here.
            if (!e.shown) continue;
            EXPECT_EQ(s.attention, e.attention);
            EXPECT_EQ(s.good, e.good);
            EXPECT_EQ(s.openByDefault, e.openByDefault);
            EXPECT_EQ(s.autoOpen, e.autoOpen);
            // Filled by position, and the order differs from Expect: openByDefault comes before
            // good here and after it there. Both are bools, so swapping them would still compile
            // and would change which sections open.
            panel::SectionFlags flags{s.title, s.symbol, s.summary, s.attention, s.openByDefault, s.good, s.autoOpen};
            // The empty second argument stands for a section nobody has clicked yet. Mail opens
            // through openByDefault, while assistants with attention true and autoOpen false stays
            // closed.
            EXPECT_EQ(panel::sectionIsOpen(flags, std::nullopt), e.opensByItself);
        }
    }
    // The frames: titles, symbols and insets.
    const auto layout = panel::panelLayout(granted());
    // Setup has the narrower inset, 8 against 16 for the others. These values are checked against
    // a single snapshot, the one with both permissions granted.
    const std::tuple<SectionKey, const char*, const char*, double> frames[] = {
        {SectionKey::setup, "Setup", "checkmark.shield", 8},
        {SectionKey::assistants, "Assistants", "app.connected.to.app.below.fill", 16},
        {SectionKey::triage, "Triage", "line.3.horizontal.decrease.circle", 16},
        {SectionKey::mail, "Mail", "tray.full", 16},
    };
    for (const auto& [key, title, symbol, inset] : frames) {
        EXPECT_EQ(sectionOf(layout, key).title, title);
        EXPECT_EQ(sectionOf(layout, key).symbol, symbol);
        EXPECT_EQ(sectionOf(layout, key).contentInset, inset);
    }
}

TEST(StatusPanel, TheScrollAreaFollowsTheColumnBetween300And560Points) {
    // Called without a room, the height is the column's own, held between the two limits: 120 is
    // raised to 300, 420 passes through, 1000 is cut to 560. The pairs at exactly 300 and 560 pin
    // both ends.
    const std::pair<double, double> cases[] = {{0, 300}, {120, 300}, {300, 300}, {420, 420}, {560, 560}, {1000, 560}};
    for (const auto& [column, height] : cases) EXPECT_EQ(panel::scrollAreaHeight(column), height) << column;
}

// On a short screen the scroll area takes no more than the room the rest of
// the panel leaves it, even below its 300 points, and nothing when none is left.
TEST(StatusPanel, TheScrollAreaTakesNoMoreThanTheRoomLeft) {
    struct Case {
        double column, room, height;
    };
    // The results fit limiting the column to 300 to 560 first, then taking the smaller of that and
    // the room, then never going below 0. A column of 120 becomes 300 and then 250 in a room of
    // 250; a room of -10 gives 0, not a negative height.
    const Case cases[] = {{1000, 700, 560}, {1000, 400, 400}, {420, 400, 400}, {120, 250, 250}, {120, -10, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(panel::scrollAreaHeight(c.column, c.room), c.height) << c.column << " in " << c.room;
}

// Attention is asked before good, so a section with both flags looks unfinished: attention tone,
// its own symbol and no done look. The seal replaces the section's symbol in the done case alone.
TEST(PanelSection, ToneBorderAndDoneLook) {
    struct Case {
        const char* name;
        bool attention, good;
        Tone tone;
        double border;
        bool done;
        std::string icon;
    };
    const Case cases[] = {
        {"attention", true, false, Tone::attention, 0.35, false, "checkmark.shield"},
        {"attention wins over done", true, true, Tone::attention, 0.35, false, "checkmark.shield"},
        {"done", false, true, Tone::good, 0.30, true, "checkmark.seal.fill"},
        {"neutral", false, false, Tone::neutral, 0.06, false, "checkmark.shield"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The trailing empty braces leave autoOpen unset. It plays no part in tone, border or icon
        // here.
        panel::SectionFlags flags{"Setup", "checkmark.shield", "1 of 2 permissions", c.attention, false, c.good, {}};
        const auto look = panel::sectionLook(flags, std::nullopt);
        EXPECT_EQ(look.tone, c.tone);
        // Compared exactly, not within a tolerance, so an opacity that merely comes close to 0.35
        // fails.
        EXPECT_EQ(look.borderOpacity, c.border);
        EXPECT_EQ(look.done, c.done);
        // The medium weight of the summary goes with the done look, so an attention section that
        // is also good does not get it.
        EXPECT_EQ(look.summaryMedium, c.done);
        EXPECT_EQ(look.icon, c.icon);
        // The label is title, full stop and summary in every row; the tone does not change what is
        // read out.
        EXPECT_EQ(look.accessibilityLabel, "Setup. 1 of 2 permissions");
    }
}

// All five rows agree with one formula: open if openByDefault is set, otherwise autoOpen if it has
// a value, otherwise attention. So autoOpen false overrules attention but not openByDefault, as
// the fourth row shows.
TEST(PanelSection, OpenRule) {
    struct Case {
        const char* name;
        bool attention, openByDefault;
        std::optional<bool> autoOpen;
        bool open;
    };
    const Case cases[] = {
        {"attention opens", true, false, std::nullopt, true},
        {"autoOpen false holds it closed despite attention", true, false, false, false},
        {"autoOpen true opens without attention", false, false, true, true},
        {"open by default", false, true, false, true},
        {"nothing opens it", false, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel::SectionFlags flags{"S", "x", "y", c.attention, c.openByDefault, false, c.autoOpen};
        const auto look = panel::sectionLook(flags, std::nullopt);
        EXPECT_EQ(look.open, c.open);
        // An open section's chevron stands at 0 and a closed one is turned by -90. The hint below
        // names what a click would do, so it is the opposite of the current state.
        EXPECT_EQ(look.chevronRotation, c.open ? 0 : -90);
        EXPECT_EQ(look.accessibilityHint, c.open ? "Collapse this section" : "Expand this section");
    }
}

// Until the first click the flags decide; after it the stored choice does. The test opens the
// section by attention, closes it by a click, then changes flags that would otherwise open it.
TEST(PanelSection, TheFirstClickFixesTheChoiceWhateverTheFlagsDoLater) {
    PanelSectionState section;
    section.setTitle("Triage");
    section.setAttention(true);
    ASSERT_TRUE(section.open());
    // Attached after the title and attention are set, so the count covers the click alone.
    SignalCounter looks(&section, &PanelSectionState::lookChanged);
    // The click reverses what is on screen. The section is open through attention, so the stored
    // choice becomes closed.
    section.toggle();
    EXPECT_FALSE(section.open());
    EXPECT_EQ(looks.count, 1);
    // Attention goes off and on again so that it really changes. Without a stored choice, each of
    // the three calls that follow would leave the section open.
    section.setAttention(false);
    section.setAttention(true);
    section.setOpenByDefault(true);
    section.setAutoOpen(PanelSectionState::AutoOpen::Yes);
    EXPECT_FALSE(section.open()) << "the person's choice holds";
    // A second click turns the stored choice itself from closed to open.
    section.toggle();
    EXPECT_TRUE(section.open());

    // A new section (one that left the screen and came back) starts over.
    PanelSectionState again;
    // The choice lives in the object, so a new one has none and attention opens it again.
    again.setAttention(true);
    EXPECT_TRUE(again.open());
}

// A preview suppresses the welcome even when it is needed, while the checks and the refresh start
// in all three cases. The whole list of calls is compared, so an extra call fails as surely as a
// missing one.
TEST(StatusPanel, BeingShownStartsTheChecksAndTheWelcomeOnlyWhenNeededOutsideAPreview) {
    struct Case {
        const char* name;
        bool needsWelcome, preview;
        Calls calls;
    };
    const Case cases[] = {
        {"first run", true, false, {"onAppear", "scheduleAutoRefresh", "showWelcome"}},
        {"welcome done", false, false, {"onAppear", "scheduleAutoRefresh"}},
        {"a preview", true, true, {"onAppear", "scheduleAutoRefresh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case so that no calls carry over, and declared before the panel so
        // that they are destroyed after it.
        AppState state;
        RecordingAppActions actions;
        // Both answers are set before the panel is built, so they hold however early it asks for
        // them.
        actions.welcomeNeeded = c.needsWelcome;
        actions.preview = c.preview;
        StatusPanelModel panel(state, actions, std::make_shared<NoUpdater>(), std::make_shared<ManualScheduler>(),
                               noDetailServices());
        panel.appeared();
        EXPECT_EQ(actions.calls, c.calls);
    }
}

TEST(StatusPanel, TheStripTheProgressAndTheButtons) {
    AppState state(granted());
    RecordingAppActions actions;
    StatusPanelModel panel(state, actions, std::make_shared<NoUpdater>(), std::make_shared<ManualScheduler>(),
                           noDetailServices());
    EXPECT_FALSE(panel.hasMessage());
    EXPECT_FALSE(panel.progress());
    // Attached before the first state change, so the one announcement expected at the end includes
    // the arrival of the message.
    SignalCounter messages(&panel, &StatusPanelModel::messageChanged);

    // A copy that is edited and handed back whole. The same copy serves all three updates, so the
    // message stays the same in the later ones and must not be announced again.
    AppSnapshot s = state.snapshot();
    s.lastMessage = "";
    s.busy = true;
    state.set(s);
    EXPECT_TRUE(panel.hasMessage()) << "an empty message is a message";
    EXPECT_TRUE(panel.progress());
    // One flag goes off as the other comes on within a single update, which shows that loading the
    // digest is enough for progress without busy.
    s.busy = false;
    s.digestLoading = true;
    state.set(s);
    EXPECT_TRUE(panel.progress());
    s.digestLoading = false;
    state.set(s);
    EXPECT_FALSE(panel.progress());
    EXPECT_EQ(messages.count, 1) << "told once, when the message came";

    panel.openAsk();
    panel.refresh();
    panel.quit();
    // This panel never got appeared(), so the list holds the three button actions and nothing from
    // the start-up checks.
    EXPECT_EQ(actions.calls, (Calls{"openWindow ask", "refresh", "quit"}));
    EXPECT_FALSE(panel.updates()->canCheckForUpdates()) << "this system's updater never allows a check";
}

}  // namespace StatusPanelTest_cpp
}  // namespace
