#pragma once
// Small helpers shared by the tests: temporary folders, capturing standard
// error, file modes, waiting for another thread or process, a free loopback
// port, and the folder of the built programs.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Clock.hpp"
#include "Process.hpp"

namespace corvane::testing {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    // A fresh folder under base instead.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The memory file system's folder (/dev/shm) when the machine has one that can
// be written, the system's temporary folder otherwise: for a TempDir whose files
// are written and flushed thousands of times, where the disk is not under test.
std::filesystem::path memoryTempBase();

// Runs fn with standard error (descriptor 2) redirected and returns what was written.
std::string captureStderr(const std::function<void()>& fn);

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
// The permission bits of a file (for example 0600).
mode_t fileMode(const std::filesystem::path& path);

// A sample store of that many messages generated below home, dated now, that
// share of them with their message files.
void generateStoreDatedNow(const std::filesystem::path& home, int64_t messages, uint64_t seed, double fileFraction = 0);

// The error held by error when it is an E (a copy), none otherwise.
template <class E>
std::optional<E> errorAs(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The error an expression throws, or a failed test when it throws none.
template <typename E, typename F>
std::optional<E> thrown(F&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "expected error was not thrown";
    return std::nullopt;
}

// How long a test waits for what another thread or process does, unless it
// says otherwise: room for a busy machine, and short enough that a wait for
// something that never comes ends its test within seconds.
inline constexpr std::chrono::milliseconds waitLimit{10'000};

// Waits until predicate holds, asking it again every millisecond, for limit
// at the most; returns whether it held. When the limit passes first, the test
// fails with "waited N ms for <what>": the one way a test waits for what
// another thread or process does, so that a regression fails the test instead
// of hanging it until the suite's time-out.
//
//     ASSERT_TRUE(eventually("the pid file", [&] { return fs::exists(pidFile); }));
bool eventually(std::string_view what, const std::function<bool()>& predicate,
                std::chrono::milliseconds limit = waitLimit);

// The same without failing the test, for a caller to whom the time running
// out is an answer of its own (a group still running after a grace is killed).
bool holdsWithin(const std::function<bool()>& predicate, std::chrono::milliseconds limit);

// Waits for the future's value as eventually() waits; false, and the test
// failed naming what, when it is not ready within limit.
template <class T>
bool ready(std::string_view what, const std::future<T>& future, std::chrono::milliseconds limit = waitLimit) {
    return eventually(
        what, [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
}

// A gate a worker waits at until the test opens it, or the worker's token is
// cancelled. The wait is bounded like every other: a gate nobody opens (the
// test ended early on a failed assertion) fails the test naming the gate and
// lets the worker go on, instead of holding the test program.
//
//     Latch answered("the person's answer");
//     std::thread worker([&] { answered.wait(); ... });
//     answered.open();
class Latch {
public:
    explicit Latch(std::string what);
    void open();
    bool isOpen() const;
    // True when opened; false when cancelled first, or when limit passed.
    bool wait(CancelToken* cancel = nullptr, std::chrono::milliseconds limit = waitLimit);
    // The same without a limit: only for a gate that the test's own thread
    // opens after steps of its own, however long they take, and on every way
    // out of the test (GateClock::OpenAtEnd).
    bool waitUntilOpened(CancelToken* cancel = nullptr);

private:
    bool waitFor(CancelToken* cancel, std::optional<std::chrono::milliseconds> limit);
    // Shared with the token's notice, which may still run after the wait.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::string what_;
    std::shared_ptr<State> state_;
};

// A clock whose sleeps last until the test opens its gate (or the sleeper's
// token is cancelled) and then pass at once, as a ManualClock's do; it keeps
// how long each sleep was asked to last. So a watchdog's time-out passes
// exactly when the test says, and a test can read which time-out was set.
//
// A gate the test opens once it has done steps of its own (mail scripts, on a
// busy machine as long as they take) is held by the test: its sleeps wait
// with no limit, and an OpenAtEnd opens it on every way out of the test.
//
// A clock that holds only the sleeps of other threads than the one that made
// it lets the test's own calls pass as a ManualClock's would, and holds a call
// the test started on a thread of its own, or the code's own thread.
class GateClock : public ManualClock {
public:
    enum class Hold { bounded, byTheTest };
    enum class Holds { everyThread, otherThreads };
    explicit GateClock(Hold hold = Hold::bounded, Holds holds = Holds::everyThread)
        : hold_(hold), holds_(holds), maker_(std::this_thread::get_id()) {}
    bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel = nullptr) override;
    void open() { gate_.open(); }
    std::vector<std::chrono::nanoseconds> requested() const;

    // Opens the gate when it goes.
    class OpenAtEnd {
    public:
        explicit OpenAtEnd(GateClock& clock) : clock_(clock) {}
        ~OpenAtEnd() { clock_.open(); }
        OpenAtEnd(const OpenAtEnd&) = delete;
        OpenAtEnd& operator=(const OpenAtEnd&) = delete;

    private:
        GateClock& clock_;
    };

private:
    Hold hold_;
    Holds holds_;
    std::thread::id maker_;
    Latch gate_{"the test to open the clock's gate"};
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> requested_;
};

// What may lie, instead of a readable file, where the system reads a file of
// its own (the settings, the preferences): each case lays itself at a path.
// Every reader of such a file is tested against all of them.
struct UnreadableFile {
    const char* name;
    std::function<void(const std::filesystem::path&)> lay;
};
std::vector<UnreadableFile> unreadableFiles();

// Opens the pipe at path for writing and closes it again, so that a reader
// held opening or reading it gets its end: a test of a reader that must never
// wait on a pipe ends, even when it does.
void releasePipe(const std::filesystem::path& path);

// Puts each of the files in the place of path in turn, by rename (of a new
// link to it, so that the files stay), a pause after each, on a thread of its
// own until it goes or a rename fails: as Mail puts an index it rebuilt in
// place. The last one put in place stays.
class RenamedInTurn {
public:
    RenamedInTurn(std::filesystem::path at, std::vector<std::filesystem::path> files, std::chrono::microseconds pause);
    ~RenamedInTurn();
    RenamedInTurn(const RenamedInTurn&) = delete;
    RenamedInTurn& operator=(const RenamedInTurn&) = delete;
    // Waits until count more files were put in place than when it was
    // called, however slowly the thread runs; or says why no more will be.
    // A test that must know the file was replaced while it acted waits so.
    std::optional<std::string> waitForRenames(uint64_t count);

private:
    std::mutex mutex_;
    std::condition_variable renamed_;
    bool stop_ = false;
    uint64_t renames_ = 0;
    std::optional<std::string> failed_;
    std::thread thread_;
};

// Counts the times the file at a path (the link itself, when it is one) is
// read, from now on: each time it is opened and then read, however many
// pieces the read takes. For a test of readers that take turns (under a lock)
// and must not read an unchanged file again.
class FileReads {
public:
    // Fails the test when the file cannot be watched.
    explicit FileReads(const std::filesystem::path& path);
    ~FileReads();
    FileReads(const FileReads&) = delete;
    FileReads& operator=(const FileReads&) = delete;
    // The reads so far; fails the test when the system lost count.
    int count();

private:
    int fd_ = -1;
    int reads_ = 0;
    bool readSinceOpen_ = false;
};

// Waits until the file system's clock, which stamps the files it changes, is
// more than age past the last change of the file at path: until a reader that
// compares the two takes the file for that old.
void waitUntilChangedLongAgo(const std::filesystem::path& path, std::chrono::nanoseconds age);

// How a program run to its end ended: "exited with status 1", "ended by
// signal 9 (Killed)", "ended at its time-out" or "ended as cancelled", for a
// failing test to say.
std::string howItEnded(const Process::Result& result);

// Runs fn on a thread of its own inside a network of its own: a network
// namespace whose loopback interface is up and holds nothing else. Whatever
// fn starts there (a listening stand-in, a child process) stays in that
// network, so a program that reaches a fixed address on this machine reaches
// the stand-in at that address, and nothing of anyone else's. Returns why it
// could not be made (it needs the right to make namespaces, as root has),
// and then fn has not run; rethrows what fn threw.
std::optional<std::string> inPrivateNetwork(const std::function<void()>& fn);

// What fn says when run by another user than root (nobody, without groups),
// in a child process of its own: "no other user" when the child cannot
// become one, "no pipe" when it cannot be asked. For checks of what refuses a
// user that root, whom no permission stops, cannot see.
std::string saidByAnotherUser(const std::function<std::string()>& fn);

// The processes whose parent is parent, running or waiting to be reaped.
std::set<pid_t> childrenOf(pid_t parent);

// A port on 127.0.0.1 that nothing listened on a moment ago, as the system
// picks one, for a program the test starts to listen on. (Another program
// may still take it first; the test then fails naming the port.)
uint16_t freeLoopbackPort();

// A port on 127.0.0.1 that refuses every connection for as long as this
// lives: it is bound here and never listened on, so no other program can take
// it. For a client that must find nobody at its address.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    uint16_t port() const { return port_; }
    // http://127.0.0.1:PORT, without a trailing slash.
    std::string url() const;

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The folder of the programs the build made (the server, stand-ins, tools).
std::filesystem::path binDir();
// The source tree's root.
std::filesystem::path sourceDir();

}  // namespace corvane::testing
