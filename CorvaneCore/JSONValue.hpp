#pragma once
// One JSON value of any shape: tool parameter schemas written to the local model
// server and the arguments of the tool calls it sends back. The accessors are
// lenient so that a model's loose arguments still read: a number written as
// text, a list written as one text, a number with a fraction.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Json.hpp"

namespace corvane {

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    enum class Kind { string, number, boolean, array, object, null };

    JSONValue() = default;  // null

    static JSONValue string(std::string text);
    static JSONValue number(double n);
    static JSONValue boolean(bool b);
    static JSONValue array(Array elements);
    static JSONValue object(Object members);
    static JSONValue null() { return JSONValue(); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The payload of the case the value holds, or null for any other case.
    const std::string* ifString() const { return std::get_if<std::string>(&value_); }
    const double* ifNumber() const { return std::get_if<double>(&value_); }
    const bool* ifBool() const { return std::get_if<bool>(&value_); }
    const Array* ifArray() const { return std::get_if<Array>(&value_); }
    const Object* ifObject() const { return std::get_if<Object>(&value_); }

    // The member under key when this is an object that has it.
    const JSONValue* operator[](std::string_view key) const;

    // Lenient readings; none when the value has no such reading.
    std::optional<std::string> stringValue() const;
    std::optional<int64_t> intValue() const;
    std::optional<bool> boolValue() const;
    std::optional<Array> arrayValue() const;

    // The bare JSON value. Reading never fails for a parsed document.
    static JSONValue fromJson(const json::Json& value);
    // Whole numbers below 1e15 in magnitude are written as integers.
    json::Json toJson() const;

    // Same case and equal payloads; texts (and object keys) compare as
    // canonically equivalent Unicode, numbers by floating-point equality.
    bool operator==(const JSONValue& other) const;

private:
    // The order of the alternatives follows Kind.
    std::variant<std::string, double, bool, Array, Object, std::monostate> value_{std::monostate{}};
};

}  // namespace corvane
