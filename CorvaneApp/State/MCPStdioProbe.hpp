#pragma once
// The self-test of the server program: it does what an assistant does. It
// starts the program with no arguments, speaks MCP to it over its standard
// input and output (initialize, initialized, a tools/call of list_accounts)
// and reports how many mail accounts the server sees.
//
// The server inherits our environment and working folder; its standard error
// goes to the null device. It announces itself as the self-test client, so the
// server leaves its usage stamp alone. It is started as every child of the
// system is (platform::spawnProgram), leading a process group of its own.
//
// When the time limit passes (on the given clock) the server is ended the way
// an MCP client over standard input and output ends one: its input is closed,
// so that it withdraws what it still runs (a Mail script among them) and quits
// in order; still there killGrace later, its group gets the termination
// signal, and killGrace after that the kill signal. An answer with the count
// still counts then; any other answer came of the ending and reads as the
// time-out. On every other way out the group gets the termination signal,
// then the kill signal once the server has ended or killGrace has passed, so
// that nothing the server started in its group (a process left holding its
// output) outlives the test; the server is reaped, never leaving a zombie, and
// no signal ever reaches a process id that has been reused. A server that is
// already gone when the requests are written costs a failed write, never the
// broken-pipe signal.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Clock.hpp"
#include "Error.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

class MCPStdioProbe {
public:
    MCPStdioProbe() = delete;

    class ProbeError : public Error {
    public:
        enum class Kind { launchFailed, toolError, badResponse, timeout, crashed };

        static ProbeError launchFailed(std::string reason) { return ProbeError(Kind::launchFailed, std::move(reason)); }
        static ProbeError toolError(std::string text) { return ProbeError(Kind::toolError, std::move(text)); }
        static ProbeError badResponse() { return ProbeError(Kind::badResponse, {}); }
        static ProbeError timeout() { return ProbeError(Kind::timeout, {}); }
        // The server was ended by a signal the test did not send; the payload
        // is the system's name of the signal ("Segmentation fault").
        static ProbeError crashed(std::string signal) { return ProbeError(Kind::crashed, std::move(signal)); }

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
        // How long the server has to answer the tool call, from the moment it
        // is started.
        std::chrono::milliseconds timeLimit{15000};
        // The clock the time limit passes on; the system's when null.
        std::shared_ptr<Clock> clock;
    };

    // How long a server has for each step of its ending (the closed input,
    // then the termination signal) before the next one; real time.
    static constexpr std::chrono::milliseconds killGrace{2000};

    // The whole exchange, blocking the calling thread for at most about the
    // time limit plus three times killGrace. Returns the number of accounts or
    // throws ProbeError: launchFailed when the program cannot be started,
    // toolError when the tool or the protocol reports an error, badResponse
    // when the answer cannot be read, crashed when a signal the test did not
    // send ended the server before it answered, timeout when its output ended
    // otherwise (the server quit, or the time limit ended it) before the
    // answer came. A server that quits is noticed at once, also when a process
    // it started still holds its output. Callable from any thread, several at
    // once; each call runs a server of its own.
    static int64_t runSync(const std::filesystem::path& helper, const Options& options);
    static int64_t runSync(const std::filesystem::path& helper) { return runSync(helper, Options()); }

    // The same on a worker, resuming the caller on the main thread.
    static Task<int64_t> listAccountCount(Scheduler& scheduler, std::filesystem::path helper);
};

}  // namespace corvane::app
