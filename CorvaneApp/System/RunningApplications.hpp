#pragma once
// Other applications that run now, found by their bundle identifier: where
// each one's bundle lies, a normal request to quit, and whether it has ended.
// The move to Applications looks for a copy of the app running from the
// destination; the Claude Desktop restart quits Claude Desktop and waits for
// it to end.
//
// On a Mac these are the system's running applications. Here an identifier
// names a freedesktop.org application (IDENTIFIER.desktop in the XDG data
// folders); its running copies are the processes whose program is the one
// that file starts, and a bundle is the folder of that program. A quit
// request is SIGTERM, sent only while the process is the one that was found
// (a process id taken over by another program is left alone). Main thread.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    // The bundle the application runs from, when known.
    virtual std::optional<std::filesystem::path> bundleLocation() const = 0;
    // Asks it to quit, the normal way (not forced).
    virtual void terminate() = 0;
    virtual bool isTerminated() const = 0;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // In the order the system lists them.
    virtual std::vector<std::shared_ptr<RunningApplication>> withIdentifier(const std::string& identifier) = 0;
};

class ProcessApplications final : public RunningApplications {
public:
    // dataFolders: where applications/IDENTIFIER.desktop is looked for; empty
    // means the XDG data folders. proc: the process table.
    explicit ProcessApplications(std::vector<std::filesystem::path> dataFolders = {},
                                 std::filesystem::path proc = "/proc");
    std::vector<std::shared_ptr<RunningApplication>> withIdentifier(const std::string& identifier) override;

    // The program a desktop entry starts: the first word of its Exec line,
    // found on PATH when it is a bare name; none when there is no such line.
    static std::optional<std::filesystem::path> programOfDesktopEntry(const std::filesystem::path& entry);

private:
    std::vector<std::filesystem::path> dataFolders_;
    std::filesystem::path proc_;
};

}  // namespace corvane::app
