#pragma once
// The gallery's models for AskView: an Ask model, its dictation, speech
// output, talk wiring and setup pane, all set straight from a fixture's "ask"
// object. No assistant, server, installer, microphone or voice is reached,
// nothing is stored and no check runs; dates are written in en_US, UTC.
//
// "ask": {
//   "now": "2026-12-13T18:00:00Z",        the wall clock (undo deadlines)
//   "readiness": "checking" | "notInstalled" | "notRunning" | "noModel" | "ready",
//   "models": [{"name", "parameterSize", "tools": bool}],
//   "selected": a model's name,
//   "turns": [{"role", "text", "activity": [texts], "actionLine",
//              "undoIn": seconds from now (negative: already past)}],
//   "input": text, "busy": bool, "problem": text,
//   "pulling": {"name", "done", "total"},
//   "setupPhase": {"phase": "notInstalled" | "downloading" | "verifying" |
//                  "installing" | "starting" | "running" | "failed",
//                  "received", "total", "reason"},
//   "confirmation": {"action": a mail action's raw value,
//                    "targets": [{"from", "subject", "date"}], "count": n
//                    (n numbered targets in place of the list)},
//   "speech": {"blocked": "microphone" | "speech"},
//   "voice": {"hasVoice": bool, "enabled": bool, "speaking": bool},
//   "talk": {"state": "idle" | "listening" | "thinking" | "speaking",
//            "talkOn": bool, "note": text},
//   "voicePreview": {"activity": "idle" | "listening" | "speaking", "level", "heard"},
//   "machine": {"memoryGB": number, "appleSilicon": bool},
//   "connected": [assistant names], "installed": [assistant names],
//   "showModels": bool, "showHelp": bool
// }
// Every key is optional; unknown keys are refused.

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Ask/AskModel.hpp"
#include "Ask/AskTalkController.hpp"
#include "Ask/TalkLoop.hpp"
#include "Connectors.hpp"
#include "OllamaInstaller.hpp"
#include "Platform/SystemServices.hpp"
#include "Speech/SpeechPlatform.hpp"
#include "Timestamp.hpp"

namespace corvane::app {

class Scheduler;

namespace gallery {

// A fixture's "ask" object, read: what the models are to show. The tests
// that drive the window's live models into a fixture's state read it too.
struct AskFixture {
    Timestamp now;
    // The model's fields; the turns' undo deadlines are counted from now.
    AskModel::PreviewState state;
    OllamaInstaller::Phase setupPhase = OllamaInstaller::Phase::notInstalled();
    std::optional<SpeechPermissions::Which> blocked;
    bool hasVoice = true;
    bool readAloud = false;
    bool speaking = false;
    std::optional<TalkLoop::Model> talk;
    std::optional<std::string> talkNote;
    std::optional<AskTalkController::VoicePreview> voicePreview;
    uint64_t memoryBytes = 0;
    bool appleSilicon = true;
    platform::ServerSetup serverSetup = platform::serverSetup();
    std::set<Connectors::Assistant> connected;
    std::set<Connectors::Assistant> installed;
    bool showModels = false;
    bool showHelp = false;
};

// Throws PreviewError when the fixture is wrong.
AskFixture readAskFixture(const QJsonObject& fixture);

// The view's initial properties, owned by owner. Throws PreviewError when
// the fixture is wrong.
QVariantMap askPreview(const QJsonObject& fixture, QObject* owner, std::shared_ptr<Scheduler> scheduler);

}  // namespace gallery
}  // namespace corvane::app
