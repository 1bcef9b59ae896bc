// Every file the programs read by a path, with something other than a file in
// its place: a pipe, a link to /dev/zero, a folder and a link that leads
// nowhere. Each reader answers at once, as its own sentence or its default
// says, never waits on a pipe nor reads a device without end, and reads the
// file again once it is put back. Then the server itself, with a pipe where
// the Envelope Index goes.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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

enum class Special { pipe, zeroLink, folder, danglingLink };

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

// Account A's inbox in the store with one message, "kept"; its id.
int64_t addKeptMessage(samplestore::StoreBuilder& store) {
    samplestore::MessageRow row;
    row.mailbox = store.mailbox("imap://A/INBOX");
    row.subject = "kept";
    row.dateReceived = 1000;
    return store.add(row);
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
             r.read = [index] {
                 return sentenceOf([&] {
                     const auto rows = index->listRecentInbox("A", 10);
                     return rows.size() == 1 ? rows[0].subject : "rows: " + std::to_string(rows.size());
                 });
             };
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

// corvane-mcp for the home, initialized.
class Server : public ts::ServerProgram {
public:
    explicit Server(const fs::path& home) : ServerProgram(ts::binDir() / "corvane-mcp", {{"HOME", home.string()}}) {
        send(ts::initializeLine("init", "2025-06-18"));
        EXPECT_EQ(next()["result"]["protocolVersion"], "2025-06-18");
        send(ts::initializedLine());
    }

    // Whether the call failed, and its text.
    std::pair<bool, std::string> call(const std::string& id, const std::string& tool, const ts::Value& arguments) {
        send(ts::callLine(id, tool, arguments));
        const ts::Value answer = next();
        EXPECT_EQ(answer["id"], id);
        return {answer["result"].value("isError", false), answer["result"]["content"][0].value("text", "")};
    }
};

// The server started with a pipe where the Envelope Index goes answers every
// call that reads it with the sentence of a damaged index, at once and each
// time; once the index is put back, the next call lists the inbox; and it
// ends as soon as its input closes.
TEST(SpecialFiles, TheServerWithAPipeForItsIndexAnswersAndEndsAtOnce) {
    ts::TempDir home;
    samplestore::GeneratorOptions options;
    options.home = home.path();
    options.messages = 40;
    options.seed = 7;
    options.now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    samplestore::generate(options);
    const fs::path index = samplestore::StorePaths::forHome(home.path()).indexPath;
    const fs::path kept = home.path() / "Envelope Index kept";
    fs::rename(index, kept);
    ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);

    Server server(home.path());
    const ts::Value inbox{{"days", 90}, {"limit", 200}};
    for (const char* id : {"first", "second"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(server.call(id, "list_inbox", inbox), std::make_pair(true, notADatabase));
    }

    fs::remove(index);
    fs::rename(kept, index);
    const auto listed = server.call("after", "list_inbox", inbox);
    EXPECT_FALSE(listed.first) << listed.second;
    const auto rows = json::parse(listed.second);
    ASSERT_TRUE(rows && rows->is_array()) << listed.second;
    EXPECT_FALSE(rows->empty());
    server.expectEndsCleanly();
}

}  // namespace SpecialFilesTest_cpp
}  // namespace
