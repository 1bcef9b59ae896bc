// What the index keeps between calls follows the changes Mail makes to the
// store: after each kind of change another connection makes, several at once,
// the store's files written anew (the index rebuilt and renamed into place,
// the index or the whole Mail folder removed and put back) and an account's
// inbox given a new row or appearing later, an index that lived through them
// answers as one made afresh on the same store (the reads the digest, the
// waiting lists, the bulk senders, the inbox lists and the triage scan make,
// for the visible accounts and for others, or the sentence they fail with),
// on generated stores of several sizes and seeds; and a mailbox that lived
// through them gives the digest, waiting lists, bulk senders, inbox lists and
// triage scan a fresh mailbox gives, also after an account is hidden and shown
// again. The stores are small, as the tests run under the sanitizers; the
// digest benchmark times the same changes on large ones.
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
#include <utility>
#include <variant>
#include <vector>

#include "Config.hpp"
#include "Digest.hpp"
#include "Generator.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "OllamaStandIn.hpp"
#include "Platform/ScriptRunner.hpp"
#include "SampleStore.hpp"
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
    ChangingStore(int64_t messages, uint64_t seed) : messages_(messages), seed_(seed) {
        const char* home = std::getenv("HOME");
        previousHome_ = home ? home : "";
        ::setenv("HOME", dir_.path().c_str(), 1);
        summary_ = samplestore::generate(generatorOptions(dir_.path(), messages, seed));
        changeAnew();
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

    // The index rebuilt, as a program that writes it anew does: a new file
    // with more mail, whose rows all have other ids, renamed into place.
    void rebuildIndex() {
        corvane::testing::TempDir rebuilt(dir_.path());
        samplestore::generate(generatorOptions(rebuilt.path(), messages_ + 150, seed_ + 100));
        std::filesystem::rename(samplestore::StorePaths::forHome(rebuilt.path()).indexPath, indexPath());
        changeAnew();
    }

    // The index (or the whole Mail folder) removed, kept aside; then put back
    // as a copy, so that it is another file, as a restore from a backup is.
    void removeIndex() { putAside(indexPath()); }
    void putBackIndex() { putBack(indexPath()); }
    void removeMailFolder() { putAside(dir_.path() / "Library" / "Mail"); }
    void putBackMailFolder() { putBack(dir_.path() / "Library" / "Mail"); }

    // The account's inbox given a new mailbox row, its mail moved there, as
    // Mail does when it builds an account's mailboxes again.
    void giveInboxNewRow(const std::string& accountID) {
        const std::string inbox = "'imap://" + accountID + "/INBOX'";
        inStore({"update mailboxes set url = url || '.old' where url = " + inbox,
                 "insert into mailboxes (url) values (" + inbox + ")",
                 "update messages set mailbox = (select ROWID from mailboxes where url = " + inbox +
                     ") where mailbox = (select ROWID from mailboxes where url = 'imap://" + accountID + "/INBOX.old')",
                 "update labels set mailbox_id = (select ROWID from mailboxes where url = " + inbox +
                     ") where mailbox_id = (select ROWID from mailboxes where url = 'imap://" + accountID +
                     "/INBOX.old')",
                 "delete from mailboxes where url = 'imap://" + accountID + "/INBOX.old'"});
    }
    // The account's inbox row no longer the inbox (the account has none),
    // then the inbox again: an inbox that appears later.
    void takeInboxAway(const std::string& accountID) {
        inStore({"update mailboxes set url = 'imap://" + accountID + "/INBOX-resync' where url = 'imap://" + accountID +
                 "/INBOX'"});
    }
    void bringInboxBack(const std::string& accountID) {
        inStore({"update mailboxes set url = 'imap://" + accountID + "/INBOX' where url = 'imap://" + accountID +
                 "/INBOX-resync'"});
    }

    // The settings hide these addresses, and only these.
    void hide(std::vector<std::string> addresses) {
        Config config = Config::load(settings(), std::chrono::system_clock::now());
        config.hiddenAddresses = std::move(addresses);
        config.save(settings());
    }

    const samplestore::GeneratorSummary& summary() const { return summary_; }

private:
    static samplestore::GeneratorOptions generatorOptions(const std::filesystem::path& home, int64_t messages,
                                                          uint64_t seed) {
        samplestore::GeneratorOptions options;
        options.home = home;
        options.messages = messages;
        options.seed = seed;
        options.now = storeNow;
        options.fileFraction = 0;
        return options;
    }

    std::filesystem::path indexPath() const { return samplestore::StorePaths::forHome(dir_.path()).indexPath; }

    // Mail's changes from now on, on the index the path names now and the
    // mailboxes it holds now.
    void changeAnew() {
        changes_.reset();
        StoreChanges::Options changing;
        changing.seed = seed_ + 1000 * generation_++;
        changing.now = storeNow - 7200;
        changes_ = std::make_unique<StoreChanges>(dir_.path(), changing);
    }

    // Statements run in one transaction of another connection.
    void inStore(const std::vector<std::string>& statements) {
        {
            samplestore::StoreBuilder store(dir_.path());
            store.exec("begin immediate");
            for (const auto& statement : statements) store.exec(statement);
            store.exec("commit");
        }
        changeAnew();
    }

    std::filesystem::path aside(const std::filesystem::path& path) const {
        return dir_.path() / ("aside-" + path.filename().string());
    }
    void putAside(const std::filesystem::path& path) {
        std::filesystem::copy(path, aside(path), std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(path);
    }
    void putBack(const std::filesystem::path& path) {
        std::filesystem::copy(aside(path), path, std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(aside(path));
        changeAnew();
    }

    corvane::testing::TempDir dir_;
    int64_t messages_;
    uint64_t seed_;
    uint64_t generation_ = 0;
    std::string previousHome_;
    samplestore::GeneratorSummary summary_;
    std::unique_ptr<StoreChanges> changes_;
    std::shared_ptr<ManualClock> clock_ =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(storeNow)));
    corvane::testing::OllamaStandIn ollama_;  // lists no model: the ranking decides nothing
};

// What happens to the store between two looks.
struct Step {
    std::string name;
    std::function<void(ChangingStore&)> make;
};

std::string nameOf(const std::vector<StoreChange>& kinds) {
    std::string name;
    for (const StoreChange kind : kinds) name += (name.empty() ? "" : ", ") + std::string(StoreChanges::name(kind));
    return name;
}

Step changes(const std::vector<StoreChange>& kinds) {
    return Step{nameOf(kinds), [kinds](ChangingStore& store) {
                    for (const StoreChange kind : kinds)
                        ASSERT_TRUE(store.change(kind).has_value()) << StoreChanges::name(kind);
                }};
}

// Each kind of change alone, then several at once; then the store's files
// written anew, Mail's changes to the new files, and an account's inbox on a
// new row, gone and back.
std::vector<Step> steps(const ChangingStore& store) {
    std::vector<Step> steps;
    for (const StoreChange kind : StoreChanges::kinds()) steps.push_back(changes({kind}));
    steps.push_back(changes({StoreChange::movedIntoSent, StoreChange::sentDeleted, StoreChange::addedToSent,
                             StoreChange::expunged, StoreChange::undeleted, StoreChange::bulkAdded}));
    // Folders and mail moving between them at once.
    steps.push_back(changes({StoreChange::mailboxAdded, StoreChange::movedOutOfSent, StoreChange::mailboxRenamed,
                             StoreChange::movedIntoSent, StoreChange::mailboxRemoved, StoreChange::expunged,
                             StoreChange::deleted}));
    const std::string labelled = store.summary().accounts[0].id;
    const std::string plain = store.summary().accounts[1].id;
    steps.push_back({"the index rebuilt and renamed into place", [](ChangingStore& s) { s.rebuildIndex(); }});
    steps.push_back(changes({StoreChange::addedToInbox, StoreChange::addedToSent, StoreChange::sentDeleted}));
    steps.push_back({"the index removed", [](ChangingStore& s) { s.removeIndex(); }});
    steps.push_back({"the index put back", [](ChangingStore& s) { s.putBackIndex(); }});
    steps.push_back(changes({StoreChange::addedToInbox, StoreChange::moved}));
    steps.push_back({"the Mail folder removed", [](ChangingStore& s) { s.removeMailFolder(); }});
    steps.push_back({"the Mail folder put back", [](ChangingStore& s) { s.putBackMailFolder(); }});
    steps.push_back(changes({StoreChange::addedToSent, StoreChange::deleted}));
    steps.push_back({"the labelled account's inbox given a new row",
                     [labelled](ChangingStore& s) { s.giveInboxNewRow(labelled); }});
    steps.push_back(
        {"the plain account's inbox given a new row", [plain](ChangingStore& s) { s.giveInboxNewRow(plain); }});
    steps.push_back({"the plain account without an inbox", [plain](ChangingStore& s) { s.takeInboxAway(plain); }});
    steps.push_back({"the plain account's inbox back", [plain](ChangingStore& s) { s.bringInboxBack(plain); }});
    steps.push_back(changes({StoreChange::addedToInbox, StoreChange::bulkAdded, StoreChange::moved}));
    return steps;
}

// What a read gives: its value, or the sentence it failed with.
template <class Read>
auto outcome(Read read) -> std::variant<decltype(read()), std::string> {
    try {
        return read();
    } catch (const MailIndexError& e) {
        return std::variant<decltype(read()), std::string>(std::in_place_index<1>, e.description());
    }
}

// The index reads of the digest, the waiting lists, the bulk senders, the inbox
// lists and the triage scan, asked of both indexes.
void expectAsAFreshIndex(const ChangingStore& store, MailIndex& living, MailIndex& fresh) {
    const auto& accounts = store.summary().accounts;
    std::vector<std::string> ids;
    for (const auto& account : accounts) ids.push_back(account.id);
    const std::set<std::string> all(ids.begin(), ids.end());
    const std::set<std::string> some(ids.begin(), ids.begin() + 2);
    auto same = [&](const char* what, const auto& read) {
        EXPECT_EQ(outcome([&] { return read(living); }), outcome([&] { return read(fresh); })) << what;
    };

    same("waiting on you", [](MailIndex& i) { return i.waitingOnYouRows(30, 50); });
    same("waiting on them", [](MailIndex& i) { return i.waitingOnThem(90, 3, 50); });
    same("waiting on them, long", [](MailIndex& i) { return i.waitingOnThem(400, 0, 20); });
    // Whether each bulk sender is there, as the digest asks, before the list.
    same("bulk senders per account", [](MailIndex& i) { return i.bulkSenderCounts(90); });
    same("bulk sender count", [](MailIndex& i) { return i.bulkSenderCount(30); });
    same("bulk senders", [](MailIndex& i) { return i.allBulkSenders(90); });
    same("inbox", [&](MailIndex& i) { return i.listInboxes(ids, 3, 30, 30); });
    same("triage scan", [&](MailIndex& i) { return i.listInboxes(ids, std::nullopt, 1000, 1000); });
    std::vector<int64_t> scanned;
    try {
        for (const auto& row : fresh.listInboxes(ids, std::nullopt, 1000, 1000)) scanned.push_back(row.message.id);
    } catch (const MailIndexError&) {
        // No store: the signals of no message are asked.
    }
    for (const auto& visible : {all, some}) {
        same("signals", [&](MailIndex& i) { return i.triageInboxSignals(scanned, visible); });
        same("known addresses", [&](MailIndex& i) { return i.triageKnownAddresses(visible); });
    }
    same("sent to", [](MailIndex& i) { return i.sentToAddresses(); });
}

// Everything the mailbox's lists give, as the tools and the app ask for them,
// or the sentence the first of them failed with.
struct Answers {
    std::string failure;
    Digest digest;
    std::vector<BulkSender> bulkSenders;
    std::vector<Mailbox::InboxEntry> inbox;
    std::vector<Mailbox::InboxEntry> longInbox;
    std::vector<WaitingRow> triageRows;
};

Answers answersOf(Mailbox& mailbox) {
    Answers a;
    try {
        a.digest = mailbox.digest();
        a.bulkSenders = mailbox.bulkSenders(90, 500);
        a.inbox = mailbox.inbox(std::nullopt, 3, 30);
        a.longInbox = mailbox.inbox(std::nullopt, 90, 200);
        a.triageRows = mailbox.triageInboxRows(300);
    } catch (const MailIndexError& e) {
        a.failure = e.description();
    }
    return a;
}

void expectAsAFreshMailbox(ChangingStore& store, Mailbox& living, const std::string& after) {
    SCOPED_TRACE("after " + after);
    const Answers kept = answersOf(living);
    const Answers fresh = answersOf(*store.mailbox());
    EXPECT_EQ(kept.failure, fresh.failure);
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
        for (const auto& step : steps(store)) {
            SCOPED_TRACE("after " + step.name);
            step.make(store);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            expectAsAFreshIndex(store, *living, *store.index());
        }
    }
}

TEST(MailboxThroughChanges, GivesTheListsAFreshMailboxGivesAfterEachKindOfChange) {
    ChangingStore store(600, 5);
    auto living = store.mailbox();
    expectAsAFreshMailbox(store, *living, "nothing");
    for (const auto& step : steps(store)) {
        step.make(store);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << step.name;
        expectAsAFreshMailbox(store, *living, step.name);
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
    // Enough mail for a sent mailbox's ids to fill several buckets.
    ChangingStore store(4000, 11);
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
    const Work fresh = work(*living);
    std::vector<std::pair<StoreChange, Work>> mended;
    for (const StoreChange kind : StoreChanges::kinds()) {
        ASSERT_TRUE(store.change(kind).has_value()) << StoreChanges::name(kind);
        mended.emplace_back(kind, work(*living));
        // Neither a sent mailbox nor the bulk senders are read again: what
        // the change touched is mended.
        EXPECT_LT(mended.back().second.sent * 2, fresh.sent)
            << "after " << StoreChanges::name(kind) << ": " << mended.back().second.sent << " steps against "
            << fresh.sent << " of a fresh index";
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
    const uint64_t first = StepCount::of([&] { store.index()->allBulkSenders(90); });
    living->allBulkSenders(90);
    for (int i = 0; i < 3; ++i) {
        store.advance(std::chrono::minutes(1));
        const uint64_t kept = StepCount::of([&] { living->allBulkSenders(90); });
        EXPECT_LT(kept * 20, first) << kept << " steps against " << first << " of a fresh index";
    }
}

}  // namespace MailboxChangesTest_cpp
}  // namespace
