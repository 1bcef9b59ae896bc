// The installer end to end over its real operations: the image comes from a
// loopback server, the disk-image tool is the stand-in, the signature is
// checked against a pinned key, the application goes into Applications under a
// private root and the server it carries is a stand-in that answers on the
// address it is given (a free loopback port). Then this system's own way,
// where nothing is downloaded: an installed server program is started, and a
// missing one is reported as not installed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "InstallerFixtures.hpp"
#include "MainExecutor.hpp"
#include "Ollama.hpp"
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
namespace OllamaInstallerLiveTest_cpp {

using Phase = OllamaInstaller::Phase;

}  // namespace OllamaInstallerLiveTest_cpp
using testing::OllamaStandIn;
using testing::TempDir;

namespace OllamaInstallerLiveTest_cpp {

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

std::vector<fs::path> mountFolders() {
    std::vector<fs::path> found;
    if (!fs::exists(fs::temp_directory_path())) return found;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("Corvane-Ollama-", 0) == 0) found.push_back(e.path());
    return found;
}

class InstallerLive : public ::testing::Test {
protected:
    void SetUp() override {
        platform::FileManager::setDefaultRoots(dir / "root", dir / "home");
        platform::setDiskImageToolPath((testing::binDir() / "hdiutil").string());
        codesign::pinPublisherKey(OllamaInstaller::publisherTeamIdentifier, publisher.publicPEM);
        // Mount folders go to a temporary folder of this test's own.
        fs::create_directories(dir / "tmp");
        if (const char* old = std::getenv("TMPDIR")) oldTMPDIR = old;
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        setenv("OLLAMA_ORIGINS", "*", 1);
        setenv("FAKE_OLLAMA_REPORT", (dir / "report").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("OLLAMA_ORIGINS");
        if (oldTMPDIR) {
            setenv("TMPDIR", oldTMPDIR->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        unsetenv("FAKE_OLLAMA_REPORT");
        codesign::unpinPublisherKey(OllamaInstaller::publisherTeamIdentifier);
        platform::setDiskImageToolPath("");
        platform::FileManager::setDefaultRoots({}, {});
    }

    // The installer over these hooks, on a run loop of the test's own, its
    // phases recorded.
    std::shared_ptr<OllamaInstaller> make(OllamaInstaller::Hooks hooks) {
        auto installer = OllamaInstaller::create(std::move(hooks), loop);
        installer->setOnPhase([this](const Phase& p) { phases.push_back(p); });
        return installer;
    }
    void setUpAndWait(OllamaInstaller& installer) {
        bool done = false;
        installer.setUpAndWait([&] { done = true; });
        ASSERT_TRUE(loop->runUntil([&] { return done; }, std::chrono::seconds(60)))
            << "waited 60000 ms for the set-up's end";
    }

    TempDir dir;
    std::optional<std::string> oldTMPDIR;
    testing::SigningKey publisher = testing::SigningKey::generate();
    std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    std::vector<Phase> phases;
};

TEST_F(InstallerLive, DownloadsVerifiesInstallsStartsAndStopsTheServer) {
    ASSERT_EQ(fs::temp_directory_path(), dir / "tmp");
    const std::string address = "127.0.0.1:" + std::to_string(testing::freeLoopbackPort());
    const std::string serverURL = "http://" + address;
    const Ollama::Client client(serverURL);

    // An earlier Ollama in Applications without the server: it does not count
    // as installed, and the new copy replaces it.
    const fs::path installed = dir / "root" / "Applications" / "Ollama.app";
    fs::create_directories(installed / "Contents");
    testing::writeFile(installed / "Contents" / "Info.plist", "earlier");

    testing::makeOllamaApp(dir / "genuine" / "Ollama.app", testing::binDir() / "fake_ollama_serve");
    codesign::sign(dir / "genuine" / "Ollama.app", OllamaInstaller::publisherTeamIdentifier, publisher.privatePEM);
    std::string genuine = testing::makeDiskImage(dir / "genuine", dir / "genuine.dmg");
    fs::copy(dir / "genuine", dir / "tampered", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    testing::writeFile(dir / "tampered" / "Ollama.app" / "Contents" / "Resources" / "ollama",
                       "#!/bin/sh\necho owned\n");
    std::string tampered = testing::makeDiskImage(dir / "tampered", dir / "tampered.dmg");

    OllamaStandIn web;
    web.once("GET", "/download/Ollama.dmg", OllamaStandIn::Reply::text(tampered, 200, "application/octet-stream"));
    size_t half = genuine.size() / 2;
    web.on("GET", "/download/Ollama.dmg",
           OllamaStandIn::Reply::text(genuine.substr(0, half), 200, "application/octet-stream")
               .then(genuine.substr(half), std::chrono::milliseconds(100)));

    auto hooks = OllamaInstaller::Hooks::live(serverURL);
    // The Mac's way, with this system's stand-ins for the disk image and the signature.
    hooks.setup = platform::ServerSetup::downloadsApp;
    hooks.downloadDestination = dir / "support" / "Corvane" / "Ollama.dmg";
    auto liveDownload = hooks.download;
    hooks.download = [&, liveDownload](const std::string& source, const fs::path& destination,
                                       const OllamaInstaller::Progress& progress, CancelToken& cancel) {
        EXPECT_EQ(source, OllamaInstaller::imageURL());
        liveDownload(web.baseURL() + "/download/Ollama.dmg", destination, progress, cancel);
    };
    // Once, the copy meets a file it cannot copy (a pipe, put in after the check).
    bool breakCopy = false;
    auto liveCopyIn = hooks.copyIn;
    hooks.copyIn = [&breakCopy, liveCopyIn](const fs::path& application) {
        if (breakCopy) {
            breakCopy = false;
            EXPECT_EQ(::mkfifo((application / "Contents" / "pipe").c_str(), 0600), 0);
        }
        return liveCopyIn(application);
    };
    auto installer = make(hooks);

    // A tampered copy: refused, deleted, nothing copied or run.
    setUpAndWait(*installer);
    EXPECT_EQ(installer->phase(),
              Phase::failed("The download was not signed by Ollama, so nothing was run. The file has been deleted."));
    EXPECT_TRUE(fs::is_empty(dir / "support" / "Corvane"));
    EXPECT_EQ(testing::readFile(installed / "Contents" / "Info.plist"), "earlier");
    EXPECT_FALSE(fs::exists(dir / "report"));
    EXPECT_FALSE(installer->isRunningOurServer());

    // A copy that fails leaves the earlier Ollama as it was.
    breakCopy = true;
    setUpAndWait(*installer);
    ASSERT_TRUE(installer->phase().failureReason());
    EXPECT_EQ(installer->phase().failureReason()->rfind("Ollama could not be copied into Applications: ", 0), 0u)
        << *installer->phase().failureReason();
    EXPECT_EQ(testing::readFile(installed / "Contents" / "Info.plist"), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(installed.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(dir / "support" / "Corvane"));
    EXPECT_EQ(mountFolders(), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(dir / "report"));

    // The genuine copy.
    phases.clear();
    setUpAndWait(*installer);
    ASSERT_GE(phases.size(), 6u);
    EXPECT_EQ(phases.front(), Phase::downloading(0, 0));
    auto size = static_cast<int64_t>(genuine.size());
    EXPECT_NE(std::find(phases.begin(), phases.end(), Phase::downloading(size, size)), phases.end());
    EXPECT_EQ(std::vector<Phase>(phases.end() - 4, phases.end()),
              (std::vector<Phase>{Phase::verifying(), Phase::installing(), Phase::starting(), Phase::running()}));

    EXPECT_NE(testing::readFile(installed / "Contents" / "Info.plist"), "earlier");
    EXPECT_TRUE(platform::FileManager::defaultManager().isExecutableFile(installed / OllamaInstaller::cliPathInBundle));
    EXPECT_TRUE(fs::is_empty(dir / "support" / "Corvane"));
    EXPECT_EQ(mountFolders(), std::vector<fs::path>{});

    // The server that was started: "serve", the local address, no origins.
    std::string report = testing::readFile(dir / "report");
    EXPECT_EQ(linesStartingWith(report, "arg="),
              (std::vector<std::string>{(installed / OllamaInstaller::cliPathInBundle).string(), "serve"}));
    auto environment = linesStartingWith(report, "env=");
    EXPECT_NE(std::find(environment.begin(), environment.end(), "OLLAMA_HOST=" + address), environment.end());
    for (const auto& entry : environment) EXPECT_NE(entry.rfind("OLLAMA_ORIGINS=", 0), 0u) << entry;
    ASSERT_EQ(linesStartingWith(report, "pid=").size(), 1u);
    pid_t pid = std::stoi(linesStartingWith(report, "pid=")[0]);
    EXPECT_TRUE(installer->isRunningOurServer());
    EXPECT_TRUE(client.isRunning());

    // Stopping ends it, and no process is left behind.
    installer->stopServer();
    corvane::testing::eventually(
        "the server to end", [&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5));
    EXPECT_FALSE(installer->isRunningOurServer());
    EXPECT_FALSE(client.isRunning());
}

// Where the person installs programs by the system's own means: no server
// program, and the set-up fails saying so, having downloaded nothing; the
// program in the system's folder, and it is started, answers, and ends with
// the installer's stop.
TEST_F(InstallerLive, WhereThePersonInstallsTheServerAnInstalledOneIsStartedAndNothingIsDownloaded) {
    const std::string address = "127.0.0.1:" + std::to_string(testing::freeLoopbackPort());
    const Ollama::Client client("http://" + address);
    auto hooks = OllamaInstaller::Hooks::live("http://" + address);
    hooks.setup = platform::ServerSetup::startsInstalled;
    hooks.downloadDestination = dir / "support" / "Corvane" / "Ollama.dmg";
    int downloads = 0;
    hooks.download = [&downloads](const std::string&, const fs::path&, const OllamaInstaller::Progress&, CancelToken&) {
        ++downloads;
    };
    auto installer = make(hooks);

    setUpAndWait(*installer);
    EXPECT_EQ(phases, std::vector<Phase>{Phase::failed(
                          "Ollama is not installed on this computer. Install it from ollama.com, then try again.")});
    EXPECT_EQ(downloads, 0);
    EXPECT_FALSE(fs::exists(dir / "support"));
    EXPECT_FALSE(fs::exists(dir / "report"));

    const fs::path program = dir / "root" / "usr" / "bin" / "ollama";
    fs::create_directories(program.parent_path());
    fs::copy_file(testing::binDir() / "fake_ollama_serve", program);
    fs::permissions(program, fs::perms(0755));
    phases.clear();
    setUpAndWait(*installer);
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::starting(), Phase::running()}));
    EXPECT_EQ(downloads, 0);
    const std::string report = testing::readFile(dir / "report");
    EXPECT_EQ(linesStartingWith(report, "arg="), (std::vector<std::string>{program.string(), "serve"}));
    auto environment = linesStartingWith(report, "env=");
    EXPECT_NE(std::find(environment.begin(), environment.end(), "OLLAMA_HOST=" + address), environment.end());
    EXPECT_TRUE(client.isRunning());
    ASSERT_EQ(linesStartingWith(report, "pid=").size(), 1u);
    const pid_t pid = std::stoi(linesStartingWith(report, "pid=")[0]);

    installer->stopServer();
    corvane::testing::eventually(
        "the started server to end", [&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5));
    EXPECT_FALSE(client.isRunning());
}

}  // namespace OllamaInstallerLiveTest_cpp

}  // namespace
}  // namespace corvane
