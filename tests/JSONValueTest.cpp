/*
 * Pins down how JSONValue takes in parsed JSON, writes it back and converts loosely typed values.
 * Values come from JSON text through fromJson or straight from the factory functions, and are then
 * checked through toJson, the lenient readers (stringValue, intValue, boolValue, arrayValue),
 * member lookup or equality. The readers answer with an empty optional when a value has no
 * sensible reading, so the tables list refused inputs beside accepted ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "JSONValue.hpp"

using corvane::JSONValue;
using Kind = JSONValue::Kind;
using Json = corvane::json::Json;

namespace {
namespace JSONValueTest_cpp {

// Text that is not valid JSON throws from the parser before a JSONValue is made.
JSONValue read(const char* text) { return JSONValue::fromJson(Json::parse(text)); }
JSONValue str(const char* s) { return JSONValue::string(s); }
JSONValue num(double n) { return JSONValue::number(n); }

TEST(JSONValueTest, ReadsEachJSONKindAsItsOwnCase) {
    struct Case {
        const char* json;
        Kind kind;
    };
    // The last number, 18446744073709551615, is the largest unsigned 64-bit value. It does not fit
    // a signed integer but is still an ordinary number here.
    for (const Case& c : {Case{"true", Kind::boolean}, Case{"1", Kind::number}, Case{"\"1\"", Kind::string},
                          Case{"[]", Kind::array}, Case{"{}", Kind::object}, Case{"null", Kind::null},
                          Case{"-2.5e3", Kind::number}, Case{"18446744073709551615", Kind::number}}) {
        EXPECT_EQ(read(c.json).kind(), c.kind) << c.json;
    }
    EXPECT_EQ(read("true"), JSONValue::boolean(true));
    EXPECT_EQ(read("1"), num(1));
    EXPECT_EQ(read("\"1\""), str("1"));

    JSONValue nested = read(R"({"a": [1, "x", null, {"b": false}], "c": {}})");
    // Lookup gives a pointer that is null when the member is absent, so this has to stop the test
    // before the lines below dereference it.
    ASSERT_NE(nested["a"], nullptr);
    ASSERT_EQ(nested["a"]->ifArray()->size(), 4u);
    EXPECT_EQ(nested["a"]->ifArray()->at(2).kind(), Kind::null);
    EXPECT_EQ(*(*nested["a"]->ifArray())[3]["b"], JSONValue::boolean(false));
    EXPECT_EQ(nested["c"]->kind(), Kind::object);
}

TEST(JSONValueTest, WritesWholeNumbersBelowOneQuadrillionAsIntegers) {
    struct Case {
        double n;
        const char* written;
    };
    // The limit itself is excluded: 999999999999999 is written as an integer, 1e15 as a
    // floating-point number. Negative zero loses its sign and becomes the integer 0.
    for (const Case& c :
         {Case{3, "3"}, Case{3.0, "3"}, Case{-0.0, "0"}, Case{2.5, "2.5"}, Case{999999999999999, "999999999999999"},
          Case{-999999999999999, "-999999999999999"}, Case{999999999999999.5, "999999999999999.5"}, Case{-0.5, "-0.5"},
          Case{1e15, "1e+15"}, Case{-1e15, "-1e+15"}, Case{1e300, "1e+300"}, Case{0.1, "0.1"}}) {
        Json written = num(c.n).toJson();
        EXPECT_EQ(written, Json::parse(c.written)) << c.n;
        bool integral = std::fabs(c.n) < 1e15 && std::round(c.n) == c.n;
        // The comparison above cannot tell the two forms apart, because the JSON library holds
        // integer 3 and floating-point 3.0 equal. The stored type therefore needs its own check.
        EXPECT_EQ(written.is_number_integer(), integral) << c.n;
    }
    Json whole = JSONValue::object({{"s", str("a/b")}, {"l", JSONValue::array({JSONValue::null(), num(1)})}}).toJson();
    EXPECT_EQ(whole, Json::parse(R"({"s": "a/b", "l": [null, 1]})"));
}

TEST(JSONValueTest, StringValueShowsScalarsAsText) {
    struct Case {
        JSONValue value;
        std::optional<std::string> text;
    };
    // Whole numbers come without a decimal point, 42 and not 42.0. Null, arrays and objects have
    // no text at all, which differs from an empty string.
    for (const Case& c : {Case{str("hi"), "hi"}, Case{num(42), "42"}, Case{num(-7), "-7"}, Case{num(-0.0), "0"},
                          Case{num(2.5), "2.5"}, Case{JSONValue::boolean(false), "false"},
                          Case{JSONValue::boolean(true), "true"}, Case{JSONValue::null(), std::nullopt},
                          Case{JSONValue::array({}), std::nullopt}, Case{JSONValue::object({}), std::nullopt}}) {
        EXPECT_EQ(c.value.stringValue(), c.text) << c.value.toJson().dump();
    }
    // 1e15 is no longer shown as an integer; any text that reads back serves.
    EXPECT_EQ(std::stod(*num(1e15).stringValue()), 1e15);
}

TEST(JSONValueTest, IntValueReadsDecimalTextAndRoundsNumbers) {
    struct Case {
        JSONValue value;
        std::optional<int64_t> n;
    };
    const int64_t min = std::numeric_limits<int64_t>::min();
    const int64_t max = std::numeric_limits<int64_t>::max();
    // Text must be a plain decimal integer within 64 bits, so "4.0" and "1e3" are refused although
    // they name whole numbers. Numbers are rounded instead, with halves going away from zero: 2.5
    // gives 3 and -2.5 gives -3. As a double, the largest int64_t rounds up to
    // 9223372036854775808, one too many, so that value must be refused while the minimum, which is
    // exact, is accepted.
    for (const Case& c : {
             // Spaces, tabs and no-break spaces around the digits are dropped, but a line feed is
             // not: "42\n" below is refused.
             Case{str(" \t42\u00a0 "), 42},
             Case{str("+7"), 7},
             Case{str("-12"), -12},
             Case{str(""), std::nullopt},
             Case{str("   "), std::nullopt},
             Case{str("4.0"), std::nullopt},
             Case{str("1e3"), std::nullopt},
             Case{str("0x10"), std::nullopt},
             Case{str("42\n"), std::nullopt},
             Case{str("+"), std::nullopt},
             Case{str("4 2"), std::nullopt},
             Case{str("99999999999999999999"), std::nullopt},
             Case{str("9223372036854775807"), max},
             Case{str("-9223372036854775808"), min},
             Case{str("9223372036854775808"), std::nullopt},
             Case{num(2.5), 3},
             Case{num(-2.5), -3},
             Case{num(2.4), 2},
             Case{num(9.3e18), std::nullopt},
             Case{num(-9223372036854775808.0), min},
             Case{num(9223372036854775808.0), std::nullopt},
             Case{num(std::nan("")), std::nullopt},
             Case{num(INFINITY), std::nullopt},
             Case{JSONValue::boolean(true), std::nullopt},
             Case{JSONValue::null(), std::nullopt},
         }) {
        EXPECT_EQ(c.value.intValue(), c.n) << c.value.toJson().dump();
    }
}

TEST(JSONValueTest, BoolValueAcceptsWordsAndNonZeroNumbers) {
    struct Case {
        JSONValue value;
        std::optional<bool> b;
    };
    // Text always gives an answer: what is not a known word is false, and blanks are not trimmed,
    // so " true" is false too. A number is true unless it equals zero, which makes NaN true and
    // -0.0 false. Only other kinds, such as null and arrays, give nothing.
    for (const Case& c :
         {Case{str("YES"), true}, Case{str("True"), true}, Case{str("1"), true}, Case{str(" true"), false},
          Case{str("no"), false}, Case{str(""), false}, Case{num(0.5), true}, Case{num(0), false},
          Case{num(-0.0), false}, Case{num(std::nan("")), true}, Case{JSONValue::boolean(false), false},
          Case{JSONValue::null(), std::nullopt}, Case{JSONValue::array({}), std::nullopt}}) {
        EXPECT_EQ(c.value.boolValue(), c.b) << c.value.toJson().dump();
    }
}

TEST(JSONValueTest, ArrayValueSplitsAListWrittenAsText) {
    using Array = JSONValue::Array;
    struct Case {
        JSONValue value;
        std::optional<Array> list;
    };
    // Text loses its outer brackets and is cut at the commas; it is not parsed as JSON. "[1, 2,
    // 3]" gives "1", " 2" and " 3" with their blanks, and "[\"x\"]" keeps its quotes. Empty pieces
    // are dropped, so "a,,b" gives two. A real array comes back with its elements unchanged.
    for (const Case& c : {
             Case{str("[1, 2, 3]"), Array{str("1"), str(" 2"), str(" 3")}},
             Case{str("a,,b"), Array{str("a"), str("b")}},
             Case{str(","), Array{}},
             Case{str(""), Array{}},
             Case{str(" [ ] "), Array{}},
             Case{str("[\"x\"]"), Array{str("\"x\"")}},
             Case{JSONValue::array({num(1)}), Array{num(1)}},
             Case{num(1), std::nullopt},
             Case{JSONValue::object({}), std::nullopt},
             Case{JSONValue::null(), std::nullopt},
         }) {
        EXPECT_EQ(c.value.arrayValue(), c.list) << c.value.toJson().dump();
    }
    // The pieces read as integers through intValue.
    auto pieces = str("[1, 2, 3]").arrayValue();
    ASSERT_TRUE(pieces);
    // The piece is " 3"; intValue trims the blank that the split left in.
    EXPECT_EQ((*pieces)[2].intValue(), 3);
}

TEST(JSONValueTest, SubscriptFindsMembersOfObjectsOnly) {
    JSONValue object = read(R"({"limit": 5})");
    ASSERT_NE(object["limit"], nullptr);
    EXPECT_EQ(*object["limit"], num(5));
    EXPECT_EQ(object["missing"], nullptr);
    // An array holding the text "limit" has no member of that name, and neither has the string
    // itself; both give null instead of throwing.
    EXPECT_EQ(read(R"(["limit"])")["limit"], nullptr);
    EXPECT_EQ(str("limit")["limit"], nullptr);
}

TEST(JSONValueTest, EqualityComparesTextsCanonicallyAndNumbersAsDoubles) {
    // Both spell the same word: one with a single accented letter, the other with a plain e
    // followed by a combining accent. Their bytes differ, so a bytewise comparison would call them
    // unequal.
    const char* composed = "caf\u00e9";
    const char* decomposed = "cafe\u0301";
    EXPECT_EQ(str(composed), str(decomposed));
    // Object keys follow the same rule as string values, so either spelling finds its counterpart,
    // and the values under the keys must then match.
    EXPECT_EQ(JSONValue::object({{composed, num(1)}}), JSONValue::object({{decomposed, num(1)}}));
    EXPECT_NE(JSONValue::object({{composed, num(1)}}), JSONValue::object({{decomposed, num(2)}}));
    EXPECT_EQ(num(0), num(-0.0));
    // As with doubles, NaN is unequal even to itself, so a value holding it cannot be found again
    // by comparison.
    EXPECT_NE(num(std::nan("")), num(std::nan("")));
    EXPECT_NE(num(1), str("1"));
    // Values of different kinds are unequal even where boolValue or intValue would read them
    // alike.
    EXPECT_NE(num(1), JSONValue::boolean(true));
    EXPECT_NE(JSONValue::array({num(1), num(2)}), JSONValue::array({num(2), num(1)}));
    EXPECT_NE(JSONValue::object({{"a", num(1)}}), JSONValue::object({{"a", num(1)}, {"b", num(1)}}));
    EXPECT_EQ(JSONValue::null(), JSONValue());
}

}  // namespace JSONValueTest_cpp
}  // namespace
