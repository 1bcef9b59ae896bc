#include <gtest/gtest.h>

#include <set>

#include "Text.hpp"

using namespace corvane;

namespace {
namespace TextTest_cpp {

TEST(Text, CharacterCountsAndCutsFollowGraphemeClusters) {
    struct Case {
        std::string text;
        size_t count;
        size_t cut;
        std::string prefix;
        // clang-format off
    } cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"e\xCC\x81te", 3, 1, "e\xCC\x81"},                                        // e + combining acute is one
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7x", 2, 1,  // family emoji (ZWJ)
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!", 2, 1, "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},  // flag
        {"\r\nx", 2, 1, "\r\n"},
        {"short", 5, 10, "short"},
        // Longer than the cut: plain ASCII is cut by bytes, but not where the
        // next byte joins the last character or a CR LF pair sits at the cut.
        {"abcd\xCC\x81", 4, 3, "abc"},
        {"abc\xCC\x81" "d", 4, 3, "abc\xCC\x81"},
        {"abc\xCC\x81" "d", 4, 2, "ab"},
        {"ab\r\ncd", 5, 3, "ab\r\n"},
        {"abc\r\n", 4, 3, "abc"},
        {"abc\xF0\x9F\x91\x8D", 4, 3, "abc"},
        // More bytes than the cut: no more code points than the cut keeps it
        // whole, nor do more code points that join into fewer characters.
        {"Gr\xC3\xBC\xC3\x9F" "e", 5, 5, "Gr\xC3\xBC\xC3\x9F" "e"},
        {"e\xCC\x81" "e\xCC\x81", 2, 3, "e\xCC\x81" "e\xCC\x81"},
        // Latin letters below U+0300, eight ASCII bytes at a time among them:
        // cut by code points, but not where a mark or CR LF sits at the cut.
        {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", 14, 3, "Gr\xC3\xBC"},
        {"caf\xC3\xA9" "e\xCC\x81x", 6, 5, "caf\xC3\xA9" "e\xCC\x81"},
        {"abcdefghe\xCC\x81", 9, 8, "abcdefgh"},
        {"abcdefghe\xCC\x81x", 10, 9, "abcdefghe\xCC\x81"},
        {"abcdefghij\r\nklmnop", 17, 11, "abcdefghij\r\n"},
        {"abcdefghijklmnop\xC3\xBC\xC3\xBC", 18, 16, "abcdefghijklmnop"},
        {"abcdefghijklmnop\xC3\xBC\xC3\xBC", 18, 17, "abcdefghijklmnop\xC3\xBC"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(text::characterCount(c.text), c.count) << c.text;
        EXPECT_EQ(text::prefixCharacters(c.text, c.cut), c.prefix) << c.text;
    }
}

TEST(Text, TrimmingClassesDifferOnLineEnds) {
    // Blanks: tab and space separators, not line ends.
    EXPECT_EQ(text::trimBlanks(" \t\xC2\xA0x y\xE2\x80\x83 "), "x y");
    EXPECT_EQ(text::trimBlanks("\nx\r"), "\nx\r");
    // Blanks and line ends.
    EXPECT_EQ(text::trimBlanksAndLineEnds("\r\n\t x \xE2\x80\xA8\xC2\x85\x0B\x0C"), "x");
    // White space property.
    EXPECT_EQ(text::trimWhiteSpace("\n\xE3\x80\x80x\t"), "x");
    EXPECT_EQ(text::trimBlanksAndLineEnds(" \n "), "");
    // Zero-width space is not white space in any class.
    EXPECT_EQ(text::trimBlanksAndLineEnds("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    // Valid text is cut from its end: a character of several bytes before the
    // blanks stays whole; invalid text is repaired as well as trimmed.
    EXPECT_EQ(text::trimBlanks("x \xE2\x80\x83\xC3\xA9\xE3\x80\x80\t"), "x \xE2\x80\x83\xC3\xA9");
    EXPECT_EQ(text::trimBlanks("\xF0\x9F\x91\x8D\xE2\x80\x83"), "\xF0\x9F\x91\x8D");
    EXPECT_EQ(text::trimBlanks(" x \xFF "), "x \xEF\xBF\xBD");
}

TEST(Text, ValidityIsFoundWhereverTheFaultStands) {
    // Runs of ASCII are checked several bytes at a time: each sequence is put
    // before, inside and after such a run.
    struct Case {
        const char* name;
        std::string sequence;
        bool valid;
    } cases[] = {
        {"two bytes", "\xC3\xA9", true},
        {"four bytes", "\xF0\x9F\x91\x8D", true},
        {"a stray continuation byte", "\x80", false},
        {"a byte that is never UTF-8", "\xFF", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
    };
    for (const auto& c : cases) {
        for (size_t at = 0; at <= 17; ++at) {
            std::string s(17, 'a');
            s.insert(at, c.sequence);
            EXPECT_EQ(text::isValidUTF8(s), c.valid) << c.name << " at " << at;
        }
        // Cut short at the very end.
        if (c.sequence.size() > 1) {
            EXPECT_FALSE(text::isValidUTF8(std::string(16, 'a') + c.sequence.substr(0, c.sequence.size() - 1)))
                << c.name;
        }
    }
}

TEST(Text, RepairReplacesEachInvalidSequence) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ok", "ok"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::repairUTF8(c.in), c.out);
        EXPECT_TRUE(text::isValidUTF8(text::repairUTF8(c.in)));
    }
}

TEST(Text, PercentDecodingFailsOnBadEscapesOrBytes) {
    EXPECT_EQ(text::percentDecode("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(text::percentDecode("%C3%A9"), "\xC3\xA9");
    EXPECT_EQ(text::percentDecode("plain"), "plain");
    EXPECT_EQ(text::percentEncode("a b/c+=~-._\xC3\xA9"), "a%20b%2Fc%2B%3D~-._%C3%A9");
    EXPECT_EQ(text::percentDecode(text::percentEncode("x&y=1?z#\xF0\x9F\x91\x8D")), "x&y=1?z#\xF0\x9F\x91\x8D");
    EXPECT_EQ(text::percentDecode("50%"), std::nullopt);
    EXPECT_EQ(text::percentDecode("%4"), std::nullopt);
    EXPECT_EQ(text::percentDecode("%zz"), std::nullopt);
    EXPECT_EQ(text::percentDecode("%FF"), std::nullopt);
}

TEST(Text, Base64IgnoresCharactersOutsideTheAlphabet) {
    EXPECT_EQ(text::base64Decode("aGVs\r\nbG8=\n"), "hello");
    EXPECT_EQ(text::base64Decode("aG Vs*bG8h"), "hello!");
    EXPECT_EQ(text::base64Decode(""), "");
    EXPECT_EQ(text::base64Decode("aGVsbG8"), std::nullopt);  // not a whole group
    EXPECT_EQ(text::base64Decode("aG=Vs"), std::nullopt);    // data after padding
    EXPECT_EQ(text::base64Decode("a==="), std::nullopt);
    for (std::string s : {"", "a", "ab", "abc", "\xFF\x00\x01"})
        EXPECT_EQ(text::base64Decode(text::base64Encode(s)), s);
}

TEST(Text, ISO8601RoundTripsWholeSecondsInUTC) {
    auto t = text::parseISO8601("2026-12-13T07:30:05Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->time_since_epoch().count(), 1797147005);
    EXPECT_EQ(text::iso8601(*t), "2026-12-13T07:30:05Z");
    EXPECT_EQ(text::parseISO8601("2026-12-13T08:30:05+01:00"), t);
    EXPECT_EQ(text::parseISO8601("2026-12-13T02:00:05-0530"), t);
    EXPECT_EQ(text::iso8601(Timestamp{}), "1970-01-01T00:00:00Z");
    for (const char* round :
         {"1969-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2024-02-29T12:05:09Z"})
        EXPECT_EQ(text::iso8601(*text::parseISO8601(round)), round);
    for (const char* bad : {"", "2026-12-13", "2026-12-13T07:30:05", "2026-02-30T00:00:00Z", "2026-12-13T24:00:00Z",
                            "2026-12-13T07:30:05.5Z", "2026-12-13 07:30:05Z"})
        EXPECT_EQ(text::parseISO8601(bad), std::nullopt) << bad;
}

TEST(Text, RegexReplacesLiterallyAndCaseInsensitively) {
    text::Regex r("b+", true);
    EXPECT_EQ(r.replaceAll("aBbbc b", "$1\\"), "a$1\\c $1\\");
    EXPECT_TRUE(r.find("xxB"));
    text::Regex groups("(\\w+)@(\\w+)");
    auto m = groups.firstMatch("mail me: joe@host now");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[1], "joe");
    EXPECT_EQ((*m)[2], "host");
    EXPECT_THROW(text::Regex("("), std::invalid_argument);
}

TEST(Text, CaseMappingAndCapitalizing) {
    EXPECT_EQ(text::lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(text::lowercased("Jane.DOE@Example.COM [1]"), "jane.doe@example.com [1]");
    EXPECT_EQ(text::uppercased("jane.doe@example.com [1]"), "JANE.DOE@EXAMPLE.COM [1]");
    EXPECT_EQ(text::uppercased("stra\xC3\x9F"
                               "e"),
              "STRASSE");
    EXPECT_EQ(text::capitalized("nEWS letter"), "News Letter");
    EXPECT_EQ(text::formatNumber(4.685), "4.685");
    EXPECT_EQ(text::formatNumber(2), "2");
}

TEST(Text, RandomUUIDsAreVersionFourInUpperCaseAndDiffer) {
    const text::Regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto id = text::randomUUID();
        EXPECT_TRUE(form.find(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace TextTest_cpp
}  // namespace
