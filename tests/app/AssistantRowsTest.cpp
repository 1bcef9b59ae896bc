// The Assistants section: the order of the lines, the summary, the prominent
// Connect, what each line shows and does, the "Last used" phrase, and the
// connected card's own state: the copy, the last-used reading every 30 s and
// the Claude Desktop restart on a manual clock.

#include <gtest/gtest.h>

#include "Panel/AssistantPresenters.hpp"
#include "Panel/AssistantRowsModel.hpp"
#include "PanelFakes.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace std::chrono_literals;
using Assistant = Connectors::Assistant;
using Set = std::set<Assistant>;
using assistants::LineCase;

namespace {
namespace AssistantRowsTest_cpp {

// Short names so that each case of the tables below stays on a line or two.
constexpr Assistant claudeDesktop = Assistant::claudeDesktop, claudeCode = Assistant::claudeCode,
                    cursor = Assistant::cursor, codex = Assistant::codex, gemini = Assistant::gemini;

// Comparing display names instead of enum values makes a failure readable and pins the words the
// lines show.
std::vector<std::string> names(const std::vector<Assistant>& list) {
    std::vector<std::string> out;
    for (auto a : list) out.emplace_back(Connectors::displayName(a));
    return out;
}

TEST(AssistantRows, OrderSummaryAndTheProminentConnect) {
    struct Case {
        const char* name;
        // The two sets are independent: an assistant may be connected though it is no longer
        // installed, and some cases below rely on that.
        Set connected, installed;
        bool codexNeedsCLI;
        std::vector<std::string> order;
        std::string summary;
        std::optional<Assistant> primary;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing at all", {}, {}, false,
         {"Claude Desktop", "Claude Code", "Cursor", "Codex", "Gemini CLI"},
         "None on this Mac yet. Get one below, or use the built-in assistant.", std::nullopt},
        {"Claude Code and Cursor installed", {}, {cursor, claudeCode}, false,
         {"Claude Code", "Cursor", "Claude Desktop", "Codex", "Gemini CLI"},
         "Click Connect next to the assistant you use.", claudeCode},
        {"only the Codex app, without its command", {}, {codex}, true,
         {"Codex", "Claude Desktop", "Claude Code", "Cursor", "Gemini CLI"},
         "Click Connect next to the assistant you use.", std::nullopt},
        {"Codex passed over for the next one", {}, {gemini, codex}, true,
         {"Codex", "Gemini CLI", "Claude Desktop", "Claude Code", "Cursor"},
         "Click Connect next to the assistant you use.", gemini},
        {"one connected: no prominent button", {cursor}, {claudeDesktop, cursor}, false,
         {"Claude Desktop", "Cursor", "Claude Code", "Codex", "Gemini CLI"}, "Cursor", std::nullopt},
        {"names sorted", {cursor, claudeCode}, {}, false,
         {"Claude Desktop", "Claude Code", "Cursor", "Codex", "Gemini CLI"}, "Claude Code, Cursor", std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Puts the case's name into the message of whichever check below fails.
        SCOPED_TRACE(c.name);
        // Connections play no part in the order. Installed assistants come first, then the others,
        // each group in the same fixed order: with Cursor and Claude Code installed, Claude Code
        // leads, Cursor follows, and Claude Desktop, Codex and Gemini CLI come after.
        EXPECT_EQ(names(assistants::lineOrder(c.installed)), c.order);
        // Connected names win over everything else. With none connected, one installed assistant
        // is enough for the hint to click Connect, even when it is a Codex that still needs its
        // command.
        EXPECT_EQ(assistants::summary(c.connected, c.installed), c.summary);
        // The first installed assistant in line order, as long as none is connected. A Codex
        // without its command is passed over: with Codex and Gemini CLI installed the choice is
        // Gemini CLI, with Codex alone there is none.
        EXPECT_EQ(assistants::primary(c.connected, c.installed, c.codexNeedsCLI), c.primary);
    }
}

TEST(AssistantRows, EveryLineCase) {
    struct Case {
        const char* name;
        Assistant assistant;
        Set connected, installed;
        bool codexNeedsCLI;
        LineCase lineCase;
        std::string status, button;
        // nameInPrimaryInk is compared with the line's installed flag, so it follows the
        // installation and not the connection.
        bool nameInPrimaryInk, prominent;
    };
    // clang-format off
    const Case cases[] = {
        {"connected", claudeCode, {claudeCode}, {claudeCode}, false, LineCase::connected, "Connected", "Reconnect", true, false},
        {"connected but no longer installed", cursor, {cursor}, {}, false, LineCase::connected, "Connected", "Reconnect", false, false},
        {"connected Codex without its command", codex, {codex}, {codex}, true, LineCase::connected, "Connected", "Reconnect", true, false},
        {"Codex needs its command", codex, {}, {codex}, true, LineCase::needsCLI, "Needs the codex command", "How to install", true, false},
        {"not on this Mac", gemini, {}, {claudeDesktop}, false, LineCase::notInstalled, "Not on this Mac", "Get it", false, false},
        {"the primary Connect", claudeDesktop, {}, {claudeDesktop, gemini}, false, LineCase::connect, "", "Connect", true, true},
        {"another Connect", gemini, {}, {claudeDesktop, gemini}, false, LineCase::connect, "", "Connect", true, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Being connected outranks the other cases: Cursor, connected but gone from the Mac, still
        // reads Connected with a Reconnect button, and a connected Codex is not asked for its
        // command.
        const auto line = assistants::line(c.assistant, c.connected, c.installed, c.codexNeedsCLI);
        EXPECT_EQ(line.lineCase, c.lineCase);
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.button, c.button);
        EXPECT_EQ(line.installed, c.nameInPrimaryInk);
        // At most one line can be prominent, the one primary() picks. With Claude Desktop and
        // Gemini CLI installed, both offer Connect and only Claude Desktop's stands out.
        EXPECT_EQ(line.prominent, c.prominent);
    }
}

TEST(AssistantRows, EachButtonStartsItsAction) {
    AppSnapshot s;
    s.connected = {claudeDesktop};
    // Together with the connected set and the flag this gives one line of each kind: Claude
    // Desktop connected, Codex without its command, Cursor ready to connect, Gemini CLI not
    // installed.
    s.installed = {claudeDesktop, codex, cursor};
    s.codexNeedsCLI = true;
    AppState state(s);
    RecordingAppActions actions;
    // The services are built from empty parts, as no card is shown here and a press only has to
    // reach the recorded actions.
    AssistantRowsModel rows(state, actions,
                            std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{}));
    // A line is found by its display name. Nobody matches no line, and the comparison with the
    // full list of calls shows that this press did nothing.
    for (const char* name : {"Claude Desktop", "Codex", "Cursor", "Gemini CLI", "Nobody"}) rows.press(name);
    EXPECT_EQ(actions.calls, (Calls{"connect Claude Desktop", "openURL https://github.com/openai/codex#quickstart",
                                    "connect Cursor", "getAssistant Gemini CLI"}));
}

TEST(AssistantRows, LastUsedInWordsAtItsBoundaries) {
    // A fixed moment, so the words do not depend on when the test runs.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    // The steps are tested on both sides. Whole units are rounded down: 119 s is 1 minute and 119
    // min is 1 hour. Hours are the largest unit, so three days read as 72 hours.
    const std::pair<std::chrono::seconds, const char*> cases[] = {
        {-30s, "just now"},     {0s, "just now"},        {59s, "just now"},     {60s, "1 min ago"},
        {119s, "1 min ago"},    {120s, "2 min ago"},     {59min, "59 min ago"}, {60min, "1 hour ago"},
        {119min, "1 hour ago"}, {120min, "2 hours ago"}, {72h, "72 hours ago"},
    };
    for (const auto& [ago, words] : cases) {
        // A negative age puts the stamp in the future, as a clock that was set back would; that
        // reads as just now.
        EXPECT_EQ(assistants::relativeMinutes(now - ago, now), words) << ago.count() << " s";
    }
}

}  // namespace AssistantRowsTest_cpp
}  // namespace

namespace {
namespace AssistantRowsTest_cpp {

// A connected assistant's card over a manual scheduler and clock, with Claude
// Desktop installed on a fake desktop.
struct CardBench {
    // Shared between the bench and the services: the code under test sets timers on it, and the
    // test decides when they fire.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // Separate from the scheduler: advancing one does not move the other, so a test can let time
    // pass without a timer firing.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeRunningApplications> running = std::make_shared<FakeRunningApplications>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    // Read afresh by the callback on every reading, so a value set in the middle of a test shows
    // at the next one.
    std::optional<Timestamp> stamp;
    int stampReads = 0;
    std::vector<std::string> clipboard;
    // Declared last and so destroyed first, before the members its callbacks use.
    std::unique_ptr<AssistantDetailServices> services;

    CardBench() {
        desktop->installed[assistants::texts::claudeDesktopIdentifier] = "claude-desktop.desktop";
        AssistantDetailServices::Parts parts;
        parts.scheduler = scheduler;
        parts.clock = clock;
        // The callbacks hold a pointer to this bench, which must therefore stay where it was built
        // and not be copied.
        parts.lastUsed = [this] {
            ++stampReads;
            return stamp;
        };
        parts.running = running;
        parts.workspace = desktop;
        parts.copyText = [this](const std::string& text) { clipboard.push_back(text); };
        services = std::make_unique<AssistantDetailServices>(parts);
    }
    // Runs whatever is still queued while the members are alive, since the destructor's body comes
    // before their destruction. The tests declare their cards after the bench, so the cards are
    // gone by now.
    ~CardBench() { scheduler->runUntilIdle(); }

    std::unique_ptr<AssistantDetail> card(const char* name = "Claude Desktop") {
        auto made = std::make_unique<AssistantDetail>();
        // The card gets a bare pointer, so the bench has to outlive it.
        made->setServices(services.get());
        made->setAssistant(name);
        return made;
    }
    // Each call adds one more running copy under the same identifier, which is how a test gets two
    // of them.
    std::shared_ptr<FakeApplication> claudeRunning() {
        auto app = std::make_shared<FakeApplication>();
        running->running[assistants::texts::claudeDesktopIdentifier].push_back(app);
        return app;
    }
};

TEST(AssistantCard, OnlyClaudeDesktopsCardRestarts) {
    CardBench b;
    for (const char* name : {"Claude Code", "Cursor", "Codex", "Gemini CLI"}) EXPECT_FALSE(b.card(name)->restartable());
    EXPECT_TRUE(b.card()->restartable());
}

TEST(AssistantCard, CopyPutsTheQuestionOnTheClipboardAndSaysCopiedForAsLongAsTheCardLives) {
    CardBench b;
    auto card = b.card();
    EXPECT_FALSE(card->copied());
    card->copy();
    // Copying again while copied is already set still has to reach the clipboard, hence two
    // entries in the list.
    card->copy();
    EXPECT_TRUE(card->copied());
    EXPECT_EQ(b.clipboard,
              (std::vector<std::string>{"What's waiting on me in my mail?", "What's waiting on me in my mail?"}));
    b.scheduler->advance(1h);
    EXPECT_TRUE(card->copied());
    // Both cards use the same services, so this shows that the flag lives in the card.
    EXPECT_FALSE(b.card()->copied()) << "a new card starts over";
}

TEST(AssistantCard, LastUsedIsReadWhenShownThenEvery30SecondsUntilTheCardGoes) {
    CardBench b;
    auto card = b.card("Codex");
    // Making a card reads nothing; shown() takes the first reading and starts the timer.
    EXPECT_EQ(b.stampReads, 0);
    card->shown();
    EXPECT_EQ(b.stampReads, 1);
    EXPECT_EQ(card->lastUsedLine(), "") << "no stamp, no line";

    b.stamp = std::chrono::floor<std::chrono::seconds>(b.clock->now()) - 90s;
    // 29 s and then 1 s more pin the interval to 30 s counted from shown().
    b.scheduler->advance(29s);
    EXPECT_EQ(b.stampReads, 1);
    b.scheduler->advance(1s);
    EXPECT_EQ(b.stampReads, 2);
    // The stamp is 90 s old, which rounds down to 1 minute. The 30 s went by on the scheduler
    // alone; had the clock moved with it, the age would be 120 s and the line would say 2 min.
    EXPECT_EQ(card->lastUsedLine(), "Last used 1 min ago");
    // Moving the clock does not change the line until the next reading, which the scheduler's 30 s
    // bring. The age is then 60 min and 90 s, so 1 hour.
    b.clock->advance(60min);
    b.scheduler->advance(30s);
    EXPECT_EQ(card->lastUsedLine(), "Last used 1 hour ago");

    card.reset();
    EXPECT_EQ(b.scheduler->pendingTimers(), 0u) << "nothing keeps reading behind a card that is gone";
}

TEST(AssistantCard, RestartWithClaudeDesktopNotRunningOpensItAtOnce) {
    CardBench b;
    auto card = b.card();
    card->restart();
    // No delay has to be advanced by hand, as there is no running copy to wait for.
    b.scheduler->runUntilIdle();
    // What is launched is the desktop entry the bench registered, not the identifier it is looked
    // up by.
    EXPECT_EQ(b.desktop->launched, std::vector<std::string>{"claude-desktop.desktop"});
    EXPECT_EQ(card->restartMessage(), "");
}

TEST(AssistantCard, RestartWaitsForClaudeDesktopToQuitThenOpensIt) {
    CardBench b;
    auto first = b.claudeRunning();
    auto second = b.claudeRunning();
    second->looksToQuit = 5;  // ends a second or so after the request
    auto card = b.card();
    card->restart();
    // Every running copy is asked to quit, and already inside restart(), before the scheduler has
    // moved.
    EXPECT_EQ(first->terminateRequests, 1);
    EXPECT_EQ(second->terminateRequests, 1);
    EXPECT_TRUE(b.desktop->launched.empty());
    b.scheduler->advance(800ms);
    EXPECT_TRUE(b.desktop->launched.empty()) << "the second copy still runs";
    b.scheduler->advance(400ms);
    // One launch for two copies, and only when the last of them has gone.
    EXPECT_EQ(b.desktop->launched.size(), 1u);
    EXPECT_EQ(card->restartMessage(), "");
    // The regular look at the running copies must stop once the app has been launched.
    EXPECT_EQ(b.scheduler->pendingTimers(), 0u);
}

TEST(AssistantCard, RestartGivesUpAfter8SecondsAndALaterPressClearsTheMessageFirst) {
    CardBench b;
    auto stubborn = b.claudeRunning();
    stubborn->refuses = true;
    auto card = b.card();
    card->restart();
    // 7.9 s without a message and 8.1 s with one enclose the limit of 8 s.
    b.scheduler->advance(7900ms);
    EXPECT_EQ(card->restartMessage(), "");
    b.scheduler->advance(200ms);
    EXPECT_EQ(card->restartMessage(), "Quit Claude first, then click Restart again.");
    EXPECT_TRUE(b.desktop->launched.empty());

    card->restart();
    EXPECT_EQ(card->restartMessage(), "") << "cleared as the new attempt starts";
    // Two requests for two presses: while it waits, an attempt does not ask again.
    EXPECT_EQ(stubborn->terminateRequests, 2);
    stubborn->refuses = false;
    // The next look at the running copies comes within 200 ms, so that much is enough to see the
    // app gone and launch it.
    b.scheduler->advance(200ms);
    EXPECT_EQ(b.desktop->launched.size(), 1u);
    EXPECT_EQ(card->restartMessage(), "");
}

TEST(AssistantCard, ARestartOutlivesItsCardAndDropsWhatItHasToSay) {
    CardBench b;
    auto slow = b.claudeRunning();
    slow->looksToQuit = 3;
    auto stubborn = std::make_shared<FakeApplication>();
    {
        // The card lives only in this block and is destroyed before any time passes, so the rest
        // of the restart has to work without it.
        auto card = b.card();
        card->restart();
    }
    b.scheduler->advance(2s);
    EXPECT_EQ(b.desktop->launched.size(), 1u) << "the restart ran to its end";

    stubborn->refuses = true;
    // Replaces the whole list, so the copy from the first half no longer counts.
    b.running->running[assistants::texts::claudeDesktopIdentifier] = {stubborn};
    {
        auto card = b.card();
        card->restart();
    }
    // Well past the 8 s limit, at which the attempt has a message but no card to show it on.
    b.scheduler->advance(10s);
    EXPECT_EQ(b.scheduler->pendingTimers(), 0u) << "it gave up with no card to tell";
    // Still the one launch from the first half.
    EXPECT_EQ(b.desktop->launched.size(), 1u);
}

}  // namespace AssistantRowsTest_cpp
}  // namespace
