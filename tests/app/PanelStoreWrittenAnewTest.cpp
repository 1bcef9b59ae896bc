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

#include "LiveModels.hpp"
#include "Panel/DigestViewModel.hpp"
#include "Panel/SetupChecklistModel.hpp"
#include "Platform/ScriptRunner.hpp"
#include "SampleStore.hpp"
#include "State/AppSnapshot.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ts = corvane::testing;

namespace {
namespace PanelStoreWrittenAnewTest_cpp {

std::string lineOf(const PanelSectionValues& s) {
    return (s.shown ? "shown " : "hidden ") + s.title.toStdString() + ": " + s.summary.toStdString() +
           (s.attention ? " (attention)" : "") + (s.good ? " (good)" : "");
}

std::string lineOf(const SetupCheckRow& row) {
    return row.title.toStdString() + " [" + row.tone.toStdString() + "] " + row.detailLines.join(" / ").toStdString();
}

// What the panel shows: its sections, the Setup rows for the store and Mail,
// its message, the count beside the menu bar icon, and the Mail section's
// lists when it is shown. (How many days each row has waited depends on the
// moment alone.)
std::vector<std::string> shows(const test::LiveModels& app) {
    StatusPanelModel& panel = app.panel();
    std::vector<std::string> lines = {lineOf(panel.setupSection()),
                                      lineOf(panel.assistantsSection()),
                                      lineOf(panel.triageSection()),
                                      lineOf(panel.mailSection()),
                                      lineOf(panel.setup()->fullDiskAccessRow()),
                                      lineOf(panel.setup()->mailAutomationRow()),
                                      "message: " + panel.message().toStdString(),
                                      "menu bar: " + AppSnapshot::of(app.model()).menuLabel()};
    if (!panel.mailSection().shown) return lines;
    const DigestViewModel& digest = *app.sections().digest();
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

class PanelStoreWrittenAnew : public ::testing::Test {
protected:
    void SetUp() override {
        const char* h = std::getenv("HOME");
        previousHome_ = h ? h : "";
        ::setenv("HOME", home_.path().c_str(), 1);
        platform::setScriptRunnerPath((ts::binDir() / "osascript-standin").string());
        ts::generateStoreDatedNow(home_.path(), 300, 9);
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
    test::LiveModels living;
    living.refresh();
    ASSERT_TRUE(living.model().fullDiskAccess().isOK()) << living.model().fullDiskAccess().text;
    ASSERT_TRUE(living.model().digest()) << living.model().lastMessage().value_or("no digest and no message");
    const auto first = shows(living);

    // A program rebuilds the index beside it, with other mail under other row
    // ids, and renames it into place.
    {
        ts::TempDir rebuilt(home_.path());
        ts::generateStoreDatedNow(rebuilt.path(), 400, 10);
        fs::rename(samplestore::StorePaths::forHome(rebuilt.path()).indexPath,
                   samplestore::StorePaths::forHome(home_.path()).indexPath);
    }
    living.refresh();
    {
        test::LiveModels fresh;
        fresh.refresh();
        EXPECT_EQ(shows(living), shows(fresh)) << "after the index was rebuilt";
        EXPECT_NE(shows(fresh), first) << "the rebuilt index shows as the first did";
    }

    // The whole Mail folder gone: the Setup row says there is no store.
    fs::remove_all(home_.path() / "Library" / "Mail");
    living.refresh();
    {
        test::LiveModels fresh;
        fresh.refresh();
        EXPECT_FALSE(fresh.model().fullDiskAccess().isOK());
        EXPECT_EQ(shows(living), shows(fresh)) << "after the store was removed";
    }
}

// Good indexes renamed into place in turn, as Mail puts an index it rebuilt
// there, while the panel refreshes: each refresh reads the store and says
// nothing is wrong with it, and once the replacing stops, Refresh shows what
// the panel of an app started then shows.
TEST_F(PanelStoreWrittenAnew, WhileGoodIndexesAreRenamedIntoPlaceNothingIsSaidToBeWrong) {
    test::LiveModels living;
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
    test::LiveModels fresh;
    fresh.refresh();
    EXPECT_EQ(shows(living), shows(fresh));
}

}  // namespace PanelStoreWrittenAnewTest_cpp
}  // namespace
