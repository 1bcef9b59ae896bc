/*
 * Checks what a tool call passes through on its way in and out: JSON arguments become typed
 * values, mail records become rows, and rows or exceptions become the text of the result. The
 * readers are fed values of awkward kinds and must refuse, fall back or clamp. Inbox rows are
 * checked against literal expectations and also against a second way of building the same thing.
 * The small exception types at the top serve the last test, which needs errors with nested and
 * templated names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "TestSupport.hpp"
#include "Text.hpp"
#include "ToolResults.hpp"

using namespace corvane;
using namespace corvane::server;
using mcp::Value;

namespace outer {
// Holder<std::filesystem::path>::Broken puts template arguments in the middle of the full name:
// cutting at the first `<` would leave Holder instead of Broken.
template <class T>
struct Holder {
    struct Broken : std::runtime_error {
        Broken() : std::runtime_error("broken") {}
    };
};
// Here the arguments end the name and hold `::` themselves, as in Wrapped<std::map<std::string,
// int>>: taking what follows the last `::` would give a piece of the argument instead of Wrapped.
template <class T>
struct Wrapped : std::runtime_error {
    Wrapped() : std::runtime_error("wrapped") {}
};
}  // namespace outer

namespace {
namespace MCPToolResultsTest_cpp {

struct Local : std::logic_error {
    Local() : std::logic_error("local") {}
};

TEST(ToolArguments, ReadersAcceptOnlyTheirKinds) {
    Arguments args = *json::parse(R"({"i":7,"f":7.9,"n":-2.9,"s":"7","big":1e300,"small":-1e300,
        "id1":"42","id2":"+42","id3":" 42","id4":"42x","id5":"","id6":42.5,"id7":true,"id8":"-9223372036854775808",
        "id9":"9223372036854775808","id10":42,"b1":false,"b2":"false","str":"","nil":null,"list":[true],"u":18446744073709551615})");
    EXPECT_EQ(intArgument(args, "i", 30), 7);
    // Fractions are cut toward zero: 7.9 gives 7 and -2.9 gives -2, where rounding down would give
    // -3.
    EXPECT_EQ(intArgument(args, "f", 30), 7);
    EXPECT_EQ(intArgument(args, "n", 30), -2);
    // The string "7" is not converted; a value of the wrong kind gives the fallback 30, the same
    // as a missing key.
    EXPECT_EQ(intArgument(args, "s", 30), 30);
    EXPECT_EQ(intArgument(args, "missing", 30), 30);
    // Numbers outside the int64_t range stop at its ends. The value of u is 2^64 - 1, which a
    // plain cast would turn into -1.
    EXPECT_EQ(intArgument(args, "big", 30), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(intArgument(args, "small", 30), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(intArgument(args, "u", 30), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(intArgument(std::nullopt, "i", 30), 30);
    struct IdCase {
        const char* key;
        // No value means refused. Ids are read more strictly than counts: 42.5 is refused instead
        // of cut to 42, and id9, one past the int64_t maximum, is refused instead of clamped,
        // since either would name a different id. Decimal strings may carry a sign, but a leading
        // space or a trailing letter spoils them.
        std::optional<int64_t> id;
    } ids[] = {{"id1", 42},           {"id2", 42},
               {"id3", std::nullopt}, {"id4", std::nullopt},
               {"id5", std::nullopt}, {"id6", std::nullopt},
               {"id7", std::nullopt}, {"id8", std::numeric_limits<int64_t>::min()},
               {"id9", std::nullopt}, {"id10", 42}};
    for (const auto& c : ids) EXPECT_EQ(int64Argument(args, c.key), c.id) << c.key;
    // An empty optional does not compare equal to false, so this also shows that a given false
    // stays distinct from a missing flag.
    EXPECT_EQ(boolArgument(args, "b1"), false);
    EXPECT_EQ(boolArgument(args, "missing"), std::nullopt);
    EXPECT_EQ(boolArgument(std::nullopt, "b1"), std::nullopt);
    // A flag of any other kind is refused, naming it, never read as true.
    for (const char* key : {"b2", "i", "f", "str", "nil", "list"}) {
        // A null that is present is refused like the other wrong kinds, while a missing key gives
        // nullopt. The ASSERT has to come before refused is dereferenced.
        auto refused = corvane::testing::thrown<mcp::MCPError>([&] { boolArgument(args, key); });
        ASSERT_TRUE(refused) << key;
        EXPECT_EQ(refused->description(), std::string("Invalid params: ") + key + " must be true or false");
    }
    EXPECT_EQ(stringArgument(args, "str"), "");
    EXPECT_EQ(stringArgument(args, "i"), std::nullopt);
    EXPECT_EQ(clampCount(0, 200), 1);
    EXPECT_EQ(clampCount(1000, 200), 200);
}

TEST(ToolRows, InboxRowsNameTheSenderAndCutTheSnippet) {
    MailAccount account{"ACC", "Work", true, {"me@work.example"}};
    struct Case {
        std::string name;
        std::optional<std::string> address;
        std::string from;
    } cases[] = {{"Ann", "ann@x.example", "Ann <ann@x.example>"},
                 {"Ann", std::nullopt, "Ann <>"},
                 {"", "ann@x.example", "ann@x.example"},
                 {"", std::nullopt, "unknown"}};
    for (const auto& c : cases) {
        IndexedMessage m;
        m.id = 5;
        m.fromName = c.name;
        m.fromAddress = c.address;
        m.snippet = std::string(250, 's');
        auto row = InboxRow::make(account, m);
        EXPECT_EQ(row.from, c.from);
        EXPECT_EQ(row.snippet.size(), 200u);
        EXPECT_EQ(row.account, "me@work.example");
    }
    auto j = AccountRow::make(account).toJson();
    EXPECT_EQ(j, (Value{{"address", "me@work.example"}, {"name", "Work"}, {"sendAs", {"me@work.example"}}}));

    // A whole list, accounts taking turns: each row as made one by one.
    MailAccount home{"HOME", "home@house.example", true, {"other@house.example", "home@house.example"}};
    std::vector<Mailbox::InboxEntry> entries;
    // The accounts run work, work, home, home, work, so the first one returns after another came
    // between. Snippets are 150, 180, 210, 240 and 270 long, on both sides of the 200 cut.
    for (int i = 0; i < 5; ++i) {
        IndexedMessage m;
        m.id = i;
        m.subject = "subject " + std::to_string(i);
        m.fromName = "Ann";
        m.fromAddress = "ann@x.example";
        m.snippet = std::string(150 + 30 * static_cast<size_t>(i), 'a');
        entries.push_back({i == 2 || i == 3 ? home : account, m});
    }
    auto rows = inboxRows(entries);
    ASSERT_EQ(rows.size(), entries.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].toJson(), InboxRow::make(entries[i].account, entries[i].message).toJson()) << i;
    }
    EXPECT_EQ(rows[2].account, "home@house.example");
    EXPECT_EQ(rows[4].account, "me@work.example");
}

// Every text a sender chose in the records the tools answer with is bounded
// (BoundedTextTest has the rule itself), and only those.
TEST(ToolRows, TextsASenderChoseAreCutAtTheirBoundWithAMark) {
    const std::string mark(cutMark);
    auto addresses = [](size_t n) {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) out.push_back("r" + std::to_string(i) + "@x.example");
        return out;
    };
    const std::string huge(textLimit + 5, 'h');
    const std::string bounded = std::string(textLimit, 'h') + mark;
    Mailbox::Message message;
    message.from = message.subject = huge;
    message.fromAddress = huge;
    // One address too many: recipientLimit of them stay and the last slot becomes a note counting
    // the rest, so the size comes out at recipientLimit + 1 again.
    message.to = addresses(recipientLimit + 1);
    message.body = message.messageID.emplace(huge);
    boundTexts(message);
    EXPECT_EQ(message.from, bounded);
    EXPECT_EQ(message.fromAddress, bounded);
    EXPECT_EQ(message.subject, bounded);
    EXPECT_EQ(message.to.size(), recipientLimit + 1);
    EXPECT_EQ(message.to.back(), "[\u2026 and 1 more]");
    EXPECT_EQ(message.body, huge);
    EXPECT_EQ(message.messageID, huge);
    IndexedMessage m;
    m.subject = m.fromName = huge;
    m.fromAddress = "a@x.example";
    auto row = InboxRow::make(MailAccount{"ACC", "Work", true, {"me@work.example"}}, m);
    EXPECT_EQ(row.subject, bounded);
    // The name gives way to the address, and the whole keeps to the bound.
    const std::string address = " <a@x.example>";
    // The address part is 14 bytes and 4 more are set aside for the mark, so textLimit - 18
    // letters of the name remain. The subject above instead keeps textLimit letters and has the
    // mark added after them.
    EXPECT_EQ(row.from, std::string(textLimit - address.size() - 4, 'h') + mark + address);
}

TEST(ToolRows, TheInboxTextIsTheWritersTextOfTheRows) {
    // Texts that need escaping, other scripts and emoji, bytes that are not
    // UTF-8, and the extremes of the numbers.
    const std::string tricky[] = {"",
                                  "plain",
                                  "quote \" backslash \\ slash / tab \t",
                                  std::string("controls \b\f\n\r \x01\x1f\x7f and NUL ") + '\0' + " end",
                                  "Grüße, 日本語, 👩‍👩‍👧 and \u2028",
                                  "cut \xe2\x82 short, stray \xff\xfe, overlong \xc0\xaf"};
    std::vector<InboxRow> rows;
    for (size_t i = 0; i < std::size(tricky); ++i) {
        InboxRow row;
        row.id = i == 0 ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(i) * 1000003;
        row.account = tricky[i];
        // Shifting the index by one per field puts each of the six texts into each of the four
        // text fields once over the six rows.
        row.from = tricky[(i + 1) % std::size(tricky)];
        row.subject = tricky[(i + 2) % std::size(tricky)];
        row.snippet = tricky[(i + 3) % std::size(tricky)];
        row.date = Timestamp(std::chrono::seconds(1'700'000'000 + static_cast<int64_t>(i) * 86'399));
        row.read = i % 2 == 0;
        row.flagged = i % 3 == 0;
        rows.push_back(row);
    }
    for (size_t n : {size_t{0}, size_t{1}, rows.size()}) {
        SCOPED_TRACE(n);
        std::vector<InboxRow> some(rows.begin(), rows.begin() + static_cast<long>(n));
        // A default Value is null, which would be written as null instead of [] when n is 0.
        Value array = Value::array();
        for (const auto& row : some) array.push_back(row.toJson());
        // The answer carries the writer's text as a JSON string, and reads it back.
        const auto answer = mcp::CallToolResult::okQuoted(inboxQuotedText(some));
        const std::string written = answer.content[0].plain();
        EXPECT_EQ(written, jsonText(array));
        EXPECT_TRUE(text::isValidUTF8(written));
        EXPECT_EQ(answer.content[0].text, json::write(Value(written)));
        EXPECT_EQ(answer.toJson(), mcp::CallToolResult::ok(written).toJson());
        EXPECT_EQ(answer.responseLine(7), mcp::CallToolResult::ok(written).responseLine(7));
    }
}

TEST(ToolRows, UnsubscribeRowsCarryOnlyTheirKeys) {
    auto mail = unsubscribeRow(UnsubscribeTarget::mailto("off@list.example")).toJson();
    EXPECT_EQ(mail.size(), 3u);
    EXPECT_EQ(mail["sentence"],
              "This opts out by sending an email to off@list.example. Call request_send to do it; "
              "the person must approve it like any other send.");
    auto link = unsubscribeRow(UnsubscribeTarget::https("https://list.example/a/b")).toJson();
    EXPECT_EQ(link, (Value{{"type", "https"},
                           {"url", "https://list.example/a/b"},
                           {"sentence",
                            "This opts out by visiting https://list.example/a/b. The person must open that "
                            "link themselves; do not fetch it."}}));
    EXPECT_NE(jsonText(link).find("https://list.example/a/b"), std::string::npos);  // "/" unescaped
    EXPECT_EQ(unsubscribeRow(UnsubscribeTarget::none()).toJson().size(), 2u);
}

TEST(ToolResults, FailuresBecomeOneSentence) {
    EXPECT_EQ(fail(mcp::MCPError::methodNotFound("Unknown tool List_Accounts")).content[0].text,
              "Method not found: Unknown tool List_Accounts");
    EXPECT_EQ(fail(mcp::MCPError::invalidParams("account and id are required")).content[0].text,
              "Invalid params: account and id are required");
    EXPECT_EQ(fail(MailIndexError::sqlite("disk I/O error")).content[0].text, "Mail index read failed: disk I/O error");
    auto other = fail(std::system_error(std::make_error_code(std::errc::io_error)));
    EXPECT_TRUE(other.isError);
    // For a standard error the sentence is built from the type name, and the what() text stays out
    // of it.
    EXPECT_EQ(other.content[0].text, unexpectedFailure("system_error"));
    // JSON has no NaN, so the key is left out instead of being written as null.
    EXPECT_EQ(jsonText(Value{{"x", std::nan("")}}), "{}");
}

// Errors of other families are named by their type alone, however deeply the
// type sits in namespaces, classes and templates.
TEST(ToolResults, OtherErrorsNameTheBareTypeOfTheError) {
    struct Case {
        const char* expected;
        std::function<void()> raise;
    };
    // filesystem_error derives from system_error, so the first case fails if the name is taken
    // from a base class.
    const Case cases[] = {
        {"filesystem_error", [] { (void)std::filesystem::file_size("/nonexistent/corvane"); }},
        {"system_error", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); }},
        {"Broken", [] { throw outer::Holder<std::filesystem::path>::Broken(); }},
        {"Wrapped", [] { throw outer::Wrapped<std::map<std::string, int>>(); }},
        {"Local", [] { throw Local(); }},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.expected << ": nothing thrown";
        } catch (const std::exception& e) {
            // Catching by reference keeps the thrown type; a copy into std::exception would lose
            // the name that fail has to report.
            EXPECT_EQ(fail(e).content[0].text, unexpectedFailure(c.expected));
        }
    }
}

}  // namespace MCPToolResultsTest_cpp
}  // namespace
