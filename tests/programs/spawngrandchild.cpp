// Starts a grandchild that keeps the inherited standard output open and never
// ends, writes the grandchild's process id to the file named by the first
// argument, and then either ends at once ("exit") or waits forever ("hang").
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    pid_t grandchild = ::fork();
    if (grandchild < 0) return 3;
    if (grandchild == 0) {
        for (;;) ::pause();
    }
    std::ofstream(argv[1]) << grandchild << "\n";
    std::fputs("started\n", stdout);
    std::fflush(stdout);
    if (std::strcmp(argv[2], "exit") == 0) return 0;
    for (;;) ::pause();
}
