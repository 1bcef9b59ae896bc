// The contract between each tool's schema and its handler, checked over every
// row of the tool table. Through the real handler, on a mail stand-in that
// records what it is asked: a number left out reaches the mail as the row's
// default, one at or past a bound as that bound; a flag left out reaches it as
// its default; a call without a required argument, or with a text, an id or a
// flag given as a value of another kind, never reaches it. And the
// schema tools/list publishes states exactly the row's numbers. Rows with a
// broken handler or schema show that the check finds what it looks for.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "MCPWire.hpp"
#include "TestSupport.hpp"
#include "ToolHandlers.hpp"
#include "ToolMail.hpp"
#include "ToolTable.hpp"

namespace corvane {
namespace {

namespace ts = corvane::testing;
using mcp::Value;
using server::ToolArgument;
using server::ToolCall;
using server::ToolMail;
using server::ToolRow;
namespace MCPToolContractTest_cpp {

using Kind = ToolArgument::Kind;
using Numbers = std::map<std::string, int64_t>;
using Flags = std::map<std::string, bool>;

// One operation the mail was asked for, with its numbers and flags under the
// names of the operation's parameters.
struct Asked {
    std::string operation;
    // Compared whole with the numbers the row promises, so a number too many or too few is a fault
    // just as a wrong one is.
    Numbers numbers;
    Flags flags;
};

// A mail that answers every operation with nothing and notes what it was asked.
class RecordingMail final : public ToolMail {
public:
    // In the order the calls came. CallCheck::call uses a new mail for each request, so the list
    // never holds what an earlier request asked.
    std::vector<Asked> asked;

    std::vector<MailAccount> accounts(CancelToken*) override {
        note("accounts");
        return {};
    }
    // The account is taken but not noted: the check compares numbers and flags alone. The names
    // noted must be what parameterName makes of the row's argument names, or the maps cannot
    // match.
    std::vector<Mailbox::InboxEntry> inbox(const std::optional<std::string>&, int64_t days, int64_t limit) override {
        note("inbox", {{"days", days}, {"limit", limit}});
        return {};
    }
    Mailbox::Message message(const std::string&, int64_t) override {
        note("message");
        return {};
    }
    void markRead(const std::string&, int64_t, bool read) override { note("markRead", {}, {{"read", read}}); }
    void flag(const std::string&, int64_t, bool flagged) override { note("flag", {}, {{"flagged", flagged}}); }
    void move(const std::string&, int64_t, const std::string&) override { note("move"); }
    void saveDraft(const std::string&, const std::string&, const std::string&, const std::string&) override {
        note("saveDraft");
    }
    // CallCheck::reaches counts an error answer as a fault, so the decision returned here has to
    // be one the handler does not answer as an error.
    Approval::Decision requestSend(const std::string&, const std::string&, const std::string&, const std::string&,
                                   CancelToken*) override {
        note("requestSend");
        return Approval::Decision::cancelled;
    }
    std::vector<ThreadItem> waitingOnThem(int64_t days, int64_t minAge, int64_t limit) override {
        note("waitingOnThem", {{"days", days}, {"minAge", minAge}, {"limit", limit}});
        return {};
    }
    std::vector<ThreadItem> waitingOnYou(int64_t days, int64_t limit, CancelToken*) override {
        note("waitingOnYou", {{"days", days}, {"limit", limit}});
        return {};
    }
    std::vector<BulkSender> bulkSenders(int64_t days, int64_t limit) override {
        note("bulkSenders", {{"days", days}, {"limit", limit}});
        return {};
    }
    UnsubscribeTarget unsubscribeTarget(const std::string&, int64_t) override {
        note("unsubscribeTarget");
        return UnsubscribeTarget::none();
    }
    std::vector<AttachmentHit> findAttachments(const std::optional<std::string>&, const std::optional<std::string>&,
                                               int64_t days, int64_t limit) override {
        note("findAttachments", {{"days", days}, {"limit", limit}});
        return {};
    }
    Digest digest(CancelToken*) override {
        note("digest");
        return {};
    }

private:
    void note(std::string operation, Numbers numbers = {}, Flags flags = {}) {
        asked.push_back({std::move(operation), std::move(numbers), std::move(flags)});
    }
};

// The operation's parameter an argument reaches: min_age reaches minAge.
std::string parameterName(const std::string& argument) {
    // Drops each underscore and raises the letter after it. For min_age, "min" is copied, the
    // underscore sets upper, "a" goes in as "A" and clears it, then "ge" follows: minAge. A name
    // without an underscore, such as days, comes out unchanged.
    std::string out;
    bool upper = false;
    for (char c : argument) {
        if (c == '_') {
            upper = true;
        } else {
            // toupper is undefined for a negative value other than EOF, which a plain char may
            // hold, hence the cast to unsigned char first.
            out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
    }
    return out;
}

// Serves both Numbers and Flags. The maps are sorted by name, so the text is the same on each run,
// as {days 3, limit 30} or {read false}; the cases of FindsEveryKindOfDisobedientRow look for
// pieces of it.
template <class Map>
std::string show(const Map& values) {
    std::string out = "{";
    // A size above 1 means something already follows the opening brace, so the comma is left off
    // before the first entry only.
    for (const auto& [name, value] : values) out += (out.size() > 1 ? ", " : "") + name + " " + Value(value).dump();
    return out + "}";
}

using Invoke = std::function<mcp::CallToolResult(ToolMail&, const mcp::CallToolRequest&)>;

// Calls one row with many arguments and notes each way its handler departs
// from the row.
class CallCheck {
public:
    // Derives from the row what a correct call gives and what must reach the mail. Later steps
    // copy these values and change one argument at a time.
    CallCheck(const ToolRow& row, Invoke invoke) : row_(row), invoke_(std::move(invoke)) {
        for (const auto& a : row.arguments) {
            if (a.kind == Kind::count) defaults_[parameterName(a.name)] = a.defaultValue.get<int64_t>();
            if (a.kind == Kind::flag) flagDefaults_[parameterName(a.name)] = a.defaultValue.get<bool>();
            // The least a call needs to be accepted: 42 for an id, an address for anything else. A
            // required count or flag would get the address too, so this fits rows whose required
            // arguments are texts and ids.
            if (a.required) base_[a.name] = a.kind == Kind::id ? Value(42) : Value("work@example.com");
        }
    }

    // Tries the bare call first, then each argument by its kind. Faults are gathered and not
    // thrown, so one run shows them all; a second run on the same object would add them again.
    std::vector<std::string> faults() {
        reaches("every optional argument left out", base_, defaults_, flagDefaults_);
        for (const auto& a : row_.arguments) {
            switch (a.kind) {
                case Kind::count:
                    checkCount(a);
                    break;
                case Kind::flag:
                    checkFlag(a);
                    break;
                case Kind::text:
                case Kind::id:
                    // An optional text or id left out needs no step of its own: the first call
                    // above already leaves it out.
                    if (a.required) checkRequired(a);
                    checkKind(a);
                    break;
            }
        }
        return faults_;
    }

private:
    void checkCount(const ToolArgument& a) {
        constexpr int64_t smallest = std::numeric_limits<int64_t>::min();
        constexpr int64_t largest = std::numeric_limits<int64_t>::max();
        struct Case {
            std::string name;
            Value given;
            int64_t reaches;
        };
        // For min_age, with minimum 0 and default 3: 0 reaches as 0, -1 and the smallest integer
        // as 0, and the text "1" as 3. A count given as a text is thus taken as left out, while a
        // text, id or flag of a wrong kind is refused. The minimum must lie above the smallest
        // int64_t, or subtracting 1 overflows.
        std::vector<Case> cases = {
            {"at its minimum", a.minimum, a.minimum},
            {"one below its minimum", a.minimum - 1, a.minimum},
            {"the smallest integer", smallest, a.minimum},
            {"given as a text", std::to_string(a.minimum + 1), a.defaultValue.get<int64_t>()},
        };
        if (a.maximum) {
            cases.push_back({"at its maximum", *a.maximum, *a.maximum});
            // With a maximum of 200, 201 must reach the mail as 200. The maximum itself has to be
            // below the largest int64_t for this sum to be defined.
            cases.push_back({"one over its maximum", *a.maximum + 1, *a.maximum});
            cases.push_back({"the largest integer", largest, *a.maximum});
        } else {
            // Without a maximum the number must arrive unchanged, even the largest one, so a cap
            // hidden in the handler shows up here.
            cases.push_back({"far past any bound", 1'000'000, 1'000'000});
            cases.push_back({"the largest integer", largest, largest});
        }
        for (const auto& c : cases) {
            Value arguments = base_;
            arguments[a.name] = c.given;
            // The other numbers keep their defaults in the expected map, so a handler that lets
            // this argument spill into another one is caught as well.
            Numbers numbers = defaults_;
            numbers[parameterName(a.name)] = c.reaches;
            reaches(a.name + " " + c.name, arguments, numbers, flagDefaults_);
        }
    }

    void checkFlag(const ToolArgument& a) {
        const bool byDefault = a.defaultValue.get<bool>();
        Value arguments = base_;
        // The default was tried by the bare call, so only its opposite is left: a handler that
        // ignores the flag can pass one of the two calls but not both.
        arguments[a.name] = !byDefault;
        Flags flags = flagDefaults_;
        flags[parameterName(a.name)] = !byDefault;
        reaches(a.name + " the other boolean", arguments, defaults_, flags);
        // Anything but a JSON boolean is refused: read as either value, it
        // would do one thing and the answer would let the caller believe the other.
        const struct {
            const char* name;
            Value given;
        } wrongKinds[] = {
            {"the text false", "false"},
            {"the text true", "true"},
            {"an empty text", ""},
            {"0", 0},
            {"1", 1},
            {"0.0", 0.0},
            {"null", nullptr},
            {"a list", Value::array({false})},
            {"an object", Value::object()},
        };
        for (const auto& c : wrongKinds) {
            Value given = base_;
            given[a.name] = c.given;
            refused(a.name + " given as " + c.name, given, a.name + " must be true or false");
        }
    }

    void checkRequired(const ToolArgument& a) {
        Value leftOut = base_;
        leftOut.erase(a.name);
        // The row has one sentence for a missing argument, whichever it is. For move_message,
        // leaving out account, id or mailbox gives the same "account, id and mailbox are
        // required".
        refused(a.name + " left out", leftOut, row_.missing);
    }

    // A text or an id given as a value its reader does not take is refused,
    // naming it, as a flag is: read as left out, a required one was answered
    // as missing though the caller gave it, and an optional one did without
    // what the caller asked for.
    void checkKind(const ToolArgument& a) {
        // One table serves both kinds. A text argument takes the five texts and must refuse the
        // other seven values; an id argument takes only "42" and 7 and must refuse the other ten.
        const struct {
            const char* name;
            Value given;
            bool isText;  // a text, which a text argument takes
            bool isID;    // a message id, which an id argument takes
        } values[] = {
            {"a word", "abc", true, false},
            {"digits with a letter", "42x", true, false},
            {"digits after a space", " 42", true, false},
            {"an empty text", "", true, false},
            {"digits as text", "42", true, true},
            {"an integer", 7, false, true},
            {"a fraction", 42.5, false, false},
            {"past the largest id", Value(std::numeric_limits<uint64_t>::max()), false, false},
            {"true", true, false, false},
            {"null", nullptr, false, false},
            {"a list", Value::array({"work@example.com"}), false, false},
            {"an object", Value::object(), false, false},
        };
        const std::string sentence = a.name + (a.kind == Kind::id ? " must be a whole number" : " must be a string");
        for (const auto& v : values) {
            // Values the kind takes are skipped, not tried: what they do is up to the tool, and an
            // empty text, for one, may be turned down with another sentence.
            if (a.kind == Kind::id ? v.isID : v.isText) continue;
            Value given = base_;
            given[a.name] = v.given;
            refused(a.name + " given as " + v.name, given, sentence);
        }
    }

    struct Outcome {
        mcp::CallToolResult result;
        std::vector<Asked> asked;
    };
    // Sends one request through invoke_, which is either the server's whole handler or a changed
    // row, and returns the answer with what the mail was asked meanwhile.
    Outcome call(const Value& arguments) {
        RecordingMail mail;
        mcp::CallToolRequest request;
        request.name = row_.name;
        request.arguments = arguments;
        // The request carries a token as a real one would; handlers pass it on to operations such
        // as waitingOnYou.
        request.cancel = std::make_shared<CancelToken>();
        auto result = invoke_(mail, request);
        return {std::move(result), std::move(mail.asked)};
    }
    static std::string text(const mcp::CallToolResult& result) {
        return result.content.empty() ? std::string() : result.content[0].plain();
    }

    // Expects a call to succeed and to ask the mail exactly once. An error or another number of
    // operations ends the check at once, since there is then no single operation to compare, and
    // with none asked the list would have no first entry.
    void reaches(const std::string& what, const Value& arguments, const Numbers& numbers, const Flags& flags) {
        const Outcome outcome = call(arguments);
        if (outcome.result.isError) return fault(what + ": answered " + text(outcome.result));
        if (outcome.asked.size() != 1)
            return fault(what + ": asked the mail " + std::to_string(outcome.asked.size()) + " times");
        const Asked& asked = outcome.asked[0];
        if (asked.numbers != numbers)
            fault(what + ": " + asked.operation + " got " + show(asked.numbers) + ", the row says " + show(numbers));
        if (asked.flags != flags)
            fault(what + ": " + asked.operation + " got " + show(asked.flags) + ", the row says " + show(flags));
    }

    // The answer and the mail are checked apart: a handler may give the right sentence and still
    // have acted before it refused.
    void refused(const std::string& what, const Value& arguments, const std::string& detail) {
        const Outcome outcome = call(arguments);
        const std::string expected = "Invalid params: " + detail;
        if (!outcome.result.isError || text(outcome.result) != expected)
            fault(what + ": answered " + text(outcome.result) + ", not " + expected);
        if (!outcome.asked.empty()) fault(what + ": the mail was asked anyway");
    }

    // The row's name and a comma come first, giving "list_inbox, limit at its maximum: ...". Case
    // texts such as ", limit " rely on that form.
    void fault(std::string text) { faults_.push_back(row_.name + ", " + std::move(text)); }

    // Held by reference, so the row must outlive the check.
    const ToolRow& row_;
    Invoke invoke_;
    // Starts as an object and not as null, so a tool without required arguments is called with {}.
    Value base_ = Value::object();
    Numbers defaults_;
    Flags flagDefaults_;
    std::vector<std::string> faults_;
};

// Each way a published descriptor states other numbers than its row holds.
std::vector<std::string> schemaFaults(const ToolRow& row, const Value& published) {
    // Compares in both directions: the sizes show an argument published beyond the row's, which
    // the loop over the row would never meet, and the loop shows one that is lacking. Absent keys
    // read as empty values and end as faults.
    std::vector<std::string> faults;
    auto fault = [&](const std::string& text) { faults.push_back(row.name + ", " + text); };
    const Value& schema = published.value("inputSchema", Value::object());
    const Value& properties = schema.value("properties", Value::object());
    if (properties.size() != row.arguments.size())
        fault("publishes " + std::to_string(properties.size()) + " arguments, the row has " +
              std::to_string(row.arguments.size()));
    Value required = Value::array();
    for (const auto& a : row.arguments) {
        // Noted before the argument is looked up, so one that is not published still counts in the
        // comparison of required names at the end. That comparison depends on order: names must be
        // published in the row's order.
        if (a.required) required.push_back(a.name);
        if (!properties.contains(a.name)) {
            fault(a.name + " is not published");
            continue;
        }
        const Value& property = properties[a.name];
        // An absent default reads as null, so an argument whose row holds a null default must
        // publish none, or null.
        const Value published = property.value("default", Value());
        if (published != a.defaultValue)
            fault(a.name + " publishes the default " + published.dump() + ", the row applies " + a.defaultValue.dump());
        // Kept in a variable because the matches in m point into this text and are read after the
        // search returns.
        const std::string description = property.value("description", "");
        std::smatch m;
        // In "Maximum results. Default 100, max 500." this captures 100 and the search further
        // down captures 500. "Maximum" does not match there, as a blank and digits must follow
        // "max".
        const bool statesDefault = std::regex_search(description, m, std::regex(R"(\bDefault (-?\d+)\b)"));
        if (statesDefault && m[1] != a.defaultValue.dump())
            fault(a.name + " reads \"" + description + "\", the row's default is " + a.defaultValue.dump());
        // Only a count has to state its default in words. A stated maximum must be true, but
        // leaving it unsaid is no fault.
        if (a.kind == Kind::count && !statesDefault)
            fault(a.name + " reads \"" + description + "\", without its default");
        if (std::regex_search(description, m, std::regex(R"(\bmax (\d+)\b)")) &&
            (!a.maximum || m[1] != std::to_string(*a.maximum)))
            fault(a.name + " reads \"" + description + "\", the row's maximum is " +
                  (a.maximum ? std::to_string(*a.maximum) : "none"));
    }
    if (schema.value("required", Value::array()) != required)
        fault("publishes required " + schema.value("required", Value::array()).dump() + ", the row " + required.dump());
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "\n  " + line;
    return out;
}

class ToolContract : public ::testing::Test {
protected:
    // Every call stamps the usage file in the settings folder: a home of our own.
    static void SetUpTestSuite() {
        // One home serves the whole suite. The old HOME is copied into a string before setenv,
        // which may invalidate the pointer getenv gave.
        home_ = new ts::TempDir;
        const char* previous = std::getenv("HOME");
        previousHome_ = previous ? previous : "";
        ::setenv("HOME", home_->path().c_str(), 1);
    }
    // HOME is put back before the folder is deleted, so it never names a folder that is gone.
    static void TearDownTestSuite() {
        ::setenv("HOME", previousHome_.c_str(), 1);
        delete home_;
        home_ = nullptr;
    }

    // Finds the row by the request's name, as the server does. FindsEveryKindOfDisobedientRow uses
    // callTool instead, because a changed copy of a row is not in the table.
    static Invoke realHandler() {
        return
            [](ToolMail& mail, const mcp::CallToolRequest& request) { return server::handleToolCall(mail, request); };
    }

    // The descriptors the built program lists.
    static Value toolsListed() {
        ts::ServerProgram program(ts::binDir() / "corvane-mcp", {{"HOME", home_->path().string()}});
        program.send(ts::initializeLine(1, "2025-06-18"));
        // Takes the answer to initialize off the stream, so that the next one read belongs to
        // tools/list. The initialized line is a notification and gets no answer.
        program.next();
        program.send(ts::initializedLine());
        program.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
        const Value answer = program.next();
        program.expectEndsCleanly();
        return answer["result"].value("tools", Value::array());
    }

    static inline ts::TempDir* home_ = nullptr;
    static inline std::string previousHome_;
};

TEST_F(ToolContract, EveryHandlerAppliesItsRowsDefaultsBoundsAndRequiredArguments) {
    size_t numbers = 0, flags = 0;
    for (const auto& row : server::toolRows()) {
        const auto faults = CallCheck(row, realHandler()).faults();
        EXPECT_TRUE(faults.empty()) << joined(faults);
        for (const auto& a : row.arguments) {
            // Adds 1 for an argument of that kind and 0 for others. Without these totals a table
            // that lost its counts or flags would pass with nothing checked.
            numbers += a.kind == Kind::count;
            flags += a.kind == Kind::flag;
        }
    }
    // The check has numbers and flags to check: each day and row limit of the
    // table, read and flagged.
    EXPECT_GT(numbers, 0u);
    EXPECT_GT(flags, 0u);
}

TEST_F(ToolContract, ToolsListStatesEachRowsNumbers) {
    const Value listed = toolsListed();
    const auto& rows = server::toolRows();
    // Must stop the test on a mismatch, because the loop reads both lists by the same index. The
    // program has to list its tools in the table's order.
    ASSERT_EQ(listed.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(listed[i].value("name", ""), rows[i].name);
        const auto faults = schemaFaults(rows[i], listed[i]);
        EXPECT_TRUE(faults.empty()) << joined(faults);
    }
}

// A row whose handler or schema disobeys it, made from a real row: the check
// finds the fault, and names the argument at fault.
TEST_F(ToolContract, FindsEveryKindOfDisobedientRow) {
    struct Case {
        const char* name;
        const char* tool;
        std::function<void(ToolRow&)> breakRow;
        const char* named;  // a text every fault found holds
    } cases[] = {
        {"a limit written into the handler", "list_inbox",
         [](ToolRow& r) {
             // The row's default limit is 30 too, so the bare call passes; the bounds give it
             // away, as a limit of 1 still reaches the mail as 30.
             r.handler = [](ToolMail& m, const ToolCall& c) {
                 m.inbox(c.text("account"), c.count("days"), 30);
                 return mcp::CallToolResult::ok("[]");
             };
         },
         ", limit "},
        {"days and limit swapped", "waiting_on_you",
         [](ToolRow& r) {
             r.handler = [](ToolMail& m, const ToolCall& c) {
                 // With the defaults 30 days and limit 50, the mail gets {days 50, limit 30} where
                 // the row says {days 30, limit 50}.
                 m.waitingOnYou(c.count("limit"), c.count("days"), c.cancel());
                 return mcp::CallToolResult::ok("[]");
             };
         },
         "waitingOnYou got"},
        {"a cap tighter than the row's", "list_bulk_senders",
         [](ToolRow& r) {
             r.handler = [](ToolMail& m, const ToolCall& c) {
                 // The default of 200 passes through the cap unharmed. The fault appears at the
                 // row's maximum, where 500 is given and 200 arrives.
                 m.bulkSenders(c.count("days"), std::min<int64_t>(c.count("limit"), 200));
                 return mcp::CallToolResult::ok("[]");
             };
         },
         ", limit "},
        {"a floor above the row's", "waiting_on_them",
         [](ToolRow& r) {
             r.handler = [](ToolMail& m, const ToolCall& c) {
                 // The default 3 is above this floor and passes; only 0 and anything clamped to 0
                 // arrive as 1.
                 m.waitingOnThem(c.count("days"), std::max<int64_t>(c.count("min_age"), 1), c.count("limit"));
                 return mcp::CallToolResult::ok("[]");
             };
         },
         ", min_age "},
        {"a flag that ignores its default", "mark_read",
         [](ToolRow& r) {
             r.handler = [](ToolMail& m, const ToolCall& c) {
                 // The flag is never read here, yet each fault must hold "got {read false}". So
                 // the case passes only if callTool itself refuses a flag of the wrong kind before
                 // it runs the handler.
                 m.markRead(c.requiredText("account"), c.requiredID("id"), false);
                 return mcp::CallToolResult::ok("done");
             };
         },
         "got {read false}"},
        {"a number the row does not declare", "digest",
         [](ToolRow& r) {
             r.handler = [](ToolMail& m, const ToolCall& c) {
                 // count throws while the arguments are being evaluated, so the mail is not asked.
                 // The fault quotes the answer, which has to name the logic_error.
                 m.bulkSenders(90, c.count("limit"));
                 return mcp::CallToolResult::ok("{}");
             };
         },
         "(logic_error)"},
        {"a default changed but not its text", "find_attachments",
         [](ToolRow& r) {
             for (auto& a : r.arguments) {
                 if (a.name == "limit") {
                     // The handler and the published default both follow the changed row and agree
                     // on 50, so the sentence that still says 100 is the only thing at odds.
                     a.defaultValue = 50;
                     a.description = "Maximum results. Default 100, max 500.";
                 }
             }
         },
         "Default 100"},
        {"a maximum stated that the row does not apply", "waiting_on_them",
         [](ToolRow& r) {
             for (auto& a : r.arguments) {
                 if (a.name == "min_age")
                     a.description = "Only messages at least this many days old. Default 3, max 90.";
             }
         },
         "max 90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so breaking it leaves the shared table as it was for other tests. The lambda and
        // CallCheck both refer to it, and it lives to the end of this round.
        ToolRow row = *server::findTool(c.tool);
        c.breakRow(row);
        auto faults = CallCheck(row, [&row](ToolMail& mail, const mcp::CallToolRequest& request) {
                          return server::callTool(row, mail, request);
                      }).faults();
        const auto published = schemaFaults(row, row.descriptor().toJson());
        faults.insert(faults.end(), published.begin(), published.end());
        // Needed before the loop, which would pass without looking at anything if no fault were
        // found.
        ASSERT_FALSE(faults.empty());
        // Holds for each fault, not just one: the check must also blame nothing besides the broken
        // part.
        for (const auto& f : faults) EXPECT_NE(f.find(c.named), std::string::npos) << f;
    }
}

}  // namespace MCPToolContractTest_cpp

}  // namespace
}  // namespace corvane
