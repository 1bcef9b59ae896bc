#pragma once
// Downloading a file over HTTPS into a temporary file (on a Mac: a URL session
// download task with a delegate that hears of its progress).
//
// Only HTTPS with certificate checks is used, and redirects may lead only to
// HTTPS addresses; plain HTTP is accepted for loopback addresses alone (local
// test servers). A transfer fails when nothing arrives for the idle time-out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "CancelToken.hpp"
#include "HttpClient.hpp"

namespace corvane::platform {

struct DownloadedFile {
    // The body, in a new temporary file (0600) that now belongs to the caller.
    std::filesystem::path location;
    // The final response's status code; none when the answer was not HTTP.
    std::optional<long> status;
};

// Reports (bytes written so far, bytes expected; 0 while unknown), from the
// transfer's own thread.
using DownloadProgress = std::function<void(int64_t written, int64_t expected)>;

// Throws http::TransportError (code -999 when cancelled, -1022 for a plain
// HTTP address that is not loopback); a temporary file is never left behind
// after a failure.
DownloadedFile downloadFile(const std::string& url, double idleTimeout, const DownloadProgress& progress,
                            CancelToken* cancel);

}  // namespace corvane::platform
