#pragma once
// The tools/call handler: one Mailbox operation per call, answered with one text.

#include "MCPServer.hpp"

namespace corvane {
class Mailbox;
}

namespace corvane::server {

// Stamps the usage file, reads and clamps the arguments, runs the tool's
// operation and answers with its text. Never throws: every failure is a result
// with isError set.
mcp::CallToolResult handleToolCall(Mailbox& mailbox, const mcp::CallToolRequest& request);

}  // namespace corvane::server
