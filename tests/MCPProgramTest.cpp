// The built corvane-mcp on a generated store with the Mail stand-in beside it,
// driven over its pipes: hostile input, a withdrawn send request and the end of
// input while the person has not answered the send dialog.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "MCPWire.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"

using namespace corvane;
namespace ts = corvane::testing;
using namespace std::chrono_literals;
using ts::Value;

namespace {
namespace MCPProgramTest_cpp {

// A sample store of a few messages, and the Mail stand-in's control folder.
class Store {
public:
    Store() {
        Process::Options options;
        options.timeout = Seconds(120);
        auto made = Process::run((ts::binDir() / "corvane-samplestore").string(),
                                 {"--home", home_.path().string(), "--messages", "60", "--seed", "3"}, options);
        EXPECT_TRUE(made.succeeded()) << made.error;
    }
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path mailData() const { return home_ / "Library/Mail/V10/MailData"; }
    void answerDialogWith(const std::string& answer) {
        ts::writeFile(mailData() / "Dialog.standin.json", json::write(Value{{"answer", answer}}));
    }

private:
    ts::TempDir home_;
};

// corvane-mcp for the store, initialized.
class Server : public ts::ServerProgram {
public:
    explicit Server(const Store& store)
        : ServerProgram(ts::binDir() / "corvane-mcp", {{"HOME", store.home().string()}}) {}

    void initialize() {
        send(ts::initializeLine("init", "2025-06-18"));
        EXPECT_EQ(next()["result"]["protocolVersion"], "2025-06-18");
        send(ts::initializedLine());
    }

    // The text of a tools/call answer that is not an error.
    std::string callOK(const Value& id, const std::string& tool, const Value& arguments) {
        send(ts::callLine(id, tool, arguments));
        Value r = next();
        EXPECT_EQ(r["id"], id);
        EXPECT_FALSE(r["result"].value("isError", true)) << r.dump();
        return r["result"]["content"][0].value("text", "");
    }

    std::string firstAccount() {
        auto parsed = json::parse(callOK("accounts", "list_accounts", Value::object()));
        if (!parsed || !parsed->is_array() || parsed->empty()) {
            ADD_FAILURE() << "no account";
            return {};
        }
        return (*parsed)[0].value("address", "");
    }
};

Value sendArguments(const std::string& account) {
    return {{"account", account}, {"to", "ann@example.org"}, {"subject", "Re: lunch"}, {"body", "Yes, noon."}};
}

// Waits until the send dialog is up (the stand-in notes what it shows) and
// returns the processes the server has running then.
std::set<pid_t> waitForDialog(const Store& store, pid_t server) {
    const auto shown = store.mailData() / "Dialog.standin.shown.json";
    corvane::testing::eventually(
        "the send dialog to come up", [&] { return std::filesystem::exists(shown); }, 30s);
    auto children = ts::childrenOf(server);
    EXPECT_FALSE(children.empty()) << "no dialog process";
    return children;
}

// True when nothing of the process's group runs any more. Orphans come to this
// process (a subreaper), so an ended one left unreaped is reaped here. A group
// still running after three seconds is killed, so a failure leaves nothing.
bool groupEnded(pid_t leader) {
    const bool ended = corvane::testing::holdsWithin(
        [&] {
            ::waitpid(leader, nullptr, WNOHANG);
            errno = 0;
            return ::kill(-leader, 0) == -1 && errno == ESRCH;
        },
        3s);
    if (ended) return true;
    ::kill(-leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
    return false;
}

class MCPProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
};

TEST_F(MCPProgram, SurvivesHostileInputAndAnswersTheNextRequest) {
    Store store;
    Server server(store);
    ts::expectFaultsAnsweredAndServing([&](std::string_view line) { server.send(line); },
                                       [&] { return server.next(); });

    // Wrong types inside a tool's arguments are the tool's failure, never the
    // protocol's; lenient numbers fall back to their defaults.
    server.initialize();
    struct ToolCase {
        const char* tool;
        Value arguments;
        bool isError;
        std::string textStart;
    };
    const ToolCase tools[] = {
        {"read_message", {{"account", 5}, {"id", Value::object()}}, true, "Invalid params: "},
        {"move_message", {{"account", Value::array()}, {"id", "x"}, {"mailbox", nullptr}}, true, "Invalid params: "},
        {"request_send", {{"account", "a@b"}, {"to", 1}, {"subject", true}}, true, "Invalid params: "},
        {"List_Accounts", Value::object(), true, "Method not found: Unknown tool List_Accounts"},
        {"list_inbox", {{"days", "soon"}, {"limit", -5}, {"unread_only", "yes"}}, false, "["},
        {"waiting_on_them", {{"days", 1e300}, {"min_age", -1}}, false, "["},
    };
    for (const auto& c : tools) {
        SCOPED_TRACE(c.tool);
        server.send(ts::callLine(c.tool, c.tool, c.arguments));
        Value r = server.next();
        EXPECT_EQ(r["id"], c.tool);
        EXPECT_EQ(r["result"].value("isError", !c.isError), c.isError) << r.dump();
        EXPECT_EQ(r["result"]["content"][0].value("text", "").rfind(c.textStart, 0), 0u) << r.dump();
    }

    server.expectEndsCleanly();
}

TEST_F(MCPProgram, AWithdrawnSendRequestTakesItsDialogDownAndSendsNothing) {
    Store store;
    store.answerDialogWith("hang");
    Server server(store);
    server.initialize();
    const std::string account = server.firstAccount();

    server.send(ts::callLine("send", "request_send", sendArguments(account)));
    auto dialog = waitForDialog(store, server.pid());
    server.send(ts::cancelLine("send"));
    for (pid_t pid : dialog) EXPECT_TRUE(groupEnded(pid)) << "the dialog still runs";

    // No answer to the withdrawn call; the next request is served.
    server.send(ts::pingLine("after"));
    EXPECT_EQ(server.next()["id"], "after");

    // The same request, asked again and answered, goes through.
    std::filesystem::remove(store.mailData() / "Dialog.standin.shown.json");
    store.answerDialogWith("Save as draft");
    EXPECT_EQ(server.callOK("again", "request_send", sendArguments(account)), "savedAsDraft");
}

TEST_F(MCPProgram, EndOfInputWhileTheSendDialogWaitsEndsTheProgramAndTheDialog) {
    Store store;
    store.answerDialogWith("hang");
    Server server(store);
    server.initialize();
    server.send(ts::callLine("send", "request_send", sendArguments(server.firstAccount())));
    auto dialog = waitForDialog(store, server.pid());

    // The dialog would wait three minutes for the person; the program must end
    // within a second all the same, and the withdrawn call is not answered.
    server.expectEndsCleanly(1s);
    for (pid_t pid : dialog) EXPECT_TRUE(groupEnded(pid)) << "the dialog was left behind";
}

// A server killed while its send dialog waits for the person: the dialog
// goes with it, rather than stay up for three minutes with nobody to hear the
// answer.
TEST_F(MCPProgram, AKilledServerTakesItsSendDialogDown) {
    Store store;
    store.answerDialogWith("hang");
    Server server(store);
    server.initialize();
    server.send(ts::callLine("send", "request_send", sendArguments(server.firstAccount())));
    auto dialog = waitForDialog(store, server.pid());
    ASSERT_EQ(::kill(server.pid(), SIGKILL), 0);
    for (pid_t pid : dialog) EXPECT_TRUE(groupEnded(pid)) << "the dialog outlived its requester";
}

// With no desktop to show the dialog on, nobody was asked: the answer is a
// failure that says so, never the person's "cancelled".
TEST_F(MCPProgram, ASendRequestWithNoDesktopSaysNobodyWasAsked) {
    Store store;
    ts::ServerProgram server(ts::binDir() / "corvane-mcp",
                             {{"HOME", store.home().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    server.send(ts::initializeLine("init", "2025-06-18"));
    ASSERT_EQ(server.next()["result"]["protocolVersion"], "2025-06-18");
    server.send(ts::initializedLine());
    server.send(ts::callLine("accounts", "list_accounts", Value::object()));
    const auto accounts = json::parse(server.next()["result"]["content"][0].value("text", ""));
    ASSERT_TRUE(accounts && accounts->is_array() && !accounts->empty());
    server.send(ts::callLine("send", "request_send", sendArguments((*accounts)[0].value("address", ""))));
    const Value answer = server.next();
    EXPECT_TRUE(answer["result"].value("isError", false)) << answer.dump();
    EXPECT_EQ(answer["result"]["content"][0].value("text", ""),
              "Nobody could be asked to approve this message: there is no desktop to show the send dialog on. "
              "Nothing was sent.");
    EXPECT_TRUE(std::filesystem::exists(store.mailData() / "Dialog.standin.shown.json")) << "the dialog was tried";
    server.expectEndsCleanly();
}

// Started with nothing on standard output (closed by whatever started it), the
// program can never answer: it says so in one diagnostic line and fails,
// instead of aborting.
TEST_F(MCPProgram, StartedWithStandardOutputClosedSaysSoInOneLineAndFails) {
    int errors[2];
    ASSERT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    const std::string program = (ts::binDir() / "corvane-mcp").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);

    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<size_t>(n));
    ::close(errors[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_EQ(written.rfind("corvane: ", 0), 0u) << written;
}

// A copy of the settings that a write killed midway left (the Kestrel key in
// it) is gone once the server has started.
TEST_F(MCPProgram, TheServersStartRemovesStaleCopiesOfTheSettings) {
    ts::TempDir home;
    const auto folder = home / "Library" / "Application Support" / "Corvane";
    std::filesystem::create_directories(folder);
    ts::writeFile(folder / "config.json", R"({"hiddenAddresses": []})");
    ts::writeFile(folder / ".config.json.tmp-0123456789abcdef", R"({"triageKey": "sk-secret"})");
    ts::ServerProgram server(ts::binDir() / "corvane-mcp", {{"HOME", home.path().string()}});
    server.send(ts::initializeLine("init", "2025-06-18"));
    EXPECT_EQ(server.next()["result"]["protocolVersion"], "2025-06-18");
    EXPECT_FALSE(std::filesystem::exists(folder / ".config.json.tmp-0123456789abcdef"));
    EXPECT_TRUE(std::filesystem::exists(folder / "config.json"));
    server.expectEndsCleanly();
}

// A pipe where the settings file belongs never holds the server: it answers
// at once, and says in one line that it moved the pipe aside.
TEST_F(MCPProgram, APipeInPlaceOfTheSettingsDoesNotHoldTheServer) {
    ts::TempDir home;
    const auto settings = home / "Library" / "Application Support" / "Corvane" / "config.json";
    std::filesystem::create_directories(settings.parent_path());
    ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    ts::ServerProgram server(ts::binDir() / "corvane-mcp", {{"HOME", home.path().string()}});
    server.send(ts::initializeLine("init", "2025-06-18"));
    const Value answer = server.next();
    if (answer.is_null()) ts::releasePipe(settings);
    EXPECT_EQ(answer["result"]["protocolVersion"], "2025-06-18");
    const std::string errors = server.expectEndsCleanly();
    EXPECT_NE(errors.find("corvane: config.json could not be read and was moved to config.json.corrupt-"),
              std::string::npos)
        << errors;
}

}  // namespace MCPProgramTest_cpp
}  // namespace
