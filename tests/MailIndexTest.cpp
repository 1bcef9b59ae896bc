/*
 * Runs MailIndex against sample stores that StoreBuilder writes to disk, and checks what its
 * queries return or how they fail. The usual path is to make a Store, add messages dated by their
 * age before kNow, open an index on the manual clock set to that same instant, and compare the
 * rows with the ids that insertion handed out. The opening tests change one link of that path: an
 * injected probe answers for folder access, a process of another user does the reading, another
 * connection holds the lock, or the files are replaced under a living index. Queries for inboxes,
 * triage signals, waiting lists, bulk senders and attachments are then tested for their windows,
 * limits, order and exclusions. Rows and clock must share one time base, so tests on the system
 * clock can't date the rows they look for by kNow.
 */
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "MailIndex.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using samplestore::MessageRow;
using samplestore::Recipient;
using samplestore::StoreBuilder;

namespace {
namespace MailIndexTest_cpp {

// The instant that both the rows and the manual clock count from. With the two tied together, a
// row can sit exactly on the edge of a window, which a running clock would not allow.
constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;

// A small store with two accounts: A keeps its inbox as a label over All Mail,
// B is a plain IMAP account. Tests add the rows they need.
struct Store {
    // The order of these members matters: they are initialized from top to bottom, so the folder
    // exists before the builder that writes into it, and the builder before the mailboxes it
    // creates. Destruction runs the other way, and the folder goes last.
    corvane::testing::TempDir dir;
    StoreBuilder b{dir.path()};
    // Shared with each index that index() makes, so a test can read from outside how far a wait
    // has moved the time.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));

    int64_t inboxA = b.mailbox("imap://ACC-A/INBOX");
    // The URL stays percent-encoded, and a query that returns a mailbox URL is expected to give
    // back this same text.
    int64_t allMailA = b.mailbox("imap://ACC-A/%5BGmail%5D/All%20Mail");
    int64_t sentA = b.mailbox("imap://ACC-A/%5BGmail%5D/Sent%20Mail");
    int64_t inboxB = b.mailbox("imap://ACC-B/INBOX");
    int64_t sentB = b.mailbox("imap://ACC-B/Sent%20Messages");
    int64_t archiveB = b.mailbox("imap://ACC-B/Archive");
    int64_t local = b.mailbox("local://LOCAL/Saved");

    // Each call makes a separate index with its own state over the same folder. A test that wants
    // state carried from one query to the next has to keep the returned object.
    std::unique_ptr<MailIndex> index() {
        return std::make_unique<MailIndex>(MailIndex::Location::forHome(dir.path()), clock);
    }

    // An incoming message in a mailbox, received `age` seconds before now.
    int64_t incoming(int64_t mailbox, int64_t age, const std::string& from = "ann@example.com",
                     int64_t conversation = 0) {
        // A conversation of 0 stands for none, and two messages with 0 are not related to each
        // other. A negative age gives a message dated in the future.
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Hello";
        row.senderAddress = from;
        row.senderName = "Ann";
        row.dateReceived = kNow - age;
        row.dateSent = kNow - age - 60;
        row.conversationID = conversation;
        return b.add(row);
    }

    int64_t sent(int64_t mailbox, int64_t age, int64_t conversation, const std::vector<Recipient>& to = {}) {
        MessageRow row;
        row.mailbox = mailbox;
        row.subject = "Re: Hello";
        row.senderAddress = "me@example.com";
        row.senderName = "Me";
        // The date sent is the exact one here and the date received follows 5 seconds later, while
        // incoming() fixes the date received and puts the date sent 60 seconds earlier. The age
        // therefore applies to the date that matters for each direction.
        row.dateSent = kNow - age;
        row.dateReceived = kNow - age + 5;
        row.conversationID = conversation;
        row.recipients = to;
        // Sent mail is stored as read, which the test of the read flag uses as its read message.
        row.read = true;
        return b.add(row);
    }
};

// Keeps the order of the rows, so a comparison with a list of ids checks the sorting as well as
// the choice of rows.
std::vector<int64_t> idsOf(const std::vector<IndexedMessage>& rows) {
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
}

std::vector<int64_t> idsOf(const std::vector<ThreadItem>& rows) {
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.messageID);
    return ids;
}

// Gives the kind of error a call failed with. Exceptions of other types pass through and fail the
// test through GoogleTest.
MailIndexError::Kind failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const MailIndexError& e) {
        return e.kind();
    }
    // The value returned after this is there just to satisfy the return type. The failure is
    // already recorded, so a caller that expects the sqlite kind does not pass by accident.
    ADD_FAILURE() << "no MailIndexError";
    return MailIndexError::Kind::sqlite;
}

// What a read gives: its value, or the sentence it failed with.
template <class Read>
auto outcome(Read read) -> std::variant<decltype(read()), std::string> {
    // The value goes into alternative 0 and the sentence into alternative 1, so two reads compare
    // equal when they give the same value or fail with the same words, but not when one succeeds
    // and the other fails.
    try {
        return read();
    } catch (const MailIndexError& e) {
        // The alternative is chosen by index, which stays unambiguous even if the read itself
        // returns a string. The folder permissions wording is asked for on each platform because
        // it names the path, so two errors about different folders compare as different.
        return std::variant<decltype(read()), std::string>(std::in_place_index<1>,
                                                           e.description(platform::MailAccess::folderPermissions));
    }
}

// MARK: - Inbox

TEST(MailIndexInbox, ListsStoredAndLabelledMessagesNewestFirstWithoutDeletedOrOtherMailboxes) {
    Store s;
    // This message reaches the inbox through its label alone. It is older than the stored one, so
    // the expected order also shows that the two sources are merged by date and not listed one
    // after the other.
    const int64_t labelled = s.incoming(s.allMailA, 2 * kHour);
    s.b.label(labelled, s.inboxA);
    const int64_t stored = s.incoming(s.inboxA, 1 * kHour);
    s.incoming(s.allMailA, 30 * 60);  // archived: in All Mail without the inbox label
    // At 10 seconds old this would head the list if deleted rows were let through.
    MessageRow deleted;
    deleted.mailbox = s.inboxA;
    deleted.dateReceived = kNow - 10;
    deleted.deleted = true;
    s.b.add(deleted);
    s.incoming(s.inboxB, 10);  // another account

    auto index = s.index();
    EXPECT_EQ(idsOf(index->listInbox("ACC-A", 3, 30)), (std::vector<int64_t>{stored, labelled}));
    EXPECT_EQ(idsOf(index->listRecentInbox("ACC-A", 30)), (std::vector<int64_t>{stored, labelled}));
    // An account that has no mailboxes gives an empty list and not an error.
    EXPECT_TRUE(index->listInbox("NO-SUCH-ACCOUNT", 3, 30).empty());
}

TEST(MailIndexInbox, MapsMissingValuesToTheirDefaults) {
    Store s;
    // Just the mailbox and the date are set. The expected row shows that the defaults differ by
    // field: the subject becomes a placeholder, the sender's name and the snippet become empty
    // strings, and the address and the message header stay absent.
    MessageRow bare;
    bare.mailbox = s.inboxB;
    bare.dateReceived = kNow - 100;
    const int64_t bareID = s.b.add(bare);
    MessageRow full;
    full.mailbox = s.inboxB;
    full.dateReceived = kNow - 200;
    full.subject = "Grüße";
    full.senderAddress = "zoe@example.com";
    full.senderName = "Zoë";
    full.summary = "See you soon";
    full.messageIDHeader = "<m1@example.com>";
    full.read = true;
    full.flagged = true;
    const int64_t fullID = s.b.add(full);

    auto rows = s.index()->listInbox("ACC-B", 1, 10);
    // An assertion that stops the test, since the lines below index into the rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (IndexedMessage{bareID, "(no subject)", std::nullopt, "",
                                       Timestamp{std::chrono::seconds{kNow - 100}}, false, false, "", std::nullopt}));
    EXPECT_EQ(rows[1],
              (IndexedMessage{fullID, "Grüße", "zoe@example.com", "Zoë", Timestamp{std::chrono::seconds{kNow - 200}},
                              true, true, "See you soon", "<m1@example.com>"}));
    // JSON leaves absent fields out and reads back the same record.
    auto json = rows[0].toJson();
    // An absent address has to stay distinguishable from an empty one after a round trip, so its
    // key is left out.
    EXPECT_FALSE(json.contains("fromAddress"));
    EXPECT_FALSE(json.contains("messageID"));
    EXPECT_EQ(IndexedMessage::fromJson(rows[1].toJson()), rows[1]);
}

TEST(MailIndexInbox, ClampsDaysAndLimit) {
    Store s;
    s.b.beginBulk();
    // The ages run from 60 to 579 seconds, so all 520 messages lie within any window of a day or
    // more and the limit alone decides how many come back. There are 20 more than the largest
    // limit of 500.
    for (int i = 0; i < 520; ++i) s.incoming(s.inboxB, 60 + i);
    s.b.endBulk();
    auto index = s.index();

    // The limit is held between 1 and 500: 0 and -5 become 1, 10000 becomes 500, and 7 is kept.
    struct Case {
        int64_t days, limit;
        size_t expected;
    } cases[] = {
        {3, 0, 1},
        {3, -5, 1},
        {3, 10000, 500},
        {3, 7, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(index->listInbox("ACC-B", c.days, c.limit).size(), c.expected) << c.days << " " << c.limit;
    }
    // A huge day count reaches back to the start of time instead of overflowing.
    auto everything = index->listInbox("ACC-B", std::numeric_limits<int64_t>::max(), 500);
    EXPECT_EQ(everything.size(), 500u);
    // The largest day count times 86400 does not fit in 64 bits, so the cutoff stops at the
    // smallest value, which no date lies before.
    EXPECT_EQ(MailIndex::cutoff(kNow, std::numeric_limits<int64_t>::max()), std::numeric_limits<int64_t>::min());
    // Zero days count as one: 1,800,000,000 - 86,400 = 1,799,913,600.
    EXPECT_EQ(MailIndex::cutoff(kNow, 0), kNow - kDay);
}

TEST(MailIndexInbox, OneDayWindowKeepsTheLast24Hours) {
    Store s;
    const int64_t inside = s.incoming(s.inboxB, 23 * kHour);
    // Received exactly at the cutoff. It is expected in the list, so the comparison must include
    // the cutoff itself.
    const int64_t edge = s.incoming(s.inboxB, kDay);
    s.incoming(s.inboxB, 25 * kHour);
    auto index = s.index();
    // Zero and negative day counts are raised to 1, so all three windows have to give the same two
    // messages.
    for (int64_t days : {int64_t{0}, int64_t{-3}, int64_t{1}}) {
        EXPECT_EQ(idsOf(index->listInbox("ACC-B", days, 50)), (std::vector<int64_t>{inside, edge})) << days;
    }
}

TEST(MailIndexInbox, ChosenIdsAreTheOnesInTheAccountsInbox) {
    Store s;
    const int64_t labelled = s.incoming(s.allMailA, 100);
    s.b.label(labelled, s.inboxA);
    const int64_t archived = s.incoming(s.allMailA, 200);
    const int64_t otherAccount = s.incoming(s.inboxB, 300);
    // The row has a summary, yet the lookup by ids is expected to return an empty snippet, unlike
    // the inbox listing, which fills it in.
    MessageRow withSummary;
    withSummary.mailbox = s.inboxA;
    withSummary.dateReceived = kNow - 50;
    withSummary.summary = "not shown here";
    const int64_t summarized = s.b.add(withSummary);

    auto index = s.index();
    // Ids outside the account's inbox are left out without an error: one archived, one of another
    // account, and one that does not exist.
    auto rows = index->inboxMessages("ACC-A", {labelled, archived, otherAccount, summarized, 999999});
    // A set, because the order of rows from a lookup by ids is not part of what is checked.
    std::set<int64_t> ids;
    for (const auto& r : rows) {
        ids.insert(r.id);
        EXPECT_EQ(r.snippet, "");
    }
    EXPECT_EQ(ids, (std::set<int64_t>{labelled, summarized}));
    // Having no ids is a valid request with an empty answer.
    EXPECT_TRUE(index->inboxMessages("ACC-A", {}).empty());
}

TEST(MailIndexInbox, StorageMailboxAndReadFlagOfOneMessage) {
    Store s;
    const int64_t labelled = s.incoming(s.allMailA, 100);
    s.b.label(labelled, s.inboxA);
    auto index = s.index();
    // The answer is the mailbox that holds the message, not the inbox whose label it carries.
    EXPECT_EQ(index->storageMailboxURL(labelled), "imap://ACC-A/%5BGmail%5D/All%20Mail");
    EXPECT_EQ(index->isRead(labelled), false);
    const int64_t read = s.sent(s.sentB, 100, 0);
    EXPECT_EQ(index->isRead(read), true);
    // An unknown id gives no value. For the read flag this keeps a message that is gone apart from
    // one that is unread.
    EXPECT_EQ(index->storageMailboxURL(424242), std::nullopt);
    EXPECT_EQ(index->isRead(424242), std::nullopt);
}

}  // namespace MailIndexTest_cpp
}  // namespace

// MARK: - Opening the store

namespace {
namespace MailIndexTest_cpp {

// Nothing is created below the home folder, so the probe's answer alone decides between the two
// kinds of error.
TEST(MailIndexOpen, MissingStoreIsNoStoreOrNotAuthorizedByTheFolderProbe) {
    corvane::testing::TempDir home;
    auto location = MailIndex::Location::forHome(home.path());
    std::vector<std::filesystem::path> probed;
    // The probe answers in errno values, with 0 for a readable folder. EPERM and EACCES both count
    // as refused, while a folder that is missing or readable leaves the plain finding that there
    // is no store.
    struct Case {
        int err;
        MailIndexError::Kind expected;
    } cases[] = {
        {0, MailIndexError::Kind::noStore},
        {ENOENT, MailIndexError::Kind::noStore},
        {EPERM, MailIndexError::Kind::notAuthorized},
        {EACCES, MailIndexError::Kind::notAuthorized},
    };
    for (const auto& c : cases) {
        probed.clear();
        // A new index for each case, so that an earlier answer can't carry over. The probe
        // captures by reference, and both the case and the list outlive the index.
        MailIndex index(location, Clock::system(), [&](const std::filesystem::path& p) {
            probed.push_back(p);
            return c.err;
        });
        EXPECT_EQ(failureOf([&] { index.check(); }), c.expected) << c.err;
        // A query meets the missing store in the same way as the explicit check and reports the
        // same kind, so callers need not call check() first.
        EXPECT_EQ(failureOf([&] { index.listInbox("A", 1, 1); }), c.expected) << c.err;
        // Stops the test before front() would be called on an empty list.
        ASSERT_FALSE(probed.empty());
        EXPECT_EQ(probed.front(), home.path() / "Library" / "Mail") << "the walk starts at ~/Library/Mail";
    }

    // Another path than the index's own never asks the probe.
    MailIndex index(location, Clock::system(), [](const std::filesystem::path&) { return EPERM; });
    EXPECT_FALSE(index.mailRootIsUnreadableFor(home.path() / "elsewhere"));
    EXPECT_TRUE(index.mailRootIsUnreadableFor(location.indexPath));
}

// A failed opening must not stick to the object: the same index goes from refused to missing to
// readable as the conditions around it change.
TEST(MailIndexOpen, TheSameObjectOpensTheStoreOnceItAppears) {
    corvane::testing::TempDir home;
    // The probe captures this by reference, so setting it to false changes the answer for the
    // index that already exists.
    bool denied = true;
    MailIndex index(MailIndex::Location::forHome(home.path()), Clock::system(),
                    [&](const std::filesystem::path&) { return denied ? EPERM : 0; });
    EXPECT_EQ(failureOf([&] { index.check(); }), MailIndexError::Kind::notAuthorized);

    denied = false;
    EXPECT_EQ(failureOf([&] { index.check(); }), MailIndexError::Kind::noStore);

    StoreBuilder b(home.path());
    const int64_t inbox = b.mailbox("imap://A/INBOX");
    MessageRow row;
    row.mailbox = inbox;
    // This index runs on the system clock, so the row is dated by the real time. Dated by kNow, it
    // would fall inside or outside the one-day window depending on when the test runs.
    row.dateReceived =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const int64_t id = b.add(row);
    EXPECT_NO_THROW(index.check());
    EXPECT_EQ(idsOf(index.listInbox("A", 1, 10)), (std::vector<int64_t>{id}));
}

TEST(MailIndexOpen, AFileThatIsNotADatabaseFailsWithTheDatabasesMessage) {
    corvane::testing::TempDir home;
    auto location = MailIndex::Location::forHome(home.path());
    // No builder is used here, so the folders have to be made before the file can be written.
    std::filesystem::create_directories(location.indexPath.parent_path());
    // A block of text without SQLite's header. SQLite opens such a file without complaint and
    // reports it at the first read, so the error has to be caught from a query and not just from
    // opening.
    corvane::testing::writeFile(location.indexPath, std::string(4096, 'x'));
    MailIndex index(location);
    try {
        index.listRecentInbox("A", 10);
        FAIL() << "no error";
    } catch (const MailIndexError& e) {
        EXPECT_EQ(e.kind(), MailIndexError::Kind::sqlite);
        EXPECT_EQ(e.description(), "Mail index read failed: file is not a database");
    }
    // The file is there and readable, so the check must call this a database failure and not a
    // missing store.
    EXPECT_EQ(failureOf([&] { index.check(); }), MailIndexError::Kind::sqlite);
}

// The walk from ~/Library/Mail down to the index's folder names the first
// folder closed to this user; a missing one ends it as no store. (The tests
// run as root, whom no permission stops: the probe stands in for the system.)
TEST(MailIndexOpen, NotAuthorizedNamesTheFirstFolderThisUserCannotRead) {
    corvane::testing::TempDir home;
    auto location = MailIndex::Location::forHome(home.path());
    const auto mail = home.path() / "Library" / "Mail";
    struct Case {
        const char* name;
        std::filesystem::path closed;  // the folder the probe refuses
        // Compared as a whole error, so the test covers the path that the error carries as well as
        // its kind.
        MailIndexError expected;
    };
    const Case cases[] = {
        {"Mail folder closed", mail, MailIndexError::notAuthorized(mail)},
        {"V10 closed", mail / "V10", MailIndexError::notAuthorized(mail / "V10")},
        {"MailData closed", mail / "V10" / "MailData", MailIndexError::notAuthorized(mail / "V10" / "MailData")},
        {"nothing closed, no index", {}, MailIndexError::noStore(location.mailRoot)},
    };
    for (const auto& c : cases) {
        // Refuses one folder and finds all others readable. In the last case the closed path is
        // empty and equals no probed folder, so the walk ends without a refusal and the missing
        // index is reported.
        MailIndex index(location, Clock::system(),
                        [&](const std::filesystem::path& p) { return p == c.closed ? EACCES : 0; });
        try {
            index.check();
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const MailIndexError& e) {
            EXPECT_EQ(e, c.expected) << c.name << ": " << e.description();
        }
    }
}

// The sentence a read of the index (a check unless given) gives a process of
// another user than root (nobody's), or "read".
std::string checkedByAnotherUser(
    const MailIndex::Location& location,
    const std::function<void(MailIndex&)>& read = [](MailIndex& index) { index.check(); }) {
    // The callback hands its result back as a string, so an error is turned into its sentence
    // inside it and not thrown across the process boundary.
    return corvane::testing::saidByAnotherUser([&] {
        try {
            // Made inside the callback, so that opening the store, and not just reading it,
            // happens with the other user's rights.
            MailIndex index(location);
            read(index);
            return std::string("read");
        } catch (const MailIndexError& e) {
            return e.description(platform::MailAccess::folderPermissions);
        }
    });
}

// The access sentence names what refuses this user as the system checks it:
// a folder on the way, or the index file itself. (The tests run as root, whom
// no permission stops: each check runs in a process of another user.)
TEST(MailIndexOpen, TheAccessSentenceNamesWhatRefusesThisUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can check as another user";
    corvane::testing::TempDir home;
    const auto location = MailIndex::Location::forHome(home.path());
    {
        // The inner scope closes the builder before the permissions are changed and the other user
        // reads.
        StoreBuilder b(home.path());
        b.mailbox("imap://A/INBOX");
    }
    namespace fs = std::filesystem;
    const fs::path data = location.indexPath.parent_path();
    // Opens each folder from the index's own up to and including the home folder. One left closed
    // higher up would be refused first and named in place of the one under test.
    for (fs::path folder = data; folder != home.path().parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms(0755));
    struct Case {
        const char* name;
        fs::path closed;  // given mode 0700 (a folder) or 0600 (the index)
        std::string said;
    };
    const Case cases[] = {
        {"everything readable", {}, "read"},
        {"the index closed", location.indexPath,
         "Corvane can't read " + location.indexPath.string() + ". Its permissions must let this user read it."},
        {"its folder closed", data,
         "Corvane can't read " + data.string() + ". Its permissions must let this user read it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case closed, so that each case has at most one closed item.
        fs::permissions(location.indexPath, fs::perms(0644));
        fs::permissions(data, fs::perms(0755));
        // A folder keeps its search bit for the owner and a file needs none, hence 0700 and 0600.
        // Both leave group and others with nothing.
        if (!c.closed.empty()) fs::permissions(c.closed, fs::perms(fs::is_directory(c.closed) ? 0700 : 0600));
        EXPECT_EQ(checkedByAnotherUser(location), c.said);
    }
}

// A store in write-ahead-log mode whose -wal or -shm this user may not read:
// every read the tools make says what the app's Setup check says, the -wal
// named as what refuses this user, not as a failure of the store.
TEST(MailIndexOpen, EveryReadNamesTheLogOrSharedMemoryFileThatRefusesThisUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can check as another user";
    corvane::testing::TempDir home;
    const auto location = MailIndex::Location::forHome(home.path());
    // Declared outside the block because the reads further down use it after the builder is gone.
    int64_t id = 0;
    {
        StoreBuilder b(home.path());
        const int64_t inbox = b.mailbox("imap://A/INBOX");
        const int64_t sent = b.mailbox("imap://A/Sent");
        MessageRow row;
        row.mailbox = inbox;
        row.subject = "Hello";
        row.senderAddress = "ann@example.com";
        // The indexes in this test run on their default clock, but the dates don't affect the
        // result: what is compared is the sentence of an error, or the word for a read that went
        // through.
        row.dateSent = row.dateReceived = 1'800'000'000 - 3600;
        id = b.add(row);
        // The same row is changed and added again as sent mail, so it keeps the subject, sender
        // and dates of the first.
        row.mailbox = sent;
        row.recipients = {Recipient{"ann@example.com", std::nullopt, samplestore::RecipientType::to}};
        b.add(row);
        // SQLite records this mode in the database file, so connections opened later use the log
        // too.
        b.exec("pragma journal_mode = wal");
    }
    namespace fs = std::filesystem;
    for (fs::path folder = location.indexPath.parent_path(); folder != home.path().parent_path();
         folder = folder.parent_path())
        fs::permissions(folder, fs::perms(0755));
    // Mail has the store open: its log and shared memory stay beside it.
    sqlite3* mail = nullptr;
    ASSERT_EQ(sqlite3_open(location.indexPath.c_str(), &mail), SQLITE_OK);
    // The write puts content into the log, and the connection stays open afterwards. SQLite
    // normally folds the log into the database and removes both side files when the last
    // connection closes, which would leave nothing to close off below.
    ASSERT_EQ(sqlite3_exec(mail, "update messages set flagged = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    // The index file itself is readable, so a refusal can come from one of the two side files
    // alone.
    fs::permissions(location.indexPath, fs::perms(0644));

    // Pairs each public read with a name for the failure message. The results are dropped, since
    // just success or the error's sentence is compared.
    const std::vector<std::pair<const char*, std::function<void(MailIndex&)>>> reads = {
        {"inbox", [](MailIndex& i) { i.listInbox("A", 3, 10); }},
        {"inboxes", [](MailIndex& i) { i.listInboxes({"A"}, std::nullopt, 10, 10); }},
        {"chosen ids", [&](MailIndex& i) { i.inboxMessages("A", {id}); }},
        {"signals", [&](MailIndex& i) { i.triageInboxSignals({id}, {"A"}); }},
        {"known addresses", [](MailIndex& i) { i.triageKnownAddresses({"A"}); }},
        {"storing mailbox", [&](MailIndex& i) { i.storageMailboxURL(id); }},
        {"read flag", [&](MailIndex& i) { i.isRead(id); }},
        {"mailboxes", [](MailIndex& i) { i.allMailboxAccounts(); }},
        {"bulk senders", [](MailIndex& i) { i.allBulkSenders(30); }},
        {"bulk sender counts", [](MailIndex& i) { i.bulkSenderCounts(90); }},
        {"attachments", [](MailIndex& i) { i.findAttachments(std::nullopt, std::nullopt, 30, 10); }},
        {"waiting on you", [](MailIndex& i) { i.waitingOnYouRows(30, 50); }},
        {"waiting on them", [](MailIndex& i) { i.waitingOnThem(90, 3, 50); }},
    };
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path closed = location.indexPath.string() + suffix;
        ASSERT_TRUE(fs::exists(closed)) << closed;
        // Both side files are opened again before one is closed, so the second round does not
        // inherit the closed log of the first.
        for (const char* other : {"-wal", "-shm"})
            fs::permissions(location.indexPath.string() + other, fs::perms(0644));
        fs::permissions(closed, fs::perms(0600));
        // SQLite reads the log without the shared memory it cannot open; the
        // log it cannot read refuses every read.
        const std::string setup = checkedByAnotherUser(location);
        // The exact sentence is fixed for the log alone. With the shared memory closed, the
        // requirement is that the reads agree with the check, whatever the check says.
        if (std::string(suffix) == "-wal") {
            EXPECT_EQ(setup, "Corvane can't read " + closed.string() + ". Its permissions must let this user read it.");
        }
        for (const auto& [name, read] : reads)
            EXPECT_EQ(checkedByAnotherUser(location, read), setup) << name << ", " << suffix << " closed";
    }
    // Closed after all the reads, since closing this connection earlier could remove the files
    // that they depend on.
    sqlite3_close(mail);
}

TEST(MailIndexOpen, DescriptionsAreTheSentencesShownToPeople) {
    using Access = platform::MailAccess;
    const std::filesystem::path data = "/home/ann/Library/Mail/V10/MailData";
    // One error gives different sentences depending on how access works on the platform. With full
    // disk access the path is left out, even when the error carries one. With folder permissions
    // it is named, and an error without a path falls back to a general wording.
    struct Case {
        MailIndexError error;
        Access access;
        const char* sentence;
    };
    const Case cases[] = {
        {MailIndexError::noStore(), Access::fullDiskAccess,
         "Mail.app has no local store on this Mac. Open Mail once and let it sync."},
        {MailIndexError::noStore("/home/ann/Library/Mail/V10"), Access::fullDiskAccess,
         "Mail.app has no local store on this Mac. Open Mail once and let it sync."},
        {MailIndexError::noStore("/home/ann/Library/Mail/V10"), Access::folderPermissions,
         "There is no mail store in /home/ann/Library/Mail/V10. Corvane reads the one under the HOME it is started "
         "with."},
        {MailIndexError::notAuthorized(data), Access::fullDiskAccess,
         "macOS blocked access to ~/Library/Mail. System Settings > Privacy & Security > Full Disk Access: turn on "
         "Corvane. If an assistant (Claude Desktop, Cursor, or a terminal running Claude Code, Codex or Gemini) "
         "started this, turn on that assistant instead, since it is the one asking. Then try again."},
        {MailIndexError::notAuthorized(data), Access::folderPermissions,
         "Corvane can't read /home/ann/Library/Mail/V10/MailData. Its permissions must let this user read it."},
        {MailIndexError::notAuthorized(), Access::folderPermissions,
         "Corvane can't read the mail folder. Its permissions must let this user read it."},
        {MailIndexError::sqlite("disk I/O error"), Access::folderPermissions, "Mail index read failed: disk I/O error"},
        {MailIndexError::busy(), Access::fullDiskAccess, "Mail is busy updating its store. Try again in a moment."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.description(c.access), c.sentence);
    // Without an argument the wording is that of the platform the program runs on.
    EXPECT_EQ(MailIndexError::notAuthorized(data).description(),
              MailIndexError::notAuthorized(data).description(platform::mailAccess()));
}

// Mail holding the store's lock past the wait must never read as an empty or
// shorter list: each query fails as busy, whether its connection is new (the
// schema read meets the lock) or has read before (the first step does).
TEST(MailIndexOpen, EveryQueryFailsAsBusyWhileMailHoldsTheStoreAndReadsAgainAfter) {
    Store s;
    const int64_t id = s.incoming(s.inboxB, 100, "ann@example.com", 3);
    // Sent mail with a recipient, so that the queries on sent mail and known addresses have a row
    // to step through as well.
    s.sent(s.sentB, 5 * kDay, 4, {{"ann@example.com", std::nullopt, 0}});
    struct Query {
        const char* name;
        std::function<void(MailIndex&)> run;
    };
    const std::vector<Query> queries = {
        {"check", [](MailIndex& i) { i.check(); }},
        {"inbox", [](MailIndex& i) { i.listInbox("ACC-B", 3, 10); }},
        {"recent inbox", [](MailIndex& i) { i.listRecentInbox("ACC-B", 10); }},
        {"chosen ids", [&](MailIndex& i) { i.inboxMessages("ACC-B", {id}); }},
        {"signals", [&](MailIndex& i) { i.triageInboxSignals({id}, {"ACC-B"}); }},
        {"known addresses", [](MailIndex& i) { i.triageKnownAddresses({"ACC-B"}); }},
        {"storing mailbox", [&](MailIndex& i) { i.storageMailboxURL(id); }},
        {"read flag", [&](MailIndex& i) { i.isRead(id); }},
        {"bulk senders", [](MailIndex& i) { i.allBulkSenders(30); }},
        {"attachments", [](MailIndex& i) { i.findAttachments(std::nullopt, std::nullopt, 30, 10); }},
        {"waiting on you", [](MailIndex& i) { i.waitingOnYouRows(30, 10); }},
        {"waiting on them", [](MailIndex& i) { i.waitingOnThem(30, 3, 10); }},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.name);
        auto warm = s.index();
        // The first read happens before the lock is taken, so this index has an open connection
        // and a known schema when it meets the lock.
        q.run(*warm);
        // Takes the part of Mail writing. In rollback-journal mode an exclusive transaction keeps
        // all other connections from reading until it ends.
        s.b.exec("begin exclusive");
        // Making an index does not read the store, so this succeeds under the lock. The busy error
        // is due at the first query.
        auto cold = s.index();
        // Taken right before the warm query and compared before the cold one runs, so the time
        // measured belongs to a single wait.
        const auto before = s.clock->uptime();
        EXPECT_EQ(failureOf([&] { q.run(*warm); }), MailIndexError::Kind::busy);
        // The wait ran on the index's clock, for the whole busy wait.
        EXPECT_GE(s.clock->uptime() - before, MailIndex::busyWait);
        EXPECT_EQ(failureOf([&] { q.run(*cold); }), MailIndexError::Kind::busy);
        // Releases the lock. Both indexes must then work again, which shows that a busy failure
        // leaves no lasting state, and the next query in the loop can warm its own index.
        s.b.exec("commit");
        EXPECT_NO_THROW(q.run(*warm));
        EXPECT_NO_THROW(q.run(*cold));
    }
}

// The mail of a store written anew for the tests below: both accounts'
// inboxes and sent mailboxes made in the order given (another order gives
// them other row ids), an answered message, one waiting, bulk mail with an
// attachment, and the person's answer.
void layStore(const std::filesystem::path& home, const std::vector<std::string>& urls, const std::string& subject) {
    StoreBuilder b(home);
    // The mailboxes are made before any message, so the order of the list decides their row ids.
    for (const auto& url : urls) b.mailbox(url);
    int64_t conversation = 0;
    for (const std::string account : {"ACC-A", "ACC-B"}) {
        MessageRow answered;
        answered.mailbox = b.mailbox("imap://" + account + "/INBOX");
        answered.subject = subject;
        answered.senderAddress = "ann@example.com";
        answered.dateReceived = kNow - 3 * kHour;
        // Each account gets a conversation of its own, 1 for the first and 2 for the second. The
        // answer below shares the number, which is what ties it to this message.
        answered.conversationID = ++conversation;
        b.add(answered);
        MessageRow answer;
        answer.mailbox = b.mailbox("imap://" + account + "/Sent%20Messages");
        answer.subject = "Re: " + subject;
        // Sent an hour after the message arrived, so that message counts as answered and drops out
        // of the list waiting on the person.
        answer.dateSent = answer.dateReceived = kNow - 2 * kHour;
        answer.conversationID = conversation;
        // The address is built from the subject, so two stores laid with different subjects also
        // differ in the addresses the person has written to.
        answer.recipients = {{subject + "@example.com", std::nullopt, 0}};
        b.add(answer);
        // A copy of the answered message with its conversation cleared, so the answer no longer
        // applies to it and it stays waiting.
        MessageRow waiting = answered;
        waiting.senderAddress = "bob@" + subject + ".example";
        waiting.dateReceived = kNow - kHour;
        waiting.conversationID = 0;
        waiting.read = true;
        b.add(waiting);
        // Copied from the waiting message, then marked as bulk mail and given an attachment, so
        // one row serves both the sender and the attachment queries.
        MessageRow bulk = waiting;
        bulk.senderAddress = "news@" + subject + ".example";
        bulk.unsubscribeType = 1;
        bulk.attachments = {subject + ".pdf"};
        bulk.flagged = true;
        b.add(bulk);
    }
}

// An index that read a store before it was written anew answers, for every
// query, as an index made afresh then: from the new file, or with the
// sentence a missing or closed store gives. The new store holds other mail
// under other row ids, and the index has seen no change by Mail before: its
// connection's data_version alone would not tell the two files apart, nor
// would what it kept.
TEST(MailIndexOpen, AStoreWrittenAnewIsReadAsANewIndexWouldReadIt) {
    const std::vector<std::string> urls = {"imap://ACC-A/INBOX", "imap://ACC-A/Sent%20Messages", "imap://ACC-B/INBOX",
                                           "imap://ACC-B/Sent%20Messages"};
    // In the reversed order the inbox of ACC-A is made last and not first. An index that kept
    // mailbox ids from the old file would therefore look in the wrong mailboxes of the new one.
    const std::vector<std::string> otherOrder(urls.rbegin(), urls.rend());
    // Eight ids, as many as the messages layStore adds: four for each of two accounts.
    const std::vector<int64_t> ids = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::set<std::string> both = {"ACC-A", "ACC-B"};
    // Each query asked of both indexes.
    using Both = std::function<void(MailIndex & living, MailIndex & fresh)>;
    // Wraps a read so that it runs on both indexes and compares their outcomes. Two equal failures
    // count as agreement, which the cases with a removed or closed store rely on.
    auto same = [](const char* name, auto read) -> Both {
        return [name, read](MailIndex& living, MailIndex& fresh) {
            EXPECT_EQ(outcome([&] { return read(living); }), outcome([&] { return read(fresh); })) << name;
        };
    };
    const std::vector<Both> queries = {
        same("check",
             [](MailIndex& i) {
                 // The check returns nothing, and a variant can't hold void, so a fixed value
                 // stands for success.
                 i.check();
                 return true;
             }),
        same("inbox", [](MailIndex& i) { return i.listInbox("ACC-B", 3, 10); }),
        same("recent inbox", [](MailIndex& i) { return i.listRecentInbox("ACC-A", 10); }),
        same("inboxes",
             [](MailIndex& i) {
                 return i.listInboxes({"ACC-A", "ACC-B"}, 3, 10, 10);
             }),
        same("chosen ids", [&](MailIndex& i) { return i.inboxMessages("ACC-B", ids); }),
        same("signals", [&](MailIndex& i) { return i.triageInboxSignals(ids, both); }),
        same("known addresses", [&](MailIndex& i) { return i.triageKnownAddresses(both); }),
        same("storing mailbox", [](MailIndex& i) { return i.storageMailboxURL(2); }),
        same("read flag", [](MailIndex& i) { return i.isRead(3); }),
        same("mailbox accounts", [](MailIndex& i) { return i.allMailboxAccounts(); }),
        same("bulk senders", [](MailIndex& i) { return i.allBulkSenders(30); }),
        same("attachments", [](MailIndex& i) { return i.findAttachments(std::nullopt, std::nullopt, 30, 10); }),
        same("waiting on you", [](MailIndex& i) { return i.waitingOnYouRows(30, 10); }),
        same("waiting on them", [](MailIndex& i) { return i.waitingOnThem(30, 0, 10); }),
        same("sent to", [](MailIndex& i) { return i.sentToAddresses(); }),
    };

    struct Case {
        const char* name;
        // Writes the store anew below home; other, a folder on the same file
        // system, is there for a new store to be made in first.
        std::function<void(const std::filesystem::path& home, const std::filesystem::path& other)> write;
        bool closed = false;  // the probe then finds ~/Library/Mail closed to this user
    };
    const auto mail = [](const std::filesystem::path& home) { return home / "Library" / "Mail"; };
    const Case cases[] = {
        {"an index rebuilt and renamed into place",
         [&](const auto& home, const auto& other) {
             // The new store is complete and its builder closed before the move. The rename then
             // swaps the file at the path in one step, while a connection opened earlier still
             // holds the old file.
             layStore(other, otherOrder, "rebuilt");
             std::filesystem::rename(MailIndex::Location::forHome(other).indexPath,
                                     MailIndex::Location::forHome(home).indexPath);
         }},
        {"the index removed",
         [](const auto& home, const auto&) { std::filesystem::remove(MailIndex::Location::forHome(home).indexPath); }},
        {"the Mail folder removed", [&](const auto& home, const auto&) { std::filesystem::remove_all(mail(home)); }},
        {"the Mail folder removed and another put in its place",
         [&](const auto& home, const auto& other) {
             layStore(other, otherOrder, "restored");
             // The old folder has to go first, because a folder can't be renamed over one that has
             // contents.
             std::filesystem::remove_all(mail(home));
             std::filesystem::rename(mail(other), mail(home));
         }},
        {"the index removed and the Mail folder closed",
         [](const auto& home, const auto&) { std::filesystem::remove(MailIndex::Location::forHome(home).indexPath); },
         true},
    };
    auto inbox = [](MailIndex& i) { return i.listRecentInbox("ACC-B", 10); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::testing::TempDir home;
        layStore(home.path(), urls, "first");
        // The probe reads this at each call. It stays false while the indexes warm up and then
        // takes effect for the living and the new ones alike.
        bool closed = false;
        auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
        auto make = [&] {
            return std::make_unique<MailIndex>(
                MailIndex::Location::forHome(home.path()), clock,
                [&](const std::filesystem::path& p) { return closed && p == mail(home.path()) ? EACCES : 0; });
        };
        // One index for each query, each having asked them all: after the
        // store is written anew, each query is the first its index answers.
        std::vector<std::unique_ptr<MailIndex>> living;
        // If one index answered all the queries after the change, the first of them could notice
        // the new file and refresh what the others use. One index per query leaves none of them
        // that help.
        for (size_t i = 0; i < queries.size(); ++i) {
            living.push_back(make());
            // Passing the same index twice makes the comparison trivial. The call is there to fill
            // whatever the index keeps.
            for (const auto& query : queries) query(*living.back(), *living.back());
        }
        // Kept to show at the end that the change was visible at all. Without that, two indexes
        // that both still read the old mail would agree and pass.
        const auto before = outcome([&] { return inbox(*living.front()); });

        c.write(home.path(), home / "other");
        closed = c.closed;
        auto fresh = make();
        // The query at position i goes to the living index at position i, so it is the first that
        // index answers since the change.
        for (size_t i = 0; i < queries.size(); ++i) queries[i](*living[i], *fresh);
        EXPECT_NE(outcome([&] { return inbox(*fresh); }), before) << "the store written anew reads as the first";
    }
}

TEST(MailIndexOpen, ReadsWithoutWritingTheStore) {
    Store s;
    s.incoming(s.inboxB, 10);
    // Closes the builder's own connection first, so a difference in the file's bytes can't come
    // from the builder.
    s.b.close();
    const auto before = corvane::testing::readFile(s.b.paths().indexPath);
    {
        // The index lives in an inner scope and is gone before the file is read again, so a write
        // made while closing would show up as well.
        auto index = s.index();
        index->listInbox("ACC-B", 1, 10);
        index->waitingOnYouRows(30, 30);
    }
    EXPECT_EQ(corvane::testing::readFile(s.b.paths().indexPath), before);
    // SQLite puts a rollback journal beside the database when a connection writes, so none should
    // be left here.
    EXPECT_FALSE(std::filesystem::exists(s.b.paths().indexPath.string() + "-journal"));
}

TEST(MailIndexOpen, OneObjectServesSeveralThreadsOnItsOneConnection) {
    Store s;
    s.b.beginBulk();
    // The ages end at 259 seconds, well within one day. There is no sent mail, so all 200 messages
    // wait for an answer and both queries used below return the same number of rows.
    for (int i = 0; i < 200; ++i) s.incoming(s.inboxB, 60 + i, "ann@example.com", i % 7);
    s.b.endBulk();
    auto index = s.index();
    std::vector<std::thread> threads;
    std::atomic<int> rows{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Odd threads
        // list the inbox and even ones the waiting mail, so two different queries overlap on one
        // connection.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                rows += static_cast<int>(t % 2 ? index->listInbox("ACC-B", 1, 500).size()
                                               : index->waitingOnYouRows(1, 500).size());
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads with 25 rounds each make 100 queries of 200 rows, 20,000 in all. A lost or
    // mixed-up row would change the sum.
    EXPECT_EQ(rows.load(), 100 * 200);
}

}  // namespace MailIndexTest_cpp
}  // namespace

// MARK: - Shared pieces

namespace {
namespace MailIndexTest_cpp {

// The name is trimmed, including a no-break space. A name that is blank after trimming gives way
// to the address alone, and an empty address counts like an absent one, so no empty angle brackets
// appear.
TEST(MailIndexPieces, FormatCounterpart) {
    struct Case {
        std::optional<std::string> name, address;
        std::string expected;
    } cases[] = {
        {"Ann Lee", "ann@example.com", "Ann Lee <ann@example.com>"},
        {" \t Ann\u00a0", "ann@example.com", "Ann <ann@example.com>"},
        {"   ", "ann@example.com", "ann@example.com"},
        {"Ann", std::nullopt, "Ann"},
        {"Ann", "", "Ann"},
        {std::nullopt, "ann@example.com", "ann@example.com"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MailIndex::formatCounterpart(c.name, c.address), c.expected);
    // The first argument is the count and the second the number to start from, so 3 from 4 gives
    // ?4 to ?6. This lets a list of ids follow parameters that are already numbered. A count of
    // zero gives an empty text.
    EXPECT_EQ(MailIndex::placeholders(3, 4), "?4,?5,?6");
    EXPECT_EQ(MailIndex::placeholders(0, 1), "");
}

TEST(MailIndexPieces, MailboxMapsKeepOnlyImapMailboxes) {
    Store s;
    s.b.mailbox("imap://ACC-C");  // no path: the whole rest is the account
    // The scheme is matched with its case, so this account is missing from the expected counts.
    s.b.mailbox("IMAP://ACC-D/INBOX");
    // A mailbox without a URL has to be passed over and must not make the query fail.
    s.b.exec("insert into mailboxes (url) values (null)");
    auto map = s.index()->allMailboxAccounts();
    std::map<std::string, int> perAccount;
    for (const auto& [_, account] : map) perAccount[account]++;
    // Three each for ACC-A and ACC-B from the Store's own mailboxes, plus the one of ACC-C added
    // above.
    EXPECT_EQ(perAccount, (std::map<std::string, int>{{"ACC-A", 3}, {"ACC-B", 3}, {"ACC-C", 1}}));
    EXPECT_EQ(map.count(s.local), 0u);
}

}  // namespace MailIndexTest_cpp
}  // namespace

// MARK: - Triage signals

namespace {
namespace MailIndexTest_cpp {

TEST(MailIndexTriage, RepliesListUnsubscribeAndVisibleAccounts) {
    Store s;
    const int64_t replied = s.incoming(s.inboxB, 1 * kHour, "ann@example.com", 10);
    // Sent 5 hours ago, before the incoming message of 1 hour ago in the same conversation. That
    // order is what makes the incoming one a reply to the person.
    s.sent(s.sentB, 5 * kHour, 10);  // the person wrote first
    const int64_t unanswered = s.incoming(s.inboxB, 1 * kHour, "bob@example.com", 11);
    s.sent(s.sentB, 10 * 60, 11);  // sent after it arrived: not a reply to the person
    const int64_t noConversation = s.incoming(s.inboxB, 1 * kHour, "cy@example.com", 0);
    MessageRow bulk;
    bulk.mailbox = s.inboxB;
    bulk.dateReceived = kNow - 100;
    bulk.unsubscribeType = 2;
    const int64_t bulkID = s.b.add(bulk);
    // Sent mail that was deleted does not count, even though its date and conversation would make
    // the message below a reply.
    MessageRow deletedSent;
    deletedSent.mailbox = s.sentB;
    deletedSent.dateSent = kNow - 9 * kHour;
    deletedSent.conversationID = 12;
    deletedSent.deleted = true;
    s.b.add(deletedSent);
    const int64_t onlyDeletedBefore = s.incoming(s.inboxB, 1 * kHour, "dee@example.com", 12);

    auto index = s.index();
    auto signals =
        index->triageInboxSignals({replied, unanswered, noConversation, bulkID, onlyDeletedBefore, 9999}, {"ACC-B"});
    // The first flag of each pair is the list unsubscribe and the second the reply. The unknown id
    // 9999 gets no entry, while known messages without signals get one with both flags false.
    EXPECT_EQ(signals, (std::map<int64_t, InboxSignals>{{replied, {false, true}},
                                                        {unanswered, {false, false}},
                                                        {noConversation, {false, false}},
                                                        {bulkID, {true, false}},
                                                        {onlyDeletedBefore, {false, false}}}));
    // Sent mail of accounts that are not visible does not count.
    auto hidden = index->triageInboxSignals({replied}, {"ACC-A"});
    // The reply flag is lost because the sent message belongs to ACC-B. The incoming message keeps
    // its entry, so visibility narrows the sent mail that is considered and not the ids asked
    // about.
    EXPECT_EQ(hidden.at(replied), (InboxSignals{false, false}));
    EXPECT_TRUE(index->triageInboxSignals({}, {"ACC-B"}).empty());
}

TEST(MailIndexTriage, KnownAddressesComeFromVisibleSentMailLowerCased) {
    Store s;
    // Recipient types 0 and 1 here and 2 below are all expected among the results. The two
    // spellings of ann's address must come out as one entry in lower case.
    s.sent(s.sentB, 100, 0, {{"Ann@Example.com", "Ann", 0}, {"bob@example.com", std::nullopt, 1}});
    s.sent(s.sentB, 200, 0, {{"ann@example.COM", std::nullopt, 0}});
    s.sent(s.sentA, 200, 0, {{"cy@example.com", std::nullopt, 2}});
    MessageRow deleted;
    deleted.mailbox = s.sentB;
    deleted.deleted = true;
    deleted.recipients = {{"gone@example.com", std::nullopt, 0}};
    // The recipient of a deleted sent message is not taken as known.
    s.b.add(deleted);
    auto index = s.index();
    EXPECT_EQ(index->triageKnownAddresses({"ACC-B"}), (std::set<std::string>{"ann@example.com", "bob@example.com"}));
    EXPECT_EQ(index->triageKnownAddresses({"ACC-X"}), std::set<std::string>{});
    // This form takes no accounts and covers the sent mail of both, so cy from ACC-A joins the
    // other two.
    EXPECT_EQ(index->sentToAddresses(),
              (std::set<std::string>{"ann@example.com", "bob@example.com", "cy@example.com"}));
}

TEST(MailIndexTriage, AStoreWithoutTheConversationIndexFailsThePrepare) {
    Store s;
    const int64_t id = s.incoming(s.inboxB, 100);
    // The lookup depends on this index by name. When it is gone, the query has to fail with the
    // index named in the message and not fall back to a slow scan unnoticed.
    s.b.exec("drop index messages_conversation_id_index");
    auto index = s.index();
    try {
        index->triageInboxSignals({id}, {"ACC-B"});
        FAIL() << "no error";
    } catch (const MailIndexError& e) {
        EXPECT_EQ(e.kind(), MailIndexError::Kind::sqlite);
        EXPECT_NE(e.message().find("messages_conversation_id_index"), std::string::npos) << e.message();
    }
}

}  // namespace MailIndexTest_cpp
}  // namespace

// MARK: - Waiting lists

namespace {
namespace MailIndexTest_cpp {

TEST(MailIndexWaiting, WaitingOnYouDropsAnsweredMailAndBulkMail) {
    Store s;
    const int64_t answered = s.incoming(s.inboxB, 5 * kHour, "ann@example.com", 20);
    // Sent 4 hours after the message arrived and in the same conversation, so that message is
    // answered.
    s.sent(s.sentB, 1 * kHour, 20);
    const int64_t replyToYou = s.incoming(s.inboxB, 2 * kHour, "bob@example.com", 21);
    // Sent an hour before bob's message arrived, so it does not answer it but makes it a reply.
    // The capital letters in the recipient check that known contacts are matched without regard to
    // case.
    s.sent(s.sentB, 3 * kHour, 21, {{"BOB@example.com", std::nullopt, 0}});
    const int64_t noConversation = s.incoming(s.inboxB, 3 * kHour, "cy@example.com", 0);
    // The later sent message also has conversation 0. It must not count as an answer, or one
    // message without a conversation would clear all the others like it.
    s.sent(s.sentB, 1 * kHour, 0);
    MessageRow bulk;
    bulk.mailbox = s.inboxB;
    bulk.dateReceived = kNow - 100;
    bulk.unsubscribeType = 1;
    s.b.add(bulk);
    // In the inbox by its label alone, which is enough for this list too. At 47 hours it lies
    // inside the window of 3 days.
    const int64_t labelled = s.incoming(s.allMailA, 47 * kHour, "dee@example.com", 22);
    s.b.label(labelled, s.inboxA);
    s.incoming(s.archiveB, 100);  // not in an inbox
    s.incoming(s.local, 100);
    // A negative age puts this two days ahead of the clock. It stays in the list and, being the
    // newest, comes first.
    const int64_t future = s.incoming(s.inboxB, -2 * kDay, "eve@example.com", 0);

    auto rows = s.index()->waitingOnYouRows(3, 30);
    std::vector<int64_t> ids;
    for (const auto& r : rows) ids.push_back(r.item.messageID);
    EXPECT_EQ(ids, (std::vector<int64_t>{future, replyToYou, noConversation, labelled}));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), answered), 0);

    const WaitingRow& bob = rows[1];
    EXPECT_EQ(bob.item.accountID, "ACC-B");
    // The name is Ann because incoming() gives all senders the same name. Just the address varies.
    EXPECT_EQ(bob.item.counterpart, "Ann <bob@example.com>");
    EXPECT_TRUE(bob.subject.isReplyToYou);
    EXPECT_TRUE(bob.subject.isFromKnownContact);
    EXPECT_FALSE(bob.subject.hasListUnsubscribe);
    EXPECT_FALSE(rows[2].subject.isReplyToYou);
    EXPECT_FALSE(rows[2].subject.isFromKnownContact);
    EXPECT_EQ(rows[3].item.accountID, "ACC-A");
    // Days are counted in full: 169,200 seconds divided by 86,400 is 1.96, which gives 1.
    EXPECT_EQ(rows[3].item.daysWaiting, 1);  // 47 hours
    // The difference is negative for this message, and the count stops at zero.
    EXPECT_EQ(rows[0].item.daysWaiting, 0);  // dated in the future

    EXPECT_EQ(s.index()->waitingOnYou(3, 1).size(), 1u);
}

// Builds its stores by hand, since the shared Store comes with sent and inbox mailboxes. Leaving
// out either kind must shorten the answers and not cause an error.
TEST(MailIndexWaiting, WaitingOnYouWithoutSentOrInboxMailboxes) {
    corvane::testing::TempDir home;
    StoreBuilder b(home.path());
    const int64_t inbox = b.mailbox("imap://A/INBOX");
    MessageRow row;
    row.mailbox = inbox;
    row.dateReceived = kNow - 100;
    row.conversationID = 5;
    row.senderAddress = "ann@example.com";
    b.add(row);
    auto clock = std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    MailIndex index(MailIndex::Location::forHome(home.path()), clock);
    auto rows = index.waitingOnYouRows(1, 10);
    ASSERT_EQ(rows.size(), 1u);
    // The message has a conversation and a sender's address, but without sent mail there is
    // nothing to relate either of them to.
    EXPECT_FALSE(rows[0].subject.isReplyToYou);
    EXPECT_FALSE(rows[0].subject.isFromKnownContact);
    EXPECT_TRUE(index.waitingOnThem(30, 0, 10).empty());

    corvane::testing::TempDir empty;
    StoreBuilder none(empty.path());
    // One archive mailbox and no inbox, so the list of mail waiting on the person has nowhere to
    // look and comes back empty.
    none.mailbox("imap://A/Archive");
    MailIndex noInbox(MailIndex::Location::forHome(empty.path()), clock);
    EXPECT_TRUE(noInbox.waitingOnYouRows(1, 10).empty());
}

TEST(MailIndexWaiting, WaitingOnThemWindowAndAnswers) {
    Store s;
    const Recipient ann{"ann@example.com", "Ann", 0};
    // The recipient of type 1 is listed first on purpose. The counterpart is expected to be Ann,
    // of type 0, so the type decides and not the position in the list.
    const int64_t waiting = s.sent(s.sentB, 5 * kDay, 30, {{"cc@example.com", std::nullopt, 1}, ann});
    const int64_t answered = s.sent(s.sentB, 6 * kDay, 31, {ann});
    s.incoming(s.archiveB, 4 * kDay, "ann@example.com", 31);  // any non-sent mailbox answers
    // The mail from bob in this conversation came a day before this was sent, so it can't be the
    // answer and the message still waits.
    const int64_t earlierReply = s.sent(s.sentA, 7 * kDay, 32, {{"bob@example.com", std::nullopt, 0}});
    s.incoming(s.allMailA, 8 * kDay, "bob@example.com", 32);  // arrived before it was sent
    s.sent(s.sentB, 2 * kDay, 33, {ann});                     // younger than minAge 3
    // Exactly 3 days old with a minimum age of 3, and expected in the list, so the bound is
    // inclusive. It has no recipients, which gives an empty counterpart.
    const int64_t exactlyMinAge = s.sent(s.sentB, 3 * kDay, 34, {});
    s.sent(s.sentB, 4 * kDay, 0, {ann});    // no conversation
    s.sent(s.sentB, 40 * kDay, 35, {ann});  // older than days

    auto items = s.index()->waitingOnThem(30, 3, 30);
    // Newest first, at 3, 5 and 7 days old.
    EXPECT_EQ(idsOf(items), (std::vector<int64_t>{exactlyMinAge, waiting, earlierReply}));
    EXPECT_EQ(items[0].counterpart, "");
    EXPECT_EQ(items[1].counterpart, "Ann <ann@example.com>");
    EXPECT_EQ(items[1].daysWaiting, 5);
    EXPECT_EQ(items[2].accountID, "ACC-A");
    (void)answered;

    // minAge below 0 counts as 0; limit is clamped.
    EXPECT_EQ(s.index()->waitingOnThem(30, -5, 0).size(), 1u);
    // With the minimum age at 0, the message sent 2 days ago joins those of 3, 5 and 7 days. The
    // answered one, the one without a conversation and the one of 40 days stay out.
    EXPECT_EQ(s.index()->waitingOnThem(30, -5, 10000).size(), 4u);
}

}  // namespace MailIndexTest_cpp
}  // namespace

// MARK: - Bulk senders

namespace {
namespace MailIndexTest_cpp {

TEST(MailIndexBulk, GroupsBySenderAndAccountWithTheNewestAsSample) {
    Store s;
    auto bulk = [&](int64_t mailbox, const std::string& address, std::optional<std::string> name, int64_t age,
                    int64_t type = 1, bool deleted = false) {
        MessageRow row;
        row.mailbox = mailbox;
        row.senderAddress = address;
        row.senderName = std::move(name);
        row.dateReceived = kNow - age;
        row.unsubscribeType = type;
        row.deleted = deleted;
        return s.b.add(row);
    };
    bulk(s.inboxB, "news@shop.example", "Shop", 3 * kDay);
    // The newest of three messages in this group. Its empty name, its type 3 and its id are what
    // the group must show, although the older two carry the name Shop.
    const int64_t newestB = bulk(s.inboxB, "news@shop.example", "", 20 * kHour, 3);
    bulk(s.inboxB, "news@shop.example", "Shop", 2 * kDay);
    // The same address in another account forms a group of its own. It sits in All Mail without an
    // inbox label, so bulk senders are not limited to inboxes.
    const int64_t inA = bulk(s.allMailA, "news@shop.example", "Shop A", 20 * kHour, 2);
    // Addresses are grouped with their case kept, so this spelling is a separate sender.
    const int64_t upper = bulk(s.inboxB, "News@Shop.example", "Shop", 20 * kHour);
    // This and the next two are newer than newestB and would change the group's count or sample if
    // they were let in: one is deleted, one has type 0 and one lies in a local mailbox.
    bulk(s.inboxB, "news@shop.example", "Shop", 100, 1, /*deleted=*/true);
    bulk(s.inboxB, "news@shop.example", "Shop", 100, /*type=*/0);
    bulk(s.local, "news@shop.example", "Shop", 100);
    bulk(s.inboxB, "old@shop.example", "Shop", 100 * kDay);
    // Two messages with the same date. The one added first is expected as the sample, which keeps
    // the choice stable when dates tie.
    const int64_t firstOfTwo = bulk(s.inboxB, "tie@shop.example", "First", 5 * kHour);
    bulk(s.inboxB, "tie@shop.example", "Second", 5 * kHour);

    auto index = s.index();
    auto senders = index->allBulkSenders(90);
    ASSERT_EQ(senders.size(), 4u);
    // The count of 3 covers the messages of 3 days, 2 days and 20 hours. The remaining values come
    // from the one of 20 hours, and its empty name is reported as absent.
    EXPECT_EQ(senders[0], (BulkSender{"news@shop.example", std::nullopt, 3,
                                      Timestamp{std::chrono::seconds{kNow - 20 * kHour}}, 3, newestB, "ACC-B"}));
    // Second because the groups are ordered by count, and this one has two messages.
    EXPECT_EQ(senders[1].address, "tie@shop.example");
    EXPECT_EQ(senders[1].sampleMessageID, firstOfTwo);
    EXPECT_EQ(senders[1].name, "First");
    // The last two groups have one message each, so they are looked up by address and account
    // without relying on their order.
    std::map<std::pair<std::string, std::string>, int64_t> samples;
    for (const auto& b : senders) samples[{b.address, b.accountID}] = b.sampleMessageID;
    EXPECT_EQ(samples[std::make_pair(std::string("news@shop.example"), std::string("ACC-A"))], inA);
    EXPECT_EQ(samples[std::make_pair(std::string("News@Shop.example"), std::string("ACC-B"))], upper);
    EXPECT_EQ(samples.count({"old@shop.example", "ACC-B"}), 0u);

    EXPECT_EQ(index->bulkSenderCount(90), 4);
    EXPECT_EQ(index->bulkSenders(90, 0).size(), 1u);
    EXPECT_EQ(index->bulkSenders(90, 1000).size(), 4u);
    // days 0 counts as one day: only the newest of the first group is that recent.
    auto lastDay = index->allBulkSenders(0);
    ASSERT_EQ(lastDay.size(), 4u);
    // In one day the first group shrinks from 3 messages to 1, while this one keeps both of its
    // own and moves to the front.
    EXPECT_EQ(lastDay[0].address, "tie@shop.example");
    EXPECT_EQ(lastDay[1].count, 1);
    // The largest day count removes the cutoff, so the sender of 100 days ago makes a fifth group.
    EXPECT_EQ(index->allBulkSenders(std::numeric_limits<int64_t>::max()).size(), 5u);

    EXPECT_EQ(BulkSender::fromJson(senders[0].toJson()), senders[0]);
    EXPECT_FALSE(senders[0].toJson().contains("name"));
}

}  // namespace MailIndexTest_cpp
}  // namespace

// MARK: - Attachments

namespace {
namespace MailIndexTest_cpp {

TEST(MailIndexAttachments, SearchTextsMatchLiterally) {
    Store s;
    auto withFiles = [&](int64_t mailbox, int64_t age, std::vector<std::optional<std::string>> names,
                         std::optional<std::string> from = "ann@example.com",
                         std::optional<std::string> name = "Ann Lee", bool deleted = false) {
        MessageRow row;
        row.mailbox = mailbox;
        row.dateReceived = kNow - age;
        row.senderAddress = std::move(from);
        row.senderName = std::move(name);
        row.attachments = std::move(names);
        row.deleted = deleted;
        return s.b.add(row);
    };
    // The names come in pairs: if % and _ worked as wildcards in a search, each pattern below
    // would also match the second name of its pair.
    const int64_t m1 = withFiles(s.inboxB, 100, {"Q1 100%.pdf", "Q1 1000.pdf", "a_b.txt", "axb.txt"});
    // The second name is the first without its backslashes, so a search that dropped them would
    // find both.
    const int64_t m2 = withFiles(s.inboxB, 200, {"C:\\dir\\x.txt", "C:dirx.txt", "REPORT.PDF", "Überweisung.pdf"},
                                 "bob@example.com", "Bob");
    // Two attachments with the same name are two hits, and one without a name gives none. The
    // message has no sender and no subject, to show how those are filled in.
    const int64_t m3 = withFiles(s.allMailA, 300, {"same.txt", "same.txt", std::nullopt}, std::nullopt, std::nullopt);
    withFiles(s.inboxB, 150, {"deleted.pdf"}, "ann@example.com", "Ann", /*deleted=*/true);
    withFiles(s.local, 150, {"local.pdf"});
    // Ten days old, outside the default window of 7 days used below, so it turns up just when 30
    // days are asked for.
    withFiles(s.inboxB, 10 * kDay, {"old.pdf"});

    auto index = s.index();
    auto names = [&](std::optional<std::string> query, std::optional<std::string> sender, int64_t days = 7,
                     int64_t limit = 50) {
        std::vector<std::string> out;
        for (const auto& h : index->findAttachments(query, sender, days, limit)) out.push_back(h.name);
        // Sorted by name so that the expected lists do not depend on the order of attachments
        // within a message.
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names("100%", std::nullopt), (V{"Q1 100%.pdf"}));
    EXPECT_EQ(names("a_b", std::nullopt), (V{"a_b.txt"}));
    EXPECT_EQ(names("\\dir\\", std::nullopt), (V{"C:\\dir\\x.txt"}));
    EXPECT_EQ(names("report", std::nullopt), (V{"REPORT.PDF"}));
    EXPECT_EQ(names("überweisung", std::nullopt), V{});  // only ASCII letters ignore case
    EXPECT_EQ(names("Überweisung", std::nullopt), (V{"Überweisung.pdf"}));
    // The two filters combine, so both must match. The sender text is searched in the address and,
    // as the next check shows, in the name as well.
    EXPECT_EQ(names("pdf", "bob"), (V{"REPORT.PDF", "Überweisung.pdf"}));
    EXPECT_EQ(names(std::nullopt, "ann lee"), (V{"Q1 100%.pdf", "Q1 1000.pdf", "a_b.txt", "axb.txt"}));
    // Four attachments from ann and four from bob. Those of the message without a sender can't
    // match any sender text.
    EXPECT_EQ(names(std::nullopt, "@example.com").size(), 8u);
    // The same eight and the two named alike from the message without a sender. An empty search
    // text, checked next, must count like none.
    EXPECT_EQ(names(std::nullopt, std::nullopt).size(), 10u);
    EXPECT_EQ(names("", std::nullopt).size(), 10u);
    EXPECT_EQ(names(std::nullopt, std::nullopt, 30).size(), 11u);

    auto hits = index->findAttachments("same", std::nullopt, 7, 50);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].id(), std::to_string(m3) + ":same.txt");
    // The id is built from the message id and the attachment's name, so equal names in one message
    // share it. Code that keys hits by id has to expect duplicates.
    EXPECT_EQ(hits[0].id(), hits[1].id());
    EXPECT_EQ(hits[0].sender, "");
    EXPECT_EQ(hits[0].subject, "(no subject)");
    EXPECT_EQ(hits[0].accountID, "ACC-A");

    // A limit of 0 is raised to 1, and the single hit must come from the newest message.
    auto newest = index->findAttachments(std::nullopt, std::nullopt, 7, 0);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].messageID, m1);
    EXPECT_EQ(newest[0].sender, "Ann Lee <ann@example.com>");
    EXPECT_EQ(AttachmentHit::fromJson(newest[0].toJson()), newest[0]);
    (void)m2;
}

}  // namespace MailIndexTest_cpp
}  // namespace
