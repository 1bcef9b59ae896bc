#pragma once
// The gallery's models for StatusView and WelcomeView: the app's state as a
// fixture gives it, and actions that do nothing. No check runs, no store is
// read and no window opens.
//
// "panel" (StatusView) and "welcome" (WelcomeView) take the same members:
//   "fullDiskAccess", "mailAutomation", "localAI":
//       "ok" | "unknown" | {"blocked": reason}        unknown when absent
//   "connected", "installed": [display names]
//   "codexNeedsCLI", "needsRelaunch", "digestLoading", "busy": bool
//   "test": "notRun" | "running" | {"passed": text} | {"failed": text}
//   "waitingOnYou": n                                  no digest when absent
//   "lastMessage": text
//   "triage": {"enabled": bool, "key": text, "accounts": [ids]}
// and for the panel only:
//   "opened": {section title: bool}     sections opened or closed as if clicked
//   "now": "2026-12-13T18:00:00Z", "lastUsed": "2026-12-13T17:55:00Z"
//                                       the wall clock, and the usage stamp
//   "mail": the Mail and Triage sections' own state, every member optional:
//     "digest": {"waitingOnYou": [row], "waitingOnThem": [row], "bulkSenderCount": n}
//         row: {"subject", "counterpart", "daysWaiting": n, "triage": {"kind":
//              "person" | "transactional" | "newsletter" | "junk", "needsReply": 0-1,
//              "requiresAction": 0-1, "urgency": 0-2, "source": "kestrel" | "local" | "rule"}}
//     "bulkSenders": [{"address", "name", "count": n, "lastDate": ISO time, "accountID"}]
//     "attachmentQuery": text, "attachmentSearching": bool,
//     "attachmentHits": [{"name", "sender", "subject"}]
//     "accounts": [{"id", "name", "addresses": [texts]}]
//     "keyInput": text                  typed into the key field, not saved
//     "receipt": {"sentToday": n, "sentTotal": n, "decidedLocally": n, "accountsSent": [ids]}
//     "scan": {"processed": n, "total": n}          a triage scan running
//     "sheet": {"checked": [addresses], "results": {address: result line}}
//                                       the unsubscribe sheet shown, as a run left it
//     "questions": {"open": bool, "examples": question title}
//                                       the questions editor, and the examples on a question
// Unknown keys are refused, and so is a value of the wrong type.

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Panel/MailPanelSource.hpp"
#include "State/AppSnapshot.hpp"
#include "Timestamp.hpp"

namespace corvane::app {

class Scheduler;

namespace gallery {

// A fixture's "panel" or "welcome" object, read: the app's state as the
// views see it, and what the person did in the panel. The tests that drive
// the views' live models into a fixture's state read it too.
struct PanelFixture {
    AppSnapshot app;
    MailSnapshot mail;
    // Sections opened or closed by a click, by title.
    std::map<QString, bool> opened;
    std::chrono::system_clock::time_point now;
    std::optional<Timestamp> lastUsed;
    // Typed into the fields and not sent yet.
    std::string attachmentQuery;
    std::string keyInput;
    // The unsubscribe sheet as a run left it: the ticked addresses and each
    // one's result line.
    std::set<std::string> sheetChecked;
    std::map<std::string, std::string> sheetResults;
    // The questions editor open, and the examples shown for one question
    // (its place among the four).
    bool questionsOpen = false;
    std::optional<int> examplesFor;
};

// Throw PreviewError when the fixture is wrong.
PanelFixture readPanelFixture(const QJsonObject& fixture);
AppSnapshot readWelcomeFixture(const QJsonObject& fixture);

// The views' initial properties, owned by owner. Throw PreviewError when the
// fixture is wrong.
QVariantMap statusPanelPreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler);
QVariantMap welcomePreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler);

}  // namespace gallery
}  // namespace corvane::app
