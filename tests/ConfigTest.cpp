#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "AtomicFile.hpp"
#include "Config.hpp"
#include "HelperUsage.hpp"
#include "Json.hpp"
#include "MailIndex.hpp"
#include "TestSupport.hpp"
#include "TriageStore.hpp"

using namespace corvane;
using corvane::testing::TempDir;
namespace ts = corvane::testing;
namespace fs = std::filesystem;

namespace {
namespace ConfigTest_cpp {

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'123));

size_t entries(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(Config, MissingFileGivesDefaultsSilentlyAndCreatesNothing) {
    TempDir dir;
    auto path = dir / "Corvane" / "config.json";
    Config loaded;
    auto err = ts::captureStderr([&] { loaded = Config::load(path, kNow); });
    EXPECT_EQ(loaded, Config());
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(dir / "Corvane"));
}

TEST(Config, UnreadableFilesAreMovedAsideWithOneLine) {
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty object", "{}"},
        {"empty file", ""},
        {"not JSON", "{\"hiddenAddresses\": ["},
        {"array", "[]"},
        {"hidden addresses null", R"({"hiddenAddresses": null})"},
        {"hidden addresses of numbers", R"({"hiddenAddresses": [1]})"},
        {"flag as text", R"({"hiddenAddresses": [], "speakAnswers": "yes"})"},
        {"key as number", R"({"hiddenAddresses": [], "triageKey": 5})"},
        {"accounts as text", R"({"hiddenAddresses": [], "triageAccountIDs": "a"})"},
        {"questions without urgency",
         R"({"hiddenAddresses": [], "triageQuestions": {"kind": "k", "needsReply": "n"}})"},
        {"questions kind null",
         R"({"hiddenAddresses": [], "triageQuestions": {"kind": null, "needsReply": "n", "urgency": "u"}})"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir / "config.json";
        ts::writeFile(path, c.content);
        Config loaded;
        loaded.hiddenAddresses = {"sentinel"};
        auto err = ts::captureStderr([&] { loaded = Config::load(path, kNow); });
        EXPECT_EQ(loaded, Config()) << c.name;
        EXPECT_EQ(err, "corvane: config.json could not be read and was moved to config.json.corrupt-1700000123.\n")
            << c.name;
        EXPECT_FALSE(fs::exists(path)) << c.name;
        EXPECT_EQ(ts::readFile(dir / "config.json.corrupt-1700000123"), c.content) << c.name;
    }
}

// What lies at the settings path, read the way every program reads it at
// start (the server before it answers, the app as it opens): the settings
// in a regular file; for anything else the defaults, the thing moved aside
// as it is with one line on standard error, and the next save a new file. A
// pipe never holds the reader, a device is never read, and no depth of
// nesting reaches the parser.
TEST(Config, WhatLiesAtThePathIsReadOrSetAsideAndNeverWaitedOn) {
    {
        SCOPED_TRACE("a regular file");
        TempDir dir;
        const auto path = dir / "config.json";
        ts::writeFile(path, R"({"hiddenAddresses": ["ann@example.com"], "speakAnswers": true})");
        Config loaded;
        const auto err = ts::captureStderr([&] { loaded = Config::load(path, kNow); });
        EXPECT_EQ(loaded.hiddenAddresses, std::vector<std::string>{"ann@example.com"});
        EXPECT_EQ(loaded.speakAnswers, true);
        EXPECT_EQ(err, "");
        EXPECT_EQ(entries(dir.path()), 1u);
    }
    for (const auto& c : ts::unreadableFiles()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "config.json";
        c.lay(path);
        const auto kind = fs::symlink_status(path).type();
        Config loaded;
        loaded.hiddenAddresses = {"sentinel"};
        const auto err = ts::captureStderr([&] {
            auto reading = std::async(std::launch::async, [&] { return Config::load(path, kNow); });
            if (!ts::ready("config.json to be read", reading)) ts::releasePipe(path);
            loaded = reading.get();
        });
        EXPECT_EQ(loaded, Config());
        EXPECT_EQ(err, "corvane: config.json could not be read and was moved to config.json.corrupt-1700000123.\n");
        EXPECT_EQ(fs::symlink_status(dir / "config.json.corrupt-1700000123").type(), kind) << "moved as it was";

        Config changed;
        changed.hiddenAddresses = {"bo@example.com"};
        changed.save(path);
        EXPECT_EQ(Config::read(path), Config::Stored::loaded(changed));
        EXPECT_EQ(fs::symlink_status(dir / "config.json.corrupt-1700000123").type(), kind) << "the copy is left alone";
    }
}

TEST(Config, FolderAtThePathIsMovedAside) {
    TempDir dir;
    auto path = dir / "config.json";
    fs::create_directory(path);
    EXPECT_EQ(Config::read(path), Config::Stored::unreadable());
    auto err = ts::captureStderr([&] { Config::load(path, kNow); });
    EXPECT_EQ(err, "corvane: config.json could not be read and was moved to config.json.corrupt-1700000123.\n");
    EXPECT_TRUE(fs::is_directory(dir / "config.json.corrupt-1700000123"));
}

TEST(Config, SecondQuarantineInTheSameSecondKeepsBothFiles) {
    TempDir dir;
    auto path = dir / "config.json";
    ts::writeFile(path, "first");
    EXPECT_EQ(Config::quarantine(path, kNow), dir / "config.json.corrupt-1700000123");
    ts::writeFile(path, "second");
    std::string err = ts::captureStderr([&] { Config::load(path, kNow); });
    EXPECT_EQ(err, "corvane: config.json could not be read and was moved to nowhere; it is still in place.\n");
    EXPECT_EQ(ts::readFile(path), "second");
    EXPECT_EQ(ts::readFile(dir / "config.json.corrupt-1700000123"), "first");
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(Config, ReadsOptionalKeysLeniently) {
    struct Case {
        const char* name;
        std::string content;
        Config expected;
    };
    Config withModelAbsent;
    Config withQuestions;
    withQuestions.triageQuestions = Kestrel::Questions("k", "n", Kestrel::Questions::defaults().actionRequired, "u");
    Config full;
    full.hiddenAddresses = {"a@example.com"};
    full.assistantModel = "m:7b";
    full.speakAnswers = false;
    full.triageEnabled = true;
    full.triageKey = "key";
    full.triageAccountIDs = std::vector<std::string>{"ACC-1"};
    full.triageQuestions = Kestrel::Questions("  k ", "n", "a", "u");
    Case cases[] = {
        {"only hidden addresses", R"({"hiddenAddresses": []})", Config()},
        {"unknown key and nulls",
         R"({"hiddenAddresses": [], "other": {"x": 1}, "assistantModel": null, "triageQuestions": null})",
         withModelAbsent},
        {"questions without action",
         R"({"hiddenAddresses": [], "triageQuestions": {"kind": "k", "needsReply": "n", "urgency": "u"}})",
         withQuestions},
        {"everything", full.encoded(), full},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ts::writeFile(dir / "config.json", c.content);
        auto stored = Config::read(dir / "config.json");
        ASSERT_EQ(stored.kind, Config::Stored::Kind::loaded) << c.name;
        EXPECT_EQ(*stored.config, c.expected) << c.name;
    }
}

TEST(Config, SavingDefaultsWritesOnlyHiddenAddresses) {
    TempDir dir;
    auto path = dir / "nested" / "Corvane" / "config.json";
    Config().save(path);
    auto value = json::parse(ts::readFile(path));
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, json::Json({{"hiddenAddresses", json::Json::array()}}));
    EXPECT_EQ(ts::fileMode(path), 0600u);
    EXPECT_EQ(entries(path.parent_path()), 1u);  // no temporary file left behind
}

TEST(Config, SaveUnderOpenUmaskIsNeverReadableByOthers) {
    TempDir dir;
    auto path = dir / "config.json";
    mode_t old = ::umask(0);
    std::atomic<bool> done{false};
    std::atomic<int> exposed{0};
    std::thread watcher([&] {
        while (!done.load()) {
            std::error_code ec;
            for (auto it = fs::directory_iterator(dir.path(), ec); !ec && it != fs::directory_iterator();
                 it.increment(ec)) {
                struct stat st {};
                if (::lstat(it->path().c_str(), &st) == 0 && (st.st_mode & 077) != 0) exposed++;
            }
        }
    });
    Config c;
    c.triageKey = "secret";
    for (int i = 0; i < 200; ++i) c.save(path);
    done = true;
    watcher.join();
    ::umask(old);
    EXPECT_EQ(exposed.load(), 0);
    EXPECT_EQ(ts::fileMode(path), 0600u);
    EXPECT_EQ(Config::read(path), Config::Stored::loaded(c));
}

// Whichever of the system's own files is written first creates the settings
// folder, and it is 0700 whatever the umask; a folder already there keeps the
// mode the person gave it.
TEST(Config, TheSettingsFolderIsMadePrivateWhateverTheUmask) {
    struct Writer {
        const char* name;
        void (*write)(const fs::path& folder);
    } writers[] = {
        {"settings", [](const fs::path& folder) { Config().save(folder / "config.json"); }},
        {"usage stamp",
         [](const fs::path& folder) {
             HelperUsage::Stamp(folder / "helper-last-used").recordUse(std::chrono::system_clock::now());
         }},
        {"triage decisions", [](const fs::path& folder) { TriageStore(folder / "triage.json").loadIfNeeded(); }},
    };
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}}) {
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(w.name) + ", umask " + std::to_string(mask));
            TempDir dir;
            const auto folder = dir / "Application Support" / "Corvane";
            const mode_t old = ::umask(mask);
            w.write(folder);
            ::umask(old);
            EXPECT_EQ(ts::fileMode(folder), 0700u);
        }
    }
    TempDir dir;
    fs::create_directories(dir / "Corvane");
    ::chmod((dir / "Corvane").c_str(), 0750);
    Config().save(dir / "Corvane" / "config.json");
    EXPECT_EQ(ts::fileMode(dir / "Corvane"), 0750u);
}

TEST(Config, FailedSaveLeavesWhatWasThereAndNoTemporaryFile) {
    TempDir dir;
    // A non-empty folder at the path: the final rename fails.
    auto path = dir / "config.json";
    fs::create_directory(path);
    ts::writeFile(path / "keep", "x");
    EXPECT_THROW(Config().save(path), std::system_error);
    EXPECT_EQ(ts::readFile(path / "keep"), "x");
    EXPECT_EQ(entries(dir.path()), 1u);
    // A file where the settings folder should be: nothing is written.
    ts::writeFile(dir / "blocker", "");
    EXPECT_THROW(Config().save(dir / "blocker" / "config.json"), std::system_error);
}

// A write killed midway leaves a copy of the settings, key and all. The next
// start takes away every such copy no writer holds, and nothing else: a copy
// being written now, another file's copies, names that only look like ours,
// and a link, whose target is not ours to judge.
TEST(Config, CopiesAKilledWriteLeftGoAtTheNextStartAndALiveWritersStays) {
    TempDir dir;
    const auto path = dir / "config.json";
    Config saved;
    saved.triageKey = "sk-secret";
    saved.save(path);
    const std::string stale = ".config.json.tmp-0123456789abcdef";
    const std::string writing = ".config.json.tmp-fedcba9876543210";
    ts::writeFile(dir / stale, saved.encoded());
    ts::writeFile(dir / writing, "{");
    const std::vector<std::string> others = {".config.json.tmp-0123456789ABCDEF", ".config.json.tmp-0123",
                                             ".triage.json.tmp-0123456789abcdef", "config.json.tmp-0123456789abcdef"};
    for (const auto& name : others) ts::writeFile(dir / name, "x");
    fs::create_symlink(dir / "config.json", dir / ".config.json.tmp-1111111111111111");

    // The writer at work holds its copy, as writeAtomically does.
    const int held = ::open((dir / writing).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    files::removeStaleCopies(path);
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_TRUE(fs::exists(dir / writing));
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_symlink(dir / ".config.json.tmp-1111111111111111"));
    EXPECT_EQ(Config::load(path, kNow), saved);

    // Its writer gone, the copy is stale too.
    ::close(held);
    files::removeStaleCopies(path);
    EXPECT_FALSE(fs::exists(dir / writing));

    // A save leaves no copy of its own behind, held or not.
    saved.save(path);
    EXPECT_EQ(entries(dir.path()), 1 + others.size() + 1);
}

// Whatever file is written atomically, its next write takes away the copies
// an earlier write killed midway left of it, and only those: a copy being
// written now stays, as do other files' copies.
TEST(AtomicFile, EachWriteTakesAwayTheCopiesAKilledWriteOfItsFileLeft) {
    TempDir dir;
    const auto path = dir / "settings.json";
    const std::string stale = ".settings.json.tmp-0123456789abcdef";
    const std::string writing = ".settings.json.tmp-fedcba9876543210";
    const std::string another = ".config.json.tmp-0123456789abcdef";
    for (const auto& name : {stale, writing, another}) ts::writeFile(dir / name, "{\"key\": \"sk-secret\"}");
    const int held = ::open((dir / writing).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    files::writeAtomically(path, "{}", 0644);
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_TRUE(fs::exists(dir / writing));
    EXPECT_TRUE(fs::exists(dir / another));
    EXPECT_EQ(ts::readFile(path), "{}");
    ::close(held);
}

// The writer holds the lock on its temporary copy from before its first byte
// until the copy is in place: a sweep at another program's start, which opens
// the copy anew, cannot take the lock and leaves the copy alone.
TEST(AtomicFile, AWriterHoldsItsCopyLockedUntilTheCopyIsInPlace) {
    TempDir dir;
    const auto path = dir / "config.json";
    ts::writeFile(path, "old");
    std::vector<fs::path> copies;
    files::writeAtomically(path, "new", 0600, [&](const fs::path& copy) {
        copies.push_back(copy);
        const int other = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        const int locked = ::flock(other, LOCK_EX | LOCK_NB);
        const int code = errno;
        ::close(other);
        EXPECT_NE(locked, 0);
        EXPECT_EQ(code, EWOULDBLOCK);
        files::removeStaleCopies(path);
        EXPECT_TRUE(fs::exists(copy));
        EXPECT_EQ(ts::readFile(copy), "new");
        EXPECT_EQ(ts::readFile(path), "old");
    });
    // Written once: its copy was never swept away under it.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].parent_path(), dir.path());
    EXPECT_FALSE(fs::exists(copies[0]));
    EXPECT_EQ(ts::readFile(path), "new");
    EXPECT_EQ(entries(dir.path()), 1u);
}

// An update reads the file as it is now, changes what it was asked to and
// writes the result with the save's rules; what it read and could not use is
// set aside as load() sets it aside.
TEST(Config, AnUpdateChangesOnlyItsFieldsOfTheFileAsItIsNow) {
    TempDir dir;
    const auto path = dir / "Corvane" / "config.json";
    const Config first = Config::update(path, kNow, [](Config& c) { c.speakAnswers = true; });
    EXPECT_EQ(first.speakAnswers, true);
    EXPECT_EQ(Config::read(path), Config::Stored::loaded(first));
    EXPECT_EQ(ts::fileMode(path), 0600u);
    EXPECT_EQ(ts::fileMode(path.parent_path()), 0700u);

    // Another writer saved a field since: it stays.
    Config other = first;
    other.assistantModel = "qwen3:8b";
    other.save(path);
    const Config second = Config::update(path, kNow, [](Config& c) { c.triageEnabled = true; });
    EXPECT_EQ(second.assistantModel, "qwen3:8b");
    EXPECT_EQ(second.speakAnswers, true);
    EXPECT_EQ(second.triageEnabled, true);
    EXPECT_EQ(Config::read(path), Config::Stored::loaded(second));

    // A change that fails writes nothing.
    const std::string before = ts::readFile(path);
    EXPECT_THROW(Config::update(path, kNow,
                                [](Config& c) {
                                    c.triageKey = "k";
                                    throw std::runtime_error("refused");
                                }),
                 std::runtime_error);
    EXPECT_EQ(ts::readFile(path), before);

    // An unreadable file is set aside and the update starts from the defaults.
    ts::writeFile(path, "{\"hiddenAddresses\": [");
    Config third;
    const auto err = ts::captureStderr(
        [&] { third = Config::update(path, kNow, [](Config& c) { c.hiddenAddresses = {"a@b.example"}; }); });
    Config expected;
    expected.hiddenAddresses = {"a@b.example"};
    EXPECT_EQ(third, expected);
    EXPECT_EQ(Config::read(path), Config::Stored::loaded(expected));
    EXPECT_NE(err.find("was moved to config.json.corrupt-1700000123"), std::string::npos) << err;
    EXPECT_EQ(ts::readFile(path.parent_path() / "config.json.corrupt-1700000123"), "{\"hiddenAddresses\": [");

    // A file where the settings folder should be: the file system's error.
    ts::writeFile(dir / "blocker", "");
    EXPECT_THROW(Config::update(dir / "blocker" / "config.json", kNow, [](Config&) {}), std::system_error);
}

// Two parts of the app updating at once: neither change is lost.
TEST(Config, UpdatesAtTheSameTimeKeepEveryChange) {
    TempDir dir;
    const auto path = dir / "config.json";
    constexpr int perThread = 25;
    auto writer = [&path](const std::string& name) {
        for (int i = 0; i < perThread; ++i) {
            Config::update(path, kNow, [&](Config& c) { c.hiddenAddresses.push_back(name + std::to_string(i)); });
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(Config::load(path, kNow).hiddenAddresses.size(), size_t(2 * perThread));
}

TEST(Config, TriageConsentNeedsTheSwitchForTheKeyOnly) {
    struct Case {
        std::optional<bool> enabled;
        std::optional<std::string> key;
        std::optional<std::vector<std::string>> accounts;
        std::string apiKey;
        std::set<std::string> accountSet;
    } cases[] = {
        {std::nullopt, "k", std::vector<std::string>{"A"}, "", {"A"}},
        {false, "k", std::nullopt, "", {}},
        {true, "k", std::vector<std::string>{"A", "B", "A"}, "k", {"A", "B"}},
        {true, std::nullopt, std::vector<std::string>{"A"}, "", {"A"}},
        {true, "  ", std::nullopt, "  ", {}},
    };
    for (const auto& c : cases) {
        Config config;
        config.triageEnabled = c.enabled;
        config.triageKey = c.key;
        config.triageAccountIDs = c.accounts;
        auto consent = config.triageConsent();
        EXPECT_EQ(consent.apiKey, c.apiKey);
        EXPECT_EQ(consent.optedInAccountIDs, c.accountSet);
    }
}

TEST(Config, TriageIsActiveOnlyWithTheSwitchAKeyAndATickedAccount) {
    struct Case {
        std::optional<bool> enabled;
        std::optional<std::string> key;
        std::optional<std::vector<std::string>> accounts;
        bool active;
    };
    const Case cases[] = {
        {true, "k", std::vector<std::string>{"A"}, true},   {std::nullopt, "k", std::vector<std::string>{"A"}, false},
        {false, "k", std::vector<std::string>{"A"}, false}, {true, std::nullopt, std::vector<std::string>{"A"}, false},
        {true, "", std::vector<std::string>{"A"}, false},   {true, "k", std::nullopt, false},
        {true, "k", std::vector<std::string>{}, false},     {true, "  ", std::vector<std::string>{"A"}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        Config config;
        config.triageEnabled = cases[i].enabled;
        config.triageKey = cases[i].key;
        config.triageAccountIDs = cases[i].accounts;
        EXPECT_EQ(config.triageActive(), cases[i].active) << "case " << i;
    }
}

TEST(Config, LocationsLieUnderApplicationSupport) {
    EXPECT_EQ(Config::directory().filename(), "Corvane");
    EXPECT_EQ(Config::directory().parent_path().filename(), "Application Support");
    EXPECT_EQ(Config::path(), Config::directory() / "config.json");
}

// The settings and the store are found below the HOME of the moment, not the
// one the process first asked with: a program (or a test) that works in one
// home after another reads each one's own files.
TEST(Config, LocationsFollowTheHomeOfTheMoment) {
    const char* was = std::getenv("HOME");
    const std::string previous = was ? was : "";
    corvane::testing::TempDir first, second;
    for (const auto* home : {&first, &second}) {
        ::setenv("HOME", home->path().c_str(), 1);
        const auto support = home->path() / "Library/Application Support/Corvane";
        EXPECT_EQ(Config::directory(), support);
        EXPECT_EQ(Config::path(), support / "config.json");
        EXPECT_EQ(TriageStore::defaultPath(), support / "triage.json");
        EXPECT_EQ(HelperUsage::fileURL().parent_path(), support);
        EXPECT_EQ(MailIndex::mailRoot(), home->path() / "Library/Mail/V10");
        EXPECT_EQ(MailIndex::indexPath(), home->path() / "Library/Mail/V10/MailData/Envelope Index");
        EXPECT_EQ(MailIndex().location(), MailIndex::Location::forHome(home->path()));
    }
    ::setenv("HOME", previous.c_str(), 1);
}

// Puts the file's modification time an hour back, as a file long settled.
void settle(const fs::path& path) {
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The server's mailbox reads the settings at every call through a reader that
// skips the file while it is unchanged: whatever way the file changes, the
// next call has what it holds now.
TEST(Config, AReaderHasEveryChangeAtTheNextCall) {
    TempDir dir;
    const auto path = dir / "config.json";
    ConfigReader reader(path);
    auto hiding = [](const char* address) {
        Config c;
        c.hiddenAddresses = {address};
        return c;
    };
    EXPECT_EQ(reader.load(kNow), Config());

    hiding("ann@example.com").save(path);
    EXPECT_EQ(reader.load(kNow), hiding("ann@example.com"));
    // Rewritten in place at once with as many bytes: its times may not tell.
    ts::writeFile(path, hiding("bob@example.com").encoded());
    EXPECT_EQ(reader.load(kNow), hiding("bob@example.com"));

    // Settled, then replaced as the app saves it, with as many bytes and dated the same.
    settle(path);
    EXPECT_EQ(reader.load(kNow), hiding("bob@example.com"));
    EXPECT_EQ(reader.load(kNow), hiding("bob@example.com"));
    hiding("cat@example.com").save(path);
    settle(path);
    EXPECT_EQ(reader.load(kNow), hiding("cat@example.com"));
    // Settled, then rewritten in place with as many bytes and dated the same.
    EXPECT_EQ(reader.load(kNow), hiding("cat@example.com"));
    ts::writeFile(path, hiding("dan@example.com").encoded());
    settle(path);
    EXPECT_EQ(reader.load(kNow), hiding("dan@example.com"));

    fs::remove(path);
    EXPECT_EQ(reader.load(kNow), Config());
    ts::writeFile(path, "[]");
    Config loaded = hiding("sentinel");
    const auto err = ts::captureStderr([&] { loaded = reader.load(kNow); });
    EXPECT_EQ(loaded, Config());
    EXPECT_EQ(err, "corvane: config.json could not be read and was moved to config.json.corrupt-1700000123.\n");
    EXPECT_EQ(reader.load(kNow), Config());
}

}  // namespace ConfigTest_cpp
}  // namespace
