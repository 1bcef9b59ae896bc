#pragma once
// The Mail and Triage sections' rules as pure functions of plain values: a
// row's verdict note and its colour, the waiting time, what the lists block
// shows, the scan note, the hit and sender captions, the unsubscribe result
// lines, and everything the Kestrel settings show from the stored settings.
// Nothing here fails.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Config.hpp"
#include "Digest.hpp"
#include "MailIndex.hpp"
#include "MailRecords.hpp"
#include "MailScripting.hpp"
#include "Platform/SystemServices.hpp"
#include "TriageStore.hpp"
#include "Unsubscribe.hpp"

namespace corvane::app::mailpanel {

// ----- The digest -----

// The colours a verdict note takes; QML maps each to the platform's.
enum class NoteColor { secondary, red, orange, green, blue, purple };
std::string colorName(NoteColor color);

// "action today, Kestrel", "person, on device", ...; none without a verdict.
std::optional<std::string> triageNote(const std::optional<Triage>& triage);
NoteColor triageColor(const std::optional<Triage>& triage);

// "1 day", else "<n> days" (0 included).
std::string waitingText(int64_t days);

// The row's accessibility label: subject, counterpart, waiting time and note.
std::string threadRowLabel(const ThreadItem& item);

inline constexpr const char* waitingOnYouTitle = "Waiting on you";
inline constexpr const char* waitingOnThemTitle = "Waiting on them";
inline constexpr const char* waitingOnYouEmpty = "Nothing is waiting on a reply from you.";
inline constexpr const char* waitingOnThemEmpty = "Nothing you're waiting on right now.";
// A list's text before any digest was read (none loaded, or every load
// failed): the empty texts above say what a digest that was read holds.
inline constexpr const char* listNotRead = "Not read yet.";
// "digest.waitingOnYou" for that title exactly, "digest.waitingOnThem" otherwise.
std::string listIdentifier(const std::string& title);

struct ListsBlock {
    bool placeholder = false;  // the three bars in place of the lists
    bool bulkRow = false;
    std::string bulkText;  // "Bulk senders: N"
    bool operator==(const ListsBlock&) const = default;
};
// Placeholders only before the first digest while it loads; a digest once
// loaded stays in view through reloads.
ListsBlock listsBlock(const Digest* digest, bool digestLoading);

// The note under the Triage Inbox button while a scan runs; none otherwise.
std::optional<std::string> scanNote(bool scanning, bool triageActive, int64_t processed, int64_t total,
                                    platform::Desktop desktop = platform::Desktop::mac);

// "sender · subject" under an attachment's name.
std::string hitCaption(const AttachmentHit& hit);

// ----- The unsubscribe sheet -----

inline constexpr const char* lookupFailed = "Couldn't determine an unsubscribe method.";
inline constexpr const char* noHeader = "No unsubscribe header.";
inline constexpr const char* openInBrowser = "Open in browser below to finish.";
inline constexpr const char* emailHandled = "Unsubscribe email handled.";
inline constexpr const char* cancelled = "Cancelled.";
inline constexpr const char* defaultUnsubscribeSubject = "Unsubscribe";

// The result line of a looked-up target that needs no mail; none for mailto.
// Only a link "Open in browser" will open (browsableLink) becomes its button;
// any other web link is no usable target.
std::optional<std::string> targetResult(const std::optional<UnsubscribeTarget>& target);
// A result the row shows as its "Open in browser" button.
bool isBrowserResult(const std::string& result);
// The name, or the address when there is none.
std::string senderTitle(const BulkSender& sender);
// "address · N messages · last Mar 3, 2026".
std::string senderCaption(const BulkSender& sender);
// The address "Open in browser" may open: an https link with a host, as one
// normalised URL; none for anything else.
std::optional<std::string> browsableLink(const UnsubscribeTarget& target);

// ----- The Kestrel settings -----

struct StepLook {
    int number = 0;
    bool done = false;
    std::string title;
    std::string badge;  // "checkmark.circle.fill" or "<n>.circle"
    std::string accessibilityLabel;
    bool operator==(const StepLook&) const = default;
};
StepLook stepLook(int number, bool done, std::string title);

struct TriageLook {
    bool switchOn = false;
    bool keySaved = false;
    bool accountsTicked = false;
    std::set<std::string> tickedIDs;
    std::string switchSymbol;  // "paperplane" or "lock"
    std::string privacyText;
    // The most lines the privacy line takes, and the lines its height keeps
    // whatever it holds. Off, its one line may wrap onto a second where the
    // fonts are wider, rather than lose its end.
    int privacyLines = 1;
    int privacyReservedLines = 1;
    bool steps = false;  // the key and accounts steps show
    StepLook keyStep;
    StepLook accountsStep;
    bool openProminent = true;
    bool openEnabled = false;
    bool receipt = false;
    // "What may have left this Mac" and "Nothing else leaves this Mac."
    std::string receiptTitle;
    std::string receiptNote;
    // Why the decisions could not be read (the store's sentence, naming its
    // file), above "Forget every decision", which starts them anew; empty
    // when they could.
    std::string receiptProblem;
    // Under the accounts step while Mail lists none.
    std::string noAccountsHint;
    bool operator==(const TriageLook&) const = default;
};
// The texts name this machine as the desktop does.
TriageLook triageLook(const Config& config, bool bothGranted, bool triageActive,
                      const std::optional<TriageStore::Receipt>& receipt,
                      platform::Desktop desktop = platform::Desktop::mac);

inline constexpr const char* privacyOn =
    "For the accounts you tick, Kestrel sees the sender, the subject and up to 300 redacted characters. Never the "
    "body, recipients or attachments.";
// "Off: sorting runs on this Mac and nothing is sent to Kestrel."
std::string privacyOff(platform::Desktop desktop = platform::Desktop::mac);
// "No Mail accounts found yet. Open Mail once, then come back." on a Mac;
// elsewhere there is no Mail to open, and the accounts are the stand-in's.
std::string noAccountsHint(platform::Desktop desktop = platform::Desktop::mac);

// "Save key" is enabled once the input holds more than spaces and tabs.
bool saveKeyEnabled(const std::string& input);

struct ReceiptRow {
    std::string label;
    long long value = 0;
    std::string probe;  // "today", "all", "local"
    bool operator==(const ReceiptRow&) const = default;
};
std::vector<ReceiptRow> receiptRows(const std::optional<TriageStore::Receipt>& receipt,
                                    platform::Desktop desktop = platform::Desktop::mac);
bool forgetVisible(const std::optional<TriageStore::Receipt>& receipt);

// "Save questions" is enabled while every text holds more than white space.
bool questionsSavable(const std::vector<std::string>& texts);

}  // namespace corvane::app::mailpanel
