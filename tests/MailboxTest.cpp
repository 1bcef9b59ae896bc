// The Mailbox's reading side, end to end: accounts listed by the Mail stand-in
// with the cache and the hidden addresses, the lookup of one account, the
// merged inbox and one message read from its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "MailboxFixture.hpp"
#include "Text.hpp"

using namespace corvane;
using corvane::testing::MailboxFixture;
using corvane::testing::thrown;
using std::chrono::seconds;

namespace {
namespace MailboxTest_cpp {

// Keeps the order of the listing and any duplicates, so comparing the result also checks the order
// in which accounts come back.
std::vector<std::string> ids(const std::vector<MailAccount>& accounts) {
    std::vector<std::string> out;
    for (const auto& a : accounts) out.push_back(a.id);
    return out;
}

// Three empty fixtures over the same base, so that accounts, inbox and message tests report under
// their own suite names. GoogleTest builds a new fixture object for each test, so a change made to
// its members in one test does not reach the next.
class MailboxAccounts : public MailboxFixture {};
class MailboxInbox : public MailboxFixture {};
class MailboxMessage : public MailboxFixture {};

TEST_F(MailboxAccounts, HiddenAndDisabledAccountsAreLeftOut) {
    store->writeAccounts({{"ACC1", "Work", true, {"work@example.com", "me@example.org"}},
                          {"ACC2", "Home", true, {"home@example.net"}},
                          {"ACC3", "Old", false, {"old@example.net"}},
                          {"ACC4", "Family Box", true, {}}});
    struct Case {
        std::vector<std::string> hidden;
        std::vector<std::string> visible;
    };
    const std::vector<Case> cases = {
        {{}, {"ACC1", "ACC2", "ACC4"}},
        // Compared after lower-casing, so capitals hide.
        {{"HOME@Example.NET"}, {"ACC1", "ACC4"}},
        // Any address of the account hides it, not only the primary one.
        {{"me@example.org"}, {"ACC2", "ACC4"}},
        // An account without addresses is known by its lower-cased name.
        {{"Family Box"}, {"ACC1", "ACC2"}},
        // Blanks are not trimmed: this entry hides nothing.
        {{" home@example.net"}, {"ACC1", "ACC2", "ACC4"}},
        // Hiding a disabled account changes nothing; it is never shown.
        {{"old@example.net"}, {"ACC1", "ACC2", "ACC4"}},
    };
    // One mailbox serves the whole table, and the clock never moves, so the listing fetched for
    // the first case answers the later ones too. Hiding must therefore filter the cached listing
    // without altering it: ACC2 is hidden by the second case and has to be back in the third.
    auto mailbox = makeMailbox();
    for (const auto& c : cases) {
        hide(c.hidden);
        // The settings are read at every call while the listing comes from the cache.
        EXPECT_EQ(ids(mailbox->accounts(false)), c.visible) << ::testing::PrintToString(c.hidden);
        // The entries come back as they were written, capitals and leading blank included;
        // lower-casing is for the comparison alone.
        EXPECT_EQ(mailbox->config().hiddenAddresses, c.hidden);
    }
}

// Pins both sides of the limit: a listing aged 599 seconds is still served, one aged 600 seconds
// is fetched again. The clock is moved by hand, so the test does not wait.
TEST_F(MailboxAccounts, TheListingIsCachedForTenMinutes) {
    auto mailbox = makeMailbox();
    // This first call fills the cache, and the ten minutes count from here. The fixture's own
    // accounts are in use until writeAccounts replaces them.
    EXPECT_EQ(ids(mailbox->accounts(false)), (std::vector<std::string>{"ACC1", "ACC2"}));
    // Mail now has the old account enabled; the cache does not know yet.
    store->writeAccounts({{"ACC1", "Work", true, {"work@example.com"}},
                          {"ACC2", "Home", true, {"home@example.net"}},
                          {"ACC3", "Old", true, {"old@example.net"}}});
    clock->advance(seconds(599));
    EXPECT_EQ(ids(mailbox->accounts(false)), (std::vector<std::string>{"ACC1", "ACC2"}));
    clock->advance(seconds(1));
    EXPECT_EQ(ids(mailbox->accounts(false)), (std::vector<std::string>{"ACC1", "ACC2", "ACC3"}));

    // A forced listing always asks Mail.
    store->writeAccounts({{"ACC2", "Home", true, {"home@example.net"}}});
    // The forced result also replaces the cached one, which the last check relies on: ACC2 alone
    // can come only from this call.
    EXPECT_EQ(ids(mailbox->accounts(true)), (std::vector<std::string>{"ACC2"}));
    // A clock set back keeps the cache.
    store->writeAccounts({{"ACC1", "Work", true, {"work@example.com"}}});
    // The cached listing now lies an hour in the future, an age of -3600 seconds. That counts as
    // fresh, so ACC1, which has just been written, must not show up yet.
    clock->set(clock->now() - seconds(3600));
    EXPECT_EQ(ids(mailbox->accounts(false)), (std::vector<std::string>{"ACC2"}));
}

TEST_F(MailboxAccounts, AFailedListingKeepsTheCache) {
    auto mailbox = makeMailbox();
    // The result is dropped on purpose: the call is there to put a good listing in the cache
    // before Mail starts to refuse.
    mailbox->accounts(false);
    control("Automation.standin.json", R"({"denied": ["Mail"]})");
    clock->advance(seconds(300));
    // A forced listing does not fall back on the cache: the caller sees the refusal, although a
    // listing only 300 seconds old is at hand.
    auto error = thrown<MailScriptingError>([&] { mailbox->accounts(true); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), MailScriptingError::Kind::notAuthorized);
    // Still within ten minutes of the listing that succeeded.
    clock->advance(seconds(299));
    // The age is now 300 + 299 = 599 seconds. This passes only if the failed attempt neither
    // emptied the cache nor made it expire.
    EXPECT_EQ(ids(mailbox->accounts(false)), (std::vector<std::string>{"ACC1", "ACC2"}));
    // Once that has run out, Mail is asked again and its refusal comes through.
    clock->advance(seconds(1));
    // At 600 seconds the old listing is not handed out as a substitute, so an unforced call can
    // throw as well.
    EXPECT_THROW(mailbox->accounts(false), MailScriptingError);
}

// Addresses and names match in any letter case, ids only exactly. ACC2 is listed first and is
// named like ACC1's address, so a search that tried address and name account by account would
// wrongly stop at ACC2.
TEST_F(MailboxAccounts, FindsAnAccountByAddressNameOrID) {
    // Home's name is Work's address: the address wins, whichever comes first.
    store->writeAccounts({{"ACC2", "work@example.com", true, {"home@example.net"}},
                          {"ACC1", "Work", true, {"work@example.com", "me@example.org"}},
                          {"ACC3", "Old", false, {"old@example.net"}}});
    auto mailbox = makeMailbox();
    struct Case {
        std::string wanted;
        std::optional<std::string> found;  // none: unknownAccount
    };
    const std::vector<Case> cases = {
        {"ME@Example.org", "ACC1"},
        {"work@example.com", "ACC1"},
        {"WORK", "ACC1"},
        {"Wor", std::nullopt},  // a name matches only as a whole
        {"ACC2", "ACC2"},
        {"acc2", std::nullopt},             // an id only in its exact letter case
        {"old@example.net", std::nullopt},  // disabled
        {"Nobody@Example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.found) {
            EXPECT_EQ(mailbox->account(c.wanted).id, *c.found) << c.wanted;
        } else {
            auto error = thrown<Mailbox::Failure>([&] { mailbox->account(c.wanted); });
            // An assertion rather than an expectation, because the next line dereferences the
            // result and must not run when nothing was thrown.
            ASSERT_TRUE(error) << c.wanted;
            EXPECT_EQ(*error, Mailbox::Failure::unknownAccount(c.wanted));
        }
    }
}

// A hidden account fails in the same way as one that Mail does not have, so the error does not
// reveal that it exists. The text repeats the address as the caller typed it, capitals included.
TEST_F(MailboxAccounts, AHiddenAccountCannotBeFound) {
    hide({"home@example.net"});
    auto mailbox = makeMailbox();
    auto error = thrown<Mailbox::Failure>([&] { mailbox->account("Home@Example.net"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(platform::Desktop::mac),
              "Mail.app on this Mac is not signed in to Home@Example.net. Add the account in Mail, or pick one of the "
              "addresses list_accounts returns.");
    EXPECT_EQ(Mailbox::Failure::notFound().description(), "That message is no longer in the local Mail store.");
}

TEST_F(MailboxAccounts, KeepsTheGivenSettingsUntilTheFileIsRead) {
    hide({"home@example.net"});
    Config given;
    given.hiddenAddresses = {"work@example.com"};
    given.speakAnswers = true;
    // Built directly instead of through makeMailbox, so that the settings passed in differ from
    // those in the file and it shows which of the two is in force.
    Mailbox mailbox(given, settingsPath(), location(), clock);
    EXPECT_EQ(mailbox.config(), given);
    // Reloading replaces the settings as a whole and does not merge them: speakAnswers was given
    // as true, and afterwards it is unset, not carried over.
    mailbox.reloadConfig();
    EXPECT_EQ(mailbox.config().hiddenAddresses, std::vector<std::string>{"home@example.net"});
    EXPECT_EQ(mailbox.config().speakAnswers, std::nullopt);
}

TEST_F(MailboxAccounts, AnUnreadableSettingsFileFallsBackToDefaults) {
    files::createDirectories(settingsPath().parent_path());
    corvane::testing::writeFile(settingsPath(), "{not json");
    auto mailbox = makeMailbox();
    // The call to accounts has to sit inside the capture, since it reads the settings and so
    // triggers the warning. The listing still succeeds, with nothing hidden.
    std::string err = corvane::testing::captureStderr([&] {
        EXPECT_EQ(ids(mailbox->accounts(false)), (std::vector<std::string>{"ACC1", "ACC2"}));
    });
    EXPECT_NE(err.find("corvane: "), std::string::npos);
    // The broken file no longer stands at its path once it has been read, so a later read does not
    // meet the same bad text there.
    EXPECT_FALSE(std::filesystem::exists(settingsPath()));
}

// Ages are seconds before the present, and inbox takes an address, a window in days and a limit.
// Of the seven messages four remain: one is in Sent, one belongs to a disabled account, and one is
// three days old with a window of two.
TEST_F(MailboxInbox, MergesAccountsNewestFirstAndCutsAtTheLimit) {
    const int64_t workOld = add({.account = "ACC1", .age = 5000});
    const int64_t homeNew = add({.account = "ACC2", .age = 100});
    const int64_t workTie = add({.account = "ACC1", .age = 2000});
    const int64_t homeTie = add({.account = "ACC2", .age = 2000});
    add({.account = "ACC1", .mailbox = "Sent", .age = 10});
    add({.account = "ACC3", .age = 10});         // disabled account
    add({.account = "ACC1", .age = 3 * 86400});  // outside the window
    auto mailbox = makeMailbox();

    auto all = mailbox->inbox(std::nullopt, 2, 10);
    std::vector<std::pair<std::string, int64_t>> got;
    for (const auto& e : all) got.emplace_back(e.account.id, e.message.id);
    // Equal times keep the account order.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{
                       {"ACC2", homeNew}, {"ACC1", workTie}, {"ACC2", homeTie}, {"ACC1", workOld}}));

    // The limit applies to the merged list. The newest message belongs to the second account, so
    // stopping once the first account had filled the limit would return workTie instead.
    auto one = mailbox->inbox(std::nullopt, 2, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].message.id, homeNew);

    // An address narrows the inbox to one account and ignores letter case, like the account
    // lookup; workTie and workOld are left.
    auto work = mailbox->inbox(std::string("WORK@example.com"), 2, 10);
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[0].message.id, workTie);
    EXPECT_EQ(work[0].account.primaryAddress(), "work@example.com");

    // The same mailbox picks up the changed setting on its next call, and the hidden account's
    // messages leave the merge, homeNew included.
    hide({"home@example.net"});
    auto visible = mailbox->inbox(std::nullopt, 2, 10);
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].message.id, workTie);
}

TEST_F(MailboxInbox, AnUnknownAddressFailsBeforeTheIndexIsAsked) {
    auto mailbox = makeMailbox();
    // From here on store holds nothing, so the rest of this test must not write through it.
    store.reset();
    std::filesystem::remove(location().indexPath);
    // The index is already gone, so the type of the exception shows the order of the steps: the
    // account is looked up first, and only then is the index opened.
    EXPECT_THROW(mailbox->inbox(std::string("nobody@example.com"), 7, 10), Mailbox::Failure);
    // With a real account the missing index is what fails.
    EXPECT_THROW(mailbox->inbox(std::string("work@example.com"), 7, 10), MailIndexError);
    EXPECT_THROW(mailbox->inbox(std::nullopt, 7, 10), MailIndexError);
}

TEST_F(MailboxMessage, ReadsTheMessageFileWithItsReadFlag) {
    // The raw text holds no read flag, so the flag is set beside it. The subject is an encoded
    // word whose bytes C3 A9 are the UTF-8 form of é.
    const int64_t id = add({.subject = "Lunch",
                            .messageID = "<lunch@example.com>",
                            .read = true,
                            .raw = "From: Ann Lee <ann@example.com>\nTo: me@example.org, bo@example.com\n"
                                   "Subject: =?UTF-8?Q?Caf=C3=A9?=\nDate: Fri, 15 Jan 2027 08:00:00 +0000\n"
                                   "Message-ID: <lunch@example.com>\n\nSee you at noon.\n"});
    auto mailbox = makeMailbox();
    auto m = mailbox->message("Me@Example.org", id);
    // The message was asked for by the second address in other letter case, yet the result names
    // the account by its primary address.
    EXPECT_EQ(m.account, "work@example.com");
    EXPECT_EQ(m.id, id);
    EXPECT_EQ(m.from, "Ann Lee <ann@example.com>");
    EXPECT_EQ(m.fromAddress, "ann@example.com");
    EXPECT_EQ(m.to, (std::vector<std::string>{"me@example.org", "bo@example.com"}));
    EXPECT_EQ(m.subject, "Café");
    ASSERT_TRUE(m.date);
    EXPECT_EQ(text::iso8601(*m.date), "2027-01-15T08:00:00Z");
    EXPECT_EQ(m.messageID, "<lunch@example.com>");
    EXPECT_EQ(m.body, "See you at noon.");
    EXPECT_FALSE(m.truncated);
    EXPECT_TRUE(m.read);
    EXPECT_EQ(Mailbox::Message::fromJson(m.toJson()), m);

    // A message from outside the inbox of the same account is read as well.
    const int64_t sent = add({.mailbox = "Sent", .read = false});
    EXPECT_FALSE(mailbox->message("work@example.com", sent).read);
}

// The limit counts characters as a reader sees them, not bytes or code points. 19999 letters and
// the thumb make 20000 characters but 20001 code points and 20007 bytes, and must come back whole;
// one more letter is cut off and sets truncated.
TEST_F(MailboxMessage, CutsTheBodyAtTwentyThousandCharacters) {
    const std::string thumb = "\U0001F44D\U0001F3FD";  // one character of two code points
    struct Case {
        std::string body;
        std::string expected;
        bool truncated;
    };
    const std::vector<Case> cases = {
        {std::string(20000, 'a'), std::string(20000, 'a'), false},
        {std::string(20001, 'a'), std::string(20000, 'a'), true},
        {std::string(19999, 'a') + thumb, std::string(19999, 'a') + thumb, false},
        {std::string(19999, 'a') + thumb + "b", std::string(19999, 'a') + thumb, true},
    };
    auto mailbox = makeMailbox();
    for (size_t i = 0; i < cases.size(); ++i) {
        // The final line break is not part of the body. If it counted, the case with exactly 20000
        // letters would already be reported as truncated.
        const int64_t id = add({.raw = "Subject: long\n\n" + cases[i].body + "\n"});
        auto m = mailbox->message("work@example.com", id);
        EXPECT_EQ(m.body.size(), cases[i].expected.size()) << i;
        // Compared inside EXPECT_TRUE, so a failure does not print two texts of 20000 characters;
        // the size check above gives the useful number.
        EXPECT_TRUE(m.body == cases[i].expected) << i;
        EXPECT_EQ(m.truncated, cases[i].truncated) << i;
    }
}

TEST_F(MailboxMessage, AMessageOutsideTheAccountIsNotFound) {
    const int64_t homeMessage = add({.account = "ACC2", .body = "for home"});
    const int64_t fileGone = add({.mailbox = "Gone"});
    // Only the file goes; the index still knows the id. A message that is listed but has no file
    // must end in notFound too.
    std::filesystem::remove_all(store->paths().mailRoot / "ACC1" / "Gone.mbox");
    const int64_t partialOnly = add({.mailbox = "Partial"});
    const auto partialFile = store->writeEmlx(samplestore::StoreBuilder::imapURL("ACC1", "Partial"), partialOnly,
                                              "Subject: part\n\nsome\n", /*partial=*/true);
    // Asserting the removal proves that a whole file was there under this name. With a wrong name
    // it would stay, and the check on the partial file below would prove nothing.
    ASSERT_TRUE(std::filesystem::remove(partialFile.parent_path() / (std::to_string(partialOnly) + ".emlx")));
    auto mailbox = makeMailbox();

    // Another account's message is never shown, even though its id is valid.
    for (int64_t id : {homeMessage, fileGone, int64_t{999999}}) {
        auto error = thrown<Mailbox::Failure>([&] { mailbox->message("work@example.com", id); });
        ASSERT_TRUE(error) << id;
        EXPECT_EQ(*error, Mailbox::Failure::notFound()) << id;
    }
    EXPECT_EQ(mailbox->message("home@example.net", homeMessage).body, "for home");
    // A partial file is taken when the whole one is missing.
    EXPECT_EQ(mailbox->message("work@example.com", partialOnly).body, "some");
    // The message was readable a moment ago. Once its account is hidden, the account lookup fails
    // first, so the error is unknownAccount and not notFound.
    hide({"home@example.net"});
    auto hidden = thrown<Mailbox::Failure>([&] { mailbox->message("home@example.net", homeMessage); });
    ASSERT_TRUE(hidden);
    EXPECT_EQ(*hidden, Mailbox::Failure::unknownAccount("home@example.net"));
}

TEST(MailboxMessageJson, LeavesOutAbsentFields) {
    // date, fromAddress and messageID stay unset, and so do read, truncated and to, whose defaults
    // of true, false and empty show up in the expected text.
    Mailbox::Message m;
    m.account = "work@example.com";
    m.id = 7;
    m.from = "unknown";
    m.subject = "(no subject)";
    m.body = "x";
    const json::Json j = m.toJson();
    for (const char* key : {"date", "fromAddress", "messageID"}) EXPECT_FALSE(j.contains(key)) << key;
    // Pins the exact output: keys in alphabetical order, no blanks, and an empty to written as []
    // instead of being left out.
    const std::string expected =
        "{\"account\":\"work@example.com\",\"body\":\"x\",\"from\":\"unknown\",\"id\":7,\"read\":true,"
        "\"subject\":\"(no subject)\",\"to\":[],\"truncated\":false}";
    EXPECT_EQ(json::write(j), expected);
    EXPECT_EQ(Mailbox::Message::fromJson(j), m);
    // Decoding accepts the three absent fields above but insists on read: without it the call
    // throws and does not fall back to the default of true.
    json::Json missingRead = j;
    missingRead.erase("read");
    EXPECT_THROW(Mailbox::Message::fromJson(missingRead), json::DecodeError);
}

}  // namespace MailboxTest_cpp
}  // namespace
