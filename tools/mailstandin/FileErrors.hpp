#pragma once
// The stand-in's own failures to read or write a file or folder, worded as
// Mail words the errors of a script: "<application> got an error: ", then one
// sentence naming what could not be read or written and why, with Mail's
// general error number (-10000). A library's text (a file system error, an
// error number's message) never reaches the script's error output: each
// place that touches a file catches the system's error there, where it knows
// the file and what it meant to do with it.
//
//   Mail got an error: Can’t read “/home/ann/Library/Mail/V10/MailData/Envelope
//   Index” because this user cannot open the folder “/home/ann/Library/Mail”.

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "MailStore.hpp"

namespace standin {

// The general error number of a script's application (errAEEventFailed).
inline constexpr int generalErrorNumber = -10000;

enum class FileAccess { read, write };

// What the system answers when path is looked at (stat): no error when
// something is there.
std::error_code lookAt(const std::filesystem::path& path);

// The error for the system's failure (code, an errno value) to read or write
// path. Where a folder on the way keeps this user out, or is a file, the
// sentence names that folder.
ScriptError fileError(const std::string& application, FileAccess access, const std::filesystem::path& path,
                      std::error_code code);

// The error for what could not be read or written at path, and why (the end
// of the sentence: "it is not a list of accounts").
ScriptError cannot(const std::string& application, FileAccess access, const std::filesystem::path& path,
                   const std::string& reason);

// The error for a failed SQLite call on the database at path, from the
// connection's last error.
ScriptError databaseError(const std::string& application, sqlite3* db, const std::filesystem::path& path);

// The bytes of the file at path, read as every file from outside is (only a
// regular file, links followed, never waited on, at most maxBytes); none when
// nothing is there. Anything else there fails with the sentence naming it.
std::optional<std::string> readFileAt(const std::string& application, const std::filesystem::path& path,
                                      size_t maxBytes);

// Runs step; a std::system_error it throws (std::filesystem::filesystem_error
// among them) becomes fileError for path.
template <class Step>
decltype(auto) onFile(const std::string& application, FileAccess access, const std::filesystem::path& path,
                      Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const std::system_error& e) {
        throw fileError(application, access, path, e.code());
    }
}

}  // namespace standin
