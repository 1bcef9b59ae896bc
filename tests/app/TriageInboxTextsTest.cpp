// The texts of the Triage Inbox window: a row's pill, mark and tooltip, the
// decision receipt, the activity card's header and labels, and the window's
// status, summary, unsorted and scale notes.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "TriageFakes.hpp"
#include "TriageInbox/TriageInboxTexts.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;
using namespace corvane::app::triagetext;
using namespace std::chrono_literals;

namespace {
namespace TriageInboxTextsTest_cpp {

using Kind = Triage::Kind;
using Source = Triage::Source;

ThreadItem decided(VerdictFields v) { return message(1, verdict(v)); }

// The shares come in the order reply, action, urgency. The default confidence of 0.83 is the
// number that turns up in the expected tooltips below.
VerdictFields fields(Kind kind, double reply, double action, double urgency, Source source = Source::kestrel,
                     double confidence = 0.83) {
    VerdictFields v;
    v.kind = kind;
    v.needsReply = reply;
    v.requiresAction = action;
    v.urgency = urgency;
    v.source = source;
    v.confidence = confidence;
    return v;
}

// ---------------------------------------------------------------------------
// A row

TEST(TriageRowTexts, ThePillOfTheActionSections) {
    struct Case {
        const char* name;
        InboxSection section;
        ThreadItem item;
        std::optional<std::string> pill;
    };
    // The section passed in decides first: immediate always reads "Today", and a section without
    // action has no pill even at a reply share of 0.9. Only in the action section does the reply
    // share matter, with 0.65 itself already enough for "Reply" and a value that is not a number
    // falling back to "Action".
    const Case cases[] = {
        {"today, whatever the reply", InboxSection::immediate, decided(fields(Kind::person, 0, 0.9, 2)), "Today"},
        {"a reply share of 0.65", InboxSection::action, decided(fields(Kind::person, 0.65, 0.9, 0)), "Reply"},
        {"a reply share of 0.6499", InboxSection::action, decided(fields(Kind::person, 0.6499, 0.9, 0)), "Action"},
        {"a reply share that is not a number", InboxSection::action, decided(fields(Kind::person, notANumber, 0.9, 0)),
         "Action"},
        {"no pill elsewhere", InboxSection::people, decided(fields(Kind::person, 0.9, 0, 0)), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pill(c.section, c.item), c.pill) << c.name;
}

TEST(TriageRowTexts, TheMarkItsTooltipAndTheBanner) {
    struct Case {
        const char* name;
        ThreadItem item;
        std::string mark, help;
        std::optional<std::string> banner;
    };
    // The mark names the verdict's source, and the on-device source has two wordings: "This
    // computer" as a mark, "On device" in the tooltip. With a verdict, the tooltip is the banner's
    // text plus the confidence to two decimals. Without one there is no banner, and the tooltip
    // adds the skip reason only if there is one.
    const Case cases[] = {
        {"Kestrel", decided(fields(Kind::person, 0, 0.9, 1.6)), "Kestrel",
         "Kestrel: needs action, today, confidence 0.83", "Kestrel: needs action, today"},
        {"on device", decided(fields(Kind::newsletter, 0, 0, 0, Source::local, 0.5)), "This computer",
         "On device: bulk mail, confidence 0.50", "On device: bulk mail"},
        {"rule", decided(fields(Kind::junk, 0, 0, 0, Source::rule, 1)), "Rule", "Rule: suspected spam, confidence 1.00",
         "Rule: suspected spam"},
        {"a confidence that is not a number", decided(fields(Kind::person, 0, 0, 0, Source::kestrel, notANumber)),
         "Kestrel", "Kestrel: from a person, confidence 0.00", "Kestrel: from a person"},
        {"skipped", message(1, std::nullopt, TriageSkipReason::noKey), "Not sorted", "Not sorted: no Brightmoor key",
         std::nullopt},
        {"no reason", message(1), "Not sorted", "Not sorted", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markText(c.item), c.mark);
        EXPECT_EQ(markHelp(c.item), c.help);
        // Built from the tooltip, so a change to the tooltip's wording changes what is read aloud
        // as well.
        EXPECT_EQ(markAccessibleLabel(c.item), "Decision receipt. " + c.help);
        EXPECT_EQ(bannerText(c.item), c.banner);
    }
    // The spoken label keeps the whole sender, address included, whereas senderLabel() below cuts
    // a bare address down to the first part of its domain, with a capital.
    EXPECT_EQ(rowAccessibleLabel(InboxSection::bulk, message(3, std::nullopt, std::nullopt, "Shop <s@shop.example>")),
              "Bulk: Message 3, Shop <s@shop.example>");
    EXPECT_EQ(senderLabel(message(3, std::nullopt, std::nullopt, "deals@mail.shop.example")), "Mail");
}

}  // namespace TriageInboxTextsTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The receipt

namespace {
namespace TriageInboxTextsTest_cpp {

TEST(TriageReceipt, PercentagesRoundHalvesUpAndNumbersThatAreNotFiniteShowAsZero) {
    struct Case {
        double share;
        const char* text;
    };
    // 0.125 is exact in binary, so 12.5 is a true half and has to go up to 13. Shares outside 0 to
    // 1 are cut to the nearer end, but infinity gives 0% and not 100%, so the check for a finite
    // number has to come before the cut.
    const Case cases[] = {
        {0.125, "13%"}, {1.2, "100%"}, {-0.1, "0%"},       {0, "0%"},
        {0.994, "99%"}, {1, "100%"},   {notANumber, "0%"}, {std::numeric_limits<double>::infinity(), "0%"}};
    for (const auto& c : cases) EXPECT_EQ(percent(c.share), c.text) << c.share;
    // 0.835 has no exact binary form and the nearest double lies just below it, so rounding to two
    // places gives 0.83 and not 0.84.
    EXPECT_EQ(twoDecimals(0.835), "0.83");
    EXPECT_EQ(twoDecimals(notANumber), "0.00");
}

TEST(TriageReceipt, AKestrelVerdictListsEveryValueAndWhatLeftTheMac) {
    // Locale and time zone are fixed here so that the expected date does not depend on the machine
    // running the test.
    DateWords dates("en_GB", "UTC");
    // An action share of 0.7 makes the verdict read "needs action" although the kind is
    // transactional; the kind still has a line of its own.
    VerdictFields v = fields(Kind::transactional, 0.125, 0.7, 0.75, Source::kestrel, 0.835);
    v.model = "kestrel-2";
    v.decidedAt = Timestamp(std::chrono::sys_days(std::chrono::year(2026) / 12 / 3) + 17h + 45min);
    ThreadItem item = decided(v);
    item.subject = "Your invoice";
    item.counterpart = "Billing <billing@shop.example>";
    item.redactedSnippet = "Amount due: ▒▒▒";
    const Receipt r = receipt(item, dates);
    EXPECT_EQ(r.subject, "Your invoice");
    // The comparison covers the order and number of lines. A line added to the receipt also
    // changes the count of nine and the place of the urgency line that the next test relies on.
    EXPECT_EQ(r.verdict, (std::vector<ReceiptLine>{{"Verdict", "needs action, this week"},
                                                   {"Kind", "Transactional"},
                                                   {"Needs reply", "13%"},
                                                   {"Action", "70%"},
                                                   {"Urgency", "This week"},
                                                   {"Confidence", "0.83"},
                                                   {"Decided by", "Kestrel"},
                                                   {"Model", "kestrel-2"},
                                                   {"Decided", "3 Dec 2026, 17:45"}}));
    EXPECT_FALSE(r.notSorted);
    EXPECT_EQ(r.sent, (std::vector<ReceiptLine>{{"From", "Billing <billing@shop.example>"},
                                                {"Subject", "Your invoice"},
                                                {"Snippet", "Amount due: ▒▒▒"}}));
    EXPECT_EQ(r.sentNote, "Redacted before sending, no body, no recipients, no attachments.");

    // A missing snippet keeps its line and says so, rather than leaving the reader to think that
    // no snippet was sent.
    item.redactedSnippet.reset();
    EXPECT_EQ(receipt(item, dates).sent.back(), (ReceiptLine{"Snippet", "not kept for this row"}));
}

TEST(TriageReceipt, UrgencyWordsAndWhatStaysOnTheMac) {
    DateWords dates("en_GB", "UTC");
    struct Case {
        const char* name;
        ThreadItem item;
        std::string urgency;  // empty: no verdict lines
        std::optional<std::string> notSorted;
    };
    // "This week" starts at 0.75 and "Today" at 1.5, both inclusive; 0.7499 and a value that is
    // not a number read "Whenever". No case uses a Kestrel verdict, since that is the source whose
    // receipt lists what was sent.
    const Case cases[] = {
        {"urgency 0.75", decided(fields(Kind::person, 0, 0, 0.75, Source::local)), "This week", std::nullopt},
        {"urgency 1.5", decided(fields(Kind::person, 0, 0, 1.5, Source::rule)), "Today", std::nullopt},
        {"urgency 0.7499", decided(fields(Kind::person, 0, 0, 0.7499, Source::local)), "Whenever", std::nullopt},
        {"urgency not a number", decided(fields(Kind::person, 0, 0, notANumber, Source::local)), "Whenever",
         std::nullopt},
        {"skipped", message(1, std::nullopt, TriageSkipReason::noKey), "", "Not sorted: no Brightmoor key."},
        {"no reason", message(1), "", "Not sorted."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Receipt r = receipt(c.item, dates);
        if (c.urgency.empty()) {
            EXPECT_TRUE(r.verdict.empty());
        } else {
            // Fatal, because the next line reads the fifth entry.
            ASSERT_EQ(r.verdict.size(), 9u);
            EXPECT_EQ(r.verdict[4], (ReceiptLine{"Urgency", c.urgency}));
        }
        // The receipt's sentence ends in a full stop, unlike the same words in the row's tooltip.
        EXPECT_EQ(r.notSorted, c.notSorted);
        EXPECT_TRUE(r.sent.empty()) << "nothing of it was sent";
        EXPECT_EQ(r.sentNote, "Nothing left this computer for this row.");
    }
}

TEST(TriageReceipt, ARowsDateIsTheMonthAndDayInThePersonsLocale) {
    // 23:00 UTC is already 08:00 on the next day in Tokyo, so the last expectation fails if the
    // time zone is ignored.
    const Timestamp date(std::chrono::sys_days(std::chrono::year(2026) / 12 / 3) + 23h);
    EXPECT_EQ(DateWords("en_US", "UTC").monthDay(date), "Dec 3");
    EXPECT_EQ(DateWords("en_GB", "UTC").monthDay(date), "3 Dec");
    EXPECT_EQ(DateWords("en_US", "Asia/Tokyo").monthDay(date), "Dec 4") << "in the person's time zone";
}

}  // namespace TriageInboxTextsTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The activity card

namespace {
namespace TriageInboxTextsTest_cpp {

TEST(KestrelCardTexts, TheHeaderReadsRunningThenFinishedThenStopped) {
    struct Case {
        ScanState scan;
        const char* text;
    };
    // The flags are running, stopped and finished, in that order. Finished outranks stopped, so a
    // scan with both set reads "Sorted 50 messages". A finished header takes the last number, the
    // sorted ones: 50 scanned of 50 with 1 sorted gives "Sorted 1 message". With no flag set,
    // nothing is running.
    const Case cases[] = {
        {{true, false, false, 3, 50, 3}, "Sorting 3 of 50"},    {{false, false, true, 50, 50, 1}, "Sorted 1 message"},
        {{false, false, true, 0, 0, 0}, "Sorted 0 messages"},   {{false, true, true, 50, 50, 50}, "Sorted 50 messages"},
        {{false, true, false, 7, 50, 7}, "Stopped at 7 of 50"}, {{false, false, false, 0, 0, 0}, "Not running"},
    };
    for (const auto& c : cases) EXPECT_EQ(cardHeader(c.scan), c.text);
    EXPECT_EQ(cardSubtitle(true), "by Kestrel and this computer");
    EXPECT_EQ(cardSubtitle(false), "on this computer only");
}

TEST(KestrelCardTexts, ElapsedSecondsAreCutTowardZeroAndNeverNegative) {
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(triageEpoch));
    // 12.9 s reads 12s: the counter shows whole seconds that have passed and never runs ahead.
    EXPECT_EQ(elapsedText(elapsedSeconds(start, std::nullopt, true, start + 12900ms)), "12s");
    EXPECT_EQ(elapsedText(elapsedSeconds(start, start + 5s, false, start + 1h)), "5s") << "a stopped scan's own time";
    // While a scan runs, an end time already stored is ignored and the count goes on to now, here
    // 9 s and not 5.
    EXPECT_EQ(elapsedText(elapsedSeconds(start, start + 5s, true, start + 9s)), "9s") << "running: to now";
    // Now lies an hour before the start, and the negative difference is held at zero.
    EXPECT_EQ(elapsedText(elapsedSeconds(start, std::nullopt, true, start - 1h)), "0s") << "a clock set back";
    EXPECT_EQ(elapsedText(elapsedSeconds(std::nullopt, std::nullopt, true, start)), "0s");
}

TEST(KestrelCardTexts, SourceLabelsOfTheCardAndTheTrail) {
    struct Case {
        const char* name;
        TriageDecision decision;
        const char* card;
        const char* trail;
    };
    // The decision's second value tells fresh from stored, and it matters for the Kestrel source:
    // the same verdict reads "Kestrel" when true and "Saved" when false. The on-device and rule
    // decisions carry false too and still show their own source, so the source has to be looked at
    // before the flag.
    const Case cases[] = {
        {"fresh Kestrel", {decided(fields(Kind::person, 0, 0, 0)), true}, "Kestrel", "Kestrel decided"},
        {"stored Kestrel", {decided(fields(Kind::person, 0, 0, 0)), false}, "Saved", "Kestrel cache"},
        {"local", {decided(fields(Kind::person, 0, 0, 0, Source::local)), false}, "This computer", "On device"},
        {"rule", {decided(fields(Kind::person, 0, 0, 0, Source::rule)), false}, "Rule", "Rule"},
        {"none", {message(1), false}, "Not sorted", "Not sorted"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cardSourceLabel(c.decision), c.card) << c.name;
        EXPECT_EQ(trailSourceLabel(c.decision), c.trail) << c.name;
    }
    // Made of the subject, the section's title and the card's source label. An action share of 0.9
    // with urgency 0 is what gives "Needs action".
    EXPECT_EQ(latestAccessibleLabel({decided(fields(Kind::person, 0, 0.9, 0)), true}),
              "Latest: Message 1, Needs action, Kestrel");
}

}  // namespace TriageInboxTextsTest_cpp
}  // namespace

// ---------------------------------------------------------------------------
// The window

namespace {
namespace TriageInboxTextsTest_cpp {

TEST(TriageWindowTexts, ScanSizesAboveOneHundredNeedKestrel) {
    // Without Kestrel the limit is the smaller of the chosen size and 100, so 1000 becomes 100
    // while 50 stays as it is. The choice itself may stay at 1000; only the scan is cut.
    EXPECT_EQ(effectiveLimit(1000, true), 1000);
    EXPECT_EQ(effectiveLimit(1000, false), 100);
    EXPECT_EQ(effectiveLimit(50, false), 50);
    // 100 itself is still allowed without Kestrel, in step with the limit above.
    EXPECT_TRUE(scanSizeEnabled(100, false));
    EXPECT_FALSE(scanSizeEnabled(250, false));
    EXPECT_TRUE(scanSizeEnabled(250, true));
    EXPECT_EQ(scanSizeTitle(250), "250 emails");
    EXPECT_EQ(scanSizeToolTip(false), "Turn Sort with Kestrel on to scan more than 100") << "the switch's own name";
    EXPECT_EQ(scanSizeToolTip(true), "How many recent inbox emails one scan covers");

    // A size that needs no Kestrel gets no note.
    EXPECT_EQ(scaleNote(100, true), std::nullopt);
    EXPECT_EQ(scaleNote(1000, true),
              (ScaleNote{"clock", "About 5 min with Kestrel (8 in flight), about 3 cents at Brightmoor's rate."}));
    // The 100 in this text is the limit that effectiveLimit() gives for 1000 with Kestrel off, so
    // the two must change together.
    EXPECT_EQ(scaleNote(1000, false),
              (ScaleNote{"info.circle",
                         "Scanning 100: more than 100 needs Kestrel on for at least one account, "
                         "because the on-device model takes about three seconds a message."}));
}

TEST(TriageWindowTexts, TheLineAScanLeavesBehind) {
    // One message with a verdict and two without: the finished lines below count all three, the
    // stopped line only the one.
    const std::vector<ThreadItem> items = {decided(fields(Kind::person, 0, 0, 0)), message(2), message(3)};
    EXPECT_EQ(endLine({false, false, true, 3, 3, 3}, items, true, 4),
              "Kestrel and this computer: 3 messages, sorted in 4s.");
    EXPECT_EQ(endLine({false, true, true, 3, 3, 3}, items, false, 4), "This computer alone: 3 messages, sorted in 4s.")
        << "a scan stopped after it finished reads as finished";
    // The kept number comes from the items that have a verdict, not from the scan's own figures,
    // which say 3 of 9.
    EXPECT_EQ(endLine({false, true, false, 3, 9, 3}, items, false, 4), "Scan stopped, 1 kept.");
    // Neither running, stopped nor finished: the scan ended without anyone stopping it and without
    // getting through.
    EXPECT_EQ(endLine({false, false, false, 3, 9, 3}, items, false, 4), "Scan interrupted.");
    // A finished scan that sorted nothing (Kestrel unreachable, no key, no
    // on-device model) does not say it sorted.
    const std::vector<ThreadItem> unsorted = {message(1, std::nullopt, TriageSkipReason::noKey), message(2)};
    // The scan state's last number is 2 here, yet no item has a verdict, so the line has to be
    // judged by the items.
    EXPECT_EQ(endLine({false, false, true, 2, 2, 2}, unsorted, false, 1), "2 messages, none sorted.");
    // A single message gets its own wording, since "none sorted" would not fit one.
    EXPECT_EQ(endLine({false, false, true, 1, 1, 1}, {message(1)}, false, 1), "1 message, not sorted.");
    EXPECT_EQ(scannedText(3, 9), "3 of 9 scanned");
    EXPECT_EQ(progressAccessibleLabel(3, 9), "Sorted 3 of 9");
    EXPECT_EQ(trailTitle(10), "Last 10 decisions");

    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(triageEpoch));
    // This one rounds, 2.5 s to 3, while the running card cuts toward zero, so the same scan can
    // read 2s on the card and 3s in its end line. With an end time stored, now is ignored, even an
    // hour later.
    EXPECT_EQ(scanSeconds(start, start + 2500ms, start + 1h), 3) << "halves away from zero";
    EXPECT_EQ(scanSeconds(start, start + 2499ms, start), 2);
    // With no end time the count runs to now, and with no start time, as below, it is 0.
    EXPECT_EQ(scanSeconds(start, std::nullopt, start + 7s), 7);
    EXPECT_EQ(scanSeconds(std::nullopt, std::nullopt, start), 0);
}

TEST(TriageWindowTexts, TheSummaryCountsActionOverEveryMessage) {
    const ThreadItem action = decided(fields(Kind::person, 0, 0.9, 0));
    const ThreadItem junk = decided(fields(Kind::junk, 0, 0.9, 0));
    // The junk message has the same action share of 0.9 but counts as spam, and message 3 has no
    // verdict, which leaves one.
    EXPECT_EQ(needActionCount({action, junk, message(3)}), 1);
    EXPECT_EQ(needActionText(1), "1 needs action");
    // Zero takes the plural form, so only exactly one reads "needs".
    EXPECT_EQ(needActionText(0), "0 need action");
    EXPECT_EQ(needActionText(2), "2 need action");
    EXPECT_EQ(sortedByText(true, false), "Sorted by Kestrel and this computer");
    EXPECT_EQ(sortedByText(false, false), "Sorted on this computer");
    // The second flag wins over the wording for a scan without Kestrel, so the summary does not
    // claim a sorting that did not happen.
    EXPECT_EQ(sortedByText(false, true), "Not sorted") << "beside a scan that sorted none";
}

TEST(TriageWindowTexts, TheUnsortedNoteNamesEachReasonOnceInCharacterOrder) {
    const ThreadItem sorted = decided(fields(Kind::person, 0, 0, 0));
    struct Case {
        const char* name;
        std::vector<ThreadItem> items;
        bool scanning;
        int64_t total;
        std::optional<std::string> note;
    };
    // In the second case four messages are unsorted. The key reason occurs twice but is named
    // once, and message 4 has no reason, so it adds to the count only. The key reason also comes
    // first in the items yet last in the note, so the phrases are sorted and not listed as met.
    // The last two cases hold an unsorted message and still give no note, because a running scan
    // or a total of 0 suppresses it.
    const Case cases[] = {
        {"no reason", {sorted, message(2), message(3)}, false, 3, "2 not sorted."},
        {"two reasons, the capitalised one first",
         {message(1, std::nullopt, TriageSkipReason::noKey), message(2, std::nullopt, TriageSkipReason::kestrelOff),
          message(3, std::nullopt, TriageSkipReason::noKey), message(4)},
         false,
         4,
         "4 not sorted: Kestrel is off, no Brightmoor key."},
        {"everything sorted", {sorted}, false, 1, std::nullopt},
        {"while scanning", {message(2)}, true, 1, std::nullopt},
        {"nothing scanned", {message(2)}, false, 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(unsortedNote(c.items, c.scanning, c.total), c.note) << c.name;
}

}  // namespace TriageInboxTextsTest_cpp
}  // namespace
