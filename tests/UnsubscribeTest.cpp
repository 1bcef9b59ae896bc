#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Unsubscribe.hpp"

using namespace corvane;

namespace {
using T = UnsubscribeTarget;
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
