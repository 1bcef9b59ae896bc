// The app with triage.json damaged in each way a person meets: broken JSON,
// JSON of another shape, a pipe, a folder and a link to /dev/zero in its
// place. The panel's Triage receipt says why the decisions cannot be read,
// naming the file, and offers "Forget every decision" whatever its counts; a
// Triage Inbox scan asks the local model nothing, says that the decisions
// cannot be kept with the same sentence and the way out, and never to run
// again; once the panel's "Forget every decision" has run, a scan sorts. A
// damaged file is read once for them all.
// The central model runs over the live services, the scan over the mailbox,
// with the Mail stand-in and the local model server's stand-in.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "LiveModels.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "OllamaStandIn.hpp"
#include "Panel/TriageSectionModel.hpp"
#include "Platform/ScriptRunner.hpp"
#include "TestSupport.hpp"
#include "TriageInbox/TriageInboxWindowModel.hpp"
#include "TriageStore.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ts = corvane::testing;

namespace {
namespace TriageNotKeptTest_cpp {

enum class Damage { brokenJSON, otherShape, pipe, folder, zeroLink };

struct Kind {
    const char* name;
    Damage damage;
    const char* sentence;
};

const Kind kinds[] = {
    {"BrokenJSON", Damage::brokenJSON, "The triage decisions could not be read: triage.json is not valid JSON."},
    {"JSONOfAnotherShape", Damage::otherShape,
     "The triage decisions could not be read: triage.json holds something other than triage decisions."},
    {"Pipe", Damage::pipe, "The triage decisions could not be read: triage.json is not a regular file."},
    {"Folder", Damage::folder, "The triage decisions could not be read: triage.json is not a regular file."},
    {"LinkToDevZero", Damage::zeroLink, "The triage decisions could not be read: triage.json is not a regular file."},
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

void lay(Damage damage, const fs::path& at) {
    fs::create_directories(at.parent_path());
    switch (damage) {
        case Damage::brokenJSON:
            ts::writeFile(at, R"({"version": 1, "entries": [tru)");
            return;
        case Damage::otherShape: {
            std::string zeros = "[0";
            for (int i = 0; i < 10'000; ++i) zeros += ",0";
            ts::writeFile(at, zeros + "]");
            return;
        }
        case Damage::pipe:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
            return;
        case Damage::folder:
            fs::create_directory(at);
            return;
        case Damage::zeroLink:
            fs::create_symlink("/dev/zero", at);
            return;
    }
}

class TriageNotKept : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        const char* h = std::getenv("HOME");
        previousHome_ = h ? h : "";
        ::setenv("HOME", home_.path().c_str(), 1);
        platform::setScriptRunnerPath((ts::binDir() / "osascript-standin").string());
        // The local model reads each message's body.
        ts::generateStoreDatedNow(home_.path(), 200, 5, 1);

        ollama_.setModels({ts::OllamaStandIn::Model("qwen3:8b", 5'000'000'000, "8.2B",
                                                    std::vector<std::string>{"completion", "tools"})});
        ollama_.on(
            "POST", "/api/chat",
            ts::OllamaStandIn::jsonAnswer(R"({"kind":"person","needs_reply":1,"urgency":1,"action_required":1})"));
        // The scan's mailbox keeps its decisions where the app's own does.
        mailbox_ = std::make_shared<Mailbox>(Config{}, Config::path(), MailIndex::Location::forHome(home_.path()));
        mailbox_->triageSetup.localModelServer = ollama_.baseURL();
    }
    void TearDown() override {
        platform::setScriptRunnerPath("");
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

    ts::TempDir home_;
    ts::OllamaStandIn ollama_;
    std::shared_ptr<Mailbox> mailbox_;

private:
    std::string previousHome_;
};

TEST_P(TriageNotKept, ThePanelAndTheInboxSayWhyAndForgettingEveryDecisionMendsIt) {
    const Kind& kind = GetParam();
    const fs::path file = TriageStore::defaultPath();
    lay(kind.damage, file);
    const auto laid = fs::symlink_status(file).type();
    // The file judged once for every reader in the app: once it has settled,
    // what one reader found of this version of it is every other's.
    const bool aFile = laid == fs::file_type::regular;
    if (aFile) ts::waitUntilChangedLongAgo(file, TriageStore::settleTime);
    ts::FileReads reads(file);

    test::LiveModels app;
    app.refresh();
    ASSERT_TRUE(app.model().digest()) << app.model().lastMessage().value_or("no digest and no message");
    // Kestrel is off: before, the receipt was not shown at all.
    TriageSectionModel* triage = app.sections().newTriageSection(nullptr);
    EXPECT_TRUE(triage->receiptShown());
    EXPECT_EQ(triage->receiptProblem().toStdString(), kind.sentence);
    EXPECT_TRUE(triage->forgetVisible());

    TriageInboxModel scan(std::make_shared<MailboxTriageSource>(mailbox_), makeQtScheduler());
    TriageInboxWindowModel window(&scan, true, std::make_shared<triagetext::DateWords>("en_US", "UTC"));
    window.shown();
    ASSERT_TRUE(ts::pumpUntil(
        "the scan's end", [&] { return !scan.scanning(); }, 120s));
    ASSERT_FALSE(scan.problem()) << *scan.problem();
    EXPECT_TRUE(scan.finished());
    EXPECT_TRUE(ollama_.requests("/api/chat").empty()) << "the local model was asked for decisions it cannot keep";
    const std::string count = std::to_string(scan.items().size());
    ASSERT_GT(scan.items().size(), 0u);
    EXPECT_EQ(window.endLine().toStdString(), count + " messages, none sorted.");
    EXPECT_EQ(window.unsortedNote().toStdString(), count + " not sorted: the decisions cannot be kept. " +
                                                       kind.sentence +
                                                       " Forget every decision in the panel's Triage section to "
                                                       "start them anew.");
    EXPECT_EQ(window.unsortedNote().indexOf("again"), -1);
    EXPECT_EQ(fs::symlink_status(file).type(), laid) << "left in place";
    EXPECT_EQ(reads.count(), aFile ? 1 : 0) << "the panel, its digest and the scan read triage.json";

    triage->forgetDecisions();
    ASSERT_TRUE(ts::pumpUntil(
        "the decisions forgotten", [&] { return triage->receiptProblem().isEmpty(); }, 60s))
        << app.model().lastMessage().value_or("no message");
    EXPECT_FALSE(triage->forgetVisible()) << "nothing left to forget";

    window.scanAgain();
    ASSERT_TRUE(ts::pumpUntil(
        "the scan after forgetting", [&] { return !scan.scanning(); }, 120s));
    EXPECT_TRUE(scan.finished());
    EXPECT_FALSE(scan.notKept());
    EXPECT_FALSE(ollama_.requests("/api/chat").empty());
    EXPECT_TRUE(std::any_of(scan.items().begin(), scan.items().end(),
                            [](const ThreadItem& item) { return item.triage.has_value(); }))
        << window.endLine().toStdString() << " " << window.unsortedNote().toStdString();
    EXPECT_EQ(window.unsortedNote().indexOf("cannot be kept"), -1) << window.unsortedNote().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachDamage, TriageNotKept, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace TriageNotKeptTest_cpp
}  // namespace
