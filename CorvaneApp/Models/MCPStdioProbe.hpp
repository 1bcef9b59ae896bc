#pragma once
// The self-test of the server program: it does what an assistant does. It
// starts the program with no arguments, speaks MCP to it over its standard
// input and output (initialize, initialized, a tools/call of list_accounts)
// and reports how many mail accounts the server sees.
//
// The server inherits our environment and working folder; its standard error
// goes to the null device. It announces itself as the self-test client, so the
// server leaves its usage stamp alone. The server never outlives the call: on
// every way out it is asked to terminate, killed when it is still there after
// killGrace, and reaped, so no process and no zombie stay behind. A server that
// is already gone when the requests are written costs a failed write, never
// the broken-pipe signal.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "Error.hpp"
#include "Platform/Scheduler.hpp"

namespace corvane::app {

class MCPStdioProbe {
public:
    MCPStdioProbe() = delete;

    class ProbeError : public Error {
    public:
        enum class Kind { launchFailed, toolError, badResponse, timeout };

        static ProbeError launchFailed(std::string reason) { return ProbeError(Kind::launchFailed, std::move(reason)); }
        static ProbeError toolError(std::string text) { return ProbeError(Kind::toolError, std::move(text)); }
        static ProbeError badResponse() { return ProbeError(Kind::badResponse, {}); }
        static ProbeError timeout() { return ProbeError(Kind::timeout, {}); }

        Kind kind() const { return kind_; }
        const std::string& payload() const { return payload_; }
        std::string description() const override;

        bool operator==(const ProbeError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

    private:
        ProbeError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
        Kind kind_;
        std::string payload_;
    };

    struct Options {
        // How long the server has to answer the tool call, on the monotonic
        // clock from the moment it is started. When it passes, the server is
        // asked to terminate and whatever it still writes is read until its
        // output ends.
        std::chrono::milliseconds timeLimit{15000};
    };

    // How long a server has to end after the termination request before it
    // gets the kill signal.
    static constexpr std::chrono::milliseconds killGrace{2000};

    // The whole exchange, blocking the calling thread for at most about the
    // time limit plus twice killGrace. Returns the number of accounts or throws
    // ProbeError: launchFailed when the program cannot be started, toolError
    // when the tool or the protocol reports an error, badResponse when the
    // answer cannot be read, timeout when the output ends (the server quit, or
    // the time limit ended it) before the answer came. Callable from any
    // thread, several at once; each call runs a server of its own.
    static int64_t runSync(const std::filesystem::path& helper, const Options& options);
    static int64_t runSync(const std::filesystem::path& helper) { return runSync(helper, Options()); }

    // The same on a worker, resuming the caller on the main thread.
    static Task<int64_t> listAccountCount(Scheduler& scheduler, std::filesystem::path helper);
};

}  // namespace corvane::app
