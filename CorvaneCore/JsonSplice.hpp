#pragma once
// Changing one member of a JSON document in its text, leaving every other
// byte as it was: a file that people and other programs keep keeps its
// layout, its key order and the way each value is written.
//
//   if (json::accepts(text, cancel) != json::Acceptance::valid) ...;
//   auto top = json::topObject(text);              // none: not an object
//   std::string changed = json::withMember(text, *top, "theme", "dark");
//
// The scans below take a document the reader accepts (accepts gives valid)
// and look at nothing else: they do not check it again.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {
class CancelToken;
}

namespace corvane::json {

using Json = nlohmann::json;

enum class Acceptance { valid, invalid, tooDeep, cancelled };

// Whether the reader (parse()) reads text as a document, found in one pass
// without building its value, so that a large one costs little memory:
// tooDeep when the text nests deeper than maxDepth (valid JSON or not, as
// nestedWithin finds), invalid when it is no document otherwise; cancelled as
// soon as cancel is set, between any two of its tokens.
Acceptance accepts(std::string_view text, const CancelToken* cancel = nullptr);

// Where one member of an object lies in the text.
struct MemberSpan {
    std::string key;        // as the reader reads it (escapes decoded)
    size_t keyBegin = 0;    // its opening quotation mark
    size_t keyEnd = 0;      // past its closing quotation mark
    size_t valueBegin = 0;  // the value's first byte
    size_t valueEnd = 0;    // past the value's last byte
};

struct ObjectSpan {
    size_t open = 0;                  // its "{"
    size_t close = 0;                 // its "}"
    std::vector<MemberSpan> members;  // in the text's order

    // The last member of that name: of a name given twice, every reader keeps
    // the last.
    const MemberSpan* find(std::string_view key) const;
};

// The document's value when it is an object (a byte-order mark before it, as
// the reader allows), or none.
std::optional<ObjectSpan> topObject(std::string_view text);
// The object whose "{" is at open.
ObjectSpan objectAt(std::string_view text, size_t open);

// The text with the member key of object set to value: the last member of
// that name gets the new value in place of its own, or else a new member
// follows the last one (or fills an empty object). What is written is laid
// out as the object's members are: one to a line with their indentation and
// line breaks, or on one line with their separators; an empty object takes
// the layout of enclosing when given. Every byte outside the value replaced,
// or the member added, stays as it was.
std::string withMember(std::string_view text, const ObjectSpan& object, std::string_view key, const Json& value,
                       const ObjectSpan* enclosing = nullptr);

// The text without the white space between its tokens; every token (key
// order, escapes, number forms) as it was.
std::string compacted(std::string_view text);

}  // namespace corvane::json
