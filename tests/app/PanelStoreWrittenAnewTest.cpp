// The panel of an app that keeps running while its store is written anew
// under it: the central model over the live services on a generated store,
// with the Mail stand-in listing the accounts, and the panel's models (its
// sections, the Setup rows and the Mail section) as the views bind them. After
// Refresh, once the Envelope Index is rebuilt and renamed into place and once
// the whole Mail folder is gone, the panel shows what the panel of an app
// started then shows; and while good indexes are renamed into place in turn,
// nothing it shows says the store is damaged or closed to this user.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "Generator.hpp"
#include "Panel/DigestViewModel.hpp"
#include "Panel/MailSectionsModel.hpp"
#include "Panel/SetupChecklistModel.hpp"
#include "Panel/StatusPanelModel.hpp"
#include "PanelFakes.hpp"
#include "Platform/ScriptRunner.hpp"
#include "QtPump.hpp"
#include "SampleStore.hpp"
#include "State/AppModel.hpp"
#include "State/AppServices.hpp"
#include "State/AppSnapshot.hpp"
#include "System/Updater.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ts = corvane::testing;

namespace {
namespace PanelStoreWrittenAnewTest_cpp {

// A store generated below home, dated now.
void generate(const fs::path& home, int64_t messages, uint64_t seed) {
    samplestore::GeneratorOptions options;
    options.home = home;
    options.messages = messages;
    options.seed = seed;
    options.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    options.fileFraction = 0;
    samplestore::generate(options);
}

std::string lineOf(const PanelSectionValues& s) {
    return (s.shown ? "shown " : "hidden ") + s.title.toStdString() + ": " + s.summary.toStdString() +
           (s.attention ? " (attention)" : "") + (s.good ? " (good)" : "");
}

std::string lineOf(const SetupCheckRow& row) {
    return row.title.toStdString() + " [" + row.tone.toStdString() + "] " + row.detailLines.join(" / ").toStdString();
}

// The running app's models on the live services, as the panel has them.
class RunningApp {
public:
    RunningApp() {
        AppModel::Environment env;
        env.services = std::make_shared<LiveAppServices>();
        env.scheduler = makeQtScheduler();
        env.defaults = std::make_shared<test::MemoryUserDefaults>();
        env.workspace = std::make_shared<test::RecordingWorkspace>();
        env.launcher = std::make_shared<test::RecordingLauncher>();
        env.log = std::make_shared<test::RecordingLog>();
        env.helper = ts::binDir() / "corvane-mcp";
        env.bundle = bundle_.path() / "Corvane.app";
        env.terminate = [] {};
        model_ = std::make_unique<AppModel>(env);
        state_.follow(*model_);
        panel_ = std::make_unique<StatusPanelModel>(
            state_, app_, std::make_shared<NoUpdater>(), env.scheduler,
            std::make_shared<AssistantDetailServices>(AssistantDetailServices::Parts{}));
        sections_ = MailSectionsModel::attach(*panel_, *model_, app_, nullptr);
    }
    ~RunningApp() {
        panel_.reset();
        model_.reset();
    }

    // What the panel's Refresh starts, to its end.
    void refresh() {
        auto refreshed = model_->refresh();
        ASSERT_TRUE(ts::pumpUntil(
            "the refresh's end", [&] { return refreshed.isReady(); }, 180s));
    }

    // What the panel shows: its sections, the Setup rows for the store and
    // Mail, its message, the count beside the menu bar icon, and the Mail
    // section's lists when it is shown. (How many days each row has waited
    // depends on the moment alone.)
    std::vector<std::string> shows() const {
        std::vector<std::string> lines = {lineOf(panel_->setupSection()),
                                          lineOf(panel_->assistantsSection()),
                                          lineOf(panel_->triageSection()),
                                          lineOf(panel_->mailSection()),
                                          lineOf(panel_->setup()->fullDiskAccessRow()),
                                          lineOf(panel_->setup()->mailAutomationRow()),
                                          "message: " + panel_->message().toStdString(),
                                          "menu bar: " + AppSnapshot::of(*model_).menuLabel()};
        if (!panel_->mailSection().shown) return lines;
        const DigestViewModel& digest = *sections_->digest();
        lines.push_back(digest.placeholder() ? "placeholder" : "lists");
        for (const auto* list : {digest.waitingOnYouRows(), digest.waitingOnThemRows()}) {
            for (const ThreadRow& row : list->rows())
                lines.push_back(row.subject.toStdString() + " | " + row.counterpart.toStdString() + " | " +
                                row.note.toStdString());
        }
        lines.push_back(digest.waitingOnYou().title.toStdString() + " / " + digest.waitingOnThem().title.toStdString());
        lines.push_back("bulk: " + digest.bulkText().toStdString());
        return lines;
    }

    const AppModel& model() const { return *model_; }

private:
    ts::TempDir bundle_;
    std::unique_ptr<AppModel> model_;
    AppState state_;
    test::RecordingAppActions app_;
    std::unique_ptr<StatusPanelModel> panel_;
    MailSectionsModel* sections_ = nullptr;  // the panel's child
};

class PanelStoreWrittenAnew : public ::testing::Test {
protected:
    void SetUp() override {
        const char* h = std::getenv("HOME");
        previousHome_ = h ? h : "";
        ::setenv("HOME", home_.path().c_str(), 1);
        platform::setScriptRunnerPath((ts::binDir() / "osascript-standin").string());
        generate(home_.path(), 300, 9);
    }
    void TearDown() override {
        platform::setScriptRunnerPath("");
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

    ts::TempDir home_;

private:
    std::string previousHome_;
};

TEST_F(PanelStoreWrittenAnew, AfterRefreshThePanelShowsWhatAFreshAppsPanelShows) {
    RunningApp living;
    living.refresh();
    ASSERT_TRUE(living.model().fullDiskAccess().isOK()) << living.model().fullDiskAccess().text;
    ASSERT_TRUE(living.model().digest()) << living.model().lastMessage().value_or("no digest and no message");
    const auto first = living.shows();

    // A program rebuilds the index beside it, with other mail under other row
    // ids, and renames it into place.
    {
        ts::TempDir rebuilt(home_.path());
        generate(rebuilt.path(), 400, 10);
        fs::rename(samplestore::StorePaths::forHome(rebuilt.path()).indexPath,
                   samplestore::StorePaths::forHome(home_.path()).indexPath);
    }
    living.refresh();
    {
        RunningApp fresh;
        fresh.refresh();
        EXPECT_EQ(living.shows(), fresh.shows()) << "after the index was rebuilt";
        EXPECT_NE(fresh.shows(), first) << "the rebuilt index shows as the first did";
    }

    // The whole Mail folder gone: the Setup row says there is no store.
    fs::remove_all(home_.path() / "Library" / "Mail");
    living.refresh();
    {
        RunningApp fresh;
        fresh.refresh();
        EXPECT_FALSE(fresh.model().fullDiskAccess().isOK());
        EXPECT_EQ(living.shows(), fresh.shows()) << "after the store was removed";
    }
}

// Good indexes renamed into place in turn, as Mail puts an index it rebuilt
// there, while the panel refreshes: each refresh reads the store and says
// nothing is wrong with it, and once the replacing stops, Refresh shows what
// the panel of an app started then shows.
TEST_F(PanelStoreWrittenAnew, WhileGoodIndexesAreRenamedIntoPlaceNothingIsSaidToBeWrong) {
    RunningApp living;
    living.refresh();
    ASSERT_TRUE(living.model().digest()) << living.model().lastMessage().value_or("no digest and no message");
    const fs::path index = samplestore::StorePaths::forHome(home_.path()).indexPath;
    const fs::path first = home_.path() / "first", second = home_.path() / "second";
    fs::copy_file(index, first);
    fs::copy_file(index, second);
    {
        ts::RenamedInTurn renaming(index, {first, second}, 100us);
        for (int i = 1; i <= 5; ++i) {
            SCOPED_TRACE("refresh " + std::to_string(i) + " while the index is replaced");
            living.refresh();
            EXPECT_TRUE(living.model().fullDiskAccess().isOK()) << living.model().fullDiskAccess().text;
            EXPECT_EQ(living.model().lastMessage(), std::nullopt);
        }
    }
    living.refresh();
    RunningApp fresh;
    fresh.refresh();
    EXPECT_EQ(living.shows(), fresh.shows());
}

}  // namespace PanelStoreWrittenAnewTest_cpp
}  // namespace
