/*
 * Computes the wording, colours and flags of the Mail and Triage sections from plain values,
 * keeping no state between calls. The row texts rest on one private verdict() function, which both
 * triageNote() and triageColor() consult, so a note and its colour cannot disagree. The
 * unsubscribe results depend on browsableLink(), which decides whether a web target may be offered
 * at all. triageLook() gathers the settings view from the stored config, the receipt and the
 * desktop, using stepLook(), privacyOff() and noAccountsHint() for its parts.
 */
#include "MailPanelPresenters.hpp"

#include <QDateTime>
#include <QLocale>
#include <QUrl>

#include <algorithm>

#include "BoundedText.hpp"
#include "Text.hpp"

namespace corvane::app::mailpanel {

// There is no default case, so a compiler that checks enum switches can point out a colour added
// later. The final return serves secondary.
std::string colorName(NoteColor color) {
    switch (color) {
        case NoteColor::red:
            return "red";
        case NoteColor::orange:
            return "orange";
        case NoteColor::green:
            return "green";
        case NoteColor::blue:
            return "blue";
        case NoteColor::purple:
            return "purple";
        case NoteColor::secondary:
            break;
    }
    return "secondary";
}

namespace {
namespace MailPanelPresenters_cpp {

struct Verdict {
    const char* label;
    NoteColor color;
};

// The first rule that matches; every threshold is inclusive.
std::optional<Verdict> verdict(const std::optional<Triage>& t) {
    if (!t) return std::nullopt;
    // Junk is settled before the scores are read, so a junk message with a high urgency still
    // reads "spam" and never turns red.
    if (t->kind == Triage::Kind::junk) return Verdict{"spam", NoteColor::secondary};
    // This score is the gate for the three action labels. A message with high urgency or
    // needsReply but requiresAction below the floor is labelled by its kind instead.
    if (t->requiresAction >= Triage::actionFloor) {
        // Urgency is tested before needsReply, so a message that meets both limits reads "action
        // today" in red.
        if (t->urgency >= Triage::immediateUrgency) return Verdict{"action today", NoteColor::red};
        if (t->needsReply >= Triage::actionFloor) return Verdict{"needs reply", NoteColor::orange};
        return Verdict{"needs action", NoteColor::orange};
    }
    switch (t->kind) {
        case Triage::Kind::person:
            return Verdict{"person", NoteColor::green};
        case Triage::Kind::transactional:
            return Verdict{"notice", NoteColor::blue};
        case Triage::Kind::newsletter:
            return Verdict{"newsletter", NoteColor::purple};
        // Already returned above; the case is listed to keep the switch complete.
        case Triage::Kind::junk:
            break;
    }
    return Verdict{"spam", NoteColor::secondary};
}

}  // namespace MailPanelPresenters_cpp
}  // namespace

// A person's message that needs no action and was judged by Kestrel gives "person, Kestrel".
// verdict() returns a value only when triage holds one, so triage is read below only after that
// check.
std::optional<std::string> triageNote(const std::optional<Triage>& triage) {
    auto v = MailPanelPresenters_cpp::verdict(triage);
    if (!v) return std::nullopt;
    return std::string(v->label) + ", " + (triage->source == Triage::Source::kestrel ? "Kestrel" : "on device");
}

NoteColor triageColor(const std::optional<Triage>& triage) {
    auto v = MailPanelPresenters_cpp::verdict(triage);
    return v ? v->color : NoteColor::secondary;
}

std::string waitingText(int64_t days) { return days == 1 ? "1 day" : std::to_string(days) + " days"; }

// Subject "Invoice", counterpart "Bank", 3 days and a newsletter verdict made on the device give
// "Invoice, Bank, 3 days, newsletter, on device". Without a verdict the label ends after "3 days".
std::string threadRowLabel(const ThreadItem& item) {
    std::string label = item.subject + ", " + item.counterpart + ", " + waitingText(item.daysWaiting);
    if (auto note = triageNote(item.triage)) label += ", " + *note;
    return label;
}

// Compares the characters, not the pointers, so a title must match waitingOnYouTitle exactly;
// rewording the constant keeps both sides in step.
std::string listIdentifier(const std::string& title) {
    return title == waitingOnYouTitle ? "digest.waitingOnYou" : "digest.waitingOnThem";
}

// With no digest and no load running, every field keeps its default, so neither the bars nor the
// bulk row show and the lists themselves appear.
ListsBlock listsBlock(const Digest* digest, bool digestLoading) {
    ListsBlock block;
    if (!digest) {
        block.placeholder = digestLoading;
        return block;
    }
    block.bulkRow = digest->bulkSenderCount >= 1;
    if (block.bulkRow) block.bulkText = "Bulk senders: " + std::to_string(digest->bulkSenderCount);
    return block;
}

// With 12 processed of 40, the note is "Kestrel deciding 12 of 40" while triage is active, else
// "Sorting 12 of 40 on" followed by the machine's name.
std::optional<std::string> scanNote(bool scanning, bool triageActive, int64_t processed, int64_t total,
                                    platform::Desktop desktop) {
    if (!scanning) return std::nullopt;
    const std::string counts = std::to_string(processed) + " of " + std::to_string(total);
    return triageActive ? "Kestrel deciding " + counts : "Sorting " + counts + " on " + platform::thisMachine(desktop);
}

std::string hitCaption(const AttachmentHit& hit) { return hit.sender + " \u00b7 " + hit.subject; }

// An absent target means the lookup failed, which is worded differently from a lookup that found
// no header. An empty return is not an error: it tells the caller that the target is a mailto.
std::optional<std::string> targetResult(const std::optional<UnsubscribeTarget>& target) {
    if (!target) return std::string(lookupFailed);
    switch (target->kind) {
        case UnsubscribeTarget::Kind::none:
            return std::string(noHeader);
        case UnsubscribeTarget::Kind::https:
            return std::string(browsableLink(*target) ? openInBrowser : noHeader);
        case UnsubscribeTarget::Kind::mailto:
            break;
    }
    return std::nullopt;
}

// Looks for a match at position 0 only. It depends on the opening words of openInBrowser, so
// rewording that constant means changing this prefix too.
bool isBrowserResult(const std::string& result) { return result.rfind("Open in browser", 0) == 0; }

std::string senderTitle(const BulkSender& sender) { return sender.name.value_or(sender.address); }

std::string senderCaption(const BulkSender& sender) {
    // The count is read as seconds, which holds only while lastDate ticks in whole seconds.
    const auto seconds = sender.lastDate.time_since_epoch().count();
    // The day is taken in local time, so one instant can give different dates in different time
    // zones.
    const QDate day = QDateTime::fromSecsSinceEpoch(seconds).date();
    // The locale is fixed so that the month matches the English text around it, whatever the
    // system language.
    const QString date = QLocale(QLocale::English, QLocale::UnitedStates).toString(day, QStringLiteral("MMM d, yyyy"));
    return sender.address + " \u00b7 " + std::to_string(sender.count) + " messages \u00b7 last " + date.toStdString();
}

std::optional<std::string> browsableLink(const UnsubscribeTarget& target) {
    if (target.kind != UnsubscribeTarget::Kind::https) return std::nullopt;
    const QUrl url(QString::fromStdString(target.url), QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty())
        return std::nullopt;
    // Returns the parsed URL written out again, not the original text, so the string handed on is
    // the one that passed the checks.
    return url.toString(QUrl::FullyEncoded).toStdString();
}

// stepLook(2, false, "Tick") gives the badge "2.circle" and the label "Step 2, to do: Tick". The
// title is moved only after the label has copied it.
StepLook stepLook(int number, bool done, std::string title) {
    StepLook look;
    look.number = number;
    look.done = done;
    look.badge = done ? std::string("checkmark.circle.fill") : std::to_string(number) + ".circle";
    look.accessibilityLabel = "Step " + std::to_string(number) + ", " + (done ? "done" : "to do") + ": " + title;
    look.title = std::move(title);
    return look;
}

std::string privacyOff(platform::Desktop desktop) {
    return std::string("Off: sorting runs on ") + platform::thisMachine(desktop) + " and nothing is sent to Kestrel.";
}

TriageLook triageLook(const Config& config, bool bothGranted, bool triageActive,
                      const std::optional<TriageStore::Receipt>& receipt, platform::Desktop desktop) {
    const std::string here = platform::thisMachine(desktop);
    TriageLook look;
    // A setting that was never stored counts as off.
    look.switchOn = config.triageEnabled.value_or(false);
    // A stored but empty key counts as no key.
    look.keySaved = config.triageKey && !config.triageKey->empty();
    if (config.triageAccountIDs)
        look.tickedIDs.insert(config.triageAccountIDs->begin(), config.triageAccountIDs->end());
    look.accountsTicked = !look.tickedIDs.empty();
    look.switchSymbol = look.switchOn ? "paperplane" : "lock";
    look.privacyText = look.switchOn ? privacyOn : privacyOff(desktop);
    look.privacyLines = look.switchOn ? 3 : 2;
    look.privacyReservedLines = look.switchOn ? 3 : 1;
    look.steps = look.switchOn;
    look.keyStep =
        stepLook(1, look.keySaved, look.keySaved ? "Brightmoor key saved on " + here : "Add your Brightmoor key");
    look.accountsStep = stepLook(2, look.accountsTicked, "Tick the accounts Kestrel may see");
    // The button loses its prominence in one case only: the switch is on while triage is not
    // active, when the steps are on show.
    look.openProminent = !look.switchOn || triageActive;
    look.openEnabled = bothGranted;
    // A store that cannot be read is said whatever the switch, with the way
    // to start it anew.
    look.receipt = look.switchOn || (receipt && (receipt->sentTotal > 0 || receipt->problem));
    if (receipt && receipt->problem) look.receiptProblem = boundedText(*receipt->problem);
    // The rows count requests as they were recorded, before each was made:
    // one that failed before it was sent, or was never made (the consent
    // withdrawn meanwhile), counts too. What left is at most that.
    look.receiptTitle = "What may have left " + here;
    look.receiptNote = "Nothing else leaves " + here + ".";
    // Set whether or not accounts exist, since no account list is passed in; the view has to
    // choose when to show it.
    look.noAccountsHint = noAccountsHint(desktop);
    return look;
}

std::string noAccountsHint(platform::Desktop desktop) {
    if (desktop == platform::Desktop::mac) return "No Mail accounts found yet. Open Mail once, then come back.";
    return "No Mail accounts found yet. The Mail stand-in lists those of the mail store under the HOME Corvane is "
           "started with.";
}

bool saveKeyEnabled(const std::string& input) {
    return !text::trimIf(input, [](char32_t c) { return c == U' ' || c == U'\t'; }).empty();
}

// The counts are of requests made, some of which may never have reached
// Kestrel (a network that was down): they are called requests, not sent.
std::vector<ReceiptRow> receiptRows(const std::optional<TriageStore::Receipt>& receipt, platform::Desktop desktop) {
    // Two accounts give "Kestrel requests in all, 2 accounts". Without a receipt the label stays
    // bare and the three values are 0.
    std::string all = "Kestrel requests in all";
    if (receipt) {
        const size_t n = receipt->accountsSent.size();
        all += n == 1 ? std::string(", 1 account") : ", " + std::to_string(n) + " accounts";
    }
    return {
        {"Kestrel requests today", receipt ? receipt->sentToday : 0, "today"},
        {all, receipt ? receipt->sentTotal : 0, "all"},
        {std::string("Sorted on ") + platform::thisMachine(desktop), receipt ? receipt->decidedLocally : 0, "local"}};
}

// A problem alone is enough, even with both counts at 0, because forgetting is the way to start an
// unreadable store anew.
bool forgetVisible(const std::optional<TriageStore::Receipt>& receipt) {
    return receipt && (receipt->sentTotal > 0 || receipt->decidedLocally > 0 || receipt->problem);
}

// One blank text blocks saving; an empty list passes, as none_of is true for it.
bool questionsSavable(const std::vector<std::string>& texts) {
    return std::none_of(texts.begin(), texts.end(),
                        [](const std::string& t) { return text::trimWhiteSpace(t).empty(); });
}

}  // namespace corvane::app::mailpanel
