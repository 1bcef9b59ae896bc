// libFuzzer target: the JSON reader every outside reply and file goes through.
// Its nesting scan must agree with the parser: a document the parser reads is
// within a depth exactly when the scan says so, and a document past the
// readers' own limit is never parsed. What is read converts to the free-form
// value and back and is written without failing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "JSONValue.hpp"
#include "Json.hpp"

namespace {
namespace json_fuzz_cpp {

// How deep the text nests, as the parser walks it. The value read can be
// shallower: of a key given twice, only the last value is kept.
size_t textDepth(std::string_view text) {
    using corvane::json::Json;
    size_t deepest = 0;
    Json::parser_callback_t note = [&](int depth, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            deepest = std::max(deepest, size_t(depth) + 1);
        return true;
    };
    (void)Json::parse(text.begin(), text.end(), note, /*allow_exceptions=*/false);
    return deepest;
}

size_t depthOf(const corvane::json::Json& value) {
    if (!value.is_array() && !value.is_object()) return 0;
    size_t deepest = 0;
    for (const auto& member : value) deepest = std::max(deepest, depthOf(member));
    return deepest + 1;
}

}  // namespace json_fuzz_cpp
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using corvane::json::Json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A small limit, so that the fuzzer reaches both sides of it.
    constexpr size_t limit = 4;
    const Json unbounded = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    // The parser takes a NUL byte for the end of the text; the scan looks at
    // all of it, so it compares on what the parser saw.
    const std::string_view seen = text.substr(0, text.find('\0'));
    if (!unbounded.is_discarded() && corvane::json::nestedWithin(seen, corvane::json::maxDepth)) {
        if (corvane::json::nestedWithin(seen, limit) != (json_fuzz_cpp::textDepth(seen) <= limit)) std::abort();
    }
    const auto parsed = corvane::json::parse(text);
    if (!corvane::json::nestedWithin(text) && parsed) std::abort();
    if (parsed) {
        if (json_fuzz_cpp::depthOf(*parsed) > corvane::json::maxDepth) std::abort();
        const auto value = corvane::JSONValue::fromJson(*parsed);
        corvane::json::write(value.toJson(), /*pretty=*/true);
    }
    return 0;
}
