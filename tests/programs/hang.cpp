// A program that never ends by itself: it writes its process id to the file
// named by its first argument (when given), says "ready" on standard output and
// then waits for a signal. With "--ignore-term" it ignores the termination
// signal, so only the kill signal ends it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    bool ignoreTerm = false;
    const char* pidFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ignore-term") == 0) {
            ignoreTerm = true;
        } else {
            pidFile = argv[i];
        }
    }
    if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // The file appears whole, and only once the output above is out: tests take
    // it as the sign that the program is ready.
    if (pidFile) {
        std::string temp = std::string(pidFile) + ".tmp";
        std::ofstream(temp) << ::getpid() << "\n";
        std::rename(temp.c_str(), pidFile);
    }
    for (;;) ::pause();
}
