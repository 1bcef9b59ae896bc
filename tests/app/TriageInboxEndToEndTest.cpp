// The Triage Inbox window's models end to end: a generated store of 2,000
// messages read through the mailbox, the Mail stand-in, the Kestrel and
// local-model stand-ins, the ranking on a worker thread and the Qt scheduler.
// The scan ends with every message in its section of the list.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "Config.hpp"
#include "Generator.hpp"
#include "KestrelStandIn.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "OllamaStandIn.hpp"
#include "Platform/ScriptRunner.hpp"
#include "QtPump.hpp"
#include "TestSupport.hpp"
#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxWindowModel.hpp"
#include "Triager.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {
namespace TriageInboxEndToEndTest_cpp {

// Given to the generator as its present moment, so the generated mail does not depend on the day
// the test runs.
constexpr int64_t storeNow = 1'800'000'000;

class TriageInboxEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string straight away, since the pointer from getenv may no longer be valid
        // after setenv.
        const char* home = std::getenv("HOME");
        previousHome_ = home ? home : "";
        ::setenv("HOME", homeDir.path().c_str(), 1);
        platform::setScriptRunnerPath("");

        samplestore::GeneratorOptions options;
        options.home = homeDir.path();
        options.messages = 2000;
        // A fixed seed and a fixed present moment let each run work on the same mail.
        options.seed = 3;
        options.now = storeNow;
        options.fileFraction = 0.2;
        const auto summary = samplestore::generate(options);
        // Kestrel for the first account only: the other's mail goes to the
        // local model, as far as its budget goes, and the rest stays unsorted.
        Config config = Config::load(settingsPath(), std::chrono::system_clock::now());
        config.triageEnabled = true;
        config.triageKey = "test-key";
        // The ID is known only after the store has been generated, which is why the settings are
        // written after it.
        config.triageAccountIDs = std::vector<std::string>{summary.accounts[0].id};
        // The mailbox below gets an empty Config and this path, so the key and the account reach
        // it through the file.
        config.save(settingsPath());

        // Every kind of answer, in turn.
        const std::pair<const char*, std::array<double, 3>> answers[] = {
            {"person", {0.9, 0.9, 1.8}},      {"person", {0.8, 0.7, 0.5}},    {"person", {0.2, 0.1, 0}},
            {"transactional", {0.1, 0.2, 0}}, {"newsletter", {0, 0, 0}},      {"junk", {0, 0.9, 2}},
            {"transactional", {0.1, 0.8, 1}}, {"newsletter", {0.05, 0.1, 0}},
        };
        // The eight answers repeat in turn, so the ninth request gets the first one again. That
        // makes fifty rounds, more answers than the 250 messages scanned.
        for (int i = 0; i < 400; ++i) {
            const auto& [kind, values] = answers[i % std::size(answers)];
            kestrel.enqueue({200, KestrelStandIn::answer(kind, 0.95, values[0], values[1], values[2]), {}, {}});
        }
        // Answers any request that comes after the queue has run out.
        kestrel.setDefault({200, KestrelStandIn::answer("person", 0.95, 0.3, 0.3, 0.3), {}, {}});
        ollama.setModels(
            {OllamaStandIn::Model("qwen3:8b", 5'000'000'000, "8.2B", std::vector<std::string>{"completion", "tools"})});
        // The local model gives the same answer to every message, so the variety of sections has
        // to come from Kestrel's queue.
        ollama.on(
            "POST", "/api/chat",
            OllamaStandIn::jsonAnswer(R"({"kind":"newsletter","needs_reply":0,"urgency":0,"action_required":0})"));

        mailbox = std::make_shared<Mailbox>(Config{}, settingsPath(), MailIndex::Location::forHome(homeDir.path()));
        auto session = std::make_shared<Kestrel::Session>();
        session->url = kestrel.url();
        // The decisions are kept in the temporary home, so the first scan finds none stored and
        // the second finds those of the first.
        mailbox->triageSetup.storePath = homeDir.path() / "triage.json";
        mailbox->triageSetup.kestrel = session;
        mailbox->triageSetup.localModelServer = ollama.baseURL();
    }

    // Later tests in the same process would otherwise look for their home in a directory that is
    // gone.
    void TearDown() override { ::setenv("HOME", previousHome_.c_str(), 1); }

    std::filesystem::path settingsPath() const {
        return homeDir.path() / "Library" / "Application Support" / "Corvane" / "config.json";
    }

    TempDir homeDir;
    KestrelStandIn kestrel;
    OllamaStandIn ollama;
    std::shared_ptr<Mailbox> mailbox;

private:
    std::string previousHome_;
};

TEST_F(TriageInboxEndToEnd, AScanOfTheNewestInboxMailEndsWithEveryMessageInItsSection) {
    // Declared before the window, which holds a pointer to it and so must be destroyed first.
    TriageInboxModel scan(std::make_shared<MailboxTriageSource>(mailbox), makeQtScheduler());
    TriageInboxWindowModel window(&scan, true, std::make_shared<triagetext::DateWords>("en_US", "UTC"));
    window.setTriageActive(true);
    window.setLimit(250);
    int decisionsSeen = 0;
    // Connected before the window is shown, so that no early decision is missed.
    QObject::connect(&scan, &TriageInboxModel::decisionsChanged, &scan, [&] { ++decisionsSeen; });

    window.shown();
    // Runs the Qt event loop while it waits, since results come back through the Qt scheduler. The
    // condition also holds before a scan begins, so this counts on shown() having started one by
    // the time it returns; finished() below confirms it.
    ASSERT_TRUE(pumpUntil(
        "the scan's end", [&] { return !scan.scanning(); }, 120s));
    ASSERT_FALSE(scan.problem()) << *scan.problem();
    ASSERT_TRUE(scan.finished());
    EXPECT_EQ(scan.total(), 250);
    EXPECT_EQ(scan.processed(), 250);
    ASSERT_EQ(scan.items().size(), 250u);
    EXPECT_GT(scan.freshKestrelCount(), 0);
    EXPECT_EQ(scan.cachedKestrelCount(), 0);
    EXPECT_GT(decisionsSeen, 0);
    EXPECT_EQ(window.status(), "ended");
    // The time taken varies from run to run, so only the start of the line is compared.
    EXPECT_TRUE(window.endLine().startsWith("Kestrel and this computer: 250 messages, sorted in "))
        << window.endLine().toStdString();

    // Every section open, every page shown, then every sender group open.
    for (auto section : allInboxSections) {
        // Toggling a section that is already open would close it, hence the check.
        if (!window.listState().expandedSections.count(section))
            window.toggleSection(QString::fromUtf8(sectionTitle(section).data()));
        // Seven times has to be enough for the longest section. If it is not, a remaining "more"
        // row fails the test below.
        for (int page = 0; page < 7; ++page) window.showMore(QString::fromUtf8(sectionTitle(section).data()));
    }
    // Loops over a copy, because opening a sender changes the list's rows. This comes after the
    // paging so that senders on later pages are opened too.
    for (const InboxRow& row : std::vector<InboxRow>(window.list()->rows()))
        if (row.kind == InboxRow::Kind::sender) window.toggleSender(QString::fromStdString(row.text));

    std::map<InboxSection, int64_t> expected;
    // Counted from the scan's items, independently of the list, so the list has something to be
    // checked against.
    for (const ThreadItem& item : scan.items()) ++expected[sectionOf(item)];
    EXPECT_GE(expected.size(), 5u) << "the answers spread over the sections";
    EXPECT_GT(expected[InboxSection::unsorted], 0);

    std::optional<InboxSection> current;
    std::set<int64_t> listed;
    std::vector<InboxSection> headers;
    double lastKey = 0;
    for (const InboxRow& row : window.list()->rows()) {
        switch (row.kind) {
            case InboxRow::Kind::section:
                current = row.section;
                headers.push_back(row.section);
                EXPECT_EQ(row.count, expected[row.section]);
                EXPECT_EQ(row.text, std::to_string(expected[row.section]));
                // Starts each section afresh: the first key is compared with infinity and passes
                // whatever it is.
                lastKey = std::numeric_limits<double>::infinity();
                break;
            case InboxRow::Kind::message:
                // Stops at a message that comes before any header, which also keeps the next line
                // from reading an empty optional.
                ASSERT_TRUE(current);
                EXPECT_EQ(sectionOf(row.item), *current) << row.item.messageID;
                EXPECT_EQ(row.section, *current);
                EXPECT_TRUE(listed.insert(row.item.messageID).second) << "listed twice: " << row.item.messageID;
                // Keys may stay equal or fall but not rise: 5, 3, 3 passes, 3 then 5 fails. The
                // other sections are not held to this order.
                if (isAction(*current)) {
                    EXPECT_LE(sortKey(row.item), lastKey) << "ranked within the section";
                    lastKey = sortKey(row.item);
                }
                break;
            case InboxRow::Kind::sender:
                EXPECT_TRUE(row.open);
                break;
            case InboxRow::Kind::more:
                ADD_FAILURE() << "every page is shown";
                break;
        }
    }
    // Together with the duplicate check above, this shows that each scanned message is listed
    // exactly once.
    EXPECT_EQ(listed.size(), 250u);
    EXPECT_TRUE(std::is_sorted(headers.begin(), headers.end()));
    // A sorted list may still repeat a header. Matching the number of sections rules that out.
    EXPECT_EQ(headers.size(), expected.size());
    EXPECT_FALSE(window.unsortedNote().isEmpty());

    // The next scan takes the answers Kestrel gave as stored ones.
    const size_t requests = kestrel.requestCount();
    // The request count is taken just before this, so any new request during the second scan would
    // show.
    window.scanAgain();
    ASSERT_TRUE(pumpUntil(
        "the second scan's end", [&] { return !scan.scanning(); }, 120s));
    EXPECT_TRUE(scan.finished());
    EXPECT_EQ(kestrel.requestCount(), requests);
    EXPECT_EQ(scan.freshKestrelCount(), 0);
    EXPECT_GT(scan.cachedKestrelCount(), 0);
}

}  // namespace TriageInboxEndToEndTest_cpp
}  // namespace
