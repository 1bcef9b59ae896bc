/*
 * Works out what the Setup section shows, from plain values and with no state kept between calls.
 * checklistRows() builds the check rows and passes each check through checkRowLook(), while
 * testRowLook() does the same job for the self-test. The mail access kind picks between the Full
 * Disk Access wording and the folder wording in the first row, the help and the relaunch sentence,
 * so the three agree when given the same value.
 */
#include "SetupPresenters.hpp"

namespace corvane::app::setup {

// An ok check returns early with its subtitle as the one detail line and the three flags still
// false; the other kinds run on to the shared end. A blocked check with subtitle "Automation
// permission", text "Denied" and no footer gives the lines {"Automation permission", "Denied"},
// showsActions and card true, showsFooter false.
CheckRowLook checkRowLook(const AppModel::Check& state, const std::string& subtitle, bool hasFooter) {
    CheckRowLook look;
    look.detailLines = {subtitle};
    switch (state.kind) {
        case AppModel::Check::Kind::ok:
            look.glyph = okGlyph;
            look.tone = Tone::good;
            return look;
        case AppModel::Check::Kind::unknown:
            look.glyph = unknownGlyph;
            look.tone = Tone::neutral;
            break;
        case AppModel::Check::Kind::blocked:
            look.glyph = blockedGlyph;
            look.tone = Tone::attention;
            look.detailLines.push_back(state.text);
            break;
    }
    look.showsActions = true;
    look.showsFooter = hasFooter;
    look.card = true;
    return look;
}

TestRowLook testRowLook(const AppModel::TestState& state) {
    switch (state.kind) {
        case AppModel::TestState::Kind::notRun:
            return {unknownGlyph, Tone::neutral, texts::testNotRun, true};
        case AppModel::TestState::Kind::running:
            // The one state that disables the button; SetupChecklistModel::runTest() relies on it
            // to ignore calls during a test.
            return {unknownGlyph, Tone::neutral, texts::testRunning, false};
        case AppModel::TestState::Kind::passed:
            return {okGlyph, Tone::good, state.text, true};
        case AppModel::TestState::Kind::failed:
            return {blockedGlyph, Tone::attention, state.text, true};
    }
    // Reached only by a kind outside the enum: no glyph or detail, and the button enabled, as the
    // struct's defaults have it.
    return {};
}

// The order is part of the contract: SetupChecklistModel picks rows by position (0, 1, 2), not by
// key, so moving one here would show it under another's property.
std::vector<ChecklistRow> checklistRows(const AppSnapshot& s) {
    // The subtitle goes in twice, as the row's own field and as the first of the look's detail
    // lines.
    auto row = [](CheckRowKey key, const char* title, const char* subtitle, const char* action,
                  const AppModel::Check& check, bool footer) {
        return ChecklistRow{key, title, subtitle, action, checkRowLook(check, subtitle, footer)};
    };
    // Governs the first row's wording alone; the other two rows ask s.desktop instead.
    const bool mac = s.mailAccess == platform::MailAccess::fullDiskAccess;
    // The help on granting access has nothing to say where there is no store
    // to grant it to, nor where the store is there but cannot be read for
    // another cause (a damaged index).
    return {
        row(CheckRowKey::fullDiskAccess, "Read your mail", mac ? "Full Disk Access" : "Read access to the mail folder",
            mac ? "Open Settings" : "Show Folder", s.fullDiskAccess, !s.mailStoreMissing && !s.mailStoreFault),
        // Elsewhere the Mail stand-in makes Mail's changes.
        row(CheckRowKey::mailAutomation,
            s.desktop == platform::Desktop::mac ? "Act through Mail.app" : "Act through the Mail stand-in",
            "Automation permission", "Allow", s.mailAutomation, false),
        row(CheckRowKey::localAI,
            s.desktop == platform::Desktop::mac ? "Local AI on this Mac" : "Local AI on this computer",
            "Ollama and a model", "Set it up", s.localAI, false),
    };
}

FullDiskAccessHelp fullDiskAccessHelp(platform::MailAccess access) {
    if (access == platform::MailAccess::fullDiskAccess)
        return {texts::fullDiskAccessHelp, std::string(texts::fullDiskAccessFind), texts::fullDiskAccessFindHelp};
    // The missing findTitle is what SetupChecklistModel reports as findShown false.
    return {texts::folderPermissionsHelp, std::nullopt, {}};
}

std::string relaunchText(platform::MailAccess access) {
    return access == platform::MailAccess::fullDiskAccess ? texts::relaunchText : texts::folderRelaunchText;
}

}  // namespace corvane::app::setup
