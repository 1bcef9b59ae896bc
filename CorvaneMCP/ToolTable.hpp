#pragma once
// The 14 tools the server offers, in the order tools/list gives them.

#include <vector>

#include "MCPServer.hpp"

namespace corvane::server {

const std::vector<mcp::Tool>& toolTable();

}  // namespace corvane::server
