/*
 * Keeps a JSON value as one alternative of a variant, converts it to and from the nlohmann form,
 * and gives loose readings of it for callers that expect a certain type. Numbers are held as
 * doubles, and one shared test decides when a number is shown or written as an integer, so text
 * and JSON output agree. Conversion and comparison recurse once per level of nesting, so their
 * stack use grows with the depth of the value. Equality compares texts and keys by canonical
 * Unicode form, whereas member lookup goes by exact bytes.
 */
#include "JSONValue.hpp"

#include <unicode/unorm2.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "Text.hpp"

namespace corvane {

namespace {
namespace JSONValue_cpp {

// Whole numbers below 10^15 in size are written and shown as integers. Within
// that bound the conversion to an integer is exact and defined, so n is whole
// when it survives it (NaN fails the bound).
bool isSmallWhole(double n) { return std::fabs(n) < 1e15 && static_cast<double>(static_cast<int64_t>(n)) == n; }

std::string shortestText(double n) {
    if (std::isnan(n)) return "nan";
    if (std::isinf(n)) return n < 0 ? "-inf" : "inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

// The canonical composition of a text, for comparisons.
std::string canonical(const std::string& s) {
    // ICU functions do nothing when the status passed in already holds a failure, which is why it
    // is reset before each later step. On a failure the text comes back unchanged, and the
    // comparison falls back to its bytes.
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) return s;
    const std::u16string u = text::toUTF16(s);
    const auto length = static_cast<int32_t>(u.size());
    if (unorm2_isNormalized(nfc, u.data(), length, &status) && U_SUCCESS(status)) return s;
    status = U_ZERO_ERROR;
    // The first call only measures: with no buffer, ICU returns the needed length and reports an
    // overflow, which is expected here. For "e" followed by a combining acute accent, two units go
    // in and needed is 1.
    int32_t needed = unorm2_normalize(nfc, u.data(), length, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return s;
    std::u16string out(static_cast<size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    // The buffer has no room for a terminator; ICU reports that as a warning, which U_FAILURE does
    // not count.
    unorm2_normalize(nfc, u.data(), length, out.data(), needed, &status);
    if (U_FAILURE(status)) return s;
    return text::fromUTF16(out);
}

// Equal bytes settle most matches without any normalization; only differing texts pay for it.
bool sameText(const std::string& a, const std::string& b) { return a == b || canonical(a) == canonical(b); }

// A decimal integer with an optional sign and nothing else, within 64 bits.
std::optional<int64_t> parseDecimal(std::string_view s) {
    // The sign is taken off by hand because from_chars accepts no plus, and no minus for an
    // unsigned type. A second sign, as in "+-5", then fails the digit check.
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // Read the magnitude as unsigned so that the most negative value fits.
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // The negative side reaches one further than the positive: 9223372036854775808 is refused
    // without a sign but valid after a minus.
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<int64_t>(magnitude);
    }
    if (magnitude > maxPositive + 1) return std::nullopt;
    // This magnitude does not fit in int64_t, so it cannot be converted and negated like the
    // others.
    if (magnitude == maxPositive + 1) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
}

}  // namespace JSONValue_cpp
}  // namespace

// Each factory starts from null and assigns its payload, whose type selects the variant's
// alternative; kind() is then read from that alternative's index.
JSONValue JSONValue::string(std::string text) {
    JSONValue v;
    v.value_ = std::move(text);
    return v;
}

JSONValue JSONValue::number(double n) {
    JSONValue v;
    v.value_ = n;
    return v;
}

JSONValue JSONValue::boolean(bool b) {
    JSONValue v;
    v.value_ = b;
    return v;
}

JSONValue JSONValue::array(Array elements) {
    JSONValue v;
    v.value_ = std::move(elements);
    return v;
}

JSONValue JSONValue::object(Object members) {
    JSONValue v;
    v.value_ = std::move(members);
    return v;
}

// A null pointer means no object or no such key; a member that is present but JSON null gives a
// pointer to a null value. The pointer leads into this object and holds only while the member
// stays in place.
const JSONValue* JSONValue::operator[](std::string_view key) const {
    const Object* o = ifObject();
    if (!o) return nullptr;
    auto it = o->find(std::string(key));
    return it == o->end() ? nullptr : &it->second;
}

std::optional<std::string> JSONValue::stringValue() const {
    if (const auto* s = ifString()) return *s;
    if (const auto* b = ifBool()) return *b ? "true" : "false";
    if (const auto* n = ifNumber()) {
        // 3.0 reads as "3" and 2.5 as "2.5"; without this case, large whole numbers could come out
        // with an exponent.
        if (JSONValue_cpp::isSmallWhole(*n)) return std::to_string(static_cast<int64_t>(*n));
        return JSONValue_cpp::shortestText(*n);
    }
    return std::nullopt;
}

std::optional<int64_t> JSONValue::intValue() const {
    if (const auto* s = ifString()) {
        std::string trimmed = text::trimBlanks(*s);
        if (trimmed.empty()) return std::nullopt;
        // A text must be a plain integer, so "4.5" gives none, although the number 4.5 is rounded
        // below.
        return JSONValue_cpp::parseDecimal(trimmed);
    }
    if (const auto* n = ifNumber()) {
        // Halves round away from zero: 4.5 gives 5 and -2.5 gives -3. NaN fails both comparisons
        // that follow and gives none.
        double r = std::round(*n);
        // -2^63 and the next double below it bound the range; 2^63 no longer fits.
        if (r > -9223372036854777856.0 && r < 9223372036854775808.0) return static_cast<int64_t>(r);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
    if (const auto* s = ifString()) {
        std::string lower = text::lowercased(*s);
        // A text always gets an answer: anything but these three words, the empty text included,
        // is false rather than none.
        return lower == "true" || lower == "yes" || lower == "1";
    }
    if (const auto* n = ifNumber()) return *n != 0;  // NaN is not zero
    if (const auto* b = ifBool()) return *b;
    return std::nullopt;
}

std::optional<JSONValue::Array> JSONValue::arrayValue() const {
    if (const auto* a = ifArray()) return *a;
    if (const auto* s = ifString()) {
        // Brackets and spaces are stripped from both ends only, and the pieces stay texts: "[1,2]"
        // gives "1" and "2" as strings, which intValue can still read.
        std::string_view rest = *s;
        auto strip = [](char c) { return c == '[' || c == ']' || c == ' '; };
        while (!rest.empty() && strip(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && strip(rest.back())) rest.remove_suffix(1);
        Array out;
        for (auto& piece : text::split(rest, ",", /*dropEmpty=*/true)) out.push_back(JSONValue::string(piece));
        return out;
    }
    return std::nullopt;
}

JSONValue JSONValue::fromJson(const json::Json& value) {
    switch (value.type()) {
        case json::Json::value_t::null:
        case json::Json::value_t::discarded:
            return null();
        case json::Json::value_t::boolean:
            return boolean(value.get<bool>());
        case json::Json::value_t::number_integer:
        case json::Json::value_t::number_unsigned:
        case json::Json::value_t::number_float:
            // Integers beyond 2^53 may lose their last digits here: 9007199254740993 becomes
            // 9007199254740992.
            return number(value.get<double>());
        case json::Json::value_t::string:
            return string(value.get<std::string>());
        case json::Json::value_t::array: {
            Array out;
            out.reserve(value.size());
            for (const auto& e : value) out.push_back(fromJson(e));
            return array(std::move(out));
        }
        case json::Json::value_t::object: {
            Object out;
            for (auto it = value.begin(); it != value.end(); ++it) out.emplace(it.key(), fromJson(it.value()));
            return object(std::move(out));
        }
        // Binary values exist only in nlohmann's own model, not in JSON text, so they become null.
        case json::Json::value_t::binary:
            break;
    }
    return null();
}

json::Json JSONValue::toJson() const {
    // The pointers below are dereferenced unchecked because kind() has just named the alternative
    // held. That relies on Kind and the variant keeping the same order.
    switch (kind()) {
        case Kind::string:
            return *ifString();
        case Kind::number: {
            double n = *ifNumber();
            // Makes 3.0 go out as 3, for readers that insist on an integer; 1e15 and above stay
            // floating-point.
            if (JSONValue_cpp::isSmallWhole(n)) return static_cast<int64_t>(n);
            return n;
        }
        case Kind::boolean:
            return *ifBool();
        case Kind::array: {
            // A default Json is null, so starting from an explicit array makes an empty one come
            // out as []. The object case does the same for {}.
            json::Json out = json::Json::array();
            for (const auto& e : *ifArray()) out.push_back(e.toJson());
            return out;
        }
        case Kind::object: {
            json::Json out = json::Json::object();
            for (const auto& [k, v] : *ifObject()) out[k] = v.toJson();
            return out;
        }
        case Kind::null:
            break;
    }
    return nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const {
    if (kind() != other.kind()) return false;
    switch (kind()) {
        case Kind::string:
            return JSONValue_cpp::sameText(*ifString(), *other.ifString());
        case Kind::number:
            // NaN equals nothing, so a value that contains one differs even from its own copy.
            return *ifNumber() == *other.ifNumber();
        case Kind::boolean:
            return *ifBool() == *other.ifBool();
        case Kind::array:
            // The vectors compare lengths and then elements in order, coming back to this operator
            // for each pair.
            return *ifArray() == *other.ifArray();
        case Kind::object: {
            const Object& a = *ifObject();
            const Object& b = *other.ifObject();
            if (a.size() != b.size()) return false;
            // Keys match when canonically equivalent, so compare through their
            // canonical forms.
            std::map<std::string, const JSONValue*> canonicalB;
            // An accented letter stored as one code point in one object and as letter plus accent
            // in the other gets the same key here. The map only points into b, so the values are
            // not copied.
            for (const auto& [k, v] : b) canonicalB.emplace(JSONValue_cpp::canonical(k), &v);
            if (canonicalB.size() != b.size()) return false;
            for (const auto& [k, v] : a) {
                auto it = canonicalB.find(JSONValue_cpp::canonical(k));
                if (it == canonicalB.end() || !(v == *it->second)) return false;
            }
            return true;
        }
        case Kind::null:
            return true;
    }
    return false;
}

}  // namespace corvane
