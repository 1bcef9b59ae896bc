/*
 * Generates sample mail stores in temporary homes and checks them from several sides: through the
 * queries of MailIndex, by comparing the bytes of whole trees, by reading the SQLite index
 * directly, and by running the command-line program. A store depends on its options and seed, so
 * tests vary one option between two runs and put any difference down to it. The generator and the
 * clock of the index get the same moment. The last test leaves the generator out and takes the
 * accounts file through a write and a read.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "Config.hpp"
#include "Emlx.hpp"
#include "Generator.hpp"
#include "MailIndex.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"

using namespace corvane;
using namespace corvane::samplestore;
namespace fs = std::filesystem;

namespace {
namespace SampleStoreTest_cpp {

// Given both to the generator and to the index's clock, so that queries reaching back some days
// meet the generated dates whenever the test runs.
constexpr int64_t kNow = 1'800'000'000;

std::shared_ptr<ManualClock> clockAt(int64_t t) {
    return std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(t)));
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Keyed by the path relative to the root and sorted, so trees in different homes compare equal
    // whatever order the directories are listed in. Empty folders do not show.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = corvane::testing::readFile(e.path());
    }
    return out;
}

TEST(SampleStoreGenerator, ATenThousandMessageStoreServesEveryQuery) {
    corvane::testing::TempDir home;
    GeneratorOptions options;
    options.home = home.path();
    options.messages = 10000;
    options.seed = 42;
    options.now = kNow;
    auto summary = generate(options);
    EXPECT_EQ(summary.messages, 10000);
    // Fewer files than messages are allowed: some messages are in the index only.
    EXPECT_GT(summary.files, 9000);

    MailIndex index(MailIndex::Location::forHome(home.path()), clockAt(kNow));
    EXPECT_NO_THROW(index.check());
    const auto accounts = sampleAccounts();
    for (const auto& account : accounts) {
        auto inbox = index.listInbox(account.id, 3, 30);
        EXPECT_EQ(inbox.size(), 30u) << account.name;
        // Newest first; equal dates may stand side by side.
        for (size_t i = 1; i < inbox.size(); ++i) EXPECT_GE(inbox[i - 1].dateReceived, inbox[i].dateReceived);
    }
    // The labelled account's inbox is made of All Mail messages with the inbox label.
    auto gmailInbox = index.listRecentInbox(accounts[0].id, 50);
    ASSERT_FALSE(gmailInbox.empty());
    // The URL is percent-encoded, so the space in the name is looked for as %20.
    EXPECT_NE(index.storageMailboxURL(gmailInbox[0].id)->find("All%20Mail"), std::string::npos);

    EXPECT_EQ(index.waitingOnYouRows(30, 30).size(), 30u);
    EXPECT_EQ(index.waitingOnThem(90, 3, 30).size(), 30u);
    auto bulk = index.bulkSenders(90, 500);
    std::set<std::string> bulkAddresses;
    for (const auto& b : bulk) bulkAddresses.insert(b.address);
    // The set compares case, so both spellings must come back as separate senders.
    EXPECT_TRUE(bulkAddresses.count("offers@shopwell.example") && bulkAddresses.count("Offers@Shopwell.example"));
    // These are the characters with a meaning in an SQL LIKE pattern: the two wildcards and the
    // backslash that often escapes them. The store must have attachments to find for each.
    EXPECT_FALSE(index.findAttachments("%", std::nullopt, 365, 50).empty());
    EXPECT_FALSE(index.findAttachments("_", std::nullopt, 365, 50).empty());
    EXPECT_FALSE(index.findAttachments("\\", std::nullopt, 365, 50).empty());
    EXPECT_FALSE(index.triageKnownAddresses({accounts[1].id}).empty());

    // Messages whose files were written read back as RFC 5322 text.
    int read = 0;
    for (const auto& m : index.listRecentInbox(accounts[1].id, 100)) {
        // A message without a file gives nothing and is passed over, not counted as a failure.
        if (auto bytes = Emlx::read(accounts[1].id, m.id, index)) {
            ++read;
            EXPECT_TRUE(bytes->find("Date: ") != std::string::npos) << m.id;
            // An .emlx file carries a property list after the message; it must not end up in the
            // text.
            EXPECT_EQ(bytes->find("<plist"), std::string::npos) << m.id;
        }
    }
    // Keeps the loop from passing with nothing read: of at most 100 messages, 91 or more need
    // their file.
    EXPECT_GT(read, 90);

    // The side file of accounts and the settings that hide one of them.
    EXPECT_EQ(readAccounts(StorePaths::forHome(home.path()).accountsPath), accounts);
    auto stored = Config::read(home.path() / "Library" / "Application Support" / "Corvane" / "config.json");
    ASSERT_TRUE(stored.config);
    EXPECT_EQ(stored.config->hiddenAddresses, summary.hiddenAddresses);
    // The disabled account is still generated in full; the loop above expects 30 inbox rows of it
    // too.
    EXPECT_FALSE(accounts[2].enabled);
}

TEST(SampleStoreGenerator, TheSameSeedGivesTheSameBytes) {
    corvane::testing::TempDir a, b, c;
    GeneratorOptions options;
    options.messages = 300;
    options.seed = 9;
    options.now = kNow;
    options.home = a.path();
    generate(options);
    options.home = b.path();
    generate(options);
    options.home = c.path();
    // A third store from another seed, since a generator that ignored its seed would pass the
    // first comparison.
    options.seed = 10;
    generate(options);
    const auto first = tree(a.path());
    EXPECT_EQ(first, tree(b.path()));
    EXPECT_NE(first, tree(c.path()));
    // Every shard depth shows up even in a small store.
    std::set<size_t> depths;
    for (const auto& [path, _] : first) {
        auto data = path.find("/Data/");
        if (data == std::string::npos) continue;
        // Skips the 6 characters of "/Data/" and counts the slashes left, less the one before the
        // file name's own folder. "3/2/Messages/5.emlx" has three, so depth 2; "Messages/5.emlx"
        // has one, so depth 0. A file directly in Data would wrap to a huge number and fail the
        // check below.
        depths.insert(static_cast<size_t>(std::count(path.begin() + static_cast<long>(data) + 6, path.end(), '/')) - 1);
    }
    EXPECT_EQ(depths, (std::set<size_t>{0, 1, 2, 3, 4}));
}

}  // namespace SampleStoreTest_cpp
}  // namespace

// Each message as a line: its subject, its sender's name and its attachments'
// names, by ROWID.
std::map<int64_t, std::vector<std::string>> sampleStoreTexts(const fs::path& home) {
    sqlite3* db = nullptr;
    std::map<int64_t, std::vector<std::string>> out;
    const std::string path = StorePaths::forHome(home).indexPath.string();
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Appends the second column to the entry of the message in the first, so the order of the
    // calls below fixes the positions: 0 is the subject, 1 the sender's name, and attachments
    // follow.
    auto each = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            // SQLite's text is valid only until the next step, so it is copied at once. A null
            // becomes a visible placeholder and keeps its position.
            out[sqlite3_column_int64(st, 0)].emplace_back(text ? text : "(none)");
        }
        sqlite3_finalize(st);
    };
    // The left joins keep messages without a subject or sender; a dropped row would shift the
    // later positions.
    each("select m.ROWID, s.subject from messages m left join subjects s on s.ROWID = m.subject");
    each("select m.ROWID, a.comment from messages m left join addresses a on a.ROWID = m.sender");
    each("select message, name from attachments order by ROWID");
    sqlite3_close(db);
    return out;
}

namespace {
namespace SampleStoreTest_cpp {

TEST(SampleStoreGenerator, HostileTextsTakeThreePlacesInTenAndLeaveTheRestAsIs) {
    corvane::testing::TempDir plain, hostile;
    GeneratorOptions options;
    options.messages = 100;
    options.seed = 5;
    options.now = kNow;
    // The comparison reads only the index, so message files are not needed.
    options.fileFraction = 0;
    options.home = plain.path();
    generate(options);
    options.home = hostile.path();
    // The seed stays the same, so whatever differs between the two stores comes from this switch.
    options.hostileTexts = true;
    generate(options);

    const std::string texts[] = {hostileText(0), hostileText(1), hostileText(2)};
    // 2 << 20 is 2,097,152 bytes, or 2 MiB.
    EXPECT_EQ(texts[0].size(), 2u << 20);
    EXPECT_EQ(text::characterCount(texts[1]), 1u) << "one letter and its marks";
    // One byte for the letter and two for each of 100,000 marks make 200,001 bytes that count as a
    // single character.
    EXPECT_EQ(texts[1].size(), 1 + 2 * 100'000u);
    EXPECT_EQ(texts[2], std::string(200'000, 'W'));

    const auto before = sampleStoreTexts(plain.path());
    const auto after = sampleStoreTexts(hostile.path());
    ASSERT_EQ(before.size(), after.size());
    std::map<int, int> planted;  // by kind
    for (const auto& [id, was] : before) {
        const auto& now = after.at(id);
        // The subject decides the kind. If it is none of the three texts, find returns the end and
        // the difference is 3.
        const auto kind = std::find(std::begin(texts), std::end(texts), now[0]) - std::begin(texts);
        if (kind == 3) {
            EXPECT_EQ(now, was) << "message " << id << " is as in the plain store";
            continue;
        }
        ++planted[int(kind)];
        // Subject and sender name, then the message's own attachments and the planted one.
        ASSERT_EQ(now.size(), was.size() + 1) << id;
        EXPECT_EQ(now[1], now[0]);
        // Without the two leading texts and the planted last one, the rest must be the old
        // attachments. From {s, n, a} the entry becomes {T, T, a, T.pdf}.
        EXPECT_EQ(std::vector<std::string>(now.begin() + 2, now.end() - 1),
                  std::vector<std::string>(was.begin() + 2, was.end()));
        EXPECT_EQ(now.back(), now[0] + ".pdf");
    }
    // Ten of each kind among 100 messages make the three in ten.
    EXPECT_EQ(planted, (std::map<int, int>{{0, 10}, {1, 10}, {2, 10}}));
}

TEST(SampleStoreGenerator, CommandLine) {
    corvane::testing::TempDir home;
    const std::string program = (corvane::testing::binDir() / "corvane-samplestore").string();
    // The command goes through a shell, so the paths are quoted.
    const std::string command = "'" + program + "' --home '" + home.path().string() +
                                "' --messages 200 --seed 3 --now 1800000000 --no-settings > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(StorePaths::forHome(home.path()).indexPath));
    EXPECT_FALSE(fs::exists(home.path() / "Library" / "Application Support"));
    MailIndex index(MailIndex::Location::forHome(home.path()), clockAt(1'800'000'000));
    EXPECT_FALSE(index.listRecentInbox(sampleAccounts()[1].id, 10).empty());

    // Without a home, or over an existing store, it refuses and changes nothing.
    const auto before = tree(home.path());
    // The first set of arguments names no home, the second one that already holds a store.
    for (const std::string& args :
         {std::string("--messages 10"), "--home '" + home.path().string() + "' --messages 10"}) {
        int status = std::system(("'" + program + "' " + args + " 2>/dev/null >/dev/null").c_str());
        // std::system returns a wait status, from which the exit code has to be extracted.
        EXPECT_NE(WEXITSTATUS(status), 0) << args;
    }
    EXPECT_EQ(tree(home.path()), before);
}

TEST(SampleStoreBuilder, AccountsSideFileRoundTrips) {
    corvane::testing::TempDir home;
    StoreBuilder b(home.path());
    // Covers letters beyond ASCII, an apostrophe, several addresses, and a disabled account with
    // none.
    std::vector<Account> accounts = {{"ID-1", "Zoë's mail", true, {"zoe@example.com", "z@example.org"}},
                                     {"ID-2", "Old", false, {}}};
    b.writeAccounts(accounts);
    const auto path = b.paths().accountsPath;
    EXPECT_EQ(path, home.path() / "Library/Mail/V10/MailData/Accounts.standin.json");
    EXPECT_EQ(readAccounts(path), accounts);
    // Here enabled is a string and not a boolean; the reader must refuse it and not convert it.
    corvane::testing::writeFile(path, R"([{"id": "X", "name": "N", "enabled": "yes", "addresses": []}])");
    EXPECT_THROW(readAccounts(path), std::runtime_error);
}

}  // namespace SampleStoreTest_cpp
}  // namespace
