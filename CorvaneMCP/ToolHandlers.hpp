#pragma once
// The tools/call handler: one Mailbox operation per call, answered with one text.

#include <string>

#include "MCPServer.hpp"

namespace corvane {
class Mailbox;
}

namespace corvane::server {

// Stamps the usage file, reads and clamps the arguments, runs the tool's
// operation and answers with its text. Never throws: every failure is a result
// with isError set.
mcp::CallToolResult handleToolCall(Mailbox& mailbox, const mcp::CallToolRequest& request);

// The tools whose calls wait on the person (the send dialog): the server runs
// them in a lane of their own, so that they never hold the other calls up.
bool waitsOnPerson(const std::string& tool);

}  // namespace corvane::server
