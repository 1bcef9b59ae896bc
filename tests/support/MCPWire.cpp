/*
 * Frames JSON-RPC messages as single lines and exchanges them with a server over file descriptors.
 * The line builders return text without a newline; ServerProgram::send adds it, writeAllTo pushes
 * the bytes out, and LineReader cuts the output back into lines for response to check.
 * expectFaultsAnsweredAndServing reaches the server just through its two callbacks, so the fault
 * table is not tied to a child process. ServerProgram owns its pipe ends and the child: the
 * constructor spawns it, waitForExit reaps it once it has ended, and the destructor kills it if
 * that has not happened.
 */
#include "MCPWire.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "Text.hpp"

extern char** environ;

namespace corvane::testing {

using namespace std::chrono_literals;

// A pipe may take fewer bytes than offered, so the loop drops what was written and goes on with
// the rest. An interrupted write is repeated; any other failure is reported to the test and the
// remaining bytes are given up.
void writeAllTo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "write failed";
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Serves a line from buffer_ first and touches the descriptor when no full line is there. One read
// may bring several lines; those after the first stay in buffer_ for later calls. The deadline is
// fixed at the start, so output trickling in without a newline does not extend the wait.
std::optional<std::string> LineReader::next(std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto pos = buffer_.find('\n');
        if (pos != std::string::npos) {
            std::string line = buffer_.substr(0, pos);
            buffer_.erase(0, pos + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Zero milliseconds left still leads to one poll. With a patience of 0, a line already
        // waiting in the pipe is therefore returned.
        if (left.count() < 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // again and decides whether to stop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // At end of output, text without a final newline is not returned as a line; it stays in
        // buffer_.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Buffered text counts as waiting even when it is not a full line. A closed write end makes poll
// report an event too, so this is for a server that is still running.
bool LineReader::drained() {
    if (!buffer_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

Value response(const std::optional<std::string>& line) {
    if (!line) {
        ADD_FAILURE() << "no response line";
        return Value();
    }
    auto parsed = json::parse(*line);
    if (!parsed || !parsed->is_object()) {
        ADD_FAILURE() << "not a JSON object: " << line->substr(0, 200);
        return Value();
    }
    const Value& r = *parsed;
    EXPECT_EQ(r.value("jsonrpc", ""), "2.0") << *line;
    EXPECT_TRUE(r.contains("id")) << *line;
    // The two flags must differ, which means exactly one of result and error is present: both or
    // neither fails.
    EXPECT_NE(r.contains("result"), r.contains("error")) << *line;
    if (r.contains("error")) {
        EXPECT_TRUE(r["error"]["code"].is_number_integer()) << *line;
        EXPECT_TRUE(r["error"]["message"].is_string()) << *line;
    }
    return r;
}

std::string initializeLine(const Value& id, std::string_view version, std::string_view client) {
    return json::write({{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "initialize"},
                        {"params",
                         {{"protocolVersion", version},
                          {"capabilities", Value::object()},
                          {"clientInfo", {{"name", client}, {"version", "1"}}}}}});
}

std::string callLine(const Value& id, std::string_view tool, std::optional<Value> arguments) {
    Value params = {{"name", tool}};
    // Without arguments the key is left out altogether, which a server may treat differently from
    // an explicit null or an empty object.
    if (arguments) params["arguments"] = *arguments;
    return json::write({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}});
}

std::string pingLine(const Value& id) { return json::write({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}); }

// The message has no id of its own, which makes it a notification that gets no answer; the id of
// the request to cancel travels inside params.
std::string cancelLine(const Value& id) {
    return json::write({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
}

std::string initializedLine() { return R"({"jsonrpc":"2.0","method":"notifications/initialized"})"; }

// The codes are those of JSON-RPC: -32700 for text that does not parse, -32600 for an invalid
// request, -32601 for an unknown method and -32602 for bad parameters. The expected id is 7 where
// the server can still read it from the request, and null where the message is no object, is
// nested too deeply or carries an unusable id.
std::vector<ProtocolFault> protocolFaults() {
    const std::string tenMegabytesOfGarbage(10 * 1024 * 1024, 'x');
    // One million levels, far more than a parser that recurses per level could be expected to
    // survive on an ordinary stack.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // Arrays inside the message and its params: at the limit, and one past it.
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // The message object and its params object use up two levels. Adding maxDepth - 2 arrays
    // reaches the limit exactly and must be accepted, while maxDepth - 1 arrays make maxDepth + 1
    // levels and must be refused.
    const std::string atTheLimit = nested(json::maxDepth - 2), pastTheLimit = nested(json::maxDepth - 1);
    return {
        {"garbage", "hello there", -32700, nullptr},
        {"truncated", R"({"jsonrpc":"2.0","id":1,"method":"ping")", -32700, nullptr},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", -32700, nullptr},
        {"10 MB of garbage", tenMegabytesOfGarbage, -32700, nullptr},
        {"empty array", "[]", -32600, nullptr},
        {"deeply nested array", deep, -32600, nullptr},
        {"deeply nested params", R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"a":)" + deep + "}}", -32600,
         nullptr},
        {"params nested to the limit", R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"a":)" + atTheLimit + "}}",
         0, 7},
        {"params nested past the limit",
         R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"a":)" + pastTheLimit + "}}", -32600, nullptr},
        {"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, nullptr},
        {"number", "42", -32600, nullptr},
        {"string", R"("ping")", -32600, nullptr},
        {"no jsonrpc", R"({"id":7,"method":"ping"})", -32600, 7},
        {"wrong jsonrpc", R"({"jsonrpc":"1.0","id":7,"method":"ping"})", -32600, 7},
        {"method not text", R"({"jsonrpc":"2.0","id":7,"method":7})", -32600, 7},
        {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600, nullptr},
        {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600, nullptr},
        {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", -32600, nullptr},
        {"no method", R"({"jsonrpc":"2.0","id":7})", -32600, 7},
        {"unknown method", R"({"jsonrpc":"2.0","id":7,"method":"tools/frobnicate"})", -32601, 7},
        {"resources", R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", -32601, 7},
        {"method in other case", R"({"jsonrpc":"2.0","id":7,"method":"Tools/List"})", -32601, 7},
        {"params not an object", R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":[1]})", -32602, 7},
        {"call without name", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})", -32602, 7},
        {"call with numeric name", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":1}})", -32602, 7},
        {"arguments not an object",
         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"look","arguments":[1]}})", -32602, 7},
        {"call without params", R"({"jsonrpc":"2.0","id":7,"method":"tools/call"})", -32602, 7},
        {"cursor not text", R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{"cursor":5}})", -32602, 7},
        {"initialize without version",
         R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"clientInfo":{"name":"a","version":"1"}}})", -32602,
         7},
        {"initialize without client",
         R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})", -32602, 7},
        {"initialized", initializedLine(), std::nullopt, nullptr},
        {"unknown notification", R"({"jsonrpc":"2.0","method":"notifications/whatever","params":5})", std::nullopt,
         nullptr},
        {"cancel of nothing", cancelLine(12345), std::nullopt, nullptr},
        {"cancel without id", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})", std::nullopt,
         nullptr},
        {"client's response", R"({"jsonrpc":"2.0","id":3,"result":{}})", std::nullopt, nullptr},
        {"client's error", R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"x"}})", std::nullopt, nullptr},
        {"empty line", "", std::nullopt, nullptr},
        {"blank line", " \t ", std::nullopt, nullptr},
    };
}

// The ping after each fault does two jobs. It shows that the server still works, and for a fault
// that must stay unanswered it exposes a stray reply, because that reply would arrive where the
// pong is expected.
void expectFaultsAnsweredAndServing(const std::function<void(std::string_view)>& send,
                                    const std::function<Value()>& next) {
    int n = 0;
    for (const auto& c : protocolFaults()) {
        SCOPED_TRACE(c.name);
        // A fresh id per round, "after-1", "after-2" and so on, keeps a late pong from an earlier
        // round from passing as this one.
        std::string after = "after-" + std::to_string(++n);
        send(c.line);
        send(pingLine(after));
        if (c.code) {
            Value r = next();
            if (*c.code == 0) {
                EXPECT_EQ(r["result"], Value::object());
            } else {
                EXPECT_EQ(r["error"]["code"], *c.code);
            }
            EXPECT_EQ(r["id"], c.id);
        }
        Value pong = next();
        EXPECT_EQ(pong["id"], after);
        EXPECT_EQ(pong["result"], Value::object());
    }
}

ServerProgram::ServerProgram(const std::filesystem::path& program,
                             const std::map<std::string, std::string>& environment) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the ends meant for this process. If it held a
    // copy of in[1], its own standard input would never reach end of file after closeInput. The
    // copies that dup2 makes at 0, 1 and 2 do not carry the flag and survive the exec.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto name = entry.substr(0, entry.find('='));
        // Inherited variables that the caller overrides are dropped here, so no name appears twice
        // with two values.
        if (!environment.count(name)) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers reach into the strings of envStrings, so nothing may be added to that vector
    // between here and the spawn.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    // Once the child has its copies, its ends are closed on this side. If out[1] or err[1] stayed
    // open here, reading output_ or errors_ would never come to an end of file, even after the
    // child is gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    // Read as far as it has been written: a program still running never
    // holds the reader.
    ::fcntl(errors_, F_SETFL, O_NONBLOCK);
    // The reader keeps the bare descriptor number and closeOutput does not reset it, so it must
    // not be read from after closeOutput.
    reader_ = std::make_unique<LineReader>(output_);
}

ServerProgram::~ServerProgram() {
    closeInput();
    closeOutput();
    // A child already reaped must not be signalled, since the system may have given its pid to
    // another process. The test for a positive pid matters as well: kill with -1 would reach every
    // process this user may signal.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(errors_);
}

void ServerProgram::send(std::string_view line) { writeAllTo(input_, std::string(line) + "\n"); }

void ServerProgram::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void ServerProgram::closeOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

std::optional<int> ServerProgram::waitForExit(std::chrono::milliseconds limit) {
    int status = 0;
    // waitpid gives 0 while the child runs, so any other value ends the wait. Success reaps the
    // child, and the system hands its status over once, so the caller has to keep the returned
    // value.
    if (!holdsWithin([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, limit)) return std::nullopt;
    exited_ = true;
    return status;
}

std::string ServerProgram::errors() {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(errors_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Stops at end of file and also when the non-blocking descriptor has nothing to give at
        // the moment. Because the text gathers in errorsRead_, a repeated call returns the earlier
        // output again together with the new.
        if (n <= 0) break;
        errorsRead_.append(chunk, static_cast<size_t>(n));
    }
    return errorsRead_;
}

// The input is closed first because its end is the signal for the server to finish. Standard error
// is collected after the exit, when the child can add nothing more to it.
std::string ServerProgram::expectEndsCleanly(std::chrono::milliseconds limit) {
    closeInput();
    auto status = waitForExit(limit);
    if (!status) {
        ADD_FAILURE() << "still running " << limit.count() << " ms after its input ended; its standard error so far:\n"
                      << errors();
        return {};
    }
    std::string written = errors();
    if (!WIFEXITED(*status)) {
        ADD_FAILURE() << "ended by signal " << WTERMSIG(*status) << " (" << ::strsignal(WTERMSIG(*status))
                      << "); its standard error:\n"
                      << written;
        return {};
    }
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "its standard error:\n" << written;
    if (output_ >= 0) {
        // Lines that the test itself left unread count here too, so a test must take the answers
        // it caused before calling this.
        EXPECT_FALSE(reader_->next(100ms)) << "nothing more on standard output";
    }
    expectOnlyDiagnosticLines(written);
    return written;
}

std::filesystem::path mcpClientDir() { return sourceDir() / "tests" / "mcp-client"; }

std::string nodeProgram() {
    // The tests' own Node.js where the install script brought one (the
    // system's is older than the MCP client needs), else the one on the path.
    const auto own = sourceDir() / "tests" / "node-runtime" / "node_modules" / ".bin" / "node";
    if (::access(own.c_str(), X_OK) == 0) return own.string();
    const char* path = std::getenv("PATH");
    for (const auto& folder : text::split(path ? path : "", ":", true)) {
        const auto candidate = std::filesystem::path(folder) / "node";
        // A folder on the search path may contain a directory called node, and access reports
        // directories as executable when they can be entered, hence the second test.
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return candidate.string();
    }
    return {};
}

bool mcpPackageInstalled(const std::filesystem::path& file) {
    return !nodeProgram().empty() && std::filesystem::exists(mcpClientDir() / "node_modules" / file);
}

void expectOnlyDiagnosticLines(const std::string& errors) {
    // Giving rfind the position 0 limits it to a match at the very start of the line, so the
    // prefix further along does not count.
    for (const auto& line : text::split(errors, "\n", true)) EXPECT_EQ(line.rfind("corvane: ", 0), 0u) << line;
}

}  // namespace corvane::testing
