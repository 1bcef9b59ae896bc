// corvane-mcp: the program an AI assistant starts to reach the person's mail.
// It takes no arguments and speaks MCP on standard input and output.

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Config.hpp"
#include "Diagnostics.hpp"
#include "HelperUsage.hpp"
#include "MCPServer.hpp"
#include "Mailbox.hpp"
#include "SqliteOnDemand.hpp"
#include "ToolHandlers.hpp"
#include "ToolTable.hpp"
#include "UnicodeOnDemand.hpp"

using namespace corvane;

int main() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // Answers of a few hundred kilobytes are built and freed on every call; the
    // allocator keeps that memory instead of handing it back to the system and
    // faulting it in again on the next call.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
#ifdef M_ARENA_MAX
    // The server's threads take turns running calls; with one arena, what a
    // call freed serves the next whichever thread runs it, instead of each
    // thread keeping memory of its own.
    ::mallopt(M_ARENA_MAX, 1);
#endif
    // Standard output carries protocol messages only: the transport keeps its own
    // copy of it, and descriptor 1 then points at standard error for anything
    // else (and for every child process).
    int protocolOut = -1;
    try {
        protocolOut = mcp::claimStandardOutput();
    } catch (const std::exception& e) {
        // Without it no client can ever hear an answer.
        diagnostics::line(std::string("could not start: ") + describe(e));
        return EXIT_FAILURE;
    }

    Config::removeStaleCopies();
    auto mailbox = std::make_shared<Mailbox>(Config::load());

    mcp::Server serverObject({"Corvane", "0.5.1"}, {mcp::ToolsCapability{false}});
    // The tools' descriptors are made when first listed, not before the answer
    // to initialize.
    serverObject.onListTools([](const mcp::ListToolsRequest&) {
        return mcp::ListToolsResult{server::toolTable(), std::nullopt};
    });
    serverObject.onCallTool(
        [mailbox](const mcp::CallToolRequest& request) { return server::handleToolCall(*mailbox, request); });
    serverObject.onWaitsOnPerson(server::waitsOnPerson);
    // Once the client has its answer to initialize, the libraries the tools
    // load on first use are loaded on a thread of their own while it goes on:
    // ICU, which brings the shared C++ library with it (the program has its own
    // runtime linked in), and SQLite. Neither the start nor, as a rule, the
    // first tool call waits for them then.
    serverObject.onInitialized([] {
        static std::once_flag once;
        std::call_once(once, [] {
            try {
                std::thread([] {
                    unicodeOnDemand::load();
                    sqliteOnDemand::load();
                }).detach();
            } catch (const std::system_error&) {
                // Without a thread, the first call that needs them loads them.
            }
        });
    });
    try {
        serverObject.start(
            std::make_shared<mcp::StdioTransport>(mcp::Logger("corvane"), 0, protocolOut),
            [](const mcp::InitializeRequest& request) { HelperUsage::noteClient(request.clientInfo.name); });
    } catch (const std::exception& e) {
        diagnostics::line(std::string("could not start: ") + describe(e));
        return EXIT_FAILURE;
    }
    serverObject.waitUntilCompleted();
    // The calls in flight are cancelled now; a send dialog goes down with its
    // call. Give them a moment to take down what they started, but a call still
    // waiting (on Mail, on a long read) must not hold the program up.
    serverObject.waitForCalls(std::chrono::milliseconds(500));
    std::_Exit(0);
}
