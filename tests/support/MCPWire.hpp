#pragma once
// Talking MCP over pipes in the tests: request lines, a reader of response
// lines, the table of protocol faults every server must survive, and a server
// program run as a child process on three pipes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Json.hpp"

namespace corvane::testing {

using Value = json::Json;

// Writes all of bytes (a test failure when the descriptor refuses them).
void writeAllTo(int fd, std::string_view bytes);

// Reads lines from a descriptor, waiting at most `patience` for each.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line, or none at end of output or when nothing came in time.
    std::optional<std::string> next(std::chrono::milliseconds patience = std::chrono::seconds(60));
    // True when nothing more is waiting to be read right now.
    bool drained();

private:
    int fd_;
    std::string buffer_;
};

// Parses one written line and checks that it is a JSON-RPC 2.0 response (a
// test failure, and null, when it is not).
Value response(const std::optional<std::string>& line);

std::string initializeLine(const Value& id, std::string_view version, std::string_view client = "tester");
std::string callLine(const Value& id, std::string_view tool, std::optional<Value> arguments = std::nullopt);
std::string pingLine(const Value& id);
std::string cancelLine(const Value& id);
std::string initializedLine();

// A line no server may take as a valid request, and what it must answer.
struct ProtocolFault {
    const char* name;
    std::string line;
    std::optional<int> code;  // none: no answer at all; 0: an empty result
    Value id;
};
// Garbage, truncated JSON, wrong types, a 10 MB line, nesting at and past the
// limit, unknown methods, arrays, malformed parameters and stray notifications.
std::vector<ProtocolFault> protocolFaults();
// Sends each fault followed by a ping, and checks the answer (or its absence)
// and that the ping is answered next.
void expectFaultsAnsweredAndServing(const std::function<void(std::string_view)>& send,
                                    const std::function<Value()>& next);

// A server program as a child process with its standard input, output and
// error on pipes. The environment is ours with the given changes.
class ServerProgram {
public:
    explicit ServerProgram(const std::filesystem::path& program,
                           const std::map<std::string, std::string>& environment = {});
    ~ServerProgram();
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    pid_t pid() const { return pid_; }
    void send(std::string_view line);
    LineReader& reader() { return *reader_; }
    // The next line as a checked response.
    Value next() { return response(reader_->next()); }
    void closeInput();
    void closeOutput();

    // The wait status once the program has ended; none when it is still
    // running after the limit (the destructor kills it).
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Everything written to standard error so far (all of it once the
    // program has ended).
    std::string errors();

    // Closes the input and checks that the program ends within limit with
    // status 0, writes nothing more to standard output (while that is open)
    // and only diagnostic lines to standard error; returns those. A failure
    // says how the program ended (its status, a signal, or not at all) and
    // shows what it wrote to standard error.
    std::string expectEndsCleanly(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int input_ = -1, output_ = -1, errors_ = -1;
    std::string errorsRead_;
    std::unique_ptr<LineReader> reader_;
};

// The folder of the pinned MCP client packages (tests/mcp-client).
std::filesystem::path mcpClientDir();
// The Node.js program the MCP client runs on: the tests' own one in
// tests/node-runtime when the install script put one there, else the first on
// the search path; empty when there is none.
std::string nodeProgram();
// Node.js is there and so is the file below the client's node_modules folder.
bool mcpPackageInstalled(const std::filesystem::path& file);

// Every line is a "corvane: " diagnostic.
void expectOnlyDiagnosticLines(const std::string& errors);

}  // namespace corvane::testing
