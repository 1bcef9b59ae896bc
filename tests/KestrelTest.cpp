/*
 * Checks the parts of Kestrel that work without a service: the cleaning and JSON form of the
 * questions, the consent rule and the redaction of snippets. The tests call these directly and
 * share no state. Limits count characters as a reader sees them, not bytes or code points, which
 * the emoji and accent cases hold in place.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Kestrel.hpp"
#include "Text.hpp"

using namespace corvane;
using Kestrel::Questions;

namespace {
namespace KestrelTest_cpp {

TEST(KestrelQuestions, SanitizedTrimsFillsAndCuts) {
    const auto& d = Questions::defaults();
    std::string long600(600, 'x');
    std::string emoji500;
    // 501 characters of two code points and eight bytes, one character over the limit. The cut
    // must leave 500 whole ones, or 4,000 bytes.
    for (int i = 0; i < 501; ++i)
        emoji500 += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up + skin tone: one character
    // E2 80 83 is an em space and is trimmed like a plain blank. Trimming comes before the cut:
    // 499 letters and one blank fill the 500, and "tail" is dropped.
    Questions q(" \n\t ", "  keep me \n", long600, "\xE2\x80\x83" + std::string(499, 'u') + " tail");
    auto s = q.sanitized();
    EXPECT_EQ(s.kind, d.kind);
    EXPECT_EQ(s.needsReply, "keep me");
    EXPECT_EQ(s.actionRequired, std::string(500, 'x'));
    EXPECT_EQ(s.urgency, std::string(499, 'u') + " ");  // the cut text is not trimmed again
    auto e = Questions(emoji500, "n", "a", "u").sanitized();
    EXPECT_EQ(text::characterCount(e.kind), 500u);
    EXPECT_EQ(e.kind.size(), 500u * 8);
    // Holds only while the default questions are trimmed, not blank and at most 500 characters
    // long.
    EXPECT_EQ(d.sanitized(), d);
}

TEST(KestrelQuestions, JsonRoundTripAndMissingActionQuestion) {
    Questions q("k", "n", "a", "u");
    EXPECT_EQ(Questions::fromJson(q.toJson()), q);
    EXPECT_EQ(q.toJson(), json::Json({{"kind", "k"}, {"needsReply", "n"}, {"urgency", "u"}, {"actionRequired", "a"}}));
    auto noAction = *json::parse(R"({"kind":" k ","needsReply":"n","urgency":"u","actionRequired":null})");
    auto read = Questions::fromJson(noAction);
    EXPECT_EQ(read.kind, " k ");  // reading neither trims nor cuts
    EXPECT_EQ(read.actionRequired, Questions::defaults().actionRequired);
    // Only actionRequired has a default to fall back on. A missing urgency, or a number for
    // needsReply, makes the read throw.
    EXPECT_THROW(Questions::fromJson(*json::parse(R"({"kind":"k","needsReply":"n"})")), json::DecodeError);
    EXPECT_THROW(Questions::fromJson(*json::parse(R"({"kind":"k","needsReply":1,"urgency":"u"})")), json::DecodeError);
}

TEST(KestrelConsent, CoversOnlyWithKeyAndExactAccount) {
    EXPECT_FALSE(Kestrel::Consent("", {"A"}).covers("A"));
    EXPECT_FALSE(Kestrel::Consent("k", {}).covers("A"));
    EXPECT_TRUE(Kestrel::Consent("k", {"A"}).covers("A"));
    EXPECT_FALSE(Kestrel::Consent("k", {"A"}).covers("a"));
    // The key is tested for being empty, not for being blank.
    EXPECT_TRUE(Kestrel::Consent(" ", {"A"}).covers("A"));
}

TEST(KestrelSnippet, RedactsInOrderCollapsesAndCuts) {
    // Six digits in a row become [number], five stay. "1234567 8" has eight digits with its
    // separator and becomes [phone], while 1234567 alone remains a [number]. Phones are matched
    // before numbers, or 123456789 would come out as [number]. Touching letters rule out a phone,
    // as in id12345678x.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \n\t ", ""},
        {"Write to first.last+tag@mail.example.co.uk today", "Write to [email] today"},
        {"joe@host.c stays", "joe@host.c stays"},
        {"call +1 (555) 123-4567 now", "call [phone] now"},
        {"due 2026-12-13.", "due [phone]."},
        {"code 123456 end", "code [number] end"},
        {"code 12345 end", "code 12345 end"},
        {"id 123456789 end", "id [phone] end"},
        {"run 1234567 8", "run [phone]"},
        {"id12345678x", "id[number]x"},
        {"user99@example.com 1234567", "[email] [number]"},
        {"Arabic \xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6 digits", "Arabic [number] digits"},
        {"  one\n\ntwo\tthree  ", "one two three"},
    };
    for (const auto& c : cases) EXPECT_EQ(Kestrel::snippet(c.in), c.out) << c.in;
}

TEST(KestrelSnippet, CutsAtThreeHundredCharacters) {
    std::string words;
    while (words.size() < 400) words += "abcd ";
    auto cut = Kestrel::snippet(words);
    EXPECT_EQ(cut.size(), 300u);
    EXPECT_EQ(cut.back(), ' ');  // the 300th character is a space and stays
    // A marker that straddles the cut is cut too.
    auto straddle = Kestrel::snippet(std::string(297, 'a') + " 1234567");
    // 297 letters, the blank and "[n" make 300. Cutting before redacting would leave the digits 12
    // in the text.
    EXPECT_EQ(straddle, std::string(297, 'a') + " [n");
    // Characters, not bytes.
    std::string accents;
    // An e with a combining accent: two code points and three bytes, but one character.
    for (int i = 0; i < 350; ++i) accents += "e\xCC\x81";
    EXPECT_EQ(text::characterCount(Kestrel::snippet(accents)), 300u);
}

}  // namespace KestrelTest_cpp
}  // namespace
