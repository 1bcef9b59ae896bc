#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "Emlx.hpp"
#include "MailIndex.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using samplestore::MessageRow;
using samplestore::StoreBuilder;
namespace fs = std::filesystem;

namespace {
namespace EmlxTest_cpp {

TEST(EmlxLayout, ShardFoldersAndCandidateFiles) {
    struct Case {
        int64_t id;
        std::string folder;
    } cases[] = {
        {999, "Data/Messages"},          {1000, "Data/1/Messages"},
        {123456, "Data/3/2/1/Messages"}, {1234567, "Data/4/3/2/1/Messages"},
        {-5, "Data/Messages"},
    };
    for (const auto& c : cases) {
        auto files = Emlx::candidates("store", c.id);
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0], fs::path("store") / c.folder / (std::to_string(c.id) + ".emlx")) << c.id;
        EXPECT_EQ(files[1], fs::path("store") / c.folder / (std::to_string(c.id) + ".partial.emlx")) << c.id;
    }
    EXPECT_EQ(Emlx::shard(1234567), (std::vector<std::string>{"4", "3", "2", "1"}));
}

TEST(EmlxLayout, MailboxFolders) {
    const fs::path root = "/home/u/Library/Mail/V10";
    struct Case {
        std::string url;
        std::optional<fs::path> expected;
    } cases[] = {
        {"imap://ACCOUNT/INBOX", root / "ACCOUNT" / "INBOX.mbox"},
        {"imap://ACCOUNT/Work/Q1%20Reports", root / "ACCOUNT" / "Work.mbox" / "Q1 Reports.mbox"},
        {"imap://ACCOUNT//Work//", root / "ACCOUNT" / "Work.mbox"},
        {"imap://ACCOUNT/", root / "ACCOUNT"},
        {"imap://AC%20COUNT/INBOX", root / "AC%20COUNT" / "INBOX.mbox"},  // the account is used as written
        {"imap://ACCOUNT/%5BGmail%5D/All%20Mail", root / "ACCOUNT" / "[Gmail].mbox" / "All Mail.mbox"},
        {"imap://ACCOUNT/100%", root / "ACCOUNT" / "100%.mbox"},  // not decodable: as written
        {"imap://ACCOUNT/../INBOX", std::nullopt},
        {"imap://ACCOUNT/%2E%2E/x", std::nullopt},
        {"imap://ACCOUNT/a%2Fb", std::nullopt},
        {"imap://ACCOUNT/~x", std::nullopt},
        {"imap://ACCOUNT/a%00b", std::nullopt},
        {"imap://../INBOX", std::nullopt},
        {"imap://%2E%2E/INBOX", std::nullopt},
        {"imap://~u/INBOX", std::nullopt},
        {"imap://ACCOUNT", std::nullopt},
        {"imap://", std::nullopt},
        {"local://ACCOUNT/INBOX", std::nullopt},
        {"IMAP://ACCOUNT/INBOX", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Emlx::mailboxDirectory(c.url, root), c.expected) << c.url;
    // The url a path is written as leads back to that path's folders.
    EXPECT_EQ(Emlx::mailboxURL("ACCOUNT", "Work/Q1 Reports"), "imap://ACCOUNT/Work/Q1%20Reports");
    EXPECT_EQ(Emlx::mailboxURL("ACCOUNT", "[Gmail]/All Mail"), "imap://ACCOUNT/%5BGmail%5D/All%20Mail");
    EXPECT_EQ(Emlx::mailboxDirectory(Emlx::mailboxURL("ACCOUNT", "100%/a~b"), root),
              root / "ACCOUNT" / "100%.mbox" / "a~b.mbox");
}

TEST(EmlxFraming, MessageFromFileBytes) {
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"5\nHelloTRAILER", "Hello"},
        {"  5 \t\nHelloTRAILER", "Hello"},
        {"+5\nHelloTRAILER", "Hello"},
        {"12\nHello", "Hello"},  // shorter than announced
        {"0\nHello<plist>", "Hello<plist>"},
        {"-3\nHello", "Hello"},
        {"abc\nHello", "Hello"},
        {"\nHello", "Hello"},
        {"12\r\nHello", "Hello"},  // a carriage return is not a blank
        {"No line feed at all", "No line feed at all"},
        {"99999999999999999999\nHello", "Hello"},  // beyond 64 bits: not a number
        {"9223372036854775807\nHello", "Hello"},   // the largest count cannot overflow an offset
        {"2\n\xff\xfe\xfd", "\xff\xfe"},           // message bytes are kept as they are
    };
    for (const auto& c : cases) EXPECT_EQ(Emlx::message(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(Emlx::message(StoreBuilder::frame("From: a\r\n\r\nbody\r\n", 5, 1)), "From: a\r\n\r\nbody\r\n");
}

}  // namespace EmlxTest_cpp
}  // namespace

namespace {
namespace EmlxTest_cpp {

struct FileStore {
    corvane::testing::TempDir home;
    StoreBuilder b{home.path()};
    int64_t inbox = b.mailbox("imap://ACC/INBOX");
    int64_t nested = b.mailbox("imap://ACC/Work/Q1%20Reports");
    int64_t other = b.mailbox("imap://OTHER/INBOX");
    MailIndex index{MailIndex::Location::forHome(home.path())};

    int64_t message(int64_t mailbox, std::optional<int64_t> id = std::nullopt) {
        MessageRow row;
        row.rowid = id;
        row.mailbox = mailbox;
        return b.add(row);
    }
};

TEST(EmlxRead, FindsTheFileInAnyStoreFolderAtEveryShardDepth) {
    FileStore s;
    for (int64_t id : {int64_t{999}, int64_t{1000}, int64_t{123456}}) {
        s.message(s.nested, id);
        s.b.writeEmlx("imap://ACC/Work/Q1%20Reports", id, "Subject: " + std::to_string(id) + "\n\nbody\n", false,
                      "STORE-" + std::to_string(id));
    }
    fs::create_directories(s.b.paths().mailRoot / "ACC" / "Work.mbox" / "Q1 Reports.mbox" / "empty-folder");
    corvane::testing::writeFile(s.b.paths().mailRoot / "ACC" / "Work.mbox" / "Q1 Reports.mbox" / "stray-file", "x");
    for (int64_t id : {int64_t{999}, int64_t{1000}, int64_t{123456}}) {
        EXPECT_EQ(Emlx::read("ACC", id, s.index), "Subject: " + std::to_string(id) + "\n\nbody\n") << id;
    }
    EXPECT_TRUE(fs::exists(s.b.paths().mailRoot / "ACC" / "Work.mbox" / "Q1 Reports.mbox" / "STORE-123456" / "Data" /
                           "3" / "2" / "1" / "Messages" / "123456.emlx"));
}

TEST(EmlxRead, PartialFileIsTheFallbackAndTheWholeFileWins) {
    FileStore s;
    const int64_t onlyPartial = s.message(s.inbox);
    s.b.writeEmlx("imap://ACC/INBOX", onlyPartial, "partial only", /*partial=*/true);
    const int64_t both = s.message(s.inbox);
    s.b.writeEmlx("imap://ACC/INBOX", both, "partial", /*partial=*/true);
    s.b.writeEmlx("imap://ACC/INBOX", both, "whole", /*partial=*/false);
    EXPECT_EQ(Emlx::read("ACC", onlyPartial, s.index), "partial only");
    EXPECT_EQ(Emlx::read("ACC", both, s.index), "whole");
}

TEST(EmlxRead, NothingForOtherAccountsMissingFilesOrIds) {
    FileStore s;
    const int64_t theirs = s.message(s.other);
    s.b.writeEmlx("imap://OTHER/INBOX", theirs, "not yours");
    const int64_t noFile = s.message(s.inbox);
    EXPECT_EQ(Emlx::read("ACC", theirs, s.index), std::nullopt);
    EXPECT_EQ(Emlx::read("OTHER", theirs, s.index), "not yours");
    EXPECT_EQ(Emlx::read("ACC", noFile, s.index), std::nullopt);
    EXPECT_EQ(Emlx::read("ACC", 777777, s.index), std::nullopt);
    // An account whose name is a prefix of another's does not read the other's mail.
    EXPECT_EQ(Emlx::read("OTH", theirs, s.index), std::nullopt);
}

// Only a regular file is read, and only up to the bound: anything else in the
// message file's place is passed over without being read (a device would
// stream without end, a pipe would block) and the partial file is used, while
// a file over the bound is refused with a sentence before it is read.
TEST(EmlxRead, OnlyARegularFileUpToTheBoundIsRead) {
    using Lay = void (*)(const fs::path& file);
    struct Case {
        const char* name;
        Lay lay;
        std::optional<std::string> expected;  // none: too large
    } cases[] = {
        {"a file of the bound's size",
         [](const fs::path& f) {
             corvane::testing::writeFile(f, "5\nhello");
             fs::resize_file(f, Emlx::maxFileBytes);  // sparse: the rest reads as zeros
         },
         "hello"},
        {"a byte over the bound",
         [](const fs::path& f) {
             corvane::testing::writeFile(f, "5\nhello");
             fs::resize_file(f, Emlx::maxFileBytes + 1);
         },
         std::nullopt},
        {"a link to an endless device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "partial"},
        {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "partial"},
        {"a folder", [](const fs::path& f) { fs::create_directories(f); }, "partial"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStore s;
        const int64_t id = s.message(s.inbox);
        s.b.writeEmlx("imap://ACC/INBOX", id, "partial", /*partial=*/true);
        const fs::path file = s.b.writeEmlx("imap://ACC/INBOX", id, "whole");
        fs::remove(file);
        c.lay(file);
        if (c.expected) {
            EXPECT_EQ(Emlx::read("ACC", id, s.index), c.expected);
        } else {
            auto refused = corvane::testing::thrown<Emlx::MessageTooLarge>([&] { Emlx::read("ACC", id, s.index); });
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->description(),
                      "This message's file is larger than 256 MB, more than Corvane reads. Open the message in Mail "
                      "instead.");
        }
    }
}

// A symbolic link in the store never leads the reader out of the mail
// folder: a message file, or any folder on its way, that is a link to a place
// outside is passed over, however the link is written, so no file of the
// person's can be shown as a message. A link that stays inside the mail folder
// is followed as before.
TEST(EmlxRead, LinksAreFollowedOnlyWhileTheyStayInsideTheMailFolder) {
    const std::string store = "8A1F0C2E-5B7D-4E39-9C61-3D2A4B5C6E7F";
    struct Where {
        fs::path home, root, inbox, file;  // file: where the message file lies
    };
    // Makes a folder outside the mail folder hold what `under` holds inside,
    // with the message file there saying "outside", and puts a link to it in
    // place of `under`.
    auto linkOut = [](const Where& w, const fs::path& under, const fs::path& to) {
        const fs::path there = under == w.file ? to : to / w.file.lexically_relative(under);
        fs::create_directories(there.parent_path());
        corvane::testing::writeFile(there, StoreBuilder::frame("Subject: outside\n\nsecret\n"));
        fs::remove_all(under);
        fs::create_symlink(to, under);
    };
    using Lay = std::function<void(const Where&)>;
    struct Case {
        const char* name;
        Lay lay;
        std::optional<std::string> expected;
    } cases[] = {
        {"the message file, a link to a file outside",
         [&](const Where& w) { linkOut(w, w.file, w.home / "Documents" / "letter.emlx"); }, std::nullopt},
        {"the message file, a relative link that climbs out",
         [&](const Where& w) {
             linkOut(w, w.file, w.home / "Documents" / "letter.emlx");
             fs::remove(w.file);
             fs::create_symlink(fs::path("../../../../../../../..") / "Documents" / "letter.emlx", w.file);
         },
         std::nullopt},
        {"the Messages folder, a link outside",
         [&](const Where& w) { linkOut(w, w.file.parent_path(), w.home / "elsewhere"); }, std::nullopt},
        {"the store folder, a link outside", [&](const Where& w) { linkOut(w, w.inbox / store, w.home / "elsewhere"); },
         std::nullopt},
        {"the mailbox folder, a link outside", [&](const Where& w) { linkOut(w, w.inbox, w.home / "elsewhere"); },
         std::nullopt},
        {"the account folder, a link outside",
         [&](const Where& w) { linkOut(w, w.inbox.parent_path(), w.home / "elsewhere"); }, std::nullopt},
        {"a link inside that leads to one outside",
         [&](const Where& w) {
             linkOut(w, w.file, w.home / "Documents" / "letter.emlx");
             fs::rename(w.file, w.root / "hop.emlx");
             fs::create_symlink(w.root / "hop.emlx", w.file);
         },
         std::nullopt},
        {"the message file, a link to a file inside",
         [&](const Where& w) {
             fs::rename(w.file, w.root / "kept.emlx");
             fs::create_symlink(w.root / "kept.emlx", w.file);
         },
         "whole"},
        {"the message file, a relative link inside",
         [&](const Where& w) {
             fs::rename(w.file, w.inbox / "kept.emlx");
             fs::create_symlink(fs::path("../../..") / "kept.emlx", w.file);
         },
         "whole"},
        {"the store folder, a link to a folder inside",
         [&](const Where& w) {
             fs::rename(w.inbox / store, w.root / "moved-store");
             fs::create_symlink("../../moved-store", w.inbox / store);
         },
         "whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileStore s;
        const int64_t id = s.message(s.inbox);
        const fs::path file = s.b.writeEmlx("imap://ACC/INBOX", id, "whole");
        const fs::path root = s.b.paths().mailRoot;
        c.lay({s.home.path(), root, root / "ACC" / "INBOX.mbox", file});
        EXPECT_EQ(Emlx::read("ACC", id, s.index), c.expected);
    }
}

TEST(EmlxRead, StoreFailuresPassOn) {
    corvane::testing::TempDir home;
    MailIndex index(MailIndex::Location::forHome(home.path()), Clock::system(), [](const fs::path&) { return EACCES; });
    try {
        Emlx::read("ACC", 1, index);
        FAIL() << "no error";
    } catch (const MailIndexError& e) {
        EXPECT_EQ(e.kind(), MailIndexError::Kind::notAuthorized);
    }
}

}  // namespace EmlxTest_cpp
}  // namespace
