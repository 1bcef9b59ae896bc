// A tiny MCP server on standard input and output for the protocol tests: the
// tool "echo" answers its text, the tool "wait" waits until it is cancelled or
// its time is up. The initialize hook reports the client's name with a
// "corvane: " line that it prints on standard output on purpose: the protocol
// channel has been moved off descriptor 1, so the line must land on standard
// error and never reach the client.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "Clock.hpp"
#include "Diagnostics.hpp"
#include "Error.hpp"
#include "MCPServer.hpp"

using namespace corvane;

namespace {
namespace mcp_echo_server_cpp {

std::vector<mcp::Tool> toolTable() {
    mcp::Tool echo;
    echo.name = "echo";
    echo.title = "Echo";
    echo.description = "Answers with the text it is given.";
    echo.inputSchema = {{"type", "object"},
                        {"properties", {{"text", {{"type", "string"}, {"description", "The text to answer."}}}}},
                        {"required", {"text"}}};
    echo.annotations = mcp::ToolAnnotations{"Echo", std::nullopt, std::nullopt, false, true};

    mcp::Tool wait;
    wait.name = "wait";
    wait.title = "Wait";
    wait.description = "Waits until cancelled or until the seconds have passed.";
    wait.inputSchema = {{"type", "object"}, {"properties", {{"seconds", {{"type", "integer"}, {"default", 180}}}}}};
    wait.annotations = mcp::ToolAnnotations{"Wait", false, true, false, false};
    return {echo, wait};
}

mcp::CallToolResult call(const mcp::CallToolRequest& request) {
    const mcp::Value noArguments = mcp::Value::object();
    const mcp::Value& arguments = request.arguments ? *request.arguments : noArguments;
    if (request.name == "echo") {
        auto text = arguments.find("text");
        if (text == arguments.end() || !text->is_string()) {
            return mcp::CallToolResult::failure(mcp::MCPError::invalidParams("text is required").description());
        }
        return mcp::CallToolResult::ok(text->get<std::string>());
    }
    if (request.name == "wait") {
        int64_t seconds = 180;
        auto given = arguments.find("seconds");
        if (given != arguments.end() && given->is_number_integer()) seconds = given->get<int64_t>();
        bool finished = Clock::system()->sleepFor(std::chrono::seconds(seconds), request.cancel.get());
        return mcp::CallToolResult::ok(finished ? "waited" : "cancelled");
    }
    return mcp::CallToolResult::failure(mcp::MCPError::methodNotFound("Unknown tool " + request.name).description());
}

}  // namespace mcp_echo_server_cpp
}  // namespace

int main() {
    mcp::Server server({"corvane-echo", "1.0"}, {mcp::ToolsCapability{false}});
    const auto tools = mcp_echo_server_cpp::toolTable();
    server.onListTools([&](const mcp::ListToolsRequest&) { return mcp::ListToolsResult{tools, std::nullopt}; });
    server.onCallTool(mcp_echo_server_cpp::call);
    try {
        auto transport =
            std::make_shared<mcp::StdioTransport>(mcp::Logger("corvane"), STDIN_FILENO, mcp::claimStandardOutput());
        server.start(transport, [](const mcp::InitializeRequest& request) {
            std::printf("corvane: echo: client %s asked for %s\n", request.clientInfo.name.c_str(),
                        request.protocolVersion.c_str());
            std::fflush(stdout);
        });
    } catch (const std::exception& e) {
        diagnostics::line("echo: cannot start: " + describe(e));
        return EXIT_FAILURE;
    }
    server.waitUntilCompleted();
    std::_Exit(EXIT_SUCCESS);
}
