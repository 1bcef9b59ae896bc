// Every file the programs read by a path, with something other than a file in
// its place: a pipe, a link to /dev/zero, a folder and a link that leads
// nowhere. Each reader answers at once, as its own sentence or its default
// says, never waits on a pipe nor reads a device without end, and reads the
// file again once it is put back. Then the Envelope Index's -wal and -shm
// with such things in their places, the index replaced while it is opened,
// and the server itself, with a pipe where the Envelope Index goes and with
// good indexes renamed into its place in turn.

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Approval.hpp"
#include "Config.hpp"
#include "Emlx.hpp"
#include "Error.hpp"
#include "Generator.hpp"
#include "HelperUsage.hpp"
#include "MCPWire.hpp"
#include "MailIndex.hpp"
#include "MailScripting.hpp"
#include "Process.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"
#include "TriageStore.hpp"

using namespace corvane;
namespace fs = std::filesystem;
namespace ts = corvane::testing;

namespace {
namespace SpecialFilesTest_cpp {

constexpr auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'123));

enum class Special { pipe, zeroLink, folder, danglingLink, device, socket };

struct Laid {
    const char* name;
    Special kind;
};
constexpr Laid specials[] = {
    {"a pipe", Special::pipe},
    {"a link to /dev/zero", Special::zeroLink},
    {"a folder", Special::folder},
    {"a link that leads nowhere", Special::danglingLink},
};

void lay(Special kind, const fs::path& at) {
    switch (kind) {
        case Special::pipe:
            ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            break;
        case Special::zeroLink:
            fs::create_symlink("/dev/zero", at);
            break;
        case Special::folder:
            fs::create_directory(at);
            break;
        case Special::danglingLink:
            fs::create_symlink(at.parent_path() / "gone", at);
            break;
        case Special::device:
            // A device of its own where the test may make one, else the system's.
            if (::mknod(at.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) fs::create_symlink("/dev/null", at);
            break;
        case Special::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(at.string().size(), sizeof(address.sun_path));
            std::strcpy(address.sun_path, at.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
            break;
        }
    }
}

bool refusedAsNoFile(Special kind) { return kind != Special::danglingLink; }

// Runs a read on a thread of its own and hands back its answer. A read that
// has not answered in the time a test waits for another thread fails the
// test; the pipe is then given its end as often as it is opened, so that a
// reader held opening or reading it is let go (one that reads a device
// without end is stopped by the test program's watchdog).
std::string answerOf(const std::string& what, const fs::path& at, const std::function<std::string()>& read) {
    auto reading = std::async(std::launch::async, read);
    if (!ts::ready(what, reading)) {
        while (reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) ts::releasePipe(at);
    }
    return reading.get();
}

// One reader of a file by its path, on the file's place below one home.
struct Reader {
    // The file's place.
    fs::path at;
    // Asks the reader; its answer as the person or the caller sees it.
    std::function<std::string()> read;
    // Its answer with the good file there, and with each kind in its place.
    std::string good;
    std::function<std::string(Special)> refused;
};

struct Row {
    const char* name;
    // Lays the good file, and what it needs around it, below home.
    std::function<Reader(const fs::path& home)> make;
};

std::string sentenceOf(const std::function<std::string()>& fn) {
    try {
        return fn();
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return std::string("unexpected: ") + e.what();
    }
}

// What a person is told of the index: the subject of its one message, or the
// sentence the read failed with.
std::string subjectOrSentence(MailIndex& index) {
    return sentenceOf([&] {
        const auto rows = index.listRecentInbox("A", 10);
        return rows.size() == 1 ? rows[0].subject : "rows: " + std::to_string(rows.size());
    });
}

// Account A's inbox in the store with one message, "kept" unless its subject
// is given; its id.
int64_t addKeptMessage(samplestore::StoreBuilder& store, const std::string& subject = "kept") {
    samplestore::MessageRow row;
    row.mailbox = store.mailbox("imap://A/INBOX");
    row.subject = subject;
    row.dateReceived = 1000;
    return store.add(row);
}

// The store with that one message below home; its index file.
fs::path oneMessageStore(const fs::path& home, const std::string& subject) {
    samplestore::StoreBuilder store(home);
    addKeptMessage(store, subject);
    store.close();
    return MailIndex::Location::forHome(home).indexPath;
}

// The Mail stand-in's answer to the script for the home, with no desktop
// (without an answer in its file, nobody is asked): done when given, else
// what it printed; its error when it fails.
std::string standinAnswer(const fs::path& home, const std::string& script,
                          const std::optional<std::string>& done = std::nullopt) {
    Process::Options options;
    options.timeout = Seconds(120);
    options.environment = {{"HOME", home.string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    const auto result = Process::run((ts::binDir() / "osascript-standin").string(), {"-e", script}, options);
    if (result.timedOut) return "no answer";
    if (result.status != 0) return result.error;
    return done ? *done : result.output;
}

const std::string notADatabase = "Mail index read failed: file is not a database";

std::vector<Row> rows() {
    return {
        {"the Envelope Index",
         [](const fs::path& home) {
             samplestore::StoreBuilder store(home);
             addKeptMessage(store);
             store.close();
             auto location = MailIndex::Location::forHome(home);
             auto index = std::make_shared<MailIndex>(location);
             Reader r;
             r.at = location.indexPath;
             // One object throughout: what the index held before, and a
             // failed open, never keep it from the file put back.
             r.read = [index] { return subjectOrSentence(*index); };
             r.good = "kept";
             r.refused = [location](Special kind) {
                 return refusedAsNoFile(kind) ? notADatabase : MailIndexError::noStore(location.mailRoot).description();
             };
             return r;
         }},
        {"a message file",
         [](const fs::path& home) {
             samplestore::StoreBuilder store(home);
             const int64_t id = addKeptMessage(store);
             const fs::path file = store.writeEmlx("imap://A/INBOX", id, "Subject: kept\n\nbody");
             store.close();
             auto index = std::make_shared<MailIndex>(MailIndex::Location::forHome(home));
             Reader r;
             r.at = file;
             r.read = [index, id] {
                 return sentenceOf([&] { return Emlx::read("A", id, *index).value_or("not found"); });
             };
             r.good = "Subject: kept\n\nbody";
             r.refused = [](Special) { return std::string("not found"); };
             return r;
         }},
        {"triage.json",
         [](const fs::path& home) {
             const fs::path path = home / "triage.json";
             const Triage verdict(Triage::Kind::person, 0.75, 1, 0.9, Triage::Source::kestrel, "m",
                                  Timestamp(std::chrono::seconds(1'800'000'000)), 0.25);
             {
                 TriageStore first(path);
                 first.remember("mid:a", "A", verdict);
                 first.save();
             }
             // Loaded before the file changes: its next write reads the file.
             auto loaded = std::make_shared<TriageStore>(path);
             loaded->loadIfNeeded();
             Reader r;
             r.at = path;
             r.read = [path, loaded, verdict] {
                 TriageStore fresh(path);
                 const std::string found = fresh.lookup("mid:a", "A") ? "found" : "none";
                 const std::string saved = sentenceOf([&] {
                     loaded->remember("mid:b", "A", verdict);
                     loaded->save();
                     return std::string("saved");
                 });
                 return found + "; " + saved;
             };
             r.good = "found; saved";
             r.refused = [](Special kind) {
                 switch (kind) {
                     case Special::danglingLink:
                         return std::string("none; saved");  // no store yet: the write makes one
                     case Special::folder:
                     case Special::pipe:
                     case Special::zeroLink:
                     case Special::device:
                     case Special::socket:
                         break;
                 }
                 return std::string("none; The triage decisions could not be read: triage.json is not a regular file.");
             };
             return r;
         }},
        {"config.json",
         [](const fs::path& home) {
             const fs::path path = home / "config.json";
             ts::writeFile(path, R"({"hiddenAddresses": ["ann@example.com"]})");
             Reader r;
             r.at = path;
             r.read = [path] {
                 Config loaded;
                 const std::string said = ts::captureStderr([&] { loaded = Config::load(path, kNow); });
                 return (loaded == Config() ? std::string("defaults") : loaded.hiddenAddresses.at(0)) + "; " + said;
             };
             r.good = "ann@example.com; ";
             // A link that leads nowhere is set aside too: the person's link is kept.
             r.refused = [](Special) {
                 return std::string(
                     "defaults; corvane: config.json could not be read and was moved to "
                     "config.json.corrupt-1700000123.\n");
             };
             return r;
         }},
        {"the usage stamp",
         [](const fs::path& home) {
             const fs::path path = home / "helper-last-used";
             ts::writeFile(path, "2026-12-13T07:30:05Z");
             Reader r;
             r.at = path;
             r.read = [path] {
                 const auto used = HelperUsage::Stamp(path).lastUsed();
                 return used ? text::iso8601(*used) : std::string("never");
             };
             r.good = "2026-12-13T07:30:05Z";
             r.refused = [](Special) { return std::string("never"); };
             return r;
         }},
        {"the Mail stand-in's accounts",
         [](const fs::path& home) {
             const fs::path data = samplestore::StorePaths::forHome(home).mailRoot / "MailData";
             fs::create_directories(data);
             const fs::path path = data / "Accounts.standin.json";
             ts::writeFile(path, R"([{"id": "A", "name": "Work", "enabled": true, "addresses": ["a@b.c"]}])");
             Reader r;
             r.at = path;
             r.read = [home] { return standinAnswer(home, MailScripting::script::listAccounts(), "listed"); };
             r.good = "listed";
             r.refused = [path](Special kind) {
                 if (kind == Special::danglingLink) return std::string("listed");  // none, as without the file
                 return "0:0: execution error: Mail got an error: Can\u2019t read \u201C" + path.string() +
                        "\u201D because " + (kind == Special::folder ? "it is a folder" : "it is not a regular file") +
                        ". (-10000)\n";
             };
             return r;
         }},
        {"the Mail stand-in's index",
         [](const fs::path& home) {
             samplestore::StoreBuilder store(home);
             const int64_t id = addKeptMessage(store);
             store.writeAccounts({{"A", "Work", true, {"a@b.c"}}});
             store.close();
             const fs::path path = MailIndex::Location::forHome(home).indexPath;
             Reader r;
             r.at = path;
             r.read = [home, id] {
                 return standinAnswer(home, MailScripting::script::setRead("A", id, true), "marked");
             };
             r.good = "marked";
             r.refused = [path](Special kind) {
                 const char* why = kind == Special::folder         ? "it is a folder"
                                   : kind == Special::danglingLink ? "it does not exist"
                                                                   : "it is not a database";
                 return "0:0: execution error: Mail got an error: Can\u2019t read \u201C" + path.string() +
                        "\u201D because " + why + ". (-10000)\n";
             };
             return r;
         }},
        {"the Mail stand-in's dialog answer",
         [](const fs::path& home) {
             const fs::path data = samplestore::StorePaths::forHome(home).mailRoot / "MailData";
             fs::create_directories(data);
             const fs::path path = data / "Dialog.standin.json";
             ts::writeFile(path, R"({"answer": "Send"})");
             Reader r;
             r.at = path;
             r.read = [home] {
                 return standinAnswer(
                     home, Approval::script(Approval::dialog(OutgoingMail("me@example.org", "a@b.c", "s", "b"))));
             };
             r.good = "Send\n";
             r.refused = [](Special) {
                 return std::string(
                     "0:0: execution error: System Events got an error: No user interaction allowed. (-1713)\n");
             };
             return r;
         }},
    };
}

TEST(SpecialFiles, EveryFileReadByAPathIsReadOnlyWhenItIsAFileAndNeverWaitedOn) {
    for (const auto& row : rows()) {
        for (const auto& special : specials) {
            SCOPED_TRACE(std::string(row.name) + ", " + special.name);
            ts::TempDir home;
            Reader reader = row.make(home.path());
            const fs::path good = home.path() / "good-copy";
            fs::copy_file(reader.at, good);
            EXPECT_EQ(answerOf("the good file to be read", reader.at, reader.read), reader.good);

            fs::remove(reader.at);
            lay(special.kind, reader.at);
            EXPECT_EQ(answerOf(std::string(row.name) + " to be read", reader.at, reader.read),
                      reader.refused(special.kind));

            // Whatever the reader made of it, the good file is put back.
            for (const auto& entry : fs::directory_iterator(reader.at.parent_path()))
                if (entry.path().filename().string().rfind(reader.at.filename().string(), 0) == 0)
                    fs::remove_all(entry.path());
            fs::copy_file(good, reader.at);
            EXPECT_EQ(answerOf("the file put back to be read", reader.at, reader.read), reader.good);
        }
    }
}

// Whatever lies beside a store Mail keeps open: the -wal its changes go to
// first and the -shm its readers share. SQLite opens both by their paths when
// it reads a store kept so, as Mail keeps its own.
TEST(SpecialFiles, TheIndexsWalAndShmAreReadOnlyWhenTheyAreFilesAndNeverBlamedOnPermissions) {
    const Laid kinds[] = {
        {"a pipe", Special::pipe},     {"a link to /dev/zero", Special::zeroLink},
        {"a device", Special::device}, {"a folder", Special::folder},
        {"a socket", Special::socket},
    };
    for (const char* companion : {"-wal", "-shm"}) {
        for (const auto& laid : kinds) {
            SCOPED_TRACE(std::string(laid.name) + " at " + companion);
            ts::TempDir home;
            const fs::path indexPath = oneMessageStore(home.path(), "kept");
            {
                sqlite3* db = nullptr;
                ASSERT_EQ(sqlite3_open_v2(indexPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
                EXPECT_EQ(sqlite3_exec(db, "pragma journal_mode = wal", nullptr, nullptr, nullptr), SQLITE_OK);
                sqlite3_close_v2(db);
            }
            const fs::path at = indexPath.string() + companion;
            lay(laid.kind, at);
            auto location = MailIndex::Location::forHome(home.path());
            auto index = std::make_shared<MailIndex>(location);
            const std::string said = "Mail index read failed: " + at.string() + " is not a regular file";
            EXPECT_EQ(answerOf("the index to be read", at, [&] { return subjectOrSentence(*index); }), said);
            // The check behind Setup says the same, and no access is wanting.
            EXPECT_EQ(answerOf("the index to be checked", at,
                               [&] {
                                   try {
                                       index->check();
                                       return std::string("read");
                                   } catch (const MailIndexError& e) {
                                       return e.kind() == MailIndexError::Kind::sqlite ? e.description()
                                                                                       : "not a read failure";
                                   }
                               }),
                      said);

            fs::remove_all(at);
            EXPECT_EQ(answerOf("the index to be read again", at, [&] { return subjectOrSentence(*index); }), "kept");
        }
    }
}

// SQLite's opens of one path, with one step of the test before each in turn:
// what another program puts in the file's place while the index opens it.
// Stands between SQLite and the open the index gave it, which it calls on;
// so the index must have opened a store once before it is made.
class AtEachOpen {
public:
    AtEachOpen(fs::path path, std::vector<std::function<void()>> steps)
        : path_(std::move(path)), steps_(std::move(steps)) {
        vfs_ = sqlite3_vfs_find(nullptr);
        next_ = reinterpret_cast<Open>(vfs_->xGetSystemCall(vfs_, "open"));
        current_ = this;
        vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&AtEachOpen::open));
    }
    ~AtEachOpen() {
        vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(next_));
        current_ = nullptr;
    }
    AtEachOpen(const AtEachOpen&) = delete;
    AtEachOpen& operator=(const AtEachOpen&) = delete;

private:
    using Open = int (*)(const char*, int, int);
    static int open(const char* path, int flags, int mode) {
        AtEachOpen* self = current_;
        if (self && self->path_ == path && self->taken_ < self->steps_.size()) self->steps_[self->taken_++]();
        return next_(path, flags, mode);
    }

    fs::path path_;
    std::vector<std::function<void()>> steps_;
    size_t taken_ = 0;
    sqlite3_vfs* vfs_ = nullptr;
    static inline std::atomic<AtEachOpen*> current_ = nullptr;
    static inline Open next_ = nullptr;
};

// Mail puts a rebuilt index in place by rename. One that comes in while the
// index opens the file it found a moment before is a good index all the same:
// it is opened again, and read. What comes in then is opened again as the
// first was, without waiting on it: a pipe is answered at once.
TEST(SpecialFiles, AnIndexReplacedWhileItOpensIsOpenedAgainWithoutWaiting) {
    ts::TempDir home, other;
    const fs::path indexPath = oneMessageStore(home.path(), "first");
    const fs::path first = home.path() / "first";
    const fs::path second = home.path() / "second";
    fs::copy_file(indexPath, first);
    fs::copy_file(oneMessageStore(other.path(), "second"), second);
    const auto putInPlace = [&](const fs::path& file) {
        return [&indexPath, file] {
            const fs::path next = indexPath.string() + ".next";
            fs::create_hard_link(file, next);
            fs::rename(next, indexPath);
        };
    };
    const auto pipeInPlace = [&indexPath] {
        const fs::path next = indexPath.string() + ".next";
        ASSERT_EQ(::mkfifo(next.c_str(), 0600), 0);
        fs::rename(next, indexPath);
    };
    struct Case {
        const char* name;
        std::vector<std::function<void()>> steps;
        std::set<std::string> answers;
    };
    const Case cases[] = {
        {"a good index comes in", {putInPlace(second)}, {"second"}},
        {"a good index comes in, then a pipe", {putInPlace(second), pipeInPlace}, {notADatabase}},
        {"another good index comes in at every open",
         {putInPlace(second), putInPlace(first), putInPlace(second), putInPlace(first), putInPlace(second),
          putInPlace(first), putInPlace(second), putInPlace(first)},
         {"first", "second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(indexPath);
        fs::copy_file(first, indexPath);
        {
            MailIndex opened(MailIndex::Location::forHome(home.path()));
            ASSERT_EQ(subjectOrSentence(opened), "first");
        }
        MailIndex index(MailIndex::Location::forHome(home.path()));
        std::string answer;
        {
            AtEachOpen replacing(indexPath, c.steps);
            answer = answerOf("the index to be read", indexPath, [&] { return subjectOrSentence(index); });
        }
        EXPECT_TRUE(c.answers.count(answer)) << answer;
    }
}

// corvane-mcp for the home, initialized.
class Server : public ts::ServerProgram {
public:
    explicit Server(const fs::path& home) : ServerProgram(ts::binDir() / "corvane-mcp", {{"HOME", home.string()}}) {
        send(ts::initializeLine("init", "2025-06-18"));
        EXPECT_EQ(next()["result"]["protocolVersion"], "2025-06-18");
        send(ts::initializedLine());
    }

    // Whether the call failed, and its text; meanwhile runs once the call is
    // asked, before its answer is read.
    std::pair<bool, std::string> call(const std::string& id, const std::string& tool, const ts::Value& arguments,
                                      const std::function<void()>& meanwhile = {}) {
        send(ts::callLine(id, tool, arguments));
        if (meanwhile) meanwhile();
        const ts::Value answer = next();
        EXPECT_EQ(answer["id"], id);
        return {answer["result"].value("isError", false), answer["result"]["content"][0].value("text", "")};
    }
};

// The server started with a pipe where the Envelope Index goes answers every
// call that reads it with the sentence of a damaged index, at once and each
// time; once the index is put back, the next call lists the inbox; and it
// ends as soon as its input closes.
// A store of 40 messages below home, dated now; its index file.
fs::path generatedStore(const fs::path& home) {
    samplestore::GeneratorOptions options;
    options.home = home;
    options.messages = 40;
    options.seed = 7;
    options.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    samplestore::generate(options);
    return samplestore::StorePaths::forHome(home).indexPath;
}

const ts::Value inboxArguments{{"days", 90}, {"limit", 200}};

TEST(SpecialFiles, TheServerWithAPipeForItsIndexAnswersAndEndsAtOnce) {
    ts::TempDir home;
    const fs::path index = generatedStore(home.path());
    const fs::path kept = home.path() / "Envelope Index kept";
    fs::rename(index, kept);
    ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);

    Server server(home.path());
    for (const char* id : {"first", "second"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(server.call(id, "list_inbox", inboxArguments), std::make_pair(true, notADatabase));
    }

    fs::remove(index);
    fs::rename(kept, index);
    const auto listed = server.call("after", "list_inbox", inboxArguments);
    EXPECT_FALSE(listed.first) << listed.second;
    const auto rows = json::parse(listed.second);
    ASSERT_TRUE(rows && rows->is_array()) << listed.second;
    EXPECT_FALSE(rows->empty());
    server.expectEndsCleanly();
}

// Two good indexes renamed into the index's place in turn, as Mail puts one it
// rebuilt there, under a running server: each is read as the good index it
// is, never as a damaged one nor as one this user may not read. Every call
// meanwhile lists the inbox. However slowly the renaming runs beside the
// calls, each call is on its way while both indexes are put in place.
TEST(SpecialFiles, TheServerReadsGoodIndexesRenamedIntoPlaceInTurn) {
    ts::TempDir home;
    const fs::path index = generatedStore(home.path());
    const fs::path first = home.path() / "first", second = home.path() / "second";
    fs::copy_file(index, first);
    fs::copy_file(index, second);
    Server server(home.path());
    ASSERT_FALSE(server.call("before", "list_inbox", inboxArguments).first);

    constexpr int calls = 200;
    std::vector<std::string> failed;
    {
        ts::RenamedInTurn renaming(index, {first, second}, std::chrono::microseconds(100));
        for (int i = 0; i < calls; ++i) {
            std::optional<std::string> stopped;
            auto [isError, text] = server.call(std::to_string(i), "list_inbox", inboxArguments,
                                               [&] { stopped = renaming.waitForRenames(2); });
            ASSERT_FALSE(stopped) << *stopped;
            if (isError) failed.push_back(std::move(text));
        }
    }
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << calls << " calls failed, the first with: " << failed[0];
    server.expectEndsCleanly();
}

}  // namespace SpecialFilesTest_cpp
}  // namespace
