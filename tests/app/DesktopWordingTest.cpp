// The texts that name a place of the Mac: on a Mac they say "this Mac",
// System Settings and the menu bar; on any other desktop they say "this
// computer", the system's settings and the tray, and name nothing of the Mac.

#include <gtest/gtest.h>

#include <functional>

#include "Models/AskPresenters.hpp"
#include "Models/AssistantPresenters.hpp"
#include "Models/PanelPresenters.hpp"
#include "Models/SetupPresenters.hpp"
#include "ToolResults.hpp"

using namespace corvane;
using namespace corvane::app;
using platform::Desktop;
using platform::ServerSetup;

namespace {

// The setup pane follows the server's set-up, which goes with the desktop.
ServerSetup setupOf(Desktop desktop) {
    return desktop == Desktop::mac ? ServerSetup::downloadsApp : ServerSetup::startsInstalled;
}

AppSnapshot snapshotOn(Desktop desktop) {
    AppSnapshot s;
    s.desktop = desktop;
    s.mailAccess =
        desktop == Desktop::mac ? platform::MailAccess::fullDiskAccess : platform::MailAccess::folderPermissions;
    s.fullDiskAccess = AppModel::Check::ok();
    s.mailAutomation = AppModel::Check::ok();
    return s;
}

}  // namespace

TEST(DesktopWording, EachTextNamesThisMachineByTheDesktop) {
    using Assistant = Connectors::Assistant;
    struct Case {
        const char* name;
        std::function<std::string(Desktop)> text;
        const char* mac;
        const char* other;
    };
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
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text(Desktop::mac), c.mac);
        EXPECT_EQ(c.text(Desktop::other), c.other);
    }
}

// Every text of the setup pane's help, which names the most places, is free
// of the Mac's on another desktop.
TEST(DesktopWording, TheHelpNamesNoPlaceOfTheMacElsewhere) {
    for (const std::string& paragraph : askview::helpParagraphs("16 GB memory", ServerSetup::startsInstalled)) {
        SCOPED_TRACE(paragraph);
        for (const char* mac : {"Mac", "Apple", "menu bar", "System Settings"})
            EXPECT_EQ(paragraph.find(mac), std::string::npos) << mac;
    }
}
