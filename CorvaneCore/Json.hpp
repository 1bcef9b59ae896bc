#pragma once
// JSON reading and writing for the system's own records.
//
// Readers are strict: a value of the wrong type fails the record, null counts as
// absent, and unknown keys are ignored. The writer sorts keys, never escapes "/",
// replaces invalid UTF-8 and never throws.
//
// Only the library's forward declarations come with this header: a file that
// builds, reads or walks a value includes <nlohmann/json.hpp> itself.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Error.hpp"
#include "Timestamp.hpp"

namespace corvane::json {

using Json = nlohmann::json;  // objects keep their keys sorted

// A record could not be read from its JSON form. The description names what
// was wrong ("missing key models", "status: not a subscription status").
class DecodeError : public Error {
public:
    explicit DecodeError(std::string message) : message_(std::move(message)) {}
    std::string description() const override { return message_; }

private:
    std::string message_;
};

// The deepest nesting of arrays and objects any reader accepts. No document of
// ours, of a client or of the local model server comes near it; a deeper one is
// refused before it is parsed, so that neither the parser's memory nor the
// recursion of the code that walks a value grows with what a sender chose.
inline constexpr size_t maxDepth = 256;

// Whether the arrays and objects of a text nest at most limit deep. Looks at
// brackets outside strings only and stops at the first one past the limit, so
// it costs little even on a hostile text; says nothing about validity.
bool nestedWithin(std::string_view text, size_t limit = maxDepth);

// Parses a whole document; none when it is not valid JSON or nests deeper
// than maxDepth.
std::optional<Json> parse(std::string_view text);

// What reading a JSON file found.
enum class FileKind { loaded, missing, unreadable };

// Reads a JSON file the way every file from outside is read (files::readRegular):
// only a regular file, without waiting, of at most maxBytes, then parsed as
// parse() does, within maxDepth; the document goes to value when loaded.
// missing when nothing lies at the path; unreadable when something does that
// gives no document: a link that leads nowhere, a folder, a pipe, a device, a
// file too large, unreadable or not JSON. Never throws.
FileKind readFile(const std::filesystem::path& path, size_t maxBytes, Json& value);

// Writes a value; pretty prints with two spaces of indentation when asked and
// the value nests at most maxDepth deep (a deeper one, which no reader of ours
// returns, is written compact: its indentation alone would grow with the
// square of its depth). Invalid UTF-8 in strings is replaced by U+FFFD. Never
// throws. Non-finite numbers (which JSON cannot hold) are written as 0.
std::string write(const Json& value, bool pretty = false);
// Like write, but refuses (none) a value holding a non-finite number.
std::optional<std::string> writeChecked(const Json& value, bool pretty = false);
bool hasNonFinite(const Json& value);
// Appends text as a JSON string exactly as write writes it, for answers built
// without a JSON tree: quotes, backslashes and control characters escaped,
// everything else as it is, invalid UTF-8 replaced.
void appendQuoted(std::string& out, std::string_view text);
// The same without the quotation marks around it.
void appendEscaped(std::string& out, std::string_view text);
// Appends a finite number as the shortest text that reads back as the same
// double, with ".0" on a whole number, as write writes one (its exponent may
// be written another way); a non-finite one as 0, as write does.
void appendNumber(std::string& out, double value);
// What appendQuoted appends, as it stands inside another JSON string: for a
// text written straight into the quoted form another answer carries it in.
void appendQuotedNested(std::string& out, std::string_view text);

// Strict field readers. require* fail with DecodeError when the key is missing,
// null or of the wrong type; optional* give none for a missing or null key and
// fail only on a wrong type.
const Json& requireObject(const Json& value, std::string_view what = "value");

std::string requireString(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
// Integers also accept a number with no fractional part (3.0).
int64_t requireInt(const Json& object, std::string_view key);
std::optional<int64_t> optionalInt(const Json& object, std::string_view key);
std::vector<std::string> requireStringArray(const Json& object, std::string_view key);
std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key);
// ISO 8601 text.
Timestamp requireDate(const Json& object, std::string_view key);
std::optional<Timestamp> optionalDate(const Json& object, std::string_view key);
// The member itself, or none when missing or null.
const Json* member(const Json& object, std::string_view key);

// Value readers for elements of arrays.
std::string asString(const Json& value, std::string_view what = "value");
double asDouble(const Json& value, std::string_view what = "value");
int64_t asInt(const Json& value, std::string_view what = "value");
bool asBool(const Json& value, std::string_view what = "value");

Json date(Timestamp t);

}  // namespace corvane::json
