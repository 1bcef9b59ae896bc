/*
 * Decides whether to offer the move, asks, and then installs the copy in steps that can be undone.
 * The cheap refusals come first, then the alert, then the check for a running copy, and the disk
 * is touched after all of these. The new copy is built completely under a temporary name beside
 * the destination, so that what remains is renames within one folder. Each failing step removes
 * the temporary copy, reports through fail() and returns, leaving this process running.
 */
#include "MoveToApplications.hpp"

#include <QUuid>

#include <system_error>

#include "FileOperations.hpp"
#include "System/Alerts.hpp"
#include "System/AppLog.hpp"
#include "System/Launcher.hpp"
#include "System/RunningApplications.hpp"
#include "System/UserDefaults.hpp"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {
namespace MoveToApplications_cpp {

// "." and ".." components resolved and no separator at the end, so that two
// spellings of one folder compare equal.
fs::path standardised(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    // A trailing separator leaves an empty filename: "/Applications/" becomes "/Applications"
    // here. The root "/" has no relative path and stays as it is.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// The system's own words for a file error, else the error's sentence.
std::string reasonOf(const std::exception& e) {
    // filesystem_error is a system_error whose what() also carries the paths; the code's message
    // is the bare reason, which fits after the colon in the MoveError sentences.
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
        std::string reason = system->code().message();
        if (!reason.empty()) return reason;
    }
    return describe(e);
}

void fail(const MoveEnvironment& env, const MoveError& error) {
    env.log->error("move to Applications failed: " + error.description());
    env.alerts->run({Alert::Style::warning, moveTexts::failedTitle, error.description(), {"OK"}});
}

}  // namespace MoveToApplications_cpp
}  // namespace

MoveError MoveError::copyFailed(const fs::path& folder, std::string reason) {
    return MoveError(Kind::copyFailed, "Corvane couldn't be copied into " + folder.string() + ": " + reason + ".");
}

MoveError MoveError::moveFailed(const fs::path& destination, std::string reason) {
    return MoveError(Kind::moveFailed, "The copy couldn't be put at " + destination.string() + ": " + reason + ".");
}

MoveError MoveError::notThisApp(const fs::path& destination) {
    return MoveError(Kind::notThisApp, "Something other than Corvane is at " + destination.string() +
                                           ", so it was left as it is. Move it away first.");
}

// QUuid writes its hexadecimal digits in lower case, hence toUpper.
std::string newUUIDText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

MoveOutcome offerMoveToApplications(const MoveEnvironment& env) {
    const fs::path bundle = MoveToApplications_cpp::standardised(env.bundle);
    if (bundle.extension() != ".app") return MoveOutcome::notOffered;
    const fs::path parent = bundle.parent_path();
    const fs::path applications = MoveToApplications_cpp::standardised(env.applications);
    // Only the direct parent is compared, so /Applications/Tools/Corvane.app still gets the offer.
    if (parent == applications || parent == MoveToApplications_cpp::standardised(env.home / "Applications"))
        return MoveOutcome::notOffered;
    if (env.defaults->boolForKey(defaultsKeys::moveToApplicationsDeclined)) return MoveOutcome::notOffered;

    // The bundle keeps its present name: /Volumes/Disk/Corvane.app goes to
    // /Applications/Corvane.app, and a renamed bundle arrives under its new name.
    const fs::path destination = applications / bundle.filename();
    if (env.activate) env.activate();
    const size_t answer = env.alerts->run({Alert::Style::informational,
                                           moveTexts::offerTitle,
                                           moveTexts::offerDetail,
                                           {moveTexts::moveButton, moveTexts::notNowButton}});
    // The answer is the index of the button in the list above, so 0 is the move and anything else
    // is remembered as a refusal.
    if (answer != 0) {
        env.log->notice("move to Applications declined");
        env.defaults->setBool(defaultsKeys::moveToApplicationsDeclined, true);
        return MoveOutcome::declined;
    }

    // Without an identifier there is nothing to look up, and the check is skipped. This process
    // can't match itself, since its parent folder was found above to differ from applications.
    if (env.bundleIdentifier) {
        for (const auto& app : env.running->withIdentifier(*env.bundleIdentifier)) {
            const auto location = app->bundleLocation();
            if (location && MoveToApplications_cpp::standardised(*location) == destination) {
                env.alerts->run(
                    {Alert::Style::warning, moveTexts::failedTitle, moveTexts::alreadyRunningDetail, {"OK"}});
                return MoveOutcome::alreadyRunning;
            }
        }
    }

    const std::string uuid = env.newUUID();
    const fs::path temporary = applications / (".Corvane-" + uuid + ".app");
    // The old copy's place while the new one moves in.
    const fs::path aside = applications / (".Corvane-" + uuid + "-old.app");
    // Cleanup after a failure that is about to be reported; an exception from it must not replace
    // that first reason or escape the launch.
    auto removeQuietly = [&env](const fs::path& path) {
        try {
            env.files->removeItem(path);
        } catch (const std::exception&) {
        }
    };

    try {
        env.files->copyItem(bundle, temporary);
    } catch (const std::exception& e) {
        // A copy that broke off halfway may have left part of the bundle behind.
        removeQuietly(temporary);
        MoveToApplications_cpp::fail(env, MoveError::copyFailed(applications, MoveToApplications_cpp::reasonOf(e)));
        return MoveOutcome::failed;
    }

    if (env.files->itemExists(destination)) {
        const auto existing = env.files->bundleIdentifier(destination);
        // The first test matters when neither bundle has an identifier: two empty optionals
        // compare equal, and an unrelated item would pass as this app.
        if (!env.bundleIdentifier || existing != env.bundleIdentifier) {
            removeQuietly(temporary);
            MoveToApplications_cpp::fail(env, MoveError::notThisApp(destination));
            return MoveOutcome::failed;
        }
        try {
            // moveItem refuses to replace, so the old copy has to leave the destination before the
            // new one can enter. From here until the next move succeeds, nothing is at the
            // destination.
            env.files->moveItem(destination, aside);
        } catch (const std::exception& e) {
            removeQuietly(temporary);
            MoveToApplications_cpp::fail(env, MoveError::moveFailed(destination, MoveToApplications_cpp::reasonOf(e)));
            return MoveOutcome::failed;
        }
        try {
            env.files->moveItem(temporary, destination);
        } catch (const std::exception& e) {
            // The old copy goes back where it was.
            try {
                // The old copy returns before the temporary one is removed and before the modal
                // alert, so the destination isn't left empty while the person reads.
                env.files->moveItem(aside, destination);
            } catch (const std::exception& restore) {
                env.log->error("move to Applications: the old copy stays at " + aside.string() + ": " +
                               MoveToApplications_cpp::reasonOf(restore));
            }
            removeQuietly(temporary);
            MoveToApplications_cpp::fail(env, MoveError::moveFailed(destination, MoveToApplications_cpp::reasonOf(e)));
            return MoveOutcome::failed;
        }
        // A failure here is logged without an alert and doesn't change the outcome; the new copy
        // is still opened.
        try {
            env.files->removeItem(aside);
        } catch (const std::exception& e) {
            // The new copy is in place; only the old one's removal is owed.
            env.log->error("move to Applications: the old copy could not be removed from " + aside.string() + ": " +
                           MoveToApplications_cpp::reasonOf(e));
        }
    } else {
        try {
            // If something appeared at the destination after the existence check, this move fails
            // instead of overwriting it.
            env.files->moveItem(temporary, destination);
        } catch (const std::exception& e) {
            removeQuietly(temporary);
            MoveToApplications_cpp::fail(env, MoveError::moveFailed(destination, MoveToApplications_cpp::reasonOf(e)));
            return MoveOutcome::failed;
        }
    }

    (void)env.launcher->openNewInstance(destination);
    // The new instance is requested first, because terminate may not return. When it does return,
    // or is empty, the caller still gets moved.
    if (env.terminate) env.terminate();
    return MoveOutcome::moved;
}

}  // namespace corvane::app
