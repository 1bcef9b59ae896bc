#pragma once
// What the Mac is: its physical memory and the processor kind of this build,
// and how much of the memory this process holds.

#include <cstdint>

namespace corvane::platform {

// The physical memory in bytes as the operating system reports it.
uint64_t physicalMemoryBytes();

// The memory this process holds (its resident set) in kilobytes, or -1 when
// the system does not say.
long residentKilobytes();

// True in the build for Apple silicon (arm64), false in the build for Intel.
constexpr bool isAppleSilicon() {
#if defined(__aarch64__) || defined(__arm64__)
    return true;
#else
    return false;
#endif
}

}  // namespace corvane::platform
