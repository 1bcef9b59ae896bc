#pragma once
// libcrypto, which only the code-signature check uses (the Ed25519 signature
// over an app's manifest and its files' SHA-256 digests), is loaded when that
// check first runs (see OnDemand.hpp). When it cannot be loaded, its functions
// fail as they do on any error (null, 0), so the check refuses the app.

namespace corvane::cryptoOnDemand {

inline constexpr const char* libraryName = "libcrypto.so.3";

// Loads libcrypto from the library named unless the process has done so
// already (the first call decides); whether its functions are available.
bool load(const char* library = libraryName);

}  // namespace corvane::cryptoOnDemand
