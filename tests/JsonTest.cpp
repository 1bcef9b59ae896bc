/*
 * Pins what the json helpers promise: typed readers that throw on a wrong type, a parser that
 * reports failure through an empty result, a depth check that looks at the raw text, and a writer
 * with a fixed output form. The tests share no state. For the quoting helpers the writer is the
 * reference, and their output is compared with its bytes, so a change to how strings are written
 * has to reach both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "Json.hpp"

using namespace corvane;
using json::Json;

namespace {
namespace JsonTest_cpp {

TEST(Json, StrictReadersTreatNullAsAbsentAndWrongTypesAsFailure) {
    // The result is dereferenced unchecked, so this literal must stay valid JSON.
    auto v = *json::parse(R"({"s":"x","n":null,"i":3,"f":3.0,"h":3.5,"b":true,"a":["p","q"],"bad":[1]})");
    EXPECT_EQ(json::requireString(v, "s"), "x");
    // A null and a missing key both give nullopt from an optional reader. A required reader throws
    // on the null, and a value of the wrong type throws from either kind.
    EXPECT_EQ(json::optionalString(v, "n"), std::nullopt);
    EXPECT_EQ(json::optionalString(v, "missing"), std::nullopt);
    EXPECT_THROW(json::requireString(v, "n"), json::DecodeError);
    EXPECT_THROW(json::requireString(v, "i"), json::DecodeError);
    EXPECT_THROW(json::optionalBool(v, "s"), json::DecodeError);
    EXPECT_EQ(json::requireInt(v, "i"), 3);
    // 3.0 has no fraction and reads as 3, while 3.5 is refused and not rounded. The other
    // direction, an integer read as a double, is allowed.
    EXPECT_EQ(json::requireInt(v, "f"), 3);
    EXPECT_THROW(json::requireInt(v, "h"), json::DecodeError);
    EXPECT_EQ(json::requireDouble(v, "i"), 3.0);
    EXPECT_TRUE(json::requireBool(v, "b"));
    EXPECT_THROW(json::requireBool(v, "i"), json::DecodeError);
    EXPECT_EQ(json::requireStringArray(v, "a"), (std::vector<std::string>{"p", "q"}));
    EXPECT_THROW(json::requireStringArray(v, "bad"), json::DecodeError);
    EXPECT_THROW(json::requireString(Json::array(), "s"), json::DecodeError);
}

TEST(Json, ParseRejectsInvalidDocuments) {
    EXPECT_FALSE(json::parse(""));
    EXPECT_FALSE(json::parse("{"));
    // The whole text must be one document, so anything but blanks around it makes the parse fail.
    EXPECT_FALSE(json::parse("{} trailing"));
    EXPECT_TRUE(json::parse(" {} "));
}

// Nesting is counted on brackets outside strings only: a bracket inside a
// string, after an escaped quotation mark or after an escaped backslash counts
// for nothing, and every real one counts however the text goes on.
TEST(Json, ReadersRefuseNestingPastTheLimitAndOnlyThat) {
    auto arrays = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto objects = [](size_t levels) {
        std::string text;
        // Two levels give {"k":{"k":1}}, so the number of braces is the depth.
        for (size_t i = 0; i < levels; ++i) text += "{\"k\":";
        text += "1";
        return text + std::string(levels, '}');
    };
    // In the escaped backslash case the string closes right after the pair of backslashes. The
    // outer bracket and maxDepth inner ones then make maxDepth + 1, one too many.
    struct Case {
        const char* name;
        std::string text;
        bool within;
    } cases[] = {
        {"arrays at the limit", arrays(json::maxDepth), true},
        {"arrays past the limit", arrays(json::maxDepth + 1), false},
        {"objects at the limit", objects(json::maxDepth), true},
        {"objects past the limit", objects(json::maxDepth + 1), false},
        {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", true},
        {"after an escaped quotation mark", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"after an escaped backslash", "[\"\\\\\"," + arrays(json::maxDepth) + "]", false},
        {"side by side at the limit", arrays(json::maxDepth) + "," + arrays(json::maxDepth), true},
        {"past the limit, never closed", std::string(json::maxDepth + 1, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::nestedWithin(c.text), c.within);
        // Only a refusal carries over to parse. Text within the limit need not be JSON: the side
        // by side case is two arrays with a comma between them.
        if (!c.within) {
            EXPECT_FALSE(json::parse(c.text));
        }
    }
    EXPECT_TRUE(json::parse(arrays(json::maxDepth)));
    EXPECT_TRUE(json::parse(objects(json::maxDepth)));
    // Hostile depth costs a scan that stops at the first bracket past the limit.
    EXPECT_FALSE(json::parse(std::string(30'000'000, '[')));
}

TEST(Json, WriterSortsKeysKeepsSlashesAndRepairsText) {
    Json v = Json::object();
    v["b"] = "a/b";
    // The byte FF cannot occur in UTF-8. The writer puts U+FFFD, the bytes EF BF BD, in its place
    // and does not throw.
    v["a"] = std::string("bad\xFFtext");
    EXPECT_EQ(json::write(v), "{\"a\":\"bad\xEF\xBF\xBDtext\",\"b\":\"a/b\"}");
    Json pretty{{"k", 1}};
    EXPECT_EQ(json::write(pretty, true), "{\n  \"k\": 1\n}");
}

TEST(Json, AQuotedTextIsTheWritersStringExactly) {
    std::vector<std::string> texts = {"", "quote \" backslash \\ slash / tab \t",
                                      "Grüße, 日本語, 👩‍👩‍👧, \u2028",
                                      "cut \xe2\x82 short, stray \xff\xfe, overlong \xc0\xaf, surrogate \xed\xa0\x80"};
    for (int byte = 0; byte < 256; ++byte) texts.push_back(std::string("<") + static_cast<char>(byte) + ">");
    // Long texts: a character across a 4096-byte mark (the quoting works in steps),
    // texts that grow sixfold, and an invalid byte far in.
    texts.push_back(std::string(4095, 'a') + "\xC3\xA9" + std::string(9000, '\x01') + "\xF0\x9F\x91\xA9");
    std::string mixed;
    while (mixed.size() < 20000) mixed += "\"x\"\n\\\t\xE6\x97\xA5\x1F ";
    texts.push_back(mixed);
    texts.push_back(mixed + "\xFF" + mixed);
    for (const auto& t : texts) {
        std::string quoted = "kept";
        json::appendQuoted(quoted, t);
        const std::string written = json::write(Json(t));
        EXPECT_EQ(quoted, "kept" + written) << t.substr(0, 40);
        std::string bare = "kept";
        json::appendEscaped(bare, t);
        // Without its first and last character the written form loses its quotation marks, which
        // appendEscaped does not add.
        EXPECT_EQ(bare, "kept" + written.substr(1, written.size() - 2)) << t.substr(0, 40);
        // Nested: the quoted text as another JSON string holds it.
        std::string nested = "kept";
        json::appendQuotedNested(nested, t);
        // Writing the written text again escapes its quotation marks and backslashes a second
        // time. For the text x, written is "x", outer is "\"x\"" and the nested form is \"x\".
        const std::string outer = json::write(Json(written));
        EXPECT_EQ(nested, "kept" + outer.substr(1, outer.size() - 2)) << t.substr(0, 40);
    }
}

// JSON has no form for NaN or infinity. writeChecked gives up the whole value, even when the
// number sits inside an array, while write puts 0 in its place, so the loss shows only through
// writeChecked or hasNonFinite.
TEST(Json, NonFiniteNumbersAreNeverWrittenAsNull) {
    Json v{{"x", std::nan("")}, {"y", Json::array({1.5, INFINITY})}};
    EXPECT_TRUE(json::hasNonFinite(v));
    EXPECT_EQ(json::writeChecked(v), std::nullopt);
    EXPECT_EQ(json::write(v), R"({"x":0,"y":[1.5,0]})");
    EXPECT_EQ(json::writeChecked(Json{{"x", 1}}), R"({"x":1})");
}

}  // namespace JsonTest_cpp
}  // namespace
