// Malformed, truncated and mutated messages: the parser must give a result for
// every input without crashing, reading out of bounds (run under ASan/UBSan) or
// producing invalid UTF-8.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "MIME.hpp"
#include "Text.hpp"
#include "Unsubscribe.hpp"

using namespace corvane;

namespace {
namespace MIMERobustnessTest_cpp {

// Built once on the first call and returned by reference, so the tests can hold references into
// the list while they change copies. Together the messages cover CR LF and bare LF line ends,
// base64 and quoted-printable bodies, three multiparts inside one another, and headers broken on
// purpose.
const std::vector<std::string>& fixtures() {
    static const std::vector<std::string> all = {
        "From: \"Ada, C\" <ada@example.org>\r\nTo: a@b.c, \"x, y\" <z@example.com>\r\n"
        "Subject: =?UTF-8?B?SGVsbG8=?= =?iso-8859-1?Q?caf=E9?=\r\nDate: Tue, 2 Jan 2024 09:05:00 +0100 (CET)\r\n"
        "Message-ID: <m1@example.org>\r\nList-Unsubscribe: <https://example.com/u>, <mailto:u@example.com?subject=x>\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\npre\r\n--outer\r\n"
        "Content-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "caf=C3=A9 =3D soft=\r\nbreak =ZZ\r\n--inner\r\nContent-Type: text/html\r\n\r\n<p>x &amp; y</p>\r\n"
        "--inner--\r\n--outer\r\nContent-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nnotes\r\n"
        "--outer--\r\n",
        "Subject: html only\nContent-Type: text/html; charset=windows-1252\nContent-Transfer-Encoding: base64\n\n"
        "PGh0bWw+PGhlYWQ+PHN0eWxlPnB7fTwvc3R5bGU+PC9oZWFkPjxib2R5PjxwPk9uZSZuYnNwOyZuYnNwO3R3bzwvcD48YnI+"
        "PCEtLSBjIC0tPlRocmVlJiMxNjA7PC9ib2R5PjwvaHRtbD4=\n",
        "From: x\nContent-Type: multipart/mixed; boundary=a\n\n--a\nContent-Type: multipart/mixed; boundary=b\n\n"
        "--b\nContent-Type: multipart/mixed; boundary=c\n\n--c\nContent-Type: text/plain; charset=latin1\n\n"
        "\xE9t\xE9\n--c--\n--b--\n--a--\n",
        "Subject: =?utf-8?q?a?=  =?utf-8?b?!!?= =?x?y\nDate: 2 Jan 2024 09:05:00 +0100\nTo: ,,<>,@\n\n"
        "Content-Type: text/plain\n\nbody",
    };
    return all;
}

// Pieces that steer mutations towards the parser's decision points.
// clang-format off
const std::vector<std::string> kTokens = {
    "\r\n", "\n", "\n\n", "\r\n\r\n", "--", "--outer", "--inner--", "=?", "?=", "?Q?", "?B?", "=", "=3D",
    "=\r\n", "<", ">", "\"", ";", ":", ",", "@", "(", ")", " ", "\t", "\xC3", "\xA9", "\xCC\x81", "\xFF",
    "Content-Type: multipart/mixed; boundary=outer\n", "Content-Transfer-Encoding: base64\n",
    "Content-Transfer-Encoding: quoted-printable\n", "charset=iso-8859-1", "<style>", "</style>", "<!--",
    "-->", "<br/>", "&amp;", "&#12;", "\xC2\xA0", "List-Unsubscribe: <mailto:a@b.c>\n", std::string("\0", 1),
};
// clang-format on

class Random {
public:
    // The seed must not be zero: shifts and XORs of a zero state give zero again, so next() would
    // return nothing else.
    explicit Random(uint64_t seed) : state_(seed) {}
    // A xorshift step. The same seed gives the same sequence on each run, so a failing input comes
    // back when the test is repeated.
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Gives a value from 0 to n - 1. For n == 0 it returns 0 without drawing, which avoids a
    // modulo by zero.
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }

private:
    uint64_t state_;
};

// Applies one to six edits, each to the result of the one before, so the string can become empty
// halfway and grow again afterwards.
std::string mutate(std::string s, Random& r) {
    int edits = 1 + static_cast<int>(r.below(6));
    for (int i = 0; i < edits; ++i) {
        // The + 1 lets the position equal size(), so edits can also happen at the very end. insert
        // and erase accept that position and throw only beyond it.
        size_t pos = r.below(s.size() + 1);
        switch (r.below(6)) {
            case 0:  // flip a byte
                // An empty string has no byte to flip, and below(0) would still answer 0, so the
                // write would hit the terminator.
                if (!s.empty()) s[r.below(s.size())] = static_cast<char>(r.next());
                break;
            case 1:  // insert a token
                s.insert(pos, kTokens[r.below(kTokens.size())]);
                break;
            case 2:  // delete a range
                // The count runs from 0 to 15, and erase cuts it down to what is left after pos.
                s.erase(pos, r.below(16));
                break;
            case 3: {  // duplicate a range
                size_t len = r.below(64);
                // substr makes a copy first, so the source range may overlap the place of
                // insertion.
                s.insert(pos, s.substr(r.below(s.size() + 1), len));
                break;
            }
            case 4:  // cut the tail
                s.resize(pos);
                break;
            default:  // random bytes
                // Up to seven bytes, each at its own position. The bound is read again for each
                // one because the string has grown.
                for (size_t n = r.below(8); n > 0; --n)
                    s.insert(s.begin() + static_cast<long>(r.below(s.size() + 1)), static_cast<char>(r.next()));
                break;
        }
    }
    return s;
}

// Runs one input through the parser, the JSON writer, the HTML stripper and the unsubscribe
// reader. A failed ASSERT returns from this function alone, so callers that loop over many inputs
// look at HasFatalFailure() to stop.
void expectSound(const std::string& input) {
    auto m = MIME::parse(input);
    ASSERT_TRUE(text::isValidUTF8(m.from)) << ::testing::PrintToString(input);
    ASSERT_TRUE(text::isValidUTF8(m.subject)) << ::testing::PrintToString(input);
    ASSERT_TRUE(text::isValidUTF8(m.body)) << ::testing::PrintToString(input);
    for (const auto& a : m.to) ASSERT_TRUE(text::isValidUTF8(a)) << ::testing::PrintToString(input);
    ASSERT_FALSE(m.from.empty());
    ASSERT_FALSE(json::write(m.toJson()).empty());
    // The whole message is treated as HTML here, whatever its content type says. It is repaired
    // first, so invalid bytes in the result would come from the stripper itself.
    ASSERT_TRUE(text::isValidUTF8(MIME::stripHTML(text::repairUTF8(input))));
    auto target = Unsubscribe::target(std::optional<std::string_view>(input));
    (void)Unsubscribe::parse(text::repairUTF8(input));
    // A mailto target must carry exactly one address, however the header was mangled.
    if (target.kind == UnsubscribeTarget::Kind::mailto) {
        ASSERT_TRUE(Unsubscribe::isSingleAddress(target.address));
    }
}

TEST(MIMERobustness, EveryPrefixOfTheFixturesParses) {
    for (const auto& message : fixtures()) {
        // The bound is inclusive: n == 0 tests the empty message and n == size() the complete one.
        for (size_t n = 0; n <= message.size(); ++n) {
            expectSound(message.substr(0, n));
            if (HasFatalFailure()) return;
        }
    }
}

TEST(MIMERobustness, MutatedMessagesParse) {
    Random r(0x5eed1234abcdULL);
    const auto& base = fixtures();
    for (int i = 0; i < 20000; ++i) {
        std::string s = base[r.below(base.size())];
        // Sometimes splice two fixtures together before mutating.
        if (r.below(4) == 0) {
            const auto& other = base[r.below(base.size())];
            // Either half may be empty and both may come from the same fixture. The cut ignores
            // structure, so a header can run straight into the middle of another message's body.
            s = s.substr(0, r.below(s.size() + 1)) + other.substr(r.below(other.size() + 1));
        }
        s = mutate(std::move(s), r);
        expectSound(s);
        if (HasFatalFailure()) return;
    }
}

TEST(MIMERobustness, RandomBytesParse) {
    Random r(42);
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 511, so the empty string is among the inputs.
        std::string s(r.below(512), '\0');
        for (auto& c : s) c = static_cast<char>(r.next());
        expectSound(s);
        if (HasFatalFailure()) return;
    }
}

// Time is not measured: a parser that does quadratic work shows up as a test that hardly ends. For
// 300000 bytes that would be about 90 billion steps.
TEST(MIMERobustness, HostileShapesFinish) {
    const std::string many(300000, '<');
    // Each input repeats something the parser has to look at closely: tag openers, a boundary that
    // nearly matches at each dash, delimiters with nothing between them, open parentheses, line
    // ends and blanks.
    const std::vector<std::string> inputs = {
        "Subject: " + many + "\n\n" + many,
        "Content-Type: text/html\n\n" + many,
        "Content-Type: multipart/mixed; boundary=" + std::string(5000, '-') + "\n\n" + std::string(300000, '-'),
        "Content-Type: multipart/mixed; boundary=x\n\n" +
            [] {
                std::string parts;
                for (int i = 0; i < 50000; ++i) parts += "--x\n";
                return parts;
            }(),
        "Date: " + std::string(100000, '(') + ")\n\n",
        std::string(300000, '\n'),
        std::string(300000, ' '),
    };
    // There is no early stop here, so a failure in one shape does not hide the results of the
    // others.
    for (const auto& input : inputs) expectSound(input);
}

}  // namespace MIMERobustnessTest_cpp
}  // namespace
