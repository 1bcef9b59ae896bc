// The move to Applications on temporary folders: when it is offered, what
// "Not Now" leaves behind, the copy running from the destination, the move
// itself and its replacement of an older copy, and every failure: a foreign
// item at the destination, an unwritable Applications folder, a copy that
// cannot be moved in. After each, nothing hidden is left in Applications.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "PanelFakes.hpp"
#include "Shell/FileOperations.hpp"
#include "Shell/MoveToApplications.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
namespace fs = std::filesystem;

namespace {
namespace MoveToApplicationsTest_cpp {

// Drives offerMoveToApplications through a MoveEnvironment whose collaborators are all fakes.
// SetUp builds a new bundle in a Downloads folder and points the environment at it. A test then
// changes the folders, the fakes or the environment, makes the call and compares the outcome with
// what the fakes recorded and what is on disk. The fixture and the environment share the fakes
// through shared pointers, so a test can still script a failure or an answer after SetUp. Marker
// files inside the bundles tell one copy from another.
constexpr const char* ourIdentifier = "io.ondrelworks.corvane";
// Fixed, so that a test can name the temporary copy in advance: ".Corvane-", this text, then
// ".app".
constexpr const char* uuid = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// Makes missing parent folders and replaces what the file held. The stream is a temporary, so the
// file is closed and its text written out by the end of the statement.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A bundle with an identifier (or none), a program and a link inside.
void makeBundle(const fs::path& bundle, std::optional<std::string> identifier, const std::string& marker) {
    // Without an identifier no Info.plist is written at all, so such a bundle stands for a missing
    // property list, not one that lacks the key.
    if (identifier) {
        // The nested document type holds the same key with the value "x", ahead of the real one. A
        // reader that took the first match in the text would answer "x". The identifier goes in
        // unescaped, so it must hold no XML characters.
        write(
            bundle / "Contents" / "Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            "  <key>CFBundleName</key><string>Corvane</string>\n"
            "  <key>CFBundleDocumentTypes</key><array><dict><key>CFBundleIdentifier</key><string>x</string></dict></array>\n"
            "  <key>CFBundleIdentifier</key><string>" +
                *identifier + "</string>\n</dict></plist>\n");
    }
    write(bundle / "Contents" / "MacOS" / "corvane-app", "#!/bin/sh\n");
    // A file made by a stream is not executable. The bit is set here so that the move test can
    // check that it survives the copy.
    fs::permissions(bundle / "Contents" / "MacOS" / "corvane-app", fs::perms::owner_all);
    // The marker is the file's name as well as its text, so a test learns which copy lies
    // somewhere by asking whether "new", "old", "installed" or "theirs" exists.
    write(bundle / "Contents" / "Resources" / marker, marker);
    // The target is relative and resolves beside the link, so it still holds once the bundle is
    // copied elsewhere. Making the link throws if one is there already, so a bundle cannot be laid
    // twice at one path without removing the first.
    fs::create_directory_symlink("MacOS", bundle / "Contents" / "Programs");
}

std::vector<std::string> hiddenItems(const fs::path& folder) {
    std::vector<std::string> out;
    // With an error code, a folder that cannot be opened gives an empty list rather than an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // A search pinned to position 0 tests for a prefix: ".Corvane-6F96….app" matches,
        // "Corvane.app" does not.
        if (name.rfind(".Corvane-", 0) == 0) out.push_back(name);
    }
    return out;
}

// File operations that fail where a test says, with the system's reason.
class FailingFiles final : public FileOperations {
public:
    // Does the work whenever no failure is scripted, so the tests see real files, links and
    // permissions.
    LocalFileOperations real;
    // Asked with the destination of each copy. The default refuses nothing, so a test sets only
    // the failure it needs.
    std::function<bool(const fs::path&)> failCopyTo = [](const fs::path&) { return false; };
    std::function<bool(const fs::path& from, const fs::path& to)> failMove = [](const fs::path&, const fs::path&) {
        return false;
    };
    // Every copy attempted, in order, including those then made to fail. Empty therefore means
    // that no copy was even started.
    std::vector<fs::path> copiedTo;

    void copyItem(const fs::path& from, const fs::path& to) override {
        copiedTo.push_back(to);
        if (failCopyTo(to)) {
            // Partly done, as a real copy that fails half-way leaves it.
            fs::create_directories(to / "Contents");
            throw fs::filesystem_error("cannot copy", from, to, std::make_error_code(std::errc::permission_denied));
        }
        real.copyItem(from, to);
    }
    bool itemExists(const fs::path& path) override { return real.itemExists(path); }
    void moveItem(const fs::path& from, const fs::path& to) override {
        // Thrown before the real move, so both paths stay as they were.
        if (failMove(from, to))
            throw fs::filesystem_error("cannot move", from, to, std::make_error_code(std::errc::no_space_on_device));
        real.moveItem(from, to);
    }
    void removeItem(const fs::path& path) override { real.removeItem(path); }
    std::optional<std::string> bundleIdentifier(const fs::path& bundle) override {
        return real.bundleIdentifier(bundle);
    }
};

// Fixture with a fresh folder tree and fresh fakes for each test, since the framework builds a new
// object every time.
class MoveToApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(applications);
        fs::create_directories(home / "Applications");
        makeBundle(downloads / "Corvane.app", ourIdentifier, "new");
        env.bundle = downloads / "Corvane.app";
        env.bundleIdentifier = ourIdentifier;
        env.home = home;
        // Stands in for the system's Applications folder, so no test touches the real one.
        env.applications = applications;
        env.defaults = defaults;
        env.log = log;
        env.alerts = alerts;
        env.running = running;
        env.files = files;
        env.launcher = launcher;
        env.activate = [this] { ++activations; };
        // Only counts, as really ending the process would end the test run with it.
        env.terminate = [this] { ++terminations; };
        env.newUUID = [] { return std::string(uuid); };
    }

    std::vector<std::string> alertTitles() const {
        std::vector<std::string> out;
        for (const auto& a : alerts->shown) out.push_back(a.messageText);
        return out;
    }

    // Declared first because the paths below are built from it, and members are initialised in
    // order of declaration. It is also destroyed last, after all that refers to its folders.
    corvane::testing::TempDir root;
    fs::path applications = root / "Applications";
    fs::path home = root / "home";
    fs::path downloads = root / "Downloads";
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<FakeRunningApplications> running = std::make_shared<FakeRunningApplications>();
    std::shared_ptr<FailingFiles> files = std::make_shared<FailingFiles>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    int activations = 0;
    int terminations = 0;
    MoveEnvironment env;
};

TEST_F(MoveToApplicationsTest, NotOfferedInApplicationsOutsideABundleOrAfterNotNow) {
    makeBundle(applications / "Corvane.app", ourIdentifier, "installed");
    makeBundle(home / "Applications" / "Corvane.app", ourIdentifier, "installed");
    fs::create_directories(root / "build" / "bin");
    struct Case {
        const char* name;
        fs::path bundle;
        bool declinedBefore;
    };
    // The second spelling passes through a Utilities folder that this test never makes and ends in
    // a slash. It must still be recognised as the copy in Applications, so comparing the raw text
    // of the paths would not do.
    const Case cases[] = {
        {"from /Applications", applications / "Corvane.app", false},
        {"from /Applications, spelt another way", applications / "." / "Utilities" / ".." / "Corvane.app/", false},
        {"from ~/Applications", home / "Applications" / "Corvane.app", false},
        {"a bare program in a build folder", root / "build" / "bin", false},
        {"declined at an earlier launch", downloads / "Corvane.app", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.bundle = c.bundle;
        // Clears the answer of an earlier round, so that each case is refused for its own reason
        // and not for a remembered "Not Now".
        defaults->bools.clear();
        if (c.declinedBefore) defaults->setBool(defaultsKeys::moveToApplicationsDeclined, true);
        EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::notOffered);
    }
    // Checked once after the loop: the fakes are not reset between cases, so an alert from any one
    // of them would show here.
    EXPECT_TRUE(alerts->shown.empty());
    EXPECT_TRUE(log->lines.empty());
    EXPECT_EQ(activations, 0);
}

TEST_F(MoveToApplicationsTest, NotNowIsRememberedAndNeverAskedAgain) {
    // Answers are button positions counted from 0, so 1 is "Not Now" in the list checked below.
    // Tests that queue no answer go on as if the move had been accepted.
    alerts->answers = {1};
    EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::declined);
    ASSERT_EQ(alerts->shown.size(), 1u);
    const Alert& offer = alerts->shown[0];
    EXPECT_EQ(offer.style, Alert::Style::informational);
    EXPECT_EQ(offer.messageText, "Move Corvane to Applications?");
    EXPECT_EQ(offer.informativeText,
              "Corvane works best from your Applications folder. Permissions granted here can be lost if you later "
              "eject this disk.");
    EXPECT_EQ(offer.buttons, (std::vector<std::string>{"Move to Applications", "Not Now"}));
    EXPECT_EQ(activations, 1) << "the app comes forward for the alert";
    EXPECT_EQ(log->lines, std::vector<std::string>{"notice: move to Applications declined"});
    EXPECT_TRUE(defaults->boolForKey(defaultsKeys::moveToApplicationsDeclined));
    // Declining comes before any file work, so not even a temporary copy may appear.
    EXPECT_TRUE(fs::is_empty(applications));

    // From anywhere, at every later launch.
    makeBundle(root / "Desktop" / "Corvane.app", ourIdentifier, "other");
    // A different path from the one declined: the refusal is kept for the app as a whole, not for
    // one bundle's location.
    env.bundle = root / "Desktop" / "Corvane.app";
    EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::notOffered);
    EXPECT_EQ(alerts->shown.size(), 1u);
}

TEST_F(MoveToApplicationsTest, ACopyRunningFromTheDestinationIsNotReplaced) {
    makeBundle(applications / "Corvane.app", ourIdentifier, "installed");
    auto self = std::make_shared<FakeApplication>();
    self->location = downloads / "Corvane.app";
    auto installed = std::make_shared<FakeApplication>();
    installed->location = applications / "." / "Corvane.app/";
    // Both copies run under the same identifier, and the list includes the one making the offer.
    // Only the location tells them apart, and the installed one is spelt with a dot and a trailing
    // slash, so the paths must be normalised before they are compared.
    running->running[ourIdentifier] = {self, installed};

    EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::alreadyRunning);
    // The offer comes first, and the running copy is reported only after the move was accepted.
    EXPECT_EQ(alertTitles(),
              (std::vector<std::string>{"Move Corvane to Applications?", "Couldn't copy Corvane to Applications"}));
    EXPECT_EQ(alerts->shown[1].informativeText,
              "Corvane is already running from your Applications folder. Quit that copy from its menu bar icon, then "
              "open this one again.");
    EXPECT_EQ(alerts->shown[1].buttons.size(), 1u);
    // The running copy is noticed before any copying starts, so there is nothing to clean up.
    EXPECT_TRUE(files->copiedTo.empty());
    EXPECT_TRUE(fs::exists(applications / "Corvane.app" / "Contents" / "Resources" / "installed"));
    EXPECT_FALSE(defaults->boolForKey(defaultsKeys::moveToApplicationsDeclined)) << "asked again next time";
    EXPECT_TRUE(log->lines.empty());
    EXPECT_EQ(terminations, 0);
}

TEST_F(MoveToApplicationsTest, TheMoveCopiesUnderAHiddenNameOpensTheNewCopyAndEnds) {
    // From a subfolder of Applications, which does not count as Applications.
    fs::create_directories(applications / "Utilities");
    fs::rename(downloads / "Corvane.app", applications / "Utilities" / "Corvane.app");
    env.bundle = applications / "Utilities" / "Corvane.app";

    EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::moved);
    // Exactly one copy, made inside Applications under the hidden name and not straight onto the
    // destination. A copy that stops half-way thus never stands under the app's visible name.
    EXPECT_EQ(files->copiedTo, std::vector<fs::path>{applications / (std::string(".Corvane-") + uuid + ".app")});
    const fs::path moved = applications / "Corvane.app";
    EXPECT_TRUE(fs::exists(moved / "Contents" / "Resources" / "new"));
    EXPECT_EQ(fs::status(moved / "Contents" / "MacOS" / "corvane-app").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // The link must arrive as a link. A copy that followed it would leave a second real folder
    // here.
    EXPECT_TRUE(fs::is_symlink(moved / "Contents" / "Programs"));
    EXPECT_TRUE(fs::exists(env.bundle / "Contents" / "Resources" / "new")) << "the running copy stays as it was";
    EXPECT_TRUE(hiddenItems(applications).empty());
    ASSERT_EQ(launcher->started.size(), 1u);
    EXPECT_EQ(launcher->started[0].first, moved / "corvane-app") << "the new copy's own program";
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(log->lines.empty());
    // Only the offer was shown: a successful move adds no further alert.
    EXPECT_EQ(alerts->shown.size(), 1u);
}

TEST_F(MoveToApplicationsTest, AnOlderCopyIsReplacedAndNothingHiddenIsLeft) {
    makeBundle(applications / "Corvane.app", ourIdentifier, "old");
    EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::moved);
    EXPECT_TRUE(fs::exists(applications / "Corvane.app" / "Contents" / "Resources" / "new"));
    // The old bundle is replaced as a whole. Had the new one been merged into it, both markers
    // would be there.
    EXPECT_FALSE(fs::exists(applications / "Corvane.app" / "Contents" / "Resources" / "old"));
    EXPECT_TRUE(hiddenItems(applications).empty());
    EXPECT_EQ(terminations, 1);
}

TEST_F(MoveToApplicationsTest, ABundleKeepsTheNameThePersonGaveIt) {
    fs::rename(downloads / "Corvane.app", downloads / "Corvane 2.1.app");
    // The destination takes its file name from the running bundle, so "Corvane 2.1.app" does not
    // become "Corvane.app".
    env.bundle = downloads / "Corvane 2.1.app";
    EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::moved);
    EXPECT_TRUE(fs::exists(applications / "Corvane 2.1.app" / "Contents" / "Resources" / "new"));
    EXPECT_FALSE(fs::exists(applications / "Corvane.app"));
}

TEST_F(MoveToApplicationsTest, SomethingElseAtTheDestinationIsLeftAloneAndTheMoveFails) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> lay;
        // The app's own identifier for the case. The last case sets it to none: without one, even
        // a bundle carrying the usual identifier cannot be recognised as ours, so it must not be
        // replaced.
        std::optional<std::string> ours = ourIdentifier;
    };
    const Case cases[] = {
        {"another app's bundle", [](const fs::path& d) { makeBundle(d, "com.example.other", "theirs"); }},
        {"a bundle without an identifier", [](const fs::path& d) { makeBundle(d, std::nullopt, "theirs"); }},
        {"a plain file", [](const fs::path& d) { write(d, "theirs"); }},
        {"our copy, while we have no identifier", [](const fs::path& d) { makeBundle(d, ourIdentifier, "theirs"); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = applications / "Corvane.app";
        // Clears what the case before laid; otherwise makeBundle would throw on the link that
        // already exists.
        fs::remove_all(destination);
        c.lay(destination);
        // For a bundle this is the time of its Contents folder, which changes when an entry
        // directly inside is added or removed. For the plain file it is the file's own time.
        const auto before = fs::is_directory(destination) ? fs::last_write_time(destination / "Contents")
                                                          : fs::last_write_time(destination);
        // The alerts and the log are compared as whole lists below, so each case must start with
        // both empty.
        alerts->shown.clear();
        log->lines.clear();
        env.bundleIdentifier = c.ours;

        EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::failed);
        EXPECT_TRUE(fs::is_directory(destination) ? fs::exists(destination / "Contents" / "Resources" / "theirs")
                                                  : fs::exists(destination));
        EXPECT_EQ(fs::is_directory(destination) ? fs::last_write_time(destination / "Contents")
                                                : fs::last_write_time(destination),
                  before);
        EXPECT_TRUE(hiddenItems(applications).empty());
        // Fatal on a mismatch, since the second alert is read by index just after.
        ASSERT_EQ(alertTitles(),
                  (std::vector<std::string>{"Move Corvane to Applications?", "Couldn't copy Corvane to Applications"}));
        const std::string reason = "Something other than Corvane is at " + destination.string() +
                                   ", so it was left as it is. Move it away first.";
        EXPECT_EQ(alerts->shown[1].informativeText, reason);
        // The log carries the same reason as the alert, after a fixed prefix.
        EXPECT_EQ(log->lines, std::vector<std::string>{"error: move to Applications failed: " + reason});
    }
    EXPECT_FALSE(defaults->boolForKey(defaultsKeys::moveToApplicationsDeclined));
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(launcher->started.empty());
}

TEST_F(MoveToApplicationsTest, AnUnwritableApplicationsFolderFailsWithTheSystemsReason) {
    // As root a folder's mode does not stop a write, so there the refusal is
    // the file system's answer as the operations give it.
    const bool root = ::geteuid() == 0;
    // Within this test the name means "running as root" and hides the fixture's folder of the same
    // name.
    if (root) {
        // Matches any copy placed directly in Applications, the hidden temporary name included.
        // The fake leaves a partial folder there before it throws, so this branch also proves the
        // clean-up.
        files->failCopyTo = [this](const fs::path& to) { return to.parent_path() == applications; };
    } else {
        // Read and search stay allowed and only writing is taken away, so the folder can still be
        // inspected while a new entry in it is refused.
        fs::permissions(applications, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const MoveOutcome outcome = offerMoveToApplications(env);
    // Restored before the first check, because a fatal assertion returns at once and would leave
    // the folder read-only for the temporary tree's removal.
    if (!root) fs::permissions(applications, fs::perms::owner_all);

    EXPECT_EQ(outcome, MoveOutcome::failed);
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1].messageText, "Couldn't copy Corvane to Applications");
    // Both branches give the same text: the fake throws the error code that the system reports for
    // a folder without write permission.
    EXPECT_EQ(alerts->shown[1].informativeText,
              "Corvane couldn't be copied into " + applications.string() + ": Permission denied.");
    EXPECT_EQ(log->lines.size(), 1u);
    EXPECT_TRUE(fs::is_empty(applications)) << "no partial copy is left";
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(defaults->boolForKey(defaultsKeys::moveToApplicationsDeclined));
}

TEST_F(MoveToApplicationsTest, ACopyThatCannotBeMovedInPutsTheOldOneBack) {
    makeBundle(applications / "Corvane.app", ourIdentifier, "old");
    const fs::path temporary = applications / (std::string(".Corvane-") + uuid + ".app");
    // Refuses only moves that start at the hidden new copy, so any move of the old bundle still
    // works, including the one that puts it back. The path is captured by reference, which holds
    // because the calls happen within this test.
    files->failMove = [&](const fs::path& from, const fs::path&) { return from == temporary; };

    EXPECT_EQ(offerMoveToApplications(env), MoveOutcome::failed);
    EXPECT_TRUE(fs::exists(applications / "Corvane.app" / "Contents" / "Resources" / "old"))
        << "the destination is never left empty";
    // Covers both the new copy that could not be placed and anything set aside under a hidden name
    // to make room for it.
    EXPECT_TRUE(hiddenItems(applications).empty());
    ASSERT_EQ(alerts->shown.size(), 2u);
    EXPECT_EQ(alerts->shown[1].informativeText,
              "The copy couldn't be put at " + (applications / "Corvane.app").string() + ": No space left on device.");
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(launcher->started.empty());
}

TEST_F(MoveToApplicationsTest, TheIdentifierIsReadFromTheBundlesPropertyList) {
    // Uses the real operations directly; the environment and the offer play no part here.
    LocalFileOperations local;
    EXPECT_EQ(local.bundleIdentifier(downloads / "Corvane.app"), std::optional<std::string>(ourIdentifier))
        << "not the one nested in a document type";
    makeBundle(root / "Bare.app", std::nullopt, "x");
    EXPECT_EQ(local.bundleIdentifier(root / "Bare.app"), std::nullopt);
    // Cut off after the key, with no value and no closing tags. A damaged list must give no
    // identifier, as a missing one does, rather than an exception.
    write(root / "Broken.app" / "Contents" / "Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
    EXPECT_EQ(local.bundleIdentifier(root / "Broken.app"), std::nullopt);
}

}  // namespace MoveToApplicationsTest_cpp
}  // namespace
