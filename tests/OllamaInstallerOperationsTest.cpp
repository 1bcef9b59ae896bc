// The installer's real operations on this system: finding an installed copy,
// the image download, mounting through the disk-image tool, the signature
// check, copying into Applications and waiting for the server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "HttpClient.hpp"
#include "InstallerFixtures.hpp"
#include "OllamaInstaller.hpp"
#include "OllamaStandIn.hpp"
#include "Platform/CodeSignature.hpp"
#include "Platform/DiskImage.hpp"
#include "Platform/FileManager.hpp"
#include "TestSupport.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace codesign = platform::codesign;
namespace OllamaInstallerOperationsTest_cpp {

using Failure = OllamaInstaller::Failure;

}  // namespace OllamaInstallerOperationsTest_cpp
using testing::OllamaStandIn;
using testing::TempDir;

namespace OllamaInstallerOperationsTest_cpp {

// Runs fn and hands back the kind of the Failure it throws, so that a test can compare it in one
// line. An exception of another type is not caught here and fails the test through the framework.
// When fn returns normally the test is already marked failed, and the value returned after that
// merely satisfies the signature; callers here expect noAppInImage or copyFailed, so it cannot
// pass for either.
Failure::Kind failureKind(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Failure& f) {
        return f.kind();
    }
    ADD_FAILURE() << "no failure";
    return Failure::Kind::downloadFailed;
}

// Despite the name, the mode is the caller's: the finder test passes 0644 to get a tool that is
// present but not executable. The mode is set after the write, so the process's umask has no say
// in it.
void makeExecutable(const fs::path& path, fs::perms perms = fs::perms(0755)) {
    fs::create_directories(path.parent_path());
    testing::writeFile(path, "#!/bin/sh\n");
    fs::permissions(path, perms);
}

// ---------------------------------------------------------------- finders

TEST(InstallerFinders, AnAppCountsOnlyWithItsServerAndToolsOnlyWhenExecutable) {
    TempDir dir;
    platform::FileManager fm(dir / "root", dir / "home");
    const fs::path systemApp = dir / "root" / "Applications" / "Ollama.app";
    const fs::path homeApp = dir / "home" / "Applications" / "Ollama.app";
    EXPECT_EQ(OllamaInstaller::installedApp(fm), std::nullopt);

    fs::create_directories(systemApp / "Contents" / "MacOS");  // no server inside
    EXPECT_EQ(OllamaInstaller::installedApp(fm), std::nullopt);
    // The system folder still holds its bundle without a server at this point, so finding the home
    // copy shows that the search goes past an incomplete bundle and does not stop at the first
    // folder that exists.
    testing::makeOllamaApp(homeApp);
    EXPECT_EQ(OllamaInstaller::installedApp(fm), homeApp);
    fs::create_directories(systemApp / "Contents" / "Resources");
    testing::writeFile(systemApp / "Contents" / "Resources" / "ollama", "");  // any kind of file counts here
    // Both copies are complete now, and the one under the system root wins over the one in the
    // home folder.
    EXPECT_EQ(OllamaInstaller::installedApp(fm), systemApp);

    EXPECT_EQ(OllamaInstaller::commandLineTool(fm), std::nullopt);
    // With mode 0644 this candidate has to be passed over in favour of the one in /usr/local/bin,
    // although it comes earlier in the search order, as the last step of this test shows.
    makeExecutable(dir / "root" / "opt" / "homebrew" / "bin" / "ollama", fs::perms(0644));
    makeExecutable(dir / "root" / "usr" / "local" / "bin" / "ollama");
    EXPECT_EQ(OllamaInstaller::commandLineTool(fm), dir / "root" / "usr" / "local" / "bin" / "ollama");
    // Nothing changes but the mode, so the different answer that follows comes from the executable
    // bit and from the order of the two folders.
    fs::permissions(dir / "root" / "opt" / "homebrew" / "bin" / "ollama", fs::perms(0755));
    EXPECT_EQ(OllamaInstaller::commandLineTool(fm), dir / "root" / "opt" / "homebrew" / "bin" / "ollama");
}

// ---------------------------------------------------------------- download

TEST(InstallerDownload, StoresTheBodyWithProgressAndRefusesOtherStatuses) {
    TempDir dir;
    OllamaStandIn server;
    // The body comes in two parts 50 ms apart, 10 bytes and then 11, so the stored file has to be
    // joined from separate pieces and the final progress report must read 21 of 21.
    server.on("GET", "/download/Ollama.dmg",
              OllamaStandIn::Reply::text("first half", 200, "application/octet-stream")
                  .then("second half", std::chrono::milliseconds(50)));
    server.on("GET", "/missing", OllamaStandIn::Reply::text("not here", 404));
    CancelToken cancel;

    // Guards reports while the callback appends to it, whichever thread the callback runs on. The
    // checks further down read the list without the lock, after liveDownload has returned.
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> reports;
    auto progress = [&](int64_t received, int64_t total) {
        std::lock_guard lock(mutex);
        reports.emplace_back(received, total);
    };
    // Neither support nor Corvane exists yet, so the download has to create the parent folders
    // itself.
    const fs::path destination = dir / "support" / "Corvane" / "Ollama.dmg";
    testing::writeFile(dir / "old", "x");
    OllamaInstaller::liveDownload(server.baseURL() + "/download/Ollama.dmg", destination, progress, cancel);
    EXPECT_EQ(testing::readFile(destination), "first halfsecond half");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{21, 21}));

    // 404: the host and the status; nothing is stored and the old image stays.
    try {
        // The destination is the file stored by the first download, which is what lets the check
        // after this block prove that a refused status does not overwrite or remove it.
        OllamaInstaller::liveDownload(server.baseURL() + "/missing", destination, progress, cancel);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.description(), "The download did not finish: 127.0.0.1 answered 404");
    }
    EXPECT_EQ(testing::readFile(destination), "first halfsecond half");

    // Plain HTTP leaves this machine never; a cancelled transfer is a cancellation.
    EXPECT_THROW(OllamaInstaller::liveDownload("http://example.invalid/Ollama.dmg", dir / "x.dmg", progress, cancel),
                 http::TransportError);
    // The calls above share this token, so it is cancelled last. The next transfer therefore
    // starts with a token that is already cancelled, and must leave no file at its destination.
    cancel.cancel();
    EXPECT_THROW(
        OllamaInstaller::liveDownload(server.baseURL() + "/download/Ollama.dmg", dir / "y.dmg", progress, cancel),
        OllamaInstaller::Cancellation);
    EXPECT_FALSE(fs::exists(dir / "y.dmg"));
}

// ---------------------------------------------------------------- mounting

class InstallerImage : public ::testing::Test {
protected:
    // fs::temp_directory_path reads TMPDIR and reports an error if the path is not a directory, so
    // the folder is created before the variable points to it.
    void SetUp() override {
        platform::setDiskImageToolPath((testing::binDir() / "hdiutil").string());
        // Mount folders go to a temporary folder of this test's own.
        fs::create_directories(dir / "tmp");
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may stop being valid once the environment changes.
        if (const char* old = std::getenv("TMPDIR")) oldTMPDIR = old;
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    // The environment and the tool path belong to the whole process and not to the fixture, so
    // they are put back here or later tests in the same run would inherit them.
    void TearDown() override {
        platform::setDiskImageToolPath("");
        if (oldTMPDIR) {
            setenv("TMPDIR", oldTMPDIR->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    TempDir dir;
    // Empty means that TMPDIR was not set at all, which TearDown restores with unsetenv; a
    // variable that was set but blank is kept apart from that.
    std::optional<std::string> oldTMPDIR;
};

TEST_F(InstallerImage, MountsAnArchiveIntoAPrivateFolderAndDetachesIt) {
    testing::makeOllamaApp(dir / "content" / "Ollama.app");
    testing::makeDiskImage(dir / "content", dir / "Ollama.dmg");

    // The mount folder is made by liveMount, which returns its path. The checks below pin down
    // where it lies, its name prefix and its owner-only mode, and then that the application and
    // its executable server can be reached through it.
    fs::path mountPoint = OllamaInstaller::liveMount(dir / "Ollama.dmg");
    EXPECT_EQ(mountPoint.parent_path(), dir / "tmp");
    EXPECT_EQ(mountPoint.filename().string().rfind("Corvane-Ollama-", 0), 0u);
    EXPECT_EQ(testing::fileMode(mountPoint), 0700u);
    EXPECT_EQ(OllamaInstaller::appInImage(mountPoint), mountPoint / "Ollama.app");
    EXPECT_TRUE(platform::FileManager::defaultManager().isExecutableFile(mountPoint / "Ollama.app" /
                                                                         OllamaInstaller::cliPathInBundle));

    // Detaching has to remove the mount folder as well as unmount the image, otherwise one folder
    // would stay behind after each installation.
    OllamaInstaller::liveDetach(mountPoint);
    EXPECT_FALSE(fs::exists(mountPoint));
}

TEST_F(InstallerImage, AFileThatIsNotAnImageLeavesAnEmptyMountFolder) {
    testing::writeFile(dir / "Ollama.dmg", "<html>a web page, not an image</html>");
    // Takes a snapshot of the mount folders at the moment it is called. It is used both before and
    // after each attempt, and the difference between two snapshots shows what a failed mount left
    // behind.
    auto before = [] {
        std::set<fs::path> found;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            if (e.path().filename().string().rfind("Corvane-Ollama-", 0) == 0) found.insert(e.path());
        return found;
    };
    auto earlier = before();
    // A file that cannot be mounted is reported with the same kind as an image that lacks the
    // application.
    EXPECT_EQ(failureKind([&] { OllamaInstaller::liveMount(dir / "Ollama.dmg"); }), Failure::Kind::noAppInImage);
    std::vector<fs::path> added;
    for (const auto& p : before())
        if (!earlier.count(p)) added.push_back(p);
    // Exactly one new folder is expected: a failed mount leaves its folder in place, and it is
    // empty, so the plain fs::remove below is enough to clear it.
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(fs::is_empty(added[0]));
    fs::remove(added[0]);

    // A missing tool is the platform's error, not a failure of ours.
    platform::setDiskImageToolPath((dir / "no-such-tool").string());
    EXPECT_THROW(OllamaInstaller::liveMount(dir / "Ollama.dmg"), std::system_error);
    // Whether a missing tool leaves a folder is not asserted; whatever has appeared since the
    // first snapshot is cleared away.
    for (const auto& p : before())
        if (!earlier.count(p)) fs::remove(p);
}

// ---------------------------------------------------------------- signature

class InstallerSignature : public ::testing::Test {
protected:
    // The key is pinned under the same team identifier that the bundle is signed with, and
    // liveVerify needs both to match. Signing comes after the bundle is built, since any later
    // change to the contents would invalidate the signature.
    void SetUp() override {
        codesign::pinPublisherKey(OllamaInstaller::publisherTeamIdentifier, publisher.publicPEM);
        testing::makeOllamaApp(app);
        codesign::sign(app, OllamaInstaller::publisherTeamIdentifier, publisher.privatePEM);
    }
    void TearDown() override { codesign::unpinPublisherKey(OllamaInstaller::publisherTeamIdentifier); }

    // Turns liveVerify's throw into a yes or no and also checks that every refusal carries the
    // notSignedByOllama kind. It reads the app member at each call, so a test can point app at
    // another path and ask again.
    bool valid() {
        try {
            OllamaInstaller::liveVerify(app);
            return true;
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind(), Failure::Kind::notSignedByOllama);
            return false;
        }
    }

    TempDir dir;
    testing::SigningKey publisher = testing::SigningKey::generate();
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path app = dir / "Ollama.app";
};

TEST_F(InstallerSignature, ASignedCopyIsValidAndAnyChangeMakesItInvalid) {
    EXPECT_TRUE(valid());
    // One way of altering a correctly signed bundle; tamper receives the bundle's path and changes
    // it in place.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> tamper;
    };
    const fs::path server = fs::path("Contents") / "Resources" / "ollama";
    // Each entry makes one kind of change to a fresh copy: contents, added or missing files,
    // modes, links, the signature's own folder, and the signer. A failed ASSERT inside one of
    // these lambdas leaves the lambda and not the whole test.
    std::vector<Case> cases{
        {"changed server", [&](const fs::path& a) { testing::writeFile(a / server, "#!/bin/sh\nrm -rf ~\n"); }},
        {"added file", [](const fs::path& a) { testing::writeFile(a / "Contents" / "Resources" / "extra", "x"); }},
        {"removed file", [](const fs::path& a) { fs::remove(a / "Contents" / "Info.plist"); }},
        {"mode changed", [&](const fs::path& a) { fs::permissions(a / server, fs::perms(0644)); }},
        {"setuid added", [&](const fs::path& a) { ASSERT_EQ(::chmod((a / server).c_str(), 04755), 0); }},
        {"folder opened to everyone",
         [](const fs::path& a) { ASSERT_EQ(::chmod((a / "Contents" / "Resources").c_str(), 0777), 0); }},
        {"file added to the signature folder",
         [](const fs::path& a) { testing::writeFile(a / "Contents" / "_CodeSignature" / "run-me", "#!/bin/sh\n"); }},
        {"signature file made executable",
         [](const fs::path& a) {
             // The bytes of the signature file stay the same; the executable bit alone must be
             // enough for a refusal.
             ASSERT_EQ(::chmod((a / "Contents" / "_CodeSignature" / "CodeResources").c_str(), 0755), 0);
         }},
        {"signature folder made a link",
         [](const fs::path& a) {
             // The signature files stay intact and reachable through the same path, so what must
             // be refused is the link standing in place of the real folder. The target lies beside
             // the bundle, outside it, and is cleared first because a rename onto a folder with
             // contents fails.
             const fs::path elsewhere = a.parent_path() / "signature-elsewhere";
             fs::remove_all(elsewhere);
             fs::rename(a / "Contents" / "_CodeSignature", elsewhere);
             fs::create_symlink(elsewhere, a / "Contents" / "_CodeSignature");
         }},
        {"signature folder opened to everyone",
         [](const fs::path& a) { ASSERT_EQ(::chmod((a / "Contents" / "_CodeSignature").c_str(), 0777), 0); }},
        {"link retargeted",
         [](const fs::path& a) {
             fs::remove(a / "Contents" / "Frameworks" / "Resources");
             fs::create_symlink("/etc", a / "Contents" / "Frameworks" / "Resources");
         }},
        {"no signature", [](const fs::path& a) { fs::remove_all(a / "Contents" / "_CodeSignature"); }},
        {"garbled signature",
         [](const fs::path& a) {
             testing::writeFile(a / "Contents" / "_CodeSignature" / "CodeSignature", std::string(64, 'x'));
         }},
        {"foreign signer",
         [](const fs::path& a) {
             // The team identifier is the right one but the key is freshly generated, so the claim
             // of a team does not suffice: the signature has to match the pinned public key.
             codesign::sign(a, OllamaInstaller::publisherTeamIdentifier, testing::SigningKey::generate().privatePEM);
         }},
        {"other team",
         [](const fs::path& a) {
             // Here the signature is made properly with its own key, but for another team. That
             // team's pin is removed before the check runs, which leaves the publisher's pin as it
             // was for the cases that follow.
             auto key = testing::SigningKey::generate();
             codesign::pinPublisherKey("OTHERTEAM1", key.publicPEM);
             codesign::sign(a, "OTHERTEAM1", key.privatePEM);
             codesign::unpinPublisherKey("OTHERTEAM1");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a newly built and signed bundle, so changes do not add up from
        // one case to the next.
        fs::remove_all(app);
        testing::makeOllamaApp(app);
        codesign::sign(app, OllamaInstaller::publisherTeamIdentifier, publisher.privatePEM);
        // Establishes that the fresh bundle is accepted, so that the refusal after the change can
        // be put down to the change alone.
        ASSERT_TRUE(valid());
        c.tamper(app);
        EXPECT_FALSE(valid());
    }

    // Without a pinned key nothing is valid, and a path that is not a bundle never is.
    fs::remove_all(app);
    testing::makeOllamaApp(app);
    codesign::sign(app, OllamaInstaller::publisherTeamIdentifier, publisher.privatePEM);
    // The bundle is freshly signed with the right key and nothing but the pin is missing.
    codesign::unpinPublisherKey(OllamaInstaller::publisherTeamIdentifier);
    EXPECT_FALSE(valid());
    // The pin goes back first, so the refusal below comes from the path being a link; the bundle
    // behind the link is signed correctly.
    codesign::pinPublisherKey(OllamaInstaller::publisherTeamIdentifier, publisher.publicPEM);
    fs::create_symlink(app, dir / "Link.app");
    app = dir / "Link.app";
    EXPECT_FALSE(valid());
}

TEST(InstallerRequirement, OnlyTheDesignatedFormReads) {
    // The installer's own requirement text must parse back to the team identifier it is built
    // around, which keeps the two constants in step.
    EXPECT_EQ(codesign::Requirement::create(OllamaInstaller::signingRequirement())->teamIdentifier,
              OllamaInstaller::publisherTeamIdentifier);
    // The last text begins with a well-formed requirement and then adds "or true". Reading just
    // the beginning would silently drop the rest of the condition, so the whole text has to match.
    for (const char* text : {"", "anchor apple", "anchor apple generic and certificate leaf[subject.OU] = \"abc\"",
                             "anchor apple generic and certificate leaf[subject.OU] = \"ABCDEFGHIJ\" or true"}) {
        EXPECT_EQ(codesign::Requirement::create(text), std::nullopt) << text;
    }
}

// ---------------------------------------------------------------- copying in

class InstallerCopy : public ::testing::Test {
protected:
    // liveCopyIn takes no file manager and works through the default one, so redirecting the
    // default roots is what keeps these tests inside the temporary folder.
    void SetUp() override { platform::FileManager::setDefaultRoots(dir / "root", dir / "home"); }
    void TearDown() override { platform::FileManager::setDefaultRoots({}, {}); }
    TempDir dir;
};

TEST_F(InstallerCopy, ReplacesTheInstalledCopyOnlyOnceTheNewOneIsComplete) {
    const fs::path installed = dir / "root" / "Applications" / "Ollama.app";
    testing::makeOllamaApp(installed);
    // A marker in each bundle tells the two copies apart. Replacing must remove old-version as
    // well as bring new-version; merging the new files into the old folder would leave both.
    testing::writeFile(installed / "Contents" / "old-version", "1");
    testing::makeOllamaApp(dir / "new" / "Ollama.app");
    testing::writeFile(dir / "new" / "Ollama.app" / "Contents" / "new-version", "2");

    EXPECT_EQ(OllamaInstaller::liveCopyIn(dir / "new" / "Ollama.app"), installed);
    EXPECT_TRUE(fs::exists(installed / "Contents" / "new-version"));
    EXPECT_FALSE(fs::exists(installed / "Contents" / "old-version"));
    // The link has to arrive as a link and not as a copy of what it points to, since the signature
    // check above refuses a bundle whose link has changed.
    EXPECT_TRUE(fs::is_symlink(installed / "Contents" / "Frameworks" / "Resources"));
    EXPECT_TRUE(platform::FileManager::defaultManager().isExecutableFile(installed / OllamaInstaller::cliPathInBundle));
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);

    // A copy that cannot be completed (a pipe in the bundle) fails at both
    // destinations and leaves the installed copy as it was.
    testing::makeOllamaApp(dir / "broken" / "Ollama.app");
    ASSERT_EQ(::mkfifo((dir / "broken" / "Ollama.app" / "Contents" / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(failureKind([&] { OllamaInstaller::liveCopyIn(dir / "broken" / "Ollama.app"); }),
              Failure::Kind::copyFailed);
    // The broken bundle has no new-version marker, so finding it here means that the copy from the
    // first half is still the installed one.
    EXPECT_TRUE(fs::exists(installed / "Contents" / "new-version"));
    EXPECT_TRUE(platform::FileManager::defaultManager().isExecutableFile(installed / OllamaInstaller::cliPathInBundle));
    // A count of one means that no partial copy remains beside the installed bundle; the next
    // check shows that the home folder did not receive one either.
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(dir / "home" / "Applications" / "Ollama.app"));
}

TEST_F(InstallerCopy, FallsBackToTheHomeApplicationsFolder) {
    // /Applications cannot be made: a file stands where the folder should be.
    fs::create_directories(dir / "root");
    // A regular file in the folder's place blocks its creation even when the tests run as root,
    // which removing write permission would not do.
    testing::writeFile(dir / "root" / "Applications", "");
    testing::makeOllamaApp(dir / "new" / "Ollama.app");
    EXPECT_EQ(OllamaInstaller::liveCopyIn(dir / "new" / "Ollama.app"), dir / "home" / "Applications" / "Ollama.app");
    EXPECT_TRUE(fs::exists(dir / "home" / "Applications" / "Ollama.app" / OllamaInstaller::cliPathInBundle));

    // Now the home root is a file too, so both destinations fail and the error has to reach the
    // caller.
    fs::remove_all(dir / "home");
    testing::writeFile(dir / "home", "");
    // Caught by hand instead of through failureKind, because the description and the detail text
    // are checked along with the kind.
    try {
        OllamaInstaller::liveCopyIn(dir / "new" / "Ollama.app");
        ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), Failure::Kind::copyFailed);
        EXPECT_EQ(f.description().rfind("Ollama could not be copied into Applications: ", 0), 0u);
        EXPECT_GT(f.text().size(), 0u);
    }
}

// ---------------------------------------------------------------- waiting for the server

TEST(InstallerWait, AnyAnswerCountsAndSilenceGivesUpAfterTwentyTries) {
    OllamaStandIn server;
    // Status 500 is deliberate: the wait asks whether something answers at the address, not
    // whether the answer is a good one.
    server.on("GET", "/api/version", OllamaStandIn::Reply::text("broken", 500));
    ManualClock clock;
    CancelToken cancel;
    EXPECT_TRUE(OllamaInstaller::waitForServer(server.baseURL(), clock, cancel));
    // The manual clock has not moved, so the first try succeeded without any waiting before it.
    EXPECT_EQ(clock.uptime(), std::chrono::nanoseconds(0));

    // The address is saved while the server is up; after stop nothing listens there and each try
    // fails.
    std::string closed = server.baseURL();
    server.stop();
    EXPECT_FALSE(OllamaInstaller::waitForServer(closed, clock, cancel));
    // The time passes on the manual clock and not for real. Ten seconds over the twenty tries in
    // the test's name comes to half a second per try, so changing either number changes this
    // total.
    EXPECT_EQ(clock.uptime(), std::chrono::seconds(10));
}

}  // namespace OllamaInstallerOperationsTest_cpp

}  // namespace
}  // namespace corvane
