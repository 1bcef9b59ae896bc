#pragma once
// The wire under the MCP server: a logger for the library's own diagnostics and
// a line transport that carries one JSON-RPC message per line.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "Mutex.hpp"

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

// A message stream of whole lines, read in turns. Any number of threads may
// wait in awaitTurn() at once; one at a time holds the input, takes the lines
// that came with next() until it answers none, and gives the input back with
// endTurn(). send() may be called from any thread at any time.
class Transport {
public:
    enum class Received { line, tooLong, none, end };

    virtual ~Transport() = default;

    // Waits until this thread holds the input and input (or its end) has come.
    // False once interrupt() was called: every waiting thread, and every later
    // call, then returns false.
    virtual bool awaitTurn() = 0;

    // For the holder of the turn, never waiting: the next line, stored in line
    // without its line end. tooLong: a line over the size limit arrived and was
    // skipped whole. none: no whole line until more input comes. end: the input
    // ended, failed, or interrupt() was called (a last line without a line
    // feed still counts, and comes first).
    virtual Received next(std::string& line) = 0;

    // Gives the input back; what comes next goes to a thread that waits.
    virtual void endTurn() = 0;

    // Writes the parts one after another and one line feed as a whole line,
    // never interleaved with another send. False once the output is gone.
    virtual bool send(std::span<const std::string_view> parts) = 0;
    bool send(std::string_view message) { return send(std::span(&message, 1)); }

    // Makes every waiting awaitTurn() (and every later one) return false, and
    // next() return end.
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

    // How the threads in awaitTurn() wait for input.
    enum class Waiting {
        // All of them watch the input, and the system wakes only one of them
        // for each arrival: a turn then costs no hand-over between threads.
        // Where the system offers no such wake-up, or cannot watch the input
        // (a regular file), the transport takes turns instead.
        exclusive,
        // One thread watches the input; the others wait for it to give the
        // input back.
        turns,
    };

    // Throws std::system_error when a descriptor is not open.
    explicit StdioTransport(Logger logger, int inputFD = 0, int outputFD = 1, size_t maxLineBytes = defaultMaxLineBytes,
                            Waiting waiting = Waiting::exclusive);
    ~StdioTransport() override;
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    bool awaitTurn() override;
    Received next(std::string& line) override;
    void endTurn() override;
    using Transport::send;
    bool send(std::span<const std::string_view> parts) override;
    void interrupt() override;
    const Logger& logger() const override { return logger_; }

    // How the transport ended up waiting.
    Waiting waiting() const { return epollFD_ >= 0 ? Waiting::exclusive : Waiting::turns; }

private:
    bool awaitTurnTogether();
    bool awaitTurnInLine();
    // The input has come: the holder of the turn may read it once without
    // waiting. failed: waiting for it failed, which ends the input.
    void inputArrived(bool failed = false);
    // Makes the wake-up pipe ready (again), which wakes a waiting thread.
    void writeWakeUp();
    // Reads once into buffer_.
    void readInput() REQUIRES(inputMutex_);
    bool writeLine(std::span<const std::string_view> parts) REQUIRES(writeMutex_);

    Logger logger_;
    int inputFD_;
    int outputFD_;
    size_t maxLineBytes_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int epollFD_ = -1;  // open while the waiting is exclusive

    std::atomic<bool> interrupted_{false};

    // Taking turns: true while a thread holds the input.
    Mutex turnMutex_;
    std::condition_variable_any turnFree_;
    bool turnTaken_ GUARDED_BY(turnMutex_) = false;

    // Reading side, used by the holder of the turn. Unread input is buffer_
    // from head_ on; from head_ up to scanned_ it holds no line feed.
    Mutex inputMutex_;
    std::string buffer_ GUARDED_BY(inputMutex_);
    size_t head_ GUARDED_BY(inputMutex_) = 0;
    size_t scanned_ GUARDED_BY(inputMutex_) = 0;
    bool readable_ GUARDED_BY(inputMutex_) = false;  // input came and has not been read yet
    bool skipping_ GUARDED_BY(inputMutex_) = false;  // dropping the rest of a line that is too long
    bool inputEnded_ GUARDED_BY(inputMutex_) = false;

    // Writing side.
    Mutex writeMutex_;
    bool outputGone_ GUARDED_BY(writeMutex_) = false;
};

}  // namespace corvane::mcp
