// Starts a grandchild that keeps the inherited standard output open and never
// ends, writes the grandchild's process id to the file named by the first
// argument, and then either ends at once ("exit") or waits forever ("hang").
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    pid_t grandchild = ::fork();
    if (grandchild < 0) return 3;
    if (grandchild == 0) {
        for (;;) ::pause();
    }
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    // Written last and renamed into place, so the file's presence means ready.
    std::string temp = std::string(argv[1]) + ".tmp";
    std::ofstream(temp) << grandchild << "\n";
    std::rename(temp.c_str(), argv[1]);
    if (std::strcmp(argv[2], "exit") == 0) return 0;
    for (;;) ::pause();
}
