#pragma once
// SHA-256, for the keys triage verdicts are stored under, from GNU Nettle: a
// small library of its own, where libcrypto would bring megabytes into a
// server that needs nothing else of it. Nettle is loaded when a digest is first
// taken (see OnDemand.hpp).

#include <string>
#include <string_view>

namespace corvane::sha256 {

inline constexpr const char* libraryName = "libnettle.so.8";

// Loads Nettle from the library named unless the process has done so already
// (the first call decides); whether its digest functions are available.
bool load(const char* library = libraryName);

// The digest of the bytes in lower-case hexadecimal (64 digits). Throws
// std::runtime_error when Nettle cannot be loaded.
std::string hex(std::string_view bytes);

}  // namespace corvane::sha256
