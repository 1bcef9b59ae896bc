/*
 * Checks the two ways an answer in Markdown becomes text for the ear. Readback turns the whole
 * answer into plain sentences and tells whether it is worth speaking, while SpokenSummary keeps a
 * lead, a limited number of items and, where items were left out or cut, a closing note. Both are
 * called as plain functions from text to result, so the tests are tables of inputs with the exact
 * expected output. Spaces and stops are part of what is checked.
 */
#include "Speech/SpeechText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::app {
namespace {
namespace SpeechTextTest_cpp {

// Gives "w1 w2 w3" for n = 3 and an empty string for 0. The numbers make a cut visible: words(20)
// is exactly the beginning of words(25), so it can serve as the expected result of cutting.
std::string words(int n, const std::string& stem = "w") {
    std::string out;
    for (int i = 1; i <= n; ++i) {
        if (i > 1) out += " ";
        out += stem + std::to_string(i);
    }
    return out;
}

TEST(Readback, MarkdownBecomesPlainSentences) {
    struct Case {
        const char* what;
        std::string answer;
        std::string spoken;
        // Not the same as having something to say: a lone code block is spoken as "Code block on
        // screen." and still is not worth speaking, nor is text without a letter.
        bool worthSpeaking;
    };
    // Line ends become full stops unless the line already ends in one, so "Run this:" turns into
    // "Run this:." while "Done." stays. In a table the cells are joined by commas and the rows by
    // stops, and the row of dashes is dropped.
    const Case cases[] = {
        {"only a fenced block", "```swift\nlet x = 1\n\nprint(x)\n```", "Code block on screen.", false},
        {"fenced block amid text", "Run this:\n```\nls -l\n```\nThen wait.",
         "Run this:. Code block on screen. Then wait.", true},
        {"unclosed fence runs to the end", "Here it is:\n```bash\necho hi\n\nThe end.",
         "Here it is:. Code block on screen.", true},
        {"two blocks are not one", "```a```\nbetween\n```b```", "Code block on screen. between. Code block on screen.",
         true},
        {"full stop then next line", "Done.\nNext", "Done. Next", true},
        {"question then next line", "Really?\nYes", "Really?. Yes", true},
        {"runs of stops shrink", "Wait...\nok.", "Wait. ok.", true},
        {"markdown table", "| Sender | Subject |\n|:---|---:|\n| Ana | Lunch on Friday |\n| Bo | Rent |",
         "Sender, Subject. Ana, Lunch on Friday. Bo, Rent", true},
        {"link and bare addresses",
         "See [the invoice](https://pay.example/inv?id=4) or http://example.com/a_b now.\nAlso https://x.io",
         "See the invoice or a link now. Also a link", true},
        {"emphasis, headings, quotes, lists",
         "# Today\n\n- **Ana** wants _lunch_\n  + Bo `asks`\n\u2022 Cy\n1. First\n  12.\tSecond\n> quoted",
         "Today. Ana wants lunch. Bo asks. Cy. First. Second. quoted", true},
        {"blanks collapse and commas tidy", "a \t  b ,c\n\n\n, d ,", "a b,c. d", true},
        {"other scripts are letters", "Привет, мир", "Привет, мир", true},
        {"digits and punctuation only", "42 / 7 = 6!", "42 / 7 = 6!", false},
        {"emoji only", "\U0001F600 \U0001F44D", "\U0001F600 \U0001F44D", false},
        {"empty", "", "", false},
        {"blank lines only", " \n\t\n ", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Readback::spoken(c.answer), c.spoken);
        EXPECT_EQ(Readback::isWorthSpeaking(c.answer), c.worthSpeaking);
    }
}

TEST(SpokenSummary, LeadAndFirstItemsWithClosingNote) {
    struct Case {
        const char* what;
        std::string answer;
        // Limits the items after the lead, not the sentences in all. With 0 or a negative number
        // the lead is still read.
        int maxItems;
        std::string summary;
    };
    // A lead or item longer than 20 words is cut to 20. Cutting an item brings the closing note,
    // cutting the lead does not. Where there is no list, sentences count as items: after "First
    // thing." three more are read, and the note stands for "Fifth."
    const Case cases[] = {
        {"empty", "", 3, ""},
        {"blank", " \n\t \n", 3, ""},
        {"only code", "```\nx = 1\n```", 3, ""},
        {"one sentence", "You have 3 unread messages.", 3, "Here we go. You have 3 unread messages."},
        {"bullet first has no lead", "- Ana: lunch\n- Bo: rent", 3, "Here we go. Ana: lunch Bo: rent"},
        {"five items cut to three", "Here is what matters.\n1. Alpha\n2. Beta\n3. Gamma\n4. Delta\n5. Epsilon", 3,
         "Here we go. Here is what matters. Alpha Beta Gamma The rest is on screen."},
        {"exactly three items", "Three things:\n- Alpha\n\u2022 Beta\n+ Gamma", 3,
         "Here we go. Three things: Alpha Beta Gamma"},
        {"item of 25 words is cut", "Top:\n- " + words(25) + "\n- Short", 3,
         "Here we go. Top: " + words(20) + " Short The rest is on screen."},
        {"item of exactly 20 words stays", "- " + words(20), 3, "Here we go. " + words(20)},
        {"lead of 25 words is cut without note", words(25) + ". Then more.", 3,
         "Here we go. " + words(20) + " Then more."},
        {"sentences stand in for items", "First thing. Second thing! Third? Fourth.\nFifth.", 3,
         "Here we go. First thing. Second thing! Third? Fourth. The rest is on screen."},
        {"rest of the first line is kept", "Hello there. More to say.", 3, "Here we go. Hello there. More to say."},
        {"no items allowed", "Hello there. More to say.", 0, "Here we go. Hello there. The rest is on screen."},
        {"negative counts as none", "Hello there. More to say.", -4, "Here we go. Hello there. The rest is on screen."},
        {"heading becomes the lead", "## Summary\nYou have mail.", 3, "Here we go. Summary You have mail."},
        {"markup and references go", "**Ticket** #123 is _open_.\n> See [the thread](https://t.example/9).", 3,
         "Here we go. Ticket is open. See the thread."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SpokenSummary::make(c.answer, c.maxItems), c.summary);
    }
}

// Unlike Readback, which says "a link" for a bare address, the summary drops it, along with mail
// addresses and ids in both the "id: 12345" and the "ID=<...>" form.
TEST(SpokenSummary, AddressesAndIdsAreNeverRead) {
    const std::string answer =
        "Ana wrote from ana.b+mail@example.co.uk about it.\n"
        "- Lunch on Friday, id: 12345 for two\n"
        "- Rent is due, ID=<abc@x.com> see https://bank.example/pay?x=1 today";
    const std::string summary = SpokenSummary::make(answer, 3);
    EXPECT_EQ(summary, "Here we go. Ana wrote from about it. Lunch on Friday, for two Rent is due, see today");
    // The leading space in " id" matters, because "Friday" contains "id". The search repeats the
    // rule apart from the exact text above, so it still guards if that expected sentence is
    // edited.
    for (const char* secret : {"@", "example", "12345", "abc", "http", " id", "ID"})
        EXPECT_EQ(summary.find(secret), std::string::npos) << secret;
}

}  // namespace SpeechTextTest_cpp
}  // namespace
}  // namespace corvane::app
