#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoundedText.hpp"
#include "Digest.hpp"
#include "MailIndex.hpp"
#include "MailRecords.hpp"
#include "Text.hpp"

using namespace corvane;

namespace {
namespace BoundedTextTest_cpp {

std::string times(const std::string& piece, size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

const std::string mark(cutMark);
// A woman, a woman and a girl joined: one character of five code points.
const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
// A family of four with skin tones: one character of eleven code points.
const std::string tonedFamily =
    "\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBB\xE2\x80\x8D\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBB\xE2\x80\x8D"
    "\xF0\x9F\x91\xA7\xF0\x9F\x8F\xBB\xE2\x80\x8D\xF0\x9F\x91\xA6\xF0\x9F\x8F\xBB";
const std::string acute = "\xCC\x81";                    // combining, two bytes
const std::string tremolo = "\xF0\x9D\x85\xA7";          // combining, four bytes
const std::string boldA = "\xF0\x9D\x90\x80";            // a letter of four bytes
const std::string hiragana = "\xE3\x81\x82";             // no break anywhere in a run of it
const std::string longest = boldA + times(tremolo, 31);  // the longest allowed character, 128 bytes

// Cut on a character boundary with the mark, at textLimit characters; one
// character of absurd length is cut inside, after its first
// characterCodePointLimit code points.
TEST(BoundedText, CutsAtTheBoundOnACharacterBoundaryAndCutsAbsurdCharactersToo) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"plain at the bound", std::string(textLimit, 'a'), std::string(textLimit, 'a')},
        {"plain past the bound", std::string(textLimit + 1, 'a'), std::string(textLimit, 'a') + mark},
        {"emoji at the bound", times(family, textLimit), times(family, textLimit)},
        {"emoji past the bound", times(family, textLimit + 1), times(family, textLimit) + mark},
        {"long emoji sequences stay whole", times(tonedFamily, 3), times(tonedFamily, 3)},
        {"50 MB", std::string(50u << 20, 's'), std::string(textLimit, 's') + mark},
        {"200,000 characters with no break", times(hiragana, 200'000), times(hiragana, textLimit) + mark},
        {"invalid UTF-8", std::string(textLimit, 'b') + "\xFF", std::string(textLimit, 'b') + mark},
        {"invalid UTF-8 within the bound",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a CR LF pair is one character", times("\r\n", textLimit + 1), times("\r\n", textLimit) + mark},
        {"one letter, 100,000 combining marks", "e" + times(tremolo, 100'000), "e" + times(tremolo, 31) + mark},
        {"2 MB of marks and no letter", times(tremolo, 1u << 19), times(tremolo, 32) + mark},
        {"a character of the longest length", "e" + times(tremolo, 31) + "x", "e" + times(tremolo, 31) + "x"},
        {"one code point longer", "e" + times(tremolo, 32) + "x", "e" + times(tremolo, 31) + mark},
        {"an absurd character in the middle", "ab" + boldA + times(tremolo, 5000) + "cd",
         "ab" + boldA + times(tremolo, 31) + mark},
        // The most bytes a text within the bound can hold, and one character more.
        {"longest characters at the bound", times(longest, textLimit), times(longest, textLimit)},
        {"longest characters past the bound", times(longest, textLimit + 1), times(longest, textLimit) + mark},
        {"past the bound far away", times(longest, textLimit) + std::string(1u << 20, 'z'),
         times(longest, textLimit) + mark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bounded = boundedText(c.text);
        EXPECT_EQ(bounded.size(), c.expected.size());
        EXPECT_TRUE(bounded == c.expected);
        EXPECT_TRUE(text::isValidUTF8(bounded));
    }
    EXPECT_EQ(boundedText("abcdef", 3), "abc" + mark) << "a bound of the caller's";
}

// A letter under a pile of marks above or below it would be drawn over the
// lines around it: past stackedMarkLimit on a side they are left out, and the
// text goes on. The marks of real writing stay.
TEST(BoundedText, LeavesOutMarksPiledOnALetterAndKeepsThoseOfRealWriting) {
    const std::string dotBelow = "\xCC\xA3";  // below
    const std::string joiner = "\xCD\x8F";    // the combining grapheme joiner, a mark of no side
    const std::string overlay = "\xCC\xB6";   // a long stroke through the letter
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"the limit above", "Z" + times(acute, stackedMarkLimit) + "a", "Z" + times(acute, stackedMarkLimit) + "a"},
        {"one more above", "Z" + times(acute, stackedMarkLimit + 1) + "a", "Z" + times(acute, stackedMarkLimit) + "a"},
        {"the sides count apart, each letter anew",
         "Z" + times(acute + dotBelow, 40) + "ALGO" + times(dotBelow, 9) + " x" + acute,
         "Z" + times(acute + dotBelow, stackedMarkLimit) + "ALGO" + times(dotBelow, stackedMarkLimit) + " x" + acute},
        {"a joiner between marks goes on with the letter", "e" + times(acute + joiner, 10) + "!",
         "e" + times(acute + joiner, stackedMarkLimit) + times(joiner, 10 - stackedMarkLimit) + "!"},
        {"one letter, 100,000 marks, and what follows", "e" + times(acute, 100'000) + " then",
         "e" + times(acute, stackedMarkLimit) + " then"},
        {"marks of no side stay", "s" + times(overlay, 20), "s" + times(overlay, 20)},
        // Vietnamese and polytonic Greek decomposed, pointed Hebrew with a
        // cantillation mark, a Devanagari cluster, a family of emoji.
        {"real writing", "Vi\xE1\xBB\x87t Nam e\xCC\xA3\xCC\x82 \xCF\x89\xCC\x94\xCD\x82\xCD\x85",
         "Vi\xE1\xBB\x87t Nam e\xCC\xA3\xCC\x82 \xCF\x89\xCC\x94\xCD\x82\xCD\x85"},
        {"Hebrew, Devanagari, emoji",
         "\xD7\x91\xD6\xBC\xD6\xB0\xD6\xA5 \xE0\xA4\x95\xE0\xA4\xBC\xE0\xA5\x8B\xE0\xA4\x82 " + tonedFamily,
         "\xD7\x91\xD6\xBC\xD6\xB0\xD6\xA5 \xE0\xA4\x95\xE0\xA4\xBC\xE0\xA5\x8B\xE0\xA4\x82 " + tonedFamily},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(boundedText(c.text) == c.expected) << text::characterCount(boundedText(c.text));
    }
}

TEST(BoundedText, AListOfRecipientsKeepsItsFirstEntriesAndCountsTheRest) {
    auto addresses = [](size_t n) {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) out.push_back("r" + std::to_string(i) + "@x.example");
        return out;
    };
    EXPECT_EQ(boundedRecipients(addresses(recipientLimit)), addresses(recipientLimit));
    auto cut = boundedRecipients(addresses(1'000'000));
    ASSERT_EQ(cut.size(), recipientLimit + 1);
    EXPECT_EQ(cut[recipientLimit - 1], addresses(recipientLimit).back());
    EXPECT_EQ(cut.back(), "[\u2026 and " + std::to_string(1'000'000 - recipientLimit) + " more]");
    EXPECT_EQ(boundedRecipients({std::string(textLimit + 1, 'r')}),
              std::vector<std::string>{std::string(textLimit, 'r') + mark});
}

// A correspondent shown as "name <address>" keeps within the bound with the
// address whole: a name too long gives up the room the address takes. Only an
// address past half the bound, which no real one comes near, is cut too.
// Bounded once more, what comes out stays as it is.
TEST(BoundedText, ANameGivesWayToTheAddressAfterIt) {
    const std::string address = "ann@example.com";
    const std::string end = " <" + address + ">";
    const size_t room = textLimit - end.size();
    const size_t markLength = text::characterCount(mark);
    struct Case {
        const char* what;
        std::string name;
        std::string address;
        std::string expected;
    } cases[] = {
        {"both short", "Ann Lee", address, "Ann Lee" + end},
        {"together at the bound", std::string(room, 'n'), address, std::string(room, 'n') + end},
        {"together one past it", std::string(room + 1, 'n'), address, std::string(room - markLength, 'n') + mark + end},
        {"a name of 2,100 characters", std::string(2100, 'n'), address,
         std::string(room - markLength, 'n') + mark + end},
        {"a name of emoji", times(family, 2100), address, times(family, room - markLength) + mark + end},
        {"no address", std::string(2100, 'n'), "", std::string(textLimit - 3 - markLength, 'n') + mark + " <>"},
        {"an address past half the bound", "Ann", std::string(3000, 'a'),
         "Ann <" + std::string(textLimit / 2 - markLength, 'a') + mark + ">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = boundedNameAndAddress(c.name, c.address);
        EXPECT_TRUE(shown == c.expected) << shown.substr(0, 80) << " ... " << shown.substr(shown.size() - 40);
        EXPECT_LE(text::characterCount(shown), textLimit);
        EXPECT_TRUE(boundedText(shown) == shown);
    }
}

// In the records: every text from outside, and nothing else.
TEST(BoundedText, RecordsHaveEveryOutsideTextBounded) {
    const std::string huge = "e" + times(tremolo, 50'000);
    const std::string cut = "e" + times(tremolo, 31) + mark;

    ThreadItem item;
    item.accountID = huge;
    item.subject = item.counterpart = huge;
    item.redactedSnippet = huge;
    item.triage = Triage(Triage::Kind::person, 0.5, 1, 0.9, Triage::Source::kestrel, huge, Timestamp{});
    Digest digest;
    digest.waitingOnYou = {item};
    digest.waitingOnThem = {item, item};
    boundTexts(digest);
    for (const auto* list : {&digest.waitingOnYou, &digest.waitingOnThem}) {
        for (const auto& bounded : *list) {
            EXPECT_TRUE(bounded.subject == cut);
            EXPECT_TRUE(bounded.counterpart == cut);
            EXPECT_TRUE(bounded.redactedSnippet == cut);
            EXPECT_TRUE(bounded.triage->model == cut);
            EXPECT_TRUE(bounded.accountID == huge) << "an identifier is never cut";
        }
    }

    BulkSender sender;
    sender.address = huge;
    sender.name = huge;
    sender.accountID = huge;
    boundTexts(sender);
    EXPECT_TRUE(sender.address == cut);
    EXPECT_TRUE(sender.name == cut);
    EXPECT_TRUE(sender.accountID == huge);
    BulkSender nameless;
    nameless.address = "news@x.example";
    boundTexts(nameless);
    EXPECT_EQ(nameless.name, std::nullopt);

    AttachmentHit hit;
    hit.name = hit.sender = hit.subject = huge;
    hit.accountID = huge;
    boundTexts(hit);
    EXPECT_TRUE(hit.name == cut);
    EXPECT_TRUE(hit.sender == cut);
    EXPECT_TRUE(hit.subject == cut);
    EXPECT_TRUE(hit.accountID == huge);
}

}  // namespace BoundedTextTest_cpp
}  // namespace
