#pragma once
// Small helpers shared by the tests: temporary folders, capturing standard
// error, file modes, waiting for another thread or process, a free loopback
// port, and the folder of the built programs.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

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

// Waits until predicate holds, asking it again every millisecond, for limit
// at the most; returns whether it held. The one way a test waits for what
// another thread or process does: a regression then fails the test's
// expectation on the result instead of hanging until the suite's time-out.
//
//     ASSERT_TRUE(eventually([&] { return fs::exists(readyFile); }, 10s));
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit);

// The processes whose parent is parent, running or waiting to be reaped.
std::set<pid_t> childrenOf(pid_t parent);

// A port on 127.0.0.1 that nothing listened on a moment ago, as the system
// picks one, for a program the test starts to listen on. (Another program
// may still take it first; the test then fails naming the port.)
uint16_t freeLoopbackPort();

// The folder of the programs the build made (the server, stand-ins, tools).
std::filesystem::path binDir();
// The source tree's root.
std::filesystem::path sourceDir();

}  // namespace corvane::testing
