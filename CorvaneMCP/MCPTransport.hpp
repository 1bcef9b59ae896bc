#pragma once
// The wire under the MCP server: a logger for the library's own diagnostics and
// a line transport that carries one JSON-RPC message per line.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::mcp {

// Writes the library's diagnostics to standard error as single lines that
// begin with the label and ": " (so a logger labelled "corvane" writes
// "corvane: ..." lines). Each line goes out in one write call, and control
// characters are replaced so a line can never be split or forged.
class Logger {
public:
    enum class Level { debug, info, warning, error };

    explicit Logger(std::string label, Level minimum = Level::info);

    const std::string& label() const { return label_; }
    void log(Level level, std::string_view message) const;
    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }

private:
    std::string label_;
    Level minimum_;
};

// A message stream of whole lines. receive() is called from one reading thread;
// send() may be called from any thread at any time.
class Transport {
public:
    enum class Received { line, tooLong, end };

    virtual ~Transport() = default;

    // Waits for the next line and stores it (without its line end) in line.
    // tooLong: a line over the size limit arrived and was skipped whole.
    // end: the input ended, failed, or interrupt() was called.
    virtual Received receive(std::string& line) = 0;

    // Writes message followed by one line feed as a whole line, never
    // interleaved with another send. False once the output is gone.
    virtual bool send(std::string_view message) = 0;

    // Makes a waiting receive() (and every later one) return end.
    virtual void interrupt() = 0;

    virtual const Logger& logger() const = 0;
};

// Keeps the protocol channel to itself: returns a close-on-exec duplicate of
// standard output for the transport to write to, and points descriptor 1 at
// standard error (or at /dev/null when that is closed). Output that other code
// of the program writes to standard output, and child processes, which inherit
// descriptor 1, can then never reach the client. Call it once, before any
// thread starts. Throws std::system_error when standard output is not open.
int claimStandardOutput();

// Lines on two file descriptors: standard input and standard output unless
// told otherwise. The descriptors stay open; the transport never closes them.
//
// Creating one sets SIGPIPE to be ignored for the process: a client that goes
// away must not kill the server, and a write to a closed pipe then fails with
// EPIPE, after which further output is dropped.
class StdioTransport : public Transport {
public:
    static constexpr size_t defaultMaxLineBytes = 64u * 1024 * 1024;

    // Throws std::system_error when a descriptor is not open.
    explicit StdioTransport(Logger logger, int inputFD = 0, int outputFD = 1,
                            size_t maxLineBytes = defaultMaxLineBytes);
    ~StdioTransport() override;
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    Received receive(std::string& line) override;
    bool send(std::string_view message) override;
    void interrupt() override;
    const Logger& logger() const override { return logger_; }

private:
    // Reads more input into buffer_; false at end of input, on a read error or
    // after interrupt().
    bool fill();
    bool writeLine(std::string_view message);

    Logger logger_;
    int inputFD_;
    int outputFD_;
    size_t maxLineBytes_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;

    std::atomic<bool> interrupted_{false};

    // Reading side: only the reading thread touches these. Unread input is
    // buffer_ from head_ on; from head_ up to scanned_ it holds no line feed.
    std::string buffer_;
    size_t head_ = 0;
    size_t scanned_ = 0;
    bool skipping_ = false;  // dropping the rest of a line that is too long
    bool inputEnded_ = false;

    // Writing side.
    std::mutex writeMutex_;
    bool outputGone_ = false;
};

}  // namespace corvane::mcp
