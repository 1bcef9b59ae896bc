#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CurlOnDemand.hpp"
#include "Unsubscribe.hpp"

using namespace corvane;

namespace {
namespace UnsubscribeTest_cpp {

using T = UnsubscribeTarget;

// The verdict of curl's own URL parser, which web links were once checked
// with: the links offered must stay exactly the ones it accepts.
bool curlAccepts(const std::string& link) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (!url) throw std::runtime_error("no URL handle");
    return curl_url_set(url.get(), CURLUPART_URL, link.c_str(), 0) == CURLUE_OK;
}

TEST(UnsubscribeParse, HeaderTable) {
    struct Case {
        const char* name;
        std::string header;
        UnsubscribeTarget target;
    };
    const std::vector<Case> cases = {
        {"mailto preferred over an earlier web link", "<https://example.com/u?id=1>, <mailto:leave@example.com>",
         T::mailto("leave@example.com")},
        {"web link alone", "<https://example.com/u?id=1>", T::https("https://example.com/u?id=1")},
        {"plain http is carried as a web link", "<http://example.com/u>", T::https("http://example.com/u")},
        {"mailto with two addresses is skipped for the web link",
         "<mailto:a@example.com,b@example.com>, <https://example.com/u>", T::https("https://example.com/u")},
        {"mailto with two addresses and nothing else", "<mailto:a@example.com,b@example.com>", T::none()},
        {"address without a dot after the @", "<mailto:list@localhost>", T::none()},
        {"a later usable mailto after a rejected one", "<mailto:bad>, <mailto:ok@example.com>",
         T::mailto("ok@example.com")},
        {"the first usable mailto wins", "<mailto:one@example.com>, <mailto:two@example.com>",
         T::mailto("one@example.com")},
        {"scheme case ignored, address case kept", "<MAILTO:Leave@Example.COM>", T::mailto("Leave@Example.COM")},
        {"web scheme case ignored", "<HTTPS://Example.com/U>", T::https("HTTPS://Example.com/U")},
        {"subject kept, body ignored", "<mailto:u@example.com?subject=stop&body=please>",
         T::mailto("u@example.com", "stop")},
        {"subject percent-decoded", "<mailto:u@example.com?Subject=Unsubscribe%20me%21>",
         T::mailto("u@example.com", "Unsubscribe me!")},
        {"bad escape keeps the subject as written", "<mailto:u@example.com?subject=100%zz>",
         T::mailto("u@example.com", "100%zz")},
        {"empty subject gives none", "<mailto:u@example.com?subject=>", T::mailto("u@example.com")},
        {"leading equals signs dropped, later subject wins", "<mailto:u@example.com?==subject=a&&subject=b=c>",
         T::mailto("u@example.com", "b=c")},
        {"blanks around the address are trimmed", "< mailto: u@example.com ?subject=x>",
         T::mailto("u@example.com", "x")},
        {"percent escape in place of @ fails", "<mailto:u%40example.com>", T::none()},
        {"bare link without brackets", "https://example.com/u", T::none()},
        {"unclosed entry stops the scan, earlier ones count", "<https://example.com/a>, <mailto:u@example.com",
         T::https("https://example.com/a")},
        {"link with a space is no URL", "<https://example.com/a b>", T::none()},
        {"an unparsable link gives way to a later one", "<https://exa mple.com>, <https://example.com/ok>",
         T::https("https://example.com/ok")},
        {"other schemes ignored", "<ftp://example.com/u>, <javascript:alert(1)>", T::none()},
        {"empty header", "", T::none()},
        {"empty brackets", "<>, <  >", T::none()},
    };
    for (const auto& c : cases) EXPECT_EQ(Unsubscribe::parse(c.header), c.target) << c.name;
}

TEST(UnsubscribeParse, AngleBracketEntries) {
    EXPECT_EQ(Unsubscribe::angleBracketEntries(" <a> junk, < b >,<>,<c<d>, <e"),
              (std::vector<std::string>{"a", "b", "", "c<d"}));
    EXPECT_TRUE(Unsubscribe::angleBracketEntries("trailing <").empty());
}

TEST(UnsubscribeAddress, SingleAddressRules) {
    const std::string local(320 - std::string("@example.com").size(), 'a');
    struct Case {
        std::string text;
        bool single;
    };
    const std::vector<Case> cases = {
        {"user@example.com", true},
        {local + "@example.com", true},    // exactly 320 characters
        {local + "a@example.com", false},  // 321
        {"", false},
        {"@example.com", false},
        {"user@example", false},
        {"a@b@example.com", false},
        {"us er@example.com", false},
        {"user@exa\tmple.com", false},
        {"\"quoted\"@example.com", false},
        {"back\\slash@example.com", false},
        {"a;b@example.com", false},
        {"zero\xE2\x80\x8Bwidth@example.com", false},  // U+200B is a format character
        {"bell\x07@example.com", false},
        {"j\xC3\xB6rg@example.de", true},
    };
    for (const auto& c : cases) EXPECT_EQ(Unsubscribe::isSingleAddress(c.text), c.single) << c.text;
}

TEST(UnsubscribeTarget, ReadsTheMessageHeaders) {
    const std::string message =
        "From: news@example.com\r\nList-Unsubscribe: <https://example.com/u>,\r\n <mailto:out@example.com>\r\n\r\n"
        "List-Unsubscribe: <mailto:body@example.com>\r\n";
    EXPECT_EQ(Unsubscribe::target(std::optional<std::string_view>(message)), T::mailto("out@example.com"));
    EXPECT_EQ(Unsubscribe::target(std::optional<std::string_view>("From: a@example.com\n\nbody")), T::none());
    EXPECT_EQ(Unsubscribe::target(std::optional<std::string_view>()), T::none());

    // The store's reader decides which account a message belongs to; no bytes
    // (another account's mailbox, no file) gives none.
    std::vector<std::pair<std::string, int64_t>> asked;
    auto reader = [&](const std::string& account, int64_t id) -> std::optional<std::string> {
        asked.emplace_back(account, id);
        if (account != "ACC-1") return std::nullopt;
        return message;
    };
    EXPECT_EQ(Unsubscribe::target("ACC-1", 42, reader), T::mailto("out@example.com"));
    EXPECT_EQ(Unsubscribe::target("ACC-2", 42, reader), T::none());
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int64_t>>{{"ACC-1", 42}, {"ACC-2", 42}}));
}

TEST(UnsubscribeWebLink, AcceptsWhatCurlsParserAccepts) {
    ASSERT_TRUE(curlOnDemand::load()) << "the comparison needs libcurl";
    struct Case {
        std::string link;
        bool offered;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        // Schemes and slashes
        {"https://example.com/u?id=1#top", true},
        {"HTTP://EXAMPLE.COM", true},
        {"hTtPs://example.com", true},
        {"http:/example.com", true},
        {"http:///example.com/u", true},
        {"http:////example.com/u", false},
        {"https://", false},
        {"https:///", false},
        {"https://?q", false},
        {"https://#f", false},
        // User information
        {"https://user:pass@example.com/u", true},
        {"https://@example.com", true},
        {"https://user@", false},
        {"https://user@/u", false},
        {"https://a@b@example.com", false},
        {"https://us:er;x=1@example.com", true},
        {"https://us%40er@example.com", true},
        {"https://u[s]er@example.com", true},
        {"https://user@exa mple.com", false},
        {"https://us?er@example.com", true},  // the authority ends at "?"
        // Hosts
        {"https://exa_mple.com", true},
        {"https://-example-.com", true},
        {"https://example..com", true},
        {"https://.", true},
        {"https://exa!mple.com", false},
        {"https://exa$mple.com", false},
        {"https://exa,mple.com", false},
        {"https://exa+mple.com", false},
        {"https://exa&mple.com", false},
        {"https://exa=mple.com", false},
        {"https://exa*mple.com", false},
        {"https://exa\\mple.com", false},
        {"https://exa\"mple.com", false},
        {"https://exa'mple.com", false},
        {"https://exa`mple.com", false},
        {"https://exa^mple.com", false},
        {"https://exa{mple.com", false},
        {"https://exa<mple>.com", false},
        {"https://exa(mple).com", false},
        {"https://exa|mple.com", true},
        {"https://exa~mple.com", true},
        // Percent-escapes in hosts
        {"https://ex%61mple.com", true},
        {"https://ex%2Fmple.com", false},
        {"https://ex%25mple.com", true},
        {"https://ex%20mple.com", false},
        {"https://ex%00mple.com", false},
        {"https://ex%1Fmple.com", false},
        {"https://ex%7Fmple.com", true},
        {"https://ex%zzmple.com", true},
        {"https://example.com%", true},
        {"https://example.com%4", true},
        {"https://ex%C3%A9mple.com", true},
        // Internationalized names, as UTF-8 and otherwise
        {"https://\xC3\xA9xample.com/", true},
        {"https://xn--xample-9ua.com/", true},
        {"https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88/", true},
        {"https://\xFF\xFE.com", true},
        {"https://example.com\xE2\x80\x8B/", true},
        // IPv4
        {"https://192.168.0.1/u", true},
        {"https://256.256.256.256/u", true},
        {"https://1.2.3.4.5/u", true},
        {"https://0x7f.1/u", true},
        {"https://4294967296/u", true},
        // IPv6
        {"https://[::1]/u", true},
        {"https://[::1]:8080/u", true},
        {"https://[2001:db8::1]", true},
        {"https://[::ffff:192.0.2.1]/", true},
        {"https://[::]", true},
        {"https://[:]", false},
        {"https://[::1", false},
        {"https://[::1]x/", false},
        {"https://[::1]]/", false},
        {"https://[1:2:3:4:5:6:7:8:9]/", false},
        {"https://[12345::1]/", false},
        {"https://[::g]/", false},
        {"https://[1::2::3]/", false},
        {"https://[fe80::1%25eth0]/", true},
        {"https://[fe80::1%eth0]/", true},
        {"https://[fe80::1%25]/", true},
        {"https://[fe80::1%]/", false},
        {"https://[fe80::1%25abcdefghijklmno]/", true},
        {"https://[fe80::1%25abcdefghijklmnop]/", false},
        {"https://[fe80::1%25a b]/", false},
        {"https://x[::1]/", false},
        // Ports
        {"https://example.com:443/u", true},
        {"https://example.com:/u", true},
        {"https://example.com:0", true},
        {"https://example.com:65535", true},
        {"https://example.com:65536", false},
        {"https://example.com:0000000000000080", true},
        {"https://example.com:99999999999999999999", false},
        {"https://example.com:-1", false},
        {"https://example.com:+80", false},
        {"https://example.com:80a", false},
        {"https://example.com:8:0", false},
        {"https://:80/u", false},
        // Paths, queries, fragments
        {"https://example.com/a/../b/./c", true},
        {"https://example.com/%zz%00", true},
        {"https://example.com/<>\"{}|^`", true},
        {"https://example.com/\xC3\xA9", true},
        {"https://example.com?a=b#c#d", true},
        {"https://example.com#@evil.com", true},
        // Spaces and control characters anywhere
        {"https://example.com/a b", false},
        {"https://example.com/a\tb", false},
        {"https://example.com/a\rb", false},
        {"https://example.com/\x7F", false},
        {"https://example.com/\x01", false},
        {"https://example.com/\x1F", false},
        {" https://example.com", false},
        {"https://example.com/a\x00 b"s, true},  // read up to the NUL
        {"https://\x00example.com"s, false},
        // Long links
        {"https://example.com/" + std::string(100000, 'a'), true},
        {"https://" + std::string(5000, 'a') + ".com/", true},
        {"https:example.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Unsubscribe::isWebLink(c.link), c.offered) << c.link;
        EXPECT_EQ(curlAccepts(c.link), c.offered) << "curl: " << c.link;
    }
    // Other schemes are never web links, whatever curl makes of them.
    for (const char* link : {"ftp://example.com/u", "mailto:u@example.com", "javascript:alert(1)", "", "https"}) {
        EXPECT_FALSE(Unsubscribe::isWebLink(link)) << link;
    }

    // Links of pieces that the rules turn on, put together at random.
    const std::vector<std::string> pieces = {
        "a",        "Z",          "0",     "9",     ".",   ":",         "/",     "?",
        "#",        "@",          "[",     "]",     "%",   "%25",       "%41",   "%2f",
        "%00",      "%7",         "::",    "1",     "ff",  "fe80",      "%25e",  "-",
        "_",        "~",          "!",     "$",     "&",   "'",         "(",     ")",
        "*",        "+",          ",",     ";",     "=",   " ",         "\t",    "\x7f",
        "\xc3\xa9", "\\",         "^",     "`",     "{",   "}",         "|",     "<",
        ">",        "\"",         "65535", "65536", "0x1", "192.0.2.1", "[::1]", "[::ffff:1.2.3.4]",
        "user:pw@", "example.com"};
    const std::vector<std::string> starts = {"http://", "https://", "HTTPS://", "http:///", "https:////"};
    std::mt19937 random(20260101);
    for (int i = 0; i < 20000; ++i) {
        std::string link = starts[random() % starts.size()];
        const size_t count = random() % 9;
        for (size_t k = 0; k < count; ++k) link += pieces[random() % pieces.size()];
        EXPECT_EQ(Unsubscribe::isWebLink(link), curlAccepts(link)) << link;
        if (HasFailure()) break;
    }
}

}  // namespace UnsubscribeTest_cpp
}  // namespace
