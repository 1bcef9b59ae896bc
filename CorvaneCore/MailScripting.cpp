/*
 * Builds AppleScript texts, runs each in a child process and turns the answer into accounts, a
 * mailbox name or a MailScriptingError. An operation takes its text from the script namespace and
 * hands it to run, or to runUntrimmed for the account listing, so that both share the same checks
 * and error mapping. Two process-wide objects link the calls: the gate that bounds the Mail
 * scripts and the token that endAll cancels. The words a script returns, such as "opened" or
 * "none", are compared literally by its operation, so the two must change together.
 */
#include "MailScripting.hpp"

#include <unicode/uchar.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "Gate.hpp"
#include "Platform/ScriptRunner.hpp"
#include "Process.hpp"
#include "Text.hpp"

namespace corvane {

// Records

std::string MailAccount::primaryAddress() const {
    std::string lowerName = text::lowercased(name);
    if (addresses.empty()) return lowerName;
    // The search runs in a lower-cased name, so it counts on addresses that are lower-case
    // already, as parseAccountLines makes them.
    for (const auto& address : addresses) {
        if (text::contains(lowerName, address)) return address;
    }
    return addresses.front();
}

json::Json MailAccount::toJson() const {
    json::Json out = json::Json::object();
    out["id"] = id;
    out["name"] = name;
    out["enabled"] = enabled;
    out["addresses"] = addresses;
    return out;
}

MailAccount MailAccount::fromJson(const json::Json& value) {
    json::requireObject(value, "account");
    MailAccount account;
    account.id = json::requireString(value, "id");
    account.name = json::requireString(value, "name");
    account.enabled = json::requireBool(value, "enabled");
    account.addresses = json::requireStringArray(value, "addresses");
    return account;
}

// Inside the body these names would mean the parameters, already moved from, and not the members.
OutgoingMail::OutgoingMail(std::string from, std::string to, std::string subject, std::string body)
    : from(std::move(from)), to(std::move(to)), subject(std::move(subject)), body(std::move(body)) {}

std::string OutgoingMail::oneLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    size_t i = 0;
    while (i < value.size()) {
        // nextCodePoint moves i past the character it returns, which is what ends the loop.
        char32_t c = text::nextCodePoint(value, i);
        auto type = u_charType(static_cast<UChar32>(c));
        // U+2028 and U+2029 belong to neither of the two categories tested below, so they have to
        // be listed here. A carriage return followed by a line feed counts as two characters and
        // gives two spaces.
        bool lineEnd = c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (lineEnd || type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            out += ' ';
        } else {
            text::appendCodePoint(out, c);
        }
    }
    return out;
}

// The body keeps its line ends. Normalizing twice changes nothing, since a space maps to itself,
// so compose may be given a message that is normalized already.
OutgoingMail OutgoingMail::normalized() const {
    return OutgoingMail(oneLine(from), oneLine(to), oneLine(subject), body);
}

json::Json OutgoingMail::toJson() const {
    json::Json out = json::Json::object();
    out["from"] = from;
    out["to"] = to;
    out["subject"] = subject;
    out["body"] = body;
    return out;
}

OutgoingMail OutgoingMail::fromJson(const json::Json& value) {
    json::requireObject(value, "outgoing mail");
    return OutgoingMail(json::requireString(value, "from"), json::requireString(value, "to"),
                        json::requireString(value, "subject"), json::requireString(value, "body"));
}

std::string MailScriptingError::description() const { return description(platform::desktop()); }

// Taking the desktop as an argument lets either wording be produced on any platform; the overload
// without one asks for the current desktop.
std::string MailScriptingError::description(platform::Desktop desktop) const {
    const std::string refused =
        desktop == platform::Desktop::mac ? "Mail.app refused: " : "The Mail stand-in refused: ";
    switch (kind_) {
        case Kind::failed:
            return refused + text_;
        case Kind::notAuthorized:
            return "macOS blocked Corvane from controlling Mail. System Settings > Privacy & Security > Automation: "
                   "allow Corvane to control Mail, then try again.";
        case Kind::messageGone:
            return "That message is no longer in Mail. The list was out of date and has been refreshed.";
        case Kind::tooLong:
            return "The text is too long for the system to hand to Mail in one script. Shorten it, then try again.";
        case Kind::timedOut: {
            // Whole seconds as whole numbers: "30", not "30.000000".
            char seconds[32];
            // %g drops trailing zeros but keeps a fraction, so 0.5 gives "0.5"; its six
            // significant digits fit the buffer easily.
            std::snprintf(seconds, sizeof seconds, "%g", seconds_);
            return std::string(desktop == platform::Desktop::mac ? "Mail.app" : "The Mail stand-in") +
                   " did not answer within " + seconds + " seconds.";
        }
        case Kind::notShown:
            return "The message cannot be shown here: there is no desktop to show it on.";
        case Kind::windowFailed:
            return "The message cannot be shown here: its window failed to open.";
    }
    // Reached only if kind_ holds none of the enumerators. With no default label in the switch, a
    // compiler can warn when a new kind has no text.
    return refused + text_;
}

namespace MailScripting {

const std::vector<std::string> trashNames = {"Trash", "Deleted Messages", "Deleted Items", "Bin"};
const std::vector<std::string> junkNames = {"Junk", "Spam", "Junk E-mail", "Junk Email", "Bulk Mail"};

// Runner

Gate& scriptGate() {
    // A function-local static is initialised once even when several threads arrive together, so
    // they all share one gate, and no destructor at exit takes it from a thread that still holds a
    // turn.
    static auto* gate = new Gate(scriptsAtOnce);  // for the whole process, never destroyed
    return *gate;
}

namespace {
namespace MailScripting_cpp {

// Cancelled once the program ends its scripts; never destroyed.
CancelToken& ending() {
    static auto* token = new CancelToken;
    return *token;
}

// A token cancelled by the caller's or by the program's end, whichever
// comes first; the callbacks go with it.
class EitherToken {
public:
    explicit EitherToken(CancelToken* caller) : caller_(caller) {
        // The lambda holds its own shared pointer to the token and not this object, so a callback
        // that is already running stays valid after the destructor.
        auto cancel = [token = token_] { token->cancel(); };
        endingID_ = ending().onCancel(cancel);
        if (caller_) callerID_ = caller_->onCancel(cancel);
    }
    ~EitherToken() {
        // The ending token lives as long as the process, so without this each run would leave a
        // callback behind on it. The caller's token must still exist here, hence it has to outlive
        // the run.
        ending().removeCallback(endingID_);
        if (caller_) caller_->removeCallback(callerID_);
    }
    // A copy would remove the same two callbacks a second time.
    EitherToken(const EitherToken&) = delete;
    EitherToken& operator=(const EitherToken&) = delete;
    CancelToken* get() const { return token_.get(); }
    // Whether the caller or the program has withdrawn, seen as soon as either
    // is cancelled: the token above follows only once that token's earlier
    // callbacks have run, and those may end running scripts and free turns.
    bool withdrawn() const { return (caller_ && caller_->isCancelled()) || ending().isCancelled(); }
    // A turn at the gate of Mail's scripts; none once withdrawn.
    std::optional<Gate::Pass> enter(Gate& gate) const { return gate.enter({caller_, &ending()}); }

private:
    // Shared with the callbacks, which may still run as this goes.
    std::shared_ptr<CancelToken> token_ = std::make_shared<CancelToken>();
    CancelToken* caller_;
    size_t endingID_ = 0;
    size_t callerID_ = 0;
};

// Runs the script and returns its decoded output untrimmed.
std::string runUntrimmed(std::string_view script, double timeout, std::shared_ptr<Clock> clock,
                         CancelToken* callerCancel, Lane lane) {
    // Checked first, so a refused script neither registers callbacks nor waits for a turn.
    if (script.find('\0') != std::string_view::npos) {
        throw MailScriptingError::failed("a value holds a NUL character, which a script cannot carry.");
    }
    // Declared before the turn and therefore destroyed after it: on return or throw the turn is
    // given back first, then the callbacks are removed.
    const EitherToken cancel(callerCancel);
    const auto withdrawn = [] {
        return MailScriptingError::failed("the request was withdrawn before its script ran.");
    };
    const auto withdrawnWhileRunning = [] {
        return MailScriptingError::failed("the request was withdrawn while its script ran.");
    };
    // Held until the function is left, by an exception too, so the place is freed only after the
    // process call is over. In the dialog lane it stays empty and the gate is not touched.
    std::optional<Gate::Pass> turn;
    if (lane == Lane::mail) {
        turn = cancel.enter(scriptGate());
        if (!turn) throw withdrawn();
    }
    // Covers the dialog lane, which never asked the gate, and a withdrawal that came just after
    // the turn was granted. It asks both source tokens directly, because the joint token can lag
    // behind them.
    if (cancel.withdrawn()) throw withdrawn();
    Process::Options options;
    options.timeout = Seconds(timeout);
    options.clock = std::move(clock);
    options.cancel = cancel.get();
    Process::Result result;
    try {
        // The whole script travels as a single argument, so the system's limit on argument size
        // bounds its length; exceeding that is the one start failure given a kind of its own.
        result = Process::run(platform::scriptRunnerPath(), {"-e", std::string(script)}, options);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::argument_list_too_long) throw MailScriptingError::tooLong();
        throw;  // any other reason the runner cannot start passes on unchanged
    }
    if (result.succeeded()) return text::repairUTF8(result.output);
    // The watchdog ended it: its status is the signal's, not the script's.
    if (result.timedOut) throw MailScriptingError::timedOut(timeout);
    // When both marks are set the time-out is what gets reported, since it is tested first. Both
    // tests must precede the reading of the error text, which an ended script may have left empty
    // or cut short.
    if (result.cancelled) throw withdrawnWhileRunning();

    std::string error = text::trimWhiteSpace(text::repairUTF8(result.error));
    // Either mark is enough, anywhere in the text, so a refusal that carries only the number is
    // still recognised.
    if (text::contains(error, "-1743") || text::contains(error, "Not authorized")) {
        throw MailScriptingError::notAuthorized();
    }
    // A script that fails silently with status 1 is reported as "exit 1".
    if (error.empty()) error = "exit " + std::to_string(result.status);
    throw MailScriptingError::failed(error);
}

bool isLineFeedOrReturn(char32_t c) { return c == '\n' || c == '\r'; }

}  // namespace MailScripting_cpp
}  // namespace

// Trimming lets the operations compare the answer with a bare word although a line end follows it.
// It takes tabs as well, so output whose outer fields may be empty has to come from runUntrimmed.
std::string run(std::string_view script, double timeout, std::shared_ptr<Clock> clock, CancelToken* cancel, Lane lane) {
    return text::trimWhiteSpace(MailScripting_cpp::runUntrimmed(script, timeout, std::move(clock), cancel, lane));
}

// Running scripts are reached through the callbacks EitherToken registered, waiting ones through
// the token given to the gate, and later ones through withdrawn(). Nothing resets the token.
void endAll() { MailScripting_cpp::ending().cancel(); }

// Texts

std::string literal(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    // Working byte by byte is sound for UTF-8, where no byte of a multi-byte character equals a
    // quote or a backslash. Each input byte is looked at once, so an added backslash is not
    // doubled again: a"b\c becomes "a\"b\\c".
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::vector<MailAccount> parseAccountLines(std::string_view output) {
    std::vector<MailAccount> accounts;
    for (const auto& line : text::split(output, "\n", true)) {
        auto fields = text::split(line, "\t");
        // Malformed lines are skipped without an error. An account without addresses still has
        // four fields, the last one empty, because its line ends in a tab; without that tab it
        // would count three and be dropped here.
        if (fields.size() < 4 || fields[0].empty()) continue;
        MailAccount account;
        account.id = fields[0];
        account.name = fields[1];
        // Any word other than exactly "true" reads as disabled.
        account.enabled = fields[2] == "true";
        for (const auto& piece : text::split(fields[3], ",", true)) {
            // Blanks go before the emptiness test, so a piece made only of blanks adds no address:
            // " ABC , " yields just "abc".
            std::string address = text::lowercased(text::trimBlanks(piece));
            if (!address.empty()) account.addresses.push_back(std::move(address));
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}

namespace script {

namespace {
namespace MailScripting_cpp {

const char* boolWord(bool value) { return value ? "true" : "false"; }

// Two names give {"Trash", "Bin"}. An empty list gives {}, over which the script's loop does not
// run, so moveToExisting's script answers "none".
std::string candidateList(const std::vector<std::string>& candidates) {
    std::string out = "{";
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) out += ", ";
        out += literal(candidates[i]);
    }
    out += "}";
    return out;
}

bool isAngleOrSpace(char32_t c) { return c == '<' || c == '>' || c == ' '; }

}  // namespace MailScripting_cpp
}  // namespace

// Looks in the inbox only, so the operations built on it do not find a message that has been moved
// elsewhere. The parentheses keep the reference whole inside a longer statement.
std::string messageRef(std::string_view accountID, int64_t id) {
    return "(first message of mailbox \"INBOX\" of account id " + literal(accountID) + " whose id is " +
           std::to_string(id) + ")";
}

// The layout is what parseAccountLines expects: id, name, enabled and addresses parted by tabs,
// one account a line. Turning a list into text puts the current delimiters between its items, so
// they are set to a comma for the addresses and cleared afterwards.
std::string listAccounts() {
    return "tell application \"Mail\"\n"
           "  set out to \"\"\n"
           "  repeat with acc in accounts\n"
           "    set AppleScript's text item delimiters to \",\"\n"
           "    set addrs to (email addresses of acc) as text\n"
           "    set AppleScript's text item delimiters to \"\"\n"
           "    set out to out & (id of acc) & tab & (name of acc) & tab & (enabled of acc) & tab & addrs & linefeed\n"
           "  end repeat\n"
           "  return out\n"
           "end tell";
}

// Tries the inbox first and then goes through the mailboxes of the account. Each open has its own
// try, because a lookup that finds nothing raises an error, and the first mailbox without the
// message would otherwise end the search.
std::string reveal(std::string_view accountID, int64_t id) {
    std::string ID = std::to_string(id);
    return "tell application \"Mail\"\n"
           "  set acc to account id " +
           literal(accountID) +
           "\n"
           "  try\n"
           "    open (first message of mailbox \"INBOX\" of acc whose id is " +
           ID +
           ")\n"
           "    activate\n"
           "    return \"opened\"\n"
           "  end try\n"
           "  repeat with mb in mailboxes of acc\n"
           "    try\n"
           "      open (first message of mb whose id is " +
           ID +
           ")\n"
           "      activate\n"
           "      return \"opened\"\n"
           "    end try\n"
           "  end repeat\n"
           "  return \"gone\"\n"
           "end tell";
}

std::string setRead(std::string_view accountID, int64_t id, bool read) {
    return "tell application \"Mail\" to set read status of " + messageRef(accountID, id) + " to " +
           MailScripting_cpp::boolWord(read);
}

std::string setFlagged(std::string_view accountID, int64_t id, bool flagged) {
    return "tell application \"Mail\" to set flagged status of " + messageRef(accountID, id) + " to " +
           MailScripting_cpp::boolWord(flagged);
}

// The mailbox has to exist before the move names it as target, so the creation comes first. One
// quoted text serves the test, the creation and the move, which keeps all three on the same name.
std::string move(std::string_view accountID, int64_t id, std::string_view toMailbox) {
    std::string box = literal(toMailbox);
    return "tell application \"Mail\"\n"
           "  set acc to account id " +
           literal(accountID) +
           "\n"
           "  if not (exists mailbox " +
           box +
           " of acc) then\n"
           "    make new mailbox at acc with properties {name:" +
           box +
           "}\n"
           "  end if\n"
           "  move " +
           messageRef(accountID, id) + " to mailbox " + box +
           " of acc\n"
           "end tell";
}

// The outer loop goes over the candidates, so their order decides and not Mail's: with Trash
// before Bin in the list, Trash wins even if the account shows Bin first. An exit repeat leaves
// only the inner loop, hence the second test after it. The loop variable refers to a list item, so
// it is turned into text before the comparison.
std::string moveToExisting(std::string_view accountID, int64_t id, const std::vector<std::string>& candidates) {
    return "tell application \"Mail\"\n"
           "  set acc to account id " +
           literal(accountID) +
           "\n"
           "  set target to missing value\n"
           "  repeat with wanted in " +
           MailScripting_cpp::candidateList(candidates) +
           "\n"
           "    repeat with mb in mailboxes of acc\n"
           "      if name of mb is (wanted as text) then\n"
           "        set target to mb\n"
           "        exit repeat\n"
           "      end if\n"
           "    end repeat\n"
           "    if target is not missing value then exit repeat\n"
           "  end repeat\n"
           "  if target is missing value then return \"none\"\n"
           "  move " +
           messageRef(accountID, id) +
           " to target\n"
           "  return name of target\n"
           "end tell";
}

// Searches each mailbox of that name until one holds the message, and answers "gone" if none does
// or no mailbox has the name. The Message-ID header is tried first, since it stays with a message
// through a move; the numeric id is the fallback. msg is reset for each mailbox, so the test after
// the lookups sees only that mailbox's result.
std::string moveBackToInbox(std::string_view accountID, std::string_view fromMailbox, int64_t id,
                            const std::optional<std::string>& messageIDHeader) {
    std::string lookup;
    // With no header the lookup text stays empty and msg is still missing value, so the script
    // goes straight to the numeric id.
    if (messageIDHeader) {
        // The comparison is made on the bare form: "<abc>" becomes "abc". Only the ends are
        // trimmed.
        std::string header = text::trimIf(*messageIDHeader, MailScripting_cpp::isAngleOrSpace);
        lookup =
            "try\n"
            "        set msg to first message of mb whose message id is " +
            literal(header) +
            "\n"
            "      end try";
    }
    return "tell application \"Mail\"\n"
           "  set acc to account id " +
           literal(accountID) +
           "\n"
           "  repeat with mb in mailboxes of acc\n"
           "    if name of mb is " +
           literal(fromMailbox) +
           " then\n"
           "      set msg to missing value\n"
           "      " +
           lookup +
           "\n"
           "      if msg is missing value then\n"
           "        try\n"
           "          set msg to first message of mb whose id is " +
           std::to_string(id) +
           "\n"
           "        end try\n"
           "      end if\n"
           "      if msg is not missing value then\n"
           "        move msg to mailbox \"INBOX\" of acc\n"
           "        return \"moved\"\n"
           "      end if\n"
           "    end if\n"
           "  end repeat\n"
           "  return \"gone\"\n"
           "end tell";
}

// Normalizing here means that no caller can hand Mail a sender, recipient or subject spread over
// lines. The recipient is added in a separate step because it is an element of the message, which
// has to be made first, and send or save comes last, once the message is complete.
std::string compose(const OutgoingMail& original, ComposeAction action) {
    OutgoingMail mail = original.normalized();
    return "tell application \"Mail\"\n"
           "  set msg to make new outgoing message with properties {sender:" +
           literal(mail.from) + ", subject:" + literal(mail.subject) + ", content:" + literal(mail.body) +
           ", visible:false}\n"
           "  tell msg\n"
           "    make new to recipient at end of to recipients with properties {address:" +
           literal(mail.to) +
           "}\n"
           "  end tell\n"
           "  " +
           (action == ComposeAction::send ? "send" : "save") +
           " msg\n"
           "end tell";
}

}  // namespace script

// Operations

std::vector<MailAccount> listAccounts(CancelToken* cancel) {
    // Only line ends are trimmed here: trimming tabs as well would take the
    // empty address field off the last line, and an account without addresses
    // listed last would be lost.
    auto output =
        MailScripting_cpp::runUntrimmed(script::listAccounts(), listAccountsTimeout, nullptr, cancel, Lane::mail);
    // Output ending in "true", a tab and a line feed loses only the line feed, so its last line
    // still splits into four fields.
    return parseAccountLines(text::trimIf(output, MailScripting_cpp::isLineFeedOrReturn));
}

// The first three words have fixed meanings; any other answer, "gone" included, counts as a
// missing message.
void reveal(std::string_view accountID, int64_t id) {
    const std::string answer = run(script::reveal(accountID, id), revealTimeout);
    if (answer == "opened") return;
    if (answer == notShownAnswer) throw MailScriptingError::notShown();
    if (answer == windowFailedAnswer) throw MailScriptingError::windowFailed();
    throw MailScriptingError::messageGone();
}

// The output is ignored here, as in setFlagged and move: a failure shows only as the exception run
// throws.
void setRead(std::string_view accountID, int64_t id, bool read) {
    run(script::setRead(accountID, id, read), changeTimeout);
}

void setFlagged(std::string_view accountID, int64_t id, bool flagged) {
    run(script::setFlagged(accountID, id, flagged), changeTimeout);
}

void move(std::string_view accountID, int64_t id, std::string_view toMailbox) {
    run(script::move(accountID, id, toMailbox), changeTimeout);
}

std::string moveToExisting(std::string_view accountID, int64_t id, const std::vector<std::string>& candidates) {
    std::string name = run(script::moveToExisting(accountID, id, candidates), changeTimeout);
    // "none" is the script's own word for no match and must not reach the caller as a mailbox
    // name.
    if (name == "none") throw MailScriptingError::messageGone();
    return name;
}

void moveBackToInbox(std::string_view accountID, std::string_view fromMailbox, int64_t id,
                     const std::optional<std::string>& messageIDHeader) {
    // Only "moved" counts as success, so an empty or unknown answer is an error too.
    if (run(script::moveBackToInbox(accountID, fromMailbox, id, messageIDHeader), changeTimeout) != "moved") {
        throw MailScriptingError::messageGone();
    }
}

// A normal return means the script ended without an error, not that the message has been
// delivered.
void send(const OutgoingMail& mail) { run(script::compose(mail, script::ComposeAction::send), composeTimeout); }

void saveDraft(const OutgoingMail& mail) { run(script::compose(mail, script::ComposeAction::save), composeTimeout); }

}  // namespace MailScripting

}  // namespace corvane

// Covers the same fields that operator== compares, so equal accounts hash alike; a field added to
// MailAccount may be left out here, but one that equality ignores must not be put in.
size_t std::hash<corvane::MailAccount>::operator()(const corvane::MailAccount& account) const noexcept {
    size_t h = std::hash<std::string>{}(account.id);
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(account.name));
    mix(std::hash<bool>{}(account.enabled));
    // Mixing each address in turn makes the hash depend on their order, which fits equality, since
    // vectors compare element by element.
    for (const auto& a : account.addresses) mix(std::hash<std::string>{}(a));
    return h;
}
