#pragma once
// Whether an HTTP server answers on this machine's loopback address, asked
// with a plain socket of our own: one GET, and the head of the reply (its
// status line and headers), bounded in time and in size. Asking needs no HTTP
// library: loading libcurl, with the few dozen shared libraries it brings,
// would cost a program that only wants to know whether the local model server
// is up most of its memory. Real exchanges keep using the library
// (HttpClient.hpp).
//
//     if (auto target = http::loopbackTarget("http://127.0.0.1:11434/api/version"))
//         up = http::answersHTTP(*target, {Seconds(2)}, cancel);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CancelToken.hpp"
#include "Timestamp.hpp"

namespace corvane::http {

// A plain http address on the loopback interface.
struct LoopbackTarget {
    bool ipv6 = false;  // ::1, else an address of 127.0.0.0/8
    std::string host;   // the address alone: "127.0.0.1", "::1"
    uint16_t port = 80;
    std::string authority;  // as the URL writes it, for the Host header: "127.0.0.1:11434", "[::1]:8080"
    std::string path;       // the request target: "/" and what follows the authority
};

// The target of an http URL whose host is written as a loopback address: a
// dotted quad of 127.0.0.0/8, or [::1]. None for every other URL (https, a
// host name such as localhost, user information, a fragment, bytes a request
// line cannot carry), which the HTTP library serves as it always has.
std::optional<LoopbackTarget> loopbackTarget(std::string_view url);

struct ProbeLimits {
    // The whole exchange, from connecting to the end of the head.
    Seconds time;
    // The heads read together (informational ones included); a longer one is
    // no answer.
    size_t headBytes = 64 * 1024;
};

// Whether an HTTP reply, whatever its status, answers a GET of the target
// within the limits: its whole head, or its status line where the connection
// ends before the rest of the head; informational heads (1xx) are passed over
// and the body is never read. False when nothing listens, something other
// than HTTP answers, the connection ends before a status line does, the time
// or the size runs out, or the token is cancelled (which ends the wait at
// once; a token cancelled beforehand sends nothing). Never fails; safe from
// any thread.
bool answersHTTP(const LoopbackTarget& target, const ProbeLimits& limits, CancelToken* cancel = nullptr);

}  // namespace corvane::http
