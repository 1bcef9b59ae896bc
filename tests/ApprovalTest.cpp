/*
 * Checks what a person is shown before a mail goes out and what comes of the answer. The dialog
 * tests build the text from an OutgoingMail and compare it whole, with no program started. The ask
 * tests point the script runner at a fake program, steer it through the FAKE_OSA_ variables, and
 * check how its output and exit status become a Decision or an error. The runner path and the
 * variables belong to the whole process, so what one test sets lasts until it is changed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "Approval.hpp"
#include "Platform/ScriptRunner.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using Approval::Decision;

namespace {
namespace ApprovalTest_cpp {

// The count is in units, not bytes: 1500 of the family emoji used below are 1500 characters but
// 27,000 bytes, 18 apiece.
std::string repeatText(const std::string& unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// For a body one character too long: 1501 less the 1500 shown leaves 1. The wording stays plural
// even then.
const std::string note1 = "\n\n[1 more characters not shown. Save as draft and read it in Mail before sending.]";

// canSend turns false together with the note: a body of 1500 can be sent, one of 1501 can't, since
// part of it was not shown. An empty body is whole, so it can be sent.
TEST(ApprovalDialog, BodyIsShownWholeUpTo1500Characters) {
    // A family emoji is several scalars and many bytes but one character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    struct Case {
        std::string body;
        std::string shown;
        bool canSend;
    } cases[] = {
        {repeatText("a", 1500), repeatText("a", 1500), true},
        {repeatText("a", 1501), repeatText("a", 1500) + note1, false},
        {repeatText(family, 1500), repeatText(family, 1500), true},
        {repeatText(family, 1501), repeatText(family, 1500) + note1, false},
        {repeatText("b", 1600),
         repeatText("b", 1500) +
             "\n\n[100 more characters not shown. Save as draft and read it in Mail before sending.]",
         false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        auto d = Approval::dialog(OutgoingMail("me@x.org", "you@y.org", "Hi", c.body));
        EXPECT_EQ(d.text, "From: me@x.org\nTo: you@y.org\nSubject: Hi\n\n" + c.shown);
        EXPECT_EQ(d.canSend, c.canSend);
    }
}

TEST(ApprovalDialog, HeadersGoOnOneLineAndTheBodyKeepsItsLines) {
    // Each control, line separator or invisible formatting character becomes one space and runs
    // are not merged, so CR LF leaves two spaces after the a. A header therefore can't start a
    // line that looks like another header.
    EXPECT_EQ(Approval::oneLine("a\r\nb\tc\u0085d\u2028e\u2029f\u200Bg\u202Eh\x7F"
                                "i\vj\fk"),
              "a  b c d e f g h i j k");
    // The line break that ends the sender turns into a trailing space rather than being trimmed,
    // while quotes and backslashes in the recipient come through as written.
    auto d = Approval::dialog(OutgoingMail("me@x.org\n", "\"Q\" <q\\@y.org>", "Re:\nnext\tline", "one\r\ntwo\n"));
    EXPECT_EQ(d.text, "From: me@x.org \nTo: \"Q\" <q\\@y.org>\nSubject: Re: next line\n\none\r\ntwo\n");
}

TEST(ApprovalDialog, DecisionRawValues) {
    for (auto [decision, raw] : {std::pair{Decision::sent, "sent"}, std::pair{Decision::savedAsDraft, "savedAsDraft"},
                                 std::pair{Decision::cancelled, "cancelled"}}) {
        EXPECT_EQ(json::write(Approval::toJson(decision)), "\"" + std::string(raw) + "\"");
        EXPECT_EQ(Approval::decisionFromJson(json::Json(raw)), decision);
    }
    // Raw values match by exact case. From JSON, an unknown word and a value that isn't text both
    // throw instead of falling back to some decision.
    EXPECT_FALSE(Approval::decisionFromRawValue("Sent"));
    EXPECT_THROW(Approval::decisionFromJson(json::Json("draft")), json::DecodeError);
    EXPECT_THROW(Approval::decisionFromJson(json::Json(1)), json::DecodeError);
}

// Only an exact answer sends or saves, with or without a line break at its end; "send" or no
// output at exit 0 counts as cancelled. On a failing exit the error number decides: -128 is the
// person cancelling, -1743 is a missing permission, and the rest is a plain failure.
TEST(ApprovalAsk, MapsTheDialogsAnswer) {
    platform::setScriptRunnerPath((corvane::testing::binDir() / "fakeosascript").string());
    ::unsetenv("FAKE_OSA_RECORD");
    ::unsetenv("FAKE_OSA_HANG");
    const OutgoingMail shortMail("me@x.org", "you@y.org", "Hi", "short");
    // One character past what the dialog shows, so even the answer "Send" must come back as
    // cancelled.
    const OutgoingMail longMail("me@x.org", "you@y.org", "Hi", std::string(1501, 'x'));
    struct Case {
        const OutgoingMail* mail;
        std::string out, err;
        int status;
        // A case fills in either the decision or the error, and the loop below picks its check by
        // which one is there.
        std::optional<Decision> decision;
        std::optional<MailScriptingError::Kind> error;
        // clang-format off
    } cases[] = {
        {&shortMail, "Send\n", "", 0, Decision::sent, {}},
        {&longMail, "Send\n", "", 0, Decision::cancelled, {}},
        {&shortMail, "Save as draft", "", 0, Decision::savedAsDraft, {}},
        {&longMail, "Save as draft", "", 0, Decision::savedAsDraft, {}},
        {&shortMail, "cancelled", "", 0, Decision::cancelled, {}},
        {&shortMail, "send", "", 0, Decision::cancelled, {}},
        {&shortMail, "", "", 0, Decision::cancelled, {}},
        {&shortMail, "", "0:200: execution error: System Events got an error: User canceled. (-128)", 1, Decision::cancelled, {}},
        {&shortMail, "", "Not authorized to send Apple events to System Events. (-1743)", 1, {}, MailScriptingError::Kind::notAuthorized},
        {&shortMail, "", "execution error: something else (-1708)", 1, {}, MailScriptingError::Kind::failed},
        {&shortMail, "", "", 1, {}, MailScriptingError::Kind::failed},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out + "|" + c.err);
        ::setenv("FAKE_OSA_STDOUT", c.out.c_str(), 1);
        ::setenv("FAKE_OSA_STDERR", c.err.c_str(), 1);
        ::setenv("FAKE_OSA_EXIT", std::to_string(c.status).c_str(), 1);
        if (c.decision) {
            EXPECT_EQ(Approval::ask(*c.mail), *c.decision);
            continue;
        }
        try {
            Approval::ask(*c.mail);
            ADD_FAILURE() << "no error";
        } catch (const MailScriptingError& e) {
            EXPECT_EQ(e.kind(), *c.error);
        }
    }
    platform::setScriptRunnerPath("");
}

// Send dialogs at once are bounded: one more is refused at once with a
// sentence, and a dialog takes no turn among Mail's scripts, which run while
// the dialogs are open.
TEST(ApprovalAsk, NoMoreDialogsOpenAtOnceThanTheBound) {
    platform::setScriptRunnerPath((corvane::testing::binDir() / "fakeosascript").string());
    ::unsetenv("FAKE_OSA_RECORD");
    ::setenv("FAKE_OSA_HANG", "1", 1);
    const OutgoingMail mail("me@x.org", "you@y.org", "Hi", "short");
    // One token per dialog. The vector isn't resized afterwards, so the references the threads
    // hold stay good until they are joined.
    std::vector<CancelToken> cancels(Approval::dialogsAtOnce);
    std::vector<std::thread> dialogs;
    for (auto& cancel : cancels)
        dialogs.emplace_back([&] { EXPECT_EQ(Approval::ask(mail, nullptr, &cancel), Decision::cancelled); });
    while (Approval::dialogGate().counts().holders < Approval::dialogsAtOnce) std::this_thread::yield();

    try {
        Approval::ask(mail);
        ADD_FAILURE() << "a dialog more was opened";
    } catch (const Approval::TooManyDialogs& e) {
        // The bound is written out here as 3, while the rest of the test follows dialogsAtOnce.
        EXPECT_EQ(e.description(),
                  "3 send requests are already waiting for the person's answer. Ask again once they have answered "
                  "those.");
    }
    // Every turn among Mail's scripts is still free.
    EXPECT_EQ(MailScripting::scriptGate().counts().holders, 0u);

    // The fake program hangs, so the dialogs must be cancelled before the joins or the joins would
    // wait on them.
    for (auto& cancel : cancels) cancel.cancel();
    for (auto& dialog : dialogs) dialog.join();
    // A cancelled dialog gives its place back. The variables change only after the joins, when no
    // dialog thread can still be reading the environment.
    EXPECT_EQ(Approval::dialogGate().counts().holders, 0u);
    // Once they are answered, a new one opens.
    ::unsetenv("FAKE_OSA_HANG");
    ::unsetenv("FAKE_OSA_EXIT");
    ::unsetenv("FAKE_OSA_STDERR");
    ::setenv("FAKE_OSA_STDOUT", "Send", 1);
    EXPECT_EQ(Approval::ask(mail), Decision::sent);
    platform::setScriptRunnerPath("");
}

}  // namespace ApprovalTest_cpp
}  // namespace
