#pragma once
// The offer, made at launch, to put the app into the Applications folder:
// permissions granted to a copy that runs from elsewhere can be lost when the
// disk it runs from is ejected. It is the one place of the app that asks the
// person through alerts.
//
// offerMoveToApplications() returns at once when the app is no bundle ending
// in ".app", already runs from /Applications or ~/Applications (a subfolder
// of /Applications does not count), or the person once chose "Not Now".
// Otherwise it asks; "Not Now" is remembered for good. On "Move to
// Applications" it refuses while a copy of the app runs from the destination,
// else copies the running bundle into Applications under a hidden name
// (".Corvane-UUID.app"), puts it in place, opens the new copy and ends this
// one. The running copy is never changed.
//
// Putting it in place never loses what was there: an item already at the
// destination is replaced only when it is a copy of this app (the same bundle
// identifier), and then by moving it aside, moving the new copy in and only
// then removing the old one; when the new copy cannot be moved in, the old
// item goes back. Anything else at the destination is left alone and the
// move fails. After a failure no hidden item is left in Applications, one
// line is logged, the "Couldn't copy" alert gives the reason, the app keeps
// running from where it is and the offer comes back at the next launch.
//
// Main thread; the alerts are modal and the file operations synchronous, so
// the launch waits until the offer is done.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Error.hpp"

namespace corvane::app {

class Alerts;
class AppLog;
class FileOperations;
class Launcher;
class RunningApplications;
class UserDefaults;

// Why a move failed; description() is the reason the alert shows.
class MoveError final : public Error {
public:
    enum class Kind { copyFailed, moveFailed, notThisApp };

    // The system's reason the copy into the folder failed.
    static MoveError copyFailed(const std::filesystem::path& folder, std::string reason);
    // The system's reason the copy could not be put at the destination.
    static MoveError moveFailed(const std::filesystem::path& destination, std::string reason);
    // Something that is not a copy of this app is at the destination.
    static MoveError notThisApp(const std::filesystem::path& destination);

    Kind kind() const { return kind_; }
    std::string description() const override { return description_; }

private:
    MoveError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

struct MoveEnvironment {
    // The running bundle and its identifier (none when it has none).
    std::filesystem::path bundle;
    std::optional<std::string> bundleIdentifier;
    // The person's home folder, whose Applications folder counts as well.
    std::filesystem::path home;
    // The system-wide Applications folder.
    std::filesystem::path applications = "/Applications";
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<AppLog> log;
    std::shared_ptr<Alerts> alerts;
    std::shared_ptr<RunningApplications> running;
    std::shared_ptr<FileOperations> files;
    std::shared_ptr<Launcher> launcher;
    // Brings the app in front of other applications, for the alert.
    std::function<void()> activate;
    // Ends this process the orderly way (the quit duty runs).
    std::function<void()> terminate;
    // A new random UUID in its text form (upper-case hexadecimal, 8-4-4-4-12).
    std::function<std::string()> newUUID;
};

enum class MoveOutcome {
    notOffered,      // not a bundle, already in Applications, or declined before
    declined,        // "Not Now" now
    alreadyRunning,  // a copy runs from the destination
    moved,           // the new copy was started and this one is ending
    failed,          // the alert gave the reason; the app runs on from here
};

MoveOutcome offerMoveToApplications(const MoveEnvironment& environment);

// The texts of the offer.
namespace moveTexts {
inline constexpr const char* offerTitle = "Move Corvane to Applications?";
inline constexpr const char* offerDetail =
    "Corvane works best from your Applications folder. Permissions granted here can be lost if you later eject "
    "this disk.";
inline constexpr const char* moveButton = "Move to Applications";
inline constexpr const char* notNowButton = "Not Now";
inline constexpr const char* failedTitle = "Couldn't copy Corvane to Applications";
inline constexpr const char* alreadyRunningDetail =
    "Corvane is already running from your Applications folder. Quit that copy from its menu bar icon, then open "
    "this one again.";
}  // namespace moveTexts

// A new random UUID's text form.
std::string newUUIDText();

}  // namespace corvane::app
