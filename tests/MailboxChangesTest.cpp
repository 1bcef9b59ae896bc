// What the index keeps between calls follows the changes Mail makes to the
// store: after each kind of change another connection makes, and several at
// once, an index that lived through them answers as one made afresh on the
// same store (the reads the digest, the waiting lists, the bulk senders, the
// inbox lists and the triage scan make, for the visible accounts and for
// others), on generated stores of several sizes and seeds; and a mailbox that
// lived through them gives the digest, waiting lists, bulk senders, inbox
// lists and triage scan a fresh mailbox gives, also after an account is
// hidden and shown again. The stores are small, as the tests run under the
// sanitizers; the digest benchmark times the same changes on large ones.
// Mail's accounts come from a fake script runner that lists the store's
// accounts as the Mail stand-in would (the stand-in's own start would be most
// of the test's time).

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Config.hpp"
#include "Digest.hpp"
#include "Generator.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "OllamaStandIn.hpp"
#include "Platform/ScriptRunner.hpp"
#include "StoreChanges.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"

using namespace corvane;
using samplestore::StoreChange;
using samplestore::StoreChanges;

namespace {
namespace MailboxChangesTest_cpp {

constexpr int64_t storeNow = 1'800'000'000;

// A generated store below a home folder of its own, changed by another
// connection, and indexes and mailboxes reading it on one clock.
class ChangingStore {
public:
    ChangingStore(int64_t messages, uint64_t seed) {
        const char* home = std::getenv("HOME");
        previousHome_ = home ? home : "";
        ::setenv("HOME", dir_.path().c_str(), 1);
        samplestore::GeneratorOptions options;
        options.home = dir_.path();
        options.messages = messages;
        options.seed = seed;
        options.now = storeNow;
        options.fileFraction = 0;
        summary_ = samplestore::generate(options);
        StoreChanges::Options changing;
        changing.seed = seed;
        changing.now = storeNow - 7200;
        changes_ = std::make_unique<StoreChanges>(dir_.path(), changing);
        std::string listing;
        for (const auto& account : summary_.accounts) {
            listing += account.id + "\t" + account.name + "\t" + (account.enabled ? "true" : "false") + "\t" +
                       text::join(account.addresses, ",") + "\n";
        }
        for (const char* name : {"FAKE_OSA_STDERR", "FAKE_OSA_EXIT", "FAKE_OSA_HANG", "FAKE_OSA_RECORD"})
            ::unsetenv(name);
        ::setenv("FAKE_OSA_STDOUT", listing.c_str(), 1);
        platform::setScriptRunnerPath((corvane::testing::binDir() / "fakeosascript").string());
    }
    ~ChangingStore() {
        platform::setScriptRunnerPath("");
        ::unsetenv("FAKE_OSA_STDOUT");
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

    std::filesystem::path settings() const {
        return dir_.path() / "Library" / "Application Support" / "Corvane" / "config.json";
    }

    std::unique_ptr<MailIndex> index() {
        return std::make_unique<MailIndex>(MailIndex::Location::forHome(dir_.path()), clock_);
    }

    std::unique_ptr<Mailbox> mailbox() {
        auto made = std::make_unique<Mailbox>(Config{}, settings(), MailIndex::Location::forHome(dir_.path()), clock_);
        made->triageSetup.storePath = dir_.path() / "triage.json";
        made->triageSetup.localModelServer = ollama_.baseURL();
        return made;
    }

    std::optional<int64_t> change(StoreChange kind) { return changes_->make(kind); }
    void advance(std::chrono::nanoseconds by) { clock_->advance(by); }

    // The settings hide these addresses, and only these.
    void hide(std::vector<std::string> addresses) {
        Config config = Config::load(settings(), std::chrono::system_clock::now());
        config.hiddenAddresses = std::move(addresses);
        config.save(settings());
    }

    const samplestore::GeneratorSummary& summary() const { return summary_; }

private:
    corvane::testing::TempDir dir_;
    std::string previousHome_;
    samplestore::GeneratorSummary summary_;
    std::unique_ptr<StoreChanges> changes_;
    std::shared_ptr<ManualClock> clock_ =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(storeNow)));
    corvane::testing::OllamaStandIn ollama_;  // lists no model: the ranking decides nothing
};

// The changes between two looks: each kind alone, then several at once.
std::vector<std::vector<StoreChange>> changeSteps() {
    std::vector<std::vector<StoreChange>> steps;
    for (const StoreChange kind : StoreChanges::kinds()) steps.push_back({kind});
    steps.push_back({StoreChange::movedIntoSent, StoreChange::sentDeleted, StoreChange::addedToSent,
                     StoreChange::expunged, StoreChange::undeleted, StoreChange::bulkAdded});
    // Folders and mail moving between them at once.
    steps.push_back({StoreChange::mailboxAdded, StoreChange::movedOutOfSent, StoreChange::mailboxRenamed,
                     StoreChange::movedIntoSent, StoreChange::mailboxRemoved, StoreChange::expunged,
                     StoreChange::deleted});
    return steps;
}

std::string nameOf(const std::vector<StoreChange>& step) {
    std::string name;
    for (const StoreChange kind : step) name += (name.empty() ? "" : ", ") + std::string(StoreChanges::name(kind));
    return name;
}

// The index reads of the digest, the waiting lists, the bulk senders, the inbox
// lists and the triage scan, asked of both indexes.
void expectAsAFreshIndex(const ChangingStore& store, MailIndex& living, MailIndex& fresh) {
    const auto& accounts = store.summary().accounts;
    std::vector<std::string> ids;
    for (const auto& account : accounts) ids.push_back(account.id);
    const std::set<std::string> all(ids.begin(), ids.end());
    const std::set<std::string> some(ids.begin(), ids.begin() + 2);

    EXPECT_EQ(living.waitingOnYouRows(30, 50), fresh.waitingOnYouRows(30, 50));
    EXPECT_EQ(living.waitingOnThem(90, 3, 50), fresh.waitingOnThem(90, 3, 50));
    EXPECT_EQ(living.waitingOnThem(400, 0, 20), fresh.waitingOnThem(400, 0, 20));
    // Whether each bulk sender is there, as the digest asks, before the list.
    EXPECT_EQ(living.bulkSenderCounts(90), fresh.bulkSenderCounts(90));
    EXPECT_EQ(living.bulkSenderCount(30), fresh.bulkSenderCount(30));
    EXPECT_EQ(living.allBulkSenders(90), fresh.allBulkSenders(90));
    EXPECT_EQ(living.listInboxes(ids, 3, 30, 30), fresh.listInboxes(ids, 3, 30, 30));
    const auto scan = fresh.listInboxes(ids, std::nullopt, 1000, 1000);
    EXPECT_EQ(living.listInboxes(ids, std::nullopt, 1000, 1000), scan);
    std::vector<int64_t> scanned;
    for (const auto& row : scan) scanned.push_back(row.message.id);
    for (const auto& visible : {all, some}) {
        EXPECT_EQ(living.triageInboxSignals(scanned, visible), fresh.triageInboxSignals(scanned, visible));
        EXPECT_EQ(living.triageKnownAddresses(visible), fresh.triageKnownAddresses(visible));
    }
    EXPECT_EQ(living.sentToAddresses(), fresh.sentToAddresses());
}

// Everything the mailbox's lists give, as the tools and the app ask for them.
struct Answers {
    Digest digest;
    std::vector<BulkSender> bulkSenders;
    std::vector<Mailbox::InboxEntry> inbox;
    std::vector<Mailbox::InboxEntry> longInbox;
    std::vector<WaitingRow> triageRows;
};

Answers answersOf(Mailbox& mailbox) {
    Answers a;
    a.digest = mailbox.digest();
    a.bulkSenders = mailbox.bulkSenders(90, 500);
    a.inbox = mailbox.inbox(std::nullopt, 3, 30);
    a.longInbox = mailbox.inbox(std::nullopt, 90, 200);
    a.triageRows = mailbox.triageInboxRows(300);
    return a;
}

void expectAsAFreshMailbox(ChangingStore& store, Mailbox& living, const std::string& after) {
    SCOPED_TRACE("after " + after);
    const Answers kept = answersOf(living);
    const Answers fresh = answersOf(*store.mailbox());
    EXPECT_EQ(kept.digest, fresh.digest);
    EXPECT_EQ(kept.bulkSenders, fresh.bulkSenders);
    EXPECT_EQ(kept.inbox, fresh.inbox);
    EXPECT_EQ(kept.longInbox, fresh.longInbox);
    EXPECT_EQ(kept.triageRows, fresh.triageRows);
}

TEST(MailIndexThroughChanges, AnswersAsAFreshIndexAfterEachKindOfChange) {
    struct Case {
        int64_t messages;
        uint64_t seed;
    };
    for (const Case& c : {Case{300, 1}, Case{1200, 7}, Case{2500, 3}}) {
        SCOPED_TRACE(std::to_string(c.messages) + " messages, seed " + std::to_string(c.seed));
        ChangingStore store(c.messages, c.seed);
        auto living = store.index();
        expectAsAFreshIndex(store, *living, *store.index());
        for (const auto& step : changeSteps()) {
            SCOPED_TRACE("after " + nameOf(step));
            for (const StoreChange kind : step) ASSERT_TRUE(store.change(kind).has_value()) << StoreChanges::name(kind);
            expectAsAFreshIndex(store, *living, *store.index());
        }
    }
}

TEST(MailboxThroughChanges, GivesTheListsAFreshMailboxGivesAfterEachKindOfChange) {
    ChangingStore store(600, 5);
    auto living = store.mailbox();
    expectAsAFreshMailbox(store, *living, "nothing");
    for (const auto& step : changeSteps()) {
        for (const StoreChange kind : step) ASSERT_TRUE(store.change(kind).has_value()) << StoreChanges::name(kind);
        expectAsAFreshMailbox(store, *living, nameOf(step));
    }
    // The work account hidden, then shown again.
    std::vector<std::string> hidden = store.summary().hiddenAddresses;
    hidden.push_back(store.summary().accounts[1].addresses[0]);
    store.hide(hidden);
    expectAsAFreshMailbox(store, *living, "an account hidden");
    store.hide(store.summary().hiddenAddresses);
    expectAsAFreshMailbox(store, *living, "an account shown");
    // Changes to the store while an account is hidden, seen once it is shown.
    store.hide(hidden);
    expectAsAFreshMailbox(store, *living, "an account hidden again");
    for (const StoreChange kind : {StoreChange::movedOutOfSent, StoreChange::expunged, StoreChange::mailboxRenamed,
                                   StoreChange::bulkAdded, StoreChange::deleted}) {
        ASSERT_TRUE(store.change(kind).has_value()) << StoreChanges::name(kind);
    }
    expectAsAFreshMailbox(store, *living, "changes made while it was hidden");
    store.hide(store.summary().hiddenAddresses);
    expectAsAFreshMailbox(store, *living, "it shown after them");
}

// The steps SQLite's virtual machine takes on the connections opened while it
// lives (every connection of the process), counted in calls of a progress
// handler: what reads cost, whatever the machine's load.
class StepCount {
public:
    static constexpr int stepsPerCall = 16;

    StepCount() {
        steps_ = 0;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StepCount::onOpen));
    }
    ~StepCount() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StepCount::onOpen)); }
    StepCount(const StepCount&) = delete;
    StepCount& operator=(const StepCount&) = delete;

    // The steps the reads take.
    static uint64_t of(const std::function<void()>& reads) {
        const uint64_t before = steps_;
        reads();
        return steps_ - before;
    }

private:
    static int onOpen(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_progress_handler(db, stepsPerCall, &StepCount::onSteps, nullptr);
        return SQLITE_OK;
    }
    static int onSteps(void*) {
        steps_ += stepsPerCall;
        return 0;
    }
    static inline std::atomic<uint64_t> steps_{0};
};

TEST(MailIndexThroughChanges, MendsWhatItKeptRatherThanReadingItAgain) {
    ChangingStore store(20000, 11);
    StepCount count;
    auto living = store.index();
    std::set<std::string> all;
    for (const auto& account : store.summary().accounts) all.insert(account.id);
    // What the digest and the triage scan read of what the index keeps: the
    // sent mailboxes' addresses and whether each bulk sender is there.
    struct Work {
        uint64_t sent = 0, bulk = 0;
        uint64_t total() const { return sent + bulk; }
    };
    auto work = [&](MailIndex& index) {
        Work w;
        w.sent = StepCount::of([&] {
            index.triageKnownAddresses(all);
            index.sentToAddresses();
        });
        w.bulk = StepCount::of([&] { index.bulkSenderCount(90); });
        return w;
    };
    work(*living);
    std::vector<std::pair<StoreChange, Work>> mended;
    for (const StoreChange kind : StoreChanges::kinds()) {
        ASSERT_TRUE(store.change(kind).has_value()) << StoreChanges::name(kind);
        mended.emplace_back(kind, work(*living));
        const Work fresh = work(*store.index());
        // The bulk senders are not counted again: each one's being there is
        // followed.
        EXPECT_LT(mended.back().second.bulk * 4, fresh.bulk * 3)
            << "after " << StoreChanges::name(kind) << ": " << mended.back().second.bulk << " steps against "
            << fresh.bulk << " of a fresh index";
    }
    // Every kind at the cost of the most common one, a flag toggled: nothing
    // kept is read again in full.
    const uint64_t common = mended.front().second.total();
    for (const auto& [kind, w] : mended) {
        EXPECT_LT(w.total() * 2, common * 3)
            << StoreChanges::name(kind) << ": " << w.total() << " steps against " << common << " after a flag toggled";
    }
    // The whole list of bulk senders while the store stays as it was, a
    // minute later each time: only the messages the window left behind are
    // read.
    store.advance(std::chrono::minutes(1));
    const uint64_t fresh = StepCount::of([&] { store.index()->allBulkSenders(90); });
    living->allBulkSenders(90);
    for (int i = 0; i < 3; ++i) {
        store.advance(std::chrono::minutes(1));
        const uint64_t kept = StepCount::of([&] { living->allBulkSenders(90); });
        EXPECT_LT(kept * 20, fresh) << kept << " steps against " << fresh << " of a fresh index";
    }
}

}  // namespace MailboxChangesTest_cpp
}  // namespace
