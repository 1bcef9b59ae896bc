// MailScripting and Approval against the stand-in for osascript, Mail.app and
// System Events, acting on a small mail store in a temporary home folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "Approval.hpp"
#include "AtomicFile.hpp"
#include "MailScripting.hpp"
#include "Platform/ScriptRunner.hpp"
#include "Process.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"

using namespace corvane;
using corvane::testing::TempDir;
namespace fs = std::filesystem;
namespace ms = corvane::MailScripting;

namespace {
namespace MailScriptingStandinTest_cpp {

// The rows are picked so that each id stands for one situation. In ACC1, 10 and 1234 lie in the
// inbox, 11 lies in All Mail but carries the inbox label, and 30 is deleted; 20 belongs to ACC2.
// ACC1 has both Bin and Trash while ACC2 has neither. Tests rely on these ids and on there being
// six mailboxes, so a row added here can break counts further down.
const char* const schema = R"(
create table mailboxes (ROWID integer primary key, url text);
create table subjects (ROWID integer primary key, subject text);
create table addresses (ROWID integer primary key, address text, comment text);
create table summaries (ROWID integer primary key, summary text);
create table message_global_data (ROWID integer primary key, message_id_header text);
create table messages (ROWID integer primary key, mailbox integer, subject integer, sender integer, summary integer,
  global_message_id integer, date_received integer, date_sent integer, read integer default 0,
  flagged integer default 0, deleted integer default 0, unsubscribe_type integer default 0,
  conversation_id integer default 0);
create table labels (message_id integer, mailbox_id integer);
create table recipients (ROWID integer primary key, message integer, address integer);
create index messages_conversation_id_index on messages(conversation_id);
insert into mailboxes values (1, 'imap://ACC1/INBOX'), (2, 'imap://ACC1/Bin'), (3, 'imap://ACC1/Trash'),
  (4, 'imap://ACC2/INBOX'), (5, 'imap://ACC2/Junk%20E-mail'), (6, 'imap://ACC1/All%20Mail');
insert into message_global_data values (1, '<m10@example.com>'), (2, '<m1234@example.com>');
insert into messages (ROWID, mailbox, global_message_id, date_received) values
  (10, 1, 1, 1000), (11, 6, null, 1001), (1234, 1, 2, 1002), (20, 4, null, 1003);
insert into messages (ROWID, mailbox, date_received, deleted) values (30, 1, 1004, 1);
insert into labels values (11, 1);
)";

// ACC1 has an address in mixed case, which must come back in lower case. ACC2 is named by its
// second address, which must win over the first as the primary one. ACC3 is disabled and has no
// addresses, yet is still listed.
const char* const accounts = R"([
  {"id": "ACC1", "name": "Work", "enabled": true, "addresses": ["Work@Example.com", "me@example.org"]},
  {"id": "ACC2", "name": "home@example.net", "enabled": true, "addresses": ["other@example.net", "home@example.net"]},
  {"id": "ACC3", "name": "Old", "enabled": false, "addresses": []}
])";

class StandinStore : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string before setenv runs, because the pointer getenv returns may not
        // outlive a change to the variable.
        previousHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", home.path().c_str(), 1);
        // No desktop: an opened message has nowhere to show.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            // Only variables that were set are remembered, so TearDown does not create one that
            // was missing before.
            if (const char* value = std::getenv(name)) previousDisplay_.emplace_back(name, value);
            ::unsetenv(name);
        }
        // The runner path outlives a single test, and the test of the message's window changes it,
        // so each test starts from this value.
        platform::setScriptRunnerPath("");
        files::createDirectories(mailData());
        corvane::testing::writeFile(mailData() / "Accounts.standin.json", accounts);
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown,
        // where closing a null db_ does nothing.
        ASSERT_EQ(sqlite3_open((mailData() / "Envelope Index").c_str(), &db_), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db_, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        // Only these two messages get a file; 11, 20 and 30 exist as rows alone. 1234 is there to
        // cover the extra digit folder that ids from 1000 up have.
        for (int64_t id : {10, 1234}) {
            files::createDirectories(emlx("INBOX", id).parent_path());
            corvane::testing::writeFile(emlx("INBOX", id), framed("Subject: m\n\nbody"));
        }
    }
    // Runs before the members are destroyed, so the database is closed while its folder is still
    // in place.
    void TearDown() override {
        sqlite3_close(db_);
        ::setenv("HOME", previousHome_.c_str(), 1);
        for (const auto& [name, value] : previousDisplay_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    fs::path mailRoot() const { return home.path() / "Library/Mail/V10"; }
    fs::path mailData() const { return mailRoot() / "MailData"; }
    // Ids from 1000 up are spread over folders named by the digits of id / 1000, lowest digit
    // first. So 10 gives Data/Messages/10.emlx, 1234 gives Data/1/Messages/1234.emlx, and 12345
    // would give Data/2/1/Messages/12345.emlx. For a nested mailbox, pass the outer folder with
    // its ending, as in "Archive.mbox/2024 Q1", since only the last piece gets ".mbox" added.
    fs::path emlx(const std::string& mailbox, int64_t id, const std::string& account = "ACC1") const {
        fs::path p = mailRoot() / account / (mailbox + ".mbox") / "STORE-1" / "Data";
        if (id >= 1000) {
            std::string digits = std::to_string(id / 1000);
            for (auto it = digits.rbegin(); it != digits.rend(); ++it) p /= std::string(1, *it);
        }
        return p / "Messages" / (std::to_string(id) + ".emlx");
    }
    // An .emlx file starts with the message's length in bytes on a line of its own. "Subject:
    // m\n\nbody" is 16 bytes long, so the file begins with "16\n".
    static std::string framed(const std::string& message) { return std::to_string(message.size()) + "\n" + message; }

    std::optional<std::string> text(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        std::optional<std::string> out;
        // EXPECT_EQ does not stop the function, so st may still be null here after a failed
        // prepare.
        if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
            // The byte count is asked for after the text, so that it measures the UTF-8 form, and
            // the bytes are copied because finalizing the statement frees them.
            out = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                              static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        }
        sqlite3_finalize(st);
        return out;
    }
    // A missing row or a NULL becomes -999, which no test expects, so the comparison fails with a
    // readable value instead of an exception.
    int64_t number(const std::string& sql) { return std::stoll(text(sql).value_or("-999")); }
    // The inner join leaves out a message whose mailbox row is missing, so that case gives an
    // empty string, just as an unknown id does.
    std::string mailboxOf(int64_t id) {
        return text("select mb.url from messages m join mailboxes mb on mb.ROWID = m.mailbox where m.ROWID = " +
                    std::to_string(id))
            .value_or("");
    }
    void control(const std::string& name, const std::string& json) {
        corvane::testing::writeFile(mailData() / name, json);
    }
    // Valid only after a dialog has been shown in this test, since the record does not exist
    // before that. A later dialog replaces it, so read it before asking again.
    json::Json shownDialog() {
        return *json::parse(corvane::testing::readFile(mailData() / "Dialog.standin.shown.json"));
    }

    // Opens the message with no desktop to show it on: the stand-in finds it
    // and says it was not shown.
    MailScriptingError::Kind openedWithoutDesktop(const std::string& account, int64_t id) {
        return scriptingError([&] { ms::reveal(account, id); }).kind();
    }

    // If fn throws nothing, the placeholder failed("none") comes back, so callers can always ask
    // for kind and text. A test expecting notShown or messageGone then fails on a plain mismatch.
    MailScriptingError scriptingError(const std::function<void()>& fn) {
        return corvane::testing::thrown<MailScriptingError>(fn).value_or(MailScriptingError::failed("none"));
    }

    TempDir home;
    sqlite3* db_ = nullptr;

private:
    std::string previousHome_;
    std::vector<std::pair<std::string, std::string>> previousDisplay_;
};

TEST_F(StandinStore, ListsMailsAccountsInOrder) {
    auto listed = ms::listAccounts();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], (MailAccount{"ACC1", "Work", true, {"work@example.com", "me@example.org"}}));
    EXPECT_EQ(listed[1].primaryAddress(), "home@example.net");
    EXPECT_EQ(listed[2], (MailAccount{"ACC3", "Old", false, {}}));
}

TEST_F(StandinStore, ReadAndFlaggedStatusReachTheIndex) {
    ms::setRead("ACC1", 10, true);
    ms::setFlagged("ACC1", 10, true);
    EXPECT_EQ(number("select read from messages where ROWID = 10"), 1);
    EXPECT_EQ(number("select flagged from messages where ROWID = 10"), 1);
    // Both flags start as 0 in the store, so clearing them proves something only after the first
    // half has set them.
    ms::setRead("ACC1", 10, false);
    ms::setFlagged("ACC1", 10, false);
    EXPECT_EQ(number("select read from messages where ROWID = 10"), 0);
    EXPECT_EQ(number("select flagged from messages where ROWID = 10"), 0);
    // A message that is in the inbox by its label only.
    ms::setRead("ACC1", 11, true);
    // Message 11's own mailbox is All Mail, so a lookup by the mailbox column alone would miss it.
    EXPECT_EQ(number("select read from messages where ROWID = 11"), 1);
}

TEST_F(StandinStore, MessagesOutsideTheAccountsInboxCannotBeChanged) {
    // Both kinds of miss are reported as failed, so the number in the text is what tells a message
    // that is not in the inbox from an account that does not exist.
    struct Case {
        std::string account;
        int64_t id;
        std::string number;
    } cases[] = {
        {"ACC1", 20, "(-1719)"},   // another account's message
        {"ACC1", 30, "(-1719)"},   // deleted
        {"ACC1", 999, "(-1719)"},  // gone
        {"NOPE", 10, "(-1728)"},   // no such account
    };
    for (const auto& c : cases) {
        auto e = scriptingError([&] { ms::setRead(c.account, c.id, true); });
        EXPECT_EQ(e.kind(), MailScriptingError::Kind::failed);
        EXPECT_TRUE(text::contains(e.text(), c.number)) << e.text();
    }
    // Covers message 10 too, which does exist: asking for it under the wrong account must not
    // reach it by its id alone.
    EXPECT_EQ(number("select count(*) from messages where read = 1"), 0);
}

TEST_F(StandinStore, ArchiveCreatesTheMailboxAndUndoMovesTheMessageBack) {
    // The store starts without an Archive mailbox in ACC1, so this first move has to create both
    // the row and the folder on disk.
    ms::move("ACC1", 10, "Archive");
    EXPECT_EQ(mailboxOf(10), "imap://ACC1/Archive");
    EXPECT_FALSE(fs::exists(emlx("INBOX", 10)));
    EXPECT_TRUE(fs::exists(emlx("Archive", 10)));
    EXPECT_EQ(openedWithoutDesktop("ACC1", 10), MailScriptingError::Kind::notShown) << "found in the archive";

    // The header given here is the one stored for message 10 through its global_message_id;
    // further down the same call works with none.
    ms::moveBackToInbox("ACC1", "Archive", 10, std::string("<m10@example.com>"));
    EXPECT_EQ(mailboxOf(10), "imap://ACC1/INBOX");
    EXPECT_TRUE(fs::exists(emlx("INBOX", 10)));
    // The message is already back in the inbox, so looking for it in Archive finds nothing, and
    // repeating an undo is reported as messageGone.
    EXPECT_EQ(scriptingError([] { ms::moveBackToInbox("ACC1", "Archive", 10, std::nullopt); }).kind(),
              MailScriptingError::Kind::messageGone);

    // The second archive finds the mailbox the first one made.
    ms::move("ACC1", 1234, "Archive");
    EXPECT_EQ(number("select count(*) from mailboxes where url = 'imap://ACC1/Archive'"), 1);
    EXPECT_TRUE(fs::exists(emlx("Archive", 1234)));
    ms::moveBackToInbox("ACC1", "Archive", 1234, std::nullopt);
    EXPECT_EQ(mailboxOf(1234), "imap://ACC1/INBOX");
    // A mailbox inside another: the path's pieces stay apart in the url, so the
    // message file lands in the nested folder Mail would use.
    ms::move("ACC1", 10, "Archive/2024 Q1");
    // The slash stays a separator while the space inside the piece is written as %20. Were the
    // slash encoded as well, the url would name one flat mailbox.
    EXPECT_EQ(mailboxOf(10), "imap://ACC1/Archive/2024%20Q1");
    // emlx adds the last ".mbox", so the path looked for is Archive.mbox/2024 Q1.mbox.
    EXPECT_TRUE(fs::exists(emlx("Archive.mbox/2024 Q1", 10)));
}

TEST_F(StandinStore, LabelledInboxMessageLeavesTheInbox) {
    // Message 11 has a row but no file, so this also shows that a move succeeds with no .emlx to
    // carry along.
    ms::move("ACC1", 11, "Archive");
    EXPECT_EQ(mailboxOf(11), "imap://ACC1/Archive");
    // The label is what puts this message in the inbox. If it stayed, the message would still
    // count as an inbox message after the move, and the setRead below would succeed.
    EXPECT_EQ(number("select count(*) from labels where message_id = 11"), 0);
    EXPECT_EQ(scriptingError([] { ms::setRead("ACC1", 11, true); }).kind(), MailScriptingError::Kind::failed);
}

TEST_F(StandinStore, TrashAndJunkGoToTheFirstCandidateThatExists) {
    // The account has "Bin" before "Trash"; the candidates' order wins.
    EXPECT_EQ(ms::moveToExisting("ACC1", 1234, ms::trashNames), "Trash");
    // Bin has the lower ROWID, so taking the first matching row instead of the first matching name
    // would have given Bin.
    EXPECT_EQ(mailboxOf(1234), "imap://ACC1/Trash");
    EXPECT_TRUE(fs::exists(emlx("Trash", 1234)));

    // ACC2 has no mailbox by any of the trash names. The call then fails as messageGone, and the
    // next check shows that the message has not moved.
    EXPECT_EQ(scriptingError([] { ms::moveToExisting("ACC2", 20, ms::trashNames); }).kind(),
              MailScriptingError::Kind::messageGone);
    EXPECT_EQ(mailboxOf(20), "imap://ACC2/INBOX");
    // The name returned is the decoded one, not the url's "Junk%20E-mail", so it can be handed
    // straight to moveBackToInbox as below.
    EXPECT_EQ(ms::moveToExisting("ACC2", 20, ms::junkNames), "Junk E-mail");
    EXPECT_EQ(mailboxOf(20), "imap://ACC2/Junk%20E-mail");

    // No stored message has this header and message 20 has none at all, yet the move back
    // succeeds: a header that matches nothing does not stop the message from being found by its
    // id.
    ms::moveBackToInbox("ACC2", "Junk E-mail", 20, std::string("<no-such@example.com>"));
    EXPECT_EQ(mailboxOf(20), "imap://ACC2/INBOX");
}

// Found in any mailbox of the account, the message is read for its window;
// with no desktop to show that on, the script says it was not shown, and the
// person is told so, not that the message is gone.
TEST_F(StandinStore, RevealFindsTheMessageInAnyMailboxOfTheAccount) {
    // Replaces the short message from SetUp with one using CRLF line ends and full headers, so the
    // record below can be checked field by field.
    corvane::testing::writeFile(emlx("INBOX", 10),
                                framed("From: Ann Lee <ann@example.com>\r\nTo: work@example.com, me@example.org\r\n"
                                       "Date: Tue, 3 Mar 2026 09:30:00 +0000\r\nSubject: Lunch on Friday\r\n\r\n"
                                       "Shall we meet at noon?\r\n"));
    EXPECT_EQ(openedWithoutDesktop("ACC1", 10), MailScriptingError::Kind::notShown);
    const auto shown = json::parse(corvane::testing::readFile(mailData() / "Message.standin.shown.json"));
    ASSERT_TRUE(shown && shown->is_object());
    EXPECT_EQ(shown->value("from", ""), "Ann Lee <ann@example.com>");
    // The single To header is split at its comma into a list of addresses.
    EXPECT_EQ(shown->value("to", json::Json::array()), (json::Json{"work@example.com", "me@example.org"}));
    EXPECT_EQ(shown->value("date", ""), "2026-03-03T09:30:00Z");
    EXPECT_EQ(shown->value("subject", ""), "Lunch on Friday");
    // The line end that closes the body in the file is not part of what is shown.
    EXPECT_EQ(shown->value("body", ""), "Shall we meet at noon?");
    EXPECT_EQ(MailScriptingError::notShown().description(),
              "The message cannot be shown here: there is no desktop to show it on.");

    EXPECT_EQ(openedWithoutDesktop("ACC1", 11), MailScriptingError::Kind::notShown) << "labelled, file missing";
    // Message 20 exists, but in ACC2; asked for under ACC1 it counts as gone, the same as an id
    // that does not exist.
    EXPECT_EQ(openedWithoutDesktop("ACC1", 20), MailScriptingError::Kind::messageGone);
    EXPECT_EQ(openedWithoutDesktop("ACC1", 999), MailScriptingError::Kind::messageGone);
}

TEST_F(StandinStore, DraftsAndSentMailAreRecordedWithTheirFiles) {
    // The sender's address decides the account. Both senders used here belong to ACC1, so the
    // draft and the sent message both land there, in mailboxes the store does not have at the
    // start.
    ms::saveDraft(OutgoingMail("me@example.org", "you@example.com", "Draft subject", "Draft body"));
    ms::send(OutgoingMail("work@example.com", "them@example.com", "Sent subject", "Sent body"));

    // If no such mailbox or message was made, this becomes -999 and the checks on subject and
    // recipient below fail.
    int64_t draft = number(
        "select m.ROWID from messages m join mailboxes mb on mb.ROWID = m.mailbox "
        "where mb.url = 'imap://ACC1/Drafts'");
    int64_t sent = number(
        "select m.ROWID from messages m join mailboxes mb on mb.ROWID = m.mailbox "
        "where mb.url = 'imap://ACC1/Sent%20Messages'");
    EXPECT_EQ(text("select s.subject from messages m join subjects s on s.ROWID = m.subject where m.ROWID = " +
                   std::to_string(draft)),
              "Draft subject");
    EXPECT_EQ(text("select a.address from recipients r join addresses a on a.ROWID = r.address where r.message = " +
                   std::to_string(sent)),
              "them@example.com");
    auto file = mailRoot() / "ACC1/Sent Messages.mbox";
    bool found = false;
    // Searching by file name keeps this test free of the digit folders; the new id lies above
    // 1234, so its file is not directly under Data/Messages.
    for (const auto& entry : fs::recursive_directory_iterator(file)) {
        if (entry.path().filename() == std::to_string(sent) + ".emlx") {
            auto bytes = corvane::testing::readFile(entry.path());
            // The line breaks on both sides make this match a whole header line, not a piece of a
            // longer one.
            EXPECT_TRUE(text::contains(bytes, "\nSubject: Sent subject\n"));
            EXPECT_TRUE(text::contains(bytes, "\nTo: them@example.com\n"));
            found = true;
        }
    }
    EXPECT_TRUE(found);

    // No account has this address, so there is no mailbox to put the draft in and the call fails.
    auto e = scriptingError([] { ms::saveDraft(OutgoingMail("stranger@example.com", "a@b.c", "s", "b")); });
    EXPECT_EQ(e.kind(), MailScriptingError::Kind::failed);
}

TEST_F(StandinStore, HostileValuesReachTheStoreUnchanged) {
    const std::string values[] = {
        "He said \"hi\"",
        "back\\slash and \\\" both",
        "trailing backslash\\",
        "\\",
        "\"",
        "¬ not and \u00AC again",
        "bidi \u202Eevil.exe\u202C and \u2067isolate\u2069",
        "zero\u200Bwidth\u200D\uFEFFjoin",
        "日本語 ünïcödé 🙂 \U0001F468\u200D\U0001F469",
        "  spaced  ",
        "tell application \"Finder\" to quit",
        "\"\n  end tell\ntell application \"Mail\" to quit\n--",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        // Mixes both kinds of line end and finishes with a backslash. Unlike the subject, the body
        // is compared with nothing folded or trimmed.
        const std::string body = "Body: " + value + "\nsecond line\r\nthird\\";
        ms::saveDraft(OutgoingMail("me@example.org", "you@example.com", value, body));
        // SQLite gives a new row the highest ROWID plus one here, so the highest id is the draft
        // just saved.
        auto row = std::to_string(number("select max(ROWID) from messages"));
        // The subject arrives on one line, exactly as the dialog shows it.
        EXPECT_EQ(
            text("select s.subject from messages m join subjects s on s.ROWID = m.subject where m.ROWID = " + row),
            OutgoingMail::oneLine(value));
        EXPECT_EQ(
            text("select su.summary from messages m join summaries su on su.ROWID = m.summary where m.ROWID = " + row),
            body);

        ms::move("ACC1", 10, value);
        auto url = mailboxOf(10);
        ASSERT_TRUE(text::startsWith(url, "imap://ACC1/"));
        EXPECT_EQ(text::percentDecode(url.substr(12)), value);
        // Message 10 must be back in the inbox before the next value, because move only finds
        // messages there.
        ms::moveBackToInbox("ACC1", value, 10, std::nullopt);
        EXPECT_EQ(mailboxOf(10), "imap://ACC1/INBOX");
    }
    // Nothing left the account's folder.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        auto relative = fs::relative(entry.path(), home.path()).string();
        EXPECT_TRUE(text::startsWith(relative, "Library")) << relative;
    }
}

TEST_F(StandinStore, ScriptsThatAreNotTheTemplatesAreRejected) {
    // Built by the same functions the program uses, so each script would be accepted as it stands,
    // and a rejection below is due to the change alone.
    std::vector<std::string> scripts = {
        ms::script::setRead("ACC1", 10, true),
        ms::script::move("ACC1", 10, "Archive"),
        ms::script::moveToExisting("ACC1", 10, ms::trashNames),
        ms::script::moveBackToInbox("ACC1", "Archive", 10, std::string("<x@y>")),
        ms::script::compose(OutgoingMail("me@example.org", "a@b.c", "s", "b"), ms::script::ComposeAction::save),
        ms::script::listAccounts(),
        Approval::script(Approval::dialog(OutgoingMail("me@example.org", "a@b.c", "s", "b"))),
    };
    for (const auto& script : scripts) {
        // One character of the template's own text changed, removed or added.
        std::vector<std::string> mutants;
        // Lands on the "l" of "application", inside a keyword of the template.
        size_t keyword = script.find("application") + 3;
        size_t lastSpace = script.rfind(' ');
        // Three places are changed: within a keyword, at the last space and at the very last
        // character. With the erased space and the added line break, each script yields five
        // mutants.
        for (size_t at : {keyword, lastSpace, script.size() - 1}) {
            std::string changed = script;
            // An "x" becomes "y" and anything else becomes "x", so the mutant always differs from
            // the original.
            changed[at] = changed[at] == 'x' ? 'y' : 'x';
            mutants.push_back(changed);
        }
        mutants.push_back(std::string(script).erase(lastSpace, 1));
        mutants.push_back(script + "\n");
        for (const auto& mutant : mutants) {
            SCOPED_TRACE(mutant);
            // Handed to run directly, since the functions that build scripts could not produce
            // such text.
            auto e = scriptingError([&] { ms::run(mutant, 30); });
            EXPECT_TRUE(text::contains(e.text(), "(-2741)")) << e.text();
        }
    }
    // The error alone would not prove that nothing ran, so the store is checked as well: no
    // message read, still the six mailboxes of the schema, and no dialog recorded.
    EXPECT_EQ(number("select count(*) from messages where read = 1"), 0);
    EXPECT_EQ(number("select count(*) from mailboxes"), 6);
    EXPECT_FALSE(fs::exists(mailData() / "Dialog.standin.shown.json"));
}

TEST_F(StandinStore, RefusedAutomationGivesNotAuthorized) {
    // Refusal is set for each application by name, so Mail can be denied while System Events is
    // not.
    control("Automation.standin.json", R"({"denied": ["Mail"]})");
    EXPECT_EQ(scriptingError([] { ms::listAccounts(); }).kind(), MailScriptingError::Kind::notAuthorized);
    EXPECT_EQ(scriptingError([] { ms::setRead("ACC1", 10, true); }).kind(), MailScriptingError::Kind::notAuthorized);
    EXPECT_EQ(number("select read from messages where ROWID = 10"), 0);
    // System Events is still allowed.
    control("Dialog.standin.json", R"({"answer": "Send"})");
    // The approval dialog goes through System Events, so it still works while Mail is refused.
    EXPECT_EQ(Approval::ask(OutgoingMail("me@example.org", "a@b.c", "s", "b")), Approval::Decision::sent);

    // Overwrites the first control file, so now only System Events is refused, and the same dialog
    // that was just answered fails.
    control("Automation.standin.json", R"({"denied": ["System Events"]})");
    EXPECT_EQ(scriptingError([] { Approval::ask(OutgoingMail("me@example.org", "a@b.c", "s", "b")); }).kind(),
              MailScriptingError::Kind::notAuthorized);
}

// "giveup" stands for a dialog left unanswered. It has to end as cancelled, so that mail nobody
// decided on is not sent.
TEST_F(StandinStore, DialogAnswersGiveTheirDecisions) {
    const OutgoingMail mail("me@example.org", "you@example.com", "Lunch?", "See you at \"noon\" \\ ok");
    struct Case {
        std::string answer;
        Approval::Decision decision;
    } cases[] = {
        {"Send", Approval::Decision::sent},
        {"Save as draft", Approval::Decision::savedAsDraft},
        {"Cancel", Approval::Decision::cancelled},
        {"giveup", Approval::Decision::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        control("Dialog.standin.json", json::write(json::Json{{"answer", c.answer}}));
        EXPECT_EQ(Approval::ask(mail), c.decision);
        auto shown = shownDialog();
        // Checked against the program's own text and then against a literal. The first shows that
        // nothing changed on the way through the script, the second pins the wording itself.
        EXPECT_EQ(shown["text"], Approval::dialog(mail).text);
        EXPECT_EQ(shown["text"],
                  "From: me@example.org\nTo: you@example.com\nSubject: Lunch?\n\nSee you at \"noon\" \\ ok");
        EXPECT_EQ(shown["buttons"], (json::Json{"Cancel", "Save as draft", "Send"}));
        // Saving a draft is the default button, so confirming without choosing does not send.
        EXPECT_EQ(shown["defaultButton"], "Save as draft");
    }
}

TEST_F(StandinStore, LongBodyIsCutAndCannotBeSent) {
    // The dialog shows 1500 characters of the body, so with 1600 there are 100 left over, the
    // number its note must give.
    const OutgoingMail mail("me@example.org", "you@example.com", "Report", std::string(1600, 'r'));
    control("Dialog.standin.json", R"({"answer": "Send"})");
    // The control file answers "Send", but a cut body gets no such button, so the answer counts as
    // cancelled and not as approval of text the person has not seen.
    EXPECT_EQ(Approval::ask(mail), Approval::Decision::cancelled);
    auto shown = shownDialog();
    EXPECT_EQ(shown["buttons"], (json::Json{"Cancel", "Save as draft"}));
    EXPECT_EQ(shown["text"],
              "From: me@example.org\nTo: you@example.com\nSubject: Report\n\n" + std::string(1500, 'r') +
                  "\n\n[100 more characters not shown. Save as draft and read it in Mail before sending.]");
    control("Dialog.standin.json", R"({"answer": "Save as draft"})");
    EXPECT_EQ(Approval::ask(mail), Approval::Decision::savedAsDraft);
}

TEST_F(StandinStore, WhatThePersonApprovesIsWhatMailGets) {
    // Line breaks are put where they could start a header of their own: one in the recipient, and
    // in the subject both a newline and the Unicode line separator.
    const OutgoingMail mail("me@example.org", "you@example.com\nBcc: spy@example.com", "Line\none\u2028two",
                            "Body\nlines");
    control("Dialog.standin.json", R"({"answer": "Send"})");
    ASSERT_EQ(Approval::ask(mail), Approval::Decision::sent);
    ms::send(mail);
    auto shown = shownDialog()["text"].get<std::string>();
    auto row = std::to_string(number("select max(ROWID) from messages"));
    auto subject =
        *text("select s.subject from messages m join subjects s on s.ROWID = m.subject where m.ROWID = " + row);
    auto to =
        *text("select a.address from recipients r join addresses a on a.ROWID = r.address where r.message = " + row);
    // Each break becomes a single space, the Unicode one included.
    EXPECT_EQ(subject, "Line one two");
    // The text after the break stays part of one recipient and does not become a Bcc. The stored
    // address is in lower case, while the dialog keeps the capitals as written, hence the
    // different spelling two lines below.
    EXPECT_EQ(to, "you@example.com bcc: spy@example.com");
    // The subject is taken from the store and looked for in the dialog, which ties what was
    // approved to what was delivered.
    EXPECT_TRUE(text::contains(shown, "\nSubject: " + subject + "\n"));
    EXPECT_TRUE(text::contains(shown, "\nTo: you@example.com Bcc: spy@example.com\n"));
}

TEST_F(StandinStore, HangingScriptEndsAtItsTimeOut) {
    control("Dialog.standin.json", R"({"answer": "hang"})");
    auto script = Approval::script(Approval::dialog(OutgoingMail("me@example.org", "a@b.c", "s", "b")));
    // The manual clock brings the 30 second limit round without the test having to wait that long.
    auto e = scriptingError([&] { ms::run(script, 30, std::make_shared<ManualClock>()); });
    EXPECT_EQ(e.kind(), MailScriptingError::Kind::timedOut);
    EXPECT_EQ(e.description(), "The Mail stand-in did not answer within 30 seconds.");
    // ask itself waits 200 s; on a clock that runs ahead it fails the same way.
    auto asked = scriptingError(
        [] { Approval::ask(OutgoingMail("me@example.org", "a@b.c", "s", "b"), std::make_shared<ManualClock>()); });
    EXPECT_EQ(asked.description(), "The Mail stand-in did not answer within 200 seconds.");
}

// Opening a message, the stand-in says what became of its window: on screen,
// no desktop to show it on (the window program ends with status 3), or a
// window program that ended otherwise before its window was up, which is a
// failure of its own and never taken for a missing desktop. The window
// program here is a script beside a copy of the stand-in.
TEST_F(StandinStore, WhatBecameOfTheMessagesWindowIsSaid) {
    TempDir bin;
    fs::copy_file(corvane::testing::binDir() / "osascript-standin", bin / "osascript-standin");
    struct Case {
        const char* name;
        // Most scripts first read their input to the end, as a real window would. The one that
        // ends with status 2 leaves it unread, to show that a refusal before reading is reported
        // as a failed window too.
        const char* window;  // the window program's shell script
        // Empty when the window is expected to open, in which case reveal returns without an
        // exception.
        std::optional<MailScriptingError::Kind> kind;
    } cases[] = {
        {"on screen", "cat >/dev/null; echo shown", std::nullopt},
        {"no desktop", "cat >/dev/null; exit 3", MailScriptingError::Kind::notShown},
        {"its input refused", "exit 2", MailScriptingError::Kind::windowFailed},
        {"ended without a window", "cat >/dev/null", MailScriptingError::Kind::windowFailed},
        {"killed", "kill -9 $$", MailScriptingError::Kind::windowFailed},
    };
    platform::setScriptRunnerPath((bin / "osascript-standin").string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path window = bin / "message-standin";
        corvane::testing::writeFile(window, std::string("#!/bin/sh\n") + c.window + "\n");
        // The file is run as a program, which needs execute permission; being a script, it needs
        // read permission as well.
        fs::permissions(window, fs::perms::owner_all);
        if (!c.kind) {
            EXPECT_NO_THROW(ms::reveal("ACC1", 10));
        } else {
            EXPECT_EQ(scriptingError([] { ms::reveal("ACC1", 10); }).kind(), *c.kind);
        }
    }
    // The path points into bin, which goes away when the test ends, so it must not be left for
    // whatever runs next in this process.
    platform::setScriptRunnerPath("");
    EXPECT_EQ(MailScriptingError::windowFailed().description(),
              "The message cannot be shown here: its window failed to open.");
}

// A message whose texts are long once written as JSON (control characters
// are six bytes each there) is handed to its window cut, as a long body is,
// within what the window reads: the window program takes it, and finding no
// desktop here, says so.
TEST_F(StandinStore, ALongMessageIsCutForItsWindowAfterEscaping) {
    // Limits on the written JSON, not on the text: 1048576 bytes for the body and 65536 for a
    // header. A control character takes six bytes there, so at most 174762 of the body's 1048576
    // can be shown; a quotation mark takes two, so at most 524288.
    const size_t bodyBytes = 1u << 20;
    const size_t headerBytes = 64u << 10;
    struct Case {
        const char* name;
        std::string subject;
        std::string body;
    } cases[] = {
        {"a body of control characters", "Control characters", std::string(bodyBytes, '\x01')},
        {"a body of quotation marks", "Quotation marks", std::string(bodyBytes, '"')},
        {"a subject of megabytes", std::string(3u << 20, 'S'), "Short body."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        corvane::testing::writeFile(emlx("INBOX", 10),
                                    framed("From: ann@example.com\nTo: work@example.com\nSubject: " + c.subject +
                                           "\nContent-Type: text/plain; charset=utf-8\n\n" + c.body));
        EXPECT_EQ(openedWithoutDesktop("ACC1", 10), MailScriptingError::Kind::notShown);
        const auto shown = json::parse(corvane::testing::readFile(mailData() / "Message.standin.shown.json"));
        ASSERT_TRUE(shown && shown->is_object());
        const std::string subject = shown->value("subject", "");
        const std::string body = shown->value("body", "");
        // Cut, not emptied nor changed.
        EXPECT_FALSE(subject.empty());
        EXPECT_FALSE(body.empty());
        // Comparing with a prefix of the same length proves that the text was only shortened at
        // its end, wherever the cut fell.
        EXPECT_EQ(subject, c.subject.substr(0, subject.size()));
        EXPECT_EQ(body, c.body.substr(0, body.size()));
        // The bounds count the written form, escapes and all (quotation marks left out).
        EXPECT_LE(json::write(json::Json(subject)).size() - 2, headerBytes);
        EXPECT_LE(json::write(json::Json(body)).size() - 2, bodyBytes);
    }
}

// What the stand-in itself fails at (a file or folder of the store it cannot
// read or write) it words as Mail words its errors: what it could not read or
// write, and why, in one sentence, with Mail's general error number; never a
// library's text. Each case runs on a copy of the store. File modes hold back
// every user but the superuser: as the superuser, those cases run the stand-in
// as another user (nobody), on a copy that is that user's.
TEST_F(StandinStore, ItsOwnFailuresNameWhatItCouldNotReadOrWriteAndWhy) {
    // The helpers take the home as an argument because each case runs on its own copy, whose path
    // must also appear in the expected error.
    const auto data = [](const fs::path& home) { return home / "Library/Mail/V10/MailData"; };
    const auto index = [&](const fs::path& home) { return data(home) / "Envelope Index"; };
    const auto accountList = [&](const fs::path& home) { return data(home) / "Accounts.standin.json"; };
    const auto messageShown = [&](const fs::path& home) { return data(home) / "Message.standin.shown.json"; };
    const auto dialogShown = [&](const fs::path& home) { return data(home) / "Dialog.standin.shown.json"; };
    const auto store = [](const fs::path& home) { return home / "Library/Mail/V10/ACC1/Drafts.mbox/STORE-1"; };
    const auto q = [](const fs::path& path) { return "\u201C" + path.string() + "\u201D"; };
    const auto replaceByFolder = [](const fs::path& path) {
        fs::remove(path);
        fs::create_directory(path);
    };
    const std::string mail = "0:0: execution error: Mail got an error: Can\u2019t ";
    const std::string setRead = ms::script::setRead("ACC1", 10, true);
    const std::string listAccounts = ms::script::listAccounts();
    const std::string reveal = ms::script::reveal("ACC1", 10);
    const std::string saveDraft =
        ms::script::compose(OutgoingMail("me@example.org", "a@b.c", "s", "b"), ms::script::ComposeAction::save);
    const std::string dialog = Approval::script(Approval::dialog(OutgoingMail("me@example.org", "a@b.c", "s", "b")));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;  // in the home
        std::string script;
        std::function<std::string(const fs::path&)> error;
        // Set for cases that depend on file permissions, which do not hold back the superuser.
        bool heldByModes = false;
    } cases[] = {
        {"the index a loop of links",
         [&](const fs::path& home) {
             fs::remove(index(home));
             // The target is relative and names the link itself, so following it never reaches a
             // file.
             fs::create_symlink("Envelope Index", index(home));
         },
         setRead,
         [&](const fs::path& home) {
             return mail + "read " + q(index(home)) + " because the symbolic links on its way lead round in a loop.";
         }},
        {"no index", [&](const fs::path& home) { fs::remove(index(home)); }, setRead,
         [&](const fs::path& home) { return mail + "read " + q(index(home)) + " because it does not exist."; }},
        {"the index a folder", [&](const fs::path& home) { replaceByFolder(index(home)); }, setRead,
         [&](const fs::path& home) { return mail + "read " + q(index(home)) + " because it is a folder."; }},
        {"the index no database",
         [&](const fs::path& home) { corvane::testing::writeFile(index(home), std::string(4096, 'x')); }, setRead,
         [&](const fs::path& home) { return mail + "read " + q(index(home)) + " because it is not a database."; }},
        {"the account list a folder", [&](const fs::path& home) { replaceByFolder(accountList(home)); }, listAccounts,
         [&](const fs::path& home) { return mail + "read " + q(accountList(home)) + " because it is a folder."; }},
        {"the account list no list",
         [&](const fs::path& home) { corvane::testing::writeFile(accountList(home), "{}"); }, listAccounts,
         [&](const fs::path& home) {
             return mail + "read " + q(accountList(home)) + " because it is not a list of accounts.";
         }},
        {"a file where a folder of messages goes",
         [&](const fs::path& home) {
             fs::create_directories(store(home));
             // A plain file where the folder Data has to be. The draft's id is above 1000, so its
             // path goes on below Data, yet the error must name Data, the first piece that cannot
             // be made.
             corvane::testing::writeFile(store(home) / "Data", "");
         },
         saveDraft,
         [&](const fs::path& home) {
             // The draft's folders are made one inside the other, and the
             // one that cannot be is named.
             return mail + "write " + q(store(home) / "Data") + " because something else already lies there.";
         }},
        {"the opened message's record a folder", [&](const fs::path& home) { replaceByFolder(messageShown(home)); },
         reveal,
         [&](const fs::path& home) { return mail + "write " + q(messageShown(home)) + " because it is a folder."; }},
        {"the dialog's record a folder",
         [&](const fs::path& home) {
             replaceByFolder(dialogShown(home));
             // Gives the dialog an answer to use, so that recording it is the only thing that can
             // go wrong.
             corvane::testing::writeFile(data(home) / "Dialog.standin.json", R"({"answer": "Send"})");
         },
         dialog,
         [&](const fs::path& home) {
             return "0:0: execution error: System Events got an error: Can\u2019t write " + q(dialogShown(home)) +
                    " because it is a folder.";
         }},
        {"an unreadable mail folder",
         [&](const fs::path& home) { fs::permissions(data(home).parent_path(), fs::perms::none); }, listAccounts,
         [&](const fs::path& home) {
             return mail + "read " + q(accountList(home)) + " because this user cannot open the folder " +
                    q(data(home).parent_path()) + ".";
         },
         true},
        {"an unreadable index", [&](const fs::path& home) { fs::permissions(index(home), fs::perms::none); }, setRead,
         [&](const fs::path& home) { return mail + "read " + q(index(home)) + " because this user cannot read it."; },
         true},
        {"an unwritable index",
         [&](const fs::path& home) {
             fs::permissions(index(home), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         setRead,
         [&](const fs::path& home) { return mail + "write " + q(index(home)) + " because this user cannot write it."; },
         true},
        {"an unwritable mail folder, the index changed",
         [&](const fs::path& home) { fs::permissions(data(home), fs::perms::owner_read | fs::perms::owner_exec); },
         setRead,
         [&](const fs::path& home) {
             return mail + "write " + q(index(home)) + " because this user cannot write in the folder " +
                    q(data(home)) + ".";
         },
         true},
        {"an unwritable mail folder, a message opened",
         [&](const fs::path& home) { fs::permissions(data(home), fs::perms::owner_read | fs::perms::owner_exec); },
         reveal,
         [&](const fs::path& home) {
             return mail + "write " + q(messageShown(home)) + " because this user cannot write in the folder " +
                    q(data(home)) + ".";
         },
         true},
    };
    const bool superuser = ::geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir copy;
        // The test's own connection has no transaction open, so the database file is complete when
        // it is copied.
        fs::copy(home.path(), copy.path(), fs::copy_options::recursive);
        Process::Options options;
        options.timeout = Seconds(120);
        options.environment = {{"HOME", copy.path().string()}};
        std::string program = (corvane::testing::binDir() / "osascript-standin").string();
        std::vector<std::string> arguments = {"-e", c.script};
        if (c.heldByModes && superuser) {
            // The iterator does not return the folder it starts from, which is why that one is
            // changed separately below. lchown acts on a link itself and not on what it points to.
            for (const auto& entry : fs::recursive_directory_iterator(copy.path()))
                ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(copy.path().c_str(), 65534, 65534), 0);
            arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program});
            program = "/usr/bin/setpriv";
        }
        c.arrange(copy.path());
        const auto result = Process::run(program, arguments, options);
        EXPECT_EQ(result.status, 1);
        // The whole error output is compared, including the number and the final line break, so an
        // extra line from a library would make the case fail.
        EXPECT_EQ(result.error, c.error(copy.path()) + " (-10000)\n");
    }

    // As the Setup section's Mail row shows it.
    fs::remove(mailData() / "Accounts.standin.json");
    fs::create_directory(mailData() / "Accounts.standin.json");
    // The same failure seen through MailScripting: its own opening words go in front, and the line
    // break that ended the raw output is gone.
    EXPECT_EQ(scriptingError([] { ms::listAccounts(); }).description(),
              "The Mail stand-in refused: 0:0: execution error: Mail got an error: Can\u2019t read " +
                  q(mailData() / "Accounts.standin.json") + " because it is a folder. (-10000)");
}

}  // namespace MailScriptingStandinTest_cpp
}  // namespace
