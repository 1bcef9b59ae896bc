#pragma once
// The tools/call handler: finds the tool's row, checks its required arguments
// and runs its handler, one Mailbox operation per call, answered with one text.

#include <string>

#include "MCPServer.hpp"

namespace corvane {
class Mailbox;
}

namespace corvane::server {

class ToolMail;
struct ToolRow;

// Stamps the usage file, reads and clamps the arguments, runs the tool's
// operation and answers with its text. Never throws: every failure is a result
// with isError set.
mcp::CallToolResult handleToolCall(Mailbox& mailbox, const mcp::CallToolRequest& request);
// The same on any ToolMail.
mcp::CallToolResult handleToolCall(ToolMail& mail, const mcp::CallToolRequest& request);
// One row's part of that: checks that the row's required arguments are given
// and that each text, id and flag given is of its kind, and runs its handler.
// Never throws.
mcp::CallToolResult callTool(const ToolRow& row, ToolMail& mail, const mcp::CallToolRequest& request);

// The tools whose calls wait on the person (the send dialog): the server runs
// them in a lane of their own, so that they never hold the other calls up.
bool waitsOnPerson(const std::string& tool);

}  // namespace corvane::server
