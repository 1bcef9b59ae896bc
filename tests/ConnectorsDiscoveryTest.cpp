/*
 * Checks how Connectors finds the assistants' programs and applications: which login shell it
 * asks, the script that shell runs, how the printed lines are parsed, and the search through fixed
 * folders. Most tests plant fake programs below the fixture's root, call Connectors, and then
 * compare both its answer and the recorded starts of the fake shell. The login shell's answers are
 * kept between calls, so a test must plant its shell and set SHELL before the first
 * resolveLoginShellPaths, and wait on the result before searching.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "Connectors.hpp"
#include "ConnectorsFixture.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::testing;
namespace fs = std::filesystem;
using Assistant = Connectors::Assistant;

namespace {
namespace ConnectorsDiscoveryTest_cpp {

// The exact arguments expected for a lookup: an interactive login shell, so that the person's
// startup files are read and their PATH applies, with the script as its command.
std::vector<std::string> scriptArguments() { return {"-ilc", std::string(Connectors::loginShellScript)}; }

class ConnectorsDiscovery : public ConnectorsFixture {};

TEST(ConnectorsCatalogue, AssistantsInOrderWithTheirNames) {
    std::vector<std::string> names;
    for (auto a : Connectors::allAssistants) {
        names.emplace_back(Connectors::displayName(a));
        // The round trip also shows that no two assistants share an id, since a shared one could
        // lead back to only one of them.
        EXPECT_EQ(Connectors::assistant(Connectors::id(a)), a);
        EXPECT_TRUE(Connectors::getURL(a).starts_with("https://"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Claude Desktop", "Claude Code", "Cursor", "Codex", "Gemini CLI"}));
    // Lookup is exact: other case, a shortened name, a trailing space and the empty string all
    // give nothing.
    for (auto other : {"claude desktop", "Gemini", "Claude Desktop ", ""}) {
        EXPECT_FALSE(Connectors::assistant(other).has_value()) << other;
    }
}

TEST_F(ConnectorsDiscovery, ChoosesTheShellFromSHELLOnlyWhenItIsAnAcceptedExecutableShell) {
    auto bin = root / "shells";
    makeExecutable(bin / "bash");
    makeExecutable(bin / "sh");
    makeExecutable(bin / "fish");
    // A folder normally carries execute permission, so a check of that permission alone would
    // accept this one; its name, ksh, does not make it a shell.
    fs::create_directories(bin / "folder" / "ksh");
    writeFile(bin / "zsh", "not executable");
    const auto fallback = locations.defaultShell;
    struct Case {
        std::optional<std::string> shell;
        fs::path expected;
    } cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"bash", fallback},                   // relative
        {(bin / "fish").string(), fallback},  // not one we accept
        {(root / "missing" / "bash").string(), fallback},
        {(bin / "zsh").string(), fallback},             // not executable
        {(bin / "folder" / "ksh").string(), fallback},  // a folder
        {(bin / "bash").string(), bin / "bash"},
        {(bin / "sh").string(), bin / "sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shell.value_or("(unset)"));
        std::map<std::string, std::string> environment{{"HOME", home.string()}};
        // Leaving the key out keeps an unset SHELL apart from an empty one; both must end at the
        // default shell.
        if (c.shell) environment["SHELL"] = *c.shell;
        EXPECT_EQ(Connectors::personShell(environment), c.expected);
    }
    EXPECT_EQ(Connectors::personShell({}), fallback);
}

TEST_F(ConnectorsDiscovery, LoginShellAnswersCountOnlyAsExecutableAbsolutePathsOfTheThreeNames) {
    auto shell = root / "shells" / "bash";
    auto gemini = root / "elsewhere" / "gemini";
    makeExecutable(gemini);
    auto codex = root / "elsewhere" / "codex";
    // This path is absolute, exists and has a known name, so the missing execute permission is the
    // only reason left to reject it.
    writeFile(codex, "not executable");
    std::string output =
        "Welcome back!\n"
        "__CORVANE__claude=alias claude='npx claude'\n"  // an alias, not a path
        "  __CORVANE__node=/usr/bin/node\n"              // not one of ours
        "\t__CORVANE__gemini=" +
        gemini.string() +
        " \t\n"  // trimmed
        "__CORVANE__codex=" +
        codex.string() +
        "\n"
        "bye\n";
    installTool(shell, {{"*", {{"stdout", output}}}});
    ::setenv("SHELL", shell.c_str(), 1);

    // Before the shell has been asked, a program only it knows is not found.
    EXPECT_FALSE(Connectors::findExecutable("gemini"));
    // The wait matters: without it the searches below would race with the shell that is still
    // answering.
    Connectors::resolveLoginShellPaths().wait();
    EXPECT_EQ(Connectors::findExecutable("gemini"), gemini);
    EXPECT_FALSE(Connectors::findExecutable("codex"));  // not executable, so not cached
    EXPECT_FALSE(Connectors::findExecutable("claude"));
    EXPECT_FALSE(Connectors::findExecutable("node"));
    EXPECT_TRUE(Connectors::isInstalled(Assistant::gemini));

    // Once per process.
    Connectors::resolveLoginShellPaths().wait();
    // Two resolves were made, yet a single start may be recorded.
    auto starts = startsOf(shell);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["args"].get<std::vector<std::string>>(), scriptArguments());
    // An interactive shell whose startup files read input gets end of file here instead of waiting
    // for someone to type.
    EXPECT_EQ(starts[0]["stdin"], "/dev/null");
}

TEST_F(ConnectorsDiscovery, WithoutAUsableSHELLTheDefaultShellIsAsked) {
    installTool(locations.defaultShell, {{"*", {{"stdout", "__CORVANE__claude=\n"}}}});
    ::setenv("SHELL", "bash", 1);
    // The one line printed has nothing after "=", so the result is empty. That alone would not
    // show which shell ran, hence the look at the recorded starts.
    EXPECT_TRUE(Connectors::runLoginShellLookup().empty());
    ASSERT_EQ(startsOf(locations.defaultShell).size(), 1u);
    EXPECT_EQ(startsOf(locations.defaultShell)[0]["args"].get<std::vector<std::string>>(), scriptArguments());
}

TEST_F(ConnectorsDiscovery, AShellThatCannotStartStillCountsAsAsked) {
    // No default shell exists in the fake root.
    Connectors::resolveLoginShellPaths().wait();
    // Only now does the default shell exist, ready with an answer for gemini. The failed first
    // attempt has used up the one lookup, so the second resolve must not start it.
    installTool(locations.defaultShell,
                {{"*", {{"stdout", "__CORVANE__gemini=" + (root / "bin" / "zsh").string() + "\n"}}}});
    Connectors::resolveLoginShellPaths().wait();
    EXPECT_TRUE(startsOf(locations.defaultShell).empty());
    EXPECT_FALSE(Connectors::findExecutable("gemini"));
}

}  // namespace ConnectorsDiscoveryTest_cpp
}  // namespace

namespace {

using corvane::testing::GateClock;

}  // namespace

namespace {
namespace ConnectorsDiscoveryTest_cpp {

TEST_F(ConnectorsDiscovery, AShellThatHangsIsEndedAfterThreeSecondsAndWhatItPrintedCounts) {
    auto clock = std::make_shared<GateClock>();
    // The gate clock replaces the real one, so the three seconds pass when the test opens the gate
    // and not by waiting.
    auto places = locations;
    places.clock = clock;
    setLocations(places);
    auto shell = root / "shells" / "sh";
    auto claude = root / "elsewhere" / "claude";
    makeExecutable(claude);
    installTool(shell, {{"*", {{"stdout", "hello\n__CORVANE__claude=" + claude.string() + "\n"}, {"hang", true}}}});
    ::setenv("SHELL", shell.c_str(), 1);

    auto pidFile = shell.string() + ".pid";
    // The lookup below blocks this thread, so another one has to open the gate. It waits for the
    // pid file, which shows that the shell has started, and then a moment longer so that the
    // output can be written before time runs out.
    std::thread opener([&] {
        corvane::testing::eventually("the login shell's pid file", [&] { return fs::exists(pidFile); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock->open();
    });
    auto found = Connectors::runLoginShellLookup();
    // Joined before any assertion can leave the test, because destroying a thread that is still
    // joinable ends the process.
    opener.join();

    EXPECT_EQ(found, (std::map<std::string, std::string>{{"claude", claude.string()}}));
    ASSERT_FALSE(clock->requested().empty());
    EXPECT_EQ(clock->requested().front(), std::chrono::seconds(3));
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    // A pid of 0 would make waitpid below ask about any child in the process group, and so prove
    // nothing about this shell.
    ASSERT_GT(pid, 0);
    // The shell was reaped, not left behind as a zombie.
    errno = 0;
    // A child still running would give 0 and a zombie its own pid; -1 with ECHILD means that
    // nothing is left to collect.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ConnectorsLoginShell, ParsingKeepsTheLastAnswerPerKnownNameAndCountsMarkersAsTheyStand) {
    struct Case {
        std::string text;
        size_t markers;
        std::map<std::string, std::string> parsed;
    } cases[] = {
        {"", 0, {}},
        {"__CORVANE__claude=\n__CORVANE__codex=\n__CORVANE__gemini=\n", 3, {}},
        {"__CORVANE__claude=/a/claude\n\n\n__CORVANE__claude=/b/claude\n", 2, {{"claude", "/b/claude"}}},
        {" __CORVANE__codex=/c/codex\n", 0, {{"codex", "/c/codex"}}},  // counted only untrimmed
        {"__CORVANE__codex /c/codex\n", 1, {}},                        // no "="
        {"__CORVANE__gemini=/g/gem=ini\r\n", 1, {{"gemini", "/g/gem=ini\r"}}},
        {"__CORVANE__gemini=relative/gemini\n__CORVANE__=/x\n", 2, {}},
        {"say __CORVANE__claude=/a/claude\n", 0, {}},
    };
    // The two functions differ on purpose. Counting wants the marker at the very start of a line,
    // whatever follows it; parsing trims blanks, then needs a known name, "=" and an absolute
    // path. So " __CORVANE__codex=/c/codex" counts 0 but parses, while "__CORVANE__=/x" counts 1
    // and yields nothing. The value runs from the first "=", so "/g/gem=ini\r" stays whole,
    // carriage return included.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Connectors::parseMarkerCount(c.text), c.markers);
        EXPECT_EQ(Connectors::parseLoginShellOutput(c.text), c.parsed);
    }
}

TEST(ConnectorsLoginShell, TheScriptPrintsOneLinePerNameInARealShell) {
    TempDir dir;
    for (auto name : {"claude", "gemini"}) {
        writeFile(dir / name, "#!/bin/sh\n");
        fs::permissions(dir / name, fs::perms(0755));
    }
    Process::Options options;
    // The temporary folder comes first so that its claude and gemini win over installed ones. The
    // system folders stay for the shell's own needs, and the test relies on their holding no
    // codex.
    options.environment["PATH"] = dir.path().string() + ":/usr/bin:/bin";
    auto result = Process::run("/bin/sh", {"-c", std::string(Connectors::loginShellScript)}, options);
    ASSERT_TRUE(result.succeeded()) << result.error;
    // A program that is not found still gets its line, with nothing after "=".
    EXPECT_EQ(result.output, "__CORVANE__claude=" + (dir / "claude").string() + "\n__CORVANE__codex=\n" +
                                 "__CORVANE__gemini=" + (dir / "gemini").string() + "\n");
}

// Taken together, the cases fix the search order: the .claude/local folder, for claude alone, then
// .local/bin, homebrew, usrLocal, pnpm and npmGlobal. A file that is not executable is passed over
// and the search goes on, as when codex in .local/bin gives way to homebrew.
TEST_F(ConnectorsDiscovery, FindExecutableTakesTheFirstExecutableCandidate) {
    auto dotClaude = home / ".claude" / "local";
    auto localBin = home / ".local" / "bin";
    auto pnpm = home / "Library" / "pnpm";
    auto npmGlobal = home / ".npm-global" / "bin";
    struct Case {
        std::string name;
        std::vector<fs::path> executables;
        std::vector<fs::path> notExecutable;
        std::optional<fs::path> expected;
    } cases[] = {
        {"claude", {dotClaude, localBin, homebrew}, {}, dotClaude},
        {"claude", {localBin, homebrew}, {dotClaude}, localBin},
        {"codex", {dotClaude, homebrew, usrLocal}, {localBin}, homebrew},
        {"codex", {usrLocal, pnpm, npmGlobal}, {}, usrLocal},
        {"gemini", {npmGlobal, pnpm}, {}, pnpm},
        {"gemini", {npmGlobal}, {homebrew}, npmGlobal},
        {"gemini", {dotClaude}, {localBin, homebrew, usrLocal, pnpm, npmGlobal}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in " + std::to_string(c.executables.size()) + " places");
        // The cases share these folders, so a program left by an earlier case could win in a later
        // one.
        for (const auto& dir : {dotClaude, localBin, homebrew, usrLocal, pnpm, npmGlobal}) fs::remove_all(dir / c.name);
        for (const auto& dir : c.executables) makeExecutable(dir / c.name);
        for (const auto& dir : c.notExecutable) {
            fs::create_directories(dir);
            writeFile(dir / c.name, "plain");
        }
        auto found = Connectors::findExecutable(c.name);
        if (c.expected) {
            EXPECT_EQ(found, *c.expected / c.name);
        } else {
            EXPECT_FALSE(found.has_value());
        }
    }
    // A folder of that name is no program.
    fs::create_directories(localBin / "tool");
    EXPECT_FALSE(Connectors::findExecutable("tool"));
}

TEST_F(ConnectorsDiscovery, InstalledAssistantsFromApplicationsAndPrograms) {
    for (auto a : Connectors::allAssistants) EXPECT_FALSE(Connectors::isInstalled(a)) << Connectors::id(a);
    EXPECT_FALSE(Connectors::codexNeedsCLIButOnlyAppFound());

    fs::create_directories(applications / "Codex.app");
    EXPECT_TRUE(Connectors::isInstalled(Assistant::codex));
    // The application alone makes Codex count as installed, but the program is still missing;
    // planting it below turns this answer off.
    EXPECT_TRUE(Connectors::codexNeedsCLIButOnlyAppFound());
    makeExecutable(usrLocal / "codex");
    EXPECT_FALSE(Connectors::codexNeedsCLIButOnlyAppFound());

    // Any file counts as the application; the home folder's Applications too.
    writeFile(applications / "Cursor.app", "");
    fs::create_directories(home / "Applications" / "Claude.app");
    makeExecutable(home / ".claude" / "local" / "claude");
    EXPECT_TRUE(Connectors::isInstalled(Assistant::cursor));
    EXPECT_TRUE(Connectors::isInstalled(Assistant::claudeDesktop));
    EXPECT_TRUE(Connectors::isInstalled(Assistant::claudeCode));
    EXPECT_FALSE(Connectors::isInstalled(Assistant::gemini));
    EXPECT_FALSE(Connectors::appExists("Gemini"));
}

TEST_F(ConnectorsDiscovery, ServerProgramInsideTheBundleOrElseBesideTheRunningProgram) {
    auto bundle = root / "bundle";
    fs::create_directories(bundle);
    auto beside = locations.runningProgram.parent_path() / "corvane-mcp";
    EXPECT_EQ(Connectors::helperURL(bundle), beside);
    // Being present in the bundle is not enough: the answer moves there only once the file may be
    // executed.
    writeFile(bundle / "corvane-mcp", "not executable");
    EXPECT_EQ(Connectors::helperURL(bundle), beside);
    fs::permissions(bundle / "corvane-mcp", fs::perms(0755));
    EXPECT_EQ(Connectors::helperURL(bundle), bundle / "corvane-mcp");
}

}  // namespace ConnectorsDiscoveryTest_cpp
}  // namespace
