#pragma once
// SQLite, which only the mail index uses, is loaded when the index first opens
// the store (see OnDemand.hpp). When it cannot be loaded, opening fails with
// SQLITE_ERROR and no connection, and the index reports failure() as its
// read error.

#include <string>

namespace corvane::sqliteOnDemand {

inline constexpr const char* libraryName = "libsqlite3.so.0";

// Loads SQLite from the library named unless the process has done so already
// (the first call decides); whether its functions are available.
bool load(const char* library = libraryName);
// Why SQLite could not be loaded (loading it first); empty when it was.
const std::string& failure();

}  // namespace corvane::sqliteOnDemand
