// The mailbox's lists, digest and triage operations against a generated store,
// the Mail stand-in, and stand-ins of Kestrel and the local model server.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "Digest.hpp"
#include "Kestrel.hpp"
#include "KestrelStandIn.hpp"
#include "MailboxFixture.hpp"
#include "OllamaStandIn.hpp"
#include "Process.hpp"
#include "TriageStore.hpp"
#include "Triager.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {
namespace MailboxDigestTest_cpp {

// In seconds, the unit of the ages that addRow takes off now: a row aged 4 * day is dated 345,600
// seconds before it.
constexpr int64_t day = 86400;

class MailboxDigest : public MailboxFixture {
protected:
    // Declared before triagePath, whose initialiser reads it: members are initialised in the order
    // they are declared, so swapping the two would build the path from a folder that does not
    // exist yet.
    TempDir triageDir;
    std::filesystem::path triagePath = triageDir.path() / "triage.json";
    KestrelStandIn kestrel;
    OllamaStandIn ollama;  // lists no model: the local fallback finds none

    // A mailbox whose ranking keeps its decisions in the test's folder and asks
    // the stand-ins.
    std::unique_ptr<Mailbox> makeDigestMailbox() {
        // Each call gives a mailbox with its own Kestrel session, but all of them name the same
        // triagePath. Two mailboxes of one test therefore share one store file, and the clearing
        // tests below depend on that.
        auto mailbox = makeMailbox();
        auto session = std::make_shared<Kestrel::Session>();
        session->url = kestrel.url();
        mailbox->triageSetup.storePath = triagePath;
        mailbox->triageSetup.kestrel = session;
        mailbox->triageSetup.localModelServer = ollama.baseURL();
        return mailbox;
    }

    // Writes a whole new Config, so nothing carries over from an earlier call: settings({}) shows
    // every account again and also drops the triage key. With kestrelFor set and no accounts
    // named, only ACC1 is ticked.
    void settings(const std::vector<std::string>& hidden, bool kestrelFor = false,
                  std::vector<std::string> accounts = {"ACC1"}) {
        Config c;
        c.hiddenAddresses = hidden;
        if (kestrelFor) {
            c.triageEnabled = true;
            c.triageKey = "test-key";
            c.triageAccountIDs = std::move(accounts);
        }
        c.save(settingsPath());
    }

    // One message row of any mailbox, without a message file.
    int64_t addRow(const std::string& account, const std::string& mailboxPath, int64_t age, const std::string& sender,
                   int64_t unsubscribe = 0, int64_t conversation = 0,
                   std::vector<std::optional<std::string>> attachments = {}) {
        // The result is the id the lists report as messageID, so tests compare against it
        // directly. The age counts back from the fixture's now and sets both dates alike. Every
        // row has the same recipient, so sent rows that should count as separate threads need a
        // conversation number each.
        samplestore::MessageRow row;
        row.mailbox = store->mailbox(samplestore::StoreBuilder::imapURL(account, mailboxPath));
        row.subject = "About " + sender;
        row.senderAddress = sender;
        row.dateReceived = now - age;
        row.dateSent = now - age;
        row.unsubscribeType = unsubscribe;
        row.conversationID = conversation;
        row.recipients = {{"them@example.com", std::nullopt, samplestore::RecipientType::to}};
        row.attachments = std::move(attachments);
        return store->add(row);
    }

    // Keeps the order of the list, so comparing the result with a vector checks the order as well
    // as the members.
    static std::vector<int64_t> ids(const std::vector<ThreadItem>& items) {
        std::vector<int64_t> out;
        for (const auto& item : items) out.push_back(item.messageID);
        return out;
    }
};

// ---------------------------------------------------------------------------
// The digest record

TEST(DigestRecord, RoundTripsAndRequiresEveryKey) {
    // The two lists are given different lengths, one item and two, so a reader that mixed them up
    // would fail the comparison after the round trip.
    ThreadItem item;
    item.messageID = 7;
    item.accountID = "ACC1";
    item.subject = "Lunch?";
    item.counterpart = "Ann <ann@example.com>";
    item.date = Timestamp(std::chrono::seconds(1'700'000'000));
    item.daysWaiting = 2;
    Digest digest{{item}, {item, item}, 3, Timestamp(std::chrono::seconds(1'700'000'100))};

    const json::Json written = digest.toJson();
    // A key added to the record fails here first, as a reminder that the loop below names each key
    // by hand and must gain it too.
    EXPECT_EQ(written.size(), 4u);
    EXPECT_TRUE(written["bulkSenderCount"].is_number_integer());
    EXPECT_EQ(Digest::fromJson(written), digest);

    // Each key is tried alone on a new copy of the good record, once missing and once with the
    // wrong type, so a failure points at that key.
    for (const char* key : {"waitingOnYou", "waitingOnThem", "bulkSenderCount", "generatedAt"}) {
        json::Json missing = written;
        missing.erase(key);
        EXPECT_THROW(Digest::fromJson(missing), json::DecodeError) << key;
        json::Json wrongType = written;
        wrongType[key] = "x";
        // The stamp gets a number instead, since "x" would still be a string and so would not test
        // its type.
        if (std::string(key) == "generatedAt") wrongType[key] = 5;
        EXPECT_THROW(Digest::fromJson(wrongType), json::DecodeError) << key;
    }
    // Only the second of the two items is damaged: one bad item fails the whole record and is not
    // dropped from the list.
    json::Json badItem = written;
    badItem["waitingOnThem"][1].erase("subject");
    EXPECT_THROW(Digest::fromJson(badItem), json::DecodeError);
}

// ---------------------------------------------------------------------------
// Lists of visible accounts

TEST_F(MailboxDigest, ListsLeaveOutHiddenAccountsAfterTheQueryLimit) {
    // Newest first: two of the hidden account ahead of one of the visible one.
    addRow("ACC2", "Sent Messages", 4 * day, "a@x.com", 0, 1, {std::string("plan.pdf")});
    addRow("ACC2", "Sent Messages", 5 * day, "b@x.com", 0, 2, {std::string("plan.pdf")});
    // All three ages, 4, 5 and 6 days, lie past the three days the calls ask for and within their
    // 90, so only the limit and the hidden account decide what comes back.
    const int64_t visibleSent = addRow("ACC1", "Sent Messages", 6 * day, "c@x.com", 0, 3, {std::string("plan.pdf")});
    settings({"home@example.net"});
    auto mailbox = makeDigestMailbox();

    // The limit is applied before hiding. With 2 the index gives its two newest rows, both of
    // ACC2, and hiding removes them, so nothing is left although ACC1 has a match. With 10 all
    // three are read and one survives.
    EXPECT_EQ(ids(mailbox->waitingOnThem(90, 3, 2)), std::vector<int64_t>{});
    EXPECT_EQ(ids(mailbox->waitingOnThem(90, 3, 10)), std::vector<int64_t>{visibleSent});
    EXPECT_TRUE(mailbox->findAttachments(std::string("plan"), std::nullopt, 90, 2).empty());
    auto hits = mailbox->findAttachments(std::string("plan"), std::nullopt, 90, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].messageID, visibleSent);

    // With nothing hidden every row comes back.
    settings({});
    // The same mailbox now gives three rows: the hidden addresses are taken from the settings at
    // each call, not kept from when it was made.
    EXPECT_EQ(mailbox->waitingOnThem(90, 3, 10).size(), 3u);
    EXPECT_EQ(mailbox->findAttachments(std::nullopt, std::nullopt, 90, 10).size(), 3u);
}

TEST_F(MailboxDigest, EveryListIsEmptyWhenEveryAccountIsHidden) {
    addRow("ACC1", "Sent Messages", 4 * day, "a@x.com", 0, 1, {std::string("a.pdf")});
    addRow("ACC1", "INBOX", day, "news@shop.com", 1);
    // The addresses of ACC1 and ACC2, in that order. The rows above would otherwise give each of
    // the first three lists something to return.
    settings({"work@example.com", "home@example.net"});
    auto mailbox = makeDigestMailbox();
    EXPECT_TRUE(mailbox->waitingOnThem(90, 3, 50).empty());
    EXPECT_TRUE(mailbox->bulkSenders(90, 50).empty());
    EXPECT_TRUE(mailbox->findAttachments(std::nullopt, std::nullopt, 90, 50).empty());
    EXPECT_TRUE(mailbox->waitingOnYou(30, 50).empty());
    const Digest digest = mailbox->digest();
    EXPECT_TRUE(digest.waitingOnYou.empty());
    EXPECT_TRUE(digest.waitingOnThem.empty());
    EXPECT_EQ(digest.bulkSenderCount, 0);
}

TEST_F(MailboxDigest, BulkSendersCutTheIndexListBeforeFiltering) {
    // 501 senders of the visible account, each with fewer messages than the
    // hidden account's sender, which therefore comes first.
    store->beginBulk();
    // Three messages against one for each other sender put this one at the head of the list, so
    // any limit that lets a sender through takes it first.
    for (int i = 0; i < 3; ++i) addRow("ACC2", "INBOX", day, "top@hidden.com", 1);
    for (int i = 0; i < 501; ++i) addRow("ACC1", "INBOX", day, "s" + std::to_string(i) + "@list.com", 1);
    store->endBulk();
    settings({"home@example.net"});
    auto mailbox = makeDigestMailbox();

    struct Case {
        int64_t limit;
        size_t expected;
    };
    // The limit is held between 1 and 500, then the hidden sender is taken out. A limit of 0 or -5
    // counts as 1 and leaves 0; 2 leaves 1; 10 leaves 9; 10,000 counts as 500 of the 502 senders
    // and leaves 499.
    for (const Case& c : {Case{0, 0}, Case{-5, 0}, Case{1, 0}, Case{2, 1}, Case{10, 9}, Case{10'000, 499}}) {
        EXPECT_EQ(mailbox->bulkSenders(90, c.limit).size(), c.expected) << "limit " << c.limit;
    }
    settings({});
    // With nothing hidden the two bounds show directly: 0 still gives one sender, and 10,000 gives
    // 500.
    EXPECT_EQ(mailbox->bulkSenders(90, 0).size(), 1u);
    EXPECT_EQ(mailbox->bulkSenders(90, 10'000).size(), 500u);
}

TEST_F(MailboxDigest, UnsubscribeTargetStaysInsideTheNamedAccount) {
    Mail own;
    own.raw = "From: news@shop.com\nList-Unsubscribe: <mailto:out@shop.com?subject=stop>\nSubject: Sale\n\nBuy.\n";
    const int64_t ownID = add(own);
    Mail other = own;
    other.account = "ACC2";
    const int64_t otherID = add(other);
    Mail plain;
    const int64_t plainID = add(plain);
    // The index marks this row as having an unsubscribe option, but the address to write to stands
    // in the message's own header, so without a file there is no target.
    const int64_t goneID = addRow("ACC1", "INBOX", 60, "news@shop.com", 1);  // no message file
    auto mailbox = makeDigestMailbox();

    // The account may be named by its address in any case or by its id; both lead to the same
    // account. The subject in the mailto link becomes the second part of the target.
    EXPECT_EQ(mailbox->unsubscribeTarget("WORK@example.com", ownID), UnsubscribeTarget::mailto("out@shop.com", "stop"));
    EXPECT_EQ(mailbox->unsubscribeTarget("ACC2", otherID), UnsubscribeTarget::mailto("out@shop.com", "stop"));
    // Another account's message, an id the index lacks, no header: none.
    EXPECT_EQ(mailbox->unsubscribeTarget("work@example.com", otherID), UnsubscribeTarget::none());
    EXPECT_EQ(mailbox->unsubscribeTarget("work@example.com", 999'999), UnsubscribeTarget::none());
    EXPECT_EQ(mailbox->unsubscribeTarget("work@example.com", plainID), UnsubscribeTarget::none());
    EXPECT_EQ(mailbox->unsubscribeTarget("work@example.com", goneID), UnsubscribeTarget::none());

    settings({"home@example.net"});
    // A hidden account is refused with the error for an unknown one, while a message that does not
    // belong or does not exist just gives no target.
    auto failure = thrown<Mailbox::Failure>([&] { mailbox->unsubscribeTarget("home@example.net", otherID); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, Mailbox::Failure::unknownAccount("home@example.net"));
}

// ---------------------------------------------------------------------------
// Digest and waiting on you

TEST_F(MailboxDigest, DigestKeepsVisibleRowsAndCountsSendersPerAccount) {
    store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Sent Messages"));
    const int64_t mine = addRow("ACC1", "INBOX", 2 * day, "ann@example.com");
    addRow("ACC2", "INBOX", day, "bob@example.com");
    addRow("ACC1", "INBOX", 40 * day, "old@example.com");  // outside the 30 days
    const int64_t sentMine = addRow("ACC1", "Sent Messages", 5 * day, "work@example.com", 0, 11);
    addRow("ACC2", "Sent Messages", 4 * day, "home@example.net", 0, 12);
    addRow("ACC1", "INBOX", day, "news@shop.com", 1);
    addRow("ACC2", "INBOX", day, "news@shop.com", 1);
    auto mailbox = makeDigestMailbox();

    settings({});
    const Digest all = mailbox->digest();
    // Ann's and Bob's. The two newsletter rows are as recent but do not count as waiting, and the
    // third person's mail is 40 days old.
    EXPECT_EQ(all.waitingOnYou.size(), 2u);
    EXPECT_EQ(all.waitingOnThem.size(), 2u);
    EXPECT_EQ(all.bulkSenderCount, 2);  // one sender, two accounts

    settings({"home@example.net"});
    const Digest visible = mailbox->digest();
    EXPECT_EQ(ids(visible.waitingOnYou), std::vector<int64_t>{mine});
    EXPECT_EQ(ids(visible.waitingOnThem), std::vector<int64_t>{sentMine});
    EXPECT_EQ(visible.bulkSenderCount, 1);
    // An exact match is possible because the mailbox reads the fixture's clock, which stands still
    // while no ranking has to wait on it.
    EXPECT_EQ(visible.generatedAt, Timestamp(std::chrono::seconds(now)));
    // Ranked: with triage off and no local model every row says why it has no verdict.
    ASSERT_TRUE(visible.waitingOnYou[0].triageSkip.has_value());
    EXPECT_FALSE(visible.waitingOnYou[0].triage.has_value());

    // The list asked for on its own goes through the same hiding and ranking as the one inside the
    // digest.
    EXPECT_EQ(ids(mailbox->waitingOnYou(30, 50)), std::vector<int64_t>{mine});
    EXPECT_TRUE(mailbox->waitingOnYou(30, 50)[0].triageSkip.has_value());
}

TEST_F(MailboxDigest, DigestFailsWhenTheBulkReadFailsAfterBothListsWereRead) {
    // Without an inbox or a sent mailbox both waiting lists are read as empty
    // without touching the messages; the bulk read then meets a missing table.
    addRow("ACC1", "Newsletters", day, "news@shop.com", 1);
    store->exec("alter table messages rename to messages_elsewhere");
    store->close();
    auto mailbox = makeDigestMailbox();
    // These two checks hold up the test: if either list failed by itself, the error from digest()
    // would say nothing about the bulk read.
    EXPECT_TRUE(mailbox->index().waitingOnYouRows(30, 50).empty());
    EXPECT_TRUE(mailbox->index().waitingOnThem(90, 3, 50).empty());
    EXPECT_THROW(mailbox->digest(), MailIndexError);
}

// The digest's reads in the order they began, with one of them made to fail.
struct DigestReads {
    using Read = Mailbox::DigestRead;
    // A type of its own, so that a failure planted by a test cannot be taken for a real
    // MailIndexError; it carries the read it was planted in.
    struct Failed {
        Read read;
    };

    // The hook runs on the threads of the reads, so the lock guards begun. It also covers the call
    // of fails, which therefore needs no lock of its own.
    std::mutex mutex;
    std::vector<Read> begun;
    std::function<bool(Read)> fails = [](Read) { return false; };

    void watch(Mailbox& mailbox) {
        // The hook keeps a pointer to this recorder. No digest may run on the mailbox once the
        // recorder is gone, until another watch replaces the hook; each round below does that
        // before it calls digest().
        mailbox.digestReadBegins = [this](Read read) {
            std::lock_guard lock(mutex);
            begun.push_back(read);
            // Thrown after the read is recorded, so a failing read counts as begun, and before it
            // has done any work.
            if (fails(read)) throw Failed{read};
        };
    }
};

TEST_F(MailboxDigest, AReadThatHadNotBegunWhenAnotherFailedNeverRuns) {
    using Read = Mailbox::DigestRead;
    store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Sent Messages"));
    addRow("ACC1", "INBOX", 2 * day, "ann@example.com");
    addRow("ACC1", "Sent Messages", 5 * day, "work@example.com", 0, 11);
    addRow("ACC1", "INBOX", day, "news@shop.com", 1);
    auto mailbox = makeDigestMailbox();

    DigestReads all;
    all.watch(*mailbox);
    const Digest digest = mailbox->digest();
    EXPECT_EQ(digest.waitingOnYou.size(), 1u);
    // Sorted because the threads may begin in any order; the expected list is in the order of the
    // enum's values.
    std::vector<Read> ran = all.begun;
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<Read>{Read::waitingOnYou, Read::waitingOnThem, Read::bulkSenders}));

    // Whichever read begins first fails: the other two never begin, although
    // their threads were started with it.
    for (int round = 0; round < 5; ++round) {
        // Repeated because the scheduler picks which read comes first, so one round would mostly
        // try a single order.
        DigestReads first;
        first.fails = [&](Read) { return true; };
        first.watch(*mailbox);
        auto failed = thrown<DigestReads::Failed>([&] { mailbox->digest(); });
        ASSERT_TRUE(failed);
        ASSERT_EQ(first.begun.size(), 1u);
        EXPECT_EQ(failed->read, first.begun[0]);
    }

    // One named read fails: it is the last to begin, and its error, not that of
    // a read skipped before it, is the call's.
    for (Read failing : {Read::waitingOnYou, Read::waitingOnThem, Read::bulkSenders}) {
        DigestReads one;
        one.fails = [failing](Read read) { return read == failing; };
        one.watch(*mailbox);
        auto failed = thrown<DigestReads::Failed>([&] { mailbox->digest(); });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->read, failing);
        ASSERT_FALSE(one.begun.empty());
        // Reads ahead of the failing one may have run, so begun can hold one to three entries. If
        // waitingOnThem fails after waitingOnYou succeeded, it holds those two and bulkSenders
        // stays out.
        EXPECT_EQ(one.begun.back(), failing);
        EXPECT_EQ(std::count(one.begun.begin(), one.begun.end(), failing), 1);
    }
}

TEST_F(MailboxDigest, OnlyOneReadReachesAnIndexThatFailsThemAll) {
    store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Sent Messages"));
    addRow("ACC1", "INBOX", 2 * day, "ann@example.com");
    addRow("ACC1", "Sent Messages", 5 * day, "work@example.com", 0, 11);
    store->exec("alter table messages rename to messages_elsewhere");
    store->close();
    auto mailbox = makeDigestMailbox();
    // With an inbox and a sent mailbox present, both waiting reads reach the renamed table, unlike
    // in the earlier test that had neither. Each of the three is shown to fail alone, so whichever
    // begins first will stop the digest.
    EXPECT_THROW(mailbox->index().waitingOnYouRows(30, 50), MailIndexError);
    EXPECT_THROW(mailbox->index().waitingOnThem(90, 3, 50), MailIndexError);
    EXPECT_THROW(mailbox->index().allBulkSenders(90), MailIndexError);

    DigestReads reads;
    reads.watch(*mailbox);
    EXPECT_THROW(mailbox->digest(), MailIndexError);
    // This holds only if a read waits for the one before it to end: two running side by side would
    // both have begun before the first failure was known.
    EXPECT_EQ(reads.begun.size(), 1u);
}

TEST_F(MailboxDigest, DigestFailsWithoutQueryingWhenTheAccountListFails) {
    control("Automation.standin.json", R"({"denied": ["Mail"]})");
    auto mailbox = makeDigestMailbox();
    EXPECT_ANY_THROW(mailbox->digest());
    EXPECT_ANY_THROW(mailbox->waitingOnThem(90, 3, 50));
}

TEST_F(MailboxDigest, DigestIsStampedAfterTheRankingEnds) {
    // Another program holds a live lease on the one waiting message: the ranking
    // waits its ten seconds for that verdict on the test's clock.
    store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Sent Messages"));
    Mail m;
    m.messageID = "<held@example.com>";
    add(m);
    settings({}, true);
    auto mailbox = makeDigestMailbox();
    // The wait for the other program's verdict passes on the fixture's clock, so the test does not
    // spend ten real seconds.
    mailbox->triageSetup.rankClock = clock;
    const auto rows = mailbox->index().waitingOnYouRows(30, 50);
    ASSERT_EQ(rows.size(), 1u);
    // Made only to work out the cache key, which must equal the one the mailbox derives; hence the
    // row is read from the same index and not put together by hand.
    Triager keys(Kestrel::Consent(), Kestrel::Questions::defaults(), nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, std::chrono::seconds(12));
    TriageStore other(triagePath, clock);
    other.recordAttempt(keys.cacheKey(rows[0]), "ACC1", clock->now());

    const auto before = clock->now();
    const Digest digest = mailbox->digest();
    ASSERT_EQ(digest.waitingOnYou.size(), 1u);
    // The lease held by the other store kept this mailbox from asking about the message itself.
    EXPECT_EQ(kestrel.requestCount(), 0u);
    // The stamp has whole seconds, so the bound is rounded down too. A stamp taken before the
    // ranking would be about ten seconds too early.
    EXPECT_GE(digest.generatedAt, std::chrono::floor<std::chrono::seconds>(before + 10s));
}

// ---------------------------------------------------------------------------
// Triage inbox

TEST_F(MailboxDigest, TriageInboxMergesAccountsAndCutsToTheScanSize) {
    store->beginBulk();
    for (int i = 0; i < 600; ++i) {
        // The two accounts interleave: ACC1 at even minutes, ACC2 at odd ones.
        addRow("ACC1", "INBOX", 120 * i, "a" + std::to_string(i) + "@x.com");
        addRow("ACC2", "INBOX", 120 * i + 60, "b" + std::to_string(i) + "@x.com");
    }
    store->endBulk();
    settings({});
    auto mailbox = makeDigestMailbox();
    // Runs a scan and checks that progress opens with nothing done and the final number of items
    // as the total, before the callers look at the items.
    auto count = [&](int64_t limit) {
        std::vector<std::pair<int, int>> calls;
        auto items = mailbox->triageInbox(limit, [&](int done, int total, const ThreadItem*) {
            calls.push_back({done, total});
        });
        EXPECT_FALSE(calls.empty());
        if (!calls.empty()) {
            EXPECT_EQ(calls.front(), std::make_pair(0, static_cast<int>(items.size())));
        }
        return items;
    };

    EXPECT_EQ(count(0).size(), 1u);
    EXPECT_EQ(count(-3).size(), 1u);
    const auto most = count(5000);
    // Of 1,200 messages, 500 from each account: the cut is made per account as well as on the
    // whole.
    ASSERT_EQ(most.size(), 1000u);
    // Each account gives its newest 500; the oldest kept is ACC2's 500th.
    Timestamp oldest = most.front().date;
    for (const auto& item : most) oldest = std::min(oldest, item.date);
    // 120 * 499 + 60 is 59,940 seconds, one minute older than ACC1's own 500th at 59,880.
    EXPECT_EQ(oldest, Timestamp(std::chrono::seconds(now - (120 * 499 + 60))));

    settings({"home@example.net"});
    const auto visible = count(1000);
    // ACC1 has 600 messages and the limit allows 1,000, yet only 500 come: the room left by the
    // hidden account is not given to the visible one.
    EXPECT_EQ(visible.size(), 500u);
    for (const auto& item : visible) EXPECT_EQ(item.accountID, "ACC1");
}

TEST_F(MailboxDigest, TriageInboxBuildsRowsFromTheIndex) {
    kestrel.setDefault({200, KestrelStandIn::answer("person", 0.95, 0.2, 0.1, 0.5), {}, {}});
    Mail skewed;
    skewed.age = -3 * day;  // dated in the future
    skewed.subject = "From the future";
    // Written in another case than the recipient of the sent message below. The sender must still
    // count as known, while the counterpart shown keeps the case of the mail.
    skewed.fromAddress = "Ann@Example.com";
    const int64_t futureID = add(skewed);
    Mail older;
    // 47 hours is 1.96 days and counts as 1, since only full days are counted. The future message
    // would come to -3 and is held at 0.
    older.age = 47 * 3600;
    older.fromAddress = std::nullopt;
    older.fromName = "Nobody";
    const int64_t olderID = add(older);
    // The person wrote to ann before.
    samplestore::MessageRow sent;
    sent.mailbox = store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Sent Messages"));
    sent.senderAddress = "work@example.com";
    sent.dateSent = now - 10 * day;
    sent.dateReceived = now - 10 * day;
    sent.recipients = {{"ann@example.com", std::nullopt, samplestore::RecipientType::to}};
    store->add(sent);
    settings({}, true);
    auto mailbox = makeDigestMailbox();

    auto items = mailbox->triageInbox(10, [](int, int, const ThreadItem*) {});
    ASSERT_EQ(items.size(), 2u);
    // Matched by id, not by position, so the checks do not depend on how the ranking orders the
    // two.
    for (const auto& item : items) {
        if (item.messageID == futureID) {
            EXPECT_EQ(item.daysWaiting, 0);
            EXPECT_EQ(item.counterpart, "Ann Lee <Ann@Example.com>");
        } else {
            EXPECT_EQ(item.messageID, olderID);
            EXPECT_EQ(item.daysWaiting, 1);
            EXPECT_EQ(item.counterpart, "Nobody");
        }
        EXPECT_TRUE(item.triage.has_value());
    }
    // What Kestrel was told about each sender.
    ASSERT_EQ(kestrel.requestCount(), 2u);
    // Keyed by sender because the requests may arrive in either order. The one without an address
    // cannot be matched to sent mail and so is not known.
    std::map<std::string, bool> known;
    for (const auto& request : kestrel.requests()) {
        auto body = nlohmann::json::parse(request.body);
        known[body["state"]["from"].get<std::string>()] = body["state"]["from_known_contact"].get<bool>();
        EXPECT_FALSE(body["state"]["has_list_unsubscribe"].get<bool>());
    }
    EXPECT_EQ(known, (std::map<std::string, bool>{{"Ann Lee <Ann@Example.com>", true}, {"Nobody", false}}));
}

TEST_F(MailboxDigest, TriageInboxWithNoVisibleAccountReportsOnceAndReturnsNothing) {
    add(Mail{});
    settings({"work@example.com", "home@example.net"});
    auto mailbox = makeDigestMailbox();
    std::vector<std::tuple<int, int, bool>> calls;
    auto items = mailbox->triageInbox(
        100, [&](int done, int total, const ThreadItem* item) { calls.emplace_back(done, total, item != nullptr); });
    EXPECT_TRUE(items.empty());
    ASSERT_EQ(calls.size(), 1u);
    // Even with nothing to scan, the caller hears once, with a total of zero and no item.
    EXPECT_EQ(calls[0], std::make_tuple(0, 0, false));
}

// A message Kestrel never saw says why, as the settings stand: the switch
// on without a key is a missing key, whatever is ticked; the switch off is
// Kestrel off, whatever key and ticks are kept.
TEST_F(MailboxDigest, AnUnsortedMessageSaysWhyAsTheKestrelSwitchStands) {
    add(Mail{});
    struct Case {
        const char* name;
        bool on;
        std::optional<std::string> key;
        std::vector<std::string> accounts;
        TriageSkipReason reason;
        // clang-format off
    } cases[] = {
        {"on, no key, nothing ticked", true, std::nullopt, {}, TriageSkipReason::noKey},
        {"on, no key, the account ticked", true, std::nullopt, {"ACC1"}, TriageSkipReason::noKey},
        {"off, nothing ticked", false, std::nullopt, {}, TriageSkipReason::kestrelOff},
        {"off, a key kept and the account ticked", false, std::string("test-key"), {"ACC1"},
         TriageSkipReason::kestrelOff},
        {"on, a key, the account not ticked", true, std::string("test-key"), {"ACC2"},
         TriageSkipReason::accountNotSelected},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in by hand because settings() sets the switch, the key and the ticks together and
        // so cannot make these mixed cases.
        Config config;
        config.triageEnabled = c.on;
        config.triageKey = c.key;
        config.triageAccountIDs = c.accounts;
        config.save(settingsPath());
        auto items = makeDigestMailbox()->triageInbox(10, [](int, int, const ThreadItem*) {});
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FALSE(items[0].triage);
        EXPECT_EQ(items[0].triageSkip, c.reason);
    }
    EXPECT_EQ(kestrel.requestCount(), 0u);
}

TEST_F(MailboxDigest, KestrelVerdictsAreStoredReusedAndCleared) {
    kestrel.setDefault({200, KestrelStandIn::answer("person", 0.95, 0.9, 0.8, 1.5), {}, {}});
    Mail m;
    m.messageID = "<one@example.com>";
    add(m);
    settings({}, true);
    auto mailbox = makeDigestMailbox();

    auto first = mailbox->triageInbox(10, [](int, int, const ThreadItem*) {});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].triage.has_value());
    EXPECT_EQ(first[0].triage->source, Triage::Source::kestrel);
    EXPECT_EQ(kestrel.requestCount(), 1u);
    EXPECT_EQ(kestrel.requests()[0].header("Authorization"), "Bearer test-key");
    EXPECT_EQ(mailbox->triageReceipt().sentTotal, 1);

    // A second scan and the digest find the stored verdict.
    auto second = mailbox->triageInbox(10, [](int, int, const ThreadItem*) {});
    ASSERT_TRUE(second[0].triage.has_value());
    // Still the one request from the first scan: the second was answered from the store file.
    EXPECT_EQ(kestrel.requestCount(), 1u);

    mailbox->clearTriage();
    // Clearing resets the count of what was sent along with the verdicts, so the next scan has to
    // ask Kestrel again.
    EXPECT_EQ(mailbox->triageReceipt().sentTotal, 0);
    auto third = mailbox->triageInbox(10, [](int, int, const ThreadItem*) {});
    ASSERT_TRUE(third[0].triage.has_value());
    EXPECT_EQ(kestrel.requestCount(), 2u);
}

TEST_F(MailboxDigest, ClearingWhileAScanRunsKeepsThatScanFromStoring) {
    // Slow answers give the other mailbox time to clear in the middle of the scan.
    kestrel.setDefault({200, KestrelStandIn::answer("person", 0.95, 0.9, 0.8, 1.5), 300ms, {}});
    for (int i = 0; i < 3; ++i) {
        Mail m;
        m.age = 3600 * (i + 1);
        m.messageID = "<m" + std::to_string(i) + "@example.com>";
        add(m);
    }
    settings({}, true);
    auto scanning = makeDigestMailbox();
    auto clearing = makeDigestMailbox();
    // Listing the accounts starts the mail client's script; done here, the wait
    // below covers only the scan's own work.
    scanning->accounts(false);

    // Needs a thread of its own: a deferred task would start only at get(), and the wait for the
    // first request would run out.
    auto scan =
        std::async(std::launch::async, [&] { return scanning->triageInbox(10, [](int, int, const ThreadItem*) {}); });
    ASSERT_TRUE(corvane::testing::eventually(
        "the scan's first request to Kestrel", [&] { return kestrel.requestCount() > 0; }, 5s));
    clearing->clearTriage();
    const auto items = scan.get();
    // The clear stops only the storing: the scan under way still returns all its messages.
    EXPECT_EQ(items.size(), 3u);

    // A new store object reads the file from disk, so the check does not rest on what either
    // mailbox holds in memory.
    TriageStore after(triagePath);
    after.loadIfNeeded();
    EXPECT_TRUE(after.entriesSnapshot().empty());
}

TEST_F(MailboxDigest, ClearingInAnotherProcessWhileAScanRunsKeepsThatScanFromStoring) {
    kestrel.setDefault({200, KestrelStandIn::answer("person", 0.95, 0.9, 0.8, 1.5), 300ms, {}});
    Mail m;
    m.messageID = "<only@example.com>";
    add(m);
    settings({}, true);
    auto scanning = makeDigestMailbox();
    scanning->accounts(false);

    auto scan =
        std::async(std::launch::async, [&] { return scanning->triageInbox(10, [](int, int, const ThreadItem*) {}); });
    ASSERT_TRUE(corvane::testing::eventually(
        "the scan's first request to Kestrel", [&] { return kestrel.requestCount() > 0; }, 5s));

    // The other program empties the store at once (no lines to wait for).
    const auto cleared =
        Process::run((binDir() / "triage_store_driver").string(),
                     {"clear", triagePath.string(), (triageDir.path() / "clear.log").string(), "0", "0"});
    // The driver has finished by now, so the store was emptied before the scan's result is
    // collected below.
    ASSERT_TRUE(cleared.succeeded()) << cleared.error;

    const auto items = scan.get();
    ASSERT_EQ(items.size(), 1u);
    TriageStore after(triagePath);
    after.loadIfNeeded();
    EXPECT_TRUE(after.entriesSnapshot().empty());
    // The next scan finds nothing stored and asks again.
    scanning->triageInbox(10, [](int, int, const ThreadItem*) {});
    // One request from the interrupted scan and one from this: the first verdict was not kept, and
    // with a single message the count is exact.
    EXPECT_EQ(kestrel.requestCount(), 2u);
}

}  // namespace MailboxDigestTest_cpp
}  // namespace
