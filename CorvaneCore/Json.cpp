#include "Json.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <unicode/utf8.h>

#include "Text.hpp"

namespace corvane::json {

std::optional<Json> parse(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

namespace {
// Non-finite numbers have no JSON form; nlohmann would write null, which fails
// strict readers later. Replace them by 0 so what is written always reads back.
Json finiteCopy(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            return std::isfinite(value.get<double>()) ? value : Json(0);
        case Json::value_t::array: {
            Json out = Json::array();
            for (const auto& v : value) out.push_back(finiteCopy(v));
            return out;
        }
        case Json::value_t::object: {
            Json out = Json::object();
            for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = finiteCopy(it.value());
            return out;
        }
        default:
            return value;
    }
}

}  // namespace

bool hasNonFinite(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_float:
            return !std::isfinite(value.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            for (const auto& v : value)
                if (hasNonFinite(v)) return true;
            return false;
        default:
            return false;
    }
}

std::string write(const Json& value, bool pretty) {
    try {
        Json holder;
        const Json* v = &value;
        if (hasNonFinite(value)) {
            holder = finiteCopy(value);
            v = &holder;
        }
        return v->dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return "null";
    }
}

namespace {

// How each ASCII byte goes into a quoted text: the bytes it adds (none for a
// byte that stands as it is, one for a two-character escape, five for
// \u00XX), and the one or two bytes written for it when it adds at most one.
struct QuoteTables {
    std::array<uint8_t, 256> extra{};
    std::array<char, 256> first{}, second{};
};

constexpr QuoteTables quoteTables = [] {
    QuoteTables t;
    for (int c = 0; c < 256; ++c) {
        t.first[static_cast<size_t>(c)] = static_cast<char>(c);
        t.extra[static_cast<size_t>(c)] = c < 0x20 ? 5 : 0;
    }
    const std::pair<char, char> escapes[] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                             {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
    for (auto [c, letter] : escapes) {
        const auto at = static_cast<size_t>(static_cast<unsigned char>(c));
        t.extra[at] = 1;
        t.first[at] = '\\';
        t.second[at] = letter;
    }
    return t;
}();

// Appends the quoted text, or gives false when the text is not valid UTF-8
// (and appends nothing). One pass, without a branch per byte for the
// escapes, as quotation marks and line ends come every few bytes in the
// texts of answers: each stretch of input gets room for its longest quoted
// form first, and the string is cut to what was written at the end.
bool appendQuotedValid(std::string& out, std::string_view value) {
    if (value.size() > static_cast<size_t>(INT32_MAX)) return false;
    static constexpr char hex[] = "0123456789abcdef";
    constexpr size_t stretch = 4096;
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    const auto length = static_cast<int32_t>(value.size());
    const size_t start = out.size();
    size_t used = start;
    out.push_back('"');
    ++used;
    int32_t i = 0;
    while (i < length) {
        const int32_t end = i + static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(length - i), stretch));
        // Six bytes at most for each input byte, and one spare for the pair
        // written after the last one.
        // (The string's capacity grows geometrically on its own.)
        const size_t room = used + static_cast<size_t>(end - i) * 6 + 1;
        if (out.size() < room) out.resize(room);
        char* p = out.data() + used;
        while (i < end) {
            const uint8_t c = bytes[i];
            if (c >= 0x80) [[unlikely]] {
                // A whole character, checked; it may reach past this stretch.
                const int32_t from = i;
                UChar32 character;
                U8_NEXT(bytes, i, length, character);
                if (character < 0) {
                    out.resize(start);
                    return false;
                }
                std::memcpy(p, bytes + from, static_cast<size_t>(i - from));
                p += i - from;
                continue;
            }
            const uint8_t adds = quoteTables.extra[c];
            if (adds == 5) [[unlikely]] {
                std::memcpy(p, "\\u00", 4);
                p[4] = hex[c >> 4];
                p[5] = hex[c & 0xF];
                p += 6;
                ++i;
                continue;
            }
            p[0] = quoteTables.first[c];
            p[1] = quoteTables.second[c];
            p += 1 + adds;
            ++i;
        }
        used = static_cast<size_t>(p - out.data());
    }
    out.resize(used + 1);
    out[used] = '"';
    return true;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view value) {
    if (appendQuotedValid(out, value)) return;
    // Not valid UTF-8: quote the repaired text instead (nothing was written).
    appendQuotedValid(out, text::repairUTF8(value));
}

std::optional<std::string> writeChecked(const Json& value, bool pretty) {
    if (hasNonFinite(value)) return std::nullopt;
    return write(value, pretty);
}

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) throw DecodeError(std::string(what) + " is not an object");
    return value;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) throw DecodeError("not an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

namespace {
const Json& required(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) throw DecodeError("missing key " + std::string(key));
    return *v;
}
}  // namespace

std::string asString(const Json& value, std::string_view what) {
    if (!value.is_string()) throw DecodeError(std::string(what) + " is not a string");
    return value.get<std::string>();
}

double asDouble(const Json& value, std::string_view what) {
    if (!value.is_number()) throw DecodeError(std::string(what) + " is not a number");
    return value.get<double>();
}

int64_t asInt(const Json& value, std::string_view what) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            throw DecodeError(std::string(what) + " is out of range");
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
    }
    throw DecodeError(std::string(what) + " is not an integer");
}

bool asBool(const Json& value, std::string_view what) {
    if (!value.is_boolean()) throw DecodeError(std::string(what) + " is not a flag");
    return value.get<bool>();
}

std::string requireString(const Json& o, std::string_view key) { return asString(required(o, key), key); }
std::optional<std::string> optionalString(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return asString(*v, key);
}

bool requireBool(const Json& o, std::string_view key) { return asBool(required(o, key), key); }
std::optional<bool> optionalBool(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return asBool(*v, key);
}

double requireDouble(const Json& o, std::string_view key) { return asDouble(required(o, key), key); }
std::optional<double> optionalDouble(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return asDouble(*v, key);
}

int64_t requireInt(const Json& o, std::string_view key) { return asInt(required(o, key), key); }
std::optional<int64_t> optionalInt(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return asInt(*v, key);
}

namespace {
std::vector<std::string> stringArray(const Json& v, std::string_view key) {
    if (!v.is_array()) throw DecodeError(std::string(key) + " is not an array");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(asString(e, key));
    return out;
}
}  // namespace

std::vector<std::string> requireStringArray(const Json& o, std::string_view key) {
    return stringArray(required(o, key), key);
}
std::optional<std::vector<std::string>> optionalStringArray(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return stringArray(*v, key);
}

Timestamp requireDate(const Json& o, std::string_view key) {
    auto text = requireString(o, key);
    auto t = text::parseISO8601(text);
    if (!t) throw DecodeError(std::string(key) + " is not an ISO 8601 date");
    return *t;
}

std::optional<Timestamp> optionalDate(const Json& o, std::string_view key) {
    auto text = optionalString(o, key);
    if (!text) return std::nullopt;
    auto t = text::parseISO8601(*text);
    if (!t) throw DecodeError(std::string(key) + " is not an ISO 8601 date");
    return t;
}

Json date(Timestamp t) { return text::iso8601(t); }

}  // namespace corvane::json
