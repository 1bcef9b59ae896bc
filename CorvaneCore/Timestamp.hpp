#pragma once
// How the system writes down points in time and spans of time.

#include <chrono>

namespace corvane {

// A point in time as the system stores it: whole seconds since 1970 (UTC).
using Timestamp = std::chrono::sys_seconds;
using Seconds = std::chrono::duration<double>;

}  // namespace corvane
