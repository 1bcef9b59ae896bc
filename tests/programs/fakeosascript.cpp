// A script runner for tests, steered by its environment:
//   FAKE_OSA_RECORD  file that receives the arguments, each followed by a NUL byte
//   FAKE_OSA_STDOUT  bytes written to standard output
//   FAKE_OSA_STDERR  bytes written to standard error
//   FAKE_OSA_EXIT    exit status (0 when unset)
//   FAKE_OSA_HANG    when set, waits for a signal after writing
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    if (const char* record = std::getenv("FAKE_OSA_RECORD")) {
        std::ofstream out(record, std::ios::binary);
        for (int i = 1; i < argc; ++i) out << argv[i] << '\0';
    }
    if (const char* text = std::getenv("FAKE_OSA_STDOUT")) std::fputs(text, stdout);
    if (const char* text = std::getenv("FAKE_OSA_STDERR")) std::fputs(text, stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    if (std::getenv("FAKE_OSA_HANG")) {
        for (;;) ::pause();
    }
    const char* status = std::getenv("FAKE_OSA_EXIT");
    return status ? std::atoi(status) : 0;
}
