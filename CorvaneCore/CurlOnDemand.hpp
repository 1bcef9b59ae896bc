#pragma once
// libcurl is loaded when it is first used, not when a program starts: it brings
// in a few dozen shared libraries of its own (TLS, Kerberos, LDAP, ssh ...), and
// resolving them at start-up would cost every program most of its start time,
// even one that never opens a connection.
//
// CurlOnDemand.cpp defines the curl_* functions the core calls. The first call
// loads the library once, for the whole process; each function then hands its
// arguments to libcurl's own. When the library cannot be loaded they fail as
// libcurl does when it cannot start (curl_easy_init and curl_url return null,
// curl_global_init returns CURLE_FAILED_INIT, ...), and the reason is written
// once as a diagnostic line.

namespace corvane::curlOnDemand {

// The shared library the curl functions come from.
inline constexpr const char* libraryName = "libcurl.so.4";

// Loads the curl functions from the shared library named, unless the process
// has done so already: the first call decides, and later calls, whatever they
// name, report its outcome. Returns whether the functions are available.
bool load(const char* library = libraryName);

}  // namespace corvane::curlOnDemand
