/*
 * Exercises how Corvane registers its helper with AI assistants: by merging an entry into a JSON
 * settings file, by running an assistant's own command, or by building a link that an opener
 * receives. The merge tests run the same cases against Claude Desktop and Gemini CLI through a
 * table of function pointers, laying a file under the fixture's home, connecting, then comparing
 * the bytes, mode and connected check. A hook in the fixture's locations fires just before a merge
 * replaces the file, which lets tests change the file or cancel at that moment. Command and opener
 * tests install scripted fake programs and read back their recorded starts.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Connectors.hpp"
#include "ConnectorsFixture.hpp"
#include "Platform/Workspace.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using ConnectorError = Connectors::ConnectorError;

namespace {
namespace ConnectorsRegistrationTest_cpp {

// None of these tests creates a program at this path. The connected checks compare it with the
// path in the settings and do not resolve it, as the case with "MacOS/../MacOS" shows by expecting
// false.
const fs::path helper = "/Applications/Corvane.app/Contents/MacOS/corvane-mcp";

// The entry as parsed JSON, for comparisons where layout does not matter. Json::array() makes
// "args" an empty list, and the default object type sorts its keys, so a dump puts "args" before
// "command".
Json entry(const fs::path& command = helper) { return {{"command", command.string()}, {"args", Json::array()}}; }

// The deepest nesting a settings file may have (json::maxDepth).
constexpr size_t depthLimit = 256;

// Each level is one bracket pair: nestedArrays(3) is "[[[]]]". The callers wrap the result in an
// object, which counts as a level of its own, so 255 arrays inside it reach the limit of 256 and
// 256 arrays go one past it.
std::string nestedArrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

class ConnectorsRegistration : public ConnectorsFixture {
protected:
    // One assistant whose settings file Corvane merges by itself. A function pointer carries no
    // default arguments, so connect() supplies the null token that a direct call of the merge
    // function may leave out. Some tests compare the merge pointer to tell which assistant they
    // are on.
    struct Target {
        const char* name;
        fs::path (*path)();
        void (*merge)(const fs::path&, const CancelToken*);
        bool (*connected)(const fs::path&);
        void connect(const fs::path& server, const CancelToken* cancel = nullptr) const { merge(server, cancel); }
    };
    // The member types of Target pick the overload here: geminiConfig without arguments returns
    // the path of the file, while geminiConfig with bytes and a helper is the check on its
    // content. An assistant added to this table runs through every test that loops over it,
    // including those whose expectations name one assistant.
    static constexpr Target targets[] = {
        {"Claude Desktop", Connectors::claudeDesktopConfig, Connectors::connectClaudeDesktop,
         Connectors::isClaudeDesktopConnected},
        {"Gemini CLI", Connectors::geminiConfig, Connectors::connectGemini, Connectors::isGeminiConnected},
    };

    // The mode is set after the bytes are written, for two reasons: a mode such as 0444 or 0 would
    // get in the way of the write, and chmod sets the exact bits whatever the umask is.
    static void place(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
        fs::create_directories(path.parent_path());
        writeFile(path, bytes);
        ::chmod(path.c_str(), mode);
    }
};

TEST_F(ConnectorsRegistration, JSONMergeSetsOnlyOurEntryAndKeepsEverythingElse) {
    const Json others = {
        {"theme", "dark"},
        {"numbers", {1, 2.5, -3, 12345678901234567890ull}},
        {"mcpServers",
         {{"github", {{"command", "npx"}, {"args", {"-y", "server-github"}}, {"env", {{"TOKEN", "s3cret"}}}}},
          {"corvane", {{"command", "/old/corvane-mcp"}, {"args", {"--old"}}}}}}};
    // No value in existing means that there is no file at all, while an empty string means a file
    // of 0 bytes. Both must end as a new file holding our entry alone.
    struct Case {
        const char* label;
        std::optional<std::string> existing;
        Json expected;
    } cases[] = {
        {"absent", std::nullopt, {{"mcpServers", {{"corvane", entry()}}}}},
        {"0 bytes", "", {{"mcpServers", {{"corvane", entry()}}}}},
        {"empty object", "{}", {{"mcpServers", {{"corvane", entry()}}}}},
        {"others kept, old entry replaced", others.dump(),
         [&] {
             // Starts from a copy of the input and assigns only our entry, so whatever else the
             // merge drops or alters makes the comparison fail. The number 12345678901234567890 is
             // part of that: it is above the signed 64-bit maximum of about 9.22e18 and survives
             // only as an unsigned integer.
             Json e = others;
             e["mcpServers"]["corvane"] = entry();
             return e;
         }()},
        {"servers null",
         R"({"mcpServers": null, "x": null})",
         {{"mcpServers", {{"corvane", entry()}}}, {"x", nullptr}}},
        {"nested to the limit",
         "{\"deep\": " + nestedArrays(depthLimit - 1) + "}",
         {{"deep", Json::parse(nestedArrays(depthLimit - 1))}, {"mcpServers", {{"corvane", entry()}}}}},
    };
    for (const auto& target : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target.name) + ": " + c.label);
            auto path = target.path();
            // Each case starts with an empty home. A backup left by an earlier case would
            // otherwise spoil the backup check at the end of the loop.
            fs::remove_all(home);
            if (c.existing) place(path, *c.existing);
            // This holds for the case with an old entry too: the name "corvane" is there, but its
            // command is another path, and that does not count as connected.
            EXPECT_FALSE(target.connected(helper));
            target.connect(helper);
            auto written = readFile(path);
            EXPECT_EQ(Json::parse(written), c.expected);
            // A file made anew is pretty-printed, keys sorted.
            if (!c.existing || c.existing->empty()) {
                // Byte equality is asked for only where there was no layout to follow. The other
                // cases here are compared as parsed values, and the next test pins their bytes.
                EXPECT_EQ(written, c.expected.dump(2));
            }
            EXPECT_TRUE(target.connected(helper));
            // Only content we replaced is backed up.
            EXPECT_EQ(fs::exists(Connectors::geminiBackup()),
                      target.merge == Connectors::connectGemini && c.existing && !c.existing->empty());
        }
    }
}

// A file the person laid out by hand, or the assistant wrote its own way,
// keeps every byte but our entry's: its indentation, line breaks, key order,
// escapes and number forms. The entry is laid out as its neighbours are.
TEST_F(ConnectorsRegistration, TheMergeKeepsTheFileAsItWasAroundTheEntry) {
    // The raw text of the path goes straight into the expected JSON, which works because it holds
    // no character that JSON has to escape.
    const std::string h = helper.string();
    // Our entry goes after the other server, the rest of the file around them.
    const std::string servers =
        "{\n"
        "    \"theme\": \"dark\",\n"
        "    \"mcpServers\": {\n"
        "        \"github\": {\n"
        "            \"command\": \"npx\",\n"
        "            \"args\": [\"-y\", \"server-github\"]\n"
        "        }";
    // The text is cut right after the closing brace of "github", the point where a comma and our
    // entry must go. The number 1.50 shows that the file is not parsed and dumped again, since
    // that would turn it into 1.5.
    const std::string rest = "\n    },\n    \"zoom\": 1.50\n}";
    // The expected entry takes its style from the text around it. In the file indented by four,
    // its braces stand at 8 columns and its keys at 12. In the one-line file without spaces it is
    // written without them, and in a line that has a space after each colon it has them too.
    struct Case {
        const char* label;
        std::string before;
        std::string after;
    } cases[] = {
        {"indented by four, another server before ours", servers + rest,
         servers +
             ",\n"
             "        \"corvane\": {\n"
             "            \"args\": [],\n"
             "            \"command\": \"" +
             h + "\"\n        }" + rest},
        {"tabs and CRLF, our old entry replaced where it stands",
         "{\r\n\t\"mcpServers\": {\r\n\t\t\"corvane\": {\"command\": \"/old/corvane-mcp\", \"args\": [\"--old\"]},\r\n"
         "\t\t\"b\": {}\r\n\t}\r\n}\r\n",
         "{\r\n\t\"mcpServers\": {\r\n\t\t\"corvane\": {\r\n\t\t\t\"args\": [],\r\n\t\t\t\"command\": \"" + h +
             "\"\r\n\t\t},\r\n\t\t\"b\": {}\r\n\t}\r\n}\r\n"},
        {"one line, keys unsorted, escapes kept",
         R"({"z":1,"a":"\/x\u00e9","mcpServers":{"x":{"command":"\/bin\/x"}}})",
         R"({"z":1,"a":"\/x\u00e9","mcpServers":{"x":{"command":"\/bin\/x"},"corvane":{"args":[],"command":")" + h +
             R"("}}})"},
        {"no servers yet", "{\n  \"theme\": \"dark\"\n}\n",
         "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"corvane\": {\n      \"args\": [],\n      \"command\": \"" +
             h + "\"\n    }\n  }\n}\n"},
        {"servers empty, on a spaced line", R"({ "mcpServers": {}, "theme": "dark" })",
         R"({ "mcpServers": {"corvane": {"args": [], "command": ")" + h + R"("}}, "theme": "dark" })"},
        {"servers null", R"({"mcpServers": null})",
         R"({"mcpServers": {"corvane": {"args": [], "command": ")" + h + R"("}}})"},
        // Of a name given twice every reader keeps the last, whatever its escapes.
        {"servers given twice, the last with an escape",
         R"({"mcpServers": {"a": {}}, "mcp\u0053ervers": {"corvane": {"command": "/old"}}})",
         R"({"mcpServers": {"a": {}}, "mcp\u0053ervers": {"corvane": {"args": [], "command": ")" + h + R"("}}})"},
        {"a byte-order mark and white space around", "\xEF\xBB\xBF  {\"a\": 1}  \n",
         "\xEF\xBB\xBF  {\"a\": 1, \"mcpServers\": {\"corvane\": {\"args\": [], \"command\": \"" + h + "\"}}}  \n"},
    };
    for (const auto& target : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target.name) + ": " + c.label);
            fs::remove_all(home);
            place(target.path(), c.before);
            target.connect(helper);
            EXPECT_EQ(readFile(target.path()), c.after);
            // The check has to read the file the way the merge does. In the case with "mcpServers"
            // given twice, the first object has no "corvane", so this passes only if the check
            // takes the last one and decodes the escape in its name.
            EXPECT_TRUE(target.connected(helper));
        }
    }
}

// Every check reads a settings file up to maxSettingsBytes: a merge never
// writes one larger. A file the entry would take past the bound is written
// without its white space when that fits, and refused, as it was, when not.
TEST_F(ConnectorsRegistration, AMergeNeverWritesAFileLargerThanEveryCheckReads) {
    // The sizes below are derived from this constant, so they move with it. The "16 MB" in the
    // expected sentences is plain text and would have to be changed by hand.
    const size_t bound = Connectors::maxSettingsBytes;
    // Both merges keep to the bound alike; each file of this size costs
    // seconds under the sanitizers, so Claude Desktop's stands for both.
    const fs::path path = Connectors::claudeDesktopConfig();

    // Laid out with room to spare: written compactly, every value kept.
    const std::string spaced = "{\"pad\": \"x\"" + std::string(bound - 12, ' ') + "}";
    // The text before the padding is 11 bytes and the closing brace is 1, so bound - 12 spaces
    // give exactly the bound. Such a file may still be read, but no entry can be added without
    // dropping white space.
    ASSERT_EQ(spaced.size(), bound);
    place(path, spaced);
    Connectors::connectClaudeDesktop(helper);
    // All of the padding is gone, and so is the space after the first colon: the fallback writes
    // the whole file compactly, not only the new entry.
    EXPECT_EQ(readFile(path),
              R"({"pad":"x","mcpServers":{"corvane":{"args":[],"command":")" + helper.string() + R"("}}})");
    EXPECT_TRUE(Connectors::isClaudeDesktopConnected(helper));

    // Compact already: the entry does not fit.
    const std::string full = "{\"pad\":\"" + std::string(bound - 16 - 10, 'x') + "\"}";
    // The frame around the padding is 8 bytes before it and 2 after, so the file is bound - 16
    // bytes long. The start of our entry, a comma, the quoted "mcpServers", a colon and a brace,
    // takes 15 bytes already, so the whole entry cannot fit, and there is no white space to give
    // up.
    place(path, full);
    try {
        Connectors::connectClaudeDesktop(helper);
        // ADD_FAILURE records the failure without leaving the test, so the checks after the try
        // block still run and tell whether the file was touched.
        ADD_FAILURE() << "connected";
    } catch (const ConnectorError& e) {
        EXPECT_EQ(e.kind(), ConnectorError::Kind::wouldBeTooLarge);
        EXPECT_EQ(e.description(), path.string() +
                                       " would be larger than 16 MB with Corvane's entry, which no settings file "
                                       "needs, so Corvane leaves it alone. Fix or delete it, then try again.");
    }
    // Compared as a bool on purpose: EXPECT_EQ would print both strings on a mismatch, and each is
    // nearly as long as the bound.
    EXPECT_TRUE(readFile(path) == full) << "the file changed";
    EXPECT_FALSE(Connectors::isClaudeDesktopConnected(helper));
}

// The copies a merge writes beside the settings file before it replaces it.
size_t copiesBeside(const fs::path& settings) {
    // For a file named settings.json this counts names that start with ".settings.json.tmp-". The
    // folder has to exist, because directory_iterator throws when it does not, so tests without a
    // settings file must create its folder first.
    size_t copies = 0;
    for (const auto& item : fs::directory_iterator(settings.parent_path()))
        if (item.path().filename().string().starts_with("." + settings.filename().string() + ".tmp-")) ++copies;
    return copies;
}

// The assistant (or an editor) writes its settings file while we merge it:
// at the last moment before ours replaces it, the file we read is no longer
// the one there. What it wrote is kept and our entry merged into it, however
// it wrote the file; a file that changes at every try is left as the other
// program has it, with a sentence.
TEST_F(ConnectorsRegistration, WhatAnotherProgramWritesWhileWeMergeIsKept) {
    const std::string original = R"({"mcpServers": {"a": {"command": "/a"}}})";
    // It differs from the original by a second server and a theme, so a merge made from the stale
    // first reading would lose both, and the comparison below would show it.
    const std::string theirs = R"({"mcpServers": {"a": {"command": "/a"}, "b": {"command": "/b"}}, "theme": "dark"})";
    struct Case {
        const char* label;
        void (*write)(const fs::path& path, const std::string& bytes);
    } cases[] = {
        {"in place", [](const fs::path& path, const std::string& bytes) { writeFile(path, bytes); }},
        {"by renaming a new file over it",
         [](const fs::path& path, const std::string& bytes) {
             // The rename puts a different file at the path, while writing in place changes the
             // bytes of the same file. The merge has to notice both kinds of change.
             const fs::path fresh = path.string() + ".new";
             writeFile(fresh, bytes);
             fs::rename(fresh, path);
         }},
    };
    for (const auto& target : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target.name) + ": " + c.label);
            fs::remove_all(home);
            place(target.path(), original);
            int calls = 0;
            // Each round copies the fixture's locations and sets its own hook, which counts into
            // this round's variable. It must be installed before connect() is called.
            auto places = locations;
            places.beforeReplacing = [&](const fs::path& settings) {
                // Only the first call interferes. The merge then finds that the file is no longer
                // the one it read, starts again from the new content and reaches the hook a second
                // time, where nothing changes and the replacement goes ahead. That makes two
                // calls.
                if (++calls == 1) c.write(settings, theirs);
            };
            setLocations(places);
            target.connect(helper);
            EXPECT_EQ(calls, 2) << "merged again from the new file";
            Json expected = Json::parse(theirs);
            expected["mcpServers"]["corvane"] = entry();
            EXPECT_EQ(Json::parse(readFile(target.path())), expected);
            EXPECT_EQ(copiesBeside(target.path()), 0u);
        }
    }

    // A file that changes between every reading and writing.
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        fs::remove_all(home);
        place(target.path(), original);
        int calls = 0;
        std::string last;
        auto places = locations;
        places.beforeReplacing = [&](const fs::path& settings) {
            ++calls;
            // The "round" value grows by one x at each call, "x", then "xx", so no two writings
            // have the same bytes or length and every try sees a changed file.
            last = R"({"mcpServers": {}, "round": ")" + std::string(calls, 'x') + "\"}";
            writeFile(settings, last);
        };
        setLocations(places);
        try {
            target.connect(helper);
            ADD_FAILURE() << "connected";
        } catch (const ConnectorError& e) {
            EXPECT_EQ(e.kind(), ConnectorError::Kind::keptChanging);
            EXPECT_EQ(e.description(), target.path().string() +
                                           " kept changing while Corvane added its entry, so Corvane left it as it is. "
                                           "Try again in a moment.");
        }
        // One hook call for each try: the merge neither gives up early nor goes on without end.
        // The file must then hold what the last call wrote, without our entry.
        EXPECT_EQ(calls, Connectors::mergeTries);
        EXPECT_EQ(readFile(target.path()), last);
        EXPECT_EQ(copiesBeside(target.path()), 0u);
    }
}

// Cancelled (the app quits) at any moment of a merge, up to the last one
// before the file is replaced: the merge ends there, the file is as it was
// (or still missing) and no copy of ours is left beside it.
TEST_F(ConnectorsRegistration, ACancelledMergeLeavesTheFileAsItWas) {
    const std::string original = "{\n  \"mcpServers\": {\"a\": {\"command\": \"/a\"}}\n}\n";
    struct Case {
        const char* label;
        bool cancelledBefore;  // else at the last moment
        bool fileThere;
    } cases[] = {
        {"before it begins", true, true},
        {"before it begins, no file yet", true, false},
        {"just before the replacement", false, true},
        {"just before the replacement, no file yet", false, false},
    };
    for (const auto& target : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target.name) + ": " + c.label);
            fs::remove_all(home);
            // The folder is made even when there is to be no file in it, since copiesBeside()
            // lists it at the end.
            fs::create_directories(target.path().parent_path());
            if (c.fileThere) place(target.path(), original);
            CancelToken cancel;
            if (c.cancelledBefore) cancel.cancel();
            auto places = locations;
            // The hook is set in every case. It matters only where the token is not cancelled
            // beforehand: there the merge has prepared its new content and is stopped at the last
            // step before the replacement.
            places.beforeReplacing = [&](const fs::path&) { cancel.cancel(); };
            setLocations(places);
            try {
                target.connect(helper, &cancel);
                ADD_FAILURE() << "connected";
            } catch (const ConnectorError& e) {
                EXPECT_EQ(e.kind(), ConnectorError::Kind::stopped);
                EXPECT_EQ(e.description(),
                          target.path().string() + " was left as it was: Corvane stopped before adding its entry.");
            }
            if (c.fileThere) {
                EXPECT_EQ(readFile(target.path()), original);
            } else {
                EXPECT_FALSE(fs::exists(target.path()));
            }
            EXPECT_EQ(copiesBeside(target.path()), 0u);
        }
    }
    // The merge itself gives up once cancelled, file or no file.
    CancelToken cancelled;
    // Here the functions that only compute the merged text are called directly. They must watch
    // the token themselves, not leave that to the code that writes the file.
    cancelled.cancel();
    EXPECT_THROW(Connectors::mergedClaudeDesktopConfig(original, helper, &cancelled), ConnectorError);
    EXPECT_THROW(Connectors::mergedGeminiConfig(original, helper, &cancelled), ConnectorError);
}

// Input that does not parse, or whose top level is no object, is refused. The two handlers below
// split the cases: Claude Desktop with broken JSON must fail with something other than a
// ConnectorError, and each other pair must fail with unreadableConfig. The mode 0640 shows that
// the permissions are left alone as well.
TEST_F(ConnectorsRegistration, UnusableSettingsAreLeftUntouched) {
    struct Case {
        const char* label;
        std::string bytes;
        bool desktopReaderError;  // Claude Desktop reports the JSON reader's own error
    } cases[] = {
        {"not JSON", "{\"mcpServers\": {", true},
        {"an array", "[]", false},
        {"a number", "42", false},
    };
    for (const auto& target : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target.name) + ": " + c.label);
            auto path = target.path();
            place(path, c.bytes, 0640);
            try {
                target.connect(helper);
                ADD_FAILURE() << "connected";
            } catch (const ConnectorError& e) {
                // The handler for ConnectorError stands first, so one that arrives where the JSON
                // reader's own error is due is caught here and fails this line.
                EXPECT_FALSE(target.merge == Connectors::connectClaudeDesktop && c.desktopReaderError);
                EXPECT_EQ(e.kind(), ConnectorError::Kind::unreadableConfig);
                EXPECT_EQ(e.description(), path.string() + " is not valid JSON. Fix or delete it, then try again.");
            } catch (const std::exception& e) {
                EXPECT_TRUE(target.merge == Connectors::connectClaudeDesktop && c.desktopReaderError) << e.what();
            }
            EXPECT_EQ(readFile(path), c.bytes);
            EXPECT_EQ(fileMode(path), 0640u);
            EXPECT_FALSE(target.connected(helper));
        }
    }
}

// What lies at the settings path, or in it, that merging would damage: each is
// refused with a sentence naming the file, which stays exactly as it was, and
// none of them ever makes a connect or a check wait.
TEST_F(ConnectorsRegistration, SettingsThatMergingWouldDamageAreRefusedAndLeftAsTheyAre) {
    struct Case {
        const char* label;
        // Lays the case at the path. A function is needed rather than bytes because some cases are
        // not regular files, or get their size or mode in a special way.
        void (*lay)(const fs::path& path);
        ConnectorError::Kind kind;
        const char* sentence;  // after the path
    } cases[] = {
        {"nested past the limit", [](const fs::path& p) { place(p, "{\"deep\": " + nestedArrays(depthLimit) + "}"); },
         ConnectorError::Kind::tooDeep,
         " nests its values more than 256 levels deep, which no settings file needs. "
         "Fix or delete it, then try again."},
        {"servers as an array", [](const fs::path& p) { place(p, R"({"mcpServers": [1, 2]})"); },
         ConnectorError::Kind::unexpectedServers,
         " has an \"mcpServers\" entry that is not an object, and Corvane will not replace it. Fix or delete that "
         "entry, then try again."},
        {"servers as text", [](const fs::path& p) { place(p, R"({"mcpServers": "none"})"); },
         ConnectorError::Kind::unexpectedServers,
         " has an \"mcpServers\" entry that is not an object, and Corvane will not replace it. Fix or delete that "
         "entry, then try again."},
        {"a pipe",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             // Opening a pipe for reading blocks until a writer comes, and none ever does here, so
             // code that opens the path before looking at its type would hang this test.
             ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
         },
         ConnectorError::Kind::notAFile,
         " is not a regular file, so Corvane leaves it alone. Put the settings file there, then try again."},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, ConnectorError::Kind::notAFile,
         " is not a regular file, so Corvane leaves it alone. Put the settings file there, then try again."},
        {"past the size bound, never read",
         [](const fs::path& p) {
             place(p, "{}");
             // One byte past the bound is the smallest size that must be refused. Growing the file
             // with resize_file reaches it without building a string of that length.
             fs::resize_file(p, Connectors::maxSettingsBytes + 1);
         },
         ConnectorError::Kind::tooLarge,
         " is larger than 16 MB, which no settings file needs, so Corvane leaves it alone. Fix or delete it, then "
         "try again."},
        {"read-only", [](const fs::path& p) { place(p, R"({"theme":"dark"})", 0444); }, ConnectorError::Kind::readOnly,
         " is read-only, so Corvane leaves it as it is. Make it writable, then try again."},
    };
    for (const auto& target : targets) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(target.name) + ": " + c.label);
            fs::remove_all(home);
            const fs::path path = target.path();
            c.lay(path);
            const auto before = fs::symlink_status(path).type();
            // Only regular files are read back, because reading the pipe would block in the test
            // itself. For the pipe and the folder, the comparison of types stands in for that of
            // bytes.
            const std::string bytes = fs::is_regular_file(path) ? readFile(path) : "";
            try {
                target.connect(helper);
                ADD_FAILURE() << "connected";
            } catch (const ConnectorError& e) {
                EXPECT_EQ(e.kind(), c.kind);
                EXPECT_EQ(e.description(), path.string() + c.sentence);
            }
            EXPECT_EQ(fs::symlink_status(path).type(), before);
            if (fs::is_regular_file(path)) {
                EXPECT_EQ(readFile(path), bytes);
            }
            EXPECT_FALSE(target.connected(helper));
            // What is no file, or read-only, is refused before anything is written.
            if (c.kind == ConnectorError::Kind::notAFile || c.kind == ConnectorError::Kind::readOnly) {
                EXPECT_FALSE(fs::exists(Connectors::geminiBackup()));
            }
        }
    }
}

TEST_F(ConnectorsRegistration, ALinkToASettingsFileNotMadeYetStaysALink) {
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        fs::remove_all(home);
        const auto kept = root / "dotfiles" / (std::string(target.name) + ".json");
        // The link has to point at nothing when the merge begins, so a target left from before is
        // removed. A merge that renamed its copy onto the link itself would leave a regular file
        // there, while here the file must appear at the far end.
        fs::remove(kept);
        fs::create_directories(kept.parent_path());
        fs::create_directories(target.path().parent_path());
        fs::create_symlink(kept, target.path());
        target.connect(helper);
        EXPECT_TRUE(fs::is_symlink(target.path()));
        EXPECT_EQ(Json::parse(readFile(kept)), (Json{{"mcpServers", {{"corvane", entry()}}}}));
        EXPECT_TRUE(target.connected(helper));
    }
}

TEST_F(ConnectorsRegistration, ReplacedSettingsKeepTheirPermissionsAndGeminiKeepsItsFirstBackup) {
    // Laid down with mode 0640, which is neither the 0644 that place() uses by default nor the
    // 0600 used further down, so a mode taken from elsewhere shows up.
    const std::string original = R"({"mcpServers":{"a":{"command":"/a"}},"theme":"light"})";
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        place(target.path(), original, 0640);
        target.connect(helper);
        EXPECT_EQ(fileMode(target.path()), 0640u);
    }
    auto backup = Connectors::geminiBackup();
    EXPECT_EQ(backup.filename(), "settings.json.corvane-backup");
    EXPECT_EQ(readFile(backup), original);
    EXPECT_EQ(fileMode(backup), 0640u);

    // A later connect, over content we wrote or the person changed, keeps the
    // first backup byte for byte.
    place(Connectors::geminiConfig(), R"({"theme":"dark"})", 0600);
    // The second connect uses another helper path. The settings file must follow it, and the old
    // helper no longer counts as connected, while the backup must still hold the very first
    // content and mode.
    Connectors::connectGemini("/elsewhere/corvane-mcp");
    EXPECT_EQ(readFile(backup), original);
    EXPECT_EQ(fileMode(backup), 0640u);
    EXPECT_EQ(fileMode(Connectors::geminiConfig()), 0600u);
    EXPECT_TRUE(Connectors::isGeminiConnected("/elsewhere/corvane-mcp"));
    EXPECT_FALSE(Connectors::isGeminiConnected(helper));
    EXPECT_EQ(Json::parse(readFile(Connectors::geminiConfig()))["theme"], "dark");
}

TEST_F(ConnectorsRegistration, ALinkedSettingsFileIsWrittenThroughAndStaysLinked) {
    auto kept = root / "dotfiles" / "settings.json";
    // The real file has mode 0600, so the check at the end tells whether the mode is taken from
    // the file behind the link.
    place(kept, R"({"theme":"dark"})", 0600);
    fs::create_directories(Connectors::geminiConfig().parent_path());
    fs::create_symlink(kept, Connectors::geminiConfig());
    Connectors::connectGemini(helper);
    EXPECT_TRUE(fs::is_symlink(Connectors::geminiConfig()));
    EXPECT_EQ(Json::parse(readFile(kept)), (Json{{"theme", "dark"}, {"mcpServers", {{"corvane", entry()}}}}));
    EXPECT_EQ(fileMode(kept), 0600u);
    EXPECT_TRUE(Connectors::isGeminiConnected(helper));
}

TEST_F(ConnectorsRegistration, AFileThatCannotBeReadIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        // Mode 0 makes opening fail for an ordinary user. That has to surface as a system error
        // and must not be treated as a missing file, which would let the merge write a new one
        // over the person's servers.
        place(target.path(), R"({"mcpServers":{"a":{"command":"/a"}}})", 0);
        EXPECT_THROW(target.connect(helper), std::system_error);
        ::chmod(target.path().c_str(), 0600);
        EXPECT_EQ(readFile(target.path()), R"({"mcpServers":{"a":{"command":"/a"}}})");
    }
}

// The same bytes go to the checks of three assistants, which must agree. Only the command under
// "mcpServers" and then "corvane" counts: other "args" do not matter, while a trailing slash, a
// capital C, a command given as a list or an entry at the top level all mean not connected. Broken
// or empty text gives false, not an exception.
TEST_F(ConnectorsRegistration, JSONChecksFollowMcpServersCorvaneCommandExactly) {
    struct Case {
        std::string bytes;
        bool connected;
    } cases[] = {
        {Json{{"mcpServers", {{"corvane", entry()}}}}.dump(), true},
        {Json{{"mcpServers", {{"corvane", {{"command", helper.string()}, {"args", "ignored"}}}}}}.dump(), true},
        {Json{{"mcpServers", {{"corvane", entry(helper.string() + "/")}}}}.dump(), false},
        {Json{{"mcpServers", {{"corvane", entry("/Applications/Corvane.app/Contents/MacOS/../MacOS/corvane-mcp")}}}}
             .dump(),
         false},
        {Json{{"mcpServers", {{"Corvane", entry()}}}}.dump(), false},
        {Json{{"mcpServers", {{"corvane", {{"command", {helper.string()}}}}}}}.dump(), false},
        {Json{{"mcpServers", Json::array({entry()})}}.dump(), false},
        {Json{{"corvane", entry()}}.dump(), false},
        {"[]", false},
        {"{", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Connectors::claudeCodeConfig(c.bytes, helper), c.connected);
        EXPECT_EQ(Connectors::cursorConfig(c.bytes, helper), c.connected);
        EXPECT_EQ(Connectors::geminiConfig(c.bytes, helper), c.connected);
    }
    // Each check reads its own assistant's file; a missing one is false.
    EXPECT_FALSE(Connectors::isClaudeCodeConnected(helper));
    EXPECT_FALSE(Connectors::isCursorConnected(helper));
    // The first case is the plain connected one, now read from the real location. Before this both
    // files are missing, and the same checks give false.
    place(Connectors::claudeCodeConfig(), cases[0].bytes);
    place(Connectors::cursorConfig(), cases[0].bytes);
    EXPECT_TRUE(Connectors::isClaudeCodeConnected(helper));
    EXPECT_TRUE(Connectors::isCursorConnected(helper));
    EXPECT_EQ(Connectors::cursorConfig().string(), (home / ".cursor" / "mcp.json").string());
    EXPECT_EQ(Connectors::claudeCodeConfig().string(), (home / ".claude.json").string());
}

// The check follows tables: a command counts only between the exact corvane header and the next
// header. The first command in that table decides, so a matching one after it is ignored, as is
// one in the "corvane.env" table.
TEST_F(ConnectorsRegistration, CodexCheckLooksForTheCommandInsideTheCorvaneTable) {
    const std::string q = "\"" + helper.string() + "\"";
    struct Case {
        const char* label;
        std::string toml;
        bool connected;
    } cases[] = {
        {"ours", "model = \"o3\"\n\n[mcp_servers.corvane]\ncommand = " + q + "\nargs = []\n", true},
        {"indented", "  [mcp_servers.corvane]  \n\tcommand=" + q + "\t\n", true},
        {"under another table", "[mcp_servers.other]\ncommand = " + q + "\n[mcp_servers.corvane]\nargs = []\n", false},
        {"after leaving the table", "[mcp_servers.corvane]\nargs = []\n[tools]\ncommand = " + q + "\n", false},
        {"first command names another path",
         "[mcp_servers.corvane]\ncommand = \"/other/corvane-mcp\"\ncommand = " + q + "\n", false},
        {"trailing slash", "[mcp_servers.corvane]\ncommand = \"" + helper.string() + "/\"\n", false},
        {"single quotes", "[mcp_servers.corvane]\ncommand = '" + helper.string() + "'\n", false},
        {"table with a suffix", "[mcp_servers.corvane.env]\ncommand = " + q + "\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Connectors::codexConfig(c.toml, helper), c.connected);
    }
    EXPECT_FALSE(Connectors::isCodexConnected(helper));
    place(Connectors::codexConfig(), cases[0].toml);
    EXPECT_TRUE(Connectors::isCodexConnected(helper));
}

TEST_F(ConnectorsRegistration, ClaudeCodeRemovesThenAddsThroughItsProgram) {
    auto claude = home / ".local" / "bin" / "claude";
    // The fake answers by subcommand. Its "remove" exits with 1, as happens on a first
    // registration, and this must not stop the "add" that follows. The result is the output of
    // "add" alone, with its trailing line breaks trimmed.
    installTool(claude, {{"remove", {{"stderr", "No MCP server found with name: corvane\n"}, {"exit", 1}}},
                         {"add", {{"stdout", "Added stdio MCP server corvane\n\n"}}}});
    EXPECT_EQ(Connectors::connectClaudeCode(helper), "Added stdio MCP server corvane");
    auto starts = startsOf(claude);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["args"], Json({"mcp", "remove", "--scope", "user", "corvane"}));
    EXPECT_EQ(starts[1]["args"],
              Json({"mcp", "add", "--transport", "stdio", "--scope", "user", "corvane", "--", helper.string()}));
    // With /dev/null as its input, a program that asks a question reads end of file at once
    // instead of waiting for an answer.
    for (const auto& s : starts) EXPECT_EQ(s["stdin"], "/dev/null");
}

TEST_F(ConnectorsRegistration, CodexAddsThroughItsProgramFoundByTheLoginShell) {
    // Only the login shell knows where codex is.
    auto codex = root / "nvm" / "bin" / "codex";
    // The fake lies in a folder made up for this test, so it is found only through the shell's
    // answer: one marked line for each program, where nothing after the equals sign means not
    // found.
    installTool(codex, {{"add", {{"stdout", "Added global MCP server 'corvane'.\n"}}}});
    auto shell = root / "shells" / "bash";
    installTool(
        shell,
        {{"*", {{"stdout", "__CORVANE__claude=\n__CORVANE__codex=" + codex.string() + "\n__CORVANE__gemini=\n"}}}});
    ::setenv("SHELL", shell.c_str(), 1);
    EXPECT_EQ(Connectors::connectCodex(helper), "Added global MCP server 'corvane'.");
    auto starts = startsOf(codex);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["args"], Json({"mcp", "add", "corvane", "--", helper.string()}));
    EXPECT_EQ(starts[0]["stdin"], "/dev/null");
}

TEST_F(ConnectorsRegistration, AMissingProgramIsReportedByName) {
    struct Case {
        std::string (*connect)(const fs::path&);
        const char* sentence;
    } cases[] = {
        {Connectors::connectClaudeCode, "The claude command is not installed on this computer."},
        {Connectors::connectCodex, "The codex command is not installed on this computer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        try {
            c.connect(helper);
            ADD_FAILURE() << "connected";
        } catch (const ConnectorError& e) {
            EXPECT_EQ(e.kind(), ConnectorError::Kind::cliMissing);
            EXPECT_EQ(e.description(), c.sentence);
        }
    }
}

TEST_F(ConnectorsRegistration, AFailingProgramFailsWithItsOutputOrItsStatus) {
    auto tool = root / "tools" / "codex";
    struct Case {
        // What the fake does when run, and below it the description that must come of it. Standard
        // output and error are joined and trimmed at the ends only: "  partial " and "\nboom\n"
        // become "partial \nboom", with the inner space kept. With no output at all, the exit
        // status is reported instead.
        Json act;
        std::optional<std::string> failure;  // none: succeeds with "ok"
    } cases[] = {
        {{{"exit", 2}}, "exit 2"},
        {{{"stderr", "boom\n"}, {"exit", 1}}, "boom"},
        {{{"stdout", "  partial "}, {"stderr", "\nboom\n"}, {"exit", 3}}, "partial \nboom"},
        {{{"stdout", "\n ok \n"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act.dump());
        fs::remove_all(tool.parent_path());
        installTool(tool, {{"*", c.act}});
        try {
            EXPECT_EQ(Connectors::run(tool, {"mcp", "list"}), "ok");
            // Reached only when run() returned, so a case that names a failure and yet succeeded
            // is caught here.
            EXPECT_FALSE(c.failure);
        } catch (const ConnectorError& e) {
            ASSERT_TRUE(c.failure);
            EXPECT_EQ(e.kind(), ConnectorError::Kind::failed);
            EXPECT_EQ(e.description(), *c.failure);
        }
    }
    // A program that cannot be started at all is a system error, apart from one that ran and
    // failed.
    EXPECT_THROW(Connectors::run(root / "tools" / "missing", {}), std::system_error);
}

TEST(ConnectorsCursor, DeepLinkCarriesTheEntrySafelyEncoded) {
    // Paths whose entry encodes to Base64 holding "+", "/" and "=".
    for (std::string path : {"/Applications/Corvane.app/Contents/MacOS/corvane-mcp", "/Users/zoë/Apps/>?>/corvane-mcp",
                             "/opt/?\?\?/corvane-mcp"}) {
        SCOPED_TRACE(path);
        auto link = Connectors::cursorDeepLink(path);
        const std::string prefix = "cursor://anysphere.cursor-deeplink/mcp/install?name=corvane&config=";
        ASSERT_TRUE(link.starts_with(prefix)) << link;
        auto value = link.substr(prefix.size());
        // These characters have a meaning of their own in a link, and many readers turn a plus in
        // a query into a space, so the Base64 text must arrive percent-encoded. The steps below
        // undo both layers in reverse order and compare the entry that comes out.
        EXPECT_EQ(value.find_first_of("+/=&?# "), std::string::npos) << value;
        auto base64 = text::percentDecode(value);
        ASSERT_TRUE(base64);
        auto bytes = text::base64Decode(*base64);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Json::parse(*bytes), entry(path));
    }
    // The encoding is not idle: these entries do produce the three characters.
    std::string all;
    for (std::string path : {"/Users/zoë/Apps/>?>/corvane-mcp", "/opt/?\?\?/corvane-mcp"})
        all += text::base64Encode(Connectors::serverEntry(path));
    EXPECT_NE(all.find('+'), std::string::npos);
    EXPECT_NE(all.find('/'), std::string::npos);
    EXPECT_NE(all.find('='), std::string::npos);
}

TEST_F(ConnectorsRegistration, TheOpenerReceivesTheLinkAsItsOneArgument) {
    auto opener = root / "bin" / "open";
    installTool(opener, {{"*", {{"exit", 0}}}});
    platform::setURLOpenerPath(opener.string());
    auto link = Connectors::cursorDeepLink(helper);
    EXPECT_TRUE(platform::openURL(link));
    // Rewriting the fake's script changes how it exits without installing it again. An exit status
    // other than 0 makes openURL return false.
    writeFile(opener.string() + ".json", Json{{"*", {{"exit", 1}}}}.dump());
    EXPECT_FALSE(platform::openURL(link));
    platform::setURLOpenerPath((root / "bin" / "missing").string());
    EXPECT_FALSE(platform::openURL(link));
    platform::setURLOpenerPath("");
    auto starts = startsOf(opener);
    // Two starts for three calls: the missing opener never ran, so it left no record.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["args"], Json({link}));
}

// An opener that shows the page with a browser in the foreground runs as long
// as the browser: the wait for its verdict ends, the opener (and the person's
// browser) is left running, and it is reaped when it ends.
TEST_F(ConnectorsRegistration, AnOpenerStillRunningAfterTheWaitIsLeftRunningAndReapedWhenItEnds) {
    auto opener = root / "bin" / "open";
    installTool(opener, {{"*", {{"hang", true}}}});
    platform::setURLOpenerPath(opener.string());
    // The wait is measured on this clock, so the test does not sit through the real time. An
    // opener that is still running when the wait is over counts as success.
    auto clock = std::make_shared<ManualClock>();
    EXPECT_TRUE(platform::openURL("https://example.com/", clock));
    EXPECT_EQ(clock->uptime(), platform::openerWait) << "the wait is on the clock given";
    const fs::path pidFile = opener.string() + ".pid";
    // Asks for a size above zero as well, because the file can exist for a moment before the
    // number is written into it.
    ASSERT_TRUE(corvane::testing::eventually("the opener to start",
                                             [&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }));
    const pid_t pid = std::stoi(readFile(pidFile));
    // Signal 0 delivers nothing and only reports whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the opener still runs";
    ::kill(pid, SIGTERM);
    // A process that has ended keeps its folder under /proc until its parent collects its status,
    // so the folder's disappearance shows the reaping and not merely the end.
    const fs::path proc = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(corvane::testing::eventually("the ended opener to be reaped", [&] { return !fs::exists(proc); }));
    platform::setURLOpenerPath("");
}

}  // namespace ConnectorsRegistrationTest_cpp
}  // namespace
