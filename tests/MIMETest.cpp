/*
 * Checks the mail parser from header splitting to the finished message, mostly with tables that
 * pair an input with its exact result. Some tests go through MIME::parse, while others call a
 * single step such as decodeEncodedWords or splitMultipart, which narrows down where a failure
 * lies. Hand-written fast paths are compared with slower references (regular expressions, ICU, the
 * shared text kit) on inputs from generators with fixed seeds. Very long inputs guard against
 * running time that grows faster than the input. The tests share only constants and pure helpers,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MIMEInternal.hpp"
#include "Text.hpp"

using namespace corvane;
using namespace std::chrono;

namespace {
namespace MIMETest_cpp {

// Puts a CR before each LF. The input must have bare LF line ends, because an existing CR LF would
// turn into CR CR LF.
std::string crlf(std::string_view lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Builds a time point from UTC calendar fields without checking their ranges, so callers must pass
// a real date.
Timestamp utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / std::chrono::day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// The blanks in this text matter. Those after the Message-ID test trimming, the one before the
// second encoded word marks a folded line, and the one before "break." is the space that remains
// once the soft line break is removed. An editor that strips trailing blanks would weaken the
// test.
const std::string kNewsletter = R"(From: "Ada, Countess" <ada@example.org>
To: "Babbage, Charles" <cb@example.org>, grace@example.com
Subject: =?UTF-8?B?SGVsbG8gV8O2cmxk?=
 =?UTF-8?Q?_again?=
Date: Tue, 2 Jan 2024 09:05:00 +0100 (CET)
Message-ID:   <abc@mail.example.org>  
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

preamble text
--outer
Content-Type: multipart/alternative; boundary=inner

--inner
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Price: 3=3D3, caf=C3=A9 and a soft=
 break.
--inner
Content-Type: text/html

<p>html version</p>
--inner--
--outer
Content-Type: text/plain; name=notes.txt
Content-Disposition: attachment

attached notes
--outer--
)";

TEST(MIMEParse, FullMessageGivesEveryField) {
    auto m = MIME::parse(kNewsletter);
    // The quotes go, but the comma they protected stays part of the name.
    EXPECT_EQ(m.from, "Ada, Countess <ada@example.org>");
    EXPECT_EQ(m.fromAddress, "ada@example.org");
    // A split at each comma would cut "Babbage, Charles" in two; quoted commas must not count.
    EXPECT_EQ(m.to, (std::vector<std::string>{"cb@example.org", "grace@example.com"}));
    // The fold between the two encoded words disappears, so the space before "again" comes from
    // the underscore in "_again".
    EXPECT_EQ(m.subject, "Hello Wörld again");
    // 09:05 at +0100 is 08:05 UTC, and the "(CET)" comment has no effect.
    EXPECT_EQ(m.date, utc(2024, 1, 2, 8, 5, 0));
    EXPECT_EQ(m.messageID, "<abc@mail.example.org>");
    // The plain part wins over its HTML twin, and the attached notes, though also text/plain, do
    // not get into the body. "3=3D3" decodes to "3=3".
    EXPECT_EQ(m.body, "Price: 3=3, café and a soft break.");
}

TEST(MIMEParse, LFAndCRLFTwinsAgree) {
    auto lf = MIME::parse(kNewsletter);
    auto cr = MIME::parse(crlf(kNewsletter));
    EXPECT_EQ(lf, cr);
    // Only the headers are compared at this level: splitHeaders leaves the body's line ends as
    // they are, so the two bodies differ until parse() normalises them.
    EXPECT_EQ(MIME::splitHeaders(kNewsletter).headers, MIME::splitHeaders(crlf(kNewsletter)).headers);
}

// Only the sender and the subject get placeholder text. The other fields stay absent or empty, so
// a caller can tell that they were missing.
TEST(MIMEParse, EmptyInputGivesFallbacks) {
    auto m = MIME::parse("");
    EXPECT_EQ(m.from, "unknown");
    EXPECT_FALSE(m.fromAddress);
    EXPECT_TRUE(m.to.empty());
    EXPECT_EQ(m.subject, "(no subject)");
    EXPECT_FALSE(m.date);
    EXPECT_FALSE(m.messageID);
    EXPECT_EQ(m.body, "");
}

TEST(MIMEParse, JSONRoundTripOmitsAbsentFields) {
    auto m = MIME::parse(kNewsletter);
    EXPECT_EQ(ParsedMessage::fromJson(m.toJson()), m);
    // The date is written in UTC, not with the offset of the header.
    EXPECT_EQ(m.toJson()["date"], "2024-01-02T08:05:00Z");

    auto bare = MIME::parse("Subject: x\n\nbody");
    auto j = bare.toJson();
    // Absent values are left out of the object rather than written as null, and fromJson must
    // accept an object without them.
    EXPECT_FALSE(j.contains("fromAddress"));
    EXPECT_FALSE(j.contains("date"));
    EXPECT_FALSE(j.contains("messageID"));
    EXPECT_EQ(ParsedMessage::fromJson(j), bare);
    // A number where a string belongs, with the other fields missing, must throw instead of giving
    // a half-filled message.
    EXPECT_THROW(ParsedMessage::fromJson(json::Json{{"from", 1}}), json::DecodeError);
}

// The first blank line ends the headers whichever style it uses, and the rest is handed on
// unchanged. One row writes its literal in two pieces, because in "\x81b" the letter b would be
// read as another hex digit.
TEST(MIMEHeaders, SplittingAndUnfolding) {
    struct Case {
        const char* name;
        std::string message;
        std::string header;
        // nullopt means that the name must not be in the map at all, which is different from a
        // header with an empty value.
        std::optional<std::string> value;
        std::string body;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"LF LF before a later CR LF pair ends the headers", "Subject: a\n\nX-Late: b\r\n\r\nrest", "x-late",
         std::nullopt, "X-Late: b\r\n\r\nrest"},
        {"CR LF pair before a later LF LF ends the headers", "Subject: a\r\n\r\nbody\n\nmore", "subject", "a",
         "body\n\nmore"},
        {"folded with two blanks joins with one space", "Subject: first\n  second\n\n", "subject", "first second",
         ""},
        {"tab-led continuation", "Subject: first\n\tsecond\n\n", "subject", "first second", ""},
        {"last occurrence wins", "Subject: one\nSubject: two\n\n", "subject", "two", ""},
        {"names are lower-cased", "SUBJECT: Loud\n\n", "subject", "Loud", ""},
        {"blank before the colon stays in the name", "Subject : spaced\n\n", "subject ", "spaced", ""},
        {"a line without colon ends the pending header", "Subject: a\njunk line\n  more\n\n", "subject", "a", ""},
        {"a blank-led line after a colonless line is a header", "junk\n X-A: 1\n\n", " x-a", "1", ""},
        {"no blank line: everything is headers", "Subject: s\nFrom: f", "from", "f", ""},
        {"invalid bytes become U+FFFD", "Subject: caf\xE9\n\n", "subject", "caf\xEF\xBF\xBD", ""},
        {"value trimmed of blanks", "Subject: \t padded \xC2\xA0\n\n", "subject", "padded", ""},
        {"combining mark after the colon is no separator", "A:\xCC\x81" "b: c\n\n", "a:\xCC\x81" "b", "c", ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto split = MIME::splitHeaders(c.message);
        // Keys are stored in lower case, so the table gives its lookup names in lower case too.
        auto it = split.headers.find(c.header);
        std::optional<std::string> got;
        if (it != split.headers.end()) got = it->second;
        EXPECT_EQ(got, c.value) << c.name;
        EXPECT_EQ(split.body, c.body) << c.name;
    }
    // The header is stored under "subject " with the blank, so parse() does not find it and uses
    // the fallback.
    EXPECT_EQ(MIME::parse("Subject : spaced\n\n").subject, "(no subject)");
}

TEST(MIMEHeaders, SendersRecipientsAndMessageID) {
    struct Case {
        std::string from;
        std::string display;
        std::optional<std::string> address;
    };
    // Without an address the display text is "unknown" even if a name was given. Letter case in
    // addresses is kept, and only the outer quotes are removed: backslashes inside them survive.
    const std::vector<Case> senders = {
        {"\"Doe, Jane\" <jane@example.com>", "Doe, Jane <jane@example.com>", "jane@example.com"},
        {"jane@example.com", "jane@example.com", "jane@example.com"},
        {"<Jane@Example.com>", "Jane@Example.com", "Jane@Example.com"},
        {"Jane Doe", "unknown", std::nullopt},
        {"Jane <>", "unknown", std::nullopt},
        {"=?utf-8?Q?J=C3=B6rg?= <j@example.de>", "Jörg <j@example.de>", "j@example.de"},
        {"\"Q \\\"x\\\"\" <q@example.com>", "Q \\\"x\\\" <q@example.com>", "q@example.com"},
    };
    for (const auto& c : senders) {
        auto m = MIME::parse("From: " + c.from + "\n\n");
        EXPECT_EQ(m.from, c.display) << c.from;
        EXPECT_EQ(m.fromAddress, c.address) << c.from;
    }

    auto m = MIME::parse(
        "To: \"Doe, Jane\" <jane@example.com>, bob@example.com,, Just A Name\nMessage-ID: \t <id-1@host> \n\n");
    // The empty entry between the two commas and the name without an address are dropped, not kept
    // as empty strings.
    EXPECT_EQ(m.to, (std::vector<std::string>{"jane@example.com", "bob@example.com"}));
    EXPECT_EQ(m.messageID, "<id-1@host>");
}

TEST(MIMEEncodedWords, DecodingTable) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The blank between two encoded words goes only if it is exactly one space or tab. Words that
    // never close stay as they were written, while a closed word with invalid base64 becomes
    // empty.
    const std::vector<Case> cases = {
        {"=?UTF-8?B?SGVsbG8gV8O2cmxk?=", "Hello Wörld"},
        {"=?ISO-8859-1?Q?caf=E9_au_lait?=", "café au lait"},
        {"=?utf-8?q?a?= =?utf-8?b?Yg==?=", "ab"},  // one blank between words goes
        {"=?utf-8?q?a?=\t=?utf-8?q?b?=", "ab"},    // so does one tab
        {"=?utf-8?q?a?=  =?utf-8?q?b?=", "a  b"},  // two blanks stay
        {"=?utf-8?q?a?= plain", "a plain"},        // blank before plain text stays
        {"Sale ends =?", "Sale ends =?"},          // bare opener
        {"=?utf-8?Q?never closed", "=?utf-8?Q?never closed"},
        {"=?utf-8?B?!!!?=", ""},                      // invalid base64
        {"=?utf-8?X?a_b?=", "a b"},                   // unknown letter reads as Q
        {"=?utf-8*en?Q?=C3=A9?=", "é"},               // language suffix: default charset
        {"=?iso-8859-1*en?Q?=E9?=", "\xEF\xBF\xBD"},  // ... which is UTF-8 with repair
        {"x =?a?b", "x =?a?b"},
        {"no words at all", "no words at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(MIME::decodeEncodedWords(c.in), c.out) << c.in;

    // A folded Subject of two encoded words joins without the blank.
    EXPECT_EQ(MIME::parse("Subject: =?utf-8?B?SGVs?=\n =?utf-8?Q?lo?=\n\n").subject, "Hello");
}

// The input is 200000 openers of five bytes, one million bytes in total. Searching to the end
// again from each opener would read about 100 billion bytes.
TEST(MIMEEncodedWords, BrokenWordsStayLinear) {
    // Many openers that never close: every scan for "?=" after the first fails at once.
    std::string subject;
    for (int i = 0; i < 200000; ++i) subject += "=?a?b";
    // Nothing closes, so the text must come back unchanged.
    EXPECT_EQ(MIME::decodeEncodedWords(subject), subject);
}

TEST(MIMEQuotedPrintable, DecodingTable) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A soft break vanishes with either line end, and hex digits may be in lower case. An escape
    // that is not two hex digits, or is cut off by the end of the input, is kept as literal text.
    const std::vector<Case> cases = {
        {"a=3Db", "a=b"},
        {"soft=\r\nbreak", "softbreak"},
        {"soft=\nbreak", "softbreak"},
        {"=ZZ", "=ZZ"},
        {"=e9", "\xE9"},
        {"end=", "end="},
        {"end=4", "end=4"},
        {"=\rX", "=X"},  // the CR after a literal "=" is skipped
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MIME::decodeQuotedPrintable(c.in), c.out) << c.in;
}

TEST(MIMECharsets, DecodingTable) {
    struct Case {
        std::string charset;
        std::string bytes;
        std::string text;
    };
    // Results are always UTF-8. The byte 0x80 shows why Latin-1 and windows-1252 need separate
    // tables: the first gives the control character U+0080, the second the euro sign.
    const std::vector<Case> cases = {
        {"iso-8859-1", "caf\xE9", "café"},
        {"latin1", "\x80", "\xC2\x80"},
        {"us-ascii", "plain", "plain"},
        {"ascii", "caf\xC3\xA9", "café"},  // 8-bit bytes: read as UTF-8
        {"us-ascii", "caf\xE9", "caf\xEF\xBF\xBD"},
        {"windows-1252", "\x93quoted\x94 \x80", "“quoted” €"},
        {"cp1252", "\x96", "–"},
        {"koi8-r", "\xC1", "\xEF\xBF\xBD"},  // unsupported: UTF-8 with repair
        {"utf-8", "ok \xF0\x9F\x98\x80", "ok 😀"},
    };
    for (const auto& c : cases) EXPECT_EQ(MIME::decode(c.bytes, c.charset), c.text) << c.charset;
}

// The first plain part with any text wins; otherwise the first HTML part is stripped and used. A
// plain part that is blank or fails to decode does not end the search.
TEST(MIMEBody, PartSelectionTable) {
    struct Case {
        const char* name;
        std::string message;
        std::string body;
    };
    // In the last row the parameters are split at the semicolon before quotes are considered, so
    // the boundary becomes "a with its opening quote, and the delimiter in the body has to be --"a
    // to match. In the base64 row the line break inside the data is skipped: Y2Fm gives "caf" and
    // 6Q== the byte 0xE9, which ISO-8859-1 reads as é.
    const std::vector<Case> cases = {
        {"alternative prefers plain over an earlier html",
         "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n<b>rich</b>\n"
         "--b\nContent-Type: text/plain\n\nplain\n--b--\n",
         "plain"},
        {"html only is stripped",
         "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>one</p><p>two</p>\n"
         "--b--\n",
         "one\ntwo"},
        {"empty plain part yields to html",
         "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\n \n\n\n"
         "--b\nContent-Type: text/html\n\n<div>from html</div>\n--b--\n",
         "from html"},
        {"first html part is the one remembered",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/html\n\nfirst\n"
         "--b\nContent-Type: text/html\n\nsecond\n--b--\n",
         "first"},
        {"missing closing delimiter loses the last part",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n\n"
         "--b\nContent-Type: text/plain\n\nlost\n",
         ""},
        {"a part without content type is plain text",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Disposition: inline\n\nuntyped\n--b--", "untyped"},
        {"attachments before the text are skipped",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: image/png\n\nPNG\n"
         "--b\nContent-Type: text/plain\n\ntext\n--b--\n",
         "text"},
        {"invalid base64 plain part is passed over",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
         "Content-Transfer-Encoding: base64\n\nabc\n--b\nContent-Type: text/plain\n\nnext\n--b--\n",
         "next"},
        {"base64 body with line breaks",
         "Content-Type: text/plain; charset=\"ISO-8859-1\"\nContent-Transfer-Encoding: BASE64 \n\nY2Fm\r\n6Q==\n",
         "café"},
        {"multipart without boundary reads as text", "Content-Type: multipart/mixed\n\n--b\nraw\n", "--b\nraw"},
        {"single html part is stripped", "Content-Type: text/html\n\n<h1>Title</h1>body &amp; more",
         "Title\nbody & more"},
        {"non-text single part is decoded as is", "Content-Type: application/json\n\n{\"a\":1}\n", "{\"a\":1}"},
        {"no parts at all", "Content-Type: multipart/mixed; boundary=b\n\nnothing here", ""},
        {"CR LF line ends become LF and are trimmed", "Subject: x\r\n\r\n\r\n  line one\r\nline two\r\n\r\n",
         "line one\nline two"},
        {"quoted semicolon cuts the boundary",
         "Content-Type: multipart/mixed; boundary=\"a;b\"\n\n--\"a\nContent-Type: text/plain\n\nodd\n--\"a--", "odd"},
    };
    for (const auto& c : cases) EXPECT_EQ(MIME::parse(c.message).body, c.body) << c.name;
}

TEST(MIMEBody, SplitMultipartDelimiters) {
    // The text before the first delimiter and after the closing one is dropped. The line break in
    // front of a delimiter belongs to the delimiter, so "one" comes back without it.
    auto parts = MIME::splitMultipart("pre\r\n--x\r\none\r\n--x  \r\ntwo\n--x--\r\nepilogue", "x");
    // This must be an ASSERT: with fewer parts the indexing below would read past the end of the
    // vector.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], "one");
    EXPECT_EQ(parts[1], "  \r\ntwo");  // blanks after the delimiter belong to the part
    EXPECT_TRUE(MIME::splitMultipart("no delimiter", "x").empty());
    // A closing delimiter that nothing opened yields no part.
    EXPECT_TRUE(MIME::splitMultipart("--x--", "x").empty());
    // Delimiters back to back give an empty part, never a range that runs backwards.
    parts = MIME::splitMultipart("--x\n--x\n\n--x--", "x");
    // In "--x\n--x" the content starts at offset 4, where the second delimiter begins. Cutting the
    // line break before that delimiter as well would put the end at 3, in front of the start.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], "");
    EXPECT_EQ(parts[1], "");
}

TEST(MIMEBody, NestingIsCappedNotFatal) {
    // Builds a message with depth + 1 multiparts around one plain leaf. For depth 1 the message
    // declares b0z, its single part declares b1z, and the leaf sits between b1z delimiters; then
    // b1z is closed, and b0z after it.
    auto nested = [](int depth, std::string_view leaf) {
        std::string head;
        std::vector<std::string> closings;
        for (int i = 0; i < depth; ++i) {
            // "b1z" is no prefix of "b10z", so every level has its own delimiter.
            std::string b = "b" + std::to_string(i) + "z";
            // Each level opens a part with its own delimiter and announces the boundary of the
            // next level down.
            head += "--" + b + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i + 1) + "z\n\n";
            closings.push_back("\n--" + b + "--");
        }
        std::string tail;
        // Closings are added in reverse, innermost first, because each level has to end inside its
        // parent.
        for (auto it = closings.rbegin(); it != closings.rend(); ++it) tail += *it;
        std::string last = "b" + std::to_string(depth) + "z";
        return "Content-Type: multipart/mixed; boundary=b0z\n\n" + head + "--" + last +
               "\nContent-Type: text/plain\n\n" + std::string(leaf) + "\n--" + last + "--" + tail;
    };
    // The limit itself still works; one level more gives an empty body instead of an error. The
    // 10000 levels check that depth is limited during the descent, where unbounded recursion could
    // use up the stack.
    EXPECT_EQ(MIME::parse(nested(MIME::maxNestingDepth, "deep text")).body, "deep text");
    EXPECT_EQ(MIME::parse(nested(MIME::maxNestingDepth + 1, "too deep")).body, "");
    EXPECT_EQ(MIME::parse(nested(10000, "far too deep")).body, "");
}

TEST(MIMEParameters, ContentTypeTable) {
    // The type and the parameter names are lower-cased, but values keep their case, since
    // boundaries are matched literally. The empty piece between the two semicolons is skipped.
    auto ct = MIME::parameters("Multipart/Mixed; Boundary=\"AbC\"; charset=UTF-8;;name=");
    EXPECT_EQ(ct.type, "multipart/mixed");
    EXPECT_EQ(ct.params["boundary"], "AbC");
    EXPECT_EQ(ct.params["charset"], "UTF-8");
    EXPECT_EQ(ct.params["name"], "");
    EXPECT_EQ(MIME::parameters("").type, "");
    // The blank before the name is removed but the one before the equals sign stays, so the key is
    // "x ". Looking it up with count() does not add it to the map.
    EXPECT_EQ(MIME::parameters("text/plain; x =\"1\"").params.count("x "), 1u);
    // A lone quote is the first and the last character at once. It must not be stripped as a pair,
    // so the value keeps it.
    EXPECT_EQ(MIME::parameters("text/plain; q=\"").params["q"], "\"");
}

TEST(MIMEDate, FormsTable) {
    struct Case {
        std::string in;
        std::optional<Timestamp> when;
    };
    const auto expected = utc(2024, 1, 2, 8, 5, 0);
    // Seconds and the day name are optional, and several trailing comments are cut together. Any
    // other trailing text makes the whole date unreadable, as do fields out of range.
    const std::vector<Case> cases = {
        {"Tue, 2 Jan 2024 09:05:00 +0100 (CET)", expected},
        {"Tue, 02 Jan 2024 09:05:00 +0100", expected},
        {"2 Jan 2024 09:05:00 +0100", expected},
        {"Tue, 2 Jan 2024 09:05 +0100", expected},
        {"Tue, 2 Jan 2024 09:05:00 -0000 (UTC)", utc(2024, 1, 2, 9, 5, 0)},
        {"Tue, 2 Jan 2024 09:05:00 +0100 (a) (b)", expected},
        {"2024-01-02T09:05:00Z", std::nullopt},
        {"Tue, 2 Jan 2024 09:05:00 +0100 trailing", std::nullopt},
        {"Tue, 32 Jan 2024 09:05:00 +0100", std::nullopt},
        {"Tue, 2 Jan 2024 25:05:00 +0100", std::nullopt},
        {"(only a comment)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MIME::parseDate(c.in), c.when) << c.in;
    // An unreadable date leaves the field absent; the message itself still parses.
    EXPECT_FALSE(MIME::parse("Date: someday\n\n").date);
    // A long unclosed run of parentheses must not slow the reader down.
    EXPECT_FALSE(MIME::parseDate(std::string(200000, '(')));
}

TEST(MIMEStripHTML, ChainTable) {
    struct Case {
        std::string html;
        std::string text;
    };
    // Entities are replaced in a fixed order, so "&amp;lt;" first becomes "&lt;" and then "<". In
    // "1 < 2 and 3 > 2" everything from "<" to ">" counts as a tag, which leaves "1 2". Decimal
    // references are deleted, while hexadecimal ones stay as text.
    const std::vector<Case> cases = {
        {"<p>Fish &amp; chips</p><p>second</p>", "Fish & chips\nsecond"},
        {"a&#8212;b", "ab"},
        {"one&nbsp;&nbsp;two", "one two"},
        {"<STYLE type=x>p{}</Style>kept<script>x()</SCRIPT>", "kept"},
        {"<html><head><title>t</title></head><body>b</body></html>", "b"},
        {"x<!-- hidden -->y", "xy"},
        {"a<br>b<BR/>c<br \n />d", "a\nb\nc\nd"},
        {"<td>cell</td><td>cell</td>", "cellcell"},
        {"&amp;lt;", "<"},
        {"&#x2014; &mdash;", "&#x2014; &mdash;"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        {"a   \n   b", "a\nb"},
        {"a\xE2\x80\x8B\xC2\xA0\tb", "a b"},
        {"<<<<x", "<<<<x"},  // nothing closes them
        {"1 < 2 and 3 > 2", "1 2"},
        {"<style>never closed", "never closed"},
        {"<\xC5\xBFtyle>folded</style>after", "after"},  // U+017F folds to s
        {"a<>b", "a<>b"},
    };
    for (const auto& c : cases) EXPECT_EQ(MIME::stripHTML(c.html), c.text) << c.html;
}

// The chain is matched by hand so that it runs in linear time and memory; it
// must mean exactly what the chain of regular expressions means. Compare with
// that chain run through ICU on many generated fragments.
TEST(MIMEStripHTML, AgreesWithRegularExpressionChain) {
    struct Step {
        text::Regex pattern;
        std::string replacement;
    };
    // Order matters: elements removed with their content, and tags that become line ends, come
    // before the general tag pattern. If that ran first, it would remove only the tags of a style
    // element and leave its rules in the text.
    std::vector<Step> tags;
    tags.push_back({text::Regex("<style[\\s\\S]*?</style>", true), ""});
    tags.push_back({text::Regex("<script[\\s\\S]*?</script>", true), ""});
    tags.push_back({text::Regex("<head[\\s\\S]*?</head>", true), ""});
    tags.push_back({text::Regex("<!--[\\s\\S]*?-->", true), ""});
    tags.push_back({text::Regex("<br\\s*/?>|</p>|</div>|</tr>|</li>|</h[1-6]>", true), "\n"});
    // At least one character is required between the brackets, which is why "<>" stays.
    tags.push_back({text::Regex("<[^>]+>"), ""});
    std::vector<Step> tidy;
    // These steps run after the entities, so "&#39;" has already become an apostrophe when all
    // remaining decimal references are deleted.
    tidy.push_back({text::Regex("&#(\\d+);"), ""});
    // Odd blanks must become plain spaces first, because the next pattern removes only plain
    // spaces around line ends. The limit on empty lines comes last: "\n \n \n" is a run of three
    // only once its spaces are gone.
    tidy.push_back({text::Regex("[ \\t\\u200B\\u200C\\uFEFF\\u00AD\\u2007\\u034F\\u00A0]+"), " "});
    tidy.push_back({text::Regex(" *\\n *"), "\n"});
    tidy.push_back({text::Regex("\\n{3,}"), "\n\n"});
    // The list is applied from left to right, one full pass for each entity. "&nbsp;" comes before
    // "&amp;", so "&amp;nbsp;" ends as the text "&nbsp;" and is not replaced again.
    const std::vector<std::pair<std::string, std::string>> entities = {
        {"&nbsp;", " "}, {"&amp;", "&"},  {"&lt;", "<"},  {"&gt;", ">"}, {"&quot;", "\""},
        {"&#39;", "'"},  {"&apos;", "'"}, {"&zwnj;", ""}, {"&zwj;", ""}, {"&shy;", ""},
    };
    auto reference = [&](std::string s) {
        for (const auto& step : tags) s = step.pattern.replaceAll(s, step.replacement);
        for (const auto& [from, to] : entities) {
            std::string out;
            // The loop header has no increment because both branches advance i. Replaced text goes
            // to out and is not scanned again in the same pass, so "&amp;amp;" gives "&amp;".
            for (size_t i = 0; i < s.size();) {
                if (s.compare(i, from.size(), from) == 0) {
                    out += to;
                    i += from.size();
                } else {
                    out += s[i++];
                }
            }
            s = out;
        }
        for (const auto& step : tidy) s = step.pattern.replaceAll(s, step.replacement);
        return text::trimBlanksAndLineEnds(s);
    };
    // clang-format off
    const std::vector<std::string> atoms = {
        "<",       ">",        "<style",   "</style>", "<STYLE>",   "</Style >", "<script>", "</script>",
        "<head>",  "</head>",  "<!--",     "-->",      "--",        "<br",       "<br/>",    "<BR \t/>",
        "</p>",    "</P>",     "</div>",   "</tr>",    "</li>",     "</h3>",     "</h7>",    "</h",
        "x",       " ",        "  ",       "\t",       "\n",        "\n\n\n",    "\r\n",     "\xC5\xBF",
        "&amp;",   "&lt;",     "&nbsp;",   "&#12;",    "&#",        ";",         "12",       "\xD9\xA1",
        "&#x41;",  "\xC2\xA0", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE3\x80\x80", "/", "<>", "<br\xC2\xA0>",
        "<\xC5\xBF" "cript>", "&zwj;", "\xC2\xAD",
    };
    // clang-format on
    uint32_t seed = 12345;
    // A linear congruential generator modulo 2^32. Its low bits repeat quickly: the lowest four
    // have a period of at most 16, so the shift drops eight bits before callers take a remainder.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 5000; ++round) {
        std::string html;
        // Zero to fifteen atoms, so the empty fragment is tested too.
        int n = static_cast<int>(next() % 16);
        for (int i = 0; i < n; ++i) html += atoms[next() % atoms.size()];
        ASSERT_EQ(MIME::stripHTML(html), reference(html)) << ::testing::PrintToString(html);
    }
}

TEST(MIMEStripHTML, UnclosedTagsStayLinear) {
    std::string many;
    // No ">" occurs anywhere, so each of the three openers looks for an end that does not exist.
    // The input is 15 bytes times 100000, and a fresh search from each opener would be quadratic.
    for (int i = 0; i < 100000; ++i) many += "<style <!-- <x ";
    auto out = MIME::stripHTML(many);
    EXPECT_FALSE(out.empty());
}

// The parser carries its own faster base64 and UTF-8 checks; they must agree
// with the shared text kit on every input.
TEST(MIMEDecoding, FastPathsAgreeWithTextKit) {
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Contains extra "=" signs so that padding turns up often, in right and wrong places, plus
    // blanks and characters that base64 does not have. "?" is left out, so a word cannot contain a
    // "?=" of its own.
    const std::string b64chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/==== \n.!";
    for (int round = 0; round < 20000; ++round) {
        std::string word;
        for (size_t n = next() % 24; n > 0; --n) word += b64chars[next() % b64chars.size()];
        // Invalid base64 is expected to decode to nothing, and valid base64 can give arbitrary
        // bytes, so the reference repairs its result as well.
        auto expected = text::repairUTF8(text::base64Decode(word).value_or(""));
        ASSERT_EQ(MIME::decodeEncodedWords("=?utf-8?B?" + word + "?="), expected) << word;

        std::string bytes;
        for (size_t n = next() % 40; n > 0; --n) {
            // One byte in four is random; the others are "a" and the two halves of "é". Halves
            // that meet in the right order are valid, and all other arrangements test the repair.
            auto pick = next() % 4;
            bytes += pick == 0 ? static_cast<char>(next()) : pick == 1 ? 'a' : pick == 2 ? '\xC3' : '\xA9';
        }
        ASSERT_EQ(MIME::decode(bytes, "utf-8"), text::repairUTF8(bytes)) << ::testing::PrintToString(bytes);
    }
}

// The common form is read by hand and everything else by ICU; wherever the
// hand reads a date, ICU must read the same one. The dates are generated near
// the common form: right and wrong day names, days and times out of range,
// other spellings, spacing and zones, short years and the calendar's reform.
TEST(MIMEDate, CommonFormAgreesWithICU) {
    uint32_t seed = 7;
    // Returns a value from 0 to below - 1, so below must not be zero.
    auto next = [&](uint32_t below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % below;
    };
    const std::vector<std::string> dayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::vector<std::string> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // None of these is a sign followed by exactly four digits, the form that the generator writes
    // otherwise.
    const std::vector<std::string> otherZones = {"GMT", "UT", "Z", "+01:00", "+1", "EST", "+01", "UTC+0100", "+010"};
    const std::vector<int> years = {1582, 1599, 1600, 1900, 1970, 2024, 2038, 9999};
    auto twoDigits = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    int byHand = 0, byICUAlone = 0;
    for (int round = 0; round < 20000; ++round) {
        // One date in three takes a year from the list above; the rest fall between 1600 and 2499.
        const int year = next(3) == 0 ? years[next(static_cast<uint32_t>(years.size()))] : 1600 + next(900);
        const auto month = next(12) + 1;
        // Usually 1 to 28, which exists in every month. One draw in eight gives 0 to 32, which
        // includes impossible days.
        const auto day = next(8) == 0 ? next(33) : next(28) + 1;
        const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                              std::chrono::day{day}};
        std::string text;
        switch (next(8)) {
            case 0:
                break;  // no day name
            case 1:
                text = dayNames[next(7)] + ", ";
                break;
            case 2:
                text = "monday, ";
                break;
            case 3:
                text = ymd.ok() ? "Monday, " : "Mon, ";
                break;
            default:
                // Half of the rounds use the weekday that belongs to the date. ok() has to be
                // asked first because an impossible date has no weekday; c_encoding() counts from
                // Sunday as 0, matching the order of dayNames.
                text = (ymd.ok() ? dayNames[std::chrono::weekday{std::chrono::sys_days{ymd}}.c_encoding()] : "Tue") +
                       (next(10) == 0 ? ",  " : ", ");
        }
        text += next(4) == 0 ? twoDigits(static_cast<int>(day)) : std::to_string(day);
        text += next(20) == 0 ? "  " : " ";
        text += next(15) == 0 ? "jan" : monthNames[month - 1];
        // The short year is not padded, so 2005 is written as "5" and 1900 as "0".
        text += " " + (next(15) == 0 ? std::to_string(year % 100) : std::to_string(year)) + " ";
        // One draw in ten may go past the valid range: hours up to 25, minutes and seconds up to
        // 61.
        const int hour = static_cast<int>(next(10) == 0 ? next(26) : next(24));
        const int minute = static_cast<int>(next(10) == 0 ? next(62) : next(60));
        const int second = static_cast<int>(next(10) == 0 ? next(62) : next(60));
        text += (next(15) == 0 ? std::to_string(hour) : twoDigits(hour)) + ":" + twoDigits(minute);
        if (next(10) != 0) text += ":" + twoDigits(second);
        text += " ";
        if (next(10) == 0) {
            text += otherZones[next(static_cast<uint32_t>(otherZones.size()))];
        } else {
            const int offsetHours = static_cast<int>(next(8) == 0 ? next(26) : next(15));
            // Mostly whole quarter hours, with up to 61 minutes now and then, to see that both
            // readers treat odd offsets alike.
            const int offsetMinutes = static_cast<int>(next(8) == 0 ? next(62) : next(4) * 15);
            text += std::string(next(2) ? "+" : "-") + twoDigits(offsetHours) + twoDigits(offsetMinutes);
        }
        const auto icu = MIME::parseDateWithICU(text);
        const auto hand = MIME::parseCommonFormDate(text);
        // The comparison goes one way: the hand reader may decline a date that ICU reads, but it
        // must not read one differently or accept one that ICU rejects.
        if (hand) {
            ++byHand;
            ASSERT_EQ(hand, icu) << text;
        } else if (icu) {
            ++byICUAlone;
        }
        // Whichever reader parseDate() ends up using, its answer must be the one ICU alone would
        // give.
        ASSERT_EQ(MIME::parseDate(text), icu) << text;
    }
    // Both readers are exercised: most dates are read by hand, and some that
    // only ICU reads are among them.
    EXPECT_GT(byHand, 5000);
    EXPECT_GT(byICUAlone, 500);
}

// The trailing comment is cut by hand in linear time; it must cut exactly what
// "\s*\(.*\)$" matches. A date followed by a generated tail reads only when the
// expression would have cut the whole tail.
TEST(MIMEDate, TrailingCommentAgreesWithExpression) {
    const text::Regex comment("\\s*\\(.*\\)$");
    const std::string base = "Tue, 2 Jan 2024 09:05:00 +0100";
    const auto when = utc(2024, 1, 2, 8, 5, 0);
    // Line ends of several kinds are included because "." does not match them, so a comment that
    // spans one is not cut like an ordinary comment.
    const std::vector<std::string> atoms = {" ",    "\t",           "(",        ")",        "x",    "\n", "\r",
                                            "\r\n", "\xE2\x80\xA8", "\xC2\x85", "\xC2\xA0", "\x0B", "()", "(CET)"};
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int reads = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string tail;
        for (size_t n = next() % 7; n > 0; --n) tail += atoms[next() % atoms.size()];
        std::string input = base + tail;
        // A date is expected only if cutting leaves exactly the base text. An empty tail meets
        // this and so does " (CET)", but a single trailing blank does not, because the expression
        // needs a parenthesis.
        auto expected = comment.replaceAll(input, "") == base ? std::optional<Timestamp>(when) : std::nullopt;
        reads += expected.has_value();
        ASSERT_EQ(MIME::parseDate(input), expected) << ::testing::PrintToString(input);
    }
    EXPECT_GT(reads, 100);
}

}  // namespace MIMETest_cpp
}  // namespace
