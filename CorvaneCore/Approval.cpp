/*
 * Puts an outgoing message before the person and turns the answer into a Decision. ask builds a
 * Dialog from the mail, takes a place at the process-wide gate, runs the script made for that
 * Dialog and maps the button name that comes back. canSend travels with the Dialog, so the offered
 * buttons and the reading of the answer follow the same flag.
 */
#include "Approval.hpp"

#include <nlohmann/json.hpp>

#include "Text.hpp"

namespace corvane::Approval {

std::string rawValue(Decision decision) {
    switch (decision) {
        case Decision::sent:
            return "sent";
        case Decision::savedAsDraft:
            return "savedAsDraft";
        case Decision::cancelled:
            return "cancelled";
    }
    // Reached only by a value outside the enumeration, which then reads as the choice that sends
    // nothing.
    return "cancelled";
}

std::optional<Decision> decisionFromRawValue(std::string_view raw) {
    if (raw == "sent") return Decision::sent;
    if (raw == "savedAsDraft") return Decision::savedAsDraft;
    if (raw == "cancelled") return Decision::cancelled;
    return std::nullopt;
}

json::Json toJson(Decision decision) { return rawValue(decision); }

Decision decisionFromJson(const json::Json& value) {
    auto decision = decisionFromRawValue(json::asString(value, "decision"));
    // Unlike rawValue, this has no fallback: an unknown string throws instead of passing for
    // cancelled.
    if (!decision) throw json::DecodeError("decision: unknown value");
    return *decision;
}

std::string title(Sending what) {
    switch (what) {
        case Sending::reply:
            return "Corvane: send this reply?";
        case Sending::unsubscribe:
            return "Corvane: send this unsubscribe email?";
    }
    return "Corvane: send this reply?";
}

std::string oneLine(std::string_view text) { return OutgoingMail::oneLine(text); }

Dialog dialog(const OutgoingMail& original) {
    OutgoingMail mail = original.normalized();
    Dialog out;
    std::string shownBody;
    size_t count = text::characterCount(mail.body);
    // A body of exactly 1500 characters is shown whole and can be sent; one of 1600 shows the
    // first 1500, notes 100 more and loses its Send button.
    if (count > maxShownBody) {
        shownBody = text::prefixCharacters(mail.body, maxShownBody) + "\n\n[" + std::to_string(count - maxShownBody) +
                    " more characters not shown. Save as draft and read it in Mail before sending.]";
        out.canSend = false;
    } else {
        shownBody = mail.body;
        out.canSend = true;
    }
    out.text = "From: " + mail.from + "\nTo: " + mail.to + "\nSubject: " + mail.subject + "\n\n" + shownBody;
    return out;
}

std::string script(const Dialog& dialog, Sending what) {
    // ask compares the answer with these names, so a renamed button must change there too.
    const char* buttons = dialog.canSend ? R"({"Cancel", "Save as draft", "Send"})" : R"({"Cancel", "Save as draft"})";
    // Mail text becomes part of the script's source, so it goes in only through literal. Giving up
    // returns "cancelled", which matches no button and so falls to ask's last return.
    return "tell application \"System Events\"\n"
           "  activate\n"
           "  set answer to display dialog " +
           MailScripting::literal(dialog.text) + " with title " + MailScripting::literal(title(what)) + " buttons " +
           buttons + " default button \"Save as draft\" cancel button \"Cancel\" with icon caution giving up after " +
           std::to_string(giveUpAfter) +
           "\n"
           "  if gave up of answer then return \"cancelled\"\n"
           "  return button returned of answer\n"
           "end tell";
}

std::string TooManyDialogs::description() const {
    return std::to_string(dialogsAtOnce) +
           " send requests are already waiting for the person's answer. Ask again once they have answered those.";
}

std::string NobodyToAsk::description() const {
    return "Nobody could be asked to approve this message: there is no desktop to show the send dialog on. "
           "Nothing was sent.";
}

Gate& dialogGate() {
    static auto* gate = new Gate(dialogsAtOnce);  // for the whole process, never destroyed
    return *gate;
}

Decision ask(const OutgoingMail& mail, std::shared_ptr<Clock> clock, CancelToken* cancel, Sending what) {
    Dialog shown = dialog(mail);
    if (cancel && cancel->isCancelled()) return Decision::cancelled;
    // open stays in scope until ask returns or throws, so it spans the whole run of the script.
    auto open = dialogGate().tryEnter();
    if (!open) throw TooManyDialogs();
    std::string answer;
    try {
        // The script gives up after 180 seconds and the limit here is 200, which leaves 20 seconds
        // for it to end by itself.
        answer =
            MailScripting::run(script(shown, what), timeout, std::move(clock), cancel, MailScripting::Lane::dialog);
    } catch (const MailScriptingError& e) {
        // The dialog was taken down because the request was withdrawn.
        if (cancel && cancel->isCancelled()) return Decision::cancelled;
        // The dialog's cancel button (or Escape) ends the script with -128.
        if (e.kind() == MailScriptingError::Kind::failed && text::contains(e.text(), "-128")) {
            return Decision::cancelled;
        }
        // The dialog's "No user interaction allowed.": nobody was asked, so
        // nobody answered; this is no cancel.
        if (e.kind() == MailScriptingError::Kind::failed && text::contains(e.text(), "-1713")) throw NobodyToAsk();
        // Other failures go on to the caller, so that a broken script is not reported as the
        // person's cancel.
        throw;
    }
    // "Send" counts only if this dialog offered it; a shortened body can never give sent.
    if (answer == "Send" && shown.canSend) return Decision::sent;
    if (answer == "Save as draft") return Decision::savedAsDraft;
    return Decision::cancelled;
}

}  // namespace corvane::Approval
