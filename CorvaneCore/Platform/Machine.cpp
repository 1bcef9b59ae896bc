/*
 * Reads memory figures from the operating system: sysconf for the machine, the proc file system
 * for this process.
 */
#include "Platform/Machine.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvane::platform {

uint64_t physicalMemoryBytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for a value it cannot give, which the casts below would turn into a huge
    // number.
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace corvane::platform
