#pragma once
// The Setup section's rows as pure functions of plain values: how a check
// row and the self-test row look in each state, and the three check rows of
// the checklist with their titles and buttons. Nothing here fails.

#include <optional>
#include <string>
#include <vector>

#include "PanelPresenters.hpp"
#include "State/AppSnapshot.hpp"

namespace corvane::app::setup {

using panel::Tone;

inline constexpr const char* okGlyph = "checkmark.circle.fill";
inline constexpr const char* blockedGlyph = "exclamationmark.triangle.fill";
inline constexpr const char* unknownGlyph = "circle.dotted";

// One row of a readiness check.
struct CheckRowLook {
    std::string glyph;
    Tone tone = Tone::neutral;
    // The subtitle, then a blocked check's reason.
    std::vector<std::string> detailLines;
    // The caller's controls; never while the check is ok.
    bool showsActions = false;
    // The caller's footer, when it gave one; never while the check is ok.
    bool showsFooter = false;
    // A row that still needs the person stands out on a card.
    bool card = false;
    bool operator==(const CheckRowLook&) const = default;
};
CheckRowLook checkRowLook(const AppModel::Check& state, const std::string& subtitle, bool hasFooter);

// The self-test row.
struct TestRowLook {
    std::string glyph;
    Tone tone = Tone::neutral;
    std::string detail;
    bool buttonEnabled = true;
    bool operator==(const TestRowLook&) const = default;
};
TestRowLook testRowLook(const AppModel::TestState& state);

// The checklist's three check rows, top to bottom.
enum class CheckRowKey { fullDiskAccess, mailAutomation, localAI };
struct ChecklistRow {
    CheckRowKey key = CheckRowKey::fullDiskAccess;
    std::string title;
    std::string subtitle;
    std::string actionTitle;
    CheckRowLook look;
    bool operator==(const ChecklistRow&) const = default;
};
std::vector<ChecklistRow> checklistRows(const AppSnapshot& state);

// The help under the Full Disk Access row: on a Mac how to turn Corvane on
// in the list, and the link that shows the app to drag into it; elsewhere
// how to let this user read the folder, and no link (there is no list).
struct FullDiskAccessHelp {
    std::string text;
    std::optional<std::string> findTitle;
    std::string findHelp;
    bool operator==(const FullDiskAccessHelp&) const = default;
};
FullDiskAccessHelp fullDiskAccessHelp(platform::MailAccess access);
// The relaunch banner's sentence, naming the grant as the Full Disk Access
// row names it.
std::string relaunchText(platform::MailAccess access);

namespace texts {
inline constexpr const char* testTitle = "End-to-end test";
inline constexpr const char* testButton = "Test it";
inline constexpr const char* testNotRun = "Confirms Corvane can read your inbox.";
inline constexpr const char* testRunning = "Reading your inbox\u2026";
inline constexpr const char* fullDiskAccessHelp = "Turn on Corvane in the list. macOS asks for your password.";
inline constexpr const char* fullDiskAccessFind = "Can't find Corvane in the list?";
inline constexpr const char* fullDiskAccessFindHelp = "Reveals Corvane in Finder. Drag it into the list.";
inline constexpr const char* folderPermissionsHelp =
    "Its owner can let this user read it in the file manager's Properties, or with chmod.";
inline constexpr const char* relaunchText = "Full Disk Access was granted after Corvane started. Relaunch to use it.";
inline constexpr const char* folderRelaunchText =
    "Read access to the mail folder was granted after Corvane started. Relaunch to use it.";
inline constexpr const char* relaunchButton = "Relaunch Corvane";
}  // namespace texts

}  // namespace corvane::app::setup
