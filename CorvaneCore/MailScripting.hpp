#pragma once
// MailScripting: the only way the system changes mail or drives Mail.app. Each
// operation builds one AppleScript text, runs it in a child process of the
// script runner under a time-out, and reads the result. No state lives between
// calls; calls may overlap, each with its own child process, and each blocks
// the calling thread until its script has ended. At most scriptsAtOnce scripts
// drive Mail at once in the whole process: a further call waits for one of them
// to end (its time-out starts when its own script does).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Error.hpp"
#include "Json.hpp"
#include "Platform/SystemServices.hpp"

namespace corvane {

class Gate;

// One account of Mail.app.
struct MailAccount {
    std::string id;
    std::string name;
    bool enabled = false;
    // Mail.app's order; each trimmed of blanks and lower-cased, never empty.
    std::vector<std::string> addresses;

    // The address the account is known by everywhere else: the first address
    // that occurs in the lower-cased name, else the first address, else the
    // lower-cased name.
    std::string primaryAddress() const;

    json::Json toJson() const;
    // Throws json::DecodeError when a field is missing or of the wrong type.
    static MailAccount fromJson(const json::Json& value);

    bool operator==(const MailAccount&) const = default;
};

// A message to send or to save as a draft: one sender, one recipient.
struct OutgoingMail {
    std::string from;
    std::string to;
    std::string subject;
    std::string body;

    OutgoingMail(std::string from, std::string to, std::string subject, std::string body);

    // Every control character (categories Cc and Cf) and line end becomes one
    // space; nothing is trimmed and runs are not merged.
    static std::string oneLine(std::string_view text);
    // The message with sender, recipient and subject each on one line. The
    // approval dialog shows these values and the compose script hands Mail
    // exactly the same ones, so what the person approves is what Mail gets.
    OutgoingMail normalized() const;

    json::Json toJson() const;
    static OutgoingMail fromJson(const json::Json& value);

    bool operator==(const OutgoingMail&) const = default;
};

class MailScriptingError : public Error {
public:
    // tooLong: the system refused to start the runner with so long a script.
    // timedOut: the script was still running when its time-out passed, and
    // was ended.
    // notShown: the Mail stand-in found the message but had no desktop to
    // show it on (Mail.app always shows it).
    // windowFailed: the Mail stand-in found the message, but the window it
    // shows it in ended before it was up.
    enum class Kind { failed, notAuthorized, messageGone, tooLong, timedOut, notShown, windowFailed };

    static MailScriptingError failed(std::string text) { return MailScriptingError(Kind::failed, std::move(text)); }
    static MailScriptingError tooLong() { return MailScriptingError(Kind::tooLong, {}); }
    static MailScriptingError timedOut(double seconds) {
        MailScriptingError error(Kind::timedOut, {});
        error.seconds_ = seconds;
        return error;
    }
    static MailScriptingError notAuthorized() { return MailScriptingError(Kind::notAuthorized, {}); }
    static MailScriptingError messageGone() { return MailScriptingError(Kind::messageGone, {}); }
    static MailScriptingError notShown() { return MailScriptingError(Kind::notShown, {}); }
    static MailScriptingError windowFailed() { return MailScriptingError(Kind::windowFailed, {}); }

    Kind kind() const { return kind_; }
    // The payload of failed.
    const std::string& text() const { return text_; }
    // The time-out that passed, for timedOut.
    double seconds() const { return seconds_; }
    std::string description() const override;
    // failed names what refused: Mail.app on a Mac, the Mail stand-in
    // elsewhere.
    std::string description(platform::Desktop desktop) const;

private:
    MailScriptingError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    double seconds_ = 0;
};

namespace MailScripting {

// Mailbox names tried for trash and junk, in this order.
extern const std::vector<std::string> trashNames;
extern const std::vector<std::string> junkNames;

// Mail scripts that run at once, process-wide.
inline constexpr size_t scriptsAtOnce = 4;

// Which bound a script runs under: Mail's scripts share scriptsAtOnce; the
// send dialog is bounded by Approval on its own, so that a dialog left open
// for minutes never holds Mail's scripts up.
enum class Lane { mail, dialog };

// The gate of Mail's scripts (for tests that count them).
Gate& scriptGate();

// Time-outs in seconds.
inline constexpr double listAccountsTimeout = 30;
inline constexpr double revealTimeout = 45;
inline constexpr double changeTimeout = 60;
inline constexpr double composeTimeout = 90;

// Runs one script with "-e" and returns its output, decoded with repair and
// trimmed of white space and line ends. A script still running when the
// time-out passes is ended and fails with timedOut, whatever it wrote. A
// non-zero exit fails with notAuthorized (error text holding "-1743" or "Not
// authorized") or failed (the trimmed error text, or "exit " and the status).
// A script that holds a NUL
// character is refused before anything runs, since the runner would only see
// it cut short. A script too long for the system to pass to the runner fails
// with tooLong; when the runner cannot be started otherwise, the system's
// error (std::system_error) passes on unchanged. The watchdog sleeps on clock
// (the system's when null). Cancelling the token ends the script as the
// time-out does, and the run fails with failed, saying the request was
// withdrawn (also while it waits for its turn).
std::string run(std::string_view script, double timeout, std::shared_ptr<Clock> clock = nullptr,
                CancelToken* cancel = nullptr, Lane lane = Lane::mail);

// For a program that is ending: every script running now (or waiting for its
// turn) ends as its cancelled token would end it, and every later one fails
// before it runs, so that the end never waits on Mail and no script outlives
// the program. Applies to the whole process, for good.
void endAll();

// Cancelling the token withdraws the listing as run() does.
std::vector<MailAccount> listAccounts(CancelToken* cancel = nullptr);
// What the Mail stand-in answers the reveal script with when it has no
// desktop to show the message on, and when the message's window ended
// before it was up.
inline constexpr const char* notShownAnswer = "not shown";
inline constexpr const char* windowFailedAnswer = "window failed";
// Opens the message in Mail.app; messageGone when no mailbox of the account
// holds it, notShown when the stand-in had nowhere to show it, windowFailed
// when the stand-in's window for it failed.
void reveal(std::string_view accountID, int64_t id);
void setRead(std::string_view accountID, int64_t id, bool read);
void setFlagged(std::string_view accountID, int64_t id, bool flagged);
// Moves an inbox message to the mailbox, which is created when missing.
void move(std::string_view accountID, int64_t id, std::string_view toMailbox);
// Moves an inbox message to the first candidate that exists; returns its name.
// messageGone when none exists.
std::string moveToExisting(std::string_view accountID, int64_t id, const std::vector<std::string>& candidates);
// Moves the message back to the inbox from the mailboxes of that name.
void moveBackToInbox(std::string_view accountID, std::string_view fromMailbox, int64_t id,
                     const std::optional<std::string>& messageIDHeader);
void send(const OutgoingMail& mail);
void saveDraft(const OutgoingMail& mail);

// A text as an AppleScript string literal: backslashes doubled, double quotes
// escaped, the whole in double quotes; nothing else changes.
std::string literal(std::string_view text);

// The lines of the account-listing script to accounts.
std::vector<MailAccount> parseAccountLines(std::string_view output);

// The script texts the operations above run. Every text value goes in through
// literal(), numbers and true/false bare. These builders are the only copy of
// the texts: the Mail stand-in learns what it recognises by calling them with
// placeholder values, and refuses a script that holds a value unquoted.
namespace script {
std::string messageRef(std::string_view accountID, int64_t id);
std::string listAccounts();
std::string reveal(std::string_view accountID, int64_t id);
std::string setRead(std::string_view accountID, int64_t id, bool read);
std::string setFlagged(std::string_view accountID, int64_t id, bool flagged);
std::string move(std::string_view accountID, int64_t id, std::string_view toMailbox);
std::string moveToExisting(std::string_view accountID, int64_t id, const std::vector<std::string>& candidates);
std::string moveBackToInbox(std::string_view accountID, std::string_view fromMailbox, int64_t id,
                            const std::optional<std::string>& messageIDHeader);
enum class ComposeAction { send, save };
// Composes mail.normalized().
std::string compose(const OutgoingMail& mail, ComposeAction action);
}  // namespace script

}  // namespace MailScripting

}  // namespace corvane

template <>
struct std::hash<corvane::MailAccount> {
    size_t operator()(const corvane::MailAccount& account) const noexcept;
};
