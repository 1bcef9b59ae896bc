// The index's kept reading (statements kept prepared, what only changes with
// the store kept until the store changes, the sent list walked newest first)
// against its plain reading, query by query: on generated stores of several
// sizes and seeds, on small stores shaped to meet the walk's edges, and after a
// change made by another connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Generator.hpp"
#include "MailIndex.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using samplestore::MessageRow;
using samplestore::Recipient;
using samplestore::StoreBuilder;

namespace {
namespace MailIndexKeptTest_cpp {

constexpr int64_t keptNow = 1'800'000'000;
constexpr int64_t keptDay = 86400;

std::shared_ptr<ManualClock> keptClock() {
    return std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(keptNow)));
}

// The two readings of one store, on one clock.
struct Readings {
    explicit Readings(const std::filesystem::path& home)
        : kept(MailIndex::Location::forHome(home), clock),
          plain(MailIndex::Location::forHome(home), clock, &MailIndex::openFolderErrno, MailIndex::Reading::plain) {}
    std::shared_ptr<ManualClock> clock = keptClock();
    MailIndex kept;
    MailIndex plain;
};

// Every query, with arguments that reach its bounds, asked of both readings;
// each answer of the kept reading must equal the plain one.
void expectSameAnswers(Readings& r, const std::string& where) {
    SCOPED_TRACE(where);
    const auto mailboxes = r.plain.allMailboxAccounts();
    ASSERT_EQ(r.kept.allMailboxAccounts(), mailboxes);
    std::set<std::string> accountSet;
    for (const auto& [id, account] : mailboxes) accountSet.insert(account);
    std::vector<std::string> accounts(accountSet.begin(), accountSet.end());
    accounts.push_back("NO-SUCH-ACCOUNT");

    std::vector<int64_t> inboxIDs;
    for (const auto& account : accounts) {
        SCOPED_TRACE(account);
        for (auto [days, limit] : std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {3, 30}, {30, 500}, {400, 7}})
            EXPECT_EQ(r.kept.listInbox(account, days, limit), r.plain.listInbox(account, days, limit));
        const auto recent = r.plain.listRecentInbox(account, 40);
        EXPECT_EQ(r.kept.listRecentInbox(account, 40), recent);
        for (const auto& m : recent) inboxIDs.push_back(m.id);
    }
    std::vector<int64_t> someIDs(inboxIDs.begin(), inboxIDs.begin() + std::min<size_t>(inboxIDs.size(), 60));
    someIDs.push_back(999'999'999);
    for (const auto& account : accounts)
        EXPECT_EQ(r.kept.inboxMessages(account, someIDs), r.plain.inboxMessages(account, someIDs)) << account;

    std::vector<std::set<std::string>> visibleSets = {accountSet, {}};
    for (const auto& account : accountSet) visibleSets.push_back({account});
    for (const auto& visible : visibleSets) {
        EXPECT_EQ(r.kept.triageKnownAddresses(visible), r.plain.triageKnownAddresses(visible));
        EXPECT_EQ(r.kept.triageInboxSignals(inboxIDs, visible), r.plain.triageInboxSignals(inboxIDs, visible));
    }
    EXPECT_EQ(r.kept.sentToAddresses(), r.plain.sentToAddresses());

    for (int64_t days : {1, 30, 90, 400}) {
        EXPECT_EQ(r.kept.allBulkSenders(days), r.plain.allBulkSenders(days)) << days;
        EXPECT_EQ(r.kept.bulkSenders(days, 10), r.plain.bulkSenders(days, 10)) << days;
        EXPECT_EQ(r.kept.bulkSenderCount(days), r.plain.bulkSenderCount(days)) << days;
    }
    for (const auto& [query, sender] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {std::nullopt, std::nullopt}, {"%", std::nullopt}, {"pdf", std::nullopt}, {std::nullopt, "a"}})
        EXPECT_EQ(r.kept.findAttachments(query, sender, 365, 50), r.plain.findAttachments(query, sender, 365, 50));

    for (auto [days, limit] : std::vector<std::pair<int64_t, int64_t>>{{1, 50}, {30, 50}, {90, 500}, {400, 3}})
        EXPECT_EQ(r.kept.waitingOnYouRows(days, limit), r.plain.waitingOnYouRows(days, limit));
    for (int64_t days : {1, 30, 90, 400, 100000}) {
        for (int64_t minAge : {-2, 0, 3, 30}) {
            for (int64_t limit : {1, 7, 50, 500}) {
                EXPECT_EQ(r.kept.waitingOnThem(days, minAge, limit), r.plain.waitingOnThem(days, minAge, limit))
                    << "days " << days << " minAge " << minAge << " limit " << limit;
            }
        }
    }
}

// A small store with three sent mailboxes in two accounts; tests lay the rows
// the walk must meet.
struct WalkStore {
    corvane::testing::TempDir dir;
    StoreBuilder b{dir.path()};
    int64_t inboxA = b.mailbox("imap://ACC-A/INBOX");
    int64_t sentA = b.mailbox("imap://ACC-A/Sent%20Messages");
    int64_t inboxB = b.mailbox("imap://ACC-B/INBOX");
    int64_t sentB = b.mailbox("imap://ACC-B/%5BGmail%5D/Sent%20Mail");
    int64_t sentOldB = b.mailbox("imap://ACC-B/Sent%20Old");
    int64_t conversation = 100;

    // Mail the person sent `sentAge` seconds ago, received into its mailbox
    // `receivedAge` seconds ago.
    int64_t sent(int64_t mailbox, int64_t sentAge, int64_t receivedAge, const std::string& to = "bob@example.com") {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Question " + std::to_string(conversation);
        row.senderAddress = "me@example.com";
        row.dateSent = keptNow - sentAge;
        row.dateReceived = keptNow - receivedAge;
        row.conversationID = ++conversation;
        row.recipients = {Recipient{to, "Bob", samplestore::RecipientType::to}};
        return b.add(row);
    }

    // Mail from someone else, received `age` seconds ago.
    int64_t incoming(int64_t mailbox, int64_t age, const std::string& from = "ann@example.com") {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Hello";
        row.senderAddress = from;
        row.dateSent = keptNow - age - 60;
        row.dateReceived = keptNow - age;
        return b.add(row);
    }

    // An answer in the conversation of the message last sent, received
    // `age` seconds ago.
    void answer(int64_t mailbox, int64_t age) {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Re";
        row.senderAddress = "bob@example.com";
        row.dateSent = keptNow - age - 60;
        row.dateReceived = keptNow - age;
        row.conversationID = conversation;
        b.add(row);
    }
};

std::vector<int64_t> messageIDsOf(const std::vector<ThreadItem>& items) {
    std::vector<int64_t> ids;
    for (const auto& item : items) ids.push_back(item.messageID);
    return ids;
}

}  // namespace MailIndexKeptTest_cpp
}  // namespace

TEST(MailIndexKept, GeneratedStoresAnswerAsThePlainQueries) {
    struct Case {
        const char* name;
        int64_t messages;
        uint64_t seed;
    };
    for (const Case& c : {Case{"small", 1500, 1}, Case{"medium", 4000, 7}, Case{"larger", 12000, 3}}) {
        SCOPED_TRACE(c.name);
        corvane::testing::TempDir home;
        samplestore::GeneratorOptions options;
        options.home = home.path();
        options.messages = c.messages;
        options.seed = c.seed;
        options.now = MailIndexKeptTest_cpp::keptNow;
        options.fileFraction = 0;
        samplestore::generate(options);
        MailIndexKeptTest_cpp::Readings r(home.path());
        MailIndexKeptTest_cpp::expectSameAnswers(r, "first calls");
        MailIndexKeptTest_cpp::expectSameAnswers(r, "with what was kept");
        // A day later the windows move while the store stays as it was.
        r.clock->advance(std::chrono::hours(24));
        MailIndexKeptTest_cpp::expectSameAnswers(r, "a day later");
    }
}

TEST(MailIndexKept, WaitingOnThemNeedsNoOrderBetweenSentAndReceivedDates) {
    MailIndexKeptTest_cpp::WalkStore s;
    // Equal sent dates across mailboxes and within one, received in any order.
    for (int64_t mailbox : {s.sentB, s.sentA, s.sentOldB}) {
        for (int64_t received : {5 * MailIndexKeptTest_cpp::keptDay, 4 * MailIndexKeptTest_cpp::keptDay,
                                 6 * MailIndexKeptTest_cpp::keptDay, 5 * MailIndexKeptTest_cpp::keptDay})
            s.sent(mailbox, 5 * MailIndexKeptTest_cpp::keptDay, received);
    }
    const int64_t imported = s.sent(s.sentA, 40 * MailIndexKeptTest_cpp::keptDay, 3600);  // sent long ago, received now
    const int64_t skewed = s.sent(s.sentB, 4 * MailIndexKeptTest_cpp::keptDay,
                                  20 * MailIndexKeptTest_cpp::keptDay);  // received before it was sent
    const int64_t early = s.sent(s.sentOldB, 7 * MailIndexKeptTest_cpp::keptDay,
                                 70 * MailIndexKeptTest_cpp::keptDay);  // received long before it was sent
    const int64_t answered = s.sent(s.sentA, 6 * MailIndexKeptTest_cpp::keptDay, 6 * MailIndexKeptTest_cpp::keptDay);
    s.answer(s.inboxA, 2 * MailIndexKeptTest_cpp::keptDay);
    const int64_t answeredFromSent =
        s.sent(s.sentB, 8 * MailIndexKeptTest_cpp::keptDay, 8 * MailIndexKeptTest_cpp::keptDay);
    s.answer(s.sentA, 2 * MailIndexKeptTest_cpp::keptDay);  // another sent mailbox's message is no answer
    for (int i = 0; i < 30; ++i)
        s.sent(s.sentA, (10 + i) * MailIndexKeptTest_cpp::keptDay, (10 + i) * MailIndexKeptTest_cpp::keptDay);

    MailIndexKeptTest_cpp::Readings r(s.dir.path());
    const auto all = r.plain.waitingOnThem(90, 3, 500);
    const auto allIDs = MailIndexKeptTest_cpp::messageIDsOf(all);
    auto listed = [&](int64_t id) { return std::find(allIDs.begin(), allIDs.end(), id) != allIDs.end(); };
    for (int64_t id : {imported, skewed, early, answeredFromSent}) EXPECT_TRUE(listed(id)) << id;
    EXPECT_FALSE(listed(answered));
    for (int64_t limit = 1; limit <= static_cast<int64_t>(all.size()) + 1; ++limit) {
        for (int64_t minAge : {0, 3, 5, 6}) {
            EXPECT_EQ(r.kept.waitingOnThem(90, minAge, limit), r.plain.waitingOnThem(90, minAge, limit))
                << "limit " << limit << " minAge " << minAge;
        }
    }
    MailIndexKeptTest_cpp::expectSameAnswers(r, "the walk's edges");
}

TEST(MailIndexKept, DatesThatAreNotWholeNumbersTakeThePlainForm) {
    MailIndexKeptTest_cpp::WalkStore s;
    for (int i = 0; i < 6; ++i)
        s.sent(s.sentA, (4 + i) * MailIndexKeptTest_cpp::keptDay, (4 + i) * MailIndexKeptTest_cpp::keptDay);
    const int64_t odd = s.sent(s.sentB, 5 * MailIndexKeptTest_cpp::keptDay, 5 * MailIndexKeptTest_cpp::keptDay);
    s.b.exec("update messages set date_received = '" +
             std::to_string(MailIndexKeptTest_cpp::keptNow - 5 * MailIndexKeptTest_cpp::keptDay) +
             "x' where ROWID = " + std::to_string(odd));
    MailIndexKeptTest_cpp::Readings r(s.dir.path());
    MailIndexKeptTest_cpp::expectSameAnswers(r, "a received date stored as text");
}

TEST(MailIndexKept, AChangeByAnotherConnectionIsSeenByTheNextCall) {
    struct Change {
        const char* name;
        std::function<void(MailIndexKeptTest_cpp::WalkStore&)> apply;
        // Whether the change shows in what it is meant to change.
        std::function<bool(MailIndex&)> shows;
    };
    auto listsAddress = [](const std::string& address) {
        return [address](MailIndex& index) { return index.sentToAddresses().count(address) > 0; };
    };
    auto waitingCount = [](MailIndex& index) { return index.waitingOnThem(90, 3, 500).size(); };
    const std::vector<Change> changes = {
        {"a sent message added",
         [](MailIndexKeptTest_cpp::WalkStore& s) {
             s.sent(s.sentA, 4 * MailIndexKeptTest_cpp::keptDay, 4 * MailIndexKeptTest_cpp::keptDay, "new@example.com");
         },
         listsAddress("new@example.com")},
        {"a sent message moved to the inbox",
         [](MailIndexKeptTest_cpp::WalkStore& s) {
             s.b.exec("update messages set mailbox = " + std::to_string(s.inboxA) +
                      " where ROWID = (select max(ROWID) from messages where mailbox = " + std::to_string(s.sentB) +
                      ")");
         },
         [&](MailIndex& index) { return !listsAddress("carol@example.com")(index) && waitingCount(index) == 4; }},
        {"a sent message deleted",
         [](MailIndexKeptTest_cpp::WalkStore& s) {
             s.b.exec("update messages set deleted = 1 where mailbox = " + std::to_string(s.sentB));
         },
         [&](MailIndex& index) { return !listsAddress("carol@example.com")(index) && waitingCount(index) == 4; }},
        {"an answer received",
         [](MailIndexKeptTest_cpp::WalkStore& s) { s.answer(s.inboxB, MailIndexKeptTest_cpp::keptDay); },
         [&](MailIndex& index) { return waitingCount(index) == 4; }},
        {"a sent mailbox added",
         [](MailIndexKeptTest_cpp::WalkStore& s) {
             const int64_t mailbox = s.b.mailbox("imap://ACC-C/Sent");
             s.sent(mailbox, 10 * MailIndexKeptTest_cpp::keptDay, 10 * MailIndexKeptTest_cpp::keptDay,
                    "dan@example.com");
             s.incoming(s.b.mailbox("imap://ACC-C/INBOX"), 3600);
         },
         [&](MailIndex& index) {
             return listsAddress("dan@example.com")(index) && index.listInbox("ACC-C", 3, 30).size() == 1;
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        MailIndexKeptTest_cpp::WalkStore s;
        for (int i = 0; i < 4; ++i)
            s.sent(s.sentA, (4 + i) * MailIndexKeptTest_cpp::keptDay, (4 + i) * MailIndexKeptTest_cpp::keptDay);
        s.sent(s.sentB, 5 * MailIndexKeptTest_cpp::keptDay, 5 * MailIndexKeptTest_cpp::keptDay, "carol@example.com");
        s.incoming(s.inboxA, 3600);
        s.incoming(s.inboxB, 2 * MailIndexKeptTest_cpp::keptDay, "erin@example.com");
        MailIndexKeptTest_cpp::Readings r(s.dir.path());
        MailIndexKeptTest_cpp::expectSameAnswers(r, "before");
        ASSERT_FALSE(change.shows(r.kept));
        change.apply(s);
        EXPECT_TRUE(change.shows(r.kept));
        MailIndexKeptTest_cpp::expectSameAnswers(r, "after");
    }
}

TEST(MailIndexKept, BulkSendersOfOneAddressUnderSeveralNamesMakeOneGroup) {
    MailIndexKeptTest_cpp::WalkStore s;
    auto bulk = [&](const std::optional<std::string>& name, int64_t age, int64_t mailbox) {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Offers";
        row.senderAddress = "news@shop.example";
        row.senderName = name;
        row.dateSent = MailIndexKeptTest_cpp::keptNow - age - 60;
        row.dateReceived = MailIndexKeptTest_cpp::keptNow - age;
        row.unsubscribeType = 2;
        return s.b.add(row);
    };
    bulk("Shop A", 3 * MailIndexKeptTest_cpp::keptDay, s.inboxA);
    const int64_t newest =
        bulk("Shop B", MailIndexKeptTest_cpp::keptDay, s.inboxA);  // first of the two newest in the scan
    bulk("Shop A", MailIndexKeptTest_cpp::keptDay, s.inboxA);
    bulk(std::nullopt, 2 * MailIndexKeptTest_cpp::keptDay, s.inboxA);
    bulk("Shop A", MailIndexKeptTest_cpp::keptDay / 2, s.inboxB);  // another account: a group of its own
    MailIndexKeptTest_cpp::Readings r(s.dir.path());
    const auto senders = r.plain.allBulkSenders(30);
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[0].count, 4);
    EXPECT_EQ(senders[0].name, "Shop B");
    EXPECT_EQ(senders[0].sampleMessageID, newest);
    MailIndexKeptTest_cpp::expectSameAnswers(r, "one address under several names");
}
