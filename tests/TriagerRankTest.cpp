// The ranking run against the Kestrel stand-in and a decision store in a
// temporary folder; the local model is a fake unless a test needs the model
// server's stand-in.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "KestrelStandIn.hpp"
#include "Ollama.hpp"
#include "OllamaStandIn.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"
#include "Triager.hpp"

using namespace corvane;
using corvane::testing::KestrelStandIn;
using corvane::testing::OllamaStandIn;
using corvane::testing::TempDir;

namespace {
namespace TriagerRankTest_cpp {

const std::string covered = "acct-covered";
const std::string other = "acct-other";

WaitingRow makeRow(int64_t id, const std::string& account, int64_t dayOffset = 0) {
    WaitingRow row;
    row.item.messageID = id;
    row.item.accountID = account;
    row.item.subject = "Subject " + std::to_string(id);
    row.item.counterpart = "sender" + std::to_string(id) + "@example.com";
    row.item.date = Timestamp(std::chrono::seconds(1'700'000'000 + dayOffset * 86400 + id));
    row.subject.from = row.item.counterpart;
    row.subject.subject = row.item.subject;
    row.subject.snippet = "Message " + std::to_string(id);
    return row;
}

std::vector<WaitingRow> makeRows(int count, const std::string& account, int64_t firstID = 1) {
    std::vector<WaitingRow> rows;
    for (int i = 0; i < count; ++i) rows.push_back(makeRow(firstID + i, account));
    return rows;
}

Triage verdict(Triage::Kind kind, double needsReply, double confidence, Triage::Source source,
               const std::string& model = "m", double action = 0) {
    return Triage(kind, needsReply, 0, confidence, source, model, Timestamp(std::chrono::seconds(1'700'000'000)),
                  action);
}

struct Call {
    int reported;
    int total;
    std::optional<ThreadItem> item;
};

// The decision store, the Kestrel stand-in and the fakes of one test.
class Ranking : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path storePath = dir / "triage.json";
    KestrelStandIn kestrel;
    // Where the run sends its requests, when not to the stand-in.
    std::optional<std::string> kestrelURL;
    std::shared_ptr<Clock> clock = Clock::system();

    std::mutex consentMutex;
    Kestrel::Consent liveConsentValue{"key", {covered}};
    std::atomic<int> liveConsentReads{0};
    // Runs on the first fresh reading of the consent (the one before the first batch).
    std::function<void()> beforeFirstBatch;
    // From this reading on (counting from 0) the account is no longer ticked.
    std::optional<int> withdrawnFromRead;
    // Runs on every fresh reading of the consent, given its number.
    std::function<void(int)> onConsentRead;

    std::optional<Ollama::Model> model = Ollama::Model{"local-model", "8B", 1, true, false};
    std::atomic<int> modelCalls{0};
    std::atomic<int> classifierCalls{0};
    std::atomic<int> bodyCalls{0};
    // What the fake classifier answers; empty: it fails.
    std::function<std::optional<Triage>(const TriageSubject&)> classify = [](const TriageSubject&) {
        return std::optional<Triage>(verdict(Triage::Kind::newsletter, 0.1, 0.6, Triage::Source::local, "local-model"));
    };

    Triager make(Kestrel::Consent consent = Kestrel::Consent("key", {covered}),
                 std::chrono::duration<double> budget = std::chrono::seconds(12)) {
        auto session = std::make_shared<Kestrel::Session>();
        session->url = kestrelURL.value_or(kestrel.url());
        return Triager(
            consent, Kestrel::Questions::defaults(), std::make_shared<TriageStore>(storePath, clock), session,
            [this] {
                int read = liveConsentReads++;
                if (read == 0 && beforeFirstBatch) beforeFirstBatch();
                if (onConsentRead) onConsentRead(read);
                std::lock_guard lock(consentMutex);
                if (withdrawnFromRead && read >= *withdrawnFromRead) return Kestrel::Consent("key", {});
                return liveConsentValue;
            },
            [this](const std::string&, int64_t) {
                ++bodyCalls;
                return std::optional<std::string>("body");
            },
            [this] {
                ++modelCalls;
                return model;
            },
            [this](const Ollama::Model&, const TriageSubject& subject, const std::string&, const Kestrel::Questions&,
                   double) -> Triage {
                ++classifierCalls;
                if (auto v = classify(subject)) return *v;
                throw Ollama::Failure::malformed("kind missing");
            },
            budget, clock);
    }

    std::vector<Call> calls;
    Triager::Progress recorder(std::function<void(const Call&)> also = nullptr) {
        return [this, also](int reported, int total, const ThreadItem* item) {
            calls.push_back({reported, total, item ? std::optional<ThreadItem>(*item) : std::nullopt});
            if (also) also(calls.back());
        };
    }

    // Stores a verdict as an earlier run would have.
    void store(const std::string& key, const std::string& account, const Triage& triage) {
        TriageStore s(storePath, clock);
        auto written = s.commit({{key, account, triage, std::nullopt}}, s.workGeneration());
        ASSERT_EQ(written.count(key), 1u);
    }

    nlohmann::json file() const {
        if (!std::filesystem::exists(storePath)) return nlohmann::json::object();
        return nlohmann::json::parse(corvane::testing::readFile(storePath));
    }
    std::set<std::string> storedKeys() const {
        std::set<std::string> keys;
        auto f = file();
        if (f.contains("entries"))
            for (auto& [k, v] : f["entries"].items()) keys.insert(k);
        return keys;
    }
    size_t leaseCount() const {
        auto f = file();
        return f.contains("leases") ? f["leases"].size() : 0;
    }

    static const ThreadItem& byID(const std::vector<ThreadItem>& items, int64_t id) {
        for (const auto& i : items)
            if (i.messageID == id) return i;
        throw std::runtime_error("no item " + std::to_string(id));
    }
};

// MARK: - Stored verdicts, skip reasons and order

TEST_F(Ranking, EmptyRowsGiveOneProgressCallAndNothingElse) {
    auto triager = make();
    auto result = triager.rank({}, recorder());
    EXPECT_TRUE(result.empty());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].reported, 0);
    EXPECT_EQ(calls[0].total, 0);
    EXPECT_FALSE(calls[0].item);
    EXPECT_EQ(kestrel.requestCount(), 0u);
    EXPECT_EQ(modelCalls, 0);
    EXPECT_EQ(liveConsentReads, 0);
}

TEST_F(Ranking, AllRowsStoredAskNobodyAndReportInInputOrder) {
    auto rows = makeRows(4, covered);
    rows.push_back(makeRow(5, other));
    auto triager = make();
    // Whatever the source and confidence, a verdict under the plain key is used.
    std::vector<Triage> stored{
        verdict(Triage::Kind::newsletter, 0, 0.9, Triage::Source::kestrel),
        verdict(Triage::Kind::person, 0.9, 0.1, Triage::Source::kestrel, "m", 0.9),
        verdict(Triage::Kind::junk, 0, 0.9, Triage::Source::rule),
        verdict(Triage::Kind::person, 0.5, 0.6, Triage::Source::local),
        verdict(Triage::Kind::transactional, 0.2, 0.9, Triage::Source::kestrel),
    };
    for (size_t i = 0; i < rows.size(); ++i) store(triager.cacheKey(rows[i]), rows[i].item.accountID, stored[i]);

    auto result = triager.rank(rows, recorder());

    EXPECT_EQ(kestrel.requestCount(), 0u);
    EXPECT_EQ(modelCalls, 0);
    EXPECT_EQ(classifierCalls, 0);
    ASSERT_EQ(calls.size(), rows.size() + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(calls[i + 1].reported, static_cast<int>(i + 1));
        EXPECT_EQ(calls[i + 1].total, static_cast<int>(rows.size()));
        ASSERT_TRUE(calls[i + 1].item);
        EXPECT_EQ(calls[i + 1].item->messageID, rows[i].item.messageID);
        EXPECT_EQ(calls[i + 1].item->triage, stored[i]);
    }
    std::vector<int64_t> order;
    for (const auto& item : result) order.push_back(item.messageID);
    // requires action (2), person 0.5 (0.55), transactional (0.22), newsletter (0), junk (-1)
    EXPECT_EQ(order, (std::vector<int64_t>{2, 4, 5, 1, 3}));
}

TEST_F(Ranking, RowsWithoutVerdictSortAtTheUnknownRankNewerFirst) {
    model.reset();
    kestrel.setDefault({500, "", {}, {}});
    auto above = makeRow(1, other);  // person, needsReply 0.4: rank 0.54
    auto below = makeRow(2, other);  // person, needsReply 0.2: rank 0.52
    auto older = makeRow(3, other, -2);
    auto newer = makeRow(4, other, 0);
    auto triager = make(Kestrel::Consent());
    store(triager.cacheKey(above), other, verdict(Triage::Kind::person, 0.4, 0.9, Triage::Source::kestrel));
    store(triager.cacheKey(below), other, verdict(Triage::Kind::person, 0.2, 0.9, Triage::Source::kestrel));
    auto result = triager.rank({below, older, newer, above});
    std::vector<int64_t> order;
    for (const auto& item : result) order.push_back(item.messageID);
    EXPECT_EQ(order, (std::vector<int64_t>{1, 4, 3, 2}));
}

TEST_F(Ranking, SkipReasonsFollowTheConsent) {
    model.reset();  // no local model: only the consent decides
    kestrel.setDefault({503, "", {}, {}});
    struct Case {
        Kestrel::Consent consent;
        TriageSkipReason coveredReason;
        TriageSkipReason otherReason;
    };
    const std::vector<Case> cases{
        {Kestrel::Consent(), TriageSkipReason::kestrelOff, TriageSkipReason::kestrelOff},
        {Kestrel::Consent("", {covered}), TriageSkipReason::noKey, TriageSkipReason::noKey},
        {Kestrel::Consent("key", {covered}), TriageSkipReason::noLocalModel, TriageSkipReason::accountNotSelected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.consent.apiKey + "/" + std::to_string(c.consent.optedInAccountIDs.size()));
        std::vector<ThreadItem> result;
        corvane::testing::captureStderr([&] {
            result = make(c.consent).rank({makeRow(1, covered), makeRow(2, other)});
        });
        EXPECT_FALSE(byID(result, 1).triage);
        EXPECT_EQ(byID(result, 1).triageSkip, c.coveredReason);
        EXPECT_EQ(byID(result, 2).triageSkip, c.otherReason);
    }
}

TEST_F(Ranking, DuplicateMessageIDsShareOneReportAndBothAppear) {
    auto rows = std::vector<WaitingRow>{makeRow(7, other), makeRow(7, other)};
    auto result = make(Kestrel::Consent()).rank(rows, recorder());
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(calls.size(), 2u);    // the opening call and one report
    EXPECT_EQ(classifierCalls, 2);  // each row is a candidate of its own
}

// MARK: - Remote batches

TEST_F(Ranking, SeventeenRowsGoInBatchesOfEightEightAndOne) {
    kestrel.setDefault({200, KestrelStandIn::answer("person", 0.9, 0.5, 0.2, 1), std::chrono::milliseconds(40), {}});
    auto rows = makeRows(17, covered);
    std::vector<size_t> requestsWhenReported;
    auto result = make().rank(rows, recorder([&](const Call& c) {
                                  if (c.item) requestsWhenReported.push_back(kestrel.requestCount());
                              }));

    ASSERT_EQ(requestsWhenReported.size(), 17u);
    // A batch is reported only once all its requests were answered, and the next
    // batch is sent only after that: never more than 8 requests in flight.
    for (size_t i = 0; i < 17; ++i) EXPECT_EQ(requestsWhenReported[i], i < 8 ? 8u : i < 16 ? 16u : 17u) << i;
    EXPECT_EQ(kestrel.requestCount(), 17u);
    // One consent read per batch and two per row.
    EXPECT_EQ(liveConsentReads, 3 + 2 * 17);
    for (const auto& item : result) {
        ASSERT_TRUE(item.triage) << item.messageID;
        EXPECT_EQ(item.triage->source, Triage::Source::kestrel);
    }
    EXPECT_EQ(storedKeys().size(), 17u);
    EXPECT_EQ(leaseCount(), 0u);
    EXPECT_EQ(classifierCalls, 0);
}

// Requests that fail give their claims up with the batch: none is left when
// the run ends, every message was asked once, and nothing is stored.
TEST_F(Ranking, ClaimsOfFailedRequestsAreGivenUpAcrossBatches) {
    kestrel.setDefault({500, "", {}, {}});
    model.reset();
    auto rows = makeRows(17, covered);
    corvane::testing::captureStderr([&] { make().rank(rows, recorder()); });

    EXPECT_EQ(kestrel.requestCount(), 17u);
    EXPECT_EQ(leaseCount(), 0u);
    EXPECT_EQ(file()["attempts"].size(), 17u);
    EXPECT_TRUE(storedKeys().empty());
}

// A failure met again in the same run is not written again.
TEST_F(Ranking, FailingKestrelWritesOneLinePerKindOfFailureAndFallsBackToTheLocalModel) {
    kestrel.setDefault({500, "", {}, {}});
    auto rows = makeRows(3, covered);
    std::vector<ThreadItem> result;
    auto err = corvane::testing::captureStderr([&] { result = make().rank(rows, recorder()); });

    EXPECT_EQ(err, "corvane: triage: kestrel failed: HTTP 500\n");
    EXPECT_EQ(classifierCalls, 3);
    for (const auto& item : result) {
        ASSERT_TRUE(item.triage);
        EXPECT_EQ(item.triage->source, Triage::Source::local);
    }
    auto triager = make();
    std::set<std::string> expected;
    for (const auto& row : rows) expected.insert(triager.localCacheKey(row));
    EXPECT_EQ(storedKeys(), expected);
    EXPECT_EQ(leaseCount(), 0u);
    EXPECT_EQ(calls.size(), 4u);
}

// Kestrel cannot be reached: the first batch finds that out, no later batch
// is sent, and the run says so once, in words.
TEST_F(Ranking, AnUnreachableKestrelIsAskedOneBatchOnlyAndTheRunSaysSoOnce) {
    {
        KestrelStandIn closed;
        kestrelURL = closed.url();
    }               // its port no longer listens
    model.reset();  // and no local model runs
    auto rows = makeRows(20, covered);
    std::vector<ThreadItem> result;
    auto err = corvane::testing::captureStderr([&] { result = make().rank(rows, recorder()); });
    EXPECT_EQ(err, "corvane: triage: kestrel failed: could not connect to the server\n");
    EXPECT_EQ(liveConsentReads, 1 + 2 * 8) << "one batch read its consent and sent its rows";
    ASSERT_EQ(result.size(), 20u);
    for (const auto& item : result) {
        EXPECT_FALSE(item.triage) << item.messageID;
        ASSERT_TRUE(item.triageSkip) << item.messageID;
        EXPECT_EQ(item.triageSkip->rawValue(), "kestrelUnreachable") << item.messageID;
    }
    EXPECT_EQ(leaseCount(), 0u);
    EXPECT_EQ(calls.size(), 21u);
}

// A run whose decisions cannot be kept asks for none: neither Kestrel nor
// the local model, whose answers would be thrown away at every run. Its rows
// say so, and the log says once why, naming the file.
TEST_F(Ranking, ARunThatCannotKeepItsDecisionsAsksForNoneAndSaysWhyOnce) {
    const std::pair<const char*, std::function<void()>> damaged[] = {
        {"broken JSON", [&] { corvane::testing::writeFile(storePath, R"({"version": 1, "entries": [tru)"); }},
        {"JSON of another shape", [&] { corvane::testing::writeFile(storePath, "[0,0,0,0]"); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(storePath.c_str(), 0600), 0); }},
        {"a folder", [&] { std::filesystem::create_directory(storePath); }},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", storePath); }},
    };
    for (const auto& [name, lay] : damaged) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(storePath);
        lay();
        auto rows = makeRows(3, covered);
        rows.push_back(makeRow(4, other));
        calls.clear();
        classifierCalls = 0;
        modelCalls = 0;
        std::vector<ThreadItem> result;
        auto err = corvane::testing::captureStderr([&] { result = make().rank(rows, recorder()); });

        const std::string prefix =
            "corvane: triage: receipt failed: The triage decisions could not be read: triage.json ";
        EXPECT_EQ(err.compare(0, prefix.size(), prefix), 0) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(kestrel.requestCount(), 0u);
        EXPECT_EQ(modelCalls + classifierCalls, 0);
        EXPECT_EQ(calls.size(), rows.size() + 1) << "every row reported";
        ASSERT_EQ(result.size(), rows.size());
        for (const auto& item : result) {
            EXPECT_FALSE(item.triage);
            EXPECT_EQ(item.triageSkip, TriageSkipReason::notKept);
        }
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(storePath))) << "left in place";
    }
}

// A store that was read and then cleared by another process can keep
// decisions again: the run is not told that they cannot be kept; its claims
// are refused as the clear requires, and nothing is sent.
TEST_F(Ranking, AStoreClearedAfterItWasReadIsNotSaidToBeUnreadable) {
    store("other", covered, verdict(Triage::Kind::person, 0.5, 0.9, Triage::Source::kestrel));
    auto triager = make();
    triager.store->loadIfNeeded();
    TriageStore(storePath, clock).clear();
    auto rows = makeRows(3, covered);
    std::vector<ThreadItem> result;
    auto err = corvane::testing::captureStderr([&] { result = triager.rank(rows, recorder()); });

    EXPECT_EQ(err.find("receipt failed"), std::string::npos) << err;
    EXPECT_EQ(kestrel.requestCount(), 0u);
    for (const auto& item : result) EXPECT_NE(item.triageSkip, TriageSkipReason::notKept);
    EXPECT_EQ(leaseCount(), 0u);
}

TEST_F(Ranking, ConfidenceOfOneHalfIsKeptAndBelowItGoesToTheLocalModel) {
    struct Case {
        double confidence;
        bool keptFromKestrel;
    };
    for (const Case& c : {Case{0.5, true}, Case{0.49, false}}) {
        SCOPED_TRACE(c.confidence);
        std::filesystem::remove(storePath);
        classifierCalls = 0;
        classify = [](const TriageSubject&) { return std::optional<Triage>(); };  // the local model fails
        kestrel.enqueue({200, KestrelStandIn::answer("person", c.confidence, 0.5, 0.2, 1), {}, {}});
        auto row = makeRow(1, covered);
        auto triager = make();
        size_t before = kestrel.requestCount();
        calls.clear();
        auto result = triager.rank({row}, recorder());

        EXPECT_EQ(kestrel.requestCount(), before + 1);
        ASSERT_EQ(calls.size(), 2u);
        if (c.keptFromKestrel) {
            ASSERT_TRUE(calls[1].item->triage);
            EXPECT_EQ(calls[1].item->triage->confidence, 0.5);
            EXPECT_TRUE(result[0].triage);
            EXPECT_EQ(classifierCalls, 0);
            EXPECT_EQ(storedKeys(), std::set<std::string>{triager.cacheKey(row)});
        } else {
            EXPECT_FALSE(calls[1].item->triage);
            EXPECT_EQ(calls[1].item->triageSkip, TriageSkipReason::failed);
            EXPECT_EQ(classifierCalls, 1);
            EXPECT_EQ(storedKeys(), std::set<std::string>{triager.cacheKey(row) + "#unsure"});

            // The next run goes straight to the local model.
            classify = [](const TriageSubject&) {
                return std::optional<Triage>(
                    verdict(Triage::Kind::person, 0.7, 0.6, Triage::Source::local, "local-model"));
            };
            auto again = make().rank({row});
            EXPECT_EQ(kestrel.requestCount(), before + 1);
            EXPECT_EQ(classifierCalls, 2);
            ASSERT_TRUE(again[0].triage);
            EXPECT_EQ(again[0].triage->source, Triage::Source::local);
        }
        EXPECT_EQ(leaseCount(), 0u);
    }
}

TEST_F(Ranking, ConsentWithdrawnBeforeABatchSendsNothingAndFallsBack) {
    auto rows = makeRows(3, covered);
    {
        std::lock_guard lock(consentMutex);
        liveConsentValue = Kestrel::Consent("key", {});
    }
    auto result = make().rank(rows);
    EXPECT_EQ(kestrel.requestCount(), 0u);
    EXPECT_EQ(classifierCalls, 3);
    EXPECT_EQ(leaseCount(), 0u);
    EXPECT_EQ(file().value("attempts", nlohmann::json::array()).size(), 0u);
    for (const auto& item : result) EXPECT_TRUE(item.triage);
}

TEST_F(Ranking, ConsentWithdrawnWhileARowIsHandledSendsNothingAndLeavesNoLease) {
    // One row: reading 0 is the batch's, 1 the row's before claiming, 2 after.
    struct Case {
        int withdrawnFrom;
        size_t attempts;
    };
    for (const Case& c : {Case{1, 0}, Case{2, 1}}) {
        SCOPED_TRACE(c.withdrawnFrom);
        std::filesystem::remove(storePath);
        liveConsentReads = 0;
        classifierCalls = 0;
        withdrawnFromRead = c.withdrawnFrom;
        auto result = make().rank({makeRow(1, covered)});
        EXPECT_EQ(kestrel.requestCount(), 0u);
        EXPECT_EQ(liveConsentReads, c.withdrawnFrom + 1);
        EXPECT_EQ(file().value("attempts", nlohmann::json::array()).size(), c.attempts);
        EXPECT_EQ(leaseCount(), 0u);
        EXPECT_EQ(classifierCalls, 1);  // handed to the local model
        ASSERT_TRUE(result[0].triage);
        EXPECT_EQ(result[0].triage->source, Triage::Source::local);
    }
}

TEST_F(Ranking, StoreClearedByAnotherProcessBeforeTheCommitWithdrawsTheBatch) {
    auto rows = makeRows(3, covered);
    bool cleared = false;
    int shownWithVerdict = 0;
    auto result = make().rank(rows, recorder([&](const Call& c) {
                                  if (!c.item || !c.item->triage) return;
                                  ++shownWithVerdict;
                                  if (cleared) return;
                                  cleared = true;
                                  const auto clear = Process::run(
                                      (corvane::testing::binDir() / "triage_store_driver").string(),
                                      {"clear", storePath.string(), (dir / "clear.log").string(), "0", "0"});
                                  ASSERT_TRUE(clear.succeeded()) << clear.error;
                              }));

    EXPECT_TRUE(cleared);
    EXPECT_EQ(shownWithVerdict, 3);
    EXPECT_EQ(kestrel.requestCount(), 3u);
    EXPECT_TRUE(storedKeys().empty());
    EXPECT_EQ(leaseCount(), 0u);
    EXPECT_EQ(classifierCalls, 0);
    for (const auto& item : result) {
        EXPECT_FALSE(item.triage) << item.messageID;
        EXPECT_EQ(item.triageSkip, TriageSkipReason::failed);
    }
}

TEST_F(Ranking, LeaseLapsedBeforeTheCommitWithdrawsTheVerdictAndGivesTheLeaseUp) {
    auto manual = std::make_shared<ManualClock>();
    clock = manual;
    auto rows = makeRows(2, covered);
    bool advanced = false;
    auto result = make().rank(rows, recorder([&](const Call& c) {
                                  if (!c.item || advanced) return;
                                  advanced = true;
                                  manual->advance(std::chrono::seconds(121));
                              }));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[1].item->triage);  // shown, then withdrawn
    for (const auto& item : result) {
        EXPECT_FALSE(item.triage);
        EXPECT_EQ(item.triageSkip, TriageSkipReason::failed);
    }
    EXPECT_TRUE(storedKeys().empty());
    EXPECT_EQ(leaseCount(), 0u);
}

TEST_F(Ranking, CancelledWhileGatheringReleasesEveryLeaseAndStoresNothing) {
    auto rows = makeRows(8, covered);
    CancelToken cancel;
    auto result = make().rank(rows, recorder([&](const Call& c) {
                                  if (c.item) cancel.cancel();
                              }),
                              &cancel);
    EXPECT_EQ(kestrel.requestCount(), 8u);
    ASSERT_EQ(calls.size(), 9u);  // the first with its verdict, the rest without
    EXPECT_TRUE(calls[1].item->triage);
    for (size_t i = 2; i < calls.size(); ++i) EXPECT_FALSE(calls[i].item->triage);
    EXPECT_EQ(std::count_if(result.begin(), result.end(), [](const ThreadItem& i) { return i.triage.has_value(); }), 1);
    EXPECT_TRUE(storedKeys().empty());
    EXPECT_EQ(leaseCount(), 0u);
}

TEST_F(Ranking, CancelledWhileABatchIsInFlight) {
    kestrel.setDefault({200, KestrelStandIn::answer("person", 0.9, 0.5, 0.2, 1), std::chrono::milliseconds(2000), {}});
    auto rows = makeRows(10, covered);
    CancelToken cancel;
    std::thread canceller([&] {
        corvane::testing::eventually("eight requests to Kestrel", [&] { return kestrel.requestCount() >= 8; });
        cancel.cancel();
    });
    std::vector<ThreadItem> result;
    auto err = corvane::testing::captureStderr([&] { result = make().rank(rows, recorder(), &cancel); });
    canceller.join();

    EXPECT_EQ(err, "");
    EXPECT_EQ(kestrel.requestCount(), 8u);  // no later batch
    EXPECT_EQ(classifierCalls, 0);
    EXPECT_EQ(modelCalls, 0);
    // The batch's rows are reported without a verdict; the unsent ones are not.
    ASSERT_EQ(calls.size(), 9u);
    std::set<int64_t> reported;
    for (size_t i = 1; i < calls.size(); ++i) {
        ASSERT_TRUE(calls[i].item);
        EXPECT_FALSE(calls[i].item->triage);
        EXPECT_EQ(calls[i].item->triageSkip, TriageSkipReason::failed);
        reported.insert(calls[i].item->messageID);
    }
    EXPECT_EQ(reported, (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(result.size(), 10u);
    for (const auto& item : result) EXPECT_FALSE(item.triage);
    EXPECT_TRUE(storedKeys().empty());
    EXPECT_EQ(leaseCount(), 0u);
}

// The next batch is claimed in the write that stores a batch's verdicts: a
// run cancelled then sends none of it and leaves none of its leases, and the
// verdicts stored stay.
TEST_F(Ranking, CancelledAfterABatchWasStoredReleasesTheNextBatchsClaims) {
    auto rows = makeRows(10, covered);
    CancelToken cancel;
    // Reads: one for the first batch, two for each of its rows, one for the
    // second batch, then one for each of its rows as it is claimed.
    onConsentRead = [&](int read) {
        if (read == 19) cancel.cancel();
    };
    auto result = make().rank(rows, recorder(), &cancel);

    EXPECT_EQ(kestrel.requestCount(), 8u);
    EXPECT_EQ(storedKeys().size(), 8u);
    EXPECT_EQ(leaseCount(), 0u) << "the second batch's claim was released";
    EXPECT_EQ(file()["attempts"].size(), 9u) << "the second batch's first row was claimed";
    EXPECT_EQ(std::count_if(result.begin(), result.end(), [](const ThreadItem& i) { return i.triage.has_value(); }), 8);
    EXPECT_EQ(classifierCalls, 0);
}

// MARK: - Waiting on other processes

// A manual clock that lets a test act while the run sleeps between its looks
// at the store.
class SteppedClock : public ManualClock {
public:
    std::function<void()> onSleep;
    bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel = nullptr) override {
        if (auto hook = std::exchange(onSleep, nullptr)) hook();
        return ManualClock::sleepFor(d, cancel);
    }
};

TEST_F(Ranking, RowHeldElsewhereIsWaitedForAndNeverSent) {
    struct Case {
        const char* name;
        std::optional<Triage> storedDuringWait;  // by the holder, under its claim
        bool unsureKey;
        bool verdictUsed;
        int classified;
    };
    const std::vector<Case> cases{
        {"never decided", std::nullopt, false, false, 0},
        {"sure", verdict(Triage::Kind::person, 0.8, 0.5, Triage::Source::kestrel, "kestrel-1.13.0", 0.9), false, true,
         0},
        {"unsure", verdict(Triage::Kind::person, 0.8, 0.49, Triage::Source::kestrel), true, false, 1},
        {"not from kestrel", verdict(Triage::Kind::person, 0.8, 0.9, Triage::Source::rule), false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(storePath);
        auto stepped = std::make_shared<SteppedClock>();
        clock = stepped;
        classifierCalls = 0;
        calls.clear();
        auto rows = makeRows(2, covered);
        auto triager = make();
        size_t before = kestrel.requestCount();
        TriageStore holder(storePath, clock);
        auto claim = holder.recordAttempt(triager.cacheKey(rows[0]), covered, clock->now());
        stepped->onSleep = [&] {
            if (!c.storedDuringWait) return;
            auto key = triager.cacheKey(rows[0]) + (c.unsureKey ? "#unsure" : "");
            ASSERT_EQ(holder.commit({{key, covered, *c.storedDuringWait, claim}}, std::nullopt).size(), 1u);
        };
        auto result = triager.rank(rows, recorder());

        EXPECT_EQ(kestrel.requestCount(), before + 1);  // only row 2 was sent
        const auto& waited = byID(result, 1);
        if (c.classified) {  // handed to the local model, which decided it
            ASSERT_TRUE(waited.triage);
            EXPECT_EQ(waited.triage->source, Triage::Source::local);
        } else {
            EXPECT_EQ(waited.triage.has_value(), c.verdictUsed);
        }
        if (c.verdictUsed) {
            EXPECT_EQ(*waited.triage, *c.storedDuringWait);
        }
        if (!c.verdictUsed && !c.classified) {
            EXPECT_EQ(waited.triageSkip, TriageSkipReason::failed);
        }
        EXPECT_EQ(classifierCalls, c.classified);
        // Row 2 (answered) is reported before row 1 (waited for after the commit).
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].item->messageID, 2);
        EXPECT_EQ(calls[2].item->messageID, 1);
        // The only lease left is the holder's own, while it has not decided.
        EXPECT_EQ(leaseCount(), c.storedDuringWait ? 0u : 1u);
    }
}

// A row of the next batch that another process claims while a batch runs
// is refused in the write that stores the batch, waited for and never sent.
TEST_F(Ranking, ARowOfTheNextBatchClaimedElsewhereIsWaitedForNotSent) {
    auto stepped = std::make_shared<SteppedClock>();
    clock = stepped;
    auto rows = makeRows(9, covered);
    auto triager = make();
    TriageStore holder(storePath, clock);
    std::optional<TriageStore::AttemptClaim> claim;
    const Triage theirs = verdict(Triage::Kind::person, 0.8, 0.5, Triage::Source::kestrel, "kestrel-1.13.0", 0.9);
    // Read 17: the second batch's, after the first batch's own and two for
    // each of its rows.
    onConsentRead = [&](int read) {
        if (read == 17) claim = holder.recordAttempt(triager.cacheKey(rows[8]), covered, clock->now());
    };
    stepped->onSleep = [&] {
        ASSERT_TRUE(claim);
        ASSERT_EQ(holder.commit({{triager.cacheKey(rows[8]), covered, theirs, claim}}, std::nullopt).size(), 1u);
    };
    auto result = triager.rank(rows, recorder());

    ASSERT_TRUE(claim);
    EXPECT_EQ(kestrel.requestCount(), 8u) << "the row held elsewhere was not sent";
    const auto& waited = byID(result, 9);
    ASSERT_TRUE(waited.triage);
    EXPECT_EQ(*waited.triage, theirs);
    EXPECT_EQ(storedKeys().size(), 9u);
    EXPECT_EQ(leaseCount(), 0u);
}

TEST_F(Ranking, DecidedElsewhereAfterTheStoredPassIsTakenOnlyWhenSure) {
    // Another holder decides the message after this run's stored-verdict pass and
    // before its claim: the claim is refused and nothing is sent.
    struct Case {
        double confidence;
        bool used;
    };
    for (const Case& c : {Case{0.5, true}, Case{0.49, false}}) {
        SCOPED_TRACE(c.confidence);
        std::filesystem::remove(storePath);
        auto row = makeRow(1, covered);
        auto triager = make();
        liveConsentReads = 0;
        beforeFirstBatch = [&] {
            TriageStore elsewhere(storePath, clock);
            auto claim = elsewhere.recordAttempt(triager.cacheKey(row), covered, clock->now());
            auto key = triager.cacheKey(row) + (c.confidence < 0.5 ? "#unsure" : "");
            elsewhere.commit(
                {{key, covered, verdict(Triage::Kind::person, 0.6, c.confidence, Triage::Source::kestrel), claim}},
                std::nullopt);
        };
        auto result = triager.rank({row});
        EXPECT_EQ(kestrel.requestCount(), 0u);
        EXPECT_EQ(classifierCalls, 0);
        EXPECT_EQ(result[0].triage.has_value(), c.used);
    }
}

// MARK: - Local fallback

TEST_F(Ranking, LocalPhaseTriesSixRowsAndMarksTheRestOverBudget) {
    auto rows = makeRows(10, other);
    auto triager = make();
    // Two rows have a verdict of the picked model stored, one of another model.
    store(triager.localCacheKey(rows[0]), other,
          verdict(Triage::Kind::person, 0.9, 0.6, Triage::Source::local, "local-model"));
    store(triager.localCacheKey(rows[1]), other,
          verdict(Triage::Kind::person, 0.9, 0.6, Triage::Source::local, "local-model"));
    store(triager.localCacheKey(rows[2]), other,
          verdict(Triage::Kind::person, 0.9, 0.6, Triage::Source::local, "older-model"));
    // The second attempt fails.
    std::atomic<int> attempt{0};
    classify = [&](const TriageSubject&) -> std::optional<Triage> {
        if (++attempt == 2) return std::nullopt;
        return verdict(Triage::Kind::newsletter, 0.1, 0.6, Triage::Source::local, "local-model");
    };
    auto result = triager.rank(rows, recorder());

    EXPECT_EQ(modelCalls, 1);
    EXPECT_EQ(classifierCalls, 6);
    EXPECT_EQ(byID(result, 1).triage->needsReply, 0.9);  // reused
    EXPECT_EQ(byID(result, 3).triage->needsReply, 0.1);  // classified again
    EXPECT_EQ(byID(result, 4).triageSkip, TriageSkipReason::failed);
    for (int64_t id : {9, 10}) EXPECT_EQ(byID(result, id).triageSkip, TriageSkipReason::overLocalBudget) << id;
    EXPECT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls.back().reported, 10);
    // Five new local verdicts stored (one over the other model's), next to the two reused.
    EXPECT_EQ(storedKeys().size(), 7u);
}

TEST_F(Ranking, NoLocalModelLeavesStoredLocalVerdictsUnused) {
    model.reset();
    auto rows = std::vector<WaitingRow>{makeRow(1, other)};
    auto triager = make(Kestrel::Consent("key", {covered}));
    store(triager.localCacheKey(rows[0]), other,
          verdict(Triage::Kind::person, 0.9, 0.6, Triage::Source::local, "local-model"));
    auto result = triager.rank(rows);
    EXPECT_FALSE(result[0].triage);
    EXPECT_EQ(result[0].triageSkip, TriageSkipReason::accountNotSelected);
}

TEST_F(Ranking, LocalVerdictsAreWithdrawnWhenTheStoreWasClearedDuringTheRun) {
    auto rows = makeRows(2, covered);
    kestrel.setDefault({500, "", {}, {}});
    bool cleared = false;
    std::vector<ThreadItem> result;
    corvane::testing::captureStderr([&] {
        result = make().rank(rows, recorder([&](const Call& c) {
                                 if (!c.item || cleared) return;
                                 cleared = true;
                                 TriageStore(storePath, clock).clear();
                             }));
    });
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[1].item->triage);  // shown ...
    for (const auto& item : result) {    // ... and withdrawn
        EXPECT_FALSE(item.triage);
        EXPECT_EQ(item.triageSkip, TriageSkipReason::failed);
    }
    EXPECT_TRUE(storedKeys().empty());
}

TEST_F(Ranking, ModelServerThatHangsOnChatEndsTheLocalPhaseAtItsBudget) {
    OllamaStandIn ollama;
    ollama.setModels(
        {OllamaStandIn::Model("qwen3:8b", 5'000'000'000, "8.2B", std::vector<std::string>{"completion", "tools"})});
    ollama.on("POST", "/api/chat", OllamaStandIn::Reply::json(nlohmann::json::object()).after(std::chrono::minutes(5)));
    Ollama::Client client(ollama.baseURL());
    auto rows = makeRows(9, other);
    const auto budget = std::chrono::milliseconds(1500);
    auto session = std::make_shared<Kestrel::Session>();
    session->url = kestrel.url();
    Triager triager(
        Kestrel::Consent(), Kestrel::Questions::defaults(), std::make_shared<TriageStore>(storePath), session, nullptr,
        [](const std::string&, int64_t) { return std::optional<std::string>("body"); },
        [client]() -> std::optional<Ollama::Model> {
            if (!client.isRunning()) return std::nullopt;
            return Ollama::pick(client.localModels(), std::nullopt);
        },
        [client](const Ollama::Model& model, const TriageSubject& subject, const std::string& body,
                 const Kestrel::Questions&, double timeout) -> Triage {
            auto answer = client.answerJSON(model, "sort", subject.subject + "\n\n" + body, Seconds(timeout));
            (void)answer;
            return verdict(Triage::Kind::person, 0.5, 0.6, Triage::Source::local, model.name);
        },
        budget);

    auto start = std::chrono::steady_clock::now();
    auto result = triager.rank(rows);
    auto elapsed = std::chrono::steady_clock::now() - start;

    // Within the budget and a small margin, not one time-out per row.
    EXPECT_LT(elapsed, budget + std::chrono::milliseconds(1500));
    auto chats = ollama.requests("/api/chat").size();
    EXPECT_GE(chats, 1u);
    EXPECT_LE(chats, 6u);
    for (const auto& item : result) EXPECT_FALSE(item.triage);
    for (int64_t id : {7, 8, 9}) EXPECT_EQ(byID(result, id).triageSkip, TriageSkipReason::overLocalBudget) << id;
    EXPECT_EQ(byID(result, 1).triageSkip, TriageSkipReason::failed);
    EXPECT_EQ(byID(result, 2).triageSkip, TriageSkipReason::kestrelOff);
    EXPECT_TRUE(storedKeys().empty());
}

TEST_F(Ranking, CancelledDuringTheLocalPhaseStoresNothingAndReportsNoMore) {
    auto rows = makeRows(8, other);
    CancelToken cancel;
    classify = [&](const TriageSubject& subject) -> std::optional<Triage> {
        if (subject.subject == "Subject 2") {
            cancel.cancel();  // the classification under way gives nothing
            return std::nullopt;
        }
        return verdict(Triage::Kind::newsletter, 0.1, 0.6, Triage::Source::local, "local-model");
    };
    auto result = make(Kestrel::Consent()).rank(rows, recorder(), &cancel);
    // Row 1 decided and reported; row 2 reported as failed; nothing after it is
    // tried or reported, and no verdict is stored.
    EXPECT_EQ(classifierCalls, 2);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].item->messageID, 2);
    EXPECT_EQ(calls[2].item->triageSkip, TriageSkipReason::failed);
    EXPECT_TRUE(byID(result, 1).triage);
    EXPECT_FALSE(byID(result, 2).triage);
    EXPECT_EQ(byID(result, 3).triageSkip, TriageSkipReason::kestrelOff);
    for (int64_t id : {7, 8}) EXPECT_EQ(byID(result, id).triageSkip, TriageSkipReason::overLocalBudget);
    EXPECT_TRUE(storedKeys().empty());
}

}  // namespace TriagerRankTest_cpp
}  // namespace
