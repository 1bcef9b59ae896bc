#pragma once
// Approval: no message leaves without a person's click. ask shows the exact
// sender, recipient, subject and body in a modal dialog put up by System Events
// and returns what the person chose; the caller then sends or saves the draft.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Error.hpp"
#include "Gate.hpp"
#include "Json.hpp"
#include "MailScripting.hpp"

namespace corvane::Approval {

// The most body characters (grapheme clusters) the dialog shows.
inline constexpr size_t maxShownBody = 1500;
// Seconds without a click after which the dialog gives up, and after which
// the script is ended if it still runs.
inline constexpr int giveUpAfter = 180;
inline constexpr double timeout = 200;

enum class Decision { sent, savedAsDraft, cancelled };

std::string rawValue(Decision decision);
// Exactly "sent", "savedAsDraft" or "cancelled".
std::optional<Decision> decisionFromRawValue(std::string_view raw);
json::Json toJson(Decision decision);
// Throws json::DecodeError for anything but the three raw values.
Decision decisionFromJson(const json::Json& value);

struct Dialog {
    std::string text;
    bool canSend = false;
    bool operator==(const Dialog&) const = default;
};

// What the dialog asks the person to send: an assistant's message, or the
// empty email that unsubscribes from a bulk sender. Its title names it.
enum class Sending { reply, unsubscribe };
// "Corvane: send this reply?" or "Corvane: send this unsubscribe email?"
std::string title(Sending what);

// Control characters and line ends become spaces.
std::string oneLine(std::string_view text);

// The dialog for mail.normalized(): headers on one line each, and the body
// whole, or cut at maxShownBody characters with a note and no Send button.
Dialog dialog(const OutgoingMail& mail);

// The System Events script that shows the dialog.
std::string script(const Dialog& dialog, Sending what = Sending::reply);

// Send dialogs open at once, process-wide. The person answers one at a time;
// more would only pile up on the screen.
inline constexpr size_t dialogsAtOnce = 3;

// A send request refused because dialogsAtOnce dialogs are open already.
class TooManyDialogs : public Error {
public:
    std::string description() const override;
};

// The dialog could not be put up: there is no desktop to show it on (System
// Events answers "No user interaction allowed.", error -1713). Nobody was
// asked, and nothing was sent or saved.
class NobodyToAsk : public Error {
public:
    std::string description() const override;
};

// The gate of the send dialogs (for tests that count them).
Gate& dialogGate();

// Shows the dialog and returns the decision. Cancel (error -128), giving up,
// and any answer other than an offered button give cancelled. Fails with
// TooManyDialogs at once when dialogsAtOnce dialogs are open already, with
// NobodyToAsk where the dialog cannot be shown, and with MailScriptingError
// or the system's error as MailScripting::run does. The
// dialog's script does not wait for a turn among Mail's scripts. The watchdog
// sleeps on clock (the system's when null). Cancelling the token takes the
// dialog down and gives cancelled; a token cancelled already shows nothing.
Decision ask(const OutgoingMail& mail, std::shared_ptr<Clock> clock = nullptr, CancelToken* cancel = nullptr,
             Sending what = Sending::reply);

}  // namespace corvane::Approval
