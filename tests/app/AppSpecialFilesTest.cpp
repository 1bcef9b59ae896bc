// The built app with something other than a file where each file it reads
// lies: a pipe, a link to /dev/zero and a folder in the places of the
// Envelope Index, triage.json, config.json and the preferences. The app comes
// up, its Setup says the index is damaged (not that the folder needs read
// access), the digest answers once the index is back, the Triage section
// says triage.json cannot be read and Forget every decision clears the way,
// and Quit ends it at once, with all of them still in place: a reader that
// waited on a pipe or read a device without end left its work to the exit,
// or never ended.

#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config.hpp"
#include "DrivenApp.hpp"
#include "DrivenAppChecks.hpp"
#include "Generator.hpp"
#include "MailIndex.hpp"
#include "Panel/SetupPresenters.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"
#include "TriageStore.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ts = corvane::testing;
using corvane::driving::DrivenApp;

namespace {
namespace AppSpecialFilesTest_cpp {

enum class Special { pipe, zeroLink, folder };

struct Laid {
    const char* name;
    Special kind;
};

void lay(Special kind, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::remove_all(at);
    switch (kind) {
        case Special::pipe:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
            return;
        case Special::zeroLink:
            fs::create_symlink("/dev/zero", at);
            return;
        case Special::folder:
            fs::create_directory(at);
            return;
    }
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += "\n  " + t;
    return out;
}

class AppSpecialFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* h = std::getenv("HOME");
        previousHome_ = h ? h : "";
        // Whatever the app leaves running becomes this process's child when
        // the app ends, where the test can see it.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    void TearDown() override {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

private:
    std::string previousHome_;
};

TEST_F(AppSpecialFiles, ThePanelSaysWhatIsWrongTheDigestAnswersAndQuitEndsTheAppAtOnce) {
    const Laid cases[] = {
        {"a pipe", Special::pipe},
        {"a link to /dev/zero", Special::zeroLink},
        {"a folder", Special::folder},
    };
    // The damaged index's own sentence; the help on granting read access has
    // nothing to say of it.
    const std::string damaged = MailIndexError::sqlite("file is not a database").description();
    for (const Laid& laid : cases) {
        SCOPED_TRACE(std::string("each file's place holds ") + laid.name);
        ts::TempDir home;
        ::setenv("HOME", home.path().c_str(), 1);
        samplestore::GeneratorOptions options;
        options.home = home.path();
        options.messages = 200;
        options.seed = 11;
        options.now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        options.fileFraction = 0;
        samplestore::generate(options);
        const fs::path index = samplestore::StorePaths::forHome(home.path()).indexPath;
        const fs::path keptIndex = home.path() / "index-kept";
        fs::rename(index, keptIndex);
        for (const fs::path& at : {index, TriageStore::defaultPath(), Config::path(),
                                   home.path() / "Library" / "Preferences" / "io.ondrelworks.corvane.json"})
            lay(laid.kind, at);

        const fs::path errors = home.path() / "app-errors.txt";
        DrivenApp app(ts::binDir() / "corvane-app", home.path(), corvane::driving::offscreen(errors));
        test::LastWordsOnFailure words(app);
        auto shown = [&](const std::string& text) {
            return app.waitForText(
                "panel.window", [&](const std::string& t) { return t == text; }, 120s);
        };
        auto setupSaysDamaged = [&](const char* when) {
            if (!shown(damaged)) {
                ADD_FAILURE() << when << ", Setup never said the index is damaged; the panel shows:"
                              << joined(app.texts("panel.window"));
                return;
            }
            const auto texts = app.texts("panel.window");
            EXPECT_FALSE(driving::contains(texts, setup::texts::folderPermissionsHelp))
                << when << ", Setup blames the folder's permissions:" << joined(texts);
        };

        setupSaysDamaged("started so");
        // The settings and the preferences were set aside, each said in its
        // sentence, and the app went on with their defaults.
        const auto setAside = app.waitForText(
            "panel.window",
            [](const std::string& t) { return t.rfind("config.json could not be read and was moved to ", 0) == 0; },
            30s);
        if (setAside)
            EXPECT_NE(setAside->find("io.ondrelworks.corvane.json could not be read and was moved to "),
                      std::string::npos)
                << *setAside;
        else
            ADD_FAILURE() << "nothing said config.json was set aside; the panel shows:"
                          << joined(app.texts("panel.window"));

        // The index back: the checks find it, and the digest reads the mail
        // with triage.json still unreadable.
        fs::remove_all(index);
        fs::rename(keptIndex, index);
        EXPECT_TRUE(shown("2 of 2 permissions"))
            << "the index put back was never read; the panel shows:" << joined(app.texts("panel.window"));
        const auto digest = app.waitForText(
            "panel.window",
            [](const std::string& t) {
                const std::string end = "waiting on you";
                return t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0;
            },
            120s);
        EXPECT_TRUE(digest) << "the digest never answered; the panel shows:" << joined(app.texts("panel.window"));

        // The Triage section says why its decisions cannot be read and offers
        // to start them anew, which puts a working store in triage.json's
        // place; the thing is laid there again for the end.
        const std::string unreadable = TriageStore::StoreError(TriageStore::StoreError::notAFile).description();
        ASSERT_EQ(app.clickWhenInSight("section.Triage.header", 30s), "ok");
        EXPECT_TRUE(shown(unreadable)) << "the Triage section never said triage.json cannot be read; the panel shows:"
                                       << joined(app.texts("panel.window"));
        ASSERT_EQ(app.clickWhenInSight("triage.receipt.forget", 30s), "ok");
        EXPECT_TRUE(app.waitFor(
            "panel.window",
            [&](const std::vector<std::string>& texts) { return !driving::contains(texts, unreadable); }, 60s))
            << "the sentence stayed after Forget every decision; the panel shows:" << joined(app.texts("panel.window"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(TriageStore::defaultPath())))
            << "triage.json's place left as it was";
        lay(laid.kind, TriageStore::defaultPath());

        // The index gone bad again under the running app: Refresh says so.
        fs::rename(index, keptIndex);
        lay(laid.kind, index);
        ASSERT_EQ(app.clickWhenInSight("header.refresh", 30s), "ok");
        setupSaysDamaged("after Refresh");

        // Quit with every one still in place: the app ends in order, its work
        // done rather than left to the exit.
        const auto ending = app.quit(60s);
        EXPECT_TRUE(ending.clean()) << "the app " << ending.describe();
        EXPECT_EQ(app.lastWords(100'000).find("left to the exit"), std::string::npos)
            << "the app's work was still running at its end";
        test::expectNoSanitizerReport(app);
        EXPECT_TRUE(test::appLeftNoProcess()) << "processes of the app left behind";
    }
}

}  // namespace AppSpecialFilesTest_cpp
}  // namespace
