/*
 * Checks how scripts for Mail are built as text, handed to a script runner and read back as
 * results or errors. The text tests call the builders and parsers directly. The run tests steer a
 * fake runner through environment variables, call an operation, then look at its result, the kind
 * of its error and the arguments the fake recorded. The last run tests fill the gate that bounds
 * how many scripts run at once, and watch its counters. Runner path and variables belong to the
 * whole program, so the fixture sets them before a test and takes them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "Gate.hpp"
#include "MailScripting.hpp"
#include "Platform/ScriptRunner.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using corvane::testing::TempDir;
namespace ms = corvane::MailScripting;

namespace {
namespace MailScriptingTest_cpp {

// Points the script runner at the steerable fake and clears its settings.
class MailScriptingRun : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setScriptRunnerPath((corvane::testing::binDir() / "fakeosascript").string());
        // Values inherited from the shell that started the program would steer the fake too.
        // FAKE_OSA_RECORD needs no clearing here, as it is overwritten just below.
        for (const char* name : {"FAKE_OSA_STDOUT", "FAKE_OSA_STDERR", "FAKE_OSA_EXIT", "FAKE_OSA_HANG"}) {
            ::unsetenv(name);
        }
        ::setenv("FAKE_OSA_RECORD", (dir / "argv").c_str(), 1);
    }
    // The fake's settings go with the test: a hang left set would make every
    // later script of the program wait for its time-out.
    void TearDown() override {
        // Lets go of the fake's path; a later test in the same program that asks for the default
        // runner would otherwise get the fake.
        platform::setScriptRunnerPath("");
        // The list has one name more than the one in SetUp: the record path points into this
        // test's own directory and must not outlive it.
        for (const char* name :
             {"FAKE_OSA_STDOUT", "FAKE_OSA_STDERR", "FAKE_OSA_EXIT", "FAKE_OSA_HANG", "FAKE_OSA_RECORD"}) {
            ::unsetenv(name);
        }
    }
    // Holds for later runs until it is called again. The default arguments overwrite an earlier
    // error text and exit status, so a plain answer("x") after a failing one means success again.
    // A hang that was set stays set.
    void answer(const std::string& out, const std::string& err = "", int status = 0) {
        ::setenv("FAKE_OSA_STDOUT", out.c_str(), 1);
        ::setenv("FAKE_OSA_STDERR", err.c_str(), 1);
        ::setenv("FAKE_OSA_EXIT", std::to_string(status).c_str(), 1);
    }
    // Splits the record at NUL bytes, which cannot occur inside a process argument, so a script
    // with line breaks comes back whole. The bytes "-e", NUL, "x", NUL give {"-e", "x"}; text
    // after the last NUL is left out. A missing file gives an empty list, which the tests read as
    // no runner having started.
    std::vector<std::string> recordedArguments() {
        if (!std::filesystem::exists(dir / "argv")) return {};
        auto bytes = corvane::testing::readFile(dir / "argv");
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\0') {
                out.push_back(bytes.substr(start, i - start));
                start = i + 1;
            }
        }
        return out;
    }
    // GoogleTest builds a new fixture object for each test, so a record left by an earlier test is
    // not seen here.
    TempDir dir;
};

// Gives back the error that fn throws. If there is none, a failed error with the text "none" takes
// its place, so a test that expects Kind::failed has to check something besides the kind to know
// that fn threw at all.
MailScriptingError scriptingError(const std::function<void()>& fn) {
    return corvane::testing::thrown<MailScriptingError>(fn).value_or(MailScriptingError::failed("none"));
}

// Line breaks, tabs, direction marks and zero-width characters pass through unchanged. The
// backslash must be escaped as well as the quote: otherwise the one at the end of "trailing\"
// would escape the closing quote and the literal would run on into the script.
TEST(MailScriptingText, LiteralEscapesOnlyBackslashesAndQuotes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {R"(\")", R"("\\\"")"},
        {"trailing\\", R"("trailing\\")"},
        {"line\nfeed\ttab\r", "\"line\nfeed\ttab\r\""},
        {"¬ \u202Eevil\u200B ünï 你好", "\"¬ \u202Eevil\u200B ünï 你好\""},
        {R"(say "hi" \n)", R"("say \"hi\" \\n")"},
    };
    for (const auto& c : cases) EXPECT_EQ(ms::literal(c.in), c.out) << c.in;
}

// Each line break or tab in a header value becomes one space, so CR LF gives two, and the text
// after it stays inside the one address string and adds no recipient. U+2028 counts as a line
// break too. The body keeps its lines.
TEST(MailScriptingText, ComposeHandsMailTheHeaderValuesTheDialogShows) {
    OutgoingMail mail("me@example.com\n", "you@example.com\r\nBcc: other@example.com", "Two\nlines\tand\u2028more",
                      "Body\nkeeps\nits lines");
    auto normalized = mail.normalized();
    EXPECT_EQ(normalized.from, "me@example.com ");
    EXPECT_EQ(normalized.to, "you@example.com  Bcc: other@example.com");
    EXPECT_EQ(normalized.subject, "Two lines and more");
    EXPECT_EQ(normalized.body, mail.body);
    auto script = ms::script::compose(mail, ms::script::ComposeAction::send);
    EXPECT_NE(script.find(R"({address:"you@example.com  Bcc: other@example.com"})"), std::string::npos);
    EXPECT_NE(script.find(R"(subject:"Two lines and more")"), std::string::npos);
    // compose normalizes by itself, and doing it twice changes nothing. A caller may therefore
    // show the normalized mail and pass on either form.
    EXPECT_EQ(ms::script::compose(normalized, ms::script::ComposeAction::send), script);
}

TEST(MailScriptingText, AccountLines) {
    auto accounts = ms::parseAccountLines(
        "A1\tWork (work@example.com)\ttrue\t Work@Example.com , ,ME@x.org\n"
        "\n"
        "A2\tHome\tTrue\t\textra\n"
        "\tNo id\ttrue\tx@y.z\n"
        "A3\tOnly three\ttrue\n"
        "A4\tTabs\tfalse\t\t a@b.c\t,\t");
    // ASSERT ends the test on a wrong count, because indexing past the end of the vector below
    // would be undefined.
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0], (MailAccount{"A1", "Work (work@example.com)", true, {"work@example.com", "me@x.org"}}));
    EXPECT_EQ(accounts[1], (MailAccount{"A2", "Home", false, {}}));
    EXPECT_EQ(accounts[2], (MailAccount{"A4", "Tabs", false, {}}));
    EXPECT_TRUE(ms::parseAccountLines("").empty());
}

// Without addresses the lower-cased name stands in, letters such as Ä included. A name that equals
// one of the addresses, apart from letter case, picks that address even if it is not the first;
// otherwise the first one counts.
TEST(MailScriptingText, PrimaryAddress) {
    struct Case {
        std::string name;
        std::vector<std::string> addresses;
        std::string primary;
    } cases[] = {
        {"Ärger GmbH", {}, "ärger gmbh"},
        {"Second@Example.com", {"first@example.com", "second@example.com"}, "second@example.com"},
        {"Personal", {"first@example.com", "second@example.com"}, "first@example.com"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((MailAccount{"id", c.name, true, c.addresses}.primaryAddress()), c.primary) << c.name;
    }
}

// Keys are written in alphabetical order, so the whole text can be compared. Reading is strict
// about types: the string "true" for enabled is an error and is not converted.
TEST(MailScriptingText, RecordsInJson) {
    MailAccount account{"A1", "Work", true, {"a@b.c"}};
    EXPECT_EQ(json::write(account.toJson()), R"({"addresses":["a@b.c"],"enabled":true,"id":"A1","name":"Work"})");
    EXPECT_EQ(MailAccount::fromJson(account.toJson()), account);
    EXPECT_THROW(MailAccount::fromJson(*json::parse(R"({"id":"A1","name":"W","enabled":"true","addresses":[]})")),
                 json::DecodeError);
    OutgoingMail mail("f", "t", "s", "b");
    EXPECT_EQ(json::write(mail.toJson()), R"({"body":"b","from":"f","subject":"s","to":"t"})");
    EXPECT_EQ(OutgoingMail::fromJson(mail.toJson()), mail);
    // Equal values must hash alike to work in unordered containers; hashing a copy shows that the
    // contents count and not the object's address.
    EXPECT_EQ(std::hash<MailAccount>{}(account), std::hash<MailAccount>{}(MailAccount(account)));
}

// Line breaks and quotes do not split the script. The output loses the white space at both ends: "
// result text \n\n" comes back as "result text".
TEST_F(MailScriptingRun, RunPassesTheScriptAsOneArgumentAfterDashE) {
    answer("  result text \n\n");
    std::string script = "tell application \"Mail\"\n  return \"x\"\nend tell";
    EXPECT_EQ(ms::run(script, 30), "result text");
    EXPECT_EQ(recordedArguments(), (std::vector<std::string>{"-e", script}));
}

// The exit status decides: with 0 the output is the result and a warning on stderr is ignored,
// otherwise the trimmed stderr becomes the error text. Missing permission is recognized by -1743
// anywhere in that text or by "Not authorized" with a capital N. With nothing on stderr the
// description names the exit status. An invalid byte such as FF becomes U+FFFD.
TEST_F(MailScriptingRun, RunMapsTheRunnersAnswer) {
    struct Case {
        std::string out, err;
        int status;
        std::optional<std::string> result;             // success
        std::optional<MailScriptingError::Kind> kind;  // or failure
        std::string description;
        // clang-format off
    } cases[] = {
        {"\xFF ok\n", "warning on stderr", 0, "\uFFFD ok", {}, ""},
        {"", "", 1, {}, MailScriptingError::Kind::failed, "The Mail stand-in refused: exit 1"},
        {"", "  0:12: execution error: Mail got an error: Can’t get message. (-1728)\n", 1, {},
         MailScriptingError::Kind::failed, "The Mail stand-in refused: 0:12: execution error: Mail got an error: Can’t get message. (-1728)"},
        {"", "0:30: execution error: Not authorized to send Apple events to Mail. (-1743)", 1, {},
         MailScriptingError::Kind::notAuthorized,
         "macOS blocked Corvane from controlling Mail. System Settings > Privacy & Security > Automation: allow Corvane to control Mail, then try again."},
        {"", "whatever happened, code -1743 was in it", 2, {}, MailScriptingError::Kind::notAuthorized, ""},
        {"", "Not authorized", 1, {}, MailScriptingError::Kind::notAuthorized, ""},
        {"out", "not authorized", 1, {}, MailScriptingError::Kind::failed, "The Mail stand-in refused: not authorized"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        answer(c.out, c.err, c.status);
        if (c.result) {
            EXPECT_EQ(ms::run("x", 30), *c.result);
            // A success case has no kind, so the code below, which dereferences it, must not be
            // reached.
            continue;
        }
        auto e = scriptingError([] { ms::run("x", 30); });
        EXPECT_EQ(e.kind(), *c.kind);
        if (!c.description.empty()) {
            EXPECT_EQ(e.description(), c.description);
        }
    }
}

// The answer word must match exactly once the line end is gone: "opened" is success, while "gone"
// and even "Opened" mean messageGone.
TEST_F(MailScriptingRun, OperationsReadTheirOutputWords) {
    answer("opened\n");
    EXPECT_NO_THROW(ms::reveal("A", 1));
    answer("gone\n");
    EXPECT_EQ(scriptingError([] { ms::reveal("A", 1); }).kind(), MailScriptingError::Kind::messageGone);
    answer("Opened");
    EXPECT_EQ(scriptingError([] { ms::reveal("A", 1); }).kind(), MailScriptingError::Kind::messageGone);

    // Here the output is data: the name of the mailbox that took the message goes back to the
    // caller, and "none" is the word for no match.
    answer("Spam\n");
    EXPECT_EQ(ms::moveToExisting("A", 1, ms::junkNames), "Spam");
    answer("none");
    auto gone = scriptingError([] { ms::moveToExisting("A", 1, ms::junkNames); });
    EXPECT_EQ(gone.kind(), MailScriptingError::Kind::messageGone);
    EXPECT_EQ(gone.description(),
              "That message is no longer in Mail. The list was out of date and has been refreshed.");

    answer("moved");
    EXPECT_NO_THROW(ms::moveBackToInbox("A", "Junk", 1, std::nullopt));
    answer("gone");
    EXPECT_EQ(scriptingError([] { ms::moveBackToInbox("A", "Junk", 1, "x"); }).kind(),
              MailScriptingError::Kind::messageGone);

    // These operations expect no particular word, so whatever the script prints is accepted.
    answer("anything at all");
    EXPECT_NO_THROW(ms::setRead("A", 1, true));
    EXPECT_NO_THROW(ms::saveDraft(OutgoingMail("a", "b", "c", "d")));

    // The last account has no addresses: its empty last field must survive.
    answer("A1\tWork\ttrue\twork@example.com\nA2\tOld\tfalse\t\n\n");
    // Trimming all white space from the end of the output would also take the tab after "false",
    // leaving A2 with three fields, and the parser would then drop the account.
    auto accounts = ms::listAccounts();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[1], (MailAccount{"A2", "Old", false, {}}));
}

TEST_F(MailScriptingRun, AScriptThatOutlivesItsTimeOutSaysItTimedOut) {
    // The watchdog's clock passes the time-out at once; the signal that ends
    // the script is not its answer, and neither is what it wrote before.
    for (const char* written : {"", "partial trouble"}) {
        SCOPED_TRACE(written);
        answer("", written);
        ::setenv("FAKE_OSA_HANG", "1", 1);
        auto e = scriptingError([] { ms::run("hang", ms::listAccountsTimeout, std::make_shared<ManualClock>()); });
        EXPECT_EQ(e.kind(), MailScriptingError::Kind::timedOut);
        EXPECT_EQ(e.description(platform::Desktop::other), "The Mail stand-in did not answer within 30 seconds.");
        EXPECT_EQ(e.description(platform::Desktop::mac), "Mail.app did not answer within 30 seconds.");
    }
    // The limit is printed without needless decimals: 30 gives "30" and 0.5 gives "0.5".
    EXPECT_EQ(MailScriptingError::timedOut(0.5).description(platform::Desktop::mac),
              "Mail.app did not answer within 0.5 seconds.");

    // Withdrawn while it runs: the caller's own doing, not Mail's answer.
    CancelToken cancel;
    // run blocks its caller until the script has ended, so the cancel has to come from a second
    // thread.
    std::thread withdraw([&] {
        corvane::testing::eventually("the script to start", [&] { return !recordedArguments().empty(); });
        cancel.cancel();
    });
    // The hang set in the loop is still in force, so the script does not end by itself. The kind
    // failed, and not timedOut, shows that the cancel ended it.
    auto withdrawn = scriptingError([&] { ms::run("hang", 30, nullptr, &cancel); });
    withdraw.join();
    EXPECT_EQ(withdrawn.kind(), MailScriptingError::Kind::failed);
    EXPECT_EQ(withdrawn.text(), "the request was withdrawn while its script ran.");
}

TEST_F(MailScriptingRun, ValueWithNulIsRefusedBeforeAnythingRuns) {
    answer("done");
    // The length is given because a plain C string would stop at the NUL and pass just "A". A
    // process argument ends at a NUL too, so the script would be cut off there.
    auto e = scriptingError([] { ms::setFlagged(std::string("A\0B", 3), 1, true); });
    EXPECT_EQ(e.kind(), MailScriptingError::Kind::failed);
    EXPECT_TRUE(recordedArguments().empty());
}

// A runner that does not start is no answer from Mail, so the error has a type of its own and does
// not arrive as a MailScriptingError.
TEST_F(MailScriptingRun, RunnerThatCannotStartGivesTheSystemsError) {
    platform::setScriptRunnerPath((dir / "no-such-runner").string());
    EXPECT_THROW(ms::setRead("A", 1, true), std::system_error);
}

// 4 << 20 is 4,194,304 bytes; Linux with 4 KiB pages takes 131,072 in one argument, so 100,000
// plus the script around them still fits.
TEST_F(MailScriptingRun, AScriptTooLongForTheSystemSaysSo) {
    answer("done");
    // Longer than the system passes in one argument; a short one still runs.
    auto e =
        scriptingError([] { ms::saveDraft(OutgoingMail("me@x.org", "you@y.org", "Hi", std::string(4 << 20, 'b'))); });
    EXPECT_EQ(e.kind(), MailScriptingError::Kind::tooLong);
    EXPECT_EQ(e.description(),
              "The text is too long for the system to hand to Mail in one script. Shorten it, then try again.");
    EXPECT_NO_THROW(ms::saveDraft(OutgoingMail("me@x.org", "you@y.org", "Hi", std::string(100'000, 'b'))));
}

// Many callers at once: no more scripts run than the bound, the rest wait
// their turn without starting a runner, and a waiting caller that gives up
// never starts one.
TEST_F(MailScriptingRun, NoMoreScriptsRunAtOnceThanTheBound) {
    ::setenv("FAKE_OSA_HANG", "1", 1);
    Gate& gate = ms::scriptGate();
    // The gate is shared and its counter keeps growing, so the test compares with the value at its
    // start and not with zero.
    const size_t enteredBefore = gate.counts().entered;
    // Three times the bound makes sure that some callers wait: were the bound 4, 12 callers would
    // give 4 holders and 8 waiting.
    const size_t callers = 3 * ms::scriptsAtOnce;
    // One token for every caller: it is marked cancelled before any running
    // script is ended, so no waiter can take the turn an ended script leaves.
    CancelToken cancel;
    std::vector<std::thread> threads;
    // The hang and the limit of 600 seconds keep the scripts running until the cancel, so the
    // counts hold still while they are checked.
    for (size_t i = 0; i < callers; ++i)
        threads.emplace_back([&] { EXPECT_THROW(ms::run("hang", 600, nullptr, &cancel), MailScriptingError); });
    // Wait, without a clock, until every caller is running or waiting.
    while (gate.counts().holders + gate.counts().waiting < callers) std::this_thread::yield();
    const auto counts = gate.counts();
    EXPECT_EQ(counts.holders, ms::scriptsAtOnce);
    EXPECT_EQ(counts.waiting, callers - ms::scriptsAtOnce);
    EXPECT_LE(counts.peakHolders, ms::scriptsAtOnce);
    cancel.cancel();
    for (auto& thread : threads) thread.join();
    // Only the scripts that had their turn ever started.
    EXPECT_EQ(gate.counts().entered - enteredBefore, ms::scriptsAtOnce);
    // A cancelled run has to give its turn back; one kept would lower the bound for later scripts
    // in this program.
    EXPECT_EQ(gate.counts().holders, 0u);
}

// The callbacks of a withdrawn caller's token run one after another, and an
// earlier one may end running scripts (here the first, which ends them and
// lets the waiting caller look at the gate before any callback of its own
// runs): the turn an ended script leaves goes to no caller that has withdrawn.
TEST_F(MailScriptingRun, AWithdrawnCallerNeverTakesTheTurnAnEndedScriptLeaves) {
    ::setenv("FAKE_OSA_HANG", "1", 1);
    Gate& gate = ms::scriptGate();
    const size_t enteredBefore = gate.counts().entered;
    CancelToken running;    // the scripts that fill the gate
    CancelToken withdrawn;  // the caller that waits for a turn
    // Registered before the waiting caller starts, so it comes ahead of callbacks that run may add
    // to the same token; the test depends on that order.
    withdrawn.onCancel([&] {
        running.cancel();
        // Later callbacks are held back while this waits. A caller that relied on its own callback
        // alone, without looking at the token, would take the free turn here and push entered one
        // above the bound.
        corvane::testing::eventually("the withdrawn caller to stop waiting",
                                     [&] { return gate.counts().waiting == 0; });
    });
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ms::scriptsAtOnce; ++i)
        threads.emplace_back([&] { EXPECT_THROW(ms::run("hang", 600, nullptr, &running), MailScriptingError); });
    // The gate must be full before the next caller comes, or that caller would get a turn at once
    // and have nothing to wait for.
    EXPECT_TRUE(corvane::testing::eventually("every script to have its turn",
                                             [&] { return gate.counts().holders == ms::scriptsAtOnce; }));
    threads.emplace_back([&] { EXPECT_THROW(ms::run("hang", 600, nullptr, &withdrawn), MailScriptingError); });
    EXPECT_TRUE(
        corvane::testing::eventually("the caller to wait for a turn", [&] { return gate.counts().waiting == 1; }));
    withdrawn.cancel();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(gate.counts().entered - enteredBefore, ms::scriptsAtOnce);
    EXPECT_EQ(gate.counts().holders, 0u);
}

TEST(MailScriptingRunner, DefaultRunnerIsTheStandInBesideTheProgram) {
    // On Linux this link names the running program, so the expected path does not depend on the
    // current directory.
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(platform::scriptRunnerPath(), (self.parent_path() / "osascript-standin").string());
}

}  // namespace MailScriptingTest_cpp
}  // namespace
