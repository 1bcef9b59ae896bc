// Stands in for the server program in the app's self-test, following a script
// instead of speaking MCP. The self-test starts its server with no arguments,
// so, started as PATH (a link to this program), it reads its steps from
// PATH.script, one a line, and leaves what it saw beside it: PATH.started
// (written first: "arguments N" with the number of its arguments and
// "blocked HEX" with the mask of the signals it started with held back, as
// /proc shows it) and PATH.requests (the lines the step "requests" read).
//
//   requests      read three lines from standard input into PATH.requests
//   say TEXT      queue TEXT and a line feed for standard output
//   part TEXT     queue TEXT alone
//   flush         write what is queued in one write, then wait until the
//                 reader has taken all of it (so the next bytes reach it in a
//                 read of their own)
//   close-input   close standard input
//   ignore-term   ignore the termination signal
//   grandchild    start a process that holds standard output open and never
//                 ends by itself; its process id goes to PATH.grandchild
//   signal N      end by signal number N, as a crash does
//   exit          end at once with status 0
//
// Before every other step, and at the end of the script, what is queued goes
// out in one write without waiting. After the last step it waits for a signal.
//
//   std::filesystem::create_symlink(ts::binDir() / "fake_mcp_selftest_server", dir / "server");
//   ts::writeFile(dir / "server.script", "requests\nsay {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n");
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {
namespace fake_mcp_selftest_server_cpp {

void writeAll(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Waits until nothing written to standard output is left in the pipe.
void waitUntilTaken() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 10000; ++i) {
        int left = 0;
        if (::ioctl(STDOUT_FILENO, FIONREAD, &left) != 0 || left == 0) return;
        std::this_thread::sleep_for(1ms);
    }
}

// The mask of held-back signals, as /proc/self/status shows it.
std::string blockedSignals() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
    }
    return "";
}

}  // namespace fake_mcp_selftest_server_cpp
}  // namespace

int main(int argc, char** argv) {
    const std::string self = argv[0];
    std::ofstream(self + ".started") << "arguments " << argc - 1 << "\nblocked "
                                     << fake_mcp_selftest_server_cpp::blockedSignals() << "\n";

    std::ifstream script(self + ".script");
    std::string queued;
    std::string step;
    while (std::getline(script, step)) {
        const size_t space = step.find(' ');
        const std::string verb = step.substr(0, space);
        const std::string text = space == std::string::npos ? "" : step.substr(space + 1);
        if (verb == "say") {
            queued += text + "\n";
            continue;
        }
        if (verb == "part") {
            queued += text;
            continue;
        }
        fake_mcp_selftest_server_cpp::writeAll(queued);
        queued.clear();
        if (verb == "flush") {
            fake_mcp_selftest_server_cpp::waitUntilTaken();
        } else if (verb == "requests") {
            std::ofstream seen(self + ".requests");
            std::string line;
            for (int i = 0; i < 3 && std::getline(std::cin, line); ++i) seen << line << "\n";
        } else if (verb == "close-input") {
            ::close(STDIN_FILENO);
        } else if (verb == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (verb == "grandchild") {
            const pid_t child = ::fork();
            if (child == 0) {
                for (;;) ::pause();
            }
            // Renamed into place, so that the file's presence means it runs.
            std::ofstream(self + ".grandchild.tmp") << child << "\n";
            std::rename((self + ".grandchild.tmp").c_str(), (self + ".grandchild").c_str());
        } else if (verb == "signal") {
            // The default action, whatever a sanitizer set up for it.
            struct sigaction action {};
            action.sa_handler = SIG_DFL;
            ::sigaction(std::stoi(text), &action, nullptr);
            ::raise(std::stoi(text));
        } else if (verb == "exit") {
            std::_Exit(0);
        } else if (!verb.empty()) {
            std::fprintf(stderr, "fake_mcp_selftest_server: unknown step %s\n", verb.c_str());
            return 2;
        }
    }
    fake_mcp_selftest_server_cpp::writeAll(queued);
    for (;;) ::pause();
}
