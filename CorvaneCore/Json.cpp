#include "Json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unicode/utf8.h>

#include <system_error>

#include "AtomicFile.hpp"
#include "Text.hpp"

namespace corvane::json {

bool nestedWithin(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character, whatever it is
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

std::optional<Json> parse(std::string_view text) {
    if (!nestedWithin(text)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

FileKind readFile(const std::filesystem::path& path, size_t maxBytes, Json& value) {
    std::string bytes;
    try {
        switch (files::readRegular(path, maxBytes, bytes)) {
            case files::Found::file:
                break;
            case files::Found::missing: {
                // A link that leads nowhere is something there all the same.
                struct stat st {};
                return ::lstat(path.c_str(), &st) == 0 ? FileKind::unreadable : FileKind::missing;
            }
            case files::Found::notAFile:
            case files::Found::tooLarge:
                return FileKind::unreadable;
        }
    } catch (const std::system_error&) {
        return FileKind::unreadable;
    }
    std::optional<Json> parsed = parse(bytes);
    if (!parsed) return FileKind::unreadable;
    value = std::move(*parsed);
    return FileKind::loaded;
}

namespace {
namespace Json_cpp {

// Whether the arrays and objects of a value nest deeper than limit; looks no
// deeper than that, so that it costs no more stack than the limit allows.
bool nestsDeeperThan(const Json& value, size_t limit) {
    if (!value.is_structured()) return false;
    if (limit == 0) return true;
    for (const auto& v : value)
        if (nestsDeeperThan(v, limit - 1)) return true;
    return false;
}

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

}  // namespace Json_cpp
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
            holder = Json_cpp::finiteCopy(value);
            v = &holder;
        }
        const bool indented = pretty && !Json_cpp::nestsDeeperThan(*v, maxDepth);
        return v->dump(indented ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return "null";
    }
}

namespace {
namespace Json_cpp {

// What each byte becomes in a quoted text: up to eight bytes, and how many
// of them count. Bytes from 0x80 up stand as they are (their UTF-8 is checked
// apart). Nested is the quoted text as it stands inside another JSON string:
// each escape's backslash, and each quotation mark, escaped once more.
struct QuoteTable {
    std::array<std::array<char, 8>, 256> bytes{};
    std::array<uint8_t, 256> length{};
};

constexpr QuoteTable makeQuoteTable(bool nested) {
    QuoteTable t;
    constexpr char hex[] = "0123456789abcdef";
    for (int c = 0; c < 256; ++c) {
        const auto at = static_cast<size_t>(c);
        std::array<char, 8> once{};
        size_t n = 0;
        auto escape = [&](char letter) {
            once[n++] = '\\';
            once[n++] = letter;
        };
        switch (c) {
            case '"':
                escape('"');
                break;
            case '\\':
                escape('\\');
                break;
            case '\b':
                escape('b');
                break;
            case '\f':
                escape('f');
                break;
            case '\n':
                escape('n');
                break;
            case '\r':
                escape('r');
                break;
            case '\t':
                escape('t');
                break;
            default:
                if (c < 0x20) {
                    escape('u');
                    once[n++] = '0';
                    once[n++] = '0';
                    once[n++] = hex[c >> 4];
                    once[n++] = hex[c & 0xF];
                } else {
                    once[n++] = static_cast<char>(c);
                }
        }
        if (!nested) {
            t.bytes[at] = once;
            t.length[at] = static_cast<uint8_t>(n);
            continue;
        }
        // Quoting the escape once more: a backslash or quotation mark in it
        // takes a backslash of its own (no escape holds a control character).
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            if (once[i] == '\\' || once[i] == '"') t.bytes[at][m++] = '\\';
            t.bytes[at][m++] = once[i];
        }
        t.length[at] = static_cast<uint8_t>(m);
    }
    return t;
}

constexpr QuoteTable quoteTable = makeQuoteTable(false);
constexpr QuoteTable nestedQuoteTable = makeQuoteTable(true);

// Whether any of the eight bytes is not written as it is: a control
// character, a quotation mark, a backslash, or a byte of a character beyond
// ASCII (checked apart). May say yes for a plain byte above one that is not.
constexpr bool needsCare(uint64_t word) {
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    auto hasZero = [](uint64_t v) { return (v - ones) & ~v & highs; };
    const uint64_t below = (word - ones * 0x20) & ~word & highs;
    return ((word & highs) | below | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'))) != 0;
}

// Appends the text's quoted form without its quotation marks, or gives false
// when the text is not valid UTF-8 (and appends nothing). One pass, without a
// branch per escape, as quotation marks and line ends come every few bytes in
// the texts of answers: each stretch of input is written into a buffer with
// room for its longest form (eight bytes a byte are written, fewer counted),
// then appended.
bool escapeInto(std::string& out, std::string_view value, const QuoteTable& table) {
    if (value.size() > static_cast<size_t>(INT32_MAX)) return false;
    constexpr int32_t stretch = 512;
    char buffer[stretch * 8 + 8];
    const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
    const auto length = static_cast<int32_t>(value.size());
    const size_t start = out.size();
    int32_t i = 0;
    while (i < length) {
        const int32_t end = std::min(length, i + stretch);
        char* p = buffer;
        while (i < end) {
            // Eight bytes at a time while none needs care: most of a text is
            // plain ASCII, which stands as it is.
            while (i + 8 <= end) {
                uint64_t word;
                std::memcpy(&word, bytes + i, 8);
                if (needsCare(word)) break;
                std::memcpy(p, &word, 8);
                p += 8;
                i += 8;
            }
            if (i >= end) break;
            const uint8_t c = bytes[i];
            if (c >= 0x80) [[unlikely]] {
                // A whole character, checked; it may reach past this stretch
                // (by three bytes at most, which the eight a byte leave room for).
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
            std::memcpy(p, table.bytes[c].data(), 8);
            p += table.length[c];
            ++i;
        }
        out.append(buffer, static_cast<size_t>(p - buffer));
    }
    return true;
}

void appendQuotedWith(std::string& out, std::string_view value, const QuoteTable& table, std::string_view mark) {
    out += mark;
    // Not valid UTF-8: the repaired text goes in instead (nothing was written).
    if (!escapeInto(out, value, table)) escapeInto(out, text::repairUTF8(value), table);
    out += mark;
}

}  // namespace Json_cpp
}  // namespace

void appendQuoted(std::string& out, std::string_view value) {
    Json_cpp::appendQuotedWith(out, value, Json_cpp::quoteTable, "\"");
}

void appendQuotedNested(std::string& out, std::string_view value) {
    Json_cpp::appendQuotedWith(out, value, Json_cpp::nestedQuoteTable, "\\\"");
}

void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0;
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    const std::string_view text(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
    out += text.empty() ? "0" : text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendEscaped(std::string& out, std::string_view value) {
    if (!Json_cpp::escapeInto(out, value, Json_cpp::quoteTable))
        Json_cpp::escapeInto(out, text::repairUTF8(value), Json_cpp::quoteTable);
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
namespace Json_cpp {

const Json& required(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) throw DecodeError("missing key " + std::string(key));
    return *v;
}

}  // namespace Json_cpp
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

std::string requireString(const Json& o, std::string_view key) { return asString(Json_cpp::required(o, key), key); }
std::optional<std::string> optionalString(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return asString(*v, key);
}

bool requireBool(const Json& o, std::string_view key) { return asBool(Json_cpp::required(o, key), key); }
std::optional<bool> optionalBool(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return asBool(*v, key);
}

double requireDouble(const Json& o, std::string_view key) { return asDouble(Json_cpp::required(o, key), key); }
std::optional<double> optionalDouble(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return asDouble(*v, key);
}

int64_t requireInt(const Json& o, std::string_view key) { return asInt(Json_cpp::required(o, key), key); }
std::optional<int64_t> optionalInt(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return asInt(*v, key);
}

namespace {
namespace Json_cpp {

std::vector<std::string> stringArray(const Json& v, std::string_view key) {
    if (!v.is_array()) throw DecodeError(std::string(key) + " is not an array");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(asString(e, key));
    return out;
}

}  // namespace Json_cpp
}  // namespace

std::vector<std::string> requireStringArray(const Json& o, std::string_view key) {
    return Json_cpp::stringArray(Json_cpp::required(o, key), key);
}
std::optional<std::vector<std::string>> optionalStringArray(const Json& o, std::string_view key) {
    const Json* v = member(o, key);
    if (!v) return std::nullopt;
    return Json_cpp::stringArray(*v, key);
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
