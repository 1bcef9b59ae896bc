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
// Unknown keys are refused.

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>

#include <memory>

namespace corvane::app {

class Scheduler;

namespace gallery {

// The views' initial properties, owned by owner. Throw PreviewError when the
// fixture is wrong.
QVariantMap statusPanelPreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler);
QVariantMap welcomePreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler);

}  // namespace gallery
}  // namespace corvane::app
