// The texts that name a place of the Mac: on a Mac they say "this Mac",
// System Settings, the menu bar and Mail.app; on any other desktop they say
// "this computer", the system's settings, the tray and the Mail stand-in, and
// name nothing of the Mac.

#include <gtest/gtest.h>

#include <functional>

#include "Ask/AskPresenters.hpp"
#include "Connectors.hpp"
#include "Kestrel.hpp"
#include "MailScripting.hpp"
#include "Mailbox.hpp"
#include "Ollama.hpp"
#include "OllamaInstaller.hpp"
#include "Panel/AssistantPresenters.hpp"
#include "Panel/MailPanelPresenters.hpp"
#include "Panel/PanelPresenters.hpp"
#include "Panel/SetupPresenters.hpp"
#include "ToolResults.hpp"
#include "ToolTable.hpp"
#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxTexts.hpp"
#include "TriageInbox/TriageWording.hpp"
#include "Welcome/WelcomePresenters.hpp"

using namespace corvane;
using namespace corvane::app;
using platform::Desktop;
using platform::ServerSetup;

namespace {
namespace DesktopWordingTest_cpp {

// The setup pane follows the server's set-up, which goes with the desktop.
ServerSetup setupOf(Desktop desktop) {
    // The askview functions take a ServerSetup instead of a Desktop, so the table's rows for the
    // setup pane, the model picker and the help pass their desktop through here first. Only
    // Desktop::mac gives downloadsApp; whatever else comes in gives startsInstalled, the same
    // value the help test below passes directly. If the two branches were swapped, those rows
    // would get the wording of the opposite column.
    return desktop == Desktop::mac ? ServerSetup::downloadsApp : ServerSetup::startsInstalled;
}

// Builds the smallest snapshot the panel and setup rows of the table need. The Ask card and the
// two checklist rows read it whole, while the relaunch banner takes only its mailAccess. Fields
// not set here keep the defaults of AppSnapshot, so both columns of a row start from the same
// state apart from what depends on the desktop.
AppSnapshot snapshotOn(Desktop desktop) {
    AppSnapshot s;
    s.desktop = desktop;
    // The kind of mail access has to agree with the desktop set above, because the relaunch banner
    // is given this value alone and never sees the desktop. With fullDiskAccess it must speak of
    // Full Disk Access, and with folderPermissions of read access to the mail folder. Leaving the
    // default would give both columns the same banner.
    s.mailAccess =
        desktop == Desktop::mac ? platform::MailAccess::fullDiskAccess : platform::MailAccess::folderPermissions;
    // Both checks are ok on either desktop, so a difference between the two columns of a row comes
    // from the desktop and not from a permission that is still open.
    s.fullDiskAccess = AppModel::Check::ok();
    s.mailAutomation = AppModel::Check::ok();
    return s;
}

// A message the model on this machine sorted.
ThreadItem sortedHere() { return test::message(1, test::verdict(Triage::Kind::person, Triage::Source::local)); }

// Serves the saved key row, whose title must say that a key is stored. The other triageLook rows
// pass an empty Config, since the receipt's texts and the accounts hint are expected without a
// key.
Config withKey() {
    Config config;
    // One character is enough here: the expected title says only that a key is saved and on which
    // machine, and does not show the key itself.
    config.triageKey = "k";
    return config;
}

// Looks up a tool by its exact name in the rows made for the given desktop, and takes the first
// match. The result is a std::string of its own, so it stays valid after the rows, which live only
// as long as the loop, are gone.
std::string toolDescription(Desktop desktop, std::string_view name) {
    for (const auto& row : server::toolRows(desktop))
        if (row.name == name) return row.description;
    // A renamed or removed tool ends up here. The returned text, for example "no tool
    // list_accounts", matches neither expected column, so the comparison fails and its message
    // shows which name was looked for. The name is turned into a std::string first because a
    // literal and a string_view cannot be joined with +.
    return "no tool " + std::string(name);
}

// Holds each text as a row with its wording for both desktops and compares the whole string, so a
// changed comma fails as surely as a leftover "Mac". The desktop is an argument of the functions
// and not a build setting, which is why one run on one machine can check both columns. A new text
// that depends on the desktop needs only a new row.
TEST(DesktopWording, EachTextNamesThisMachineByTheDesktop) {
    using Assistant = Connectors::Assistant;
    // Rows fill this struct by position in braces. The two expected texts have the same type, so
    // the compiler does not notice when they are swapped; keep the Mac's wording before the other
    // one.
    struct Case {
        // Printed with a failure to tell the rows apart, as they all share the same two
        // comparisons. Keep it different from row to row.
        const char* name;
        // Each lambda has a type of its own and some capture a variable, which a plain function
        // pointer could not hold, so std::function gives them one type. The result is returned by
        // value, which matters where it is a member of a temporary, such as the title of a
        // checklist row. Several rows pick an entry by position, like at(2) for the local AI, so
        // reordering those lists means changing the index here too.
        std::function<std::string(Desktop)> text;
        const char* mac;
        // Not always the Mac's text with "Mac" replaced by "computer", so write it out in full.
        // The machine's summary is one example: 16ull << 30 is 17,179,869,184 bytes, shown as "16
        // GB memory" in both columns, but only the Mac's text starts with "Apple silicon". The ull
        // suffix keeps the shift from overflowing a 32-bit int.
        const char* other;
    };
    // Passed for both set arguments in the three assistant rows, which gives their texts for a
    // machine with no assistant. Those lambdas capture it by reference, so it must be declared
    // before the table and outlive it.
    const std::set<Assistant> none;
    // clang-format off
    const Case cases[] = {
        {"the Ask card", [](Desktop d) { return panel::panelLayout(snapshotOn(d)).askCardDetail; },
         "A model on this Mac reads it and drafts replies. Nothing leaves the computer.",
         "A model on this computer reads it and drafts replies. Nothing leaves the computer."},
        {"the Assistants summary", [&](Desktop d) { return panel::assistantSummary(none, none, d); },
         "None on this Mac yet", "None on this computer yet"},
        {"the assistants' list", [&](Desktop d) { return assistants::summary(none, none, d); },
         "None on this Mac yet. Get one below, or use the built-in assistant.",
         "None on this computer yet. Get one below, or use the built-in assistant."},
        {"an assistant not installed", [&](Desktop d) { return assistants::line(Assistant::cursor, none, none, false, d).status; },
         "Not on this Mac", "Not on this computer"},
        {"the local AI row", [](Desktop d) { return setup::checklistRows(snapshotOn(d)).at(2).title; },
         "Local AI on this Mac", "Local AI on this computer"},
        {"read aloud, off", [](Desktop d) { return askview::readAloudButton(false, false, d).help; },
         "Read answers aloud, with a voice on this Mac.", "Read answers aloud, with a voice on this computer."},
        {"read aloud, on", [](Desktop d) { return askview::readAloudButton(false, true, d).help; },
         "Answers are read aloud on this Mac. Click to turn off.",
         "Answers are read aloud on this computer. Click to turn off."},
        {"the microphone's hint", [](Desktop d) { return askview::micHint(d); },
         "Speech is transcribed on this Mac and put in the question field.",
         "Speech is transcribed on this computer and put in the question field."},
        {"the microphone's help", [](Desktop d) { return askview::micHelp(DictationEngine::speechAnalyzer, d); },
         "Speak your question (Ctrl D). It is transcribed on this Mac. Transcribed on this Mac with Apple's SpeechAnalyzer.",
         "Speak your question (Ctrl D). It is transcribed on this computer. Transcribed with PocketSphinx."},
        {"the microphone blocked", [](Desktop d) { return askview::permissionSentence(SpeechInput::Blocked::microphone, d); },
         "Corvane cannot use the microphone. Turn it on in System Settings, then try again.",
         "Corvane cannot use the microphone. Turn it on in the system's settings, then try again."},
        {"speech recognition blocked", [](Desktop d) { return askview::permissionSentence(SpeechInput::Blocked::speech, d); },
         "Corvane cannot use speech recognition. Turn it on in System Settings, then try again.",
         "Corvane cannot use speech recognition. Turn it on in the system's settings, then try again."},
        {"the setup pane's title", [](Desktop d) { return askview::machineTexts(setupOf(d)).paneTitle; },
         "Ask your mail on this Mac", "Ask your mail on this computer"},
        {"the model picker", [](Desktop d) { return askview::machineTexts(setupOf(d)).pickerHelp; },
         "Any model on this Mac that can call tools. Cloud models are never listed.",
         "Any model on this computer that can call tools. Cloud models are never listed."},
        {"the download button", [](Desktop d) { return askview::machineTexts(setupOf(d)).downloadHelp; },
         "Download a model picked for this Mac", "Download a model picked for this computer"},
        {"the suggestions' heading", [](Desktop d) { return askview::machineTexts(setupOf(d)).recommendedTitle; },
         "Recommended for this Mac", "Recommended for this computer"},
        {"the machine's summary", [](Desktop d) { return askview::machineSummary(16ull << 30, d == Desktop::mac, setupOf(d)); },
         "Apple silicon, 16 GB memory", "16 GB memory"},
        {"the model step", [](Desktop d) { return askview::stepDetail(1, "16 GB memory", setupOf(d)); },
         "Picked for this Mac (16 GB memory). The first one is the best fit. It stays on this disk.",
         "Picked for this computer (16 GB memory). The first one is the best fit. It stays on this disk."},
        {"the help's model paragraph", [](Desktop d) { return askview::helpParagraphs("16 GB memory", setupOf(d)).at(1); },
         "**2. Download a model.** Two are suggested for this Mac (16 GB memory), best fit first. MLX models run "
         "fastest on Apple silicon; GGUF models run on any Mac. One download, then it works offline.",
         "**2. Download a model.** Two are suggested for this computer (16 GB memory), best fit first. One download, "
         "then it works offline."},
        {"the server's unexpected failure", [](Desktop d) { return server::unexpectedFailure("system_error", d); },
         "Corvane could not complete the request (system_error). Open the menu bar app to check its setup.",
         "Corvane could not complete the request (system_error). Open the Corvane app in the tray to check its setup."},
        {"the server's accounts tool", [](Desktop d) { return toolDescription(d, "list_accounts"); },
         "The mail accounts on this Mac an assistant may read. Use an address from here as the `account` argument of "
         "the other tools.",
         "The mail accounts on this computer an assistant may read. Use an address from here as the `account` "
         "argument of the other tools."},
        {"the server's waiting tool", [](Desktop d) { return toolDescription(d, "waiting_on_you"); },
         "Messages from real people (not bulk mail) in the inbox that you have not answered. Ranked by what needs a "
         "reply soonest when the person has turned Triage on in the menu bar app (each row then carries a `triage` "
         "object: kind, needsReply 0-1, urgency 0-2, source kestrel or local); otherwise newest first.",
         "Messages from real people (not bulk mail) in the inbox that you have not answered. Ranked by what needs a "
         "reply soonest when the person has turned Triage on in the Corvane app in the tray (each row then carries a "
         "`triage` object: kind, needsReply 0-1, urgency 0-2, source kestrel or local); otherwise newest first."},
        {"no local model server", [](Desktop d) { return Ollama::Failure::notRunning().description(d); },
         "Ollama is not running on this Mac.", "Ollama is not running on this computer."},
        {"a silent local model server", [](Desktop d) { return OllamaInstaller::Failure::serverDidNotAnswer().description(d); },
         "Ollama started but did not answer on this Mac within 10 seconds.",
         "Ollama started but did not answer on this computer within 10 seconds."},
        {"an assistant's missing command", [](Desktop d) { return Connectors::ConnectorError::cliMissing("claude").description(d); },
         "The claude command is not installed on this Mac.", "The claude command is not installed on this computer."},
        {"an account Mail does not have", [](Desktop d) { return Mailbox::Failure::unknownAccount("a@b.example").description(d); },
         "Mail.app on this Mac is not signed in to a@b.example. Add the account in Mail, or pick one of the addresses "
         "list_accounts returns.",
         "The Mail stand-in on this computer is not signed in to a@b.example. Add the account to its accounts file, "
         "or pick one of the addresses list_accounts returns."},
        {"Mail refusing a change", [](Desktop d) { return MailScriptingError::failed("no such mailbox").description(d); },
         "Mail.app refused: no such mailbox", "The Mail stand-in refused: no such mailbox"},
        {"the estimate without Kestrel", [](Desktop d) { return TriageEstimate::line(500, false, d); },
         "Kestrel is off, so at most 6 of these are sorted on this Mac per scan. The rest stay unsorted.",
         "Kestrel is off, so at most 6 of these are sorted on this computer per scan. The rest stay unsorted."},
        {"a scan's end with Kestrel", [](Desktop d) { return TriageSummary::finishLine(3, true, 4, d); },
         "Kestrel and this Mac: 3 messages, sorted in 4s.", "Kestrel and this computer: 3 messages, sorted in 4s."},
        {"a scan's end without Kestrel", [](Desktop d) { return TriageSummary::finishLine(3, false, 4, d); },
         "This Mac alone: 3 messages, sorted in 4s.", "This computer alone: 3 messages, sorted in 4s."},
        {"Kestrel's privacy paragraph", [](Desktop d) { return KestrelIntro::paragraphs(d).at(2); },
         "Only while the Triage switch is on and only for accounts you tick. Off means everything happens on this Mac.",
         "Only while the Triage switch is on and only for accounts you tick. Off means everything happens on this "
         "computer."},
        {"the Triage privacy line while off", [](Desktop d) { return mailpanel::privacyOff(d); },
         "Off: sorting runs on this Mac and nothing is sent to Kestrel.",
         "Off: sorting runs on this computer and nothing is sent to Kestrel."},
        {"the saved key", [](Desktop d) { return mailpanel::triageLook(withKey(), true, false, std::nullopt, d).keyStep.title; },
         "Brightmoor key saved on this Mac", "Brightmoor key saved on this computer"},
        {"the receipt's title", [](Desktop d) { return mailpanel::triageLook({}, true, false, std::nullopt, d).receiptTitle; },
         "What may have left this Mac", "What may have left this computer"},
        {"the receipt's note", [](Desktop d) { return mailpanel::triageLook({}, true, false, std::nullopt, d).receiptNote; },
         "Nothing else leaves this Mac.", "Nothing else leaves this computer."},
        {"the accounts step with no account", [](Desktop d) { return mailpanel::triageLook({}, true, false, std::nullopt, d).noAccountsHint; },
         "No Mail accounts found yet. Open Mail once, then come back.",
         "No Mail accounts found yet. The Mail stand-in lists those of the mail store under the HOME Corvane is started with."},
        {"the receipt's local row", [](Desktop d) { return mailpanel::receiptRows(std::nullopt, d).at(2).label; },
         "Sorted on this Mac", "Sorted on this computer"},
        {"the digest's scan note", [](Desktop d) { return mailpanel::scanNote(true, false, 2, 9, d).value_or("none"); },
         "Sorting 2 of 9 on this Mac", "Sorting 2 of 9 on this computer"},
        {"the row's mark", [](Desktop d) { return triagetext::markText(sortedHere(), d); }, "This Mac", "This computer"},
        {"the decision receipt's heading", [](Desktop d) { return triagetext::receiptHeading(d); },
         "What left this Mac", "What left this computer"},
        {"the decision receipt's note", [](Desktop d) { return triagetext::receipt(sortedHere(), triagetext::DateWords("en_US", "UTC"), d).sentNote; },
         "Nothing left this Mac for this row.", "Nothing left this computer for this row."},
        {"the card with Kestrel", [](Desktop d) { return triagetext::cardSubtitle(true, d); },
         "by Kestrel and this Mac", "by Kestrel and this computer"},
        {"the card without Kestrel", [](Desktop d) { return triagetext::cardSubtitle(false, d); },
         "on this Mac only", "on this computer only"},
        {"the card's latest decision", [](Desktop d) { return triagetext::cardSourceLabel({sortedHere(), false}, d); },
         "This Mac", "This computer"},
        {"the card's tally", [](Desktop d) { return triagetext::localTallyLabel(d); }, "on this Mac", "on this computer"},
        {"the window's summary with Kestrel", [](Desktop d) { return triagetext::sortedByText(true, false, d); },
         "Sorted by Kestrel and this Mac", "Sorted by Kestrel and this computer"},
        {"the window's summary without Kestrel", [](Desktop d) { return triagetext::sortedByText(false, false, d); },
         "Sorted on this Mac", "Sorted on this computer"},
        {"the relaunch banner", [](Desktop d) { return setup::relaunchText(snapshotOn(d).mailAccess); },
         "Full Disk Access was granted after Corvane started. Relaunch to use it.",
         "Read access to the mail folder was granted after Corvane started. Relaunch to use it."},
        {"the Mail control row", [](Desktop d) { return setup::checklistRows(snapshotOn(d)).at(1).title; },
         "Act through Mail.app", "Act through the Mail stand-in"},
        {"the welcome's footer", [](Desktop d) { return welcome::footer(d, true); },
         "Come back any time from this icon in your menu bar.", "Come back any time from this icon in your tray."},
        {"the Ask pane's other way", [](Desktop d) { return askview::fallbackText({}, setupOf(d)); },
         "Claude Desktop, Claude Code, Cursor, Codex and Gemini CLI can read and sort your mail too. Click the Corvane "
         "icon in the menu bar, then Connect next to the one you use.",
         "Claude Desktop, Claude Code, Cursor, Codex and Gemini CLI can read and sort your mail too. Click the Corvane "
         "icon in the tray, then Connect next to the one you use."},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The trace lasts until the end of this pass of the loop, so it covers both comparisons
        // below and is gone before the next row.
        SCOPED_TRACE(c.name);
        // EXPECT_EQ records a mismatch and goes on, so one run lists every row whose wording is
        // off. The left side is a std::string, so the characters are compared and not the
        // pointers.
        EXPECT_EQ(c.text(Desktop::mac), c.mac);
        // Calls the same lambda again with only the desktop changed. A function that ignored its
        // desktop would pass the line above and fail here.
        EXPECT_EQ(c.text(Desktop::other), c.other);
    }
}

// Every text of the setup pane's help, which names the most places, is free
// of the Mac's on another desktop.
TEST(DesktopWording, TheHelpNamesNoPlaceOfTheMacElsewhere) {
    // The table compares only the second paragraph, at(1); this loop covers the rest, and
    // paragraphs added later, without spelling out their text. An empty list would pass here, but
    // the table's row needs at least two entries.
    for (const std::string& paragraph : askview::helpParagraphs("16 GB memory", ServerSetup::startsInstalled)) {
        // Paragraphs have no name, so the text itself is the trace and a failure shows the
        // sentence that holds the word.
        SCOPED_TRACE(paragraph);
        // The search is for parts of words and minds the case: "Mac" is also found in "Mac's" and
        // in a capitalized "Machine", but not in "machine". find returns npos when the word is
        // absent, and the streamed word tells which of the four was found.
        for (const char* mac : {"Mac", "Apple", "menu bar", "System Settings"})
            EXPECT_EQ(paragraph.find(mac), std::string::npos) << mac;
    }
}

// Without a tray icon to come back to, the welcome sends the person to the
// panel's window, the way in there.
TEST(DesktopWording, TheWelcomeWithoutATrayNamesThePanelWindow) {
    // The second argument says whether there is a tray icon. The table's footer row passes true
    // and expects "this icon in your tray" on the other desktop; with false the text must not send
    // anyone to an icon that is not there.
    EXPECT_EQ(welcome::footer(Desktop::other, false), "Come back any time from Corvane's panel window.");
}

}  // namespace DesktopWordingTest_cpp
}  // namespace
