// The inline Markdown of the assistant's answers: which marks become styles,
// which stay as typed, and that an image leaves only its description.

#include <gtest/gtest.h>

#include "Ask/InlineMarkdown.hpp"

using namespace corvane::app::markdown;

namespace {
namespace AskMarkdownTest_cpp {

// The pointer to member picks the one style flag to switch on, so a single builder serves strong,
// emphasis, code and strikethrough. With the null default no flag is touched and the Run keeps its
// default state, which is what plain() relies on.
Run styled(std::string text, bool Run::*flag = nullptr) {
    Run r;
    r.text = std::move(text);
    if (flag) r.*flag = true;
    return r;
}
Run plain(std::string text) { return styled(std::move(text)); }
Run strong(std::string text) { return styled(std::move(text), &Run::strong); }
Run em(std::string text) { return styled(std::move(text), &Run::emphasis); }
Run code(std::string text) { return styled(std::move(text), &Run::code); }
Run strike(std::string text) { return styled(std::move(text), &Run::strikethrough); }
// styled() can set just one flag and no destination, so the link and the optional strong flag are
// assigned afterwards.
Run linked(std::string text, std::string to, bool isStrong = false) {
    Run r = styled(std::move(text));
    r.link = std::move(to);
    r.strong = isStrong;
    return r;
}

// Prints the text and then just the styles that are set, so a strong "two" reads {"two" strong}.
// The link is dereferenced only after testing that it holds a value.
void PrintRun(const Run& r, std::ostream* os) {
    *os << "{\"" << r.text << "\"" << (r.strong ? " strong" : "") << (r.emphasis ? " em" : "")
        << (r.code ? " code" : "") << (r.strikethrough ? " strike" : "") << (r.link ? " -> " + *r.link : "") << "}";
}

// The name becomes part of the generated test name, so it must be unique in the list and use only
// letters, digits and underscores.
struct Case {
    const char* name;
    std::string markdown;
    std::vector<Run> runs;
};

class InlineMarkdown : public ::testing::TestWithParam<Case> {};

}  // namespace AskMarkdownTest_cpp
}  // namespace

namespace corvane::app::markdown {
// GoogleTest finds PrintTo through argument-dependent lookup, so it has to sit in the namespace of
// Run rather than in the unnamed one.
void PrintTo(const Run& r, std::ostream* os) { AskMarkdownTest_cpp::PrintRun(r, os); }
}  // namespace corvane::app::markdown

namespace {
namespace AskMarkdownTest_cpp {

// Comparing whole vectors checks how the text is split as well as its styles: unmatched marks must
// stay inside one plain run, not break it into pieces.
TEST_P(InlineMarkdown, Reads) { EXPECT_EQ(parseInline(GetParam().markdown), GetParam().runs); }

}  // namespace AskMarkdownTest_cpp
}  // namespace

namespace {
namespace AskMarkdownTest_cpp {

// Some rows pin text that differs from the input. In doubleBackticks the two-backtick fence lets a
// lone backtick through, and the space inside each fence is dropped. In emailAutolink only the
// destination gains "mailto:", while the visible text stays bare.
INSTANTIATE_TEST_SUITE_P(
    Marks, InlineMarkdown,
    ::testing::Values(
        Case{"plain", "Two new messages.", {plain("Two new messages.")}},
        Case{"strongAndEmphasis",
             "You have **two** new *messages*.",
             {plain("You have "), strong("two"), plain(" new "), em("messages"), plain(".")}},
        Case{"underscores", "__a__ and _b_", {strong("a"), plain(" and "), em("b")}}, Case{"nested", "***both***", {[] {
                                                                                               // Three stars must give one run carrying both flags,
                                                                                               // so emphasis is added to a strong run by hand.
                                                                                               Run r = strong("both");
                                                                                               r.emphasis = true;
                                                                                               return r;
                                                                                           }()}},
        Case{"intrawordUnderscoreStays", "snake_case_name", {plain("snake_case_name")}},
        Case{"spacedStarsStay", "2 * 3 * 4", {plain("2 * 3 * 4")}},
        Case{"unclosed", "**not closed", {plain("**not closed")}},
        Case{"codeKeepsMarks", "Run `**x**` now", {plain("Run "), code("**x**"), plain(" now")}},
        Case{"doubleBackticks", "`` a ` b ``", {code("a ` b")}}, Case{"unmatchedBacktick", "a ` b", {plain("a ` b")}},
        Case{"link",
             "See [the invoice](https://example.com/inv?id=1) now",
             {plain("See "), linked("the invoice", "https://example.com/inv?id=1"), plain(" now")}},
        Case{"strongLinkText", "[**Ann**](mailto:ann@example.com)", {linked("Ann", "mailto:ann@example.com", true)}},
        Case{"autolink", "<https://example.com>", {linked("https://example.com", "https://example.com")}},
        Case{"emailAutolink", "<ann@example.com>", {linked("ann@example.com", "mailto:ann@example.com")}},
        Case{"imageShowsItsDescriptionOnly", "Logo: ![x](http://127.0.0.1:9/x) done", {plain("Logo: x done")}},
        Case{"htmlStaysText",
             "<img src=\"http://127.0.0.1:9/x\"> <b>b</b>",
             {plain("<img src=\"http://127.0.0.1:9/x\"> <b>b</b>")}},
        Case{"escapes", "\\*not em\\* and \\[no link](x)", {plain("*not em* and [no link](x)")}},
        Case{"bracketsWithoutDestination", "[1] and [a]", {plain("[1] and [a]")}},
        Case{"strikethrough", "~~gone~~ ~kept", {strike("gone"), plain(" ~kept")}},
        Case{"blockSyntaxAndLinesStay",
             "# Inbox\n- **one**\n- two\n\n> quote",
             {plain("# Inbox\n- "), strong("one"), plain("\n- two\n\n> quote")}},
        Case{"emphasisAcrossALineBreak", "*one\ntwo*", {em("one\ntwo")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InlineMarkdownText, PlainTextIsWhatTheAnswerReads) {
    // The run texts are joined without marks or the link destination "d"; the spaces come from the
    // plain runs between the styled ones.
    EXPECT_EQ(plainText(parseInline("A **b** [c](d) `e`")), "A b c e");
    // Empty input yields no runs at all, not one run with empty text.
    EXPECT_TRUE(parseInline("").empty());
}

}  // namespace AskMarkdownTest_cpp
}  // namespace
