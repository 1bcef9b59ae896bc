// The index's kept reading (statements kept prepared, what only changes with
// the store kept until the store changes, the sent list walked newest first)
// against its plain reading, query by query: on generated stores of several
// sizes and seeds, on small stores shaped to meet the walk's edges, and after a
// change made by another connection.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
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

// The two readings of one store, on one clock; the kept one reads the whole
// store `piece` ids at a time.
struct Readings {
    explicit Readings(const std::filesystem::path& home, std::shared_ptr<ManualClock> on = keptClock(),
                      int64_t piece = MailIndex::readPiece)
        : clock(std::move(on)),
          kept(MailIndex::Location::forHome(home), clock, &MailIndex::openFolderErrno, MailIndex::Reading::kept, piece),
          plain(MailIndex::Location::forHome(home), clock, &MailIndex::openFolderErrno, MailIndex::Reading::plain) {}
    std::shared_ptr<ManualClock> clock;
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
    for (auto [days, limit, keep] : std::vector<std::tuple<std::optional<int64_t>, int64_t, size_t>>{
             {3, 30, 30}, {90, 200, 200}, {std::nullopt, 1000, 1000}, {400, 7, 12}})
        EXPECT_EQ(r.kept.listInboxes(accounts, days, limit, keep), r.plain.listInboxes(accounts, days, limit, keep));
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

    // Whether each sender is there first, as the digest asks after a change,
    // then the whole list.
    for (int64_t days : {1, 30, 90, 400}) {
        EXPECT_EQ(r.kept.bulkSenderCounts(days), r.plain.bulkSenderCounts(days)) << days;
        EXPECT_EQ(r.kept.bulkSenderCount(days), r.plain.bulkSenderCount(days)) << days;
    }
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

    // Mail from someone else, received `age` seconds ago, sent `sentAge`
    // seconds ago (a minute before it arrived unless given), to the person or
    // to someone else.
    int64_t incoming(int64_t mailbox, int64_t age, const std::string& from = "ann@example.com",
                     const std::string& to = "me@example.com", std::optional<int64_t> sentAge = std::nullopt) {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Hello";
        row.senderAddress = from;
        row.dateSent = keptNow - sentAge.value_or(age + 60);
        row.dateReceived = keptNow - age;
        row.conversationID = ++conversation;
        row.recipients = {Recipient{to, std::nullopt, samplestore::RecipientType::to}};
        return b.add(row);
    }

    // Moves the message into the mailbox, as Mail's stand-in does.
    void move(int64_t message, int64_t mailbox) {
        b.exec("update messages set mailbox = " + std::to_string(mailbox) +
               " where ROWID = " + std::to_string(message));
    }
    // The message's recipients now lead to another address, in place: the
    // recipient rows keep their ids.
    void readdress(int64_t message, const std::string& to) {
        b.exec("update recipients set address = " + std::to_string(b.address(to, std::nullopt)) +
               " where message = " + std::to_string(message));
    }
    void markDeleted(int64_t message, bool deleted) {
        b.exec("update messages set deleted = " + std::string(deleted ? "1" : "0") +
               " where ROWID = " + std::to_string(message));
    }

    // An answer in the conversation of the message last sent, or of the
    // message given, received `age` seconds ago.
    void answer(int64_t mailbox, int64_t age, std::optional<int64_t> to = std::nullopt) {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Re";
        row.senderAddress = "bob@example.com";
        row.dateSent = keptNow - age - 60;
        row.dateReceived = keptNow - age;
        row.conversationID =
            to ? b.integers("select conversation_id from messages where ROWID = " + std::to_string(*to)).at(0)
               : conversation;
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

namespace corvane {
// A row of several inboxes, shown by its account's place, id and date.
void PrintTo(const AccountMessage& row, std::ostream* out) {
    *out << "{account " << row.account << ", id " << row.message.id << ", date "
         << row.message.dateReceived.time_since_epoch().count() << "}";
}
}  // namespace corvane

namespace {
namespace MailIndexKeptTest_cpp {

TEST(MailIndexKept, GeneratedStoresAnswerAsThePlainQueries) {
    // The kept index reads the whole store a piece of ids at a time: of the
    // size it reads a large store in, and smaller, so that the stores' rows
    // lie across many pieces' edges.
    struct Case {
        const char* name;
        int64_t messages;
        uint64_t seed;
        int64_t piece;
    };
    for (const Case& c :
         {Case{"small", 1500, 1, 97}, Case{"medium", 4000, 7, 1000}, Case{"larger", 12000, 3, MailIndex::readPiece}}) {
        SCOPED_TRACE(c.name);
        corvane::testing::TempDir home;
        samplestore::GeneratorOptions options;
        options.home = home.path();
        options.messages = c.messages;
        options.seed = c.seed;
        options.now = keptNow;
        options.fileFraction = 0;
        samplestore::generate(options);
        Readings r(home.path(), keptClock(), c.piece);
        expectSameAnswers(r, "first calls");
        expectSameAnswers(r, "with what was kept");
        // A day later the windows move while the store stays as it was.
        r.clock->advance(std::chrono::hours(24));
        expectSameAnswers(r, "a day later");
    }
}

TEST(MailIndexKept, WaitingOnThemNeedsNoOrderBetweenSentAndReceivedDates) {
    WalkStore s;
    // Equal sent dates across mailboxes and within one, received in any order.
    for (int64_t mailbox : {s.sentB, s.sentA, s.sentOldB}) {
        for (int64_t received : {5 * keptDay, 4 * keptDay, 6 * keptDay, 5 * keptDay})
            s.sent(mailbox, 5 * keptDay, received);
    }
    const int64_t imported = s.sent(s.sentA, 40 * keptDay, 3600);  // sent long ago, received now
    const int64_t skewed = s.sent(s.sentB, 4 * keptDay,
                                  20 * keptDay);  // received before it was sent
    const int64_t early = s.sent(s.sentOldB, 7 * keptDay,
                                 70 * keptDay);  // received long before it was sent
    const int64_t answered = s.sent(s.sentA, 6 * keptDay, 6 * keptDay);
    s.answer(s.inboxA, 2 * keptDay);
    const int64_t answeredFromSent = s.sent(s.sentB, 8 * keptDay, 8 * keptDay);
    s.answer(s.sentA, 2 * keptDay);  // another sent mailbox's message is no answer
    for (int i = 0; i < 30; ++i) s.sent(s.sentA, (10 + i) * keptDay, (10 + i) * keptDay);

    Readings r(s.dir.path());
    const auto all = r.plain.waitingOnThem(90, 3, 500);
    const auto allIDs = messageIDsOf(all);
    auto listed = [&](int64_t id) { return std::find(allIDs.begin(), allIDs.end(), id) != allIDs.end(); };
    for (int64_t id : {imported, skewed, early, answeredFromSent}) EXPECT_TRUE(listed(id)) << id;
    EXPECT_FALSE(listed(answered));
    for (int64_t limit = 1; limit <= static_cast<int64_t>(all.size()) + 1; ++limit) {
        for (int64_t minAge : {0, 3, 5, 6}) {
            EXPECT_EQ(r.kept.waitingOnThem(90, minAge, limit), r.plain.waitingOnThem(90, minAge, limit))
                << "limit " << limit << " minAge " << minAge;
        }
    }
    expectSameAnswers(r, "the walk's edges");
}

TEST(MailIndexKept, DatesThatAreNotWholeNumbersTakeThePlainForm) {
    WalkStore s;
    for (int i = 0; i < 6; ++i) s.sent(s.sentA, (4 + i) * keptDay, (4 + i) * keptDay);
    const int64_t odd = s.sent(s.sentB, 5 * keptDay, 5 * keptDay);
    s.b.exec("update messages set date_received = '" + std::to_string(keptNow - 5 * keptDay) +
             "x' where ROWID = " + std::to_string(odd));
    Readings r(s.dir.path());
    expectSameAnswers(r, "a received date stored as text");
}

TEST(MailIndexKept, AChangeByAnotherConnectionIsSeenByTheNextCall) {
    // The store before every change: four sent messages to bob, one to carol,
    // five to dave (more than are kept to witness an address), and mail from
    // ann and erin; each change is made in steps, a call between them.
    struct Base {
        int64_t toCarol = 0;
        std::vector<int64_t> toDave;
        int64_t fromErin = 0;
    };
    struct Step {
        std::function<void(WalkStore&, const Base&)> apply;
        // Whether the change shows in what it is meant to change.
        std::function<bool(MailIndex&)> shows;
        bool showedBefore = false;  // what it shows held before it too
        // A change in place of an older row, which nothing followed shows:
        // seen once the full check has run, begun by a call made as long
        // after as the index lets such a change go unseen.
        bool afterCheck = false;
    };
    struct Change {
        const char* name;
        std::vector<Step> steps;
    };
    auto knows = [](const std::string& address) {
        return [address](MailIndex& index) { return index.sentToAddresses().count(address) > 0; };
    };
    auto knowsNot = [](const std::string& address) {
        return [address](MailIndex& index) { return index.sentToAddresses().count(address) == 0; };
    };
    auto waiting = [](MailIndex& index) { return index.waitingOnThem(90, 3, 500).size(); };
    auto both = [](std::function<bool(MailIndex&)> a, std::function<bool(MailIndex&)> b) {
        return [a, b](MailIndex& index) { return a(index) && b(index); };
    };
    auto bulkSenders = [](int64_t count) {
        return [count](MailIndex& index) { return index.bulkSenderCount(90) == count; };
    };
    // Mail writing a row and completing it in a later commit, or changing an
    // older row in place: the newest message, and mail that takes the store's
    // newest ids far past those of the rows before it.
    auto newest = [](WalkStore& s) { return s.b.integers("select max(ROWID) from messages").at(0); };
    auto farAhead = [newest](WalkStore& s) {
        MessageRow row;
        row.rowid = newest(s) + 5000;
        row.mailbox = s.inboxA;
        row.subject = "Later";
        row.senderAddress = "ann@example.com";
        row.dateSent = keptNow - 120;
        row.dateReceived = keptNow - 60;
        s.b.add(row);
    };
    auto addRecipient = [](WalkStore& s, int64_t message, const std::string& address) {
        s.b.exec("insert into recipients (message, address, type, position) values (" + std::to_string(message) + ", " +
                 std::to_string(s.b.address(address, std::nullopt)) + ", 0, 1)");
    };
    const std::vector<Change> changes = {
        {"a sent message committed before its recipients",
         {{[](WalkStore& s, const Base&) {
               MessageRow row;
               row.mailbox = s.sentA;
               row.subject = "Proposal";
               row.senderAddress = "me@example.com";
               row.dateSent = keptNow - 4 * keptDay;
               row.dateReceived = keptNow - 4 * keptDay;
               row.conversationID = ++s.conversation;
               s.b.add(row);
           },
           knowsNot("new@example.com"), true},
          {[=](WalkStore& s, const Base&) { addRecipient(s, newest(s), "New@example.com"); },
           knows("new@example.com")}}},
        {"a recipient added to an older sent message",
         {{[=](WalkStore& s, const Base& b) { addRecipient(s, b.toCarol, "gina@example.com"); },
           knows("gina@example.com")},
          {[=](WalkStore& s, const Base& b) {
               farAhead(s);
               addRecipient(s, b.toDave.front(), "hank@example.com");
           },
           knows("hank@example.com")}}},
        {"a message committed before its unsubscribe type",
         {{[](WalkStore& s, const Base&) { s.incoming(s.inboxA, 3600, "news@list.example"); }, bulkSenders(0), true},
          {[=](WalkStore& s, const Base&) {
               s.b.exec("update messages set unsubscribe_type = 2 where ROWID = " + std::to_string(newest(s)));
           },
           bulkSenders(1)}}},
        {"an older message made bulk mail in place",
         {{[=](WalkStore& s, const Base& b) {
               farAhead(s);
               s.b.exec("update messages set unsubscribe_type = 1 where ROWID = " + std::to_string(b.fromErin));
           },
           bulkSenders(1), false, true}}},
        {"a new sent message's received date set in a later commit",
         {{[](WalkStore& s, const Base&) { s.sent(s.sentB, 4 * keptDay, 4 * keptDay, "ivy@example.com"); },
           [&](MailIndex& index) { return waiting(index) == 11; }},
          {[=](WalkStore& s, const Base&) {
               s.b.exec("update messages set date_received = " + std::to_string(keptNow - 60) +
                        " where ROWID = " + std::to_string(newest(s)));
           },
           [&](MailIndex& index) { return waiting(index) == 11; }, true}}},
        {"an older sent message's dates changed in place",
         {{[=](WalkStore& s, const Base& b) {
               farAhead(s);
               s.b.exec("update messages set date_received = " + std::to_string(keptNow - 60) +
                        " where ROWID = " + std::to_string(b.toCarol));
           },
           [&](MailIndex& index) { return waiting(index) == 10; }, true, true}}},
        {"a recipient of an older sent message changed in place",
         {{[=](WalkStore& s, const Base& b) {
               farAhead(s);
               s.readdress(b.toCarol, "ivan@example.com");
           },
           both(knows("ivan@example.com"), knowsNot("carol@example.com")), false, true}}},
        {"an address written anew in place",
         {{[=](WalkStore& s, const Base&) {
               farAhead(s);
               s.b.exec("update addresses set address = 'Carla@example.com' where address = 'carol@example.com'");
           },
           both(knows("carla@example.com"), knowsNot("carol@example.com")), false, true}}},
        {"a sent message added",
         {{[](WalkStore& s, const Base&) { s.sent(s.sentA, 4 * keptDay, 4 * keptDay, "new@example.com"); },
           knows("new@example.com")}}},
        {"a sent message moved to the inbox",
         {{[](WalkStore& s, const Base& b) { s.move(b.toCarol, s.inboxA); },
           both(knowsNot("carol@example.com"), [&](MailIndex& index) { return waiting(index) == 9; })}}},
        {"a sent message deleted",
         {{[](WalkStore& s, const Base& b) { s.markDeleted(b.toCarol, true); },
           both(knowsNot("carol@example.com"), [&](MailIndex& index) { return waiting(index) == 9; })}}},
        {"the only message to an address deleted, then no longer",
         {{[](WalkStore& s, const Base& b) { s.markDeleted(b.toCarol, true); }, knowsNot("carol@example.com")},
          {[](WalkStore& s, const Base& b) { s.markDeleted(b.toCarol, false); }, knows("carol@example.com")}}},
        {"all but one of many messages to an address deleted, then that one",
         {{[](WalkStore& s, const Base& b) {
               for (size_t i = 0; i + 1 < b.toDave.size(); ++i) s.markDeleted(b.toDave[i], true);
           },
           knows("dave@example.com"), true},
          {[](WalkStore& s, const Base& b) { s.markDeleted(b.toDave.back(), true); }, knowsNot("dave@example.com")},
          {[](WalkStore& s, const Base& b) { s.markDeleted(b.toDave.front(), false); }, knows("dave@example.com")}}},
        {"a deleted message to an address no longer deleted, then the address's other message deleted",
         {{[](WalkStore& s, const Base&) {
               s.markDeleted(s.sent(s.sentB, 6 * keptDay, 6 * keptDay, "carol@example.com"), true);
           },
           knows("carol@example.com"), true},
          {[](WalkStore& s, const Base&) { s.b.exec("update messages set deleted = 0"); }, knows("carol@example.com"),
           true},
          {[](WalkStore& s, const Base& b) { s.markDeleted(b.toCarol, true); }, knows("carol@example.com"), true}}},
        {"the messages to an address all deleted at once",
         {{[](WalkStore& s, const Base& b) {
               for (int64_t id : b.toDave) s.markDeleted(id, true);
           },
           knowsNot("dave@example.com")}}},
        {"an inbox message moved into Sent, then out again",
         {{[](WalkStore& s, const Base& b) { s.move(b.fromErin, s.sentB); }, knows("frank@example.com")},
          {[](WalkStore& s, const Base& b) { s.move(b.fromErin, s.inboxB); }, knowsNot("frank@example.com")}}},
        {"one moved into a sent mailbox and one out of it between two calls",
         {{[](WalkStore& s, const Base& b) {
               s.move(b.toCarol, s.inboxA);
               s.move(b.fromErin, s.sentB);
           },
           both(knowsNot("carol@example.com"), knows("frank@example.com"))}}},
        {"two moved into a sent mailbox and two out of it, their ids adding up alike",
         {{[](WalkStore& s, const Base& b) {
               // Two of the messages to dave whose ids add up as carol's and
               // erin's do: the mailbox's count and sum of ids stay.
               const int64_t sum = b.toCarol + b.fromErin;
               for (size_t i = 0; i < b.toDave.size(); ++i) {
                   for (size_t j = i + 1; j < b.toDave.size(); ++j) {
                       if (b.toDave[i] + b.toDave[j] != sum) continue;
                       s.move(b.toDave[i], s.inboxB);
                       s.move(b.toDave[j], s.inboxB);
                       s.move(b.toCarol, s.sentOldB);
                       s.move(b.fromErin, s.sentOldB);
                       return;
                   }
               }
               FAIL() << "no two messages to dave add up to " << sum;
           },
           knows("frank@example.com")}}},
        {"a message sent long ago and received now moved into Sent",
         {{[](WalkStore& s, const Base&) {
               s.move(s.incoming(s.inboxA, 3600, "me@example.com", "hal@example.com", 10 * keptDay), s.sentA);
           },
           [&](MailIndex& index) { return waiting(index) == 11; }}}},
        {"an answer received",
         {{[](WalkStore& s, const Base& b) { s.answer(s.inboxB, keptDay, b.toCarol); },
           [&](MailIndex& index) { return waiting(index) == 9; }}}},
        {"a sent message removed",
         {{[](WalkStore& s, const Base& b) {
               s.b.exec("delete from recipients where message = " + std::to_string(b.toCarol));
               s.b.exec("delete from messages where ROWID = " + std::to_string(b.toCarol));
           },
           knowsNot("carol@example.com")}}},
        {"a sent message added to a store without a counter of message ids",
         {{[](WalkStore& s, const Base&) {
               s.sent(s.sentA, 4 * keptDay, 4 * keptDay, "new@example.com");
               s.b.exec("delete from sqlite_sequence where name = 'messages'");
           },
           knows("new@example.com")},
          {[](WalkStore& s, const Base& b) { s.markDeleted(b.toCarol, true); }, knowsNot("carol@example.com")}}},
        {"a sent mailbox added",
         {{[](WalkStore& s, const Base&) {
               const int64_t mailbox = s.b.mailbox("imap://ACC-C/Sent");
               s.sent(mailbox, 10 * keptDay, 10 * keptDay, "dan@example.com");
               s.incoming(s.b.mailbox("imap://ACC-C/INBOX"), 3600);
           },
           [&](MailIndex& index) {
               return knows("dan@example.com")(index) && index.listInbox("ACC-C", 3, 30).size() == 1;
           }}}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        WalkStore s;
        Base base;
        for (int i = 0; i < 4; ++i) s.sent(s.sentA, (4 + i) * keptDay, (4 + i) * keptDay);
        base.toCarol = s.sent(s.sentB, 5 * keptDay, 5 * keptDay, "carol@example.com");
        for (int i = 0; i < 5; ++i)
            base.toDave.push_back(s.sent(s.sentOldB, (20 + i) * keptDay, (20 + i) * keptDay, "dave@example.com"));
        s.incoming(s.inboxA, 3600);
        base.fromErin = s.incoming(s.inboxB, 2 * keptDay, "erin@example.com", "frank@example.com");
        Readings r(s.dir.path());
        expectSameAnswers(r, "before");
        for (size_t i = 0; i < change.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            ASSERT_EQ(change.steps[i].shows(r.kept), change.steps[i].showedBefore);
            change.steps[i].apply(s, base);
            if (change.steps[i].afterCheck) {
                r.clock->advance(MailIndex::keptCheckEvery);
                r.kept.sentToAddresses();
                r.kept.awaitKeptCheck();
            }
            EXPECT_TRUE(change.steps[i].shows(r.kept));
            expectSameAnswers(r, "after");
        }
    }
}

// A store whose mail lies in three pieces of the full check: the walk
// store's at the lowest ids, older mail a piece further on (a message to zed
// and one from a list, not bulk mail yet), and the newest row a piece further
// still, so that the older mail is none of the newest rows read again at each
// change. The journal is the sample store's rollback journal, or a
// write-ahead log.
struct PiecesStore : WalkStore {
    explicit PiecesStore(const std::string& journal) {
        low = sent(sentA, 6 * keptDay, 6 * keptDay, "bob@example.com");
        otherLow = sent(sentB, 5 * keptDay, 5 * keptDay, "carol@example.com");
        incoming(inboxA, 3600);
        MessageRow row;
        row.rowid = 40'000;
        row.mailbox = sentA;
        row.subject = "Plans";
        row.senderAddress = "me@example.com";
        row.dateSent = row.dateReceived = keptNow - 4 * keptDay;
        row.recipients = {Recipient{"zed@example.com", std::nullopt, samplestore::RecipientType::to}};
        far = b.add(row);
        row.rowid = 40'001;
        row.mailbox = inboxB;
        row.senderAddress = "news@list.example";
        row.recipients = {Recipient{"me@example.com", std::nullopt, samplestore::RecipientType::to}};
        list = b.add(row);
        row.rowid = 80'000;
        row.mailbox = inboxA;
        row.senderAddress = "ann@example.com";
        b.add(row);
        b.exec("pragma journal_mode = " + journal);
    }
    // The kinds of change in place that only a full check finds, in the low
    // piece (to one of its two sent messages) or the one further on.
    void readdressLow(const std::string& to, bool other = false) { readdress(other ? otherLow : low, to); }
    void readdressFar(const std::string& to) { readdress(far, to); }
    void makeFarBulk() { b.exec("update messages set unsubscribe_type = 2 where ROWID = " + std::to_string(list)); }
    // Mail changes a flag on its own connection with no busy wait: the
    // statement's answer, SQLITE_DONE when it passed at once.
    int flagWithoutWaiting() {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(b.paths().indexPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, 0);
            sqlite3_stmt* st = nullptr;
            rc = sqlite3_prepare_v2(db, "update messages set flagged = 1 - flagged where ROWID = ?1", -1, &st, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_bind_int64(st, 1, list);
                rc = sqlite3_step(st);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return rc;
    }
    // The journal mode the store is in, as a new connection finds it.
    std::string journal() const {
        sqlite3* db = nullptr;
        std::string mode;
        if (sqlite3_open_v2(b.paths().indexPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "pragma journal_mode", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return mode;
    }
    int64_t low = 0, otherLow = 0, far = 0, list = 0;
};

bool knowsAddress(MailIndex& index, const std::string& address) { return index.sentToAddresses().count(address) > 0; }

TEST(MailIndexKept, MailWritesAndTheIndexAnswersBetweenThePiecesOfACheck) {
    for (const std::string journal : {"delete", "wal"}) {
        SCOPED_TRACE(journal);
        PiecesStore s(journal);
        ASSERT_EQ(s.journal(), journal);
        auto clock = std::make_shared<corvane::testing::GateClock>(corvane::testing::GateClock::Hold::byTheTest,
                                                                   corvane::testing::GateClock::Holds::otherThreads);
        corvane::testing::GateClock::OpenAtEnd opens(*clock);
        Readings r(s.dir.path(), clock);
        expectSameAnswers(r, "before");
        // Changed in place before the check: to be seen once it has run.
        s.readdressLow("kim@example.com");
        s.readdressFar("lee@example.com");
        clock->advance(MailIndex::keptCheckEvery - std::chrono::nanoseconds(1));
        EXPECT_FALSE(knowsAddress(r.kept, "kim@example.com")) << "no check before its time";
        r.kept.awaitKeptCheck();
        EXPECT_FALSE(knowsAddress(r.kept, "kim@example.com"));

        // The check begins, and pauses after its first piece.
        clock->advance(std::chrono::nanoseconds(1));
        r.kept.sentToAddresses();
        ASSERT_TRUE(corvane::testing::eventually("the check to pause between two pieces",
                                                 [&] { return !clock->requested().empty(); }));
        EXPECT_EQ(s.flagWithoutWaiting(), SQLITE_DONE) << "Mail's write was refused while the check paused";
        EXPECT_EQ(r.kept.listInbox("ACC-B", 30, 50), r.plain.listInbox("ACC-B", 30, 50));
        // Changed in place meanwhile: one in the piece read already, one in a
        // piece still to read.
        s.readdressLow("max@example.com", true);
        s.makeFarBulk();
        clock->open();
        r.kept.awaitKeptCheck();
        EXPECT_TRUE(knowsAddress(r.kept, "kim@example.com"));
        EXPECT_TRUE(knowsAddress(r.kept, "lee@example.com"));
        EXPECT_EQ(r.kept.bulkSenderCount(90), 1);

        // What changed under the piece read already is the next check's.
        clock->advance(MailIndex::keptCheckEvery);
        r.kept.sentToAddresses();
        r.kept.awaitKeptCheck();
        EXPECT_TRUE(knowsAddress(r.kept, "max@example.com"));
        expectSameAnswers(r, "after the next check");
    }
}

// The pieces' store with bulk mail, in the first piece and the next, and mail
// from someone the person wrote to.
struct FirstReadStore : PiecesStore {
    explicit FirstReadStore(const std::string& journal) : PiecesStore(journal) {
        news = bulk(100, inboxA, "news@daily.example", 2 * keptDay);
        bulk(101, inboxA, "news@daily.example", 3 * keptDay);
        shop = bulk(102, inboxB, "offers@shop.example", 4 * keptDay);
        fromBob = bulk(103, inboxA, "bob@example.com", 7200, 0);
        bulk(45'000, inboxB, "deals@shop.example", keptDay);
    }
    int64_t bulk(int64_t id, int64_t mailbox, const std::string& from, int64_t age, int64_t type = 2) {
        MessageRow row;
        row.rowid = id;
        row.mailbox = mailbox;
        row.subject = "Offers";
        row.senderAddress = from;
        row.dateSent = keptNow - age - 60;
        row.dateReceived = keptNow - age;
        row.unsubscribeType = type;
        row.recipients = {Recipient{"me@example.com", std::nullopt, samplestore::RecipientType::to}};
        return b.add(row);
    }
    int64_t news = 0, shop = 0, fromBob = 0;
};

TEST(MailIndexKept, ANewIndexsFirstReadLetsMailWriteBetweenItsPiecesAndAnswersAsAFreshRead) {
    // Each first read reads what it keeps of the store a piece at a time:
    // between two pieces Mail writes without waiting, and changes Mail makes
    // to a piece already read show in the first answer all the same; but for
    // exact counts, which are the store's as it was while it was counted, and
    // a fresh read's at the next call.
    using corvane::testing::GateClock;
    struct FirstRead {
        const char* name;
        // Asks the kept index on a thread of the test's, does `meanwhile`
        // once it pauses between two pieces, and checks the answer.
        std::function<void(Readings&, GateClock&, const std::function<void()>& meanwhile)> run;
    };
    auto firstRead = [](auto read, bool counted = false) {
        return [read, counted](Readings& r, GateClock& clock, const std::function<void()>& meanwhile) {
            auto answered = std::async(std::launch::async, [&] { return read(r.kept); });
            if (!corvane::testing::eventually("the first read to pause between two pieces",
                                              [&] { return !clock.requested().empty(); })) {
                clock.open();
                answered.wait();
                return;
            }
            const auto before = read(r.plain);
            meanwhile();
            clock.open();
            const auto answer = answered.get();
            if (counted) {
                EXPECT_TRUE(answer == before) << "counted as the store was while it was counted";
                EXPECT_TRUE(read(r.kept) == read(r.plain)) << "counted afresh at the next call";
            } else {
                EXPECT_TRUE(answer == read(r.plain));
            }
        };
    };
    const std::vector<FirstRead> reads = {
        {"waiting on you", firstRead([](MailIndex& index) { return index.waitingOnYouRows(30, 50); })},
        {"waiting on them", firstRead([](MailIndex& index) { return index.waitingOnThem(90, 3, 50); })},
        {"everyone written to", firstRead([](MailIndex& index) { return index.sentToAddresses(); })},
        {"bulk senders there", firstRead([](MailIndex& index) { return index.bulkSenderCounts(90); })},
        {"bulk senders counted", firstRead([](MailIndex& index) { return index.allBulkSenders(90); }, true)},
    };
    for (const std::string journal : {"delete", "wal"}) {
        for (const FirstRead& read : reads) {
            SCOPED_TRACE(journal + ": " + read.name);
            FirstReadStore s(journal);
            ASSERT_EQ(s.journal(), journal);
            auto clock = std::make_shared<GateClock>(GateClock::Hold::byTheTest, GateClock::Holds::otherThreads);
            GateClock::OpenAtEnd opens(*clock);
            Readings r(s.dir.path(), clock);
            read.run(r, *clock, [&] {
                EXPECT_EQ(s.flagWithoutWaiting(), SQLITE_DONE)
                    << "Mail's write was refused while the first read paused";
                // Changed under the piece read already: bob's only sent
                // message deleted, carol's moved out of Sent, the shop's only
                // bulk message and one of two of the news deleted.
                s.markDeleted(s.low, true);
                s.move(s.otherLow, s.inboxA);
                s.markDeleted(s.shop, true);
                s.markDeleted(s.news, true);
            });
            expectSameAnswers(r, "after the first read");
        }
    }
}

TEST(MailIndexKept, ACheckThatFindsTheStoreLockedIsTriedAgainSoon) {
    PiecesStore s("delete");
    ASSERT_EQ(s.journal(), "delete");
    auto clock = std::make_shared<corvane::testing::GateClock>(corvane::testing::GateClock::Hold::byTheTest,
                                                               corvane::testing::GateClock::Holds::otherThreads);
    corvane::testing::GateClock::OpenAtEnd opens(*clock);
    Readings r(s.dir.path(), clock);
    r.kept.sentToAddresses();
    s.readdressFar("lee@example.com");
    clock->advance(MailIndex::keptCheckEvery);
    r.kept.sentToAddresses();
    ASSERT_TRUE(corvane::testing::eventually("the check to pause between two pieces",
                                             [&] { return !clock->requested().empty(); }));
    // Mail holds the store through the busy wait of the check's next piece.
    sqlite3* mail = nullptr;
    ASSERT_EQ(sqlite3_open(s.b.paths().indexPath.c_str(), &mail), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(mail, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    clock->open();
    r.kept.awaitKeptCheck();
    sqlite3_exec(mail, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(mail);

    EXPECT_FALSE(knowsAddress(r.kept, "lee@example.com"));
    clock->advance(MailIndex::keptCheckAgain - std::chrono::nanoseconds(1));
    EXPECT_FALSE(knowsAddress(r.kept, "lee@example.com"));
    r.kept.awaitKeptCheck();
    EXPECT_FALSE(knowsAddress(r.kept, "lee@example.com")) << "tried again before its time";
    clock->advance(std::chrono::nanoseconds(1));
    r.kept.sentToAddresses();
    r.kept.awaitKeptCheck();
    EXPECT_TRUE(knowsAddress(r.kept, "lee@example.com"));
    expectSameAnswers(r, "after the check tried again");
}

// SQLite's lower() (which folds ASCII letters only) on every connection
// opened while it lasts, which calls `during` the first time the check's own
// thread (any but the one that made it) asks for it.
class LowerWithAHook {
public:
    explicit LowerWithAHook(std::function<void()> during) : during_(std::move(during)) {
        current = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&LowerWithAHook::install));
    }
    ~LowerWithAHook() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&LowerWithAHook::install));
        current = nullptr;
    }
    LowerWithAHook(const LowerWithAHook&) = delete;
    LowerWithAHook& operator=(const LowerWithAHook&) = delete;
    bool called() const { return called_; }

private:
    static int install(sqlite3* db, const char**, const sqlite3_api_routines*) {
        return sqlite3_create_function(db, "lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &lower, nullptr,
                                       nullptr);
    }
    static void lower(sqlite3_context* context, int, sqlite3_value** values) {
        LowerWithAHook* self = current;
        if (self && std::this_thread::get_id() != self->owner_ && !self->called_.exchange(true)) self->during_();
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        if (!text) return sqlite3_result_null(context);
        std::string out(text, static_cast<size_t>(sqlite3_value_bytes(values[0])));
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        sqlite3_result_text(context, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
    }
    static inline LowerWithAHook* current = nullptr;
    std::function<void()> during_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<bool> called_{false};
};

TEST(MailIndexKept, AWriteWhileAPieceIsReadNeitherMixesItsViewNorSendsTheCheckBack) {
    // In a write-ahead log Mail commits while a piece is being read: the
    // piece reads the store as it was when it began, and the check goes on.
    PiecesStore s("wal");
    ASSERT_EQ(s.journal(), "wal");
    int written = SQLITE_ERROR;
    LowerWithAHook hook([&] {
        written = s.flagWithoutWaiting();
        s.readdressLow("max@example.com", true);
    });
    Readings r(s.dir.path());
    r.kept.sentToAddresses();
    r.kept.bulkSenderCount(90);
    s.readdressFar("lee@example.com");
    s.makeFarBulk();
    r.clock->advance(MailIndex::keptCheckEvery);
    r.kept.sentToAddresses();
    r.kept.awaitKeptCheck();
    ASSERT_TRUE(hook.called());
    EXPECT_EQ(written, SQLITE_DONE);
    EXPECT_TRUE(knowsAddress(r.kept, "lee@example.com"));
    EXPECT_EQ(r.kept.bulkSenderCount(90), 1);
    r.clock->advance(MailIndex::keptCheckEvery);
    r.kept.sentToAddresses();
    r.kept.awaitKeptCheck();
    expectSameAnswers(r, "after the next check");
}

// A store of consecutive ids, sent mail to one address each and mail from
// one sender each taking turns, all older than the newest rows read again at
// each change; for the changes in place that only the full check finds.
struct EdgeStore : WalkStore {
    static constexpr int messages = 12;
    int64_t local = b.mailbox("local://LocalAccount/Saved");
    std::vector<int64_t> sentIDs, incomingIDs;

    EdgeStore() {
        for (int i = 0; i < messages; ++i) {
            sentIDs.push_back(sent(sentA, (4 + i) * keptDay, (4 + i) * keptDay, to(i)));
            incomingIDs.push_back(incoming(inboxA, (4 + i) * keptDay, from(i)));
        }
        MessageRow row;
        row.rowid = incomingIDs.back() + 5000;
        row.mailbox = inboxB;
        row.subject = "Later";
        row.senderAddress = "ann@example.com";
        row.dateSent = keptNow - 120;
        row.dateReceived = keptNow - 60;
        b.add(row);
    }
    static std::string to(int i) { return "to" + std::to_string(i) + "@example.com"; }
    static std::string from(int i) { return "from" + std::to_string(i) + "@list.example"; }
    void makeBulk(int64_t message) {
        b.exec("update messages set unsubscribe_type = 2 where ROWID = " + std::to_string(message));
    }
};

TEST(MailIndexKept, TheCheckReadsEveryRowAcrossTheEdgesOfItsPieces) {
    // Whatever the piece, every row changed in place is found by one check:
    // each piece begins where the last ended, at its first id.
    for (const int64_t piece : std::vector<int64_t>{1, 2, 3, 4, 7, MailIndex::readPiece}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " ids");
        EdgeStore s;
        Readings r(s.dir.path(), keptClock(), piece);
        expectSameAnswers(r, "before");
        for (int i = 0; i < EdgeStore::messages; ++i) {
            s.readdress(s.sentIDs[i], "new" + EdgeStore::to(i));
            s.makeBulk(s.incomingIDs[i]);
        }
        r.clock->advance(MailIndex::keptCheckEvery);
        r.kept.sentToAddresses();
        r.kept.awaitKeptCheck();
        const auto known = r.kept.sentToAddresses();
        for (int i = 0; i < EdgeStore::messages; ++i)
            EXPECT_TRUE(known.count("new" + EdgeStore::to(i))) << "message " << s.sentIDs[i];
        EXPECT_EQ(r.kept.bulkSenderCount(90), EdgeStore::messages);
        expectSameAnswers(r, "after the check");
    }
}

TEST(MailIndexKept, WhatTheCheckAddedStaysWhileAnotherRowMakesIt) {
    // Two rows make an address one the person wrote to, and a sender one of
    // bulk mail, each changed in place so that only the check finds them; it
    // keeps the first it meets as the witness. That one going leaves them
    // there while the other stays.
    struct Going {
        const char* name;
        std::function<void(EdgeStore&, int64_t)> apply;
    };
    const std::vector<Going> goings = {
        {"deleted", [](EdgeStore& s, int64_t id) { s.markDeleted(id, true); }},
        {"moved out of the accounts", [](EdgeStore& s, int64_t id) { s.move(id, s.local); }},
        {"removed",
         [](EdgeStore& s, int64_t id) {
             s.b.exec("delete from recipients where message = " + std::to_string(id));
             s.b.exec("delete from messages where ROWID = " + std::to_string(id));
         }},
    };
    for (const int64_t piece : std::vector<int64_t>{1, MailIndex::readPiece}) {
        for (const Going& going : goings) {
            SCOPED_TRACE(std::string(going.name) + ", pieces of " + std::to_string(piece) + " ids");
            EdgeStore s;
            Readings r(s.dir.path(), keptClock(), piece);
            expectSameAnswers(r, "before");
            for (int i : {3, 8}) {
                s.readdress(s.sentIDs[i], "zoe@example.com");
                s.b.exec("update messages set sender = " + std::to_string(s.b.address("deals@shop.example", "Deals")) +
                         " where ROWID = " + std::to_string(s.incomingIDs[i]));
                s.makeBulk(s.incomingIDs[i]);
            }
            r.clock->advance(MailIndex::keptCheckEvery);
            r.kept.sentToAddresses();
            r.kept.awaitKeptCheck();
            ASSERT_TRUE(knowsAddress(r.kept, "zoe@example.com"));
            ASSERT_EQ(r.kept.bulkSenderCount(90), 1);

            going.apply(s, s.sentIDs[3]);
            going.apply(s, s.incomingIDs[3]);
            EXPECT_TRUE(knowsAddress(r.kept, "zoe@example.com"));
            EXPECT_EQ(r.kept.bulkSenderCount(90), 1);
            expectSameAnswers(r, "the first gone");
            going.apply(s, s.sentIDs[8]);
            going.apply(s, s.incomingIDs[8]);
            EXPECT_FALSE(knowsAddress(r.kept, "zoe@example.com"));
            EXPECT_EQ(r.kept.bulkSenderCount(90), 0);
            expectSameAnswers(r, "both gone");
        }
    }
}

TEST(MailIndexKept, InboxesOfSeveralAccountsReadAsTheirOwnListsMerged) {
    struct Store {
        const char* name;
        bool crossLabel;  // one message in two accounts' inboxes
    };
    for (const Store& store : {Store{"each message in one inbox", false}, Store{"a message in two inboxes", true}}) {
        SCOPED_TRACE(store.name);
        corvane::testing::TempDir dir;
        StoreBuilder b(dir.path());
        const int64_t inboxA = b.mailbox("imap://ACC-A/INBOX");
        const int64_t inboxB = b.mailbox("imap://ACC-B/INBOX");
        const int64_t allMailB = b.mailbox("imap://ACC-B/%5BGmail%5D/All%20Mail");
        const int64_t inboxC = b.mailbox("imap://ACC-C/INBOX");
        auto add = [&](int64_t mailbox, int64_t age, std::vector<int64_t> labels = {}) {
            MessageRow row;
            row.mailbox = mailbox;
            row.subject = "Hello";
            row.senderAddress = "ann@example.com";
            row.dateSent = keptNow - age;
            row.dateReceived = keptNow - age;
            row.labels = std::move(labels);
            return b.add(row);
        };
        // Equal dates across the accounts and within one, more of A than
        // the smaller limits, B's inbox a label over its All Mail, and
        // older mail.
        for (int round = 0; round < 3; ++round) {
            for (int64_t age : {3600, 3600, 7200}) {
                add(inboxC, age + round);
                add(inboxA, age + round);
                add(allMailB, age + round, {inboxB});
                add(inboxA, age + round);
            }
        }
        add(allMailB, 2 * keptDay);  // in All Mail only
        for (int i = 0; i < 12; ++i) add(inboxA, (5 + i) * keptDay);
        if (store.crossLabel) b.label(add(inboxA, 3600), inboxC);
        Readings r(dir.path());
        for (const auto& ids : std::vector<std::vector<std::string>>{
                 {"ACC-A", "ACC-B", "ACC-C"}, {"ACC-C", "ACC-A", "ACC-B"}, {"ACC-B"}, {"NO-SUCH", "ACC-C", "ACC-A"}}) {
            for (auto [days, limit, keep] :
                 std::vector<std::tuple<std::optional<int64_t>, int64_t, size_t>>{{3, 30, 30},
                                                                                  {1, 2, 2},
                                                                                  {1, 3, 10},
                                                                                  {std::nullopt, 5, 7},
                                                                                  {std::nullopt, 500, 500},
                                                                                  {30, 0, 0},
                                                                                  {30, 4, 1}}) {
                EXPECT_EQ(r.kept.listInboxes(ids, days, limit, keep), r.plain.listInboxes(ids, days, limit, keep))
                    << ids.front() << " first, limit " << limit << ", keep " << keep;
            }
        }
        if (store.crossLabel) continue;
        // Of equal dates, the accounts' order as asked: the newest eight
        // arrived together, two of C, four of A, two of B.
        const auto merged = r.kept.listInboxes({"ACC-C", "ACC-A", "ACC-B"}, 1, 500, 500);
        ASSERT_GE(merged.size(), 8u);
        std::vector<size_t> newest;
        for (size_t i = 0; i < 8; ++i) newest.push_back(merged[i].account);
        EXPECT_EQ(newest, (std::vector<size_t>{0, 0, 1, 1, 1, 1, 2, 2}));
    }
}

TEST(MailIndexKept, BulkSendersOfOneAddressUnderSeveralNamesMakeOneGroup) {
    WalkStore s;
    auto bulk = [&](const std::optional<std::string>& name, int64_t age, int64_t mailbox) {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Offers";
        row.senderAddress = "news@shop.example";
        row.senderName = name;
        row.dateSent = keptNow - age - 60;
        row.dateReceived = keptNow - age;
        row.unsubscribeType = 2;
        return s.b.add(row);
    };
    bulk("Shop A", 3 * keptDay, s.inboxA);
    const int64_t newest = bulk("Shop B", keptDay, s.inboxA);  // first of the two newest in the scan
    bulk("Shop A", keptDay, s.inboxA);
    bulk(std::nullopt, 2 * keptDay, s.inboxA);
    bulk("Shop A", keptDay / 2, s.inboxB);  // another account: a group of its own
    Readings r(s.dir.path());
    const auto senders = r.plain.allBulkSenders(30);
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[0].count, 4);
    EXPECT_EQ(senders[0].name, "Shop B");
    EXPECT_EQ(senders[0].sampleMessageID, newest);
    expectSameAnswers(r, "one address under several names");
}

// A store of bulk mail for the senders' changes: in account A news from one
// sender (more messages than a sender's witnesses), one message from another,
// and mail from a sender that writes to B too; in B two messages of a shop; a
// message in a mailbox outside the IMAP accounts; and ordinary mail. The
// messages lie in several buckets of ids.
struct BulkStore {
    corvane::testing::TempDir dir;
    StoreBuilder b{dir.path()};
    int64_t inboxA = b.mailbox("imap://ACC-A/INBOX");
    int64_t archiveA = b.mailbox("imap://ACC-A/Archive");
    int64_t folderA = b.mailbox("imap://ACC-A/Receipts");
    int64_t inboxB = b.mailbox("imap://ACC-B/INBOX");
    int64_t local = b.mailbox("local://LocalAccount/Saved");
    int64_t nextID = 100;
    std::vector<int64_t> news;
    int64_t solo = 0;
    std::vector<int64_t> shop;
    std::vector<int64_t> both;
    int64_t outside = 0;
    int64_t filed = 0;

    BulkStore() {
        b.beginBulk();
        for (int i = 0; i < 7; ++i) news.push_back(bulk(inboxA, "news@daily.example", (1 + 3 * i) * keptDay));
        solo = bulk(inboxA, "solo@once.example", 5 * keptDay);
        shop.push_back(bulk(inboxB, "offers@shop.example", 2 * keptDay));
        shop.push_back(bulk(inboxB, "offers@shop.example", 40 * keptDay));
        both.push_back(bulk(inboxA, "club@both.example", 3 * keptDay));
        both.push_back(bulk(inboxB, "club@both.example", 4 * keptDay));
        outside = bulk(local, "saved@local.example", 2 * keptDay);
        filed = bulk(folderA, "receipts@pay.example", 6 * keptDay);
        for (int i = 0; i < 5; ++i) plain(i % 2 ? inboxA : inboxB, (i + 1) * keptDay);
        b.endBulk();
        // A test's store need not outlive a crash of the machine.
        b.exec("pragma synchronous = off");
    }

    // Bulk mail received `age` seconds ago, in a bucket of ids of its own.
    int64_t bulk(int64_t mailbox, const std::string& from, int64_t age, int64_t type = 2) {
        MessageRow row;
        row.rowid = nextID;
        nextID += 1500;
        row.mailbox = mailbox;
        row.subject = "Offers";
        row.senderAddress = from;
        row.senderName = "Sender";
        row.dateSent = keptNow - age - 60;
        row.dateReceived = keptNow - age;
        row.unsubscribeType = type;
        return b.add(row);
    }
    int64_t plain(int64_t mailbox, int64_t age) {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Hello";
        row.senderAddress = "ann@example.com";
        row.dateSent = keptNow - age - 60;
        row.dateReceived = keptNow - age;
        return b.add(row);
    }
    void set(const std::string& assignment, int64_t message) {
        b.exec("update messages set " + assignment + " where ROWID = " + std::to_string(message));
    }
    void move(int64_t message, int64_t mailbox) { set("mailbox = " + std::to_string(mailbox), message); }
    // The message's recipients now lead to another address, in place: the
    // recipient rows keep their ids.
    void readdress(int64_t message, const std::string& to) {
        b.exec("update recipients set address = " + std::to_string(b.address(to, std::nullopt)) +
               " where message = " + std::to_string(message));
    }
    void markDeleted(int64_t message, bool deleted) { set(deleted ? "deleted = 1" : "deleted = 0", message); }
    void expunge(int64_t message) {
        b.exec("delete from recipients where message = " + std::to_string(message));
        b.exec("delete from messages where ROWID = " + std::to_string(message));
    }
};

// How many bulk senders each account has, by the plain reading, for the days
// the digest and the list ask for and others: no more of them than the index
// keeps windows for, so that each is followed from one call to the next.
void expectSameBulkSenderCounts(Readings& r, const std::string& where) {
    SCOPED_TRACE(where);
    for (int64_t days : {90, 7, 30}) EXPECT_EQ(r.kept.bulkSenderCounts(days), r.plain.bulkSenderCounts(days)) << days;
}

// Those, then the whole lists of the same days.
void expectSameBulkSenders(Readings& r, const std::string& where) {
    expectSameBulkSenderCounts(r, where);
    SCOPED_TRACE(where);
    for (int64_t days : {90, 7, 30}) EXPECT_EQ(r.kept.allBulkSenders(days), r.plain.allBulkSenders(days)) << days;
}

TEST(MailIndexKept, BulkSendersAreFollowedThroughEachKindOfChange) {
    struct Change {
        const char* name;
        std::function<void(BulkStore&, Readings&)> apply;
    };
    const std::vector<Change> changes = {
        {"a sender's only message deleted", [](BulkStore& s, Readings&) { s.markDeleted(s.solo, true); }},
        {"that message deleted no longer", [](BulkStore& s, Readings&) { s.markDeleted(s.solo, false); }},
        {"a sender's newest messages deleted one by one",
         [](BulkStore& s, Readings& r) {
             for (size_t i = 0; i + 1 < s.news.size(); ++i) {
                 s.markDeleted(s.news[i], true);
                 expectSameBulkSenderCounts(r, "news deleted up to " + std::to_string(i));
             }
         }},
        {"and its last one", [](BulkStore& s, Readings&) { s.markDeleted(s.news.back(), true); }},
        {"one of them deleted no longer", [](BulkStore& s, Readings&) { s.markDeleted(s.news[2], false); }},
        {"all of them deleted no longer at once",
         [](BulkStore& s, Readings&) {
             for (int64_t id : s.news) s.markDeleted(id, false);
         }},
        {"a shop's message moved to an account it never wrote to",
         [](BulkStore& s, Readings&) { s.move(s.shop[0], s.inboxA); }},
        {"and moved back", [](BulkStore& s, Readings&) { s.move(s.shop[0], s.inboxB); }},
        {"a message moved within its account", [](BulkStore& s, Readings&) { s.move(s.solo, s.archiveA); }},
        {"a message moved out of the IMAP accounts", [](BulkStore& s, Readings&) { s.move(s.solo, s.local); }},
        {"one moved into them", [](BulkStore& s, Readings&) { s.move(s.outside, s.inboxB); }},
        {"a deleted message moved to another account, then deleted no longer",
         [](BulkStore& s, Readings& r) {
             s.markDeleted(s.both[1], true);
             s.move(s.both[1], s.archiveA);
             expectSameBulkSenderCounts(r, "deleted and moved");
             s.markDeleted(s.both[1], false);
         }},
        {"a sender's message removed for good", [](BulkStore& s, Readings&) { s.expunge(s.shop[1]); }},
        {"its other one removed too", [](BulkStore& s, Readings&) { s.expunge(s.shop[0]); }},
        {"new bulk mail from a sender whose mail is gone and from a new one",
         [](BulkStore& s, Readings&) {
             s.bulk(s.inboxB, "offers@shop.example", 3600);
             s.bulk(s.archiveA, "new@list.example", 7200, 1);
         }},
        {"a folder removed with its mail",
         [](BulkStore& s, Readings&) {
             s.b.exec("delete from messages where mailbox = " + std::to_string(s.folderA));
             s.b.exec("delete from mailboxes where ROWID = " + std::to_string(s.folderA));
         }},
        {"a mailbox renamed within its account",
         [](BulkStore& s, Readings&) {
             s.b.exec("update mailboxes set url = 'imap://ACC-A/Old%20Archive' where ROWID = " +
                      std::to_string(s.archiveA));
         }},
        {"a mailbox that names another account",
         [](BulkStore& s, Readings&) {
             s.b.exec("update mailboxes set url = 'imap://ACC-B/Archive' where ROWID = " + std::to_string(s.archiveA));
         }},
        {"the window passing a sender's last message",
         [](BulkStore&, Readings& r) { r.clock->advance(std::chrono::hours(24 * 4)); }},
        {"a message no longer bulk mail, and a new one that is",
         [](BulkStore& s, Readings&) {
             s.set("unsubscribe_type = 0", s.both[0]);
             s.set("unsubscribe_type = 3", s.plain(s.inboxA, 3600));
         }},
    };
    // Each change alone, the index asked only whether each sender is there
    // (as the digest asks) until the end; then the whole list and every
    // other answer.
    {
        BulkStore s;
        Readings r(s.dir.path());
        expectSameAnswers(r, "before");
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            change.apply(s, r);
            expectSameBulkSenderCounts(r, "after");
        }
        expectSameAnswers(r, "after them all");
    }
    // Each change with the whole lists after it, so that each is followed
    // from a full count.
    {
        BulkStore s;
        Readings r(s.dir.path());
        for (const Change& change : changes) {
            SCOPED_TRACE(change.name);
            change.apply(s, r);
            expectSameBulkSenders(r, "after");
        }
    }
}

TEST(MailIndexKept, ASenderStaysWhileAnyOfItsMessagesDoes) {
    // Whichever message of a sender with more messages than it keeps witnesses
    // outlives the others, the sender stays until it goes too, and comes back
    // with any of them.
    for (size_t survivor = 0; survivor < BulkStore().news.size(); ++survivor) {
        SCOPED_TRACE("message " + std::to_string(survivor) + " stays");
        BulkStore s;
        Readings r(s.dir.path());
        expectSameBulkSenderCounts(r, "before");
        for (size_t i = 0; i < s.news.size(); ++i) {
            if (i != survivor) s.markDeleted(s.news[i], true);
        }
        expectSameBulkSenderCounts(r, "all but one deleted");
        s.expunge(s.news[survivor]);
        expectSameBulkSenderCounts(r, "that one removed");
        s.markDeleted(s.news[(survivor + 3) % s.news.size()], false);
        expectSameBulkSenders(r, "another deleted no longer");
    }
}

}  // namespace MailIndexKeptTest_cpp
}  // namespace
