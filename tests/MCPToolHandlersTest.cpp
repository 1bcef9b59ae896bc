// The server's tools/call handler over a real mailbox: a generated store, the
// Mail stand-in and stand-ins of Kestrel and the local model server. What an
// assistant sees when it leaves a number out, pushes it past its range, names
// no mailbox, or calls while Mail holds its store.

#include <unistd.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "BoundedText.hpp"
#include "Kestrel.hpp"
#include "KestrelStandIn.hpp"
#include "MailScripting.hpp"
#include "MailboxFixture.hpp"
#include "Ollama.hpp"
#include "OllamaStandIn.hpp"
#include "Process.hpp"
#include "Text.hpp"
#include "ToolHandlers.hpp"
#include "ToolResults.hpp"
#include "TriageStore.hpp"
#include "Triager.hpp"

namespace corvane {
namespace {

using testing::KestrelStandIn;
using testing::OllamaStandIn;
using testing::TempDir;
namespace MCPToolHandlersTest_cpp {

using Value = mcp::Value;

constexpr int64_t hour = 3600;
constexpr int64_t day = 86400;

class ToolHandlers : public testing::MailboxFixture {
protected:
    struct Answer {
        bool isError = false;
        std::string text;
    };

    // One tools/call through the handler the program registers.
    Answer call(const std::string& tool, const Value& arguments) {
        if (!mailbox_) {
            mailbox_ = makeMailbox();
            auto session = std::make_shared<Kestrel::Session>();
            session->url = kestrel.url();
            mailbox_->triageSetup.storePath = triageDir.path() / "triage.json";
            mailbox_->triageSetup.kestrel = session;
            mailbox_->triageSetup.localModelServer = ollama.baseURL();  // lists no model
            if (rankClock) mailbox_->triageSetup.rankClock = rankClock;
        }
        mcp::CallToolRequest request;
        request.name = tool;
        request.arguments = arguments;
        request.cancel = std::make_shared<CancelToken>();
        const auto result = server::handleToolCall(*mailbox_, request);
        EXPECT_EQ(result.content.size(), 1u);
        return {result.isError, result.content.empty() ? std::string() : result.content[0].plain()};
    }

    // The number of rows a query tool answers with.
    size_t rows(const std::string& tool, const Value& arguments) {
        const Answer answer = call(tool, arguments);
        EXPECT_FALSE(answer.isError) << answer.text;
        auto parsed = json::parse(answer.text);
        if (!parsed || !parsed->is_array()) {
            ADD_FAILURE() << "not a list: " << answer.text;
            return 0;
        }
        return parsed->size();
    }

    struct CountCase {
        const char* name;
        Value arguments;
        size_t expected;
    };
    void expectCounts(const std::string& tool, const std::vector<CountCase>& cases) {
        for (const auto& c : cases) EXPECT_EQ(rows(tool, c.arguments), c.expected) << tool << ": " << c.name;
    }

    // One message row without a message file, received (or sent) `age` seconds ago.
    struct Row {
        std::string account = "ACC1";
        std::string mailbox = "INBOX";
        int64_t age = hour;
        std::string sender = "ann@example.com";
        std::optional<std::string> senderName = std::nullopt;
        int64_t unsubscribe = 0;
        int64_t conversation = 0;
        std::vector<std::optional<std::string>> attachments = {};
        std::vector<samplestore::Recipient> recipients = {};
    };
    int64_t lay(const Row& r) {
        samplestore::MessageRow row;
        row.mailbox = store->mailbox(samplestore::StoreBuilder::imapURL(r.account, r.mailbox));
        row.subject = "About " + std::to_string(r.age);
        row.senderAddress = r.sender;
        row.senderName = r.senderName;
        row.dateReceived = now - r.age;
        row.dateSent = now - r.age;
        row.unsubscribeType = r.unsubscribe;
        row.conversationID = r.conversation;
        row.attachments = r.attachments;
        row.recipients = r.recipients;
        return store->add(row);
    }
    // Many rows at once, the i-th made by make(i).
    template <class Make>
    void layMany(int count, Make make) {
        store->beginBulk();
        for (int i = 0; i < count; ++i) lay(make(i));
        store->endBulk();
    }

    TempDir triageDir;
    KestrelStandIn kestrel;
    OllamaStandIn ollama;
    // The clock of the ranker's budgets and waits when set (before the first call).
    std::shared_ptr<Clock> rankClock;

private:
    std::unique_ptr<Mailbox> mailbox_;
};

// Half a day inside or outside each window: ages in days.
std::vector<int64_t> ages(std::initializer_list<double> days) {
    std::vector<int64_t> out;
    for (double d : days) out.push_back(static_cast<int64_t>(d * day));
    return out;
}

// ---------------------------------------------------------------------------
// Numeric arguments: left out the schema's default applies, at the maximum it
// is taken, over it it is clamped, below the minimum it counts as the minimum.
// Each tool's day window is read first on a few spread rows, then its row
// limit on more rows than any limit lets through. These hold the numbers
// themselves, through the real mailbox; that every handler applies its own
// row's numbers, whatever they are, is MCPToolContractTest's part.

TEST_F(ToolHandlers, ListInboxDaysAndLimit) {
    for (int64_t age : ages({0.5, 2.5, 3.5, 89.5, 90.5})) lay({.account = "ACC2", .age = age});
    const Value home = "home@example.net";
    expectCounts("list_inbox", {
                                   {"days left out: 3", {{"account", home}, {"limit", 200}}, 2},
                                   {"days at the maximum", {{"account", home}, {"limit", 200}, {"days", 90}}, 4},
                                   {"days over the maximum", {{"account", home}, {"limit", 200}, {"days", 91}}, 4},
                                   {"days below the minimum", {{"account", home}, {"limit", 200}, {"days", 0}}, 1},
                               });
    layMany(250, [](int i) { return Row{.age = 60 * (i + 1)}; });
    expectCounts("list_inbox", {
                                   {"limit left out: 30", Value::object(), 30},
                                   {"limit at the maximum", {{"limit", 200}}, 200},
                                   {"limit over the maximum", {{"limit", 201}}, 200},
                                   {"limit below the minimum", {{"limit", 0}}, 1},
                               });
}

TEST_F(ToolHandlers, WaitingOnThemDaysMinimumAgeAndLimit) {
    int64_t conversation = 1;
    auto sent = [&](int64_t age) {
        return Row{.mailbox = "Sent Messages", .age = age, .conversation = conversation++};
    };
    for (int64_t age : ages({0.5, 2.5, 3.5, 89.5, 90.5, 499.5, 500.5})) lay(sent(age));
    expectCounts("waiting_on_them", {
                                        {"days and min_age left out: 90 and 3", Value::object(), 2},
                                        {"days at the maximum", {{"days", 500}}, 4},
                                        {"days over the maximum", {{"days", 501}}, 4},
                                        {"days below the minimum", {{"days", 0}, {"min_age", 0}}, 1},
                                        {"min_age at its minimum", {{"min_age", 0}}, 4},
                                        {"min_age below its minimum", {{"min_age", -5}}, 4},
                                        {"min_age has no maximum", {{"min_age", 400}, {"days", 500}}, 1},
                                    });
    layMany(600, [&](int i) { return sent(4 * day + 60 * i); });
    expectCounts("waiting_on_them", {
                                        {"limit left out: 50", Value::object(), 50},
                                        {"limit at the maximum", {{"limit", 500}}, 500},
                                        {"limit over the maximum", {{"limit", 501}}, 500},
                                        {"limit below the minimum", {{"limit", 0}}, 1},
                                    });
}

TEST_F(ToolHandlers, WaitingOnYouDaysAndLimit) {
    for (int64_t age : ages({0.5, 29.5, 30.5, 499.5, 500.5})) lay({.age = age});
    expectCounts("waiting_on_you", {
                                       {"days left out: 30", Value::object(), 2},
                                       {"days at the maximum", {{"days", 500}}, 4},
                                       {"days over the maximum", {{"days", 501}}, 4},
                                       {"days below the minimum", {{"days", 0}}, 1},
                                   });
    layMany(600, [](int i) { return Row{.age = 60 * (i + 1)}; });
    expectCounts("waiting_on_you", {
                                       {"limit left out: 50", Value::object(), 50},
                                       {"limit at the maximum", {{"limit", 500}}, 500},
                                       {"limit over the maximum", {{"limit", 501}}, 500},
                                       {"limit below the minimum", {{"limit", 0}}, 1},
                                   });
}

TEST_F(ToolHandlers, ListBulkSendersDaysAndLimit) {
    int sender = 0;
    auto bulk = [&](int64_t age) {
        return Row{.age = age, .sender = "list" + std::to_string(sender++) + "@news.example", .unsubscribe = 1};
    };
    for (int64_t age : ages({0.5, 89.5, 90.5, 499.5, 500.5})) lay(bulk(age));
    expectCounts("list_bulk_senders", {
                                          {"days left out: 90", Value::object(), 2},
                                          {"days at the maximum", {{"days", 500}}, 4},
                                          {"days over the maximum", {{"days", 501}}, 4},
                                          {"days below the minimum", {{"days", 0}}, 1},
                                      });
    layMany(600, [&](int) { return bulk(hour); });
    expectCounts("list_bulk_senders", {
                                          {"limit left out: 200", Value::object(), 200},
                                          {"limit at the maximum", {{"limit", 500}}, 500},
                                          {"limit over the maximum", {{"limit", 501}}, 500},
                                          {"limit below the minimum", {{"limit", 0}}, 1},
                                      });
}

TEST_F(ToolHandlers, FindAttachmentsDaysAndLimit) {
    auto withFile = [](int64_t age) { return Row{.age = age, .attachments = {std::string("invoice.pdf")}}; };
    for (int64_t age : ages({0.5, 364.5, 365.5, 499.5, 500.5})) lay(withFile(age));
    expectCounts("find_attachments", {
                                         {"days left out: 365", Value::object(), 2},
                                         {"days at the maximum", {{"days", 500}}, 4},
                                         {"days over the maximum", {{"days", 501}}, 4},
                                         {"days below the minimum", {{"days", 0}}, 1},
                                     });
    layMany(600, [&](int) { return withFile(hour); });
    expectCounts("find_attachments", {
                                         {"limit left out: 100", Value::object(), 100},
                                         {"limit at the maximum", {{"limit", 500}}, 500},
                                         {"limit over the maximum", {{"limit", 501}}, 500},
                                         {"limit below the minimum", {{"limit", 0}}, 1},
                                     });
}

// ---------------------------------------------------------------------------

TEST_F(ToolHandlers, MoveMessageRefusesAMailboxNameOfWhiteSpaceAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> mailbox;  // none: the key is left out
    };
    const Case refused[] = {
        {"left out", std::nullopt},   {"empty", ""}, {"spaces", "   "}, {"tab and line ends", "\t\r\n"},
        {"no-break space", "\u00a0"},
    };
    const int64_t id = add(Mail{});
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Value arguments{{"account", "work@example.com"}, {"id", id}};
        if (c.mailbox) arguments["mailbox"] = *c.mailbox;
        const Answer answer = call("move_message", arguments);
        EXPECT_TRUE(answer.isError);
        EXPECT_EQ(answer.text, "Invalid params: account, id and mailbox are required");
        EXPECT_EQ(storedIn(id), samplestore::StoreBuilder::imapURL("ACC1", "INBOX"));
    }
    // A name with spaces around it is a name: it is passed on and repeated as given.
    const Answer moved = call("move_message", {{"account", "work@example.com"}, {"id", id}, {"mailbox", " Receipts "}});
    EXPECT_FALSE(moved.isError) << moved.text;
    EXPECT_EQ(moved.text, "moved to  Receipts ");
    EXPECT_NE(storedIn(id), samplestore::StoreBuilder::imapURL("ACC1", "INBOX"));
}

// Where the store keeps the message and whether an assistant still finds it:
// the mailbox its row names, the places of its file, whether the inbox lists
// it and whether read_message gives its text.
struct Whereabouts {
    std::string row;
    std::set<std::string> files;  // below the mail folder
    bool listed = false;
    bool readable = false;
    bool operator==(const Whereabouts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Whereabouts& w) {
    os << "row " << w.row << ", files {";
    for (const auto& f : w.files) os << " " << f;
    return os << " }, listed " << w.listed << ", readable " << w.readable;
}

class MovesMailCannotMake : public ToolHandlers {
protected:
    std::filesystem::path mailRoot() const { return store->paths().mailRoot; }

    Whereabouts whereabouts(int64_t id) {
        Whereabouts w;
        w.row = storedIn(id);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mailRoot())) {
            const auto name = entry.path().filename().string();
            if (name == std::to_string(id) + ".emlx") w.files.insert(relative(entry.path()));
        }
        const auto ids = inboxIDs("ACC1");
        w.listed = std::find(ids.begin(), ids.end(), id) != ids.end();
        const Answer read = call("read_message", {{"account", "work@example.com"}, {"id", id}});
        w.readable = !read.isError && read.text.find("Hi there.") != std::string::npos;
        return w;
    }
    // Every file and folder of the accounts, and every mailbox row.
    std::set<std::string> everything() {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mailRoot())) {
            const auto path = relative(entry.path());
            if (path.rfind("MailData", 0) != 0) out.insert(path + (entry.is_directory() ? "/" : ""));
        }
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(location().indexPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "select url from mailboxes", -1, &st, nullptr), SQLITE_OK);
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out.insert("row " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    std::string relative(const std::filesystem::path& path) const {
        return std::filesystem::relative(path, mailRoot()).string();
    }
    Answer move(int64_t id, const std::string& mailbox) {
        return call("move_message", {{"account", "work@example.com"}, {"id", id}, {"mailbox", mailbox}});
    }
};

// A mailbox that cannot be made, or whose folder cannot hold the message, is
// a move that fails, said as Mail's error, and nothing changes: the message
// stays in the inbox, listed and readable, its file where it was, and no
// folder or mailbox row is left behind. It was answered "moved to ..." while
// the row went to a mailbox that its file never reached, and the message was
// lost to every list and to read_message.
TEST_F(MovesMailCannotMake, RefusedMovesSayWhyAndChangeNothing) {
    const std::string root = mailRoot().string();
    const std::string refused = "The Mail stand-in refused: 0:0: execution error: Mail got an error: Can\u2019t ";
    const auto unusable = [&](const std::string& name, const std::string& why) {
        return refused + "use mailbox \"" + name + "\" of account id \"ACC1\" because " + why + ". (-10000)";
    };
    const auto piece = [&](const std::string& name, const std::string& piece) {
        return unusable(name, "the piece \u201C" + piece + "\u201D of its name cannot name a folder of the mail store");
    };
    const auto unwritable = [&](const std::string& folder, const std::string& why) {
        return refused + "write \u201C" + root + "/ACC1/" + folder + "\u201D because " + why + ". (-10000)";
    };
    const std::string longName(300, 'x');
    store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Receipts"));
    const auto aFileAt = [&](const std::string& folder) {
        std::filesystem::remove_all(mailRoot() / "ACC1" / folder);
        testing::writeFile(mailRoot() / "ACC1" / folder, "");
    };
    // A folder outside the store, and links to it, or to a mailbox's folder
    // of the store, where a mailbox's folder (or one inside it) belongs.
    const auto outside = homeDir.path() / "Elsewhere";
    std::filesystem::create_directories(outside);
    const auto aLinkAt = [&](const std::string& folder, const std::filesystem::path& to) {
        std::filesystem::create_directories((mailRoot() / "ACC1" / folder).parent_path());
        std::filesystem::create_directory_symlink(to, mailRoot() / "ACC1" / folder);
    };
    const std::string storeFolder = "8A1F0C2E-5B7D-4E39-9C61-3D2A4B5C6E7F";
    struct Case {
        std::string mailbox;
        std::string answer;
        std::function<void()> arrange = [] {};
    };
    const Case cases[] = {
        {"..", piece("..", "..")},
        {".", piece(".", ".")},
        {"../../../../escape", piece("../../../../escape", "..")},
        {"Archive/../../x", piece("Archive/../../x", "..")},
        {"~/x", piece("~/x", "~")},
        {"~x", piece("~x", "~x")},
        {"/Archive", unusable("/Archive", "a piece of its name between \u201C/\u201D marks is empty")},
        {"Archive//Q1", unusable("Archive//Q1", "a piece of its name between \u201C/\u201D marks is empty")},
        {"Archive/", unusable("Archive/", "a piece of its name between \u201C/\u201D marks is empty")},
        {longName, unwritable(longName + ".mbox", "its name is too long")},
        // The outer folder it made for the inner one goes again.
        {"Archive/" + longName, unwritable("Archive.mbox/" + longName + ".mbox", "its name is too long")},
        {"Taken", unwritable("Taken.mbox", "something else already lies there"), [&] { aFileAt("Taken.mbox"); }},
        {"Taken/Inner", unwritable("Taken.mbox", "something else already lies there"), [&] { aFileAt("Taken.mbox"); }},
        // A mailbox Mail has, whose folder is a file.
        {"Receipts", unwritable("Receipts.mbox", "something else already lies there"),
         [&] { aFileAt("Receipts.mbox"); }},
        // Links that lead out of the mail folder are not followed: the
        // message went out of the store, where no reader finds it, and was
        // answered moved.
        {"Away", unwritable("Away.mbox", "something else already lies there"), [&] { aLinkAt("Away.mbox", outside); }},
        // The same for a mailbox Mail has.
        {"Abroad", unwritable("Abroad.mbox", "something else already lies there"),
         [&] {
             store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Abroad"));
             aLinkAt("Abroad.mbox", outside);
         }},
        {"Trip/Photos", unwritable("Trip.mbox/Photos.mbox", "something else already lies there"),
         [&] { aLinkAt("Trip.mbox/Photos.mbox", outside); }},
        // The message's own folders inside a mailbox Mail has.
        {"Notes", unwritable("Notes.mbox/" + storeFolder, "something else already lies there"),
         [&] {
             store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Notes"));
             aLinkAt("Notes.mbox/" + storeFolder, outside);
         }},
        // A link to a place inside the mail folder that is a link out of it.
        {"Detour", unwritable("Detour.mbox", "something else already lies there"),
         [&] {
             std::filesystem::create_directory_symlink(outside, mailRoot() / "Hop");
             aLinkAt("Detour.mbox", mailRoot() / "Hop");
         }},
    };
    const int64_t id = add(Mail{});
    const Whereabouts before = whereabouts(id);
    ASSERT_EQ(before.row, samplestore::StoreBuilder::imapURL("ACC1", "INBOX"));
    ASSERT_TRUE(before.listed && before.readable && before.files.size() == 1) << before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mailbox.size() > 40 ? c.mailbox.substr(0, 40) + "..." : c.mailbox);
        c.arrange();
        const auto all = everything();
        const Answer answer = move(id, c.mailbox);
        EXPECT_TRUE(answer.isError);
        EXPECT_EQ(answer.text, c.answer);
        EXPECT_EQ(whereabouts(id), before);
        EXPECT_EQ(everything(), all);
        EXPECT_TRUE(std::filesystem::is_empty(outside));
    }
    // Where the move can be made, it is: the row and the file go together.
    const Answer moved = move(id, "Archive/2024 Q1");
    EXPECT_EQ(moved.text, "moved to Archive/2024 Q1");
    Whereabouts after = whereabouts(id);
    EXPECT_EQ(after.row, samplestore::StoreBuilder::imapURL("ACC1", "Archive/2024 Q1"));
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files.begin()->rfind("ACC1/Archive.mbox/2024 Q1.mbox/", 0), 0u) << *after.files.begin();
    EXPECT_FALSE(after.listed);
    EXPECT_TRUE(after.readable);
}

// The mail folder kept on another disk and linked into place: links above an
// account's folder are the person's own, and a move through them is made as
// any other.
TEST_F(MovesMailCannotMake, AMailFolderLinkedFromAnotherDiskTakesMoves) {
    const auto disk = homeDir.path() / "Disk";
    std::filesystem::create_directories(disk);
    std::filesystem::rename(homeDir.path() / "Library" / "Mail", disk / "Mail");
    std::filesystem::create_directory_symlink(disk / "Mail", homeDir.path() / "Library" / "Mail");
    const int64_t id = add(Mail{});
    EXPECT_EQ(move(id, "Archive/2024 Q1").text, "moved to Archive/2024 Q1");
    const Whereabouts after = whereabouts(id);
    EXPECT_EQ(after.row, samplestore::StoreBuilder::imapURL("ACC1", "Archive/2024 Q1"));
    ASSERT_EQ(after.files.size(), 1u);
    EXPECT_EQ(after.files.begin()->rfind("ACC1/Archive.mbox/2024 Q1.mbox/", 0), 0u) << *after.files.begin();
    EXPECT_TRUE(after.readable);
    EXPECT_TRUE(std::filesystem::is_directory(disk / "Mail" / "V10" / "ACC1" / "Archive.mbox" / "2024 Q1.mbox"));
}

// A link that stays inside the mail folder is taken as readers take it, at a
// mailbox's store folder and at the mailbox's own folder: the message's file
// goes with its row, out of and into such a folder, and read_message finds it
// where the row says. Moved out of a store folder linked so, only the row went
// and the answer was "moved to ..." while read_message said the message was
// no longer in the store; moves into such folders were refused.
TEST_F(MovesMailCannotMake, LinksInsideTheMailFolderAreTakenAsReadersTakeThem) {
    namespace fs = std::filesystem;
    const std::string storeFolder = "8A1F0C2E-5B7D-4E39-9C61-3D2A4B5C6E7F";
    const fs::path account = mailRoot() / "ACC1";
    const fs::path stash = mailRoot() / "Stash";
    struct Case {
        const char* name;
        std::string mailbox;
        // Lays the links once the message's file lies in the inbox's folder.
        std::function<void()> arrange;
        std::string movedUnder;  // where the file then lies, below the mail folder
        std::string backUnder;   // and where once it is moved back to the inbox
        std::function<void()> tidy = [] {};
    };
    const Case cases[] = {
        {"the inbox's store folder, a relative link to a folder inside", "Archive",
         [&] {
             fs::create_directories(stash);
             fs::rename(account / "INBOX.mbox" / storeFolder, stash / "inbox");
             fs::create_directory_symlink("../../Stash/inbox", account / "INBOX.mbox" / storeFolder);
         },
         "ACC1/Archive.mbox/" + storeFolder + "/", "Stash/inbox/",
         [&] {
             fs::remove(account / "INBOX.mbox" / storeFolder);
             fs::rename(stash / "inbox", account / "INBOX.mbox" / storeFolder);
         }},
        {"the store folder of a mailbox Mail has, a link to a folder inside named from the root", "Shelved",
         [&] {
             store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Shelved"));
             fs::create_directories(stash / "shelved");
             fs::create_directories(account / "Shelved.mbox");
             fs::create_directory_symlink(stash / "shelved", account / "Shelved.mbox" / storeFolder);
         },
         "Stash/shelved/", "ACC1/INBOX.mbox/" + storeFolder + "/"},
        // Both mailboxes' files lie in one folder then, and the file stays there.
        {"a new mailbox's folder, a link to the inbox's", "Shelf",
         [&] { fs::create_directory_symlink("INBOX.mbox", account / "Shelf.mbox"); },
         "ACC1/INBOX.mbox/" + storeFolder + "/", "ACC1/INBOX.mbox/" + storeFolder + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t id = add(Mail{});
        c.arrange();
        EXPECT_EQ(move(id, c.mailbox).text, "moved to " + c.mailbox);
        Whereabouts w = whereabouts(id);
        EXPECT_EQ(w.row, samplestore::StoreBuilder::imapURL("ACC1", c.mailbox));
        EXPECT_FALSE(w.listed);
        EXPECT_TRUE(w.readable) << w;
        ASSERT_EQ(w.files.size(), 1u) << w;
        EXPECT_EQ(w.files.begin()->rfind(c.movedUnder, 0), 0u) << w;

        // And back, as the app undoes a move.
        MailScripting::moveBackToInbox("ACC1", c.mailbox, id, std::nullopt);
        w = whereabouts(id);
        EXPECT_EQ(w.row, samplestore::StoreBuilder::imapURL("ACC1", "INBOX"));
        EXPECT_TRUE(w.listed);
        EXPECT_TRUE(w.readable) << w;
        ASSERT_EQ(w.files.size(), 1u) << w;
        EXPECT_EQ(w.files.begin()->rfind(c.backUnder, 0), 0u) << w;
        c.tidy();
    }
}

// The inbox's store folder swapped for a link to it inside the mail folder
// while a move looks for the message's file (right after the stand-in has
// listed the inbox's folder): the file goes with the row, or the move fails
// with a sentence and both stay where they were, the message readable in the
// inbox once the link is in place. Where the folder was put aside there, or
// the link came only then, the answer was "moved to ..." while the file stayed
// behind, where no reader looks for it.
TEST_F(MovesMailCannotMake, AStoreFolderSwappedForALinkDuringAMoveGoesWithTheRowOrNotAtAll) {
    namespace fs = std::filesystem;
    const std::string storeFolder = "8A1F0C2E-5B7D-4E39-9C61-3D2A4B5C6E7F";
    const fs::path inbox = mailRoot() / "ACC1" / "INBOX.mbox";
    fs::create_directories(mailRoot() / "Stash");
    const auto inInbox = [&](const std::string& command) { return "cd '" + inbox.string() + "' && " + command; };
    // Each command is run in the inbox's folder.
    struct Case {
        const char* name;
        std::string before;   // before the move
        std::string during;   // right after the stand-in listed the inbox's folder
        std::string after;    // once the stand-in has ended
        std::string refused;  // the stand-in's error; empty when it moved the message
        std::string under;    // where the file then lies, below the mail folder
    };
    const auto refused = [&](const std::string& path, const std::string& why) {
        return "0:0: execution error: Mail got an error: Can\u2019t read \u201C" + path + "\u201D because " + why +
               ". (-10000)\n";
    };
    const std::string aside = "mv " + storeFolder + " ../../Stash/";
    const std::string link = "ln -s ../../Stash/";
    const Case cases[] = {
        {"swapped at once", "", aside + "1 && " + link + "1 " + storeFolder, "", "", "ACC1/Archive 1.mbox/"},
        {"put aside, the link made after the move", "", aside + "2", link + "2 " + storeFolder,
         refused((inbox / storeFolder).string(), "it does not exist"), "Stash/2/"},
        {"put aside before the move, the link made while it looked", aside + "3", link + "3 " + storeFolder, "",
         refused(inbox.string(), "it changed while it was read"), "Stash/3/"},
        // Listed again after the search, the inbox's folder looks as before.
        {"put aside before the move, a link made and taken away while it looked", aside + "4",
         link + "4 " + storeFolder + " && rm " + storeFolder, link + "4 " + storeFolder,
         refused(inbox.string(), "it changed while it was read"), "Stash/4/"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stashed = std::to_string(++n);
        const std::string mailbox = "Archive " + stashed;
        const int64_t id = add(Mail{});
        const auto shell = [&](const std::string& command) {
            if (command.empty()) return;
            ASSERT_TRUE(Process::run("/bin/sh", {"-c", inInbox(command)}).succeeded()) << command;
        };

        shell(c.before);
        Process::Options options;
        options.timeout = Seconds(120);
        options.environment = {{"MAIL_STANDIN_RUN_AFTER", "old mailbox listed"},
                               {"MAIL_STANDIN_RUN", inInbox(c.during)}};
        const auto result = Process::run((testing::binDir() / "osascript-standin").string(),
                                         {"-e", MailScripting::script::move("ACC1", id, mailbox)}, options);
        shell(c.after);
        EXPECT_EQ(result.status, c.refused.empty() ? 0 : 1);
        EXPECT_EQ(result.error, c.refused);

        const Whereabouts w = whereabouts(id);
        EXPECT_EQ(w.row, samplestore::StoreBuilder::imapURL("ACC1", c.refused.empty() ? mailbox : "INBOX"));
        EXPECT_EQ(w.listed, !c.refused.empty());
        EXPECT_TRUE(w.readable) << w;
        ASSERT_EQ(w.files.size(), 1u) << w;
        EXPECT_EQ(w.files.begin()->rfind(c.under, 0), 0u) << w;

        // The inbox's store folder back in its place for the next case.
        fs::remove(inbox / storeFolder);
        fs::rename(mailRoot() / "Stash" / stashed, inbox / storeFolder);
    }
}

// A draft is written as a moved message is: not through a link where the
// Drafts mailbox's folder belongs, whether or not Mail has that mailbox.
TEST_F(MovesMailCannotMake, ADraftIsNotWrittenThroughALinkedFolder) {
    const auto outside = homeDir.path() / "Elsewhere";
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(mailRoot() / "ACC1");
    std::filesystem::create_directory_symlink(outside, mailRoot() / "ACC1" / "Drafts.mbox");
    const std::string refused =
        "The Mail stand-in refused: 0:0: execution error: Mail got an error: Can\u2019t write \u201C" +
        mailRoot().string() + "/ACC1/Drafts.mbox\u201D because something else already lies there. (-10000)";
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "a mailbox Mail has" : "a new mailbox");
        if (known) store->mailbox(samplestore::StoreBuilder::imapURL("ACC1", "Drafts"));
        const auto all = everything();
        const Answer answer =
            call("save_draft",
                 {{"account", "work@example.com"}, {"to", "bo@example.com"}, {"subject", "Plans"}, {"body", "Soon."}});
        EXPECT_TRUE(answer.isError);
        EXPECT_EQ(answer.text, refused);
        EXPECT_EQ(everything(), all);
        EXPECT_TRUE(std::filesystem::is_empty(outside));
    }
}

// Mail ended between two steps of a change (the stand-in is told to end at
// once after a step, as a kill would end it) leaves the message where a
// reader finds it: either where it was or where it went, listed as its row
// says and readable. The change made again then completes it.
TEST_F(MovesMailCannotMake, AMoveEndedBetweenTwoStepsLeavesTheMessageReadable) {
    const std::string inbox = samplestore::StoreBuilder::imapURL("ACC1", "INBOX");
    struct Case {
        const char* step;
        bool moved;  // whether the move is made once the stand-in has ended
    } cases[] = {
        {"mailbox folder made", false},
        {"message file linked", false},
        {"message row changed", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const std::string mailbox = "Archive " + std::to_string(++n);
        const std::string there = samplestore::StoreBuilder::imapURL("ACC1", mailbox);
        const int64_t id = add(Mail{});
        const Whereabouts before = whereabouts(id);

        Process::Options options;
        options.timeout = Seconds(120);
        options.environment = {{"MAIL_STANDIN_END_AFTER", std::string(c.step)}};
        const auto ended = Process::run((testing::binDir() / "osascript-standin").string(),
                                        {"-e", MailScripting::script::move("ACC1", id, mailbox)}, options);
        ASSERT_TRUE(ended.signaled) << "the stand-in did not end there: " << ended.error;

        Whereabouts now = whereabouts(id);
        EXPECT_EQ(now.row, c.moved ? there : inbox);
        EXPECT_EQ(now.listed, !c.moved);
        EXPECT_TRUE(now.readable) << now;

        if (!c.moved) {
            EXPECT_EQ(move(id, mailbox).text, "moved to " + mailbox);
            now = whereabouts(id);
            EXPECT_EQ(now.row, there);
            ASSERT_EQ(now.files.size(), 1u) << now;
            EXPECT_EQ(now.files.begin()->rfind("ACC1/" + mailbox + ".mbox/", 0), 0u) << now;
            EXPECT_TRUE(now.readable);
        }
        // And back, over the name the ended move left in the inbox's folder.
        MailScripting::moveBackToInbox("ACC1", mailbox, id, std::nullopt);
        EXPECT_EQ(whereabouts(id), before);
    }
}

// A flag that is not a JSON boolean is refused before Mail is asked: taken
// for true, it marked the message read or flagged and answered "done", and the
// assistant told the person the opposite of what happened.
TEST_F(ToolHandlers, MarkReadAndFlagRefuseAFlagThatIsNotABoolean) {
    struct Case {
        const char* tool;
        const char* flag;
        Value given;
    } cases[] = {
        {"mark_read", "read", "false"},       {"mark_read", "read", 0},
        {"mark_read", "read", nullptr},       {"flag_message", "flagged", "false"},
        {"flag_message", "flagged", nullptr},
    };
    const int64_t id = add(Mail{.read = false, .flagged = false});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.given.dump());
        const Answer answer = call(c.tool, {{"account", "work@example.com"}, {"id", id}, {c.flag, c.given}});
        EXPECT_TRUE(answer.isError);
        EXPECT_EQ(answer.text, "Invalid params: " + std::string(c.flag) + " must be true or false");
        const IndexedMessage stored = row("ACC1", id);
        EXPECT_FALSE(stored.read);
        EXPECT_FALSE(stored.flagged);
    }
    // A boolean, or nothing, is taken as it is.
    EXPECT_EQ(call("flag_message", {{"account", "work@example.com"}, {"id", id}}).text, "done");
    EXPECT_TRUE(row("ACC1", id).flagged);
    EXPECT_EQ(call("flag_message", {{"account", "work@example.com"}, {"id", id}, {"flagged", false}}).text, "done");
    EXPECT_FALSE(row("ACC1", id).flagged);
    EXPECT_EQ(call("mark_read", {{"account", "work@example.com"}, {"id", id}, {"read", true}}).text, "done");
    EXPECT_TRUE(row("ACC1", id).read);
}

TEST_F(ToolHandlers, EveryToolThatReadsTheStoreSaysMailIsBusyWhileMailHoldsIt) {
    const int64_t id = add(Mail{});
    const Value message{{"account", "work@example.com"}, {"id", id}};
    const std::vector<std::pair<const char*, Value>> tools = {
        {"list_inbox", Value::object()},        {"read_message", message},
        {"waiting_on_them", Value::object()},   {"waiting_on_you", Value::object()},
        {"list_bulk_senders", Value::object()}, {"unsubscribe_target", message},
        {"find_attachments", Value::object()},  {"digest", Value::object()},
    };
    for (const auto& [tool, arguments] : tools) {
        SCOPED_TRACE(tool);
        store->exec("begin exclusive");
        const Answer busy = call(tool, arguments);
        EXPECT_TRUE(busy.isError);
        EXPECT_EQ(busy.text, "Mail is busy updating its store. Try again in a moment.");
        store->exec("commit");
        const Answer served = call(tool, arguments);
        EXPECT_FALSE(served.isError) << served.text;
    }
}

// Mail's log beside its store that this user may not read: each tool that
// reads the store says so as the app's Setup check does, naming the file,
// not as a failure of the store. (The tests run as root, whom no permission
// stops: the tools are called in a process of another user.)
TEST_F(ToolHandlers, EveryToolThatReadsTheStoreNamesTheLogThisUserCannotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can call the tools as another user";
    add(Mail{});
    store->exec("pragma journal_mode = wal");
    store->exec("update messages set flagged = 1");
    namespace fs = std::filesystem;
    for (fs::path folder = location().indexPath.parent_path(); folder != homeDir.path().parent_path();
         folder = folder.parent_path())
        fs::permissions(folder, fs::perms(0755));
    const fs::path log = location().indexPath.string() + "-wal";
    ASSERT_TRUE(fs::exists(log));
    fs::permissions(log, fs::perms(0600));
    for (const char* tool :
         {"list_inbox", "waiting_on_them", "waiting_on_you", "list_bulk_senders", "find_attachments", "digest"}) {
        SCOPED_TRACE(tool);
        const std::string said = corvane::testing::saidByAnotherUser([&] {
            const Answer answer = call(tool, Value::object());
            return (answer.isError ? "error: " : "answer: ") + answer.text;
        });
        EXPECT_EQ(said, "error: Corvane can't read " + log.string() + ". Its permissions must let this user read it.");
    }
}

// A sender is known when the person has written to that address, whatever
// the letter case on either side; Kestrel is told so for each waiting message.
TEST_F(ToolHandlers, WaitingOnYouKnowsSendersWhateverTheirLetterCase) {
    lay({.mailbox = "Sent Messages",
         .age = day,
         .recipients = {{"ann@example.com", std::nullopt, samplestore::RecipientType::to},
                        {"Cy@Example.com", std::nullopt, samplestore::RecipientType::cc}}});
    const std::map<std::string, bool> known = {
        {"Ann@Example.com", true},
        {"ANN@EXAMPLE.COM", true},
        {"cy@example.com", true},
        {"bob@example.com", false},
    };
    for (const auto& [sender, _] : known) lay({.sender = sender});
    Config settings;
    settings.triageEnabled = true;
    settings.triageKey = "test-key";
    settings.triageAccountIDs = std::vector<std::string>{"ACC1"};
    settings.save(settingsPath());

    EXPECT_EQ(rows("waiting_on_you", Value::object()), known.size());
    std::map<std::string, bool> told;
    for (const auto& request : kestrel.requests()) {
        const auto state = (*json::parse(request.body))["state"];
        told[state["from"].get<std::string>()] = state["from_known_contact"].get<bool>();
    }
    EXPECT_EQ(told, known);
}

// A hostile local model server (anything that answers on its port) through a
// real waiting_on_you: whatever it sends, the call answers with every row and
// never fails; a reply that keeps within the bounds is used as a real server's
// would be, one past them only costs the rows their local verdict.
TEST_F(ToolHandlers, WaitingOnYouSurvivesAHostileLocalModelServer) {
    using Reply = OllamaStandIn::Reply;
    // The local budget on a clock that stands still: every case is asked to the
    // end however slow the machine, and only what the server sends decides.
    rankClock = clock;
    // Messages with their files: the local model is asked about their text.
    for (int i = 0; i < 3; ++i) add({.age = hour * (i + 1), .fromAddress = "p" + std::to_string(i) + "@example.com"});
    const Ollama::Limits limits;
    const auto verdict =
        OllamaStandIn::jsonAnswer(R"({"kind":"person","needs_reply":0.9,"urgency":1,"action_required":0.7})");
    auto tagsOf = [](const std::vector<std::string>& names, const std::string& pad = "") {
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& name : names) rows.push_back({{"name", name}, {"size", 1000}});
        std::string text = nlohmann::json{{"models", rows}}.dump();
        if (!pad.empty()) text.insert(1, "\"pad\":\"" + pad + "\",");
        return Reply::text(text, 200, "application/json");
    };
    auto nested = [](const std::string& head, size_t levels) {
        return Reply::text(head + std::string(levels, '[') + std::string(levels, ']') + "}", 200, "application/json");
    };
    auto endless = [](const std::string& head) {
        std::string piece;
        while (piece.size() < 65536) piece += R"({"name":"m","size":1},)";
        return Reply::endless(head, piece);
    };
    std::vector<std::string> many;
    for (int i = 0; i < 2000; ++i) many.push_back("many:" + std::to_string(i));  // the first calls tools
    const std::string under(limits.replyBytes - 200, 'x');
    struct Case {
        const char* name;
        std::string model;  // the tool model the server offers; each case has its own
        Reply tags;
        Reply chat;
        bool verdicts;
    } cases[] = {
        {"a server as it should be", "good:8b", tagsOf({"good:8b"}), verdict, true},
        {"a tag list just under the bound", "padded:8b", tagsOf({"padded:8b"}, under), verdict, true},
        {"2000 models", "many:0", tagsOf(many), verdict, true},
        {"a tag list nested 50,000 deep", "deep:8b", nested(R"({"models":[],"x":)", 50'000), verdict, false},
        {"a tag list without end", "endless:8b", endless(R"({"models":[)"), verdict, false},
        {"a verdict nested past the limit", "nested:8b", tagsOf({"nested:8b"}),
         nested(R"({"message":{"role":"assistant","content":"{}"},"x":)", json::maxDepth), false},
        {"a verdict without end", "talker:8b", tagsOf({"talker:8b"}), endless(R"({"message":{"content":")"), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ollama.setModels({{c.model, 1000, "8B", std::vector<std::string>{"tools"}}});
        for (const auto& name : many) ollama.onShow(name, Reply::json({{"capabilities", {"completion"}}}));
        ollama.onShow("many:0", Reply::json({{"capabilities", {"tools"}}}));
        ollama.on("GET", "/api/tags", c.tags);
        ollama.on("POST", "/api/chat", c.chat);
        const size_t sentBefore = ollama.bodyBytesSent();
        const Answer answer = call("waiting_on_you", Value::object());
        ASSERT_FALSE(answer.isError) << answer.text;
        const auto items = json::parse(answer.text);
        ASSERT_TRUE(items && items->size() == 3) << answer.text.substr(0, 300);
        for (const auto& item : *items) {
            EXPECT_EQ(item.contains("triage"), c.verdicts) << item.dump();
            if (c.verdicts) {
                EXPECT_EQ(item["triage"]["model"], c.model);
            }
        }
        // Twice the bound: the tag list and the verdicts, each cut off at it.
        EXPECT_LE(ollama.bodyBytesSent() - sentBefore, 4 * limits.replyBytes + (16u << 20));
    }
    EXPECT_LE(ollama.peakServing("/api/show"), limits.describedAtOnce);
}

// One message cannot flood an answer: its subject, sender and recipients come
// back cut, in every row and in read_message, however long it makes them.
TEST_F(ToolHandlers, OneMessageCannotFloodAnAnswer) {
    const std::string subject(100'000, 's'), name(50'000, 'n');
    std::string to;
    for (int i = 0; i < 5000; ++i) to += (i > 0 ? ", r" : "r") + std::to_string(i) + "@example.com";
    const int64_t id =
        add({.subject = subject,
             .fromName = name,
             .raw = "From: " + name + " <ann@example.com>\nTo: " + to + "\nSubject: " + subject + "\n\nHi.\n"});
    const std::string mark(corvane::cutMark);
    const std::string cutSubject = std::string(corvane::textLimit, 's') + mark;
    const std::string cutName = std::string(corvane::textLimit, 'n') + mark;
    const std::string address = " <ann@example.com>";
    const std::string cutSender =
        std::string(corvane::textLimit - text::characterCount(mark) - address.size(), 'n') + mark + address;

    const auto inbox = json::parse(call("list_inbox", Value::object()).text);
    ASSERT_TRUE(inbox && inbox->size() == 1);
    EXPECT_EQ((*inbox)[0]["subject"], cutSubject);
    EXPECT_EQ((*inbox)[0]["from"], cutSender);

    const Answer read = call("read_message", {{"account", "work@example.com"}, {"id", id}});
    ASSERT_FALSE(read.isError) << read.text;
    const auto message = *json::parse(read.text);
    EXPECT_EQ(message["subject"], cutSubject);
    EXPECT_EQ(message["from"], cutName);
    ASSERT_EQ(message["to"].size(), corvane::recipientLimit + 1);
    EXPECT_EQ(message["to"][0], "r0@example.com");
    EXPECT_EQ(message["to"].back(), "[\u2026 and " + std::to_string(5000 - corvane::recipientLimit) + " more]");

    const auto waiting = json::parse(call("waiting_on_you", Value::object()).text);
    ASSERT_TRUE(waiting && waiting->size() == 1);
    EXPECT_EQ((*waiting)[0]["subject"], cutSubject);
    EXPECT_EQ((*waiting)[0]["counterpart"], cutSender);
}

// A correspondent whose name alone passes the text bound keeps the address
// after it whole: the name is cut so that "name <address>" keeps within the
// bound. The bound was applied to the whole, and the address, which tells who
// it is and where a reply goes, was what it cut off.
TEST_F(ToolHandlers, ALongNameIsCutAndTheAddressKept) {
    const std::string name(2100, 'n');
    lay({.age = day, .sender = "ann@example.com", .senderName = name, .attachments = {std::string("plan.pdf")}});
    lay({.mailbox = "Sent Messages",
         .age = 4 * day,
         .conversation = 7,
         .recipients = {{"bo@example.com", name, samplestore::RecipientType::to}}});
    const auto shown = [&](const std::string& address) {
        const std::string end = " <" + address + ">";
        const size_t mark = text::characterCount(corvane::cutMark);
        return std::string(corvane::textLimit - mark - end.size(), 'n') + std::string(corvane::cutMark) + end;
    };
    ASSERT_EQ(text::characterCount(shown("ann@example.com")), corvane::textLimit);
    struct Case {
        const char* tool;
        const char* field;
        std::string address;
    };
    const Case cases[] = {
        {"list_inbox", "from", "ann@example.com"},
        {"waiting_on_you", "counterpart", "ann@example.com"},
        {"waiting_on_them", "counterpart", "bo@example.com"},
        {"find_attachments", "sender", "ann@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const Answer answer = call(c.tool, Value::object());
        ASSERT_FALSE(answer.isError) << answer.text;
        const auto rows = json::parse(answer.text);
        ASSERT_TRUE(rows && rows->size() == 1) << answer.text.substr(0, 300);
        EXPECT_EQ((*rows)[0][c.field], shown(c.address));
    }
}

}  // namespace MCPToolHandlersTest_cpp

}  // namespace
}  // namespace corvane
