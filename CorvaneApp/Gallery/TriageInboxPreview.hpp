#pragma once
// The gallery's models for TriageInboxView: a scan model, its card and the
// window's choices, all set straight from a fixture's "triage" object. No
// scan runs and no mail store is read; dates are written in en_US, UTC.
//
// "triage": {
//   "now": "2026-12-13T18:00:00Z",        the wall clock (the card's elapsed
//                                          seconds, the inbox-clear line)
//   "triageActive": bool,
//   "scan": {"scanning", "stopped", "finished": bool, "processed", "total",
//            "freshKestrelCount", "cachedKestrelCount": integers,
//            "problem": text, "startedAt", "endedAt": times},
//   "items": [{"id", "account", "subject", "from", "date", "snippet",
//              "verdict": {"kind", "needsReply", "action", "urgency",
//                          "confidence", "source", "model", "decidedAt"},
//              "skip": a skip reason's raw value,
//              "copies": n (n messages, ids id, id+1, ..., a day apart,
//                           subjects numbered after the first)}],
//   "decisions": [{"id", "new": bool}], oldest first, items by id
//   "card": {"id", "new": bool},
//   "pendingFlashes": [ids],
//   "view": {"category": a bucket title, "limit": integer,
//            "expandedSections": [section titles], "expandedSenders": [ids],
//            "pages": {section title: integer}, "showDecisionTrail": bool,
//            "receiptFor": a message id, "aboutKestrel": bool,
//            "keyboardOn": {"section": a title} | {"sender": a group id} |
//                          {"message": an id} | {"mark": an id}},
//   "settingsChanged": bool (Kestrel's settings changed since the scan)
// }
// Every key is optional; unknown keys are refused.

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "TriageInbox/TriageInboxListModel.hpp"
#include "TriageInbox/TriageInboxModel.hpp"
#include "TriageInbox/TriageInboxWindowModel.hpp"

namespace corvane::app {

class Scheduler;

namespace gallery {

// A fixture's "triage" object, read: the scan as the model is to show it and
// the window's choices. The tests that drive the window's live models into a
// fixture's state read it too.
struct TriageFixture {
    std::chrono::system_clock::time_point now;
    bool triageActive = false;
    TriageInboxModel::PreviewState scan;
    InboxListState list;
    int64_t limit = TriageInboxWindowModel::initialLimit;
    bool showDecisionTrail = false;
    std::optional<int64_t> receiptFor;
    bool aboutKestrel = false;
    // The list's row the keyboard is on: its kind, and the section's title,
    // the sender group's id or the message's id.
    struct KeyboardOn {
        InboxRow::Kind kind = InboxRow::Kind::section;
        std::string key;
        int64_t messageID = 0;
        bool mark = false;
    };
    std::optional<KeyboardOn> keyboardOn;
    // Kestrel's settings now, when the fixture changed them since the scan
    // (which ran under scan.settings).
    std::optional<TriageSettings> settings;
};

// Throws std::runtime_error when the fixture is wrong.
TriageFixture readTriageFixture(const QJsonObject& fixture);

// The view's initial properties ({"inbox": the window model}), owned by owner.
// Throws std::runtime_error when the fixture is wrong.
QVariantMap triageInboxPreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler);

}  // namespace gallery
}  // namespace corvane::app
