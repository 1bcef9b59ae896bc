// Claims, leases, commits, lookups, waiting, clearing and the receipt of the
// triage store, with several store objects on one file standing in for processes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "Json.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"
#include "TriageStore.hpp"

using namespace corvane;
using corvane::testing::readFile;
using corvane::testing::TempDir;
using corvane::testing::writeFile;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Claim = TriageStore::ClaimError;

namespace {
namespace TriageStoreClaimsTest_cpp {

// Fixed base for the times in these tests, at 08:00 UTC. An hour earlier or later is therefore
// still the same UTC day, which the receipt counts further down depend on.
const Timestamp claimsEpoch{seconds(1'800'000'000)};

// Kind and scores are the same for every verdict made here, so the tests tell verdicts apart by
// the model string, the time decided and the source. The time decided also settles which entry is
// trimmed first.
Triage verdict(const std::string& model, Timestamp decidedAt = claimsEpoch,
               Triage::Source source = Triage::Source::kestrel) {
    return Triage(Triage::Kind::person, 0.75, 1, 0.9, source, model, decidedAt);
}

// A manual clock that can run a step of "another process" at a given sleep.
class ScriptedClock : public ManualClock {
public:
    using ManualClock::ManualClock;
    // Called with the number of the sleep just taken, counted from 1. The clock has already
    // advanced by then, so a store used in the callback sees the time after the sleep.
    std::function<void(int)> onSleep;
    // Counts finished sleeps over the life of the clock. A test that waits more than once sets it
    // back to 0 before checking a count or keying a step on one.
    int sleeps = 0;
    // A token cancelled beforehand returns false without moving time or counting, so a count of 0
    // proves that nothing slept. The token is checked again after the callback because the
    // callback itself may cancel, and that has to end this very sleep with false.
    bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel) override {
        if (cancel && cancel->isCancelled()) return false;
        advance(d);
        ++sleeps;
        if (onSleep) onSleep(sleeps);
        return !(cancel && cancel->isCancelled());
    }
};

// Turns the refusal of a claim into a value to compare: the kind of the error thrown, or none when
// the call went through. An exception of another type is not caught and fails the test.
std::optional<Claim::Kind> claimFailure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Claim& e) {
        return e.kind();
    }
    return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so directory and clock start fresh there, but not
// between the cases of a table inside one test. The file path is built from the directory, which
// must stay declared before it.
class TriageStoreClaims : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "triage.json";
    std::shared_ptr<ScriptedClock> clock =
        std::make_shared<ScriptedClock>(std::chrono::system_clock::time_point(claimsEpoch));

    // Each call makes a separate object on the same file and clock. What one object learns of
    // another's work therefore has to come through the file, as between processes, while all of
    // them agree on the time.
    std::unique_ptr<TriageStore> store() { return std::make_unique<TriageStore>(file, clock); }
    // Reads the file anew at each call. The parse result is dereferenced unchecked, so the file
    // must exist and hold valid JSON.
    json::Json onDisk() { return *json::parse(readFile(file)); }
    // Stores a verdict without a claim, on the strength of the store's current generation. A lease
    // on the same message is neither needed nor consumed, which lets a test set up a message that
    // is both decided and leased.
    std::set<std::string> commitPlain(TriageStore& s, const std::string& key, const std::string& account,
                                      const Triage& t) {
        return s.commit({TriageStore::BatchDecision{key, account, t, std::nullopt}}, s.workGeneration());
    }
    // A store that has written nothing has no file yet, which counts as no attempts.
    size_t attempts() { return std::filesystem::exists(file) ? onDisk()["attempts"].size() : 0; }
};

// Each case prepares the file, mostly through other store objects, and then claims "k" for account
// "A". The last two cases give several reasons for refusal at once and so fix their order: cleared
// comes before decided, and decided before in progress.
TEST_F(TriageStoreClaims, ClaimIsRefusedInOrderClearedDecidedInProgress) {
    struct Case {
        const char* name;
        std::function<void(TriageStore& subject)> setup;
        std::optional<Claim::Kind> expected;
    };
    // Reads the clock when called, so leases in the setups are dated at the moment the case runs.
    // The lapsed one is dated 120 s back, exactly the length of a lease.
    auto now = [&] { return clock->now(); };
    const Case cases[] = {
        {"nothing on record", [](TriageStore&) {}, std::nullopt},
        {"decided for the account", [&](TriageStore&) { commitPlain(*store(), "k", "A", verdict("m")); },
         Claim::alreadyDecided},
        {"unsure variant decided", [&](TriageStore&) { commitPlain(*store(), "k#unsure", "A", verdict("m")); },
         Claim::alreadyDecided},
        {"decided for another account only", [&](TriageStore&) { commitPlain(*store(), "k", "B", verdict("m")); },
         std::nullopt},
        {"local verdict is not a decision here",
         [&](TriageStore&) { commitPlain(*store(), "k#local", "A", verdict("m")); }, std::nullopt},
        {"live lease elsewhere", [&](TriageStore&) { store()->recordAttempt("k", "A", now()); }, Claim::inProgress},
        {"live lease on the unsure variant", [&](TriageStore&) { store()->recordAttempt("k#unsure", "A", now()); },
         Claim::inProgress},
        {"live lease of this very object", [&](TriageStore& s) { s.recordAttempt("k", "A", now()); },
         Claim::inProgress},
        {"live lease for another account", [&](TriageStore&) { store()->recordAttempt("k", "B", now()); },
         std::nullopt},
        {"lapsed lease", [&](TriageStore&) { store()->recordAttempt("k", "A", now() - seconds(120)); }, std::nullopt},
        {"decided and in progress",
         [&](TriageStore&) {
             // The lease has to come first, because a claim on a decided message is refused. The
             // plain commit after it leaves the lease standing, so both reasons hold.
             store()->recordAttempt("k", "A", now());
             commitPlain(*store(), "k#unsure", "A", verdict("m"));
         },
         Claim::alreadyDecided},
        {"cleared, decided and in progress",
         [&](TriageStore& s) {
             // The subject must have read the store before it is cleared elsewhere, since an
             // object that begins after a clear works under the new token. Every later step uses a
             // new object for that same reason.
             s.loadIfNeeded();
             store()->clear();
             store()->recordAttempt("k", "A", now());
             commitPlain(*store(), "k", "A", verdict("m"));
         },
         Claim::cleared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the whole directory, not just the store file, because the lock file beside it
        // holds the token that a clear leaves behind.
        std::filesystem::remove_all(dir.path());
        auto subject = store();
        c.setup(*subject);
        // Counted after the setup, which may have recorded attempts of its own.
        size_t before = attempts();
        std::optional<TriageStore::AttemptClaim> claim;
        auto failure = claimFailure([&] { claim = subject->recordAttempt("k", "A", now()); });
        EXPECT_EQ(failure, c.expected);
        // A granted claim records exactly one attempt and a refused one records none.
        EXPECT_EQ(attempts(), before + (failure ? 0 : 1));
        if (claim) {
            // The identity takes the account first and the key second, the reverse of the order in
            // recordAttempt.
            EXPECT_EQ(claim->identity, TriageStore::identity("A", "k"));
            EXPECT_TRUE(subject->isAttemptCurrent(*claim, now()));
            EXPECT_EQ(onDisk()["leases"][claim->identity]["id"], claim->id);
        }
    }
}

// A lease lasts 120 s and the end is exclusive: a claim 119 s later is refused, one at 120 s
// replaces the lease. From then on the first claim can neither store a verdict nor release
// anything, because its lease id no longer matches the one on file.
TEST_F(TriageStoreClaims, LapsedLeaseIsReplacedAndTheFirstClaimLosesEverything) {
    auto s = store();
    auto first = s->recordAttempt("k", "A", clock->now());
    // The unsure variant shares its identity with the plain key, so the lease on "k" blocks it
    // too. The time is passed in here; the clock itself has not moved yet.
    EXPECT_EQ(claimFailure([&] { s->recordAttempt("k#unsure", "A", clock->now() + seconds(119)); }), Claim::inProgress);
    auto second = s->recordAttempt("k", "A", clock->now() + seconds(120));
    EXPECT_NE(first.id, second.id);

    // Commit takes no time argument, so the clock has to be moved to the time at which the second
    // claim was made.
    clock->advance(seconds(120));
    EXPECT_FALSE(s->isAttemptCurrent(first, clock->now()));
    EXPECT_TRUE(s->isAttemptCurrent(second, clock->now()));
    // A dead claim makes commit return an empty set rather than throw, even with the current
    // generation given alongside.
    EXPECT_TRUE(s->commit({{"k", "A", verdict("first"), first}}, s->workGeneration()).empty());
    s->releaseAttempt(first);  // does nothing
    EXPECT_TRUE(s->isAttemptCurrent(second, clock->now()));
    // Attempts outlive their leases: the lapsed claim still counts as sent, so the total is 2.
    EXPECT_EQ(store()->receipt(clock->now(), "UTC").sentTotal, 2);

    // The second claim is consumed by its commit; afterwards it is dead and the
    // message counts as decided.
    EXPECT_EQ(s->commit({{"k", "A", verdict("second"), second}}, std::nullopt), std::set<std::string>{"k"});
    EXPECT_FALSE(s->isAttemptCurrent(second, clock->now()));
    EXPECT_TRUE(onDisk()["leases"].empty());
    // Releasing a consumed claim must not rewrite the file, hence the comparison of its full text.
    std::string before = readFile(file);
    s->releaseAttempt(second);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(claimFailure([&] { store()->recordAttempt("k", "A", clock->now()); }), Claim::alreadyDecided);
}

// Several messages claimed in one write: each is refused as it would be alone,
// a lease another holder has stays its own, and a message named twice is
// claimed once.
TEST_F(TriageStoreClaims, ClaimsOfSeveralMessagesAtOnce) {
    // The held lease belongs to another object and the decision has no lease at all, so the two
    // refusals in the batch below have different causes.
    auto other = store();
    auto held = other->recordAttempt("held", "A", clock->now());
    commitPlain(*store(), "decided", "A", verdict("m"));
    const size_t before = attempts();

    auto s = store();
    // Outcomes come back in the order asked. "free#unsure" has the same identity as "free", which
    // the same call has just claimed, and is therefore in progress. "free" for account "B" is
    // another identity and is granted.
    auto outcomes = s->recordAttempts(
        {{"free", "A"}, {"held", "A"}, {"decided", "A"}, {"free#unsure", "A"}, {"free", "B"}}, clock->now());
    ASSERT_EQ(outcomes.size(), 5u);
    const std::optional<Claim::Kind> expected[] = {std::nullopt, Claim::inProgress, Claim::alreadyDecided,
                                                   Claim::inProgress, std::nullopt};
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i].refusal, expected[i]);
        // An outcome holds either a claim or a refusal, not both and not neither.
        ASSERT_EQ(outcomes[i].claim.has_value(), !expected[i].has_value());
        if (outcomes[i].claim) {
            // Asked of a new object, which can know of the lease only from the file.
            EXPECT_TRUE(store()->isAttemptCurrent(*outcomes[i].claim, clock->now()));
            EXPECT_EQ(onDisk()["leases"][outcomes[i].claim->identity]["id"], outcomes[i].claim->id);
        }
    }
    // Five messages were asked for but two were granted, so two attempts are added.
    EXPECT_EQ(attempts(), before + 2);
    EXPECT_TRUE(other->isAttemptCurrent(held, clock->now()));
    EXPECT_EQ(other->commit({{"held", "A", verdict("other"), held}}, std::nullopt), std::set<std::string>{"held"});
    EXPECT_EQ(s->commit({{"free", "A", verdict("mine"), outcomes[0].claim}}, std::nullopt),
              std::set<std::string>{"free"});
    // Written the moment after this object's own write, the other's verdict
    // is not taken for what this object wrote and lost.
    EXPECT_EQ(onDisk()["entries"]["held"]["triage"]["model"], "other");

    // Every one refused: the file is left as it was.
    const std::string unchanged = readFile(file);
    // By now "free" is decided for "A" through the commit above, while for "B" the lease from the
    // batch still runs.
    auto refused = store()->recordAttempts({{"free", "A"}, {"free", "B"}}, clock->now());
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].refusal, Claim::alreadyDecided);
    EXPECT_EQ(refused[1].refusal, Claim::inProgress);
    EXPECT_EQ(readFile(file), unchanged);
}

// Several claims given up in one write: each as releasing it alone would,
// and another holder's lease, or one taken since, stays.
TEST_F(TriageStoreClaims, ReleasingSeveralClaimsGivesUpOnlyTheirOwnLeases) {
    auto s = store();
    auto mine = s->recordAttempts({{"a", "A"}, {"b", "A"}}, clock->now());
    auto theirs = store()->recordAttempt("c", "A", clock->now());
    // Same identity as the other holder's lease but a different lease id. Releasing it must leave
    // that lease alone, which shows that the identity by itself is not enough to give up a lease.
    auto forged = theirs;
    forged.id = text::randomUUID();
    s->releaseAttempts({*mine[0].claim, *mine[1].claim, forged});
    EXPECT_FALSE(onDisk()["leases"].contains(mine[0].claim->identity));
    EXPECT_FALSE(onDisk()["leases"].contains(mine[1].claim->identity));
    EXPECT_EQ(onDisk()["leases"][theirs.identity]["id"], theirs.id);
    // Nothing left to release: the file is not written.
    const std::string unchanged = readFile(file);
    // The first claim is already released and the forged one matches nothing, so there is no
    // change to write.
    s->releaseAttempts({*mine[0].claim, forged});
    EXPECT_EQ(readFile(file), unchanged);
}

// A decision without a claim is stored when the generation given is the current one. A decision
// with a claim needs that claim to stand and to match the identity, lease id and generation; it
// needs no generation from the caller, and a correct one does not rescue a bad claim.
TEST_F(TriageStoreClaims, CommitStoresOnlyDecisionsThatMeetTheirConditions) {
    struct Case {
        const char* name;
        // Builds the decision against a subject object that holds a live claim on
        // ("A", "k") and has loaded the current generation.
        std::function<TriageStore::BatchDecision(TriageStore&, const TriageStore::AttemptClaim&)> decision;
        // A function rather than a value, since the current generation can be asked only of the
        // subject made for each case.
        std::function<std::optional<TriageStore::WorkGeneration>(TriageStore&)> generation;
        bool stored;
        // Whether the lease on ("A", "k") is still on file afterwards. Only the cases that store
        // under a standing claim consume it; a plain commit and every refusal leave it there.
        bool leaseRemains;
    };
    auto current = [](TriageStore& s) { return s.workGeneration(); };
    auto none = [](TriageStore&) { return std::optional<TriageStore::WorkGeneration>(); };
    auto other = [](TriageStore&) {
        return std::optional(TriageStore::WorkGeneration{"0F8FAD5B-D9CB-469F-A165-70867728950E"});
    };
    auto plain = [](TriageStore&, const TriageStore::AttemptClaim&) {
        return TriageStore::BatchDecision{"k", "A", verdict("v"), std::nullopt};
    };
    auto claimed = [](TriageStore&, const TriageStore::AttemptClaim& c) {
        return TriageStore::BatchDecision{"k", "A", verdict("v"), c};
    };
    const Case cases[] = {
        {"no claim, current generation", plain, current, true, true},
        {"no claim, no generation", plain, none, false, true},
        {"no claim, another generation", plain, other, false, true},
        {"claim standing", claimed, none, true, false},
        {"claim standing, unsure key",
         [](TriageStore&, const TriageStore::AttemptClaim& c) {
             // The claim was taken on "k", yet it covers the unsure variant as well, and the entry
             // is stored under the full key "k#unsure".
             return TriageStore::BatchDecision{"k#unsure", "A", verdict("v"), c};
         },
         none, true, false},
        {"claim of another identity",
         [](TriageStore&, const TriageStore::AttemptClaim& c) {
             // Same key, other account: the identity of the decision no longer equals that of the
             // claim.
             return TriageStore::BatchDecision{"k", "B", verdict("v"), c};
         },
         current, false, true},
        {"claim with another lease id",
         [](TriageStore&, const TriageStore::AttemptClaim& c) {
             auto forged = c;
             forged.id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
             return TriageStore::BatchDecision{"k", "A", verdict("v"), forged};
         },
         current, false, true},
        {"claim of another generation",
         [](TriageStore&, const TriageStore::AttemptClaim& c) {
             auto forged = c;
             forged.generation = "0F8FAD5B-D9CB-469F-A165-70867728950E";
             return TriageStore::BatchDecision{"k", "A", verdict("v"), forged};
         },
         current, false, true},
        {"claim lapsed",
         [&](TriageStore&, const TriageStore::AttemptClaim& c) {
             // The time passes after the claim was made and before the commit. The lapsed lease
             // stays on file, since nothing has replaced it. The clock is not set back for later
             // cases, which is harmless because each one claims at the current time.
             clock->advance(seconds(120));
             return TriageStore::BatchDecision{"k", "A", verdict("v"), c};
         },
         current, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        auto s = store();
        auto claim = s->recordAttempt("k", "A", clock->now());
        auto d = c.decision(*s, claim);
        // Taken after the claim has been written, so a difference afterwards can come only from
        // the commit.
        std::string before = readFile(file);
        auto result = s->commit({d}, c.generation(*s));
        EXPECT_EQ(result, c.stored ? std::set<std::string>{d.key} : std::set<std::string>{});
        if (!c.stored) {
            EXPECT_EQ(readFile(file), before) << "nothing written";
        }
        EXPECT_EQ(onDisk()["entries"].contains(d.key), c.stored);
        EXPECT_EQ(onDisk()["leases"].contains(claim.identity), c.leaseRemains);
        EXPECT_EQ(store()->lookup(d.key, d.accountID).has_value(), c.stored);
    }
}

TEST_F(TriageStoreClaims, CommitOfABatch) {
    auto s = store();
    // The generation given is valid, so it is the empty batch alone that keeps the file from being
    // created.
    EXPECT_TRUE(s->commit({}, s->workGeneration()).empty());
    EXPECT_FALSE(std::filesystem::exists(file)) << "an empty batch writes nothing";

    // The same key twice: the later stored decision wins, and the key is listed once.
    auto result = s->commit({{"k", "A", verdict("first"), std::nullopt}, {"k", "B", verdict("second"), std::nullopt}},
                            s->workGeneration());
    EXPECT_EQ(result, std::set<std::string>{"k"});
    // Entries are filed by key alone, with the account inside the entry. The second decision
    // therefore replaces the one for "A", and a lookup for "A" finds nothing although the key
    // exists.
    EXPECT_EQ(store()->lookup("k"), verdict("second"));
    EXPECT_EQ(store()->lookup("k", "B"), verdict("second"));
    EXPECT_FALSE(store()->lookup("k", "A"));
}

TEST_F(TriageStoreClaims, CommitTrimsTheOldestAndReportsOnlyWhatStayed) {
    // Fills the store to its limit of 5000 entries, decided from 10 s ("old0") to 5009 s
    // ("old4999") after the base time, so that the order of trimming is known.
    json::Json entries = json::Json::object();
    for (int i = 0; i < 5000; ++i)
        entries["old" + std::to_string(i)] =
            json::Json{{"accountID", "A"}, {"triage", verdict("m", claimsEpoch + seconds(10 + i)).toJson()}};
    // Written directly, with entries and nothing else: the store has to load a file that lacks
    // attempts and leases.
    writeFile(file, json::write(json::Json{{"entries", entries}}));

    auto s = store();
    // A batch whose one verdict is older than everything stored: trimmed at once.
    EXPECT_TRUE(commitPlain(*s, "ancient", "A", verdict("m", claimsEpoch)).empty());
    // The commit makes 5001 entries and the oldest goes. That is "ancient" itself, decided 10 s
    // before "old0", so it is not reported as stored.
    EXPECT_EQ(onDisk()["entries"].size(), 5000u);
    EXPECT_FALSE(onDisk()["entries"].contains("ancient"));
    // A new verdict pushes out the oldest one.
    EXPECT_EQ(commitPlain(*s, "fresh", "A", verdict("m", claimsEpoch + seconds(100'000))),
              std::set<std::string>{"fresh"});
    auto doc = onDisk();
    // "fresh" is the newest entry, so this time "old0" is the one trimmed and "old1" stays.
    EXPECT_EQ(doc["entries"].size(), 5000u);
    EXPECT_FALSE(doc["entries"].contains("old0"));
    EXPECT_TRUE(doc["entries"].contains("old1"));
}

TEST_F(TriageStoreClaims, LookupsAreScopedToTheAccountAndSeeOtherWriters) {
    auto reader = store();
    // Loads while there is no file yet, so the verdict committed next cannot already be in the
    // reader's memory.
    reader->loadIfNeeded();
    commitPlain(*store(), "k", "A", verdict("a"));
    // Stored by "another process" after the reader loaded: found by re-reading.
    EXPECT_EQ(reader->lookup("k", "A"), verdict("a"));
    EXPECT_FALSE(reader->lookup("k", "B"));
    // Without an account the lookup answers for whichever account the entry belongs to.
    EXPECT_EQ(reader->lookup("k"), verdict("a"));
    EXPECT_FALSE(reader->lookup("missing"));

    // Many keys at once answer as one lookup each, also for a verdict stored
    // after the reader's last read.
    commitPlain(*store(), "j", "B", verdict("b"));
    // Answers stand in the order of the keys, with none for a verdict of another account as well
    // as for a key that is missing.
    const std::vector<TriageStore::KeyOfAccount> keys = {{"k", "A"}, {"k", "B"}, {"j", "B"}, {"missing", "A"}};
    EXPECT_EQ(reader->lookupAll(keys),
              (std::vector<std::optional<Triage>>{verdict("a"), std::nullopt, verdict("b"), std::nullopt}));
}

TEST_F(TriageStoreClaims, EverythingBegunBeforeAClearElsewhereIsRefused) {
    auto s = store();
    // A claim, a stored verdict and a generation are all obtained before the clear, so each can be
    // tried again after it.
    auto claim = s->recordAttempt("k", "A", clock->now());
    commitPlain(*s, "done", "A", verdict("m"));
    auto generation = s->workGeneration();
    ASSERT_TRUE(generation);
    EXPECT_EQ(generation->value, "");

    store()->clear();
    // A new object works under the new token; the old one refuses everything.
    auto fresh = store();
    // Claims the same message under the new token. The old claim then faces a live lease of the
    // same identity, which it must neither use nor release.
    fresh->recordAttempt("k", "A", clock->now());

    EXPECT_FALSE(s->lookup("done", "A"));
    EXPECT_EQ(s->lookupAll({{"done", "A"}}), std::vector<std::optional<Triage>>{std::nullopt});
    EXPECT_FALSE(s->workGeneration());
    // A key the object never touched is refused too: it is the object that is out of date, not the
    // message.
    EXPECT_EQ(claimFailure([&] { s->recordAttempt("z", "A", clock->now()); }), Claim::cleared);
    // Here commit throws, whereas a decision whose own condition fails is merely left out of the
    // returned set.
    EXPECT_EQ(claimFailure([&] { s->commit({{"k", "A", verdict("v"), claim}}, generation); }), Claim::cleared);
    EXPECT_FALSE(s->isAttemptCurrent(claim, clock->now()));
    std::string before = readFile(file);
    // Release neither throws nor writes after a clear, so a holder can call it while cleaning up.
    s->releaseAttempt(claim);
    EXPECT_EQ(readFile(file), before);
    auto start = clock->uptime();
    EXPECT_FALSE(s->waitForDecision("k", "A", seconds(10)));
    EXPECT_EQ(clock->uptime(), start) << "returns after one poll";
    // Nothing it began stored anything under the new token.
    EXPECT_FALSE(fresh->lookup("done", "A"));
    // The one attempt is that of the new object. The clear removed the earlier one and the refused
    // claim added none.
    EXPECT_EQ(onDisk()["attempts"].size(), 1u);
}

TEST_F(TriageStoreClaims, ClearOnTheObjectItself) {
    auto s = store();
    commitPlain(*s, "k", "A", verdict("m"));
    // Unlike an object whose store was cleared by another, the one that clears can go on claiming,
    // as the steps below show.
    s->clear();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(s->lookup("k", "A"));
    // The plain remember stores nothing any more; claims work under the new token.
    s->remember("r", "A", verdict("m"));
    EXPECT_FALSE(s->lookup("r", "A"));
    auto claim = s->recordAttempt("k", "A", clock->now());
    // The lock file outlives the store file and holds the token of the current generation, which
    // each claim carries along.
    EXPECT_EQ(claim.generation, readFile(dir / "triage.json.lock"));
    EXPECT_EQ(s->commit({{"k", "A", verdict("n"), claim}}, std::nullopt), std::set<std::string>{"k"});

    auto receipt = store()->receipt(clock->now(), "UTC");
    // The attempt made since the clear counts, and its committed verdict does not count a second
    // time. Nothing from before the clear is left.
    EXPECT_EQ(receipt.sentTotal, 1);
    store()->clear();
    receipt = store()->receipt(clock->now(), "UTC");
    // With no attempts and no verdicts the counts, accounts and times are empty, but the text
    // describing the count is still given.
    EXPECT_EQ(receipt, (TriageStore::Receipt{
                           0, 0, 0, {}, std::nullopt, std::string(TriageStore::countDescriptionText), std::nullopt}));
}

TEST_F(TriageStoreClaims, RememberWithAGenerationOrAClaim) {
    auto s = store();
    auto generation = s->workGeneration();
    ASSERT_TRUE(generation);
    EXPECT_FALSE(
        s->remember("k", "A", verdict("m"), TriageStore::WorkGeneration{"0F8FAD5B-D9CB-469F-A165-70867728950E"}));
    EXPECT_TRUE(s->remember("k", "A", verdict("m"), *generation));
    auto claim = s->recordAttempt("c", "A", clock->now());
    // The refused call must not use up the claim, because the next one succeeds with it under the
    // unsure variant of the same key.
    EXPECT_FALSE(s->remember("c", "B", verdict("m"), claim)) << "identity must match";
    EXPECT_TRUE(s->remember("c#unsure", "A", verdict("u"), claim));
    // The file is read only after the save, so these checks do not settle whether remember writes
    // by itself.
    s->save();
    auto doc = onDisk();
    EXPECT_TRUE(doc["entries"].contains("k"));
    EXPECT_TRUE(doc["entries"].contains("c#unsure"));
    // Remembering under the claim consumed its lease, just as a commit does.
    EXPECT_TRUE(doc["leases"].empty());
}

TEST_F(TriageStoreClaims, MigrateMovesTheVerdictItsAttemptsAndItsLease) {
    auto s = store();
    s->recordAttempt("old", "A", clock->now());
    // Beyond the 120 s of the lease, so that the same message can be claimed again and has two
    // attempts on record.
    clock->advance(seconds(130));
    auto claim = s->recordAttempt("old", "A", clock->now());
    s->recordAttempt("old", "B", clock->now());
    ASSERT_EQ(s->commit({{"old#unsure", "A", verdict("m"), claim}}, std::nullopt), std::set<std::string>{"old#unsure"});
    auto live = s->recordAttempt("x", "A", clock->now());
    (void)live;

    // Attempts are recorded under the key without its variant. Moving "old#unsure" to "new#unsure"
    // therefore turns both attempts of "old" for "A" into "new", while the attempt for "B" and the
    // one on "x" stay as they are.
    s->migrateLegacy("old#unsure", "new#unsure", "A");
    auto doc = onDisk();
    EXPECT_FALSE(doc["entries"].contains("old#unsure"));
    EXPECT_EQ(doc["entries"]["new#unsure"]["accountID"], "A");
    std::vector<std::string> keys;
    for (const auto& a : doc["attempts"])
        keys.push_back(a["key"].get<std::string>() + "/" + a["accountID"].get<std::string>());
    EXPECT_EQ(keys, (std::vector<std::string>{"new/A", "new/A", "old/B", "x/A"}));

    // Each row gives a name, the old key, the new key and the account. They rely on "new#unsure"
    // existing for "A" from the migration above; in the last row the key is taken because it is
    // the source itself.
    const std::tuple<const char*, std::string, std::string, std::string> refusals[] = {
        {"old key missing", "gone", "n2", "A"},
        {"another account", "new#unsure", "n2", "B"},
        {"new key taken", "new#unsure", "new#unsure", "A"},
    };
    for (const auto& [name, from, to, account] : refusals) {
        SCOPED_TRACE(name);
        try {
            s->migrateLegacy(from, to, account);
            // Reached only if the migration did not throw.
            ADD_FAILURE() << "migrated";
        } catch (const TriageStore::StoreError& e) {
            EXPECT_EQ(e.kind(), TriageStore::StoreError::cannotMigrate);
        }
    }

    // A lease moves with its identity.
    auto m = store();
    // A local verdict does not decide the message "p", so moving "p#local" leaves the lease on "p"
    // where it is.
    auto c = m->recordAttempt("p", "A", clock->now());
    commitPlain(*m, "p#local", "A", verdict("m"));
    m->migrateLegacy("p#local", "q", "A");
    EXPECT_TRUE(onDisk()["leases"].contains(TriageStore::identity("A", "p")));
    (void)c;
    // The plain commit stores the verdict without consuming the lease, so there is still a lease
    // to move when "p" becomes "r".
    commitPlain(*m, "p", "A", verdict("m"));
    m->migrateLegacy("p", "r", "A");
    EXPECT_FALSE(onDisk()["leases"].contains(TriageStore::identity("A", "p")));
    EXPECT_TRUE(onDisk()["leases"].contains(TriageStore::identity("A", "r")));
}

TEST_F(TriageStoreClaims, WaitForADecision) {
    auto waiter = store();
    auto holderStore = store();

    // Nothing on record: none at once, without sleeping.
    EXPECT_FALSE(waiter->waitForDecision("k", "A", seconds(10)));
    // With neither a verdict nor a live lease there is nobody to wait for.
    EXPECT_EQ(clock->sleeps, 0);

    // A verdict under the unsure variant comes back in the first poll.
    commitPlain(*holderStore, "u#unsure", "A", verdict("unsure"));
    EXPECT_EQ(waiter->waitForDecision("u", "A", seconds(10)), verdict("unsure"));
    EXPECT_EQ(clock->sleeps, 0);

    // The holder stores its verdict 3 s into the wait.
    auto claim = holderStore->recordAttempt("k", "A", clock->now());
    // The waiter polls every 100 ms, so the 30th sleep ends 3000 ms into the wait. The verdict is
    // found by the poll right after it.
    clock->onSleep = [&](int n) {
        if (n == 30) holderStore->commit({{"k", "A", verdict("late"), claim}}, std::nullopt);
    };
    auto start = clock->uptime();
    EXPECT_EQ(waiter->waitForDecision("k", "A", seconds(10)), verdict("late"));
    EXPECT_EQ(clock->uptime() - start, milliseconds(3000));

    // The lease outlives the wait: none about 10 s after it began.
    clock->onSleep = nullptr;
    // Counting starts again for the next wait, as the count runs on through the life of the clock.
    clock->sleeps = 0;
    holderStore->recordAttempt("w", "A", clock->now());
    start = clock->uptime();
    EXPECT_FALSE(waiter->waitForDecision("w", "A", seconds(10)));
    // The wait may overrun its limit by at most one polling step of 100 ms.
    EXPECT_GE(clock->uptime() - start, seconds(10));
    EXPECT_LE(clock->uptime() - start, seconds(10) + milliseconds(100));

    // The holder gives up its lease without a verdict: the wait stops.
    holderStore->recordAttempt("g", "A", clock->now());
    auto given = holderStore->recordAttempt("g2", "A", clock->now());
    // The lease is given up during the second sleep and the next poll sees neither lease nor
    // verdict. The wait ends there, after 200 ms instead of 10 s.
    clock->onSleep = [&](int n) {
        if (n == 2) holderStore->releaseAttempt(given);
    };
    clock->sleeps = 0;
    EXPECT_FALSE(waiter->waitForDecision("g2", "A", seconds(10)));
    EXPECT_EQ(clock->sleeps, 2);

    // A zero timeout makes one poll.
    clock->onSleep = nullptr;
    clock->sleeps = 0;
    // "g" was claimed above and its lease is still live, so it is the zero timeout that ends this
    // wait and not the lack of a holder.
    EXPECT_FALSE(waiter->waitForDecision("g", "A", seconds(0)));
    EXPECT_EQ(clock->sleeps, 0);
}

TEST_F(TriageStoreClaims, CancelledWaitReturnsNone) {
    auto waiter = store();
    auto holder = store();
    // A live lease gives the waiter a reason to wait, so both early returns below come from the
    // cancelling.
    auto claim = holder->recordAttempt("k", "A", clock->now());

    CancelToken before;
    before.cancel();
    EXPECT_FALSE(waiter->waitForDecision("k", "A", seconds(10), &before));
    EXPECT_EQ(clock->sleeps, 0);

    // Cancelled during a sleep; a verdict stored at the same moment is not looked for.
    CancelToken during;
    // The verdict is stored before the token is cancelled, so a further poll would have found it.
    // Returning none shows that the wait stops as soon as the sleep reports the cancel.
    clock->onSleep = [&](int n) {
        if (n == 5) {
            holder->commit({{"k", "A", verdict("v"), claim}}, std::nullopt);
            during.cancel();
        }
    };
    EXPECT_FALSE(waiter->waitForDecision("k", "A", seconds(10), &during));
    EXPECT_EQ(clock->sleeps, 5);
}

TEST_F(TriageStoreClaims, ReceiptCountsDaysInTheTimeZoneGiven) {
    // The result is dereferenced unchecked, so the times in the table must be valid ISO 8601
    // texts.
    auto at = [](const char* iso) { return std::chrono::system_clock::time_point(*text::parseISO8601(iso)); };
    struct Case {
        const char* name;
        const char* zone;
        const char* now;
        // One second before the local day begins. The pair puts the limit of today exactly on the
        // next field, which is itself part of today.
        const char* lastSecondOfYesterday;
        const char* midnight;
    };
    // Midnight has to be worked out with the offset in force at that midnight. On 25 October
    // Berlin begins its day at UTC+2, which is 22:00Z the evening before, but ends it at UTC+1;
    // 22:30Z is then still the same local day, 24.5 hours after it began. In São Paulo the clocks
    // jump from 00:00 to 01:00, so the day begins with the jump at 03:00Z.
    const Case cases[] = {
        {"winter time", "Europe/Berlin", "2026-01-20T12:00:00Z", "2026-01-19T22:59:59Z", "2026-01-19T23:00:00Z"},
        {"day the clocks go forward", "Europe/Berlin", "2026-03-29T21:00:00Z", "2026-03-28T22:59:59Z",
         "2026-03-28T23:00:00Z"},
        {"day after the clocks went forward", "Europe/Berlin", "2026-03-30T10:00:00Z", "2026-03-29T21:59:59Z",
         "2026-03-29T22:00:00Z"},
        {"day the clocks go back", "Europe/Berlin", "2026-10-25T22:30:00Z", "2026-10-24T21:59:59Z",
         "2026-10-24T22:00:00Z"},
        {"day after the clocks went back", "Europe/Berlin", "2026-10-25T23:30:00Z", "2026-10-25T22:59:59Z",
         "2026-10-25T23:00:00Z"},
        {"midnight skipped by the change", "America/Sao_Paulo", "2018-11-04T12:00:00Z", "2018-11-04T02:59:59Z",
         "2018-11-04T03:00:00Z"},
        {"UTC", "UTC", "2026-06-01T00:00:00Z", "2026-05-31T23:59:59Z", "2026-06-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        auto s = store();
        // The later attempt is recorded first, so the last time sent has to be the latest time on
        // record and not that of the last attempt added.
        s->recordAttempt("m1", "A", at(c.midnight));
        s->recordAttempt("m2", "B", at(c.lastSecondOfYesterday));
        auto receipt = store()->receipt(at(c.now), c.zone);
        EXPECT_EQ(receipt.sentTotal, 2);
        EXPECT_EQ(receipt.sentToday, 1);
        EXPECT_EQ(receipt.accountsSent, (std::set<std::string>{"A", "B"}));
        EXPECT_EQ(receipt.lastSentAt, *text::parseISO8601(c.midnight));
    }
}

TEST_F(TriageStoreClaims, ReceiptCountsAttemptsAndKestrelVerdictsOnce) {
    auto s = store();
    auto now = clock->now();
    // The clock goes back together with the attempt because commit checks the lease against the
    // clock. With the clock left at the present, a claim two days old would have lapsed.
    clock->set(now - std::chrono::hours(48));
    auto claim = s->recordAttempt("a", "A", clock->now());
    // Counted once, by its attempt.
    ASSERT_EQ(s->commit({{"a#unsure", "A", verdict("k", claimsEpoch - seconds(172'000)), claim}}, std::nullopt).size(),
              1u);
    clock->set(now);
    s->recordAttempt("b", "A", now + std::chrono::hours(1));  // a future time counts as today
    auto g = s->workGeneration();
    s->commit({{"c", "C", verdict("k", claimsEpoch - seconds(3600)), std::nullopt},               // no attempt: counts
               {"d#local", "A", verdict("l", claimsEpoch, Triage::Source::local), std::nullopt},  // local
               {"e", "A", verdict("r", claimsEpoch, Triage::Source::rule), std::nullopt}},        // nowhere
              g);
    auto receipt = store()->receipt(now, "UTC");
    // Attempts "a" and "b" and the verdict "c", which has no attempt, make 3. "a" lies two days
    // back, so 2 of them are today's.
    EXPECT_EQ(receipt.sentTotal, 3);
    EXPECT_EQ(receipt.sentToday, 2);
    EXPECT_EQ(receipt.decidedLocally, 1);
    // "C" is listed although it has no attempt, through its verdict alone.
    EXPECT_EQ(receipt.accountsSent, (std::set<std::string>{"A", "C"}));
    // The attempt dated an hour ahead is the latest, and the receipt gives its time in whole
    // seconds.
    EXPECT_EQ(receipt.lastSentAt, std::chrono::floor<seconds>(now + std::chrono::hours(1)));
    EXPECT_EQ(receipt.countDescription,
              "Recorded Kestrel requests, including failures and low-confidence answers. A request may not have "
              "reached Kestrel.");
}

}  // namespace TriageStoreClaimsTest_cpp
}  // namespace
