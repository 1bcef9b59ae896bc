/*
 * Finds the running processes of an application and lets the caller ask them to quit. An
 * identifier leads to a desktop entry, the entry to a program, and that program, with its links
 * resolved, is compared with the exe link of each process in the process table. A match is kept
 * with its start time, which is read again whenever terminate or isTerminated is called, because a
 * process id alone can pass to another process.
 */
#include "RunningApplications.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "AppWorkspace.hpp"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {
namespace RunningApplications_cpp {

// The state letter and start time of a process, from its stat line; none
// when it is gone.
struct ProcessStat {
    char state = 0;
    unsigned long long startTime = 0;
};

std::optional<ProcessStat> readStat(const fs::path& proc, pid_t pid) {
    std::ifstream file(proc / std::to_string(pid) / "stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    // pid (command) state ...; the command may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // In "42 (a) b) S 1 ..." the last parenthesis is the one after b, so what is left to read
    // begins with the state, S.
    std::istringstream rest(line.substr(close + 1));
    ProcessStat stat;
    rest >> stat.state;
    std::string field;
    // Fields 4 to 21, then the start time (field 22).
    for (int i = 4; i <= 21 && rest >> field; ++i) {
    }
    if (!(rest >> stat.startTime)) return std::nullopt;
    return stat;
}

class ProcessApplication final : public RunningApplication {
public:
    ProcessApplication(fs::path proc, pid_t pid, unsigned long long startTime, fs::path program)
        : proc_(std::move(proc)), pid_(pid), startTime_(startTime), program_(std::move(program)) {}

    std::optional<fs::path> bundleLocation() const override { return program_.parent_path(); }

    void terminate() override {
        if (isTerminated()) return;
        ::kill(pid_, SIGTERM);
    }

    bool isTerminated() const override {
        auto stat = readStat(proc_, pid_);
        // A zombie (Z) or dead (X) process can still have a stat line although its program has
        // ended, so having the line is not enough to count as running.
        return !stat || stat->startTime != startTime_ || stat->state == 'Z' || stat->state == 'X';
    }

private:
    fs::path proc_;
    pid_t pid_;
    unsigned long long startTime_;
    fs::path program_;
};

}  // namespace RunningApplications_cpp
}  // namespace

ProcessApplications::ProcessApplications(std::vector<fs::path> dataFolders, fs::path proc)
    : dataFolders_(std::move(dataFolders)), proc_(std::move(proc)) {}

std::optional<fs::path> ProcessApplications::programOfDesktopEntry(const fs::path& entry) {
    std::ifstream file(entry);
    std::string line;
    bool inEntry = false;
    while (std::getline(file, line)) {
        if (!line.empty() && line.front() == '[') {
            // Other groups, such as those for desktop actions, can have Exec lines of their own;
            // only those in the main group count.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry || line.rfind("Exec=", 0) != 0) continue;
        std::string command = line.substr(5);
        std::string program;
        if (!command.empty() && command.front() == '"') {
            const size_t end = command.find('"', 1);
            // For "/opt/my app/run" %U in its quotes, the closing quote is at index 16, so 15
            // characters are taken from index 1. Without a closing quote the rest of the line is
            // the program.
            program = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        } else {
            program = command.substr(0, command.find(' '));
        }
        if (program.empty()) return std::nullopt;
        if (program.front() == '/') return fs::path(program);
        return findOnPath(program);
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<RunningApplication>> ProcessApplications::withIdentifier(const std::string& identifier) {
    std::vector<std::shared_ptr<RunningApplication>> found;
    const auto entry = desktopEntryOf(identifier, dataFolders_.empty() ? xdgDataFolders() : dataFolders_);
    if (!entry) return found;
    const auto program = programOfDesktopEntry(*entry);
    if (!program) return found;
    std::error_code ec;
    // The exe link names the real file, so a program reached through a symbolic link would match
    // no process unless it is resolved first.
    const fs::path wanted = fs::weakly_canonical(*program, ec);
    if (ec) return found;
    for (fs::directory_iterator it(proc_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
        // The link cannot be read for a process that has just ended or that this user may not
        // inspect; such a process is passed over.
        if (linkError || exe != wanted) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        auto stat = RunningApplications_cpp::readStat(proc_, pid);
        // The process ended after its link was read.
        if (!stat) continue;
        found.push_back(
            std::make_shared<RunningApplications_cpp::ProcessApplication>(proc_, pid, stat->startTime, exe));
    }
    return found;
}

}  // namespace corvane::app
