// The decision file and its lock file: format, earlier form, unreadable files,
// generation tokens, trimming and saving of remembered verdicts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "Json.hpp"
#include "TestSupport.hpp"
#include "TriageStore.hpp"

using namespace corvane;
using corvane::testing::fileMode;
using corvane::testing::readFile;
using corvane::testing::TempDir;
using corvane::testing::writeFile;
using std::chrono::seconds;

namespace {
namespace TriageStoreFileTest_cpp {

// Runs TriageStore against real files in a temporary folder and compares what it reports with what
// it leaves on disk. The usual path is to lay a starting state, open a store, write through
// commit(), recordAttempt() or remember() followed by save(), then parse the file or ask another
// store. Stores opened over the same file stand in for separate processes or later runs. They
// share the two files and a manual clock, so leases lapse when a test moves time on. Writes also
// depend on the generation in the lock file: clear() replaces it, and a store loaded before that
// is refused.
const Timestamp fileEpoch{seconds(1'800'000'000)};

// The numbers are the ones entryJson() spells out as text, so a verdict parsed from that text
// compares equal to one built here. Tests vary the model name to tell which verdict came back.
Triage fileVerdict(const std::string& model, Timestamp decidedAt = fileEpoch,
                   Triage::Source source = Triage::Source::kestrel) {
    return Triage(Triage::Kind::person, 0.75, 1, 0.9, source, model, decidedAt, 0.25);
}

// Writes the entry by hand rather than through toJson(), so the reader is tested against fixed
// text. The arguments are pasted in unescaped: a quotation mark or backslash in one would break
// the JSON.
std::string entryJson(const std::string& account, const std::string& model, const std::string& decidedAt) {
    return R"({"accountID":")" + account + R"(","triage":{"confidence":0.9,"decidedAt":")" + decidedAt +
           R"(","kind":"person","model":")" + model +
           R"(","needsReply":0.75,"requiresAction":0.25,"source":"kestrel","urgency":1}})";
}

// The two UUIDs serve as generation tokens in the lock file and as suffixes of temporary file
// names, one in each letter case.
const std::string uuidUpper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const std::string uuidLower = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Shared paths, clock and helpers. The folder is named but not created, so a test starts as on a
// system where the store has never run. The members must stay in this order, since each path is
// built from the one above it.
class TriageStoreFile : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path folder = dir / "Support" / "Corvane";
    std::filesystem::path file = folder / "triage.json";
    std::filesystem::path lock = folder / "triage.json.lock";
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(fileEpoch));

    // Gives a new object on each call, over the same file and clock. Tests call it again after a
    // write to see what a store without the first one's memory finds.
    std::unique_ptr<TriageStore> store() { return std::make_unique<TriageStore>(file, clock); }
    // Dereferences the parse result unchecked, so call it only where the file is known to hold
    // valid JSON. A test that doubts this parses the file itself and checks first.
    json::Json onDisk() { return *json::parse(readFile(file)); }
    void prepare(const std::string& content) {
        std::filesystem::create_directories(folder);
        writeFile(file, content);
    }
    // Stores one verdict with the store's own generation.
    std::set<std::string> commitOne(TriageStore& s, const std::string& key, const Triage& t,
                                    const std::string& account = "A") {
        // The nullopt means that the verdict was decided without a lease. The generation is asked
        // for at the moment of the call, so the helper also works on a store that has just been
        // cleared. The result is the set of keys written.
        return s.commit({TriageStore::BatchDecision{key, account, t, std::nullopt}}, s.workGeneration());
    }
};

TEST_F(TriageStoreFile, FreshSystemCreatesFolderLockAndFullFormOnFirstWrite) {
    auto s = store();
    // Loading alone creates the folder and an empty lock file, but no triage.json; that appears
    // with the first write below.
    s->loadIfNeeded();
    EXPECT_TRUE(s->isLoaded());
    ASSERT_TRUE(std::filesystem::exists(lock));
    EXPECT_EQ(fileMode(lock), 0600u);
    EXPECT_EQ(std::filesystem::file_size(lock), 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
    // An empty lock file is a valid generation whose value is the empty string. That differs from
    // no generation at all, which is what a store that could not load returns.
    ASSERT_TRUE(s->workGeneration());
    EXPECT_EQ(s->workGeneration()->value, "");

    // A claim at a time with a fraction of a second is written in whole seconds.
    s->recordAttempt("key-1", "A", std::chrono::system_clock::time_point(fileEpoch) + std::chrono::milliseconds(700));
    EXPECT_EQ(fileMode(file), 0600u);
    std::string text = readFile(file);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    auto doc = onDisk();
    EXPECT_TRUE(doc["attempts"].is_array());
    EXPECT_TRUE(doc["entries"].is_object());
    EXPECT_TRUE(doc["entries"].empty());
    EXPECT_TRUE(doc["leases"].is_object());
    // 1,800,000,000 seconds after the epoch is 2027-01-15T08:00:00Z. The claim was made 700 ms
    // later and the fraction is dropped. The lease ends two minutes on, at 08:02:00.
    EXPECT_EQ(doc["attempts"][0]["at"], "2027-01-15T08:00:00Z");
    // The raw string looks for the escape as six written characters. The lease name holds a real
    // NUL between account and key, and the file must show it escaped.
    EXPECT_NE(text.find(R"("A\u0000key-1")"), std::string::npos) << text;
    // The length 7 is needed: one for A, one for the NUL and five for key-1. Without it the string
    // would end at the NUL and name a different lease.
    EXPECT_EQ(doc["leases"][std::string("A\0key-1", 7)]["expiresAt"], "2027-01-15T08:02:00Z");

    // Nothing but the two files is left in the folder.
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++count;
    }
    // The two are triage.json and its lock; a temporary file left over from the write would make
    // three.
    EXPECT_EQ(count, 2);
}

// Lays each accepted form on disk, loads it, adds one verdict and checks that the rewrite is the
// full form. In the earlier form the entries stand at the top level, with no "entries" key around
// them.
TEST_F(TriageStoreFile, FormatRoundTripsAndTheEarlierFormIsRewrittenInFull) {
    struct Case {
        const char* name;
        std::string content;
        size_t entries;
    };
    const std::string entryA = entryJson("A", "m1", "2027-01-15T08:00:00Z");
    const Case cases[] = {
        {"full form",
         R"({"attempts":[{"accountID":"A","at":"2027-01-15T08:00:00Z","key":"k1"}],"entries":{"k1":)" + entryA +
             R"(},"leases":{"A\u0000k2":{"expiresAt":"2099-01-01T00:00:00Z","id":"L"}},"x":1})",
         1},
        {"entries only", R"({"entries":{}})", 0},
        {"null collections", R"({"attempts":null,"entries":{"k1":)" + entryA + R"(},"leases":null})", 1},
        {"earlier form", R"({"k1":)" + entryA + R"(,"k2":)" + entryJson("B", "m2", "2027-01-15T08:00:00Z") + "}", 2},
        {"earlier form, empty", "{}", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the lock file away along with the decisions, so no case inherits a generation from
        // the one before.
        std::filesystem::remove_all(folder);
        prepare(c.content);
        auto before = *json::parse(c.content);
        auto s = store();
        s->loadIfNeeded();
        ASSERT_TRUE(s->isLoaded());
        EXPECT_EQ(s->entriesSnapshot().size(), c.entries);
        if (c.entries) {
            EXPECT_EQ(s->lookup("k1", "A"), fileVerdict("m1"));
        }

        // A rewrite keeps everything and always writes all three keys.
        ASSERT_EQ(commitOne(*s, "new", fileVerdict("m3")), std::set<std::string>{"new"});
        auto after = onDisk();
        EXPECT_EQ(after["entries"].size(), c.entries + 1);
        EXPECT_TRUE(after["attempts"].is_array());
        EXPECT_TRUE(after["leases"].is_object());
        // Members the store does not know are dropped on a rewrite; the full form case carries an
        // "x" to show it.
        EXPECT_FALSE(after.contains("x"));
        // The type is checked as well as the presence, because a null collection comes back as an
        // empty one and would not equal what was there. The commit adds no attempt of its own, so
        // the log must match exactly.
        if (before.contains("attempts") && before["attempts"].is_array()) {
            EXPECT_EQ(after["attempts"], before["attempts"]);
        }
        if (before.contains("leases") && before["leases"].is_object()) {
            EXPECT_EQ(after["leases"], before["leases"]);
        }
        if (c.entries) {
            EXPECT_EQ(after["entries"]["k1"], *json::parse(entryA));
        }
        // A new store that was never told to load must find the verdict by itself, which shows
        // that lookup() reads the file when needed.
        EXPECT_EQ(TriageStore(file, clock).lookup("new", "A"), fileVerdict("m3"));
    }
}

// A verdict key is "mid:" and the message's Message-ID header, text any
// sender writes, and a claim writes it in the log of requests and in its
// lease's name too. Whatever it holds, triage.json stays JSON, and the next
// store reads each back where it was written (text that is not UTF-8 as the
// repaired text every writer writes) beside the decisions around it.
TEST_F(TriageStoreFile, KeysOfAnyTextAreWrittenAsJSONAndReadBack) {
    // Kept as a string of length one because a NUL inside a plain literal would end the text there
    // when it is converted to std::string.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string key;
        // The key as a later store sees it. In the last case the bytes FF, FE and a C3 with no
        // continuation byte each become one U+FFFD, written EF BF BD, so three bad bytes give
        // three replacement characters.
        std::string readBack;
    };
    const Case cases[] = {
        {"a quotation mark and backslashes", R"(mid:<"quoted\"\\@example.com>)", R"(mid:<"quoted\"\\@example.com>)"},
        {"control characters", "mid:<a\tb\nc\x01" + nul + "\x1f\x7f@example.com>",
         "mid:<a\tb\nc\x01" + nul + "\x1f\x7f@example.com>"},
        {"text that is not UTF-8", "mid:<\xff\xfe\xc3@example.com>",
         "mid:<\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd@example.com>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        auto s = store();
        ASSERT_EQ(commitOne(*s, "before", fileVerdict("m0")), std::set<std::string>{"before"});
        // The returned set holds the key as it was passed in, even where the file gets the
        // repaired text.
        ASSERT_EQ(commitOne(*s, c.key, fileVerdict("m1")), std::set<std::string>{c.key});
        // Another account's claim on the same message stays: its lease is written.
        s->recordAttempt(c.key, "B", clock->now());
        ASSERT_EQ(commitOne(*s, "after", fileVerdict("m2")), std::set<std::string>{"after"});

        // Keeps the result unopened so that a parse failure is reported with the file's text
        // instead of being dereferenced.
        const auto doc = json::parse(readFile(file));
        EXPECT_TRUE(doc) << "not JSON: " << readFile(file);
        if (doc) {
            EXPECT_TRUE((*doc)["entries"].contains(c.readBack));
            // Index 0 is account B's claim: the commits in this test log no attempt.
            EXPECT_EQ((*doc)["attempts"][0]["key"], c.readBack);
            EXPECT_TRUE((*doc)["leases"].contains(TriageStore::identity("B", c.readBack)));
        }

        auto fresh = store();
        fresh->loadIfNeeded();
        EXPECT_EQ(fresh->problem(), std::nullopt);
        EXPECT_EQ(fresh->lookup(c.readBack, "A"), fileVerdict("m1"));
        EXPECT_EQ(fresh->lookup("before", "A"), fileVerdict("m0"));
        EXPECT_EQ(fresh->lookup("after", "A"), fileVerdict("m2"));
        // The other account's lease, read back, still holds the message.
        EXPECT_THROW(fresh->recordAttempt(c.readBack, "B", clock->now()), TriageStore::ClaimError);
    }
}

// Whatever lies in triage.json's place that is not decisions the store can
// read: the store keeps nothing, says why in a sentence naming the file (also
// on its receipt), leaves the thing where it is, and clear() puts a store
// that works in its place.
TEST_F(TriageStoreFile, UnreadableFileDisablesTheStoreAndSaysWhyUntilCleared) {
    const std::string notJSON = "The triage decisions could not be read: triage.json is not valid JSON.";
    const std::string notDecisions =
        "The triage decisions could not be read: triage.json holds something other than triage decisions.";
    const std::string notAFile = "The triage decisions could not be read: triage.json is not a regular file.";
    const std::string tooLarge = "The triage decisions could not be read: triage.json is larger than 8 MB.";
    // Valid JSON of about 200 KB, far below the size bound, so it has to be refused for its shape
    // and not for its length.
    std::string zeros = "[0";
    for (int i = 0; i < 100'000; ++i) zeros += ",0";
    zeros += "]";
    // Fills an extra member "x" in an entry that is otherwise complete. The case joins the two by
    // cutting the opening brace off entryJson() with substr(1), so account and verdict follow "x"
    // in the same object.
    std::string hundredOnes = "1";
    for (int i = 1; i < 100; ++i) hundredOnes += ",1";
    struct Case {
        const char* name;
        // Puts the thing under test at the given path. It returns nothing because ASSERT_EQ, used
        // by the pipe case, compiles only in a function returning void.
        std::function<void(const std::filesystem::path&)> lay;
        std::string sentence;
    };
    // The inner lambda copies the text, since it runs long after the argument of this call is
    // gone.
    auto content = [](std::string text) { return [text](const std::filesystem::path& at) { writeFile(at, text); }; };
    const Case cases[] = {
        {"zero bytes", content(""), notJSON},
        {"not JSON", content("not json"), notJSON},
        {"JSON broken off", content(R"({"version": 1, "entries": [tru)"), notJSON},
        {"an empty array", content("[]"), notDecisions},
        {"an array of 100,000 numbers", content(zeros), notDecisions},
        {"an entry without its verdict", content(R"({"entries":{"k":{"accountID":"A"}}})"), notDecisions},
        {"attempts of the wrong type", content(R"({"entries":{},"attempts":{}})"), notDecisions},
        {"a verdict of an unreadable date", content(R"({"entries":{"k":)" + entryJson("A", "m", "yesterday") + "}}"),
         notDecisions},
        {"an entry of a hundred values",
         content(R"({"entries":{"k":{"x":[)" + hundredOnes + "]," +
                 entryJson("A", "m", "2027-01-15T08:00:00Z").substr(1) + "}}"),
         notDecisions},
        {"a pipe", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, notAFile},
        {"a folder", [](const std::filesystem::path& at) { std::filesystem::create_directory(at); }, notAFile},
        {"a link to /dev/zero",
         [](const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/zero", at); }, notAFile},
        {"a file past the bound",
         [](const std::filesystem::path& at) {
             writeFile(at, "{");
             // Growing the file fills it with zero bytes, so one byte past the bound is reached
             // without building that much text in memory.
             std::filesystem::resize_file(at, TriageStore::maxFileBytes + 1);
         },
         tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.lay(file);
        // symlink_status looks at the link itself, so the link to /dev/zero counts as a link and
        // not as its target. The contents are read only for a regular file: opening the pipe would
        // block and /dev/zero never ends.
        const auto laid = std::filesystem::symlink_status(file).type();
        const std::string before = laid == std::filesystem::file_type::regular ? readFile(file) : "";
        auto s = store();
        EXPECT_FALSE(s->problem()) << "nothing tried yet";
        s->loadIfNeeded();
        EXPECT_FALSE(s->isLoaded());
        EXPECT_EQ(s->problem(), c.sentence);
        EXPECT_FALSE(s->lookup("k", "A"));
        EXPECT_FALSE(s->workGeneration());
        s->remember("k", "A", fileVerdict("m"));
        // Written out with try and catch because the kind of the error matters, not just its type;
        // ADD_FAILURE is reached only if save() returns.
        try {
            s->save();
            ADD_FAILURE() << "save succeeded";
        } catch (const TriageStore::StoreError& e) {
            EXPECT_EQ(e.kind(), TriageStore::StoreError::unavailable);
        }
        EXPECT_THROW(s->recordAttempt("k", "A", clock->now()), TriageStore::StoreError);
        // Asks a new store that has loaded nothing, so the receipt has to discover and report the
        // problem itself.
        const auto receipt = store()->receipt(clock->now(), "UTC");
        EXPECT_EQ(receipt.problem, c.sentence);
        EXPECT_EQ(receipt.sentTotal + receipt.decidedLocally, 0);
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), laid) << "left where it lies";
        if (laid == std::filesystem::file_type::regular) {
            EXPECT_EQ(readFile(file), before);
        }

        s->clear();
        // Checks the name itself and not what it points to, so a link left behind would be noticed
        // even if its target were missing.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
        EXPECT_FALSE(s->problem());
        auto fresh = store();
        EXPECT_EQ(commitOne(*fresh, "k", fileVerdict("m")), std::set<std::string>{"k"});
        EXPECT_EQ(store()->lookup("k", "A"), fileVerdict("m"));
        EXPECT_FALSE(store()->receipt(clock->now(), "UTC").problem);
    }
}

// clear() takes away only what is the store's: a folder in the file's place
// that holds anything stays, and the clear says it failed.
TEST_F(TriageStoreFile, ClearLeavesAFolderThatHoldsSomething) {
    // Makes a folder at the path of triage.json itself. An empty folder there is removed by
    // clear(), as the "a folder" case above shows; this one differs only in holding a file.
    std::filesystem::create_directories(file);
    writeFile(file / "notes.txt", "mine");
    EXPECT_THROW(store()->clear(), std::system_error);
    EXPECT_EQ(readFile(file / "notes.txt"), "mine");
}

// The token is the first 36 bytes of the lock file and must have the shape of a UUID; an empty
// file also counts as valid. Anything else disables the store until clear() writes a new token.
TEST_F(TriageStoreFile, GenerationTokenInTheLockFile) {
    struct Case {
        const char* name;
        std::string lockBytes;
        bool valid;
        // Read only when the case is valid. For the 40-byte file it is the first 36 bytes, without
        // "tail".
        std::string generation;
    };
    const Case cases[] = {
        {"empty", "", true, ""},
        {"upper-case UUID", uuidUpper, true, uuidUpper},
        {"lower-case UUID kept as written", uuidLower, true, uuidLower},
        {"40 bytes", uuidUpper + "tail", true, uuidUpper},
        {"10 bytes", "0123456789", false, ""},
        {"35 bytes", uuidUpper.substr(0, 35), false, ""},
        {"36 bytes, not a UUID", std::string(36, 'x'), false, ""},
        {"36 bytes, hyphen misplaced", "0F8FAD5BD-9CB-469F-A165-70867728950E", false, ""},
        {"36 bytes, invalid UTF-8", std::string(35, 'a') + "\xff", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        writeFile(lock, c.lockBytes);
        // Starts from mode 0644, so finding 0600 after the load proves that the store changed it
        // and did not just meet a file already right.
        std::filesystem::permissions(lock, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
        auto s = store();
        s->loadIfNeeded();
        EXPECT_EQ(fileMode(lock), 0600u) << "mode set again at every acquisition";
        EXPECT_EQ(s->isLoaded(), c.valid);
        EXPECT_EQ(s->isCurrentGeneration(), c.valid);
        if (c.valid) {
            ASSERT_TRUE(s->workGeneration());
            EXPECT_EQ(s->workGeneration()->value, c.generation);
            EXPECT_EQ(commitOne(*s, "k", fileVerdict("m")), std::set<std::string>{"k"});
        } else {
            EXPECT_THROW(s->recordAttempt("k", "A", clock->now()), TriageStore::StoreError);
        }
        // clear() repairs the token and leaves bytes after the 36th alone.
        s->clear();
        std::string after = readFile(lock);
        // Shorter files, such as the 10-byte and 35-byte ones, must have grown to hold a whole
        // token.
        ASSERT_GE(after.size(), 36u);
        auto generation = s->workGeneration();
        ASSERT_TRUE(generation);
        EXPECT_EQ(after.substr(0, 36), generation->value);
        if (c.lockBytes.size() > 36) {
            EXPECT_EQ(after.substr(36), c.lockBytes.substr(36));
        }
        auto fresh = store();
        // The cleared object and a new one must agree on the generation, otherwise one of them
        // could no longer write.
        EXPECT_EQ(fresh->workGeneration(), generation);
        EXPECT_EQ(commitOne(*fresh, "k2", fileVerdict("m")), std::set<std::string>{"k2"});
    }
}

TEST_F(TriageStoreFile, EachClearWritesANewUpperCaseToken) {
    auto s = store();
    s->clear();  // no triage.json: fine
    std::string first = readFile(lock);
    s->clear();
    std::string second = readFile(lock);
    ASSERT_EQ(first.size(), 36u);
    ASSERT_EQ(second.size(), 36u);
    // The tokens have to differ, since a store loaded between the two clears is recognised as
    // outdated only by comparing them.
    EXPECT_NE(first, second);
    for (char c : second) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || std::isupper(c)) << c;
}

// With 4,999 verdicts on file the new one makes 5,000 and all stay. With 5,000 it would make
// 5,001, so exactly one goes, and it must be the oldest, k0.
TEST_F(TriageStoreFile, SaveTrimsToCapacityByOldestDecision) {
    // (verdicts already in the file, whether the oldest goes when one more is saved)
    const std::pair<size_t, bool> cases[] = {{4999, false}, {5000, true}};
    for (auto [existing, trimmed] : cases) {
        SCOPED_TRACE(existing);
        std::filesystem::remove_all(folder);
        json::Json entries = json::Json::object();
        // 7919 shares no factor with 4,999 or 5,000, so the remainders differ for every i and no
        // two verdicts have the same age. k0 sits at 0 seconds and the others at 11 or more, which
        // leaves one clear oldest. For example, k1 with 5,000 entries gets 7919 % 5000 = 2919, so
        // 2,929 seconds.
        for (size_t i = 0; i < existing; ++i) {
            // "k0" is the oldest; the others are newer, in no particular key order.
            auto at = fileEpoch + seconds(i == 0 ? 0 : 10 + static_cast<long>((i * 7919) % existing));
            entries["k" + std::to_string(i)] =
                json::Json{{"accountID", "A"}, {"triage", fileVerdict("m", at).toJson()}};
        }
        prepare(json::write(json::Json{{"entries", entries}}));
        auto s = store();
        // 100,000 seconds is later than any verdict on file, the largest offset there being 5,009,
        // so the new one can't be the one trimmed.
        s->remember("new", "A", fileVerdict("m", fileEpoch + seconds(100'000)));
        s->save();
        auto doc = onDisk();
        EXPECT_EQ(doc["entries"].size(), std::min<size_t>(existing + 1, TriageStore::capacity));
        EXPECT_EQ(doc["entries"].contains("k0"), !trimmed);
        EXPECT_TRUE(doc["entries"].contains("new"));
        // k1 comes right after k0 in key order but is not next to it in age, so a trim that went
        // by key or took too many is more likely to show.
        EXPECT_TRUE(doc["entries"].contains("k1"));
    }
}

TEST_F(TriageStoreFile, SavedVerdictRememberedUnderALeaseNeedsThatLease) {
    auto holder = store();
    auto claim = holder->recordAttempt("k", "A", clock->now());
    // Nothing is written yet: the verdict waits in this object together with its claim, and save()
    // checks the claim against the leases on disk.
    ASSERT_TRUE(holder->remember("k", "A", fileVerdict("mine"), claim));
    // Re-reading the file keeps a pending verdict whose lease stands.
    ASSERT_TRUE(holder->refreshFromDisk());
    EXPECT_EQ(holder->lookup("k", "A"), fileVerdict("mine"));

    // The lease still stands: the verdict is written and the lease is used up.
    holder->save();
    auto doc = onDisk();
    EXPECT_EQ(doc["entries"]["k"]["triage"]["model"], "mine");
    EXPECT_TRUE(doc["leases"].empty());
    EXPECT_FALSE(holder->isAttemptCurrent(claim, clock->now()));

    // The lease lapsed and someone else claimed the message meanwhile: not written.
    auto late = store();
    auto claim2 = late->recordAttempt("q", "A", clock->now());
    ASSERT_TRUE(late->remember("q", "A", fileVerdict("late"), claim2));
    // The lease was taken for two minutes, so this lands exactly on its end, and at that instant
    // it already counts as lapsed: the next claim succeeds.
    clock->advance(seconds(120));
    auto other = store();
    auto otherClaim = other->recordAttempt("q", "A", clock->now());
    // Re-reading drops it from the object's view; saving does not write it.
    ASSERT_TRUE(late->refreshFromDisk());
    EXPECT_FALSE(late->lookup("q", "A"));
    late->save();
    EXPECT_FALSE(onDisk()["entries"].contains("q"));
    EXPECT_FALSE(late->entriesSnapshot().count("q"));
    // The late save must not disturb the lease now held by the other store, though both go by the
    // same name.
    EXPECT_TRUE(other->isAttemptCurrent(otherClaim, clock->now()));
    // Nothing is left pending: a later save still does not write it.
    late->save();
    EXPECT_FALSE(onDisk()["entries"].contains("q"));
}

// The early store holds the empty generation of a new lock file. The clear elsewhere writes a
// token there, and from then on the two no longer match.
TEST_F(TriageStoreFile, ObjectLoadedBeforeAClearElsewhereRefusesWrites) {
    auto early = store();
    early->loadIfNeeded();
    ASSERT_TRUE(early->isCurrentGeneration());
    store()->clear();
    EXPECT_FALSE(early->isCurrentGeneration());
    EXPECT_FALSE(early->refreshFromDisk());
    try {
        // Nothing is pending here, yet save() still throws: the generation is checked whether or
        // not there is something to write.
        early->save();
        ADD_FAILURE() << "save succeeded";
    } catch (const TriageStore::ClaimError& e) {
        EXPECT_EQ(e.kind(), TriageStore::ClaimError::cleared);
    }
    // Neither the clear nor the refused save may bring triage.json into being.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(TriageStoreFile, VerdictWithANumberJSONCannotHoldIsNeverWritten) {
    auto s = store();
    ASSERT_EQ(commitOne(*s, "good", fileVerdict("m")), std::set<std::string>{"good"});
    std::string before = readFile(file);
    Triage bad = fileVerdict("bad");
    // JSON has no notation for NaN or infinity. The two bad verdicts place them in different
    // fields, urgency and confidence.
    bad.urgency = std::numeric_limits<double>::quiet_NaN();
    Triage inf = fileVerdict("inf");
    inf.confidence = std::numeric_limits<double>::infinity();
    auto generation = s->workGeneration();
    // commit() leaves out the verdicts it can't write and returns the keys it did write. With none
    // left, the set is empty and the file keeps its bytes.
    EXPECT_TRUE(s->commit({{"bad", "A", bad, std::nullopt}, {"inf", "A", inf, std::nullopt}}, generation).empty());
    EXPECT_EQ(readFile(file), before);
    // One bad verdict does not hold back the rest of its batch. save(), further down, behaves
    // differently and throws for the whole write.
    EXPECT_EQ(s->commit({{"bad", "A", bad, std::nullopt}, {"fine", "A", fileVerdict("f"), std::nullopt}}, generation),
              std::set<std::string>{"fine"});
    // The file stays readable for everyone.
    auto fresh = store();
    EXPECT_EQ(fresh->lookup("fine", "A"), fileVerdict("f"));
    EXPECT_FALSE(fresh->lookup("bad", "A"));

    // Remembered and saved: refused by the writer, the file untouched.
    before = readFile(file);
    fresh->remember("bad", "A", bad);
    EXPECT_THROW(fresh->save(), TriageStore::StoreError);
    EXPECT_EQ(readFile(file), before);
}

// Another holder that keeps the lock (a stopped or hostile process): a step
// waits for it at most lockWait on the store's clock, not at all once its
// caller is cancelled, and fails as any store failure does; after one wait has
// given up the object's next steps do not wait again, and once the holder lets
// go the same object works as before.
TEST_F(TriageStoreFile, AWaitForAnotherHoldersLockIsBoundedAndEndsWithItsCaller) {
    struct Case {
        const char* name;
        bool cancelled;
        // How far the store's clock should move during the first blocked step: the whole bound, or
        // nothing when the caller was cancelled beforehand.
        std::chrono::nanoseconds waited;
    } cases[] = {
        {"left to its bound", false, TriageStore::lockWait},
        {"its caller cancelled", true, std::chrono::nanoseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = store();
        // Loads before the lock is taken, so that the lock file exists for the open() below, which
        // does not create it.
        s->loadIfNeeded();
        CancelToken cancel;
        if (c.cancelled) cancel.cancel();
        s->cancelWaitsWith(&cancel);
        // An flock belongs to the open file it was taken through, so a second open() in this same
        // process conflicts with the store's own, just as another process would.
        int holder = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);

        // True only if the step fails with a StoreError of kind lockBusy; a step that succeeds
        // gives false.
        auto busy = [&](auto step) {
            auto failure = corvane::testing::thrown<TriageStore::StoreError>(step);
            return failure && failure->kind() == TriageStore::StoreError::lockBusy;
        };
        auto start = clock->uptime();
        EXPECT_TRUE(busy([&] { commitOne(*s, "k1", fileVerdict("m")); }));
        // No line here advances the manual clock, so the difference is what the store's own wait
        // moved it by, and it can be compared exactly.
        EXPECT_EQ(clock->uptime() - start, c.waited);
        // Starts a new measurement: the claim and the lookup that follow must not wait again,
        // whichever way the first step gave up.
        start = clock->uptime();
        EXPECT_TRUE(busy([&] { s->recordAttempt("k2", "A", clock->now()); }));
        EXPECT_FALSE(s->lookup("k1", "A"));
        EXPECT_EQ(clock->uptime() - start, std::chrono::nanoseconds(0));

        ::flock(holder, LOCK_UN);
        ::close(holder);
        // Detaches the token while it still exists; it was declared after the store and is
        // destroyed before it.
        s->cancelWaitsWith(nullptr);
        EXPECT_EQ(commitOne(*s, "k1", fileVerdict("m")), std::set<std::string>{"k1"});
        EXPECT_TRUE(s->lookup("k1", "A"));
        // Without this the second case would load k1 from disk, and its check that k1 can't be
        // found while the lock is held would fail.
        std::filesystem::remove(file);
    }
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; the next writer removes such files once they are clearly
// stale, and nothing else.
TEST_F(TriageStoreFile, TheNextWriterRemovesStaleTemporaryFilesOfAKilledWriter) {
    auto s = store();
    s->loadIfNeeded();
    // Sets a file's time relative to the store's manual clock, which stands in 2027, and not to
    // the real time at which the test runs.
    auto aged = [&](const std::filesystem::path& path, std::chrono::seconds age) {
        const auto when = std::chrono::duration_cast<std::chrono::seconds>((clock->now() - age).time_since_epoch());
        const timeval times[2] = {{static_cast<time_t>(when.count()), 0}, {static_cast<time_t>(when.count()), 0}};
        // lutimes changes the link itself and not its target. The link is thus really a day old,
        // and it survives for being a link and not for looking new.
        ASSERT_EQ(::lutimes(path.c_str(), times), 0);
    };
    const auto stale = folder / ("triage.json.tmp." + uuidUpper);
    const auto recent = folder / ("triage.json.tmp." + uuidLower);
    // Old enough to go, but its suffix is not a UUID, so it does not count as a temporary file of
    // the store.
    const auto notOurs = folder / "triage.json.tmp.notes";
    const auto link = folder / "triage.json.tmp.1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    writeFile(stale, "{\"entries\":");
    writeFile(recent, "{\"entries\":");
    writeFile(notOurs, "mine");
    std::filesystem::create_symlink(stale, link);
    // Eleven minutes is stale and nine is not, which places the limit between the two.
    aged(stale, std::chrono::minutes(11));
    aged(recent, std::chrono::minutes(9));
    aged(notOurs, std::chrono::hours(24));
    aged(link, std::chrono::hours(24));

    commitOne(*s, "k", fileVerdict("m"));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(recent));
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    // By now the link points to a file that has been removed, and exists() would follow it and say
    // no. is_symlink looks at the link itself.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(TriageStoreKeys, MessageKeyAndClaimIdentity) {
    // White space around the header is trimmed, so both spellings of <a@b> give one key. A header
    // that is blank after trimming counts as missing, and the row number is used, negative ones
    // included.
    const std::tuple<std::optional<std::string>, int64_t, std::string> keys[] = {
        {std::string("  <a@b>\n"), 7, "mid:<a@b>"},
        {std::string("<a@b>"), 7, "mid:<a@b>"},
        {std::string(" \t\r\n"), 7, "rowid:7"},
        {std::nullopt, -42, "rowid:-42"},
    };
    for (const auto& [header, row, expected] : keys) EXPECT_EQ(TriageStore::key(header, row), expected);

    using namespace std::string_literals;
    // The s suffix keeps the NUL inside the expected text, where a plain literal would be cut off
    // after A. One trailing "#unsure" is removed, so k and k#unsure compete for the same lease. A
    // second "#unsure" stays, and so does "#local".
    EXPECT_EQ(TriageStore::identity("A", "k"), "A\0k"s);
    EXPECT_EQ(TriageStore::identity("A", "k#unsure"), "A\0k"s);
    EXPECT_EQ(TriageStore::identity("A", "k#unsure#unsure"), "A\0k#unsure"s);
    EXPECT_EQ(TriageStore::identity("A", "k#local"), "A\0k#local"s);
}

}  // namespace TriageStoreFileTest_cpp
}  // namespace
