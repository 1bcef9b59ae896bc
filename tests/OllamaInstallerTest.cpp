// The installer's state machine over replaceable operations: the phases of each
// road, every failure sentence, cancellation and overlapping set-ups.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "InstallerFixtures.hpp"
#include "MainExecutor.hpp"
#include "OllamaInstaller.hpp"
#include "OllamaModels.hpp"
#include "TestSupport.hpp"

namespace corvane {

// Readable phases in failure messages.
void PrintTo(const OllamaInstaller::Phase& phase, std::ostream* os) {
    using K = OllamaInstaller::Phase::Kind;
    // GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the
    // namespace of OllamaInstaller and outside the unnamed one. The switch has no default branch,
    // which lets a compiler that warns about unhandled enumerators point here when a kind is
    // added.
    switch (phase.kind()) {
        case K::downloading:
            *os << "downloading(" << phase.received() << ", " << phase.total() << ")";
            return;
        // The reason is an optional that holds a value for a failed phase and is empty for the
        // other kinds, so it is dereferenced under this case alone.
        case K::failed:
            *os << "failed(" << *phase.failureReason() << ")";
            return;
        case K::notInstalled:
            *os << "notInstalled";
            return;
        case K::verifying:
            *os << "verifying";
            return;
        case K::installing:
            *os << "installing";
            return;
        case K::starting:
            *os << "starting";
            return;
        case K::running:
            *os << "running";
            return;
    }
}

namespace {

namespace fs = std::filesystem;
namespace OllamaInstallerTest_cpp {

using Phase = OllamaInstaller::Phase;
using Failure = OllamaInstaller::Failure;
using Hooks = OllamaInstaller::Hooks;

}  // namespace OllamaInstallerTest_cpp
using testing::FakeProcess;
using testing::TempDir;

namespace OllamaInstallerTest_cpp {

// Stores a downloaded image, making its folder as the real download does.
void store(const fs::path& destination, const std::string& bytes) {
    // Creating folders that already exist is not an error, so a second image may be stored in the
    // same folder.
    fs::create_directories(destination.parent_path());
    testing::writeFile(destination, bytes);
}

}  // namespace OllamaInstallerTest_cpp

using testing::Latch;

namespace OllamaInstallerTest_cpp {

// Fixture in which each installer operation records its name and then runs a replaceable body. The
// bodies are looked up through the fixture when an operation is called, so a test may change them
// between two set-ups of one installer. The fixture has to outlive the tasks that still use its
// hooks.
class InstallerTest : public ::testing::Test {
public:
    TempDir dir;
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    // Filled by the callback that make() installs. Unlike calls it is not covered by the mutex, so
    // it relies on phase callbacks arriving on the test's own thread.
    std::vector<Phase> phases;

    // What the fake operations do.
    bool serverRunning = false;
    // With both lookups empty, the server not running and the default setup, a set-up takes the
    // download road.
    std::optional<fs::path> existingApp;
    std::optional<fs::path> existingTool;
    // The default transfer stores its image first and then reports 5 of 10 and 10 of 10, which
    // gives the second and third phases of downloadRoad().
    std::function<void(const fs::path&, const OllamaInstaller::Progress&, CancelToken&)> downloadBody =
        [](const fs::path& destination, const OllamaInstaller::Progress& progress, CancelToken&) {
            store(destination, "image");
            progress(5, 10);
            progress(10, 10);
        };
    // The folder's last component, "mount", is what the detach hook records, hence the "detach
    // mount" entries in the expected calls.
    std::function<fs::path(const fs::path&)> mountBody = [this](const fs::path&) {
        fs::path mountPoint = dir / "mount";
        testing::makeOllamaApp(mountPoint / "Ollama.app");
        return mountPoint;
    };
    // Returning normally accepts the application; a check refuses it by throwing.
    std::function<void(const fs::path&)> verifyBody = [](const fs::path&) {};
    // The returned path is the one the installer launches from, so a launch recorded under
    // "installed/" shows that the copy was started and not the application in the mounted image.
    std::function<fs::path(const fs::path&)> copyInBody = [this](const fs::path&) {
        fs::path installed = dir / "installed" / "Ollama.app";
        testing::makeOllamaApp(installed);
        return installed;
    };
    // A new process for each launch, so that two launches never share their termination count.
    std::function<std::shared_ptr<RunningProcess>(const fs::path&)> launchBody = [](const fs::path&) {
        return std::make_shared<FakeProcess>();
    };
    // True means the server answered; false makes the set-up end in the serverDidNotAnswer
    // sentence.
    std::function<bool()> waitBody = [] { return true; };
    // hooks() copies this value, so a test has to set it before make(). A later change does not
    // reach an installer that already exists.
    platform::ServerSetup setup = platform::ServerSetup::downloadsApp;

    // What happened, in order (guarded: the waiting operations run on the task's thread).
    std::mutex mutex;
    std::vector<std::string> calls;
    // Holds the path of each download in call order, including those whose body then throws, so a
    // test can look for what a failed transfer left behind.
    std::vector<fs::path> destinations;
    std::vector<OllamaInstaller::Environment> environments;

    void record(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
    // Returns a copy made under the lock, so callers can compare or index it while the task's
    // thread goes on recording.
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Matches whole entries, not prefixes: a launch is counted only with its path, as in "launch
    // bin/ollama".
    size_t count(const std::string& call) {
        auto all = recorded();
        return static_cast<size_t>(std::count(all.begin(), all.end(), call));
    }

    // Builds the operations handed to the installer. Each lambda holds a plain pointer to the
    // fixture and records before it runs its body, so an operation that throws is still counted as
    // called.
    Hooks hooks() {
        Hooks h;
        h.isServerRunning = [this](CancelToken&) {
            record("isServerRunning");
            return serverRunning;
        };
        // These two lookups are not recorded, which is why a set-up that finds nothing to start
        // shows only the probe in its list of calls.
        h.existingApp = [this] { return existingApp; };
        h.existingCommandLineTool = [this] { return existingTool; };
        // The paths the download hook receives lie in this folder, but their file names differ
        // between set-ups, so tests read them from destinations.
        h.downloadDestination = dir / "support" / "Ollama.dmg";
        h.download = [this](const std::string& source, const fs::path& destination,
                            const OllamaInstaller::Progress& progress, CancelToken& cancel) {
            EXPECT_EQ(source, "https://ollama.com/download/Ollama.dmg");
            {
                // The lock ends with this inner block because record() takes the same mutex, which
                // is not recursive; holding it across that call would deadlock.
                std::lock_guard lock(mutex);
                destinations.push_back(destination);
            }
            // Recorded after the destination is stored. A test that has seen the nth "download"
            // can therefore read destinations[n - 1], although the body may not have written the
            // file yet.
            record("download");
            downloadBody(destination, progress, cancel);
        };
        h.mountImage = [this](const fs::path& image) {
            record("mount");
            return mountBody(image);
        };
        h.detach = [this](const fs::path& mountPoint) { record("detach " + mountPoint.filename().string()); };
        h.verify = [this](const fs::path& app) {
            record("verify");
            verifyBody(app);
        };
        h.copyIn = [this](const fs::path& app) {
            record("copyIn");
            return copyInBody(app);
        };
        // The environment is kept before the launch is recorded and before the body runs, so it
        // can be inspected even when launching throws.
        h.launch = [this](const fs::path& executable, const OllamaInstaller::Environment& environment) {
            {
                std::lock_guard lock(mutex);
                environments.push_back(environment);
            }
            // The path is written relative to the temporary folder, so expected entries such as
            // "launch bin/ollama" do not depend on where that folder lies.
            record("launch " + executable.lexically_relative(dir.path()).string());
            return launchBody(executable);
        };
        h.waitForServer = [this](CancelToken&) {
            record("waitForServer");
            return waitBody();
        };
        h.openDownloadPage = [this] { record("openDownloadPage"); };
        h.setup = setup;
        return h;
    }

    // Phases and calls belong to the fixture, not to the installer. A test that makes a second
    // installer goes on appending to the same lists unless it clears them.
    std::shared_ptr<OllamaInstaller> make() {
        auto installer = OllamaInstaller::create(hooks(), loop);
        installer->setOnPhase([this](const Phase& p) { phases.push_back(p); });
        return installer;
    }

    // Starts a set-up and runs the loop until its completion callback has been called. The
    // assertion is fatal for this helper only: after a timeout the calling test continues with its
    // next line.
    void setUpAndWait(OllamaInstaller& installer) {
        bool done = false;
        installer.setUpAndWait([&] { done = true; });
        ASSERT_TRUE(runUntil("the set-up's end", [&] { return done; }));
    }

    // Runs the main executor's jobs until pred holds; false, and the test
    // failed naming what it waited for, after 20 s.
    bool runUntil(std::string_view what, const std::function<bool()>& pred) {
        // The limit only bounds a test that hangs; a predicate that becomes true ends the wait at
        // once, so raising it does not slow a passing run.
        constexpr std::chrono::seconds limit(20);
        if (loop->runUntil(pred, limit)) return true;
        // This failure is not fatal by itself. Returning false lets a caller wrap the wait in
        // ASSERT_TRUE and stop there.
        ADD_FAILURE() << "waited " << std::chrono::milliseconds(limit).count() << " ms for " << what;
        return false;
    }
};

// A fresh fixture for one case of a table.
struct Rig : InstallerTest {
    // GoogleTest declares TestBody pure virtual, so a fixture created by hand as a local variable
    // needs a definition. Nothing runs it.
    void TestBody() override {}
};

// The phases of a download with the default bodies. The installer itself announces downloading(0,
// 0) before the first report; the next two come from downloadBody, and the rest mark the steps
// after the transfer.
std::vector<Phase> downloadRoad() {
    return {Phase::downloading(0, 0), Phase::downloading(5, 10), Phase::downloading(10, 10),
            Phase::verifying(),       Phase::installing(),       Phase::starting(),
            Phase::running()};
}

// ---------------------------------------------------------------- values

TEST(InstallerPhase, EqualValuesDoNotCallTheCallbackAndBusyCasesAreTheWorkingOnes) {
    auto loop = std::make_shared<RunLoop>();
    // The operations are left unset because this test never starts a set-up.
    Hooks hooks;
    auto installer = OllamaInstaller::create(hooks, loop);
    std::vector<Phase> seen;
    installer->setOnPhase([&](const Phase& p) { seen.push_back(p); });
    installer->cancel();  // notInstalled already: nothing
    EXPECT_TRUE(seen.empty());

    EXPECT_EQ(Phase::downloading(4, 10), Phase::downloading(4, 10));
    EXPECT_NE(Phase::downloading(4, 10), Phase::downloading(5, 10));
    EXPECT_EQ(Phase::failed("a"), Phase::failed("a"));
    EXPECT_NE(Phase::failed("a"), Phase::failed("b"));

    // A phase, whether it counts as work in progress, and the reason it should carry, which is
    // empty for anything but a failure.
    struct Case {
        Phase phase;
        bool busy;
        std::optional<std::string> reason;
    };
    // One row for each kind that PrintTo handles. The two end states, running and failed, are not
    // busy, and neither is notInstalled; the four between them are.
    for (const auto& c : std::vector<Case>{{Phase::downloading(1, 2), true, std::nullopt},
                                           {Phase::failed("why"), false, "why"},
                                           {Phase::notInstalled(), false, std::nullopt},
                                           {Phase::verifying(), true, std::nullopt},
                                           {Phase::installing(), true, std::nullopt},
                                           {Phase::starting(), true, std::nullopt},
                                           {Phase::running(), false, std::nullopt}}) {
        EXPECT_EQ(c.phase.isBusy(), c.busy) << ::testing::PrintToString(c.phase);
        EXPECT_EQ(c.phase.failureReason(), c.reason) << ::testing::PrintToString(c.phase);
    }
}

// The sentences are written out in full, so any change of wording shows up here. The detail passed
// to downloadFailed or copyFailed is put after the colon unchanged.
TEST(InstallerFailure, SentencesAndValues) {
    EXPECT_EQ(Failure::downloadFailed("ollama.com answered 404").description(),
              "The download did not finish: ollama.com answered 404");
    EXPECT_EQ(Failure::copyFailed("Permission denied").description(),
              "Ollama could not be copied into Applications: Permission denied");
    EXPECT_EQ(Failure::noAppInImage().description(), "The download did not contain Ollama.");
    EXPECT_EQ(Failure::notSignedByOllama().description(),
              "The download was not signed by Ollama, so nothing was run. The file has been deleted.");
    EXPECT_EQ(Failure::commandLineToolMissing().description(),
              "This version of Ollama does not have the server Corvane starts.");
    EXPECT_EQ(Failure::serverDidNotAnswer().description(),
              "Ollama started but did not answer on this computer within 10 seconds.");
    EXPECT_EQ(Failure::notInstalled().description(),
              "Ollama is not installed on this computer. Install it from ollama.com, then try again.");

    EXPECT_EQ(OllamaInstaller::imageURL(), "https://ollama.com/download/Ollama.dmg");
    EXPECT_EQ(OllamaInstaller::signingRequirement().size(), 68u);
    EXPECT_EQ(OllamaInstaller::hostPort(), "127.0.0.1:11434");
    EXPECT_EQ(OllamaInstaller::hostPort("http://127.0.0.1:40123/"), "127.0.0.1:40123");
    // 16ull << 30 is 17,179,869,184 bytes, or 16 GiB. With Apple silicon the first suggestion for
    // that memory is qwen3:8b, so the text ends in "plus 5.2 GB for the model".
    EXPECT_EQ(OllamaInstaller::diskNeeded(16ull << 30, true),
              "About 200 MB for Ollama plus " +
                  Ollama::approximateSize(Ollama::suggestions(16ull << 30, true)[0].name) + " for the model");
}

// ---------------------------------------------------------------- roads

TEST_F(InstallerTest, AServerThatAlreadyAnswersIsUsedAndNothingIsLaunched) {
    // The probe is the first operation of a set-up. When it answers true, the set-up goes straight
    // to running without a starting phase.
    serverRunning = true;
    auto installer = make();
    setUpAndWait(*installer);
    EXPECT_EQ(phases, std::vector<Phase>{Phase::running()});
    EXPECT_EQ(recorded(), std::vector<std::string>{"isServerRunning"});
    // A server found by the probe was not launched by this installer, so there is no process of
    // ours for the stopServer call below to end.
    EXPECT_FALSE(installer->isRunningOurServer());
    installer->stopServer();

    // Already running: a second set-up calls nothing.
    setUpAndWait(*installer);
    // The phase was running already, and an equal phase is not reported again, so the list still
    // has its single entry.
    EXPECT_EQ(phases, std::vector<Phase>{Phase::running()});
}

TEST_F(InstallerTest, AnInstalledAppOrToolIsStartedWithTheServerEnvironment) {
    setenv("OLLAMA_ORIGINS", "*", 1);
    setenv("OLLAMA_HOST", "0.0.0.0:1", 1);
    setenv("CORVANE_INSTALLER_TEST", "kept", 1);
    existingApp = dir / "Applications" / "Ollama.app";
    testing::makeOllamaApp(*existingApp);
    auto installer = make();
    setUpAndWait(*installer);
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting(), Phase::running()}));
    // For an application, the program launched is the one inside the bundle, under
    // Contents/Resources.
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"isServerRunning", "launch Applications/Ollama.app/Contents/Resources/ollama",
                                        "waitForServer"}));
    // Fatal, because the lines below index the first environment.
    ASSERT_EQ(environments.size(), 1u);
    EXPECT_EQ(environments[0].at("OLLAMA_HOST"), "127.0.0.1:11434");
    EXPECT_EQ(environments[0].count("OLLAMA_ORIGINS"), 0u);
    EXPECT_EQ(environments[0]["CORVANE_INSTALLER_TEST"], "kept");
    EXPECT_TRUE(installer->isRunningOurServer());
    // The environment is shared by the whole process, so these two are removed before the second
    // half and the tests that follow.
    unsetenv("OLLAMA_ORIGINS");
    unsetenv("OLLAMA_HOST");

    // No application: the command-line tool.
    existingApp.reset();
    existingTool = dir / "bin" / "ollama";
    store(*existingTool, "#!/bin/sh\n");
    fs::permissions(*existingTool, fs::perms(0755));
    phases.clear();
    auto second = make();
    setUpAndWait(*second);
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting(), Phase::running()}));
    EXPECT_EQ(recorded().back(), "waitForServer");
    // Only the phases were cleared above; the calls of the first installer are still in the list,
    // so the second one's launch is looked up from the end.
    EXPECT_EQ(recorded()[recorded().size() - 2], "launch bin/ollama");
}

// Where the person installs the server by the system's own means, a missing
// one is not downloaded: the set-up fails saying so, having called nothing
// but the probe; an installed one is started as on a Mac.
TEST_F(InstallerTest, WhereThePersonInstallsTheServerAMissingOneIsReportedNotDownloaded) {
    // Has to come before make(), which copies the setup into the hooks.
    setup = platform::ServerSetup::startsInstalled;
    auto installer = make();
    setUpAndWait(*installer);
    EXPECT_EQ(phases, std::vector<Phase>{Phase::failed(Failure::notInstalled().description())});
    EXPECT_EQ(recorded(), std::vector<std::string>{"isServerRunning"});

    existingTool = dir / "bin" / "ollama";
    store(*existingTool, "#!/bin/sh\n");
    fs::permissions(*existingTool, fs::perms(0755));
    phases.clear();
    // The same installer is used again: a failed phase does not block a new set-up, and the tool
    // placed meanwhile is found because the lookup runs anew.
    setUpAndWait(*installer);
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting(), Phase::running()}));
    EXPECT_EQ(count("launch bin/ollama"), 1u);
    EXPECT_EQ(count("download"), 0u);
}

// The server's command-line program: in Homebrew's or the system's folders,
// or along PATH (absolute folders only), each under the file manager's root.
// Which finding counts as installed depends on how the system sets it up.
TEST(InstallerFinders, TheServerProgramIsFoundInTheSystemsFoldersAndAlongPath) {
    using Setup = platform::ServerSetup;
    // Where a program is placed and whether the search should find it there.
    struct Case {
        const char* name;
        const char* placedAt;  // below the root; empty: nowhere
        bool found;
    };
    const Case cases[] = {
        {"nowhere", "", false},
        {"Homebrew", "opt/homebrew/bin/ollama", true},
        {"/usr/local/bin", "usr/local/bin/ollama", true},
        {"/usr/bin", "usr/bin/ollama", true},
        {"a folder on PATH", "opt/tools/bin/ollama", true},
        {"a relative folder on PATH", "tools/ollama", false},
        {"a folder not on PATH", "srv/bin/ollama", false},
    };
    const char* oldPath = std::getenv("PATH");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv below.
    const std::string keptPath = oldPath ? oldPath : "";
    ::setenv("PATH", "/opt/tools/bin:tools:", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder tree for each case, so a program placed by an earlier one cannot be found
        // again.
        TempDir dir;
        // The search runs below this root, so a server really installed on the machine does not
        // affect the result. The PATH entry /opt/tools/bin, for example, is looked up as
        // root/opt/tools/bin.
        const platform::FileManager files(dir / "root", dir / "home");
        // An empty string places nothing, which is the "nowhere" case.
        if (*c.placedAt) {
            store(dir / "root" / c.placedAt, "#!/bin/sh\n");
            fs::permissions(dir / "root" / c.placedAt, fs::perms(0755));
        }
        const auto tool = OllamaInstaller::commandLineTool(files);
        EXPECT_EQ(tool.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(tool, dir / "root" / c.placedAt);
        }
        EXPECT_EQ(OllamaInstaller::serverInstalled(files, Setup::startsInstalled), c.found);
        // Under downloadsApp the command-line program does not count, even in the cases where
        // commandLineTool() has just found it.
        EXPECT_FALSE(OllamaInstaller::serverInstalled(files, Setup::downloadsApp)) << "on a Mac only the app counts";
    }
    ::setenv("PATH", keptPath.c_str(), 1);

    TempDir dir;
    const platform::FileManager files(dir / "root", dir / "home");
    // The counterpart of the loop: an application in the root's Applications folder does count
    // under downloadsApp.
    testing::makeOllamaApp(dir / "root" / "Applications" / "Ollama.app");
    EXPECT_TRUE(OllamaInstaller::serverInstalled(files, Setup::downloadsApp));
}

TEST_F(InstallerTest, TheDownloadRoadReportsProgressAndDeletesTheImage) {
    // A report that arrives once verifying has begun is dropped.
    OllamaInstaller::Progress saved;
    // Keeps a copy of the progress callback, so that it can still be called after the transfer has
    // returned.
    downloadBody = [&saved](const fs::path& destination, const OllamaInstaller::Progress& progress, CancelToken&) {
        store(destination, "image");
        progress(5, 10);
        progress(10, 10);
        saved = progress;
    };
    mountBody = [this, &saved](const fs::path&) {
        // Stands for a report that was under way when the transfer ended. If it got through, a
        // downloading(7, 10) would appear after verifying and the comparison with downloadRoad()
        // would fail.
        saved(7, 10);
        fs::path mountPoint = dir / "mount";
        testing::makeOllamaApp(mountPoint / "Ollama.app");
        return mountPoint;
    };
    auto installer = make();
    setUpAndWait(*installer);
    EXPECT_EQ(phases, downloadRoad());
    // The order matters here: the signature is checked before anything is copied, and the image is
    // detached after the copy but before the launch, which uses the installed copy.
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"isServerRunning", "download", "mount", "verify", "copyIn", "detach mount",
                                        "launch installed/Ollama.app/Contents/Resources/ollama", "waitForServer"}));
    ASSERT_EQ(destinations.size(), 1u);
    EXPECT_EQ(destinations[0].parent_path(), dir / "support");
    // Both the path actually used and the configured name are checked, since the two need not be
    // equal.
    EXPECT_FALSE(fs::exists(destinations[0]));
    EXPECT_FALSE(fs::exists(dir / "support" / "Ollama.dmg"));
}

// Every failure of the download road, with what it leaves behind.
TEST_F(InstallerTest, EachFailureEndsInItsSentence) {
    // One way to fail: how to arrange it, the sentence it ends in, and whether the image was
    // detached, its file kept and copying attempted.
    struct Case {
        std::string name;
        std::function<void(InstallerTest&)> arrange;
        std::string sentence;
        bool detached;
        bool imageKept;
        bool copied;
    };
    // The text thrown by the signature check, "bad signature", is replaced by this sentence. It is
    // kept in a variable because the loop also uses it to recognise that case.
    const std::string notSigned = Failure::notSignedByOllama().description();
    std::vector<Case> cases{
        {"download status",
         [](InstallerTest& t) {
             t.downloadBody = [](const fs::path&, const OllamaInstaller::Progress&, CancelToken&) {
                 throw Failure::downloadFailed("ollama.com answered 404");
             };
         },
         "The download did not finish: ollama.com answered 404", false, false, false},
        {"transfer error",
         [](InstallerTest& t) {
             t.downloadBody = [](const fs::path&, const OllamaInstaller::Progress&, CancelToken&) {
                 // An error that is not one of the installer's own failures is shown by its what()
                 // text alone, without "The download did not finish" in front.
                 throw std::system_error(std::make_error_code(std::errc::connection_refused), "connect");
             };
         },
         std::system_error(std::make_error_code(std::errc::connection_refused), "connect").what(), false, false, false},
        {"mount fails",
         [](InstallerTest& t) { t.mountBody = [](const fs::path&) -> fs::path { throw Failure::noAppInImage(); }; },
         "The download did not contain Ollama.", false, true, false},
        {"no app in image",
         [](InstallerTest& t) {
             // Here mounting succeeds but the folder is empty. Unlike a mount that throws, there
             // is something to detach, and the image file is deleted instead of kept.
             t.mountBody = [&t](const fs::path&) {
                 fs::create_directories(t.dir / "mount");
                 return t.dir / "mount";
             };
         },
         "The download did not contain Ollama.", true, false, false},
        {"signature",
         [](InstallerTest& t) { t.verifyBody = [](const fs::path&) { throw std::runtime_error("bad signature"); }; },
         notSigned, true, false, false},
        {"copy",
         [](InstallerTest& t) {
             // The copy counts as attempted although it throws, because the hook records the call
             // before running this body.
             t.copyInBody = [](const fs::path&) -> fs::path { throw Failure::copyFailed("Read-only file system"); };
         },
         "Ollama could not be copied into Applications: Read-only file system", true, false, true},
        {"launch",
         [](InstallerTest& t) {
             // By the time of the launch the application has been copied, so the image is already
             // detached and deleted.
             t.launchBody = [](const fs::path&) -> std::shared_ptr<RunningProcess> {
                 throw std::system_error(std::make_error_code(std::errc::permission_denied), "serve");
             };
         },
         std::system_error(std::make_error_code(std::errc::permission_denied), "serve").what(), true, false, true},
        {"no answer", [](InstallerTest& t) { t.waitBody = [] { return false; }; },
         "Ollama started but did not answer on this computer within 10 seconds.", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, loop and lists, so counts such as one detach refer to
        // that case alone.
        Rig t;
        c.arrange(t);
        auto installer = t.make();
        t.setUpAndWait(*installer);
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(t.phases.empty());
        EXPECT_EQ(t.phases.back(), Phase::failed(c.sentence));
        EXPECT_EQ(t.count("detach mount"), c.detached ? 1u : 0u);
        EXPECT_EQ(t.count("copyIn"), c.copied ? 1u : 0u);
        ASSERT_EQ(t.destinations.size(), 1u);
        // The first two cases throw before storing anything, so there is no image whose fate could
        // be checked.
        if (c.name != "download status" && c.name != "transfer error") {
            EXPECT_EQ(fs::exists(t.destinations[0]), c.imageKept);
        }
        // After a refused signature the downloaded program must never be started.
        if (c.sentence == notSigned) {
            EXPECT_EQ(t.count("launch installed/Ollama.app/Contents/Resources/ollama"), 0u);
        }
    }
}

TEST_F(InstallerTest, AServerExecutableThatCannotRunOpensTheDownloadPage) {
    existingApp = dir / "Applications" / "Ollama.app";
    auto executable = testing::makeOllamaApp(*existingApp);
    // Mode 0644 has no execute bit. The installer notices this before launching, so the set-up
    // fails with its own sentence and not with an error from the system.
    fs::permissions(executable, fs::perms(0644));
    auto installer = make();
    setUpAndWait(*installer);
    EXPECT_EQ(phases,
              std::vector<Phase>{Phase::failed("This version of Ollama does not have the server Corvane starts.")});
    EXPECT_EQ(count("openDownloadPage"), 1u);
    EXPECT_EQ(recorded().size(), 2u);  // the probe and the page: nothing launched
}

// ---------------------------------------------------------------- tasks and cancellation

TEST_F(InstallerTest, OverlappingSetUpsShareOneTask) {
    Latch gate("the test to let the server answer");
    // Holds the task inside waitForServer until the gate opens, so the set-up is certain to be
    // unfinished while the test looks at it.
    waitBody = [&gate] {
        gate.wait();
        return true;
    };
    existingApp = dir / "Applications" / "Ollama.app";
    testing::makeOllamaApp(*existingApp);
    auto installer = make();
    int done = 0;
    // Only the two calls with a callback add to done; setUp() in between has none, so the expected
    // total is 2.
    installer->setUpAndWait([&] { ++done; });
    installer->setUp();
    installer->setUpAndWait([&] { ++done; });
    ASSERT_TRUE(runUntil("the wait for the server", [&] { return count("waitForServer") == 1; }));
    gate.open();
    ASSERT_TRUE(runUntil("both callers' end", [&] { return done == 2; }));
    // One probe for three requests shows that the later two joined the first task and did not
    // start their own.
    EXPECT_EQ(count("isServerRunning"), 1u);
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting(), Phase::running()}));
}

TEST_F(InstallerTest, CancelDuringTheDownloadDeletesThePartialImage) {
    downloadBody = [this](const fs::path& destination, const OllamaInstaller::Progress&, CancelToken& cancel) {
        // The file is written before "part stored" is recorded, so once the test sees that entry
        // the partial image exists.
        store(destination, "part");
        record("part stored");
        // Nobody opens this latch. The wait ends only through the cancel token, and the body then
        // reports it by throwing Cancellation.
        Latch("the download's cancellation").wait(&cancel);
        throw OllamaInstaller::Cancellation();
    };
    auto installer = make();
    bool ended = false;
    installer->setUpAndWait([&] { ended = true; });
    // The transfer has begun once part of the image is stored.
    ASSERT_TRUE(runUntil("part of the image", [&] { return count("part stored") == 1; }));
    ASSERT_TRUE(fs::exists(destinations[0]));
    // The file and the phase are checked straight after this call, before the loop runs again:
    // cancel() does both itself and does not leave them to the task.
    installer->cancel();
    EXPECT_FALSE(fs::exists(destinations[0]));
    EXPECT_EQ(installer->phase(), Phase::notInstalled());
    // The completion callback is called for a cancelled set-up too.
    ASSERT_TRUE(runUntil("the task's end", [&] { return ended; }));
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::downloading(0, 0), Phase::notInstalled()}));
    // Checked again after the task has ended, in case its last steps brought the file back.
    EXPECT_FALSE(fs::exists(destinations[0]));
    EXPECT_EQ(count("mount"), 0u);
}

TEST_F(InstallerTest, ACancelledTaskDoesNotDisturbTheSetUpThatFollows) {
    Latch releaseFirst("the test to release the first transfer");
    Latch releaseSecond("the test to release the second transfer");
    // A failed assertion must not leave the transfers waiting for ever.
    struct OpenAtEnd {
        Latch& a;
        Latch& b;
        // The guard is declared after the latches and so is destroyed before them, which means
        // both are still alive when it opens them.
        ~OpenAtEnd() {
            a.open();
            b.open();
        }
    } openAtEnd{releaseFirst, releaseSecond};
    // Atomic because the second transfer starts on its own task while the first is still waiting
    // in this body.
    std::atomic<int> downloads{0};
    // The first transfer finishes despite the cancel; the second waits for the test.
    downloadBody = [&](const fs::path& destination, const OllamaInstaller::Progress& progress, CancelToken&) {
        // Each transfer keeps its own number, which selects its latch, its file content and its
        // report: (1, 10) for the first and (2, 10) for the second.
        int n = ++downloads;
        store(destination, "image " + std::to_string(n));
        (n == 1 ? releaseFirst : releaseSecond).wait();
        progress(n, 10);
    };
    auto installer = make();
    bool firstEnded = false;
    bool secondEnded = false;
    bool thirdEnded = false;
    installer->setUpAndWait([&] { firstEnded = true; });
    ASSERT_TRUE(runUntil("the first transfer", [&] { return count("download") == 1; }));
    installer->cancel();
    installer->setUpAndWait([&] { secondEnded = true; });
    ASSERT_TRUE(runUntil("the second transfer", [&] { return count("download") == 2; }));
    // The two set-ups use different files, so the first can clean up after itself without touching
    // the second's image.
    ASSERT_NE(destinations[0], destinations[1]);
    // The hook is counted as it is called; the transfer stores its image just after.
    ASSERT_TRUE(runUntil("the second image", [&] { return fs::exists(destinations[1]); }));

    releaseFirst.open();
    ASSERT_TRUE(runUntil("the first set-up's end", [&] { return firstEnded; }));
    // The old task left the new one alone: its image, its phase and its handle.
    EXPECT_FALSE(fs::exists(destinations[0]));
    EXPECT_TRUE(fs::exists(destinations[1]));
    // The first transfer has reported (1, 10) by now. The phase is still (0, 0), so a report from
    // a cancelled task is dropped.
    EXPECT_EQ(installer->phase(), Phase::downloading(0, 0));
    EXPECT_EQ(count("mount"), 0u);
    installer->setUpAndWait([&] { thirdEnded = true; });  // joins the running task

    releaseSecond.open();
    ASSERT_TRUE(runUntil("the later set-ups' end", [&] { return secondEnded && thirdEnded; }));
    // The third request added no transfer of its own, and only the second image was mounted.
    EXPECT_EQ(count("download"), 2u);
    EXPECT_EQ(count("mount"), 1u);
    // The whole history: the cancelled start, the reset, then an undisturbed second road in which
    // the only report is the second transfer's (2, 10).
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::downloading(0, 0), Phase::notInstalled(), Phase::downloading(0, 0),
                                          Phase::downloading(2, 10), Phase::verifying(), Phase::installing(),
                                          Phase::starting(), Phase::running()}));
    EXPECT_FALSE(fs::exists(destinations[1]));
}

TEST_F(InstallerTest, AnImageLeftByAFailedSetUpGoesWithTheNextDownloadOrACancel) {
    int mounts = 0;
    // A copy of the default body, taken before mountBody is replaced. Calling mountBody from the
    // new lambda would only call that lambda again.
    auto working = mountBody;
    mountBody = [&](const fs::path& image) -> fs::path {
        // Mounting works the second time only, so the first and third set-ups fail and each leaves
        // its image behind.
        if (++mounts == 2) return working(image);
        throw Failure::noAppInImage();
    };
    auto installer = make();
    setUpAndWait(*installer);
    ASSERT_EQ(installer->phase(), Phase::failed("The download did not contain Ollama."));
    EXPECT_TRUE(fs::exists(destinations[0]));

    setUpAndWait(*installer);  // the next download removes it first
    EXPECT_EQ(installer->phase(), Phase::running());
    EXPECT_FALSE(fs::exists(destinations[0]));

    // The phase is running, but the probe still answers false and no installed application is
    // reported, so this set-up downloads a third time.
    setUpAndWait(*installer);  // fails at mounting again
    ASSERT_EQ(destinations.size(), 3u);
    EXPECT_TRUE(fs::exists(destinations[2]));
    installer->cancel();  // no task runs: the image still goes
    EXPECT_FALSE(fs::exists(destinations[2]));
    EXPECT_EQ(installer->phase(), Phase::notInstalled());
}

TEST_F(InstallerTest, CancelWithoutATaskResetsEveryPhase) {
    // Lets the set-up end in running without launching a process, so cancel() finds neither a task
    // nor a server of ours.
    serverRunning = true;
    auto installer = make();
    setUpAndWait(*installer);
    installer->cancel();
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::running(), Phase::notInstalled()}));
}

// ---------------------------------------------------------------- the server process

TEST_F(InstallerTest, AServerWeStartedIsEndedBeforeAnotherIsLaunched) {
    existingApp = dir / "Applications" / "Ollama.app";
    testing::makeOllamaApp(*existingApp);
    std::vector<std::shared_ptr<FakeProcess>> launched;
    bool previousEndedFirst = true;
    launchBody = [&](const fs::path&) {
        // Looks at the process of the previous launch at the moment the next one begins; it has to
        // have ended by then, since both would want the same address.
        if (!launched.empty() && launched.back()->isRunning()) previousEndedFirst = false;
        launched.push_back(std::make_shared<FakeProcess>());
        return launched.back();
    };
    int waits = 0;
    // The first wait yields 1 > 1, which is false, and the second 2 > 1, so the first set-up fails
    // and the next succeeds.
    waitBody = [&] { return ++waits > 1; };
    auto installer = make();
    setUpAndWait(*installer);
    EXPECT_EQ(installer->phase(), Phase::failed(Failure::serverDidNotAnswer().description()));
    EXPECT_TRUE(installer->isRunningOurServer());  // runs on until stopServer

    setUpAndWait(*installer);
    EXPECT_EQ(installer->phase(), Phase::running());
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_TRUE(previousEndedFirst);
    // The second set-up ended the process of the first exactly once before launching its own.
    EXPECT_EQ(launched[0]->terminations, 1);

    installer->stopServer();
    EXPECT_EQ(launched[1]->terminations, 1);
    EXPECT_FALSE(installer->isRunningOurServer());
    // Stopping twice is harmless: the process has been let go, so its count stays at 1.
    installer->stopServer();
    EXPECT_EQ(launched[1]->terminations, 1);
}

TEST_F(InstallerTest, StopServerLeavesAServerThatEndedByItself) {
    existingApp = dir / "Applications" / "Ollama.app";
    testing::makeOllamaApp(*existingApp);
    // Kept by the test as well, so that it can make the process end behind the installer's back.
    auto process = std::make_shared<FakeProcess>();
    launchBody = [&](const fs::path&) { return process; };
    auto installer = make();
    setUpAndWait(*installer);
    process->running = false;
    installer->stopServer();
    // A process that is no longer running is not terminated, only forgotten.
    EXPECT_EQ(process->terminations, 0);
    EXPECT_FALSE(installer->isRunningOurServer());
}

TEST_F(InstallerTest, AnInstallerReleasedDuringItsTaskIsLeftAlone) {
    Latch gate("the test to let the server answer");
    waitBody = [&gate] {
        gate.wait();
        return true;
    };
    existingApp = dir / "Applications" / "Ollama.app";
    testing::makeOllamaApp(*existingApp);
    auto installer = make();
    bool ended = false;
    installer->setUpAndWait([&] { ended = true; });
    ASSERT_TRUE(runUntil("the wait for the server", [&] { return count("waitForServer") == 1; }));
    // Gives up the test's reference while the task is held at the gate, so the task finishes with
    // its installer released.
    installer.reset();
    gate.open();
    ASSERT_TRUE(runUntil("the task's end", [&] { return ended; }));
    // The callback for the set-up's end still came, but the running phase that would normally
    // follow was not reported.
    EXPECT_EQ(phases, std::vector<Phase>{Phase::starting()});
}

}  // namespace OllamaInstallerTest_cpp

}  // namespace
}  // namespace corvane
